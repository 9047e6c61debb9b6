// The socket layer needs no start on posix. SIGPIPE is never raised by the
// library: where it sends on a socket itself it passes MSG_NOSIGNAL, and its
// own threads block the signal (thread.cpp).
#include "platform/platform.h"

u32 os_net_start(void) { return 0; }

void os_net_stop(void) {}
