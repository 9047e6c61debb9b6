// Test-only hooks of the platform layer; never exported.
#ifndef TARVEX_PLATFORM_TESTING_H
#define TARVEX_PLATFORM_TESTING_H

#include "platform/platform.h"

// Adds offset to every later os_tick value, so tests can reach the wrap.
void os_tick_set_offset(u32 offset);

// Points the root store and the chain engine of the posix backend at another
// PEM bundle (NULL: the distribution's CA bundle again). No effect on Windows,
// whose root store is the system's own.
void os_root_store_set_source(const char* pem_path);
// The bundle that os_root_store_set_source set, copied into out ("" when
// none is set, also on Windows), so that a test can put it back.
void os_root_store_get_source(char* out, u32 capacity);

#endif
