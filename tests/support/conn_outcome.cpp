#include "conn_outcome.h"

#include <event2/event.h>

#include "runtime/response.h"
#include "transport/http_conn.h"

void conn_outcome_done(http_conn* conn, u32 code, struct tarvex_response* resp) {
    ConnOutcome* o = (ConnOutcome*)conn->context;
    o->calls++;
    o->code = code;
    response_free(o->resp);
    o->resp = resp;
    event_base* base = o->base;
    if (o->free_conn) http_conn_free(conn);
    event_base_loopbreak(base);
}

u32 conn_outcome_dispatch(void* base) {
    event_base_dispatch((event_base*)base);
    return 0;
}

void conn_outcome_guard(evutil_socket_t, short, void* arg) { event_base_loopbreak((event_base*)arg); }
