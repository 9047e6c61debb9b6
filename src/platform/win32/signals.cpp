// The descriptor check and the SIGPIPE guard: Windows has neither a
// descriptor limit that an event base could run into nor SIGPIPE.
#include "platform/platform.h"

u32 os_descriptors_available(u32 count) {
    (void)count;
    return 1;
}

void os_sigpipe_guard_enter(os_sigpipe_guard* guard) { guard->armed = 0; }

void os_sigpipe_guard_leave(os_sigpipe_guard* guard) { guard->armed = 0; }
