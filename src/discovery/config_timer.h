// The one-shot refresh and retry timer on the timer loop that posts the
// next configuration event after a pass.
#ifndef TARVEX_DISCOVERY_CONFIG_TIMER_H
#define TARVEX_DISCOVERY_CONFIG_TIMER_H

#include "platform/platform.h"

struct event;

// Replaces config_timer: the armed timer, if any, is taken out of
// config_timer into *replaced (NULL when none), for config_timer_release
// once global_lock is released. Without runtime users or with interval 0
// no timer is made (0). Otherwise a one-shot timer that posts type after
// interval ms is added through the timer loop's mailbox: 0; 12 when the
// event cannot be made; 10007 when it cannot be added. global_lock held.
u32 config_timer_arm(u32 interval_ms, u32 type, struct event** replaced);
// Frees a timer that config_timer_arm replaced, on the timer loop through
// its mailbox, so that no thread waits for a callback of it that runs.
// NULL: nothing. No lock held.
void config_timer_release(struct event* timer);

#endif
