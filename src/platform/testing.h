// Test-only hooks of the platform layer; never exported.
#ifndef TARVEX_PLATFORM_TESTING_H
#define TARVEX_PLATFORM_TESTING_H

#include "platform/platform.h"

// Adds an offset to every later os_tick() reading, so that tests can bring
// the tick close to its 32-bit wrap.
void os_tick_set_offset(u32 offset);

#endif
