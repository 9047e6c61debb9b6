// The event library's thread support on posix systems: pthread locks and
// condition variables for every event base created afterwards.
#include <event2/thread.h>

#include "platform/platform.h"

u32 os_event_lib_use_threads(void) { return evthread_use_pthreads() == 0 ? 0 : 1; }
