// The process-wide lock's pointer, set by the runtime at attach.
#include "config/global_lock.h"

os_lock* global_lock;
