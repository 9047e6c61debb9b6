// Overwrites memory that held a secret (a password, a token, an
// authorization line) before it is given back, in a way the compiler may not
// drop as a dead store.
#ifndef TARVEX_FOUNDATION_WIPE_H
#define TARVEX_FOUNDATION_WIPE_H

#include <stddef.h>

static inline void memory_wipe(void* memory, size_t count) {
    volatile unsigned char* p = (volatile unsigned char*)memory;
    for (size_t i = 0; i < count; i++) p[i] = 0;
}

#endif
