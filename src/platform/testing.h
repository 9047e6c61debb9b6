// Test-only hooks of the platform layer; never exported.
#ifndef TARVEX_PLATFORM_TESTING_H
#define TARVEX_PLATFORM_TESTING_H

#include "platform/platform.h"

// Adds offset to every later os_tick value, so tests can reach the wrap.
void os_tick_set_offset(u32 offset);

#endif
