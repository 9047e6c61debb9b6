// The event library's thread support on posix systems: pthread locks and
// condition variables for every event base created afterwards. The event
// library is the library's private copy (linked in, its symbols hidden), so
// its log and globals are the library's own.
#include <event2/event.h>
#include <event2/thread.h>

#include "platform/platform.h"

u32 os_event_lib_use_threads(void) { return evthread_use_pthreads() == 0 ? 0 : 1; }

void os_event_lib_set_log(void (*log)(int severity, const char* message)) {
    event_set_log_callback(log);
}

void os_event_lib_shutdown(void) { libevent_global_shutdown(); }
