// HTTP connections: life cycle, and the driver that carries an exchange
// through its phases (http_conn_phase): the socket buffer, the text that
// opens the exchange (the request, the CONNECT or the answer to a 407), the
// writes by reference, the connect, TLS over an accepted tunnel, and
// reopening to send again. The event callbacks (http_conn_events.cpp)
// report what arrived and hand back to the driver; the TLS steps
// (http_conn_tls.cpp) are helpers that return to it.
#include "transport/http_conn.h"

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/util.h>
#include <stdlib.h>
#include <string.h>

#include "config/server_config.h"
#include "foundation/tick.h"
#include "proxy/proxy_auth.h"
#include "transport/http_conn_auth_wait.h"
#include "transport/http_conn_driver.h"
#include "transport/http_conn_events.h"
#include "transport/http_conn_tls.h"
#include "transport/proxy_tunnel_step.h"
#include "transport/request_writer.h"

u32 http_conn_new(http_conn** out) {
    if (!out) return TARVEX_EINVAL;
    *out = NULL;
    http_conn* c = (http_conn*)calloc(1, sizeof *c);
    if (!c) return TARVEX_ENOMEM;
    response_reader_init(&c->reader);
    *out = c;
    return 0;
}

void http_conn_init(http_conn* c, endpoint* ep, server_config* config, u32 flags) {
    c->flags |= flags;
    c->ep = ep;
    server_config_ref(config);
    c->config = config;
    if (config->proxy.addr.addr != IPV4_ADDR_UNRESOLVED) c->flags |= HTTP_CONN_VIA_PROXY;
}

u32 http_conn_call_enter(http_conn* c) {
    u32 before = c->flags & HTTP_CONN_UNUSABLE;
    c->flags |= HTTP_CONN_IN_CALL;
    return before;
}

int http_conn_call_leave(http_conn* c, u32 before) {
    c->flags &= ~(u32)HTTP_CONN_IN_CALL;
    return ((c->flags & HTTP_CONN_UNUSABLE) & ~before) != 0;
}

// ---------------------------------------------------------------- the driver's steps

static u32 http_conn_open_socket(http_conn* c, event_base* base) {
    bufferevent* bev;
    if ((c->flags & HTTP_CONN_TLS) && !(c->flags & HTTP_CONN_VIA_PROXY))
        bev = http_conn_tls_socket_new(c, base);
    else
        bev = bufferevent_socket_new(base, -1, 0);
    if (!bev) return TARVEX_ENOMEM;
    c->bev = bev;
    bufferevent_setcb(bev, http_conn_on_read, NULL, http_conn_on_event, c);
    return 0;
}

// The text that opens the exchange: a CONNECT while TLS through the proxy
// has no tunnel yet (*connect 1), otherwise the request head; the proxy's
// header line goes only on texts that the proxy reads.
static u32 http_conn_make_text(http_conn* c, refbuf** out, int* connect) {
    *out = NULL;
    *connect = 0;
    const int is_connect = proxy_step_next_is_connect(c);
    const int inside_tunnel = proxy_step_tunnel_up(c);
    refbuf* header = NULL;
    u32 rc = proxy_step_line(c, !inside_tunnel, &header);
    if (rc != 0) return rc;

    http_text_input in;
    in.conn_flags = c->flags;
    in.target = c->ep;
    in.request = c->request;
    in.identity = c->config->headers;
    in.identity_length = c->config->headers_len;

    if (is_connect) {
        rc = http_connect_build(&in, header, out);
        if (rc == 0) {
            *connect = 1;
            response_reader_expect_connect(&c->reader);
        }
    } else {
        rc = http_request_build(&in, header, out);
    }
    // A text that carries the proxy's line is wiped when the socket layer
    // lets go of it.
    if (rc == 0 && header) (*out)->secret = 1;
    if (header) refbuf_unref(header);
    return rc;
}

// Queues the buffer's bytes on the output by reference; the event library
// drops the reference once they are sent.
static u32 http_conn_write(http_conn* c, refbuf* buf) {
    u32 rc = 0;
    u32 before = http_conn_call_enter(c);
    if (buf->len > 0) {
        refbuf_ref(buf);
        if (evbuffer_add_reference(bufferevent_get_output(c->bev), buf->data, buf->len,
                                   refbuf_evbuffer_cleanup, buf) != 0) {
            refbuf_unref(buf);
            rc = TARVEX_ENOMEM;
        }
    }
    if (http_conn_call_leave(c, before)) return TARVEX_ECONNRESET;
    if (rc != 0) return rc;
    c->start_tick = tick_now();
    return 0;
}

// The text and the body as one stretch of the output, so that a TLS socket
// buffer (which seals each stretch of its output as a record of its own)
// sends the query as one record: one encryption and one write instead of
// two. Only for a text and a body that fit in one record together: the
// bytes are copied once, beside the encryption's own copy.
static u32 http_conn_write_joined(http_conn* c, refbuf* text, refbuf* body) {
    size_t total = (size_t)text->len + body->len;
    evbuffer* out = bufferevent_get_output(c->bev);
    evbuffer_iovec vec;
    u32 rc = TARVEX_ENOMEM;
    u32 before = http_conn_call_enter(c);
    if (evbuffer_reserve_space(out, (ev_ssize_t)total, &vec, 1) == 1 && vec.iov_len >= total) {
        memcpy(vec.iov_base, text->data, text->len);
        memcpy((char*)vec.iov_base + text->len, body->data, body->len);
        vec.iov_len = total;
        if (evbuffer_commit_space(out, &vec, 1) == 0) rc = 0;
    }
    if (http_conn_call_leave(c, before)) return TARVEX_ECONNRESET;
    if (rc != 0) return rc;
    c->start_tick = tick_now();
    return 0;
}

// Whether the text and the body together fit in the payload of one TLS
// record, the most that joining them can save a write for.
static int http_conn_fits_one_record(const refbuf* text, const refbuf* body) {
    return (u64)text->len + body->len <= HTTP_CONN_TLS_RECORD_MAX;
}

// The socket buffer's write interest on, for output that it sends itself.
static void http_conn_write_interest(http_conn* c) {
    if (!(bufferevent_get_enabled(c->bev) & EV_WRITE)) bufferevent_enable(c->bev, EV_WRITE);
}

static void free_joined(const void* data, size_t len, void* arg) {
    (void)data;
    (void)len;
    free(arg);
}

// TLS with the handshake over and nothing queued: the text and the body go
// out at once as one run of bytes, sealed as one record when they fit in
// one, and the socket buffer's write interest is armed only for what the
// socket does not take. A text alone is written from its own buffer; with
// a body (the two fit in one record) both are copied once into a buffer of
// their own.
static u32 http_conn_tls_write_now(http_conn* c, refbuf* text, refbuf* body) {
    const u8* data = text->data;
    size_t len = text->len;
    void (*release)(const void*, size_t, void*) = refbuf_evbuffer_cleanup;
    void* arg = text;
    if (body && body->len > 0) {
        len = (size_t)text->len + body->len;
        u8* joined = (u8*)malloc(len);
        if (!joined) return TARVEX_ENOMEM;
        memcpy(joined, text->data, text->len);
        memcpy(joined + text->len, body->data, body->len);
        data = joined;
        release = free_joined;
        arg = joined;
    } else {
        refbuf_ref(text);
    }
    u32 before = http_conn_call_enter(c);
    u32 rc = http_conn_tls_send_now(c->bev, data, len, release, arg);
    if (rc == 0 && evbuffer_get_length(bufferevent_get_output(c->bev)) > 0)
        http_conn_write_interest(c);
    if (http_conn_call_leave(c, before)) return TARVEX_ECONNRESET;
    if (rc != 0) {
        // Part of a record may have left, with the TLS object waiting for
        // the rest: the connection is good for nothing else.
        c->flags |= HTTP_CONN_RESET;
        return rc;
    }
    c->start_tick = tick_now();
    return 0;
}

// Whether the text can go out at once on the socket itself: a plain socket
// buffer on a connected transport with nothing queued before it.
static int http_conn_can_send_now(http_conn* c) {
    if (!(c->flags & HTTP_CONN_CONNECTED) || http_conn_tls_active(c->bev)) return 0;
    if (bufferevent_getfd(c->bev) < 0) return 0;
    return evbuffer_get_length(bufferevent_get_output(c->bev)) == 0;
}

// Sends what the output holds on the socket at once, on the caller's loop
// turn, with the socket buffer's write interest off: an empty output needs
// no write event, which would cost two changes of the poll set and a loop
// turn per query. What the socket does not take (or a failed send) is left
// to the socket buffer, whose write interest is turned back on for it; the
// socket buffer then reports a send error as it does for its own writes.
static void http_conn_send_now(http_conn* c) {
    evbuffer* out = bufferevent_get_output(c->bev);
    u32 before = http_conn_call_enter(c);
    // The socket buffer keeps the front of its output frozen for anyone but
    // its own write: it is thawed for this write alone, as it does itself.
    evbuffer_unfreeze(out, 1);
    (void)evbuffer_write(out, bufferevent_getfd(c->bev));
    evbuffer_freeze(out, 1);
    if (evbuffer_get_length(out) > 0) bufferevent_enable(c->bev, EV_WRITE);
    // What the callbacks found during the call shows in the flags, which
    // the exchange's next step reads.
    (void)http_conn_call_leave(c, before);
}

// Queues the text and the body (when there is one) on the output by
// reference: sent at once when the socket can take them now, otherwise left
// to the socket buffer. The text stays the caller's.
static u32 http_conn_put_text(http_conn* c, refbuf* text, refbuf* body, int streamed) {
    const int now = !streamed && http_conn_can_send_now(c);
    // Off before the bytes are queued, so that queuing them arms no write
    // event (the output is empty, so none is pending).
    if (now) bufferevent_disable(c->bev, EV_WRITE);
    u32 rc = http_conn_write(c, text);
    if (rc == 0 && body) rc = http_conn_write(c, body);
    if (rc == 0 && streamed)
        bufferevent_setcb(c->bev, http_conn_on_read, http_conn_on_write, http_conn_on_event, c);
    if (now) {
        // Whatever was queued goes out now or stays with the socket
        // buffer, also after a failed write of the body.
        http_conn_send_now(c);
    } else if (c->bev && (c->flags & HTTP_CONN_CONNECTED)) {
        http_conn_write_interest(c);
    }
    return rc;
}

// Whether the text waits for the connect instead of going into the output:
// on a plain socket that is not connected yet, with a body that is not
// streamed. Each stretch queued on an output takes a chain of the event
// library's least size (1 KiB), held for as long as the connect takes: with
// many connections being made at once that is most of their memory. Held
// back, the text and the body go out at once when the socket is connected
// and no chain outlives the write. (A streamed body is asked for when the
// output drains, which the connect itself reports: its text is queued
// first. TLS sockets queue theirs for the handshake.)
static int http_conn_defers_text(const http_conn* c, int streamed) {
    return !streamed && !(c->flags & (HTTP_CONN_TLS | HTTP_CONN_CONNECTED));
}

static void http_conn_drop_deferred(http_conn* c) {
    if (!c->deferred_text) return;
    refbuf_unref(c->deferred_text);
    c->deferred_text = NULL;
}

// The socket is connected: the text held back and the body go out. The
// exchange still counts its time from the connect call.
static u32 http_conn_step_deferred(http_conn* c) {
    refbuf* text = c->deferred_text;
    c->deferred_text = NULL;
    const u32 started = c->start_tick;
    u32 rc = http_conn_put_text(c, text, c->request->body, 0);
    refbuf_unref(text);
    c->start_tick = started;
    return rc;
}

// Everything of the exchange up to the network: the socket buffer (when
// none is left), the proxy authentication state, the time-outs, the text,
// the reader, and the writes of the text and, unless it is a CONNECT (the
// body follows inside the tunnel), of the body; on a plain socket that is
// still to connect the writes wait for the connect. *connect tells whether
// the text is a CONNECT.
static u32 http_conn_queue_text(http_conn* c, event_base* base, int* connect) {
    u32 rc;
    *connect = 0;
    if (!c->bev) {
        rc = http_conn_open_socket(c, base);
        if (rc != 0) return rc;
    }
    if ((c->flags & HTTP_CONN_VIA_PROXY) && !c->auth) {
        proxy_auth_binding binding;
        proxy_record_binding(&c->config->proxy, c->config->lock, &binding);
        c->auth = proxy_auth_new(&binding);
        if (!c->auth) return TARVEX_ENOMEM;
    }
    // The security packages' steps go to their worker, off this loop;
    // without a wake-up they run in the call.
    if (c->auth) (void)http_conn_auth_wait_arm(c, base);
    http_conn_refresh_timeouts(c);
    c->flags &= ~(u32)HTTP_CONN_COMPLETE;

    refbuf* text = NULL;
    rc = http_conn_make_text(c, &text, connect);
    if (rc != 0) return rc;
    response_reader_prepare(&c->reader);
    const int streamed = (c->flags & HTTP_CONN_STREAMED_BODY) != 0;
    refbuf* body = *connect || streamed ? NULL : c->request->body;
    // A text that carries a secret is never copied (its buffer is wiped
    // when let go; a copy would not be): inside TLS it carries none.
    // Text and body are joined into one record only when they fit in one;
    // a larger body is queued by reference behind the text, never copied.
    const int joins = !body || body->len == 0 || http_conn_fits_one_record(text, body);
    if (!streamed && !text->secret && joins && (c->flags & HTTP_CONN_CONNECTED) &&
        http_conn_tls_can_send_now(c->bev)) {
        rc = http_conn_tls_write_now(c, text, body);
        refbuf_unref(text);
        return rc;
    }
    if (body && body->len > 0 && joins && !text->secret && http_conn_tls_active(c->bev)) {
        rc = http_conn_write_joined(c, text, body);
        refbuf_unref(text);
        return rc;
    }
    if (http_conn_defers_text(c, streamed)) {
        // Kept until the socket is connected; an older one is let go.
        http_conn_drop_deferred(c);
        c->deferred_text = text;
        return 0;
    }
    rc = http_conn_put_text(c, text, body, streamed);
    refbuf_unref(text);
    return rc;
}

static u32 http_conn_connect(http_conn* c) {
    ipv4_sockaddr addr;
    if (c->flags & HTTP_CONN_VIA_PROXY) {
        addr = c->config->proxy.addr;
    } else {
        addr = c->ep->addr;
        ipv4_sockaddr_set_port(&addr,
                               (c->flags & HTTP_CONN_TLS) ? c->ep->https_port : c->ep->http_port);
    }
    u32 before = http_conn_call_enter(c);
    if (c->flags & HTTP_CONN_TLS) http_conn_tls_attach(c);
    int r = bufferevent_socket_connect(c->bev, (struct sockaddr*)&addr, (int)sizeof addr);
    if (http_conn_call_leave(c, before) || r != 0) return TARVEX_ECONNREFUSED;
    // A request's text and body may leave in separate segments (a long
    // body, a streamed one): without this a later segment waits for the
    // server's delayed acknowledgement of the first.
    evutil_socket_t fd = bufferevent_getfd(c->bev);
    if (fd >= 0) os_socket_no_delay((os_socket)fd);
    c->start_tick = tick_now();
    return 0;
}

// No exchange under way, or a 407 to answer: the text goes out, on the
// connected transport (CONNECT sent, or request in flight) or behind a
// connect (connecting).
static u32 http_conn_step_open(http_conn* c, event_base* base) {
    int connect = 0;
    u32 rc = http_conn_queue_text(c, base, &connect);
    if (rc != 0) return rc;
    proxy_step_text_queued(c, connect, (c->flags & HTTP_CONN_STREAMED_BODY) != 0);
    if (c->flags & HTTP_CONN_CONNECTED) {
        c->phase = connect ? HTTP_CONN_PHASE_CONNECT_SENT : HTTP_CONN_PHASE_REQUEST_IN_FLIGHT;
        return 0;
    }
    c->phase = HTTP_CONN_PHASE_CONNECTING;
    rc = http_conn_connect(c);
    if (rc != 0) http_conn_drop_deferred(c);
    return rc;
}

// Tunnel up: TLS laid over the tunnel, the request and its body queued
// inside it (the transport is connected: no connect), then the handshake,
// which enabling the socket buffer starts. A drop during that start ends
// the exchange with 111; it is not resent.
static u32 http_conn_step_tunnel(http_conn* c, event_base* base) {
    // Laid once: after a wait for the security packages' worker the step
    // comes here again with TLS laid already.
    u32 rc = proxy_step_tunnel_up(c) ? 0 : http_conn_start_tls(c);
    if (rc != 0) return rc;
    int connect = 0;
    rc = http_conn_queue_text(c, base, &connect);
    if (rc != 0) return rc;
    proxy_step_text_queued(c, connect, (c->flags & HTTP_CONN_STREAMED_BODY) != 0);

    c->phase = HTTP_CONN_PHASE_TLS_HANDSHAKE;
    u32 before = http_conn_call_enter(c);
    bufferevent_enable(c->bev, EV_READ | EV_WRITE);
    if (http_conn_call_leave(c, before)) {
        c->phase = HTTP_CONN_PHASE_NONE;
        return TARVEX_ECONNREFUSED;
    }
    return 0;
}

u32 http_conn_drive(http_conn* c, event_base* base, u32 reopen_reason) {
    u32 reason = reopen_reason;
    int reopened = 0;
    // Back from a wait for the security packages' worker: what was done
    // before the wait (a rewind) is not done again.
    const int resumed = c->auth_resumed != 0;
    c->auth_resumed = 0;
    for (;;) {
        u32 rc = 0;
        if (reason != 0) {
            rc = proxy_step_reopen(c, reason);
            reason = 0;
            reopened = 1;
        }
        if (rc == 0) {
            switch (c->phase) {
            case HTTP_CONN_PHASE_NONE: rc = http_conn_step_open(c, base); break;
            case HTTP_CONN_PHASE_ANSWERING_407:
                // On the same socket a streamed body goes out again from
                // its first byte (a reopening has rewound it already).
                if (c->step.state == PROXY_STEP_ANSWER_HERE && !resumed) proxy_step_rewind_here(c);
                rc = http_conn_step_open(c, base);
                break;
            case HTTP_CONN_PHASE_TUNNEL_UP: rc = http_conn_step_tunnel(c, base); break;
            case HTTP_CONN_PHASE_REQUEST_IN_FLIGHT:
                if (c->deferred_text) rc = http_conn_step_deferred(c);
                break;
            default: break;  // waiting for the network
            }
            // A step of the security packages runs on their worker: the
            // exchange waits in its phase and comes back here once it is
            // done.
            if (rc == PROXY_AUTH_PENDING) rc = http_conn_auth_wait_begin(c, base);
            if (rc == 0) return 0;
            if (c->phase == HTTP_CONN_PHASE_RESEND_PENDING) {
                // The interrupted call failed with the reset; the exchange
                // goes out again on a new socket.
                c->flags &= ~(u32)HTTP_CONN_RESET;
                c->phase = HTTP_CONN_PHASE_NONE;
                reason = TARVEX_ECONNRESET;
                continue;
            }
        }
        c->phase = HTTP_CONN_PHASE_NONE;
        if (reopened) {
            // A connection whose resend was refused or failed is dead: it
            // must not go back to a pool as if it were still open.
            c->flags |= HTTP_CONN_FAILED;
            c->flags &= ~(u32)HTTP_CONN_CONNECTED;
        }
        return rc;
    }
}

// ---------------------------------------------------------------- what the callbacks report

void http_conn_transport_up(http_conn* c) {
    c->flags |= HTTP_CONN_CONNECTED;
    if (c->phase == HTTP_CONN_PHASE_CONNECTING)
        c->phase = proxy_step_next_is_connect(c) ? HTTP_CONN_PHASE_CONNECT_SENT
                                                 : HTTP_CONN_PHASE_REQUEST_IN_FLIGHT;
    else if (c->phase == HTTP_CONN_PHASE_TLS_HANDSHAKE)
        c->phase = HTTP_CONN_PHASE_REQUEST_IN_FLIGHT;
}

u32 http_conn_tunnel_accepted(http_conn* c) {
    event_base* base = bufferevent_get_base(c->bev);
    c->phase = HTTP_CONN_PHASE_TUNNEL_UP;
    return http_conn_drive(c, base, 0);
}

u32 http_conn_answer_407(http_conn* c) {
    event_base* base = bufferevent_get_base(c->bev);
    c->phase = HTTP_CONN_PHASE_ANSWERING_407;
    switch (c->step.state) {
    case PROXY_STEP_ANSWER_REOPENED: return http_conn_drive(c, base, TARVEX_E407);
    case PROXY_STEP_BODY_FIRST: return 0;  // the drains of the output carry it on
    default: return http_conn_drive(c, base, 0);
    }
}

void http_conn_resend_later(http_conn* c) {
    c->flags |= HTTP_CONN_RESET;
    c->phase = HTTP_CONN_PHASE_RESEND_PENDING;
}

// ---------------------------------------------------------------- owners

u32 http_conn_send(http_conn* c, event_base* base) {
    if (!c || !base || !c->request || !c->ep || !c->config) return TARVEX_EINVAL;
    c->phase = HTTP_CONN_PHASE_NONE;
    return http_conn_drive(c, base, 0);
}

// Frees a plain socket buffer and closes its socket. The socket leaves the
// event library's watch before it is closed: a buffer freed inside its own
// callback lives on until the callback returns, and a new socket that got
// the same number meanwhile must not be taken for the old one.
static void plain_release(bufferevent* bev) {
    evutil_socket_t fd = bufferevent_getfd(bev);
    bufferevent_setfd(bev, -1);
    bufferevent_free(bev);
    if (fd >= 0) evutil_closesocket(fd);
}

void http_conn_close(http_conn* c) {
    // What the proxy step keeps on the socket buffer goes while it is there.
    proxy_step_socket_closed(c);
    if (c->bev) {
        bufferevent* bev = c->bev;
        c->bev = NULL;
        bufferevent_setcb(bev, NULL, NULL, NULL, NULL);
        bufferevent_disable(bev, EV_READ | EV_WRITE);
        if (http_conn_tls_active(bev))
            http_conn_tls_release(bev);
        else
            plain_release(bev);
    }
    http_conn_drop_deferred(c);
    // A step on the security packages' worker belonged to that socket.
    http_conn_auth_wait_cancel(c);
    c->flags &= ~(u32)HTTP_CONN_CONNECTED;
    c->phase = HTTP_CONN_PHASE_NONE;
}

void http_conn_free(http_conn* c) {
    if (!c) return;
    http_conn_close(c);
    response_reader_clear(&c->reader);
    // The authentication state points into the configuration's proxy
    // record: it goes before the configuration reference does.
    http_conn_auth_wait_free(c);
    proxy_auth_free(c->auth);
    c->auth = NULL;
    if (c->config) server_config_unref(c->config);
    free(c);
}

u32 http_conn_elapsed_ms(const http_conn* c) {
    if (!(c->flags & HTTP_CONN_COMPLETE)) return 0;
    return tick_diff(c->end_tick, c->start_tick);
}
