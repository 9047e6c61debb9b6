// The callback thread: it takes work items from callback_queue in the order
// they were posted and runs them with no library lock held: the host's
// query callbacks with their responses, the clients' close steps and runs
// of a host callback registry. Because the queue is first-in first-out, a
// client's close step runs only after every item posted for it before.
#ifndef TARVEX_RUNTIME_CALLBACK_THREAD_H
#define TARVEX_RUNTIME_CALLBACK_THREAD_H

#include "foundation/list.h"
#include "platform/platform.h"
#include "runtime/registry.h"
#include "tarvex.h"

struct client_ctx;
struct event_base;

enum {
    CALLBACK_ITEM_QUERY = 0,
    CALLBACK_ITEM_CLOSE = 1,
    CALLBACK_ITEM_REGISTRY = 2,
};

// One posted piece of work; its links are the queue's node.
struct callback_item {
    list_link links;
    u32 type;  // CALLBACK_ITEM_*
    union {
        tarvex_query_callback callback;  // query: called as callback(response, arg)
        client_ctx* client;              // close step
        registry* reg;                   // registry run
    } target;
    void* arg;
    tarvex_response* response;  // may be NULL
    u32 embedded;               // lives in storage of its poster (not freed by the thread)
};

// Each: 0; 12 when the item cannot be allocated; 22 when the queue refuses
// it (not live, stopped, or no callback thread runs). On failure nothing was
// queued and the caller does the work itself.
u32 callback_queue_post_query(tarvex_query_callback callback, void* arg, tarvex_response* response);
// The same in storage that the caller gives (room bytes; the response's
// delivery room, which the host frees with the response): nothing is
// allocated. The thread reads the item before the callback runs and never
// after. Storage too small or NULL: as callback_queue_post_query.
u32 callback_queue_post_query_in(void* storage, size_t room, tarvex_query_callback callback,
                                 void* arg, tarvex_response* response);
// For a synchronous ask's waiter: as callback_queue_post_query_in, except
// that when the callback thread sleeps with nothing queued, nothing is
// queued and the result is 11: the caller then runs the callback itself,
// since waking the waiter costs it no more than waking the callback thread
// would, and the waiter is reached one hop sooner. A busy callback thread
// takes the item without any wake-up, off the caller's thread. On the I/O
// loop's thread one such answer per turn of the loop is left to the
// caller; the turn's others go to the callback thread with the turn's
// batch, so that a busy loop does not wake every waiter itself.
u32 callback_queue_post_query_unless_idle(void* storage, size_t room,
                                          tarvex_query_callback callback, void* arg,
                                          tarvex_response* response);
u32 callback_queue_post_close(client_ctx* client);
u32 callback_queue_post_registry(registry* reg);

// Runs the registry on the callback thread when that thread runs and takes
// the item, otherwise at once on this thread. No library lock held.
void callback_queue_run_registry(registry* reg);

// The I/O loop's turn batch (see callback_thread.cpp). create makes its
// flush event on the loop's base (0, or 12); the loop thread calls enter
// before its loop runs and leave after it returned (leave hands over what
// is gathered); free, with no loop running, after leave.
u32 callback_turn_batch_create(struct event_base* base);
void callback_turn_batch_enter(void);
void callback_turn_batch_leave(void);
void callback_turn_batch_free(void);

// The thread body, started by the runtime.
u32 callback_thread_main(void* unused);

#endif
