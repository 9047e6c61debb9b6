// The callback thread and the posting of its work items.
#include "runtime/callback_thread.h"

#include <event2/event.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/blocking_queue.h"
#include "runtime/event_mailbox.h"
#include "runtime/runtime.h"
#include "runtime/services.h"
#include "runtime/testing.h"

#include <atomic>

// Set by a test in place of the services' client-close step.
static void (*test_close_step)(client_ctx* client);

static void callback_item_run(callback_item* item);

// Items that the I/O loop's thread posts while its loop runs are gathered
// in the turn batch and handed to the callback thread in one push once the
// loop has run the turn's events: one lock and at most one wake-up per turn
// instead of one per item, and the callback thread takes them as one batch.
// The flush event is activated when the batch gets its first item, so it
// runs after every event already active in the turn. Posts from any other
// thread go to the queue at once.
static list_link turn_batch = {&turn_batch, &turn_batch};  // the loop thread's alone
static u32 turn_batch_count;                               // the loop thread's alone
// A synchronous waiter's answer was left to the loop thread this turn: the
// next ones of the turn go with the batch, so that the callback thread,
// not the loop, wakes their waiters. The loop thread's alone.
static u32 turn_direct_taken;
static struct event* turn_flush_event;  // on the I/O loop's base
// The gathering thread's id while its loop runs, 0 otherwise; compared by
// every poster against its own.
static std::atomic<u32> turn_batch_owner{0};

static int turn_batch_mine(void) {
    u32 owner = turn_batch_owner.load(std::memory_order_relaxed);
    return owner != 0 && owner == os_thread_id();
}

static void turn_batch_add(callback_item* item) {
    list_add_tail(&turn_batch, &item->links);
    if (turn_batch_count++ == 0) event_active(turn_flush_event, EV_READ, 0);
}

// Hands the batch to the queue; a queue that refuses it leaves the items to
// run here, in order, as a refused post leaves its work to its poster.
static void turn_batch_flush(void) {
    turn_direct_taken = 0;
    if (turn_batch_count == 0) return;
    list_link batch;
    list_init(&batch);
    list_splice_init(&batch, &turn_batch);
    u32 count = turn_batch_count;
    turn_batch_count = 0;
    if (blocking_queue_push_list(&callback_queue, &batch, count) == 0) {
        mailbox_note_handoff();
        return;
    }
    list_link* node;
    while ((node = list_pop_front(&batch)) != NULL)
        callback_item_run(list_entry(node, callback_item, links));
}

static void turn_flush_cb(evutil_socket_t fd, short what, void* arg) {
    (void)fd;
    (void)what;
    (void)arg;
    turn_batch_flush();
}

u32 callback_turn_batch_create(struct event_base* base) {
    if (turn_flush_event) return 0;
    turn_flush_event = event_new(base, -1, 0, turn_flush_cb, NULL);
    return turn_flush_event ? 0 : TARVEX_ENOMEM;
}

void callback_turn_batch_enter(void) {
    if (turn_flush_event) turn_batch_owner.store(os_thread_id(), std::memory_order_relaxed);
}

void callback_turn_batch_leave(void) {
    if (!turn_flush_event) return;
    turn_batch_owner.store(0, std::memory_order_relaxed);
    turn_batch_flush();
}

void callback_turn_batch_free(void) {
    if (turn_flush_event) event_free(turn_flush_event);
    turn_flush_event = NULL;
}

static u32 callback_item_post(callback_item* item) {
    if (turn_batch_mine()) {
        turn_batch_add(item);
        return 0;
    }
    u32 result = blocking_queue_push(&callback_queue, &item->links);
    if (result != 0 && !item->embedded) free(item);
    return result;
}

static callback_item* callback_item_new(u32 type) {
    callback_item* item = (callback_item*)calloc(1, sizeof *item);
    if (item) {
        list_init(&item->links);
        item->type = type;
    }
    return item;
}

u32 callback_queue_post_query(tarvex_query_callback callback, void* arg,
                              tarvex_response* response) {
    callback_item* item = callback_item_new(CALLBACK_ITEM_QUERY);
    if (!item) return TARVEX_ENOMEM;
    item->target.callback = callback;
    item->arg = arg;
    item->response = response;
    return callback_item_post(item);
}

// The query item in the caller's storage, or allocated when the storage
// cannot hold it; NULL without memory.
static callback_item* callback_query_item(void* storage, size_t room,
                                          tarvex_query_callback callback, void* arg,
                                          tarvex_response* response) {
    callback_item* item;
    if (!storage || room < sizeof(callback_item) ||
        (uintptr_t)storage % alignof(callback_item) != 0) {
        item = callback_item_new(CALLBACK_ITEM_QUERY);
        if (!item) return NULL;
    } else {
        item = (callback_item*)storage;
        memset(item, 0, sizeof *item);
        list_init(&item->links);
        item->type = CALLBACK_ITEM_QUERY;
        item->embedded = 1;
    }
    item->target.callback = callback;
    item->arg = arg;
    item->response = response;
    return item;
}

u32 callback_queue_post_query_in(void* storage, size_t room, tarvex_query_callback callback,
                                 void* arg, tarvex_response* response) {
    callback_item* item = callback_query_item(storage, room, callback, arg, response);
    if (!item) return TARVEX_ENOMEM;
    return callback_item_post(item);
}

u32 callback_queue_post_query_unless_idle(void* storage, size_t room,
                                          tarvex_query_callback callback, void* arg,
                                          tarvex_response* response) {
    callback_item* item = callback_query_item(storage, room, callback, arg, response);
    if (!item) return TARVEX_ENOMEM;
    // Behind items gathered in this turn it waits with them: they wake the
    // callback thread anyway. The loop wakes one waiter itself per turn at
    // most; the others of the turn go with the batch.
    int mine = turn_batch_mine();
    if (mine && (turn_batch_count > 0 || turn_direct_taken)) {
        turn_batch_add(item);
        return 0;
    }
    u32 result = blocking_queue_push_unless_idle(&callback_queue, &item->links);
    if (mine && result == TARVEX_EAGAIN) {
        turn_direct_taken = 1;
        // The turn's end clears the mark.
        event_active(turn_flush_event, EV_READ, 0);
    }
    if (result != 0 && !item->embedded) free(item);
    return result;
}

u32 callback_queue_post_close(client_ctx* client) {
    callback_item* item = callback_item_new(CALLBACK_ITEM_CLOSE);
    if (!item) return TARVEX_ENOMEM;
    item->target.client = client;
    return callback_item_post(item);
}

u32 callback_queue_post_registry(registry* reg) {
    callback_item* item = callback_item_new(CALLBACK_ITEM_REGISTRY);
    if (!item) return TARVEX_ENOMEM;
    item->target.reg = reg;
    return callback_item_post(item);
}

void callback_queue_run_registry(registry* reg) {
    os_lock_enter(global_lock);
    int callback_runs = (global_flags & RUNTIME_CALLBACK_RUNNING) != 0;
    os_lock_leave(global_lock);
    if (callback_runs && callback_queue_post_registry(reg) == 0) return;
    registry_run(reg);
}

// Runs one item and frees it.
static void callback_item_run(callback_item* item) {
    switch (item->type) {
    case CALLBACK_ITEM_QUERY: {
        // An item in its response's room goes with the response, which
        // the callback may free: nothing of it is read after the call.
        tarvex_query_callback callback = item->target.callback;
        void* arg = item->arg;
        tarvex_response* response = item->response;
        int embedded = item->embedded != 0;
        if (!embedded) free(item);
        if (callback) callback(response, arg);
        return;
    }
    case CALLBACK_ITEM_CLOSE: {
        os_lock_enter(global_lock);
        void (*step)(client_ctx*) = test_close_step;
        os_lock_leave(global_lock);
        const runtime_services* services = runtime_services_get();
        if (!step && services) step = services->client_close_step;
        if (step) step(item->target.client);
        break;
    }
    case CALLBACK_ITEM_REGISTRY: registry_run(item->target.reg); break;
    default: break;
    }
    free(item);
}

u32 callback_thread_main(void* unused) {
    (void)unused;
    // The thread does not work before the start that created it has ended.
    os_lock_enter(global_lock);
    os_lock_leave(global_lock);
    // Each wake-up takes every item posted so far and runs them in order
    // without the queue's lock; posters that find the thread busy with a
    // batch queue without waking it.
    list_link batch;
    list_init(&batch);
    while (blocking_queue_pop_all(&callback_queue, &batch) > 0) {
        list_link* node;
        while ((node = list_pop_front(&batch)) != NULL)
            callback_item_run(list_entry(node, callback_item, links));
    }
    os_lock_enter(global_lock);
    global_flags &= ~(u32)RUNTIME_CALLBACK_RUNNING;
    global_flags |= RUNTIME_CALLBACK_ENDED;
    if (global_flags & RUNTIME_STOPPING) os_event_set(runtime_event);
    os_lock_leave(global_lock);
    return 0;
}

void callback_thread_test_set_close_step(void (*step)(client_ctx* client)) {
    os_lock_enter(global_lock);
    test_close_step = step;
    os_lock_leave(global_lock);
}
