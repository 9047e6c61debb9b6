// Zeroed records that carry a lock of their own: the record and its lock
// are made together, and a lock that cannot be made leaves no record.
#ifndef TARVEX_FOUNDATION_LOCKED_RECORD_H
#define TARVEX_FOUNDATION_LOCKED_RECORD_H

#include <stddef.h>

#include "platform/platform.h"

// size zeroed bytes from calloc and a new lock in *lock, for the caller to
// store in the record. NULL, with nothing made, when either fails.
void* locked_record_new(size_t size, os_lock** lock);

#endif
