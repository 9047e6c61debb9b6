// The installation identifier request on the pass's base.
#include "discovery/genid_request.h"

#include <event2/event.h>
#include <stddef.h>

#include "discovery/installation_id.h"
#include "discovery/pass_exchange.h"
#include "tarvex.h"
#include "transport/http_conn.h"
#include "transport/request_desc.h"
#include "transport/response.h"

// Sends one GET to the primary and runs the pass's base until the answer is in, so genid_done
// completes while genid_request waits. The two share this record on the waiting function's stack:
// the callback stores the text and sets done, which ends the wait. The connection is freed by the
// callback after a completion, and by genid_request after a failed send or a wait that ended
// without one.
struct genid_exchange {
    char* text;  // the identifier taken from the answer, or NULL
    u32 done;
};

static void genid_done(http_conn* conn, u32 status, response* resp) {
    genid_exchange* x = (genid_exchange*)conn->context;
    http_conn_free(conn);
    if (resp && status == 0) (void)genid_answer_parse(resp, &x->text);
    response_free(resp);
    x->done = 1;
}

void genid_request(config_session* s, server_record* primary) {
    http_conn* conn = NULL;
    if (!primary || http_conn_new(&conn) != 0) return;
    http_conn_init(conn, &primary->ep, s->pass_config,
                   (s->flags & SESSION_TLS) ? HTTP_CONN_TLS : 0);
    request_desc request = {(char*)GENID_PATH, NULL, REQUEST_CONTENT_OCTETS, GENID_BUDGET_MS, 0};
    genid_exchange x = {NULL, 0};
    conn->request = &request;
    conn->on_done = genid_done;
    conn->context = &x;
    if (http_conn_send(conn, s->pass_base) != 0) {
        http_conn_free(conn);
        return;
    }
    if (pass_exchange_run(s, &x.done, GENID_BUDGET_MS) != 0) {
        // Still under way: the connection goes without its completion.
        http_conn_free(conn);
        return;
    }
    if (!x.text) return;
    s->flags &= ~(u32)SESSION_NEED_UUID;
    // The heap copy made by genid_answer_parse changes owner here, so it is not freed in this
    // function.
    installation_id_adopt(x.text);
}
