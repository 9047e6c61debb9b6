// The process-wide lock: it guards the settings, the server configurations
// and the runtime's globals. The runtime creates it at attach and deletes it
// at detach; the layers below the runtime take it through this pointer.
#ifndef TARVEX_CONFIG_GLOBAL_LOCK_H
#define TARVEX_CONFIG_GLOBAL_LOCK_H

#include "platform/platform.h"

extern os_lock* global_lock;  // NULL before attach and after detach

// *value read under global_lock (the caller does not hold it).
u32 global_lock_read(const u32* value);

#endif
