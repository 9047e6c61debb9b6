// The one configuration thread: it exists while configuration events are
// pending and runs one configuration pass after the other until a pass ends
// with no event queued or the runtime stops.
#ifndef TARVEX_DISCOVERY_CONFIG_THREAD_H
#define TARVEX_DISCOVERY_CONFIG_THREAD_H

#include "platform/platform.h"

enum { CONFIG_THREAD_STACK = 2 * 1024 * 1024 };

// Joins a previous thread that is still to be joined, then creates the
// thread (2 MiB stack reservation) under global_lock: 115; or 20024, with
// the pass-pending bit cleared and the queued events left for the next
// post. Called only by config_event_post, no lock held.
u32 config_thread_start(void);
// Waits for the previous configuration thread's end when it is still to be
// joined, and closes its handle. No lock held.
void config_thread_join(void);
// The thread's body; its result, the status of its last pass, is not read.
u32 config_thread_main(void* arg);

#endif
