// Posix implementation; the Windows test build has no peers to start.
#if !defined(_WIN32)
#  include "child_process.h"

#  include <errno.h>
#  include <fcntl.h>
#  include <netinet/in.h>
#  include <poll.h>
#  include <signal.h>
#  include <spawn.h>
#  include <string.h>
#  include <sys/socket.h>
#  include <sys/wait.h>
#  include <time.h>
#  include <unistd.h>

// Posix leaves it to the program to declare this variable; it is handed to the child below, so the
// child sees the test's own environment.
extern char** environ;

bool child_spawn(const std::vector<std::string>& argv, bool capture_stdout, ChildProcess* child) {
    std::vector<char*> args;
    // The pointers lead into argv's strings, which stay alive for the whole call; posix_spawnp
    // takes char* but does not write to them.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    int fds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (capture_stdout) {
        // Close-on-exec keeps both pipe ends out of the started program. Only the duplicate made
        // as descriptor 1 survives, because dup2 does not copy that flag.
        if (pipe2(fds, O_CLOEXEC) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return false;
        }
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    }
    pid_t pid = -1;
    // The result is an error number, not -1 with errno, so any non-zero value means that no child
    // was started.
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or a read would never report end of file after the child
    // has gone.
    if (capture_stdout) close(fds[1]);
    if (rc != 0) {
        if (capture_stdout) close(fds[0]);
        return false;
    }
    child->pid = (int)pid;
    child->stdout_fd = capture_stdout ? fds[0] : -1;
    return true;
}

// The monotonic clock keeps deadlines right when the wall clock is set. 5 s and 250000000 ns give
// 5250.
static long long now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Reads byte by byte so that nothing behind the newline is consumed and the next call starts at
// the next line. When it returns false, line keeps what had arrived so far, including a last line
// that had no newline.
bool child_read_line(ChildProcess* child, int timeout_ms, std::string* line) {
    line->clear();
    if (child->stdout_fd < 0) return false;
    long long deadline = now_ms() + timeout_ms;
    for (;;) {
        // The remaining time is worked out anew for each byte, so a slow writer cannot stretch the
        // total beyond timeout_ms.
        long long left = deadline - now_ms();
        if (left <= 0) return false;
        struct pollfd p = {child->stdout_fd, POLLIN, 0};
        int n = poll(&p, 1, (int)left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        char c;
        ssize_t got = read(child->stdout_fd, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        if (c == '\n') return true;
        line->push_back(c);
    }
}

// The pipe is closed only after the child has ended. Output that is wanted, or that could fill the
// pipe and block the child, has to be read before this call.
int child_wait(ChildProcess* child) {
    if (child->pid <= 0) return -1;
    int status = 0;
    pid_t r;
    while ((r = waitpid((pid_t)child->pid, &status, 0)) < 0 && errno == EINTR) {}
    child->pid = -1;
    if (child->stdout_fd >= 0) {
        close(child->stdout_fd);
        child->stdout_fd = -1;
    }
    return r > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool child_exited(ChildProcess* child) {
    if (child->pid <= 0) return true;
    int status;
    pid_t r = waitpid((pid_t)child->pid, &status, WNOHANG);
    // With WNOHANG a running child gives 0. Once reaped, the exit status is dropped and pid
    // becomes -1, so a later child_wait returns -1; the pipe stays open until child_stop.
    if (r == (pid_t)child->pid) {
        child->pid = -1;
        return true;
    }
    return false;
}

void child_stop(ChildProcess* child) {
    // The check matters beyond tidiness: kill with pid -1 would signal every process the user may
    // signal.
    if (child->pid > 0) {
        kill((pid_t)child->pid, SIGTERM);
        int status;
        while (waitpid((pid_t)child->pid, &status, 0) < 0 && errno == EINTR) {}
        child->pid = -1;
    }
    if (child->stdout_fd >= 0) {
        close(child->stdout_fd);
        child->stdout_fd = -1;
    }
}

// Port 0, left by the memset, makes the system choose. The socket is closed again, so another
// process may take the port before the caller binds it.
int free_loopback_port(int socket_type) {
    int s = socket(AF_INET, socket_type, 0);
    if (s < 0) return 0;
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(s, (struct sockaddr*)&a, sizeof a) == 0 &&
        getsockname(s, (struct sockaddr*)&a, &len) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}
// The socket stays open, so the port remains taken, and clients can connect before the first
// accept because the backlog holds them.
int loopback_listen(int backlog, int* port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, (struct sockaddr*)&a, sizeof a) != 0 || listen(fd, backlog) != 0 ||
        getsockname(fd, (struct sockaddr*)&a, &len) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

::testing::AssertionResult forked_child_exited(int pid, int expected) {
    int status = 0;
    pid_t r;
    while ((r = waitpid((pid_t)pid, &status, 0)) < 0 && errno == EINTR) {}
    if (r != (pid_t)pid) return ::testing::AssertionFailure() << "the child could not be reaped";
    // Without WUNTRACED, waitpid reports only ended children, so one that did not exit normally
    // was killed by a signal.
    if (!WIFEXITED(status))
        return ::testing::AssertionFailure() << "the child died of signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) != expected)
        return ::testing::AssertionFailure()
               << "the child exited with " << WEXITSTATUS(status) << ", not " << expected;
    return ::testing::AssertionSuccess();
}

#endif
