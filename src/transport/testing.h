// Test-only hooks of the transport; never exported.
#ifndef TARVEX_TRANSPORT_TESTING_H
#define TARVEX_TRANSPORT_TESTING_H

// Makes later resolvers read their name servers from the resolv.conf-style
// file at path ("nameserver 127.0.0.1:PORT" lines) instead of the machine's
// configuration; NULL restores the machine's. The text is copied.
void resolver_test_set_conf_path(const char* path);

#endif
