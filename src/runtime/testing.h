// Test-only hooks of the runtime; never exported.
#ifndef TARVEX_RUNTIME_TESTING_H
#define TARVEX_RUNTIME_TESTING_H

#include "platform/platform.h"

struct client_ctx;
struct event_base;
struct server_config;

// The watchdog period of wake-up channels made from now on, in ms;
// 0 restores the 900 seconds.
void event_mailbox_test_set_watchdog_ms(u32 ms);
// The next wake-up byte of the base is not written, as if it were lost;
// the wake-up still counts as pending.
void event_mailbox_test_drop_next_wakeup(struct event_base* base);
// The read end of the base's wake-up channel, OS_SOCKET_INVALID without one.
os_socket event_mailbox_test_read_end(struct event_base* base);
// The next post to the base fails with 12, as when its record cannot be
// allocated (nothing is posted).
void event_mailbox_test_fail_next_post(struct event_base* base);
// The next add that the base's loop performs for a post fails, as when the
// event library cannot add the event (it stays not added).
void event_mailbox_test_fail_next_add(struct event_base* base);
// How often the base's watchdog has run.
u32 event_mailbox_test_watchdog_runs(struct event_base* base);

// Replaces the callback thread's client-close step (NULL restores it).
void callback_thread_test_set_close_step(void (*step)(client_ctx* client));

// How many times the runtime has been started in this process.
u32 runtime_test_start_count(void);

// The delay of retirement timers armed from now on, in ms; 0 restores
// 2 s and 500 us.
void config_install_test_set_retire_delay_ms(u32 ms);
// Called on the I/O loop for each configuration that a run of the
// retirement timer flushes, after its slots were closed and before the
// list's reference is dropped; run counts the timer's runs from 1. NULL
// removes it.
typedef void (*config_flush_observer)(struct server_config* config, u32 run, void* arg);
void config_install_test_set_flush_observer(config_flush_observer observer, void* arg);
// Fires the armed retirement timer now, on the I/O loop. 0, or 22 when
// none is armed.
u32 config_install_test_fire_timer(void);

#endif
