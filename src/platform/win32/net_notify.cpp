// Network-change notifications on Windows: an IPv4 UDP socket whose change
// requests (SIO_ADDRESS_LIST_CHANGE, SIO_ROUTING_INTERFACE_CHANGE) end in
// FD_ADDRESS_LIST_CHANGE and FD_ROUTING_INTERFACE_CHANGE on a Winsock event.
#include <string.h>

#include "platform/platform.h"
#include "platform/win32/win32.h"

struct os_net_event {
    WSAEVENT handle;
};

static u32 socket_error(void) {
    u32 error = (u32)WSAGetLastError();
    return error ? error : WSASYSCALLFAILURE;
}

u32 os_net_notify_socket(os_socket* out) {
    *out = OS_SOCKET_INVALID;
    SOCKET s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, NULL, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET && WSAGetLastError() == WSAEINVAL) {
        // Systems before Windows 7 SP1 do not know the flag.
        s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, NULL, 0, 0);
        if (s != INVALID_SOCKET) SetHandleInformation((HANDLE)s, HANDLE_FLAG_INHERIT, 0);
    }
    if (s == INVALID_SOCKET) return socket_error();
    *out = (os_socket)s;
    return 0;
}

u32 os_net_event_create(os_net_event** out) {
    *out = NULL;
    os_net_event* ev = (os_net_event*)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof *ev);
    if (!ev) return WSA_NOT_ENOUGH_MEMORY;
    ev->handle = WSACreateEvent();
    if (ev->handle == WSA_INVALID_EVENT) {
        u32 error = socket_error();
        HeapFree(GetProcessHeap(), 0, ev);
        return error;
    }
    *out = ev;
    return 0;
}

void os_net_event_close(os_net_event* ev) {
    if (!ev) return;
    WSACloseEvent(ev->handle);
    HeapFree(GetProcessHeap(), 0, ev);
}

u32 os_net_event_select(os_socket sock, os_net_event* ev, u32 events) {
    if (WSAEventSelect((SOCKET)sock, ev->handle, (long)events) != 0) return socket_error();
    return 0;
}

u32 os_net_event_wait(os_net_event* ev, u32 timeout_ms) {
    DWORD rc = WSAWaitForMultipleEvents(
        1, &ev->handle, FALSE, timeout_ms == OS_WAIT_INFINITE ? WSA_INFINITE : timeout_ms, FALSE);
    if (rc == WSA_WAIT_EVENT_0) return 0;
    if (rc == WSA_WAIT_TIMEOUT) return OS_NET_WAIT_TIMEOUT;
    return OS_NET_WAIT_FAILED;
}

void os_net_event_signal(os_net_event* ev) { WSASetEvent(ev->handle); }

u32 os_net_event_enum(os_socket sock, os_net_event* ev, u32* events) {
    *events = 0;
    WSANETWORKEVENTS ne;
    memset(&ne, 0, sizeof ne);
    if (WSAEnumNetworkEvents((SOCKET)sock, ev->handle, &ne) != 0) return socket_error();
    *events = (u32)ne.lNetworkEvents;
    return 0;
}

// Both requests on the non-blocking socket end at once; a taken one with
// WSAEWOULDBLOCK.
static u32 notify_request(os_socket sock, DWORD code, void* in, DWORD in_len) {
    DWORD bytes = 0;
    if (WSAIoctl((SOCKET)sock, code, in, in_len, NULL, 0, &bytes, NULL, NULL) == 0) return 0;
    return socket_error();
}

u32 os_net_notify_address_list(os_socket sock) {
    return notify_request(sock, SIO_ADDRESS_LIST_CHANGE, NULL, 0);
}

u32 os_net_notify_routing(os_socket sock) {
    struct sockaddr_in any;
    memset(&any, 0, sizeof any);
    any.sin_family = AF_INET;
    any.sin_port = 0;
    any.sin_addr.s_addr = 0;
    return notify_request(sock, SIO_ROUTING_INTERFACE_CHANGE, &any, (DWORD)sizeof any);
}
