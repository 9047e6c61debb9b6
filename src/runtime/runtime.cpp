// The runtime's start and stop, and the two loop threads.
#include "runtime/runtime.h"

#include <event2/event.h>
#include <stddef.h>

#include "config/settings_block.h"
#include "foundation/event_base_factory.h"
#include "foundation/os_error.h"
#include "runtime/callback_thread.h"
#include "runtime/event_mailbox.h"
#include "runtime/runtime_configs.h"
#include "runtime/services.h"
#include "runtime/testing.h"
#include "tls/tls_state.h"

os_event* runtime_event;
runtime_user_counts runtime_users;
list_link client_list = {&client_list, &client_list};
os_thread* io_loop_thread;
os_thread* timer_loop_thread;
os_thread* callback_thread;
os_thread* config_thread;
struct event_base* io_loop_base;
struct event_base* timer_loop_base;
struct event* config_timer;
struct event* retired_config_timer;
struct event* stats_timer;
u32 last_config_status;
blocking_queue callback_queue;
u32 global_flags;
struct server_config* current_config;
list_link retired_configs = {&retired_configs, &retired_configs};
list_link config_waiters = {&config_waiters, &config_waiters};
list_link pending_requests = {&pending_requests, &pending_requests};
list_link config_events = {&config_events, &config_events};
registry server_change_registry = {
    {&server_change_registry.entries, &server_change_registry.entries}, 0, 0};
registry server_outage_registry = {
    {&server_outage_registry.entries, &server_outage_registry.entries}, 0, 0};
struct net_monitor* runtime_net_monitor;
os_event* init_waiters_event;
u32 init_waiters_count;
u32 socket_layer_started;

static u32 runtime_starts;  // test hook: starts in this process
// 1 while the only reference is one that a library thread could not drop.
static u32 runtime_reference_kept;

// How long the I/O loop stays awake after a turn that handed work to or
// from another thread: about the time a host takes to answer a hand-off
// with its next query, and well below a sleeping thread's wake-up here.
enum { IO_LOOP_HANDOFF_POLL_US = 50 };

void runtime_globals_clear(void) {
    runtime_users.users = 0;
    runtime_users.peak = 0;
    runtime_users.created = 0;
    list_init(&client_list);
    io_loop_thread = NULL;
    timer_loop_thread = NULL;
    callback_thread = NULL;
    config_thread = NULL;
    io_loop_base = NULL;
    timer_loop_base = NULL;
    config_timer = NULL;
    retired_config_timer = NULL;
    stats_timer = NULL;
    last_config_status = 0;
    global_flags = 0;
    current_config = NULL;
    list_init(&retired_configs);
    list_init(&config_waiters);
    list_init(&pending_requests);
    list_init(&config_events);
    registry_init(&server_change_registry);
    registry_init(&server_outage_registry);
    runtime_net_monitor = NULL;
    init_waiters_event = NULL;
    init_waiters_count = 0;
    socket_layer_started = 0;
    runtime_reference_kept = 0;
}

void loop_log_discard(int severity, const char* message) {
    (void)severity;
    (void)message;
}

void socket_layer_start(void) {
    u32 error = os_net_start();
    if (error == 0) {
        socket_layer_started = 1;
        return;
    }
    // Reported nowhere: sockets then fail in their own places.
    (void)os_error_to_code(error, TARVEX_EWSASTARTUP);
}

void socket_layer_stop(void) {
    if (socket_layer_started == 1) os_net_stop();
    socket_layer_started = 0;
}

// Waits on runtime_event with global_lock released around the wait.
static void runtime_wait(void) {
    os_lock_leave(global_lock);
    os_event_wait(runtime_event, OS_WAIT_INFINITE);
    os_lock_enter(global_lock);
}

u32 loop_thread_main(void* which) {
    u32 bit = (uintptr_t)which == 1 ? RUNTIME_IO_LOOP_RUNNING : RUNTIME_TIMER_LOOP_RUNNING;
    // The loop does not start before the start that created the thread ends.
    os_lock_enter(global_lock);
    struct event_base* base = bit == RUNTIME_IO_LOOP_RUNNING ? io_loop_base : timer_loop_base;
    os_lock_leave(global_lock);
    if (bit == RUNTIME_IO_LOOP_RUNNING) callback_turn_batch_enter();
    mailbox_loop_polling(base, EVLOOP_NO_EXIT_ON_EMPTY,
                         bit == RUNTIME_IO_LOOP_RUNNING ? IO_LOOP_HANDOFF_POLL_US : 0);
    if (bit == RUNTIME_IO_LOOP_RUNNING) callback_turn_batch_leave();
    os_lock_enter(global_lock);
    global_flags &= ~(u32)bit;
    if (global_flags & RUNTIME_STOPPING) os_event_set(runtime_event);
    os_lock_leave(global_lock);
    tls_thread_cleanup();
    return 0;
}

// global_lock held.
static u32 runtime_start_threads(void) {
    io_loop_thread = os_thread_start(loop_thread_main, (void*)(uintptr_t)1, 0);
    if (!io_loop_thread) return TARVEX_ETHREAD;
    global_flags |= RUNTIME_IO_LOOP_RUNNING;
    timer_loop_thread = os_thread_start(loop_thread_main, (void*)(uintptr_t)2, 0);
    if (!timer_loop_thread) return TARVEX_ETHREAD;
    global_flags |= RUNTIME_TIMER_LOOP_RUNNING;
    if (!process_settings.use_callback_thread) {
        // Without a consumer the queue refuses every item, so that callers
        // deliver themselves instead of leaving work that nobody runs.
        blocking_queue_stop(&callback_queue);
        return 0;
    }
    callback_thread = os_thread_start(callback_thread_main, NULL, 0);
    if (!callback_thread) {
        blocking_queue_stop(&callback_queue);
        return TARVEX_ETHREAD;
    }
    // Without the batch's event the loop posts every item at once.
    (void)callback_turn_batch_create(io_loop_base);
    global_flags |= RUNTIME_CALLBACK_RUNNING;
    return 0;
}

// global_lock held.
static u32 runtime_start(void) {
    socket_layer_start();
    if (blocking_queue_init(&callback_queue, 0xFFFFFFFFu) != 0) return TARVEX_ENOMEM;
    io_loop_base = mailbox_base_new();
    if (!io_loop_base) return TARVEX_ENOMEM;
    timer_loop_base = mailbox_base_new();
    if (!timer_loop_base) return TARVEX_ENOMEM;
    u32 result = runtime_start_threads();
    if (result != 0) return result;
    const runtime_services* services = runtime_services_get();
    if (services && services->stats_timer_start) services->stats_timer_start();
    if (services && services->net_monitor_new) runtime_net_monitor = services->net_monitor_new();
    runtime_start_hook();
    runtime_starts++;
    return 0;
}

// Ends a loop thread: tells its loop to exit, waits until the thread has
// cleared its bit (its last use of global_lock) and joins it.
static void loop_thread_stop(struct event_base* base, u32 bit, os_thread** thread) {
    if (global_flags & bit) {
        mailbox_post_loopexit(base);
        while (global_flags & bit) runtime_wait();
    }
    if (*thread) {
        os_thread_join(*thread);
        *thread = NULL;
    }
}

// Runs what is left on a loop base on this thread, then frees it. The
// thread is the host's (the last tarvex_uninit, or a tarvex_init that
// failed): a write left on a connection must not raise SIGPIPE there.
static void loop_base_free(struct event_base** base) {
    if (!*base) return;
    mailbox_detach(*base);
    os_sigpipe_guard guard;
    os_sigpipe_guard_enter(&guard);
    event_base_dispatch(*base);
    os_sigpipe_guard_leave(&guard);
    event_base_free(*base);
    *base = NULL;
}

static void timer_free(struct event** ev) {
    if (*ev) event_free(*ev);
    *ev = NULL;
}

// The release step; global_lock held.
static void runtime_release_locked(void) {
    if (runtime_users.users == 0) return;
    runtime_users.users--;
    if (runtime_users.users != 0) return;

    global_flags |= RUNTIME_STOPPING;
    const runtime_services* services = runtime_services_get();
    if (services && services->config_pass_break) services->config_pass_break();
    while (!list_empty(&client_list)) runtime_wait();

    if (services && services->upload_manager_destroy) {
        os_lock_leave(global_lock);
        services->upload_manager_destroy();
        os_lock_enter(global_lock);
    }

    loop_thread_stop(timer_loop_base, RUNTIME_TIMER_LOOP_RUNNING, &timer_loop_thread);
    loop_thread_stop(io_loop_base, RUNTIME_IO_LOOP_RUNNING, &io_loop_thread);

    while (global_flags & RUNTIME_CONFIG_PASS) runtime_wait();
    if (global_flags & RUNTIME_CONFIG_THREAD_JOIN) {
        if (config_thread) os_thread_join(config_thread);
        config_thread = NULL;
        global_flags &= ~(u32)RUNTIME_CONFIG_THREAD_JOIN;
    }

    if (global_flags & RUNTIME_CALLBACK_RUNNING) {
        blocking_queue_stop(&callback_queue);
        while (global_flags & RUNTIME_CALLBACK_RUNNING) runtime_wait();
    }
    if (global_flags & RUNTIME_CALLBACK_ENDED) {
        if (callback_thread) os_thread_join(callback_thread);
        callback_thread = NULL;
        global_flags &= ~(u32)RUNTIME_CALLBACK_ENDED;
    }

    timer_free(&config_timer);
    timer_free(&stats_timer);
    timer_free(&retired_config_timer);

    struct net_monitor* monitor = runtime_net_monitor;
    runtime_net_monitor = NULL;
    if (monitor && services && services->net_monitor_free) {
        os_lock_leave(global_lock);
        services->net_monitor_free(monitor);
        os_lock_enter(global_lock);
    }

    loop_base_free(&timer_loop_base);
    runtime_configs_close_for_stop();
    callback_turn_batch_free();
    loop_base_free(&io_loop_base);

    if (callback_queue.magic == BLOCKING_QUEUE_MAGIC) blocking_queue_destroy(&callback_queue);
    if (services && services->config_events_free_all) services->config_events_free_all();

    global_flags &= ~(u32)RUNTIME_STOPPING;
    if ((global_flags & RUNTIME_INIT_WAITERS) && init_waiters_count != 0)
        os_event_set(init_waiters_event);
    socket_layer_stop();
}

// Waits, global_lock held, until no stop is in progress. The waiters share
// one auto-reset event: the stop sets it once at its end, and each waiter
// that wakes passes the wake-up on to the next while others still wait. A
// waiter that wakes into a new stop waits again without passing it on:
// that stop's end wakes the waiters anew.
static void runtime_wait_for_stop(void) {
    while (global_flags & RUNTIME_STOPPING) {
        if (!(global_flags & RUNTIME_INIT_WAITERS)) {
            init_waiters_count = 0;
            init_waiters_event = os_event_create();
            if (!init_waiters_event) {
                // No event to wait on: look again a little later.
                os_lock_leave(global_lock);
                os_sleep_ms(10);
                os_lock_enter(global_lock);
                continue;
            }
            global_flags |= RUNTIME_INIT_WAITERS;
        }
        init_waiters_count++;
        os_event* ev = init_waiters_event;
        os_lock_leave(global_lock);
        os_event_wait(ev, OS_WAIT_INFINITE);
        os_lock_enter(global_lock);
        init_waiters_count--;
        if (init_waiters_count == 0) {
            os_event_destroy(init_waiters_event);
            init_waiters_event = NULL;
            global_flags &= ~(u32)RUNTIME_INIT_WAITERS;
        } else if (!(global_flags & RUNTIME_STOPPING)) {
            os_event_set(init_waiters_event);
        }
    }
}

u32 runtime_acquire(void) {
    os_lock_enter(global_lock);
    os_event_lib_set_log(loop_log_discard);
    runtime_wait_for_stop();
    runtime_users.created++;
    if (runtime_reference_kept) {
        // The runtime still runs for a reference nobody holds any more.
        runtime_reference_kept = 0;
        os_lock_leave(global_lock);
        return 0;
    }
    if (runtime_users.users == runtime_users.peak) runtime_users.peak = runtime_users.users + 1;
    runtime_users.users++;
    if (runtime_users.users != 1) {
        os_lock_leave(global_lock);
        return 0;
    }
    u32 result = runtime_start();
    if (result != 0) runtime_release_locked();
    os_lock_leave(global_lock);
    return result;
}

void runtime_release(void) {
    os_lock_enter(global_lock);
    runtime_release_locked();
    os_lock_leave(global_lock);
}

void runtime_release_on_own_thread(void) {
    os_lock_enter(global_lock);
    if (runtime_users.users > 1)
        runtime_users.users--;
    else if (runtime_users.users == 1)
        runtime_reference_kept = 1;
    os_lock_leave(global_lock);
}

u32 runtime_test_start_count(void) { return global_lock_read(&runtime_starts); }
