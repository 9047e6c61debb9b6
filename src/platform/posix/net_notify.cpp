// Network-change notifications on posix: a netlink route socket subscribed
// to the IPv4 address, IPv4 route and link groups, and an event object made
// of an eventfd (the hand-set signal) and the selected socket (whose unread
// messages are the network events). Like a Winsock event the object stays
// signalled until the messages are read and the eventfd drained.
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "platform/platform.h"

struct os_net_event {
    int efd;       // the signal set by hand
    int sock;      // the selected socket, -1 before os_net_event_select
    u32 selected;  // OS_NET_EVENT_* bits
};

u32 os_net_notify_socket(os_socket* out) {
    *out = OS_SOCKET_INVALID;
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) return os_errno_to_winsock(errno);
    struct sockaddr_nl addr;
    memset(&addr, 0, sizeof addr);
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_LINK;
    if (bind(fd, (struct sockaddr*)&addr, sizeof addr) != 0) {
        u32 error = os_errno_to_winsock(errno);
        close(fd);
        return error;
    }
    *out = (os_socket)fd;
    return 0;
}

u32 os_net_event_create(os_net_event** out) {
    *out = NULL;
    os_net_event* ev = (os_net_event*)calloc(1, sizeof *ev);
    if (!ev) return os_errno_to_winsock(ENOMEM);
    ev->efd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (ev->efd < 0) {
        u32 error = os_errno_to_winsock(errno);
        free(ev);
        return error;
    }
    ev->sock = -1;
    *out = ev;
    return 0;
}

void os_net_event_close(os_net_event* ev) {
    if (!ev) return;
    close(ev->efd);
    free(ev);
}

u32 os_net_event_select(os_socket sock, os_net_event* ev, u32 events) {
    if (!ev || sock == OS_SOCKET_INVALID) return os_errno_to_winsock(EINVAL);
    ev->sock = (int)sock;
    ev->selected = events;
    return 0;
}

u32 os_net_event_wait(os_net_event* ev, u32 timeout_ms) {
    struct pollfd fds[2];
    fds[0].fd = ev->efd;
    fds[0].events = POLLIN;
    fds[1].fd = ev->sock;
    fds[1].events = POLLIN;
    int timeout = timeout_ms == OS_WAIT_INFINITE
                      ? -1
                      : (timeout_ms > 0x7FFFFFFFu ? 0x7FFFFFFF : (int)timeout_ms);
    for (;;) {
        fds[0].revents = 0;
        fds[1].revents = 0;
        int n = poll(fds, ev->sock >= 0 ? 2 : 1, timeout);
        if (n > 0) return 0;  // readable, or a socket closed under the wait
        if (n == 0) return OS_NET_WAIT_TIMEOUT;
        // An interrupted wait is made again for the whole time-out: the
        // callers re-check their state on every return anyway.
        if (errno != EINTR) return OS_NET_WAIT_FAILED;
    }
}

void os_net_event_signal(os_net_event* ev) {
    uint64_t one = 1;
    ssize_t n = write(ev->efd, &one, sizeof one);
    (void)n;  // a full counter is signalled already
}

// The kinds of change a batch of netlink messages tells of.
static u32 netlink_changes(const char* buf, size_t len) {
    u32 events = 0;
    for (const struct nlmsghdr* h = (const struct nlmsghdr*)buf; NLMSG_OK(h, len);
         h = NLMSG_NEXT(h, len)) {
        switch (h->nlmsg_type) {
        case RTM_NEWADDR:
        case RTM_DELADDR: events |= OS_NET_EVENT_ADDRESS_CHANGE; break;
        case RTM_NEWROUTE:
        case RTM_DELROUTE:
        case RTM_NEWLINK:
        case RTM_DELLINK: events |= OS_NET_EVENT_ROUTING_CHANGE; break;
        default: break;
        }
    }
    return events;
}

u32 os_net_event_enum(os_socket sock, os_net_event* ev, u32* events) {
    *events = 0;
    uint64_t count;
    while (read(ev->efd, &count, sizeof count) > 0) {}
    if (sock == OS_SOCKET_INVALID) return os_errno_to_winsock(EBADF);
    u32 found = 0;
    char buf[8192];
    // Bounded: at most 256 batches per call; what is left keeps the event
    // signalled for the next call.
    for (int i = 0; i < 256; i++) {
        ssize_t n = recv((int)sock, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            found |= netlink_changes(buf, (size_t)n);
            continue;
        }
        if (n == 0) {
            found |= OS_NET_EVENT_CLOSE;
            break;
        }
        if (errno == EINTR) continue;
        // Messages were dropped because the queue overflowed: something
        // changed, the details are lost.
        if (errno == ENOBUFS) {
            found |= OS_NET_EVENT_ADDRESS_CHANGE | OS_NET_EVENT_ROUTING_CHANGE;
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        u32 error = os_errno_to_winsock(errno);
        *events = found & ev->selected;
        return error;
    }
    *events = found & ev->selected;
    return 0;
}

// The netlink subscription stands for every later change: a request is
// always taken and pending, as a Winsock request on a non-blocking socket.
u32 os_net_notify_address_list(os_socket sock, os_net_event* ev) {
    (void)ev;
    if (sock == OS_SOCKET_INVALID) return os_errno_to_winsock(EBADF);
    return OS_SOCKET_ERROR_WOULD_BLOCK;
}

u32 os_net_notify_routing(os_socket sock, os_net_event* ev) {
    (void)ev;
    if (sock == OS_SOCKET_INVALID) return os_errno_to_winsock(EBADF);
    return OS_SOCKET_ERROR_WOULD_BLOCK;
}
