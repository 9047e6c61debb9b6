// The event library's thread support on posix systems: pthread locks and
// condition variables for every event base created afterwards. The event
// library here is the system's shared copy: switching it to pthreads is
// what every threaded user of it does (a second switch with the same
// functions changes nothing), and its log and globals are the host's.
#include <event2/thread.h>

#include "platform/platform.h"

u32 os_event_lib_use_threads(void) { return evthread_use_pthreads() == 0 ? 0 : 1; }

void os_event_lib_set_log(void (*log)(int severity, const char* message)) { (void)log; }

void os_event_lib_shutdown(void) {}
