// Millisecond ticks: an unsigned 32-bit count that wraps after 2^32 ms.
// Every duration is the difference of two readings taken with tick_now.
#ifndef TARVEX_FOUNDATION_TICK_H
#define TARVEX_FOUNDATION_TICK_H

#include "platform/platform.h"

static inline u32 tick_now(void) { return os_tick(); }

// (later - earlier) modulo 2^32: the true interval even when the counter
// wrapped between the two readings, as long as it is below 2^32 ms.
static inline u32 tick_diff(u32 later, u32 earlier) { return later - earlier; }

#endif
