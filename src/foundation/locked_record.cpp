// Zeroed records made together with their own lock.
#include "foundation/locked_record.h"

#include <stdlib.h>

void* locked_record_new(size_t size, os_lock** lock) {
    void* record = calloc(1, size);
    if (!record) return NULL;
    *lock = os_lock_create();
    if (!*lock) {
        free(record);
        return NULL;
    }
    return record;
}
