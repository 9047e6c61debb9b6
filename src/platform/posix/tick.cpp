// The millisecond tick: the monotonic clock in milliseconds, cut to 32 bits
// so that it wraps like the Windows multimedia timer, plus a test offset.
#include <time.h>

#include <atomic>

#include "platform/platform.h"
#include "platform/testing.h"

static std::atomic<u32> g_tick_offset{0};

void os_tick_set_offset(u32 offset) { g_tick_offset.store(offset, std::memory_order_relaxed); }

u32 os_tick(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    u64 ms = (u64)now.tv_sec * 1000u + (u64)now.tv_nsec / 1000000u;
    return (u32)ms + g_tick_offset.load(std::memory_order_relaxed);
}

u64 os_clock_us(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (u64)now.tv_sec * 1000000u + (u64)now.tv_nsec / 1000u;
}

void os_cpu_relax(void) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}
