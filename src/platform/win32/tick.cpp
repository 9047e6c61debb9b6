// The millisecond tick: the multimedia timer's count, which wraps after
// 49.7 days, plus an offset that tests set to reach the wrap quickly.
#include <atomic>

#include "platform/platform.h"
#include "platform/testing.h"
#include "platform/win32/win32.h"
#include <mmsystem.h>

static std::atomic<u32> tick_offset{0};

u32 os_tick(void) { return (u32)timeGetTime() + tick_offset.load(std::memory_order_relaxed); }

void os_tick_set_offset(u32 offset) { tick_offset.store(offset, std::memory_order_relaxed); }

u64 os_clock_us(void) {
    static LARGE_INTEGER frequency;
    if (frequency.QuadPart == 0) QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    u64 f = (u64)frequency.QuadPart;
    u64 c = (u64)now.QuadPart;
    return (c / f) * 1000000u + (c % f) * 1000000u / f;
}

void os_cpu_relax(void) { YieldProcessor(); }
