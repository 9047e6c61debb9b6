// A connected socket pair for waking an event loop, and the plain send,
// receive and close on it. Sends pass MSG_NOSIGNAL, so a peer that has gone
// away gives EPIPE (Winsock 10054) instead of raising SIGPIPE.
#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/platform.h"

u32 os_socket_pair(os_socket pair[2]) {
    int fds[2];
    pair[0] = OS_SOCKET_INVALID;
    pair[1] = OS_SOCKET_INVALID;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) {
        u32 error = os_socket_last_error();
        return error ? error : 10107;
    }
    pair[0] = fds[0];
    pair[1] = fds[1];
    return 0;
}

int os_socket_send(os_socket sock, const void* data, u32 len) {
    ssize_t n;
    do {
        n = send((int)sock, data, len, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : (int)n;
}

int os_socket_recv(os_socket sock, void* buf, u32 len) {
    ssize_t n;
    do {
        n = recv((int)sock, buf, len, 0);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : (int)n;
}

void os_socket_close(os_socket sock) {
    if (sock != OS_SOCKET_INVALID) close((int)sock);
}
