// A connected socket pair for waking an event loop, and the plain send,
// receive and close on it. Windows has no socketpair(): a listener on the
// loopback address takes the one connection that our own socket makes and
// is closed again; a connection from anybody else is refused.
#include <limits.h>

#include "platform/platform.h"
#include "platform/win32/win32.h"

// A stream socket that child processes do not inherit.
static SOCKET new_socket(void) {
    SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, NULL, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET && WSAGetLastError() == WSAEINVAL) {
        // Systems before Windows 7 SP1 do not know the flag.
        s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, NULL, 0, WSA_FLAG_OVERLAPPED);
        if (s != INVALID_SOCKET) SetHandleInformation((HANDLE)s, HANDLE_FLAG_INHERIT, 0);
    }
    return s;
}

static u32 socket_error(void) {
    u32 error = (u32)WSAGetLastError();
    return error ? error : WSASYSCALLFAILURE;
}

static bool same_endpoint(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_family == b.sin_family && a.sin_port == b.sin_port &&
           a.sin_addr.s_addr == b.sin_addr.s_addr;
}

u32 os_socket_pair(os_socket pair[2]) {
    pair[0] = OS_SOCKET_INVALID;
    pair[1] = OS_SOCKET_INVALID;
    SOCKET listener = new_socket();
    if (listener == INVALID_SOCKET) return socket_error();

    SOCKET client = INVALID_SOCKET, server = INVALID_SOCKET;
    u32 error = 0;
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    int len = sizeof(addr);
    sockaddr_in client_addr = {}, peer_addr = {};
    int client_len = sizeof(client_addr), peer_len = sizeof(peer_addr);
    u_long non_blocking = 1;
    BOOL no_delay = TRUE;

    if (bind(listener, (sockaddr*)&addr, sizeof(addr)) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, (sockaddr*)&addr, &len) != 0) {
        error = socket_error();
        goto done;
    }
    client = new_socket();
    if (client == INVALID_SOCKET || connect(client, (sockaddr*)&addr, sizeof(addr)) != 0 ||
        getsockname(client, (sockaddr*)&client_addr, &client_len) != 0) {
        error = socket_error();
        goto done;
    }
    server = accept(listener, (sockaddr*)&peer_addr, &peer_len);
    if (server == INVALID_SOCKET) {
        error = socket_error();
        goto done;
    }
    SetHandleInformation((HANDLE)server, HANDLE_FLAG_INHERIT, 0);
    if (!same_endpoint(client_addr, peer_addr)) {
        // Another program reached the listener first.
        error = WSAECONNABORTED;
        goto done;
    }
    if (ioctlsocket(client, FIONBIO, &non_blocking) != 0 ||
        ioctlsocket(server, FIONBIO, &non_blocking) != 0) {
        error = socket_error();
        goto done;
    }
    // A wake-up is one byte: send it at once.
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, (const char*)&no_delay, sizeof(no_delay));
    setsockopt(server, IPPROTO_TCP, TCP_NODELAY, (const char*)&no_delay, sizeof(no_delay));

done:
    closesocket(listener);
    if (error != 0) {
        if (client != INVALID_SOCKET) closesocket(client);
        if (server != INVALID_SOCKET) closesocket(server);
        WSASetLastError((int)error);
        return error;
    }
    pair[0] = (os_socket)client;
    pair[1] = (os_socket)server;
    return 0;
}

int os_socket_send(os_socket sock, const void* data, u32 len) {
    int n = send((SOCKET)sock, (const char*)data, len > INT_MAX ? INT_MAX : (int)len, 0);
    return n == SOCKET_ERROR ? -1 : n;
}

int os_socket_recv(os_socket sock, void* buf, u32 len) {
    int n = recv((SOCKET)sock, (char*)buf, len > INT_MAX ? INT_MAX : (int)len, 0);
    return n == SOCKET_ERROR ? -1 : n;
}

void os_socket_close(os_socket sock) {
    if (sock != OS_SOCKET_INVALID) closesocket((SOCKET)sock);
}
