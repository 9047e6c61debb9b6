// Network-change notifications on Windows: an IPv4 UDP socket, opened for
// overlapped requests, whose network events (FD_READ, FD_CLOSE, ...) are
// selected onto a Winsock event, and whose change requests
// (SIO_ADDRESS_LIST_CHANGE, SIO_ROUTING_INTERFACE_CHANGE) are overlapped
// requests that complete on the same event. The event-select form of the
// change requests (FD_ADDRESS_LIST_CHANGE) is not completed by every
// system (wine never signals it); the overlapped form is.
#include <string.h>

#include "platform/platform.h"
#include "platform/win32/win32.h"

// One overlapped change request; its OVERLAPPED belongs to the system while
// the request is pending.
struct net_request {
    OVERLAPPED ov;
    int pending;
};

struct os_net_event {
    WSAEVENT handle;
    net_request address_list;
    net_request routing;
};

enum { CLOSE_DRAIN_POLLS = 200, CLOSE_DRAIN_POLL_MS = 5 };

static u32 socket_error(void) {
    u32 error = (u32)WSAGetLastError();
    return error ? error : WSASYSCALLFAILURE;
}

u32 os_net_notify_socket(os_socket* out) {
    *out = OS_SOCKET_INVALID;
    SOCKET s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, NULL, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET && WSAGetLastError() == WSAEINVAL) {
        // Systems before Windows 7 SP1 do not know the flag.
        s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, NULL, 0, WSA_FLAG_OVERLAPPED);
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

// Whether the request still waits for a change.
static int request_pending(const net_request* r) { return r->pending && !HasOverlappedIoCompleted(&r->ov); }

void os_net_event_close(os_net_event* ev) {
    if (!ev) return;
    // The socket was closed before, which ends its requests; the system may
    // still be writing their results. A record that the system holds on to
    // longer is left to it rather than freed under it.
    for (int i = 0; i < CLOSE_DRAIN_POLLS; i++) {
        if (!request_pending(&ev->address_list) && !request_pending(&ev->routing)) break;
        Sleep(CLOSE_DRAIN_POLL_MS);
    }
    int held = request_pending(&ev->address_list) || request_pending(&ev->routing);
    WSACloseEvent(ev->handle);
    if (!held) HeapFree(GetProcessHeap(), 0, ev);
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

// A completed request reports its change once: a success is a change, a
// failure (the socket closed, a request the system refuses) is not.
static u32 request_take(net_request* r, u32 bit) {
    if (!r->pending || !HasOverlappedIoCompleted(&r->ov)) return 0;
    r->pending = 0;
    return r->ov.Internal == 0 ? bit : 0;
}

u32 os_net_event_enum(os_socket sock, os_net_event* ev, u32* events) {
    *events = 0;
    WSANETWORKEVENTS ne;
    memset(&ne, 0, sizeof ne);
    // This resets the event; a request that completes afterwards sets it
    // again, one that completed before is found below.
    u32 error = 0;
    if (WSAEnumNetworkEvents((SOCKET)sock, ev->handle, &ne) != 0) error = socket_error();
    u32 found = error ? 0 : (u32)ne.lNetworkEvents;
    found |= request_take(&ev->address_list, OS_NET_EVENT_ADDRESS_CHANGE);
    found |= request_take(&ev->routing, OS_NET_EVENT_ROUTING_CHANGE);
    *events = found;
    return error;
}

// Starts the overlapped request unless one is pending already; a taken
// request answers WSAEWOULDBLOCK, as the non-blocking form does.
static u32 notify_request(os_socket sock, os_net_event* ev, net_request* r, DWORD code, void* in,
                          DWORD in_len) {
    if (!ev) return WSAEINVAL;
    if (request_pending(r)) return WSAEWOULDBLOCK;
    memset(&r->ov, 0, sizeof r->ov);
    r->ov.hEvent = ev->handle;
    DWORD bytes = 0;
    if (WSAIoctl((SOCKET)sock, code, in, in_len, NULL, 0, &bytes, &r->ov, NULL) == 0) {
        // Completed at once: a change happened already; the event is set.
        r->pending = 1;
        return WSAEWOULDBLOCK;
    }
    u32 error = socket_error();
    if (error == WSA_IO_PENDING) {
        r->pending = 1;
        return WSAEWOULDBLOCK;
    }
    return error;
}

u32 os_net_notify_address_list(os_socket sock, os_net_event* ev) {
    return notify_request(sock, ev, ev ? &ev->address_list : NULL, SIO_ADDRESS_LIST_CHANGE, NULL,
                          0);
}

u32 os_net_notify_routing(os_socket sock, os_net_event* ev) {
    struct sockaddr_in any;
    memset(&any, 0, sizeof any);
    any.sin_family = AF_INET;
    any.sin_port = 0;
    any.sin_addr.s_addr = 0;
    return notify_request(sock, ev, ev ? &ev->routing : NULL, SIO_ROUTING_INTERFACE_CHANGE, &any,
                          (DWORD)sizeof any);
}
