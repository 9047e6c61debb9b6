// A thread that waits for a usable server configuration while a
// configuration pass is pending or running. The waiter links itself into
// config_waiters under global_lock, waits on its event with the lock
// released and unlinks itself; the configuration thread sets the event of
// every listed waiter at the end of each pass, and tarvex_uninit sets the
// events of its client's waiters.
#ifndef TARVEX_ENGINE_CONFIG_WAITER_H
#define TARVEX_ENGINE_CONFIG_WAITER_H

#include "foundation/list.h"
#include "platform/platform.h"

struct config_waiter {
    list_link links;  // in config_waiters
    os_event* event;  // auto-reset
    struct client_ctx* client;  // whose submission waits
};

#endif
