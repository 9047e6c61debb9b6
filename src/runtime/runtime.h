// The runtime: the process globals, and the reference-counted set of
// threads and event bases that carry the work (the I/O loop, the timer
// loop, the optional callback thread, the statistics timer and the network
// monitor). The first runtime_acquire starts it, the last runtime_release
// stops it; a later acquisition starts it anew.
//
// global_lock guards every global here unless its comment says otherwise.
// Lock order: global_lock before a client's lock, a configuration's lock,
// the TLS lock and an event base's own lock.
#ifndef TARVEX_RUNTIME_RUNTIME_H
#define TARVEX_RUNTIME_RUNTIME_H

#include "config/global_lock.h"
#include "foundation/blocking_queue.h"
#include "foundation/list.h"
#include "platform/platform.h"
#include "runtime/registry.h"

struct event;
struct event_base;
struct net_monitor;
struct server_config;

// global_flags bits.
enum {
    RUNTIME_IO_LOOP_RUNNING = 0x1,
    RUNTIME_TIMER_LOOP_RUNNING = 0x2,
    RUNTIME_STOPPING = 0x4,
    RUNTIME_INIT_WAITERS = 0x8,         // the init waiters' event exists
    RUNTIME_CONFIG_PASS = 0x10,         // a configuration pass is pending or running
    RUNTIME_CONFIG_THREAD_JOIN = 0x20,  // the configuration thread is to be joined
    RUNTIME_PLAIN_UPLOADS = 0x100,      // plain uploads allowed for clients created later
    RUNTIME_CALLBACK_RUNNING = 0x200,
    RUNTIME_CALLBACK_ENDED = 0x400,  // the callback thread ended, to be joined
};

struct runtime_user_counts {
    u32 users;    // acquisitions not yet released
    u32 peak;     // highest user count since the last statistics report
    u32 created;  // acquisitions since the last statistics report
};

// Set by whatever finishes while a stop runs; every wait on it re-tests its
// condition under global_lock.
extern os_event* runtime_event;
extern runtime_user_counts runtime_users;
extern list_link client_list;  // every client_ctx
extern os_thread* io_loop_thread;
extern os_thread* timer_loop_thread;
extern os_thread* callback_thread;
extern os_thread* config_thread;
extern struct event_base* io_loop_base;     // NULL while stopped
extern struct event_base* timer_loop_base;  // NULL while stopped
extern struct event* config_timer;
extern struct event* retired_config_timer;
extern struct event* stats_timer;
extern u32 last_config_status;
extern blocking_queue callback_queue;  // has its own lock
extern u32 global_flags;
extern struct server_config* current_config;
extern list_link retired_configs;  // oldest first, linked through the configuration's links
extern list_link config_waiters;
extern list_link pending_requests;
extern list_link config_events;
extern registry server_change_registry;
extern registry server_outage_registry;
extern struct net_monitor* runtime_net_monitor;
extern os_event* init_waiters_event;
extern u32 init_waiters_count;
extern u32 socket_layer_started;  // touched only by the runtime's start and stop

// 1 when library_attach has made the process state and detach has not
// released it yet; the exported functions answer 12 without it.
u32 library_attached(void);

// Resets every global above to its state after attach (no lock is made).
void runtime_globals_clear(void);

// 0; 12 when an event base cannot be created; 20024 when a thread cannot be
// created. Called without any library lock held; waits while a stop runs.
// On failure everything started is stopped again and no reference remains.
u32 runtime_acquire(void);
// Drops one reference; the last one stops the runtime. Called without any
// library lock held.
void runtime_release(void);
// The same on one of the library's own threads, which cannot stop the
// runtime: the last reference is kept instead, and the next
// runtime_acquire takes it over (the runtime keeps running until then).
void runtime_release_on_own_thread(void);

// The body of the two loop threads: 1 the I/O loop, 2 the timer loop.
u32 loop_thread_main(void* which);
// The event library's log callback: the library writes no log.
void loop_log_discard(int severity, const char* message);
// Starts the system's socket layer and records it in socket_layer_started;
// a failure is not reported (sockets then fail in their own places). The
// stop undoes a start that succeeded.
void socket_layer_start(void);
void socket_layer_stop(void);

#endif
