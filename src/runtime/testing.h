// Test-only hooks of the runtime; never exported.
#ifndef TARVEX_RUNTIME_TESTING_H
#define TARVEX_RUNTIME_TESTING_H

#include "platform/platform.h"

struct client_ctx;
struct event_base;

// The watchdog period of wake-up channels made from now on, in ms;
// 0 restores the 900 seconds.
void mailbox_test_set_watchdog_ms(u32 ms);
// The next wake-up byte of the base is not written, as if it were lost;
// the wake-up still counts as pending.
void mailbox_test_drop_next_wakeup(struct event_base* base);
// The read end of the base's wake-up channel, OS_SOCKET_INVALID without one.
os_socket mailbox_test_read_end(struct event_base* base);
// The next post to the base fails with 12, as when its record cannot be
// allocated (nothing is posted).
void mailbox_test_fail_next_post(struct event_base* base);
// The next add that the base's loop performs for a post fails, as when the
// event library cannot add the event (it stays not added).
void mailbox_test_fail_next_add(struct event_base* base);
// Polls after a hand-off that the base's loop has begun, and those of them
// that ended with the loop going to sleep.
u32 mailbox_test_polls(struct event_base* base);
u32 mailbox_test_polls_parked(struct event_base* base);
// 1 while the base's polling loop waits for its next event with no poll
// under way: a post now wakes it through the channel.
int mailbox_test_loop_parked(struct event_base* base);
// Turns of the base's polling loop that waited for events and have ended.
u32 mailbox_test_loop_turns(struct event_base* base);
// How often the base's watchdog has run.
u32 mailbox_test_watchdog_runs(struct event_base* base);
// Wake-up bytes the base's mailbox has written into its channel.
u32 mailbox_test_wakeups_sent(struct event_base* base);

// Replaces the callback thread's client-close step (NULL restores it).
void callback_thread_test_set_close_step(void (*step)(client_ctx* client));

// How many times the runtime has been started in this process.
u32 runtime_test_start_count(void);

#endif
