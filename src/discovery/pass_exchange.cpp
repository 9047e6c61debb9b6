// Deadlines of a pass's exchanges and the break of a running pass.
#include "discovery/pass_exchange.h"

#include <event2/event.h>
#include <stddef.h>

#include "discovery/config_session.h"
#include "runtime/event_mailbox.h"
#include "runtime/runtime.h"

// The running pass's bases, under global_lock.
static struct event_base* breakable_bases[2];

void config_pass_break_arm(struct event_base* pass_base, struct event_base* dns_base) {
    os_lock_enter(global_lock);
    breakable_bases[0] = pass_base;
    breakable_bases[1] = dns_base;
    os_lock_leave(global_lock);
}

void config_pass_break_disarm(void) {
    os_lock_enter(global_lock);
    breakable_bases[0] = NULL;
    breakable_bases[1] = NULL;
    os_lock_leave(global_lock);
}

void config_pass_break(void) {
    // A flag of the mailbox, not a queued operation: it cannot fail. A loop
    // that is not running yet ends as soon as it starts; the pass tests the
    // stopping bit before each of its loops, so it starts no other.
    for (struct event_base* base : breakable_bases)
        if (base) (void)mailbox_post_loopexit(base);
}

int config_pass_broken(void) {
    os_lock_enter(global_lock);
    int broken = (global_flags & RUNTIME_STOPPING) != 0;
    os_lock_leave(global_lock);
    return broken;
}

static void deadline_passed(evutil_socket_t fd, short what, void* arg) {
    (void)fd;
    (void)what;
    *(u32*)arg = 1;
}

u32 pass_exchange_run(config_session* s, const u32* done, u32 budget_ms) {
    u32 expired = 0;
    struct event* deadline = evtimer_new(s->pass_base, deadline_passed, &expired);
    if (deadline) {
        struct timeval tv = {(long)(budget_ms / 1000), (long)((budget_ms % 1000) * 1000)};
        if (evtimer_add(deadline, &tv) != 0) {
            event_free(deadline);
            deadline = NULL;
        }
    }
    // Without a deadline timer the connection's own time-out still ends
    // the exchange.
    u32 broken = 0;
    while (!*done && !expired) {
        if (config_pass_broken()) {
            broken = 1;
            break;
        }
        event_base_loop(s->pass_base, EVLOOP_ONCE);
    }
    if (deadline) event_free(deadline);
    if (*done) return 0;
    return broken ? TARVEX_ECANCELED : TARVEX_ETIMEDOUT;
}
