// Sending a request on a slot connection and completing it.
#include "engine/slot_conn.h"

#include <stddef.h>

#include "engine/request.h"
#include "foundation/tick.h"
#include "runtime/runtime.h"
#include "transport/http_conn.h"
#include "transport/response.h"
#include "transport/server_slot.h"

u32 slot_conn_send(slot_conn* entry, request* req) {
    entry->req = req;
    entry->conn->request = &req->desc;
    return http_conn_send(entry->conn, io_loop_base);
}

void slot_conn_done(http_conn* conn, u32 code, response* resp) {
    slot_conn* entry = (slot_conn*)conn->context;
    request* req = entry->req;
    entry->req = NULL;
    conn->request = NULL;
    if (req) {
        u32 elapsed = tick_diff(conn->end_tick, conn->start_tick);
        // The server's own processing time is not the network's.
        if (resp && elapsed > resp->processing_ms) elapsed -= resp->processing_ms;
        slot_stats_record(entry, code, elapsed);
        request_complete(req, code, resp);
    } else {
        response_free(resp);
    }
    slot_conn_release(entry);
}
