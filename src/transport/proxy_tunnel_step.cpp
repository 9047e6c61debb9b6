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
    u32 rc = proxy_auth_on_407(c->auth, &c->reader.challenges, header);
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
    } else if (c->flags & HTTP_CONN_VIA_PROXY) {
        // Its result is not looked at: without a line the text goes
        // without one, and a failed state shows at the next 407.
        (void)proxy_auth_preemptive(c->auth, &line);
    }
    if (line && !proxy_reads) {
        refbuf_unref(line);
        line = NULL;
    }
    *header = line;
    return 0;
}

void proxy_step_text_queued(http_conn* c, int connect, int streamed) {
    c->step.state = c->phase == HTTP_CONN_PHASE_ANSWERING_407 ? (u32)PROXY_STEP_ANSWER_SENT
                                                              : (u32)PROXY_STEP_IDLE;
    c->step.body_open = !connect && streamed;
}

u32 proxy_step_on_answer(http_conn* c, const reader_result* result) {
    // The proxy replied: whatever was sent has its answer.
    c->step.state = PROXY_STEP_IDLE;
    if (result->status == HTTP_STATUS_OK && c->phase == HTTP_CONN_PHASE_CONNECT_SENT)
        return PROXY_VERDICT_TUNNEL;
    if (result->status != HTTP_STATUS_PROXY_AUTHENTICATION_REQUIRED) return PROXY_VERDICT_DELIVER;
    if (proxy_auth_state(c->auth) == PROXY_AUTH_FAILED) return PROXY_VERDICT_REFUSED;
    // A 407 to a CONNECT may end at its headers (no length, no chunks),
    // which leaves the parser reading a body until the connection ends; the
    // proxy's next answer on this socket starts a new message.
    const int to_connect = c->phase == HTTP_CONN_PHASE_CONNECT_SENT;
    // A 407 that closes the connection is answered on a new socket, as a
    // resend. So is a 407 to a request whose body the owner streams: the
    // owner sends the body from its first byte only after a rewind, which
    // comes with a new socket. (A CONNECT carries no body: its 407 stays on
    // the socket.)
    const int streamed = (c->flags & HTTP_CONN_STREAMED_BODY) && !to_connect;
    const int closes = result->close_wanted || streamed;
    // The reset comes after everything of the answer was read: it clears
    // the parser's view of it.
    if (to_connect) response_reader_reset(&c->reader);
    c->step.state = closes ? PROXY_STEP_ANSWER_REOPENED : PROXY_STEP_ANSWER_HERE;
    return PROXY_VERDICT_ANSWER;
}

int proxy_step_body_may_run(const http_conn* c) { return c->request != NULL; }

int proxy_step_body_done(const http_conn* c) {
    (void)c;
    return 1;
}

void proxy_step_rewind_here(http_conn* c) { (void)c; }

u32 proxy_step_reopen(http_conn* c, u32 reason) {
    u32 before = c->resend_count++;
    if (before >= 3 || !c->bev) return reason;
    u32 resume = c->phase == HTTP_CONN_PHASE_ANSWERING_407 ? (u32)HTTP_CONN_PHASE_ANSWERING_407
                                                           : (u32)HTTP_CONN_PHASE_NONE;
    http_conn_close(c);
    response_reader_reset(&c->reader);
    if (c->auth) (void)proxy_auth_on_reconnect(c->auth);
    if (c->rewind) c->rewind(c);
    c->flags |= HTTP_CONN_RESENT;
    c->phase = resume;
    return 0;
}

void proxy_step_socket_closed(http_conn* c) {
    c->step.body_open = 0;
    c->step.body_queued = 0;
    c->step.counter = NULL;
}
