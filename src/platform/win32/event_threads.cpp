// The event library's thread support on Windows: critical sections and
// condition variables for every event base created afterwards.
#include "platform/win32/win32.h"

#include <event2/event.h>
#include <event2/thread.h>

#include "platform/platform.h"

u32 os_event_lib_use_threads(void) { return evthread_use_windows_threads() == 0 ? 0 : 1; }

// The DLL's own copy of the event library: its state is the library's.
void os_event_lib_set_log(void (*log)(int severity, const char* message)) {
    event_set_log_callback(log);
}

void os_event_lib_shutdown(void) { libevent_global_shutdown(); }
