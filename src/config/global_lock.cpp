// The process-wide lock's pointer, set by the runtime at attach.
#include "config/global_lock.h"

os_lock* global_lock;

u32 global_lock_read(const u32* value) {
    os_lock_enter(global_lock);
    u32 read = *value;
    os_lock_leave(global_lock);
    return read;
}
