// The socket layer needs no start on posix. SIGPIPE is never raised by the
// library: where it sends on a socket itself it passes MSG_NOSIGNAL, and its
// own threads block the signal (thread.cpp).
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <errno.h>

#include "platform/platform.h"

u32 os_net_start(void) { return 0; }

void os_net_stop(void) {}

u32 os_socket_no_delay(os_socket sock) {
    int on = 1;
    if (setsockopt((int)sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
        return os_errno_to_winsock(errno);
    return 0;
}
