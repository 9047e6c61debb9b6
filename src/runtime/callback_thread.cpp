// The callback thread and the posting of its work items.
#include "runtime/callback_thread.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/blocking_queue.h"
#include "runtime/runtime.h"
#include "runtime/services.h"
#include "runtime/testing.h"

// Set by a test in place of the services' client-close step.
static void (*test_close_step)(client_ctx* client);

static u32 callback_item_post(callback_item* item) {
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
    u32 result = blocking_queue_push_unless_idle(&callback_queue, &item->links);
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
