// A private network namespace for the calling thread: its own loopback
// interface, up, on which every 127.x.y.z address is local. Threads and
// child processes that the thread starts afterwards live in it too, so a
// test can run servers on 127.0.0.2:80, 127.0.0.3:443, ... and reach no
// other network. Needs root.
#ifndef TARVEX_TEST_NETNS_H
#define TARVEX_TEST_NETNS_H

#include <string>

// Whether the process may make namespaces (root); *why says why not.
bool netns_available(std::string* why);
// Moves the calling thread into a new network namespace and brings its
// loopback interface up. false with *why on failure.
bool netns_enter_private(std::string* why);

#endif
