// Milliseconds as the event library's time-out record.
#ifndef TARVEX_FOUNDATION_TIME_VALUE_H
#define TARVEX_FOUNDATION_TIME_VALUE_H

#include <event2/util.h>

#include "platform/platform.h"

// The time-out of ms milliseconds: whole seconds and the rest in
// microseconds (always below 1000000).
static inline struct timeval timeval_from_ms(u64 ms) {
    struct timeval tv;
    tv.tv_sec = (long)(ms / 1000);
    tv.tv_usec = (long)(ms % 1000) * 1000;
    return tv;
}

#endif
