// Requests: creation, references, destruction and the single delivery.
#include "engine/request.h"

#include <event2/event.h>
#include <stdlib.h>
#include <string.h>

#include "config/server_config.h"
#include "engine/request_body.h"
#include "runtime/callback_thread.h"
#include "runtime/event_mailbox.h"
#include "transport/response.h"

static_assert(sizeof(callback_item) <= RESPONSE_DELIVERY_ROOM,
              "a response's delivery room holds its callback item");

u32 request_new(const query* q, request** out, u32 kind) {
    if (!out) return TARVEX_EINVAL;
    *out = NULL;
    if (!q || !q->path) return TARVEX_EINVAL;
    int multi = q->part_count >= 2;
    if (multi && (kind == REQUEST_KIND_JSON || !q->parts || !q->lengths)) return TARVEX_EINVAL;

    // A single-part query's path lives in the request's own allocation.
    size_t path_room = multi ? 0 : strlen(q->path) + 1;
    request* req = (request*)calloc(1, sizeof *req + path_room);
    if (!req) return TARVEX_ENOMEM;
    req->refs = 1;
    list_init(&req->links);
    req->desc.time_budget_ms = q->timeout_ms;

    u32 rc;
    if (multi) {
        rc = request_body_packet(req, q);
    } else {
        rc = request_body_single(req, q, kind);
        if (rc == 0) {
            req->desc.path = (char*)(req + 1);
            memcpy(req->desc.path, q->path, path_room);
        }
    }
    if (rc != 0) {
        request_destroy(req);
        return rc;
    }
    *out = req;
    return 0;
}

void request_ref(request* req) { req->refs++; }

void request_unref(request* req) {
    if (--req->refs == 0) request_destroy(req);
}

void request_destroy(request* req) {
    list_del_init(&req->links);
    // The timer event belongs to the timer loop, which frees it itself; a
    // request that reaches this point holds only a timer that was never
    // added, so it is freed here when the post cannot be made.
    if (req->fallback_timer && mailbox_post_free(req->fallback_timer) != 0)
        event_free(req->fallback_timer);
    if (req->desc.path != (char*)(req + 1)) free(req->desc.path);
    if (req->desc.body) refbuf_unref(req->desc.body);
    if (req->config) server_config_unref(req->config);
    free(req);
}

static int delivers_now(u32 rc) { return rc == 0 || rc == TARVEX_ETIMEDOUT || rc == TARVEX_E403; }

void request_complete(request* req, u32 status, response* resp) {
    u32 rc = status;
    if (resp && status == 0) {
        rc = (req->desc.flags & REQUEST_SINGLE) ? response_unframe_single(resp)
                                                : response_unframe_multi(resp);
    }
    // The caller always finds the request's result in the response.
    if (resp) resp->status = rc;

    if ((req->desc.flags & REQUEST_COMPLETED) || !(delivers_now(rc) || req->refs == 1)) {
        // Delivered already, or the other pending attempt may still succeed.
        response_free(resp);
        request_unref(req);
        return;
    }

    req->desc.flags |= REQUEST_COMPLETED;
    tarvex_query_callback cb = req->callback;
    void* arg = req->arg;
    req->callback = NULL;
    req->arg = NULL;
    if (!cb) {
        response_free(resp);
        request_unref(req);
        return;
    }
    if (!resp) {
        resp = response_new();
        if (resp) resp->status = rc;
    }
    // From here the response belongs to the callback's side.
    void* room = response_delivery_room(resp);
    size_t room_size = resp ? RESPONSE_DELIVERY_ROOM : 0;
    if (!(req->desc.flags & REQUEST_VIA_CALLBACK_THREAD))
        cb(resp, arg);
    else if (req->desc.flags & REQUEST_SYNC_WAITER
                 ? callback_queue_post_query_unless_idle(room, room_size, cb, arg, resp) != 0
                 : callback_queue_post_query_in(room, room_size, cb, arg, resp) != 0)
        cb(resp, arg);
    request_unref(req);
}
