// Starting and stopping Winsock.
#include "platform/platform.h"
#include "platform/win32/win32.h"

// Winsock counts startups, so each successful os_net_start needs its own os_net_stop; failures
// come back as Winsock error numbers.
u32 os_net_start(void) {
    WSADATA data;
    int err = WSAStartup(MAKEWORD(2, 2), &data);
    if (err != 0) return (u32)err;
    if (data.wVersion != MAKEWORD(2, 2)) {
        // The startup itself succeeded, so its count is given back here.
        WSACleanup();
        return WSAVERNOTSUPPORTED;
    }
    return 0;
}

void os_net_stop(void) { WSACleanup(); }

u32 os_socket_no_delay(os_socket sock) {
    BOOL on = TRUE;
    if (setsockopt((SOCKET)sock, IPPROTO_TCP, TCP_NODELAY, (const char*)&on, sizeof on) != 0)
        return (u32)WSAGetLastError();
    return 0;
}
