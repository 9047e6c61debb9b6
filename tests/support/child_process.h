// Peer programs started by tests as child processes, stopped with a signal
// and reaped, so that nothing outlives the test that started it.
#ifndef TARVEX_TEST_CHILD_PROCESS_H
#define TARVEX_TEST_CHILD_PROCESS_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct ChildProcess {
    int pid = -1;
    int stdout_fd = -1;  // read end of the child's stdout when captured, else -1
};

// Starts argv[0] (searched on PATH) with argv. With capture_stdout the
// child's stdout is a pipe whose read end is stdout_fd. false on failure.
bool child_spawn(const std::vector<std::string>& argv, bool capture_stdout, ChildProcess* child);

// Reads one line (without its newline) from the child's stdout, waiting at
// most timeout_ms in all. false at end of file, on error or on time-out.
bool child_read_line(ChildProcess* child, int timeout_ms, std::string* line);

// Waits for the child's end; its exit status, or -1 when it did not exit
// normally.
int child_wait(ChildProcess* child);

// Whether the child has ended (it is reaped then).
bool child_exited(ChildProcess* child);

// Sends SIGTERM, waits for the end and closes the pipe. Nothing when not
// running.
void child_stop(ChildProcess* child);

// Reaps a forked child (pid) and succeeds when it exited with the expected
// status; the failure says how it ended otherwise.
::testing::AssertionResult forked_child_exited(int pid, int expected);

// A port of 127.0.0.1 that was free a moment ago for the given socket type
// (SOCK_DGRAM or SOCK_STREAM as int); 0 on failure.
int free_loopback_port(int socket_type);
// A TCP socket listening on 127.0.0.1 on a port the system chose, stored in
// *port; -1 when it cannot be made.
int loopback_listen(int backlog, int* port);

#endif
