// The proxy tunnel step: CONNECT or request, the proxy's line for each
// text, what a complete answer means for the tunnel and for proxy
// authentication, and the reopening for a resend.
#include "transport/proxy_tunnel_step.h"

#include <event2/buffer.h>
#include <event2/bufferevent.h>

#include "proxy/proxy_auth.h"
#include "transport/http_conn.h"
#include "transport/http_conn_tls.h"
#include "transport/response_reader.h"

int proxy_step_tunnelled(const http_conn* c) {
    const u32 both = HTTP_CONN_TLS | HTTP_CONN_VIA_PROXY;
    return (c->flags & both) == both;
}

// Through the proxy the socket buffer becomes a TLS one only over a
// CONNECT that the proxy accepted.
int proxy_step_tunnel_up(const http_conn* c) {
    return proxy_step_tunnelled(c) && c->bev && http_conn_tls_active(c->bev);
}

int proxy_step_next_is_connect(const http_conn* c) {
    return proxy_step_tunnelled(c) && !proxy_step_tunnel_up(c);
}

u32 proxy_step_answer_token(http_conn* c, refbuf** header) {
    *header = NULL;
    u32 rc = c->step.state == PROXY_STEP_RESUMING
                 ? proxy_auth_resume(c->auth, header)
                 : proxy_auth_on_407(c->auth, &c->reader.challenges, header);
    if (rc != 0 && *header) {
        refbuf_unref(*header);
        *header = NULL;
    }
    return rc;
}

u32 proxy_step_line(http_conn* c, int proxy_reads, refbuf** header) {
    *header = NULL;
    refbuf* line = NULL;
    if (c->phase == HTTP_CONN_PHASE_ANSWERING_407) {
        if (proxy_auth_state(c->auth) == PROXY_AUTH_FAILED) return TARVEX_E407;
        u32 rc = proxy_step_answer_token(c, &line);
        if (rc != 0) return rc;
        // From here a reopening sends the answer again instead of the
        // 407's challenges being answered once more.
        c->step.state = PROXY_STEP_ANSWER_SENT;
    } else if (c->flags & HTTP_CONN_VIA_PROXY) {
        // Its result is not looked at: without a line the text goes
        // without one, and a failed state shows at the next 407. A step
        // that went to the security packages' worker is waited for.
        if (proxy_auth_preemptive(c->auth, &line) == PROXY_AUTH_PENDING) return PROXY_AUTH_PENDING;
    }
    if (line && !proxy_reads) {
        // Only what was written counts as sent: a 407 from behind the
        // tunnel is no refusal of the proxy's cached line.
        proxy_auth_line_unsent(c->auth);
        refbuf_unref(line);
        line = NULL;
    }
    *header = line;
    return 0;
}

// Counts what the body provider adds to the output: everything added
// outside the connection's own calls (which run with the in-call flag).
static void body_count(evbuffer* buf, const evbuffer_cb_info* info, void* arg) {
    (void)buf;
    http_conn* c = (http_conn*)arg;
    if (!(c->flags & HTTP_CONN_IN_CALL)) c->step.body_queued += info->n_added;
}

static void body_counter_remove(http_conn* c) {
    if (c->step.counter && c->bev)
        evbuffer_remove_cb_entry(bufferevent_get_output(c->bev),
                                 (evbuffer_cb_entry*)c->step.counter);
    c->step.counter = NULL;
}

void proxy_step_text_queued(http_conn* c, int connect, int streamed) {
    if (c->phase != HTTP_CONN_PHASE_ANSWERING_407) c->step.state = PROXY_STEP_IDLE;
    // The body follows the request itself, never a CONNECT: on the plain
    // socket under a tunnel it would cross the proxy in clear.
    c->step.body_open = !connect && streamed;
    c->step.body_queued = 0;
    body_counter_remove(c);
    // Through a proxy, a 407 may come while the body goes out: what was
    // queued of it tells whether it has gone out whole.
    if (c->step.body_open && (c->flags & HTTP_CONN_VIA_PROXY) && c->bev)
        c->step.counter = evbuffer_add_cb(bufferevent_get_output(c->bev), body_count, c);
}

u32 proxy_step_on_answer(http_conn* c, const reader_result* result) {
    // The proxy replied: whatever was sent has its answer.
    c->step.state = PROXY_STEP_IDLE;
    const int body_open = c->step.body_open;
    c->step.body_open = 0;
    if (result->status == HTTP_STATUS_OK && c->phase == HTTP_CONN_PHASE_CONNECT_SENT)
        return PROXY_VERDICT_TUNNEL;
    if (result->status != HTTP_STATUS_PROXY_AUTHENTICATION_REQUIRED) return PROXY_VERDICT_DELIVER;
    // A 407 from behind the tunnel is not the proxy's: the proxy never
    // reads what goes inside, so nothing of its authentication answers it.
    if (proxy_step_tunnel_up(c)) return PROXY_VERDICT_REFUSED;
    if (proxy_auth_state(c->auth) == PROXY_AUTH_FAILED) return PROXY_VERDICT_REFUSED;
    // A 407 to a CONNECT may end at its headers (no length, no chunks),
    // which leaves the parser reading a body until the connection ends; the
    // proxy's next answer on this socket starts a new message.
    const int to_connect = c->phase == HTTP_CONN_PHASE_CONNECT_SENT;
    // The reset comes after everything of the answer was read from the
    // record: it clears the parser's view of it.
    if (to_connect) response_reader_reset(&c->reader);
    // A 407 that closes the connection is answered on a new socket, as a
    // resend; one on a socket that the proxy keeps, on that socket. With a
    // streamed body that holds only for a handshake that belongs to the
    // connection (NTLM's, Negotiate's): the body is sent again from its
    // first byte after a rewind, once the first one has gone out whole.
    // Other answers go on a new socket, which ends the first body there
    // (proxies do not all read the rest of a body they refused).
    const int streamed = (c->flags & HTTP_CONN_STREAMED_BODY) && !to_connect;
    if (result->close_wanted) {
        c->step.state = PROXY_STEP_ANSWER_REOPENED;
    } else if (streamed && !proxy_auth_connection_bound(c->auth, &c->reader.challenges)) {
        c->step.state = PROXY_STEP_ANSWER_REOPENED;
    } else if (streamed) {
        const u64 length = c->request && c->request->body ? c->request->body->len : 0;
        const int whole = body_open && c->step.counter && c->step.body_queued >= length;
        const int drained = c->bev && evbuffer_get_length(bufferevent_get_output(c->bev)) == 0;
        if (whole && drained)
            c->step.state = PROXY_STEP_ANSWER_HERE;
        else if (body_open && c->step.counter && !drained)
            c->step.state = PROXY_STEP_BODY_FIRST;
        else
            // Nothing on the way that would bring the rest of the body out:
            // a new socket ends the first one.
            c->step.state = PROXY_STEP_ANSWER_REOPENED;
    } else {
        c->step.state = PROXY_STEP_ANSWER_HERE;
    }
    return PROXY_VERDICT_ANSWER;
}

int proxy_step_body_may_run(const http_conn* c) {
    if (!c->request) return 0;
    if (c->step.state == PROXY_STEP_BODY_FIRST) return 1;
    return c->step.body_open;
}

int proxy_step_body_done(const http_conn* c) {
    const u64 length = c->request && c->request->body ? c->request->body->len : 0;
    return c->step.body_queued >= length;
}

void proxy_step_rewind_here(http_conn* c) {
    if (!(c->flags & HTTP_CONN_STREAMED_BODY)) return;
    c->step.body_open = 0;
    body_counter_remove(c);
    if (c->rewind) c->rewind(c);
}

u32 proxy_step_reopen(http_conn* c, u32 reason) {
    u32 before = c->resend_count++;
    if (before >= 3 || !c->bev) return reason;
    // An answer to a 407 that was made and has no reply yet goes out again
    // on the new socket (a handshake starts over there with a new first
    // token), instead of a request that would take the unfinished
    // handshake for accepted. A 407 not answered yet is answered there.
    u32 resume = HTTP_CONN_PHASE_ANSWERING_407;
    switch (c->step.state) {
    case PROXY_STEP_ANSWER_SENT:
    case PROXY_STEP_RESUMING: c->step.state = PROXY_STEP_RESUMING; break;
    case PROXY_STEP_ANSWER_HERE:
    case PROXY_STEP_ANSWER_REOPENED:
    case PROXY_STEP_BODY_FIRST: c->step.state = PROXY_STEP_ANSWER_REOPENED; break;
    default: resume = HTTP_CONN_PHASE_NONE; break;
    }
    http_conn_close(c);
    response_reader_reset(&c->reader);
    if (c->auth) (void)proxy_auth_on_reconnect(c->auth);
    if (c->rewind) c->rewind(c);
    c->flags |= HTTP_CONN_RESENT;
    c->phase = resume;
    return 0;
}

void proxy_step_socket_closed(http_conn* c) {
    body_counter_remove(c);
    c->step.body_open = 0;
    c->step.body_queued = 0;
}
