// Allocation of the POSIX backend's records with the Windows error of a
// failed allocation (posix backend only).
#ifndef TARVEX_PLATFORM_POSIX_ALLOC_H
#define TARVEX_PLATFORM_POSIX_ALLOC_H

#include <stdlib.h>

#include "platform/platform.h"

// size bytes from malloc, or NULL with the last error set to "not enough
// memory".
static inline void* posix_alloc(size_t size) {
    void* p = malloc(size);
    if (!p) os_set_last_error(OS_ERROR_NOT_ENOUGH_MEMORY);
    return p;
}

#endif
