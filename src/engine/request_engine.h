// The request engine: submission of a query on a client, its start on the
// first server slot, the fallback timer that starts it a second time on
// the second slot when the first server is slow, and the client's stop,
// which completes everything still pending with 125 and destroys the
// client on the I/O loop (through the callback thread when the client's
// callbacks go there).
//
// Threads: request_submit runs on caller threads; client_wake_cb, the
// starts, the completions, the close step and the destruction on the I/O
// loop; client_stop_cb and request_fallback_fire on the timer loop. A
// request's count and flags change only on the I/O loop once it is queued;
// the client's queues change only under the client lock.
#ifndef TARVEX_ENGINE_REQUEST_ENGINE_H
#define TARVEX_ENGINE_REQUEST_ENGINE_H

#include <event2/util.h>

#include "engine/request.h"
#include "foundation/public_types.h"
#include "platform/platform.h"

struct client_ctx;
struct request;
struct server_config;

// Kind bits of request_submit: the body kind of request_new (REQUEST_KIND_*)
// and, beyond it, how the answer is delivered.
enum {
    SUBMIT_KIND_BODY_MASK = REQUEST_KIND_JSON | REQUEST_KIND_OCTETS,
    // Deliver on the I/O loop even with a callback thread: the request then
    // carries REQUEST_DIRECT_DELIVERY.
    SUBMIT_KIND_DIRECT = REQUEST_DIRECT_DELIVERY,
    // The callback wakes a synchronous ask's waiting thread: with a
    // callback thread it runs there when that thread is busy (the loop
    // queues it without a wake-up) and on the I/O loop when that thread
    // sleeps with nothing queued (one wake-up either way, one hop less).
    SUBMIT_KIND_SYNC = REQUEST_SYNC_WAITER,
};
static_assert(((SUBMIT_KIND_DIRECT | SUBMIT_KIND_SYNC) & SUBMIT_KIND_BODY_MASK) == 0,
              "the delivery bits are no body kind");

// Queues a query on the client: 0, after which the outcome reaches the
// callback exactly once (or is dropped without a callback); otherwise
// nothing stays allocated and no callback runs: 22 (path NULL, empty or
// "/"; a JSON kind with several parts), the last configuration status or
// 107, 2 or 64 (no slot for the path), 12, 125 (the client is closed).
u32 request_submit(client_ctx* client, const query* q, tarvex_query_callback callback, void* arg,
                   u32 kind);

// global_lock held: 0 when current_config is usable for submission, after
// one wait for a configuration pass that is pending or running, bounded by
// the query's budget budget_ms (0: none); 125 when the client was closed
// meanwhile; 110 when the budget passed with no usable configuration; else
// the last configuration status, or 107 without one.
u32 config_wait_usable(client_ctx* client, u32 budget_ms);

// Wakes the submissions of the client that wait for a configuration pass
// (tarvex_uninit, after the client was marked closed); takes global_lock.
void config_waiters_wake_client(client_ctx* client);

// Usable for submission: with a proxy in use its primary endpoint has a
// host name, without one the primary endpoint's address is resolved.
int config_usable_for_submission(const server_config* config);

// The fallback delay for the time budget t and the benchmarked response
// times p (first slot) and f (second slot): 0 with *delay_ms set, or 110
// when no second start is due. The sums are taken in 64 bits.
u32 fallback_delay(u32 t, u32 p, u32 f, u32* delay_ms);

// Arms the request's fallback timer after its first start (I/O loop): 0;
// 2 without a second slot; 110 when no delay is due; 12; 125 when the
// client is closed; 10007 when the timer cannot be added.
u32 request_fallback_arm(request* req);

// Event callbacks.
void client_wake_cb(evutil_socket_t fd, short what, void* client);      // I/O loop
void client_stop_cb(evutil_socket_t fd, short what, void* client);      // timer loop
void request_fallback_fire(evutil_socket_t fd, short what, void* req);  // timer loop

// The client's close step on the I/O loop, once the client is stopping:
// completes every queued and in-flight request with 125, then hands the
// client to the callback thread or destroys it.
void client_close_step(client_ctx* client);

#endif
