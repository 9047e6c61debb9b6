// The pass report's POST on the pass's base.
#include "discovery/pass_report_send.h"

#include <event2/event.h>
#include <stdlib.h>

#include "config/server_config.h"
#include "discovery/config_events.h"
#include "discovery/pass_exchange.h"
#include "discovery/pass_report.h"
#include "foundation/refbuf.h"
#include "tarvex.h"
#include "transport/http_conn.h"
#include "transport/request_desc.h"
#include "transport/response.h"

// Turns the pass's records into a JSON report and POSTs it to the first of them. The text is built
// from a temporary array, wrapped in a reference-counted buffer and sent while the pass's base
// runs. This callback only frees the answer and sets the flag that ends the wait; the connection
// stays with pass_report_send, which frees it on every outcome.
static void pass_report_done(http_conn* conn, u32 status, response* resp) {
    (void)status;
    response_free(resp);
    *(u32*)conn->context = 1;
}

// The report's text from the records, in list order. 0, 12 or 22.
static u32 pass_report_text(config_session* s, char** text, size_t* length) {
    u32 count = 0;
    for (list_link* l = s->records.next; l != &s->records; l = l->next) count++;
    // At least one element is requested, because calloc may return NULL for zero and that would
    // look like a lack of memory.
    pass_report_server* servers = (pass_report_server*)calloc(count ? count : 1, sizeof *servers);
    if (!servers) return TARVEX_ENOMEM;
    u32 i = 0;
    for (list_link* l = s->records.next; l != &s->records; l = l->next, i++) {
        const server_record* r = list_entry(l, server_record, links);
        // Only the pointer is taken, so the records must stay in place until the report is built.
        servers[i].host = r->ep.host;
        servers[i].addr = r->ep.addr.addr;
        servers[i].tier = r->tier;
        servers[i].counters = r->counters;
    }
    pass_report_input in = {servers, count, config_event_name(s->reason),
                            s->pass_config->proxy.addr.addr, s->pass_config->proxy.scheme};
    u32 rc = pass_report_build(&in, text, length);
    free(servers);
    return rc;
}

u32 pass_report_send(config_session* s) {
    // Without a record, the first link would be the list head itself and not part of a
    // server_record.
    if (list_empty(&s->records)) return TARVEX_EINVAL;
    char* text = NULL;
    size_t length = 0;
    u32 rc = pass_report_text(s, &text, &length);
    if (rc != 0) return rc;
    refbuf* body = refbuf_new((u8*)text, (u32)length);
    if (!body) {
        // The text is still owned here when no buffer was made; after success it goes with the
        // buffer.
        free(text);
        return TARVEX_ENOMEM;
    }
    server_record* primary = list_entry(s->records.next, server_record, links);
    http_conn* conn = NULL;
    if (http_conn_new(&conn) != 0) {
        refbuf_unref(body);
        return TARVEX_EINVAL;
    }
    http_conn_init(conn, &primary->ep, s->pass_config,
                   (s->flags & SESSION_TLS) ? HTTP_CONN_TLS : 0);
    // The request and done live on this stack and the connection points to them, so it must be
    // freed before the function returns.
    request_desc request = {(char*)PASS_REPORT_PATH, body, REQUEST_CONTENT_JSON, s->probe_budget_ms,
                            REQUEST_FLAG_REPORT};
    u32 done = 0;
    conn->request = &request;
    conn->on_done = pass_report_done;
    conn->context = &done;
    // The answer is not read: whatever the outcome, the connection goes
    // once the exchange has ended or its budget has passed.
    if (http_conn_send(conn, s->pass_base) == 0)
        (void)pass_exchange_run(s, &done, s->probe_budget_ms);
    // Reached after a failed send, a completion and an expired or broken wait alike. The result is
    // 0 in each case, since the report's delivery does not affect the pass.
    http_conn_free(conn);
    refbuf_unref(body);
    return 0;
}
