// What a connection does when the event library calls it: connected, data,
// end of file, errors and time-outs. The callbacks read the answer, map it,
// and report to the driver what moves the exchange on (the transport is up,
// the tunnel was accepted, a 407 is to be answered, the exchange is to be
// sent again); they end the exchange with the owner's completion callback.
#include "transport/http_conn_events.h"

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <stdlib.h>

#include "foundation/tick.h"
#include "foundation/time_value.h"
#include "transport/http_conn.h"
#include "transport/http_conn_auth_wait.h"
#include "transport/http_conn_driver.h"
#include "transport/http_conn_tls.h"
#include "transport/http_status.h"
#include "transport/response.h"

void http_conn_refresh_timeouts(http_conn* c) {
    if (!c->bev) return;
    u32 ms = c->request ? c->request->time_budget_ms : 0;
    if (ms == 0) {
        bufferevent_set_timeouts(c->bev, NULL, NULL);
        return;
    }
    struct timeval tv = timeval_from_ms(ms);
    bufferevent_set_timeouts(c->bev, &tv, &tv);
}

static void http_conn_clear_timeouts(http_conn* c) {
    if (c->bev) bufferevent_set_timeouts(c->bev, NULL, NULL);
}

// Ends the exchange: no exchange is under way any more, and the owner's
// callback gets the result and the response; without an owner the
// connection closes itself. The connection may be gone when this returns.
static void http_conn_complete(http_conn* c, u32 code, response* resp) {
    // A step still on the security packages' worker: its token is too late.
    http_conn_auth_wait_cancel(c);
    c->phase = HTTP_CONN_PHASE_NONE;
    http_conn_clear_timeouts(c);
    if (c->on_done) {
        c->on_done(c, code, resp);
        return;
    }
    http_conn_close(c);
    response_free(resp);
}

void http_conn_end(http_conn* c, u32 code) {
    c->end_tick = tick_now();
    http_conn_complete(c, code, NULL);
}

// Whether no exchange is under way on a connection that its owner holds
// outside a pool: the last exchange has had its one completion and no send
// has started the next one (a send runs its own library calls with the
// in-call flag set, and leaves a phase other than none behind it).
static int http_conn_between_exchanges(const http_conn* c) {
    return c->phase == HTTP_CONN_PHASE_NONE && !(c->flags & HTTP_CONN_IN_CALL) && !c->auth_waiting;
}

// An end, an error or bytes that arrive between exchanges: the request of
// the last exchange has had its answer and must not go out again, and no
// second completion follows. The connection is closed and never reused.
static void http_conn_end_between_exchanges(http_conn* c, u32 unusable_flag) {
    c->flags |= unusable_flag;
    http_conn_close(c);
}

void http_conn_on_event(bufferevent* bev, short events, void* arg) {
    http_conn* c = (http_conn*)arg;
    u32 reason = TARVEX_ESHUTDOWN;

    if (c->flags & HTTP_CONN_IDLE) {
        http_conn_complete(c, TARVEX_ESHUTDOWN, NULL);
        return;
    }
    if (http_conn_between_exchanges(c)) {
        http_conn_end_between_exchanges(c, HTTP_CONN_FAILED);
        return;
    }
    if (events & BEV_EVENT_CONNECTED) {
        http_conn_transport_up(c);
        bufferevent_enable(bev, EV_READ);
        http_conn_refresh_timeouts(c);
        http_conn_tls_connected(c);
        http_conn_tls_read_buffered(bev);
        // A plain socket's text waited for the connect: it goes out now.
        if (!c->deferred_text) return;
        u32 rc = http_conn_drive(c, bufferevent_get_base(bev), 0);
        if (rc == 0) return;
        c->flags |= HTTP_CONN_RESET;
        c->end_tick = tick_now();
        http_conn_complete(c, rc, NULL);
        return;
    }

    int may_resend = 0;
    if (events & BEV_EVENT_TIMEOUT) {
        may_resend = 0;
    } else if ((events & BEV_EVENT_EOF) && (events & BEV_EVENT_READING)) {
        if (response_reader_ends_with_connection(&c->reader)) {
            http_conn_on_read(bev, c);
            return;
        }
        may_resend = 1;
    } else if ((events & BEV_EVENT_ERROR) && (c->flags & HTTP_CONN_CONNECTED)) {
        may_resend = 1;
    }

    if (may_resend && !(c->flags & HTTP_CONN_RESENT)) {
        if (c->flags & HTTP_CONN_IN_CALL) {
            // The interrupted call fails and the driver carries out the
            // resend.
            http_conn_resend_later(c);
            return;
        }
        u32 rc = http_conn_drive(c, bufferevent_get_base(bev), TARVEX_ESHUTDOWN);
        if (rc == 0) return;
        c->end_tick = tick_now();
        http_conn_complete(c, rc, NULL);
        return;
    }

    // Failure.
    c->end_tick = tick_now();
    if (events & BEV_EVENT_TIMEOUT) {
        c->flags |= HTTP_CONN_TIMED_OUT;
        reason = TARVEX_ETIMEDOUT;
    } else if (events & BEV_EVENT_ERROR) {
        if (c->flags & HTTP_CONN_CONNECTED) {
            c->flags |= HTTP_CONN_RESET;
            reason = TARVEX_ECONNRESET;
        } else {
            c->flags |= HTTP_CONN_FAILED;
            reason = TARVEX_ECONNREFUSED;
        }
    } else {
        c->flags |= HTTP_CONN_FAILED;
        reason = TARVEX_ESHUTDOWN;
    }
    c->flags &= ~(u32)HTTP_CONN_CONNECTED;
    if (c->flags & HTTP_CONN_IN_CALL) return;
    u32 verdict = http_conn_verify_code(bev);
    if (verdict != 0) reason = verdict;
    http_conn_complete(c, reason, NULL);
}

// Feeds the received bytes to the reader: -1 on a parse failure, 0 for
// more, 1 for a complete message (bytes behind it are dropped and the
// connection is not reused). With nothing received (the HTTP/1.0 end of connection)
// the end itself is fed.
static int http_conn_read_input(http_conn* c) {
    evbuffer* in = bufferevent_get_input(c->bev);
    if (evbuffer_get_length(in) == 0) {
        int r = response_reader_feed(&c->reader, NULL, 0, NULL);
        c->flags &= ~(u32)HTTP_CONN_CONNECTED;
        return r;
    }
    int r = 0;
    while (evbuffer_get_length(in) > 0) {
        evbuffer_iovec piece;
        if (evbuffer_peek(in, -1, NULL, &piece, 1) < 1 || piece.iov_len == 0) break;
        u32 count = piece.iov_len > 0x10000u ? 0x10000u : (u32)piece.iov_len;
        u32 used = 0;
        r = response_reader_feed(&c->reader, (const u8*)piece.iov_base, count, &used);
        if (r < 0) return -1;
        // A complete answer stands however the bytes behind it arrived: in
        // this piece, in a later one or in a later read.
        if (r == 1) {
            evbuffer_drain(in, used);
            break;
        }
        if (used < count) return -1;
        evbuffer_drain(in, count);
    }
    if (r == 1 && evbuffer_get_length(in) > 0) {
        // Only one request is ever outstanding: bytes after a complete
        // answer belong to nothing. The answer stands; the connection is not
        // reused.
        evbuffer_drain(in, evbuffer_get_length(in));
        c->flags |= HTTP_CONN_RESET;
    }
    return r;
}

void http_conn_on_read(bufferevent* bev, void* arg) {
    http_conn* c = (http_conn*)arg;
    // Records already taken from the socket are read on this loop turn,
    // whatever this call makes of the bytes before them (closing the
    // connection cancels it).
    http_conn_tls_read_buffered(bev);
    if (c->flags & HTTP_CONN_IDLE) {
        http_conn_complete(c, TARVEX_ESHUTDOWN, NULL);
        return;
    }
    if (c->flags & HTTP_CONN_IN_CALL) {
        c->flags |= HTTP_CONN_RESET;
        return;
    }
    if (http_conn_between_exchanges(c)) {
        http_conn_end_between_exchanges(c, HTTP_CONN_RESET);
        return;
    }

    response* resp = NULL;
    u32 rc;
    int r = http_conn_read_input(c);
    if (r == 0) {
        http_conn_refresh_timeouts(c);
        return;
    }
    if (r != 1) {
        c->flags |= HTTP_CONN_UNPARSABLE;
        rc = TARVEX_ERESPDECODE;
    } else {
        u32 verdict = proxy_step_on_answer(c, response_reader_result(&c->reader));
        if (verdict == PROXY_VERDICT_TUNNEL) {
            rc = http_conn_tunnel_accepted(c);
            if (rc == 0) return;
            // The proxy now relays raw bytes: the connection is good for
            // nothing else.
            c->flags |= HTTP_CONN_FAILED;
        } else {
            rc = http_conn_status_map(c, &resp);
            if (verdict == PROXY_VERDICT_ANSWER) {
                if (http_conn_answer_407(c) == 0) {
                    response_free(resp);
                    return;
                }
            }
            if (verdict != PROXY_VERDICT_DELIVER) c->flags |= HTTP_CONN_PROXY_REFUSED;
            c->flags |= HTTP_CONN_COMPLETE;
        }
    }
    c->end_tick = tick_now();
    http_conn_complete(c, rc, resp);
}

void http_conn_on_write(bufferevent* bev, void* arg) {
    http_conn* c = (http_conn*)arg;
    if (!c->request) return;
    http_conn_refresh_timeouts(c);
    if (c->phase == HTTP_CONN_PHASE_ANSWERING_407 && c->step.state == PROXY_STEP_BODY_FIRST &&
        proxy_step_body_done(c)) {
        // The first body has gone out whole: the answer to the 407 follows
        // on this socket.
        c->step.state = PROXY_STEP_ANSWER_HERE;
        u32 rc = http_conn_drive(c, bufferevent_get_base(bev), 0);
        if (rc == 0) return;
        c->flags |= HTTP_CONN_PROXY_REFUSED;
        c->end_tick = tick_now();
        http_conn_complete(c, rc, NULL);
        return;
    }
    // Only while the request itself is on its way: never behind a CONNECT,
    // nor before the request's head.
    if (!proxy_step_body_may_run(c)) return;
    if (c->body_provider) c->body_provider(c);
}
