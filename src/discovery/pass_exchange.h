// How a configuration pass runs its exchanges: each one until it ends, its
// budget has passed since it began, or the runtime's stop breaks the pass.
//
// Connections of the pass have inactivity time-outs only, which a peer
// that sends a byte now and then keeps from firing; the deadline here is
// absolute. The stop sets the stopping bit and ends the pass base's loop
// through its mailbox; from then on every exchange of the pass ends at once
// and the pass skips what is left of it. A name lookup of the pass ends
// with its loop as well.
#ifndef TARVEX_DISCOVERY_PASS_EXCHANGE_H
#define TARVEX_DISCOVERY_PASS_EXCHANGE_H

#include "platform/platform.h"

struct config_session;
struct event_base;

// The configuration thread offers its pass base and its DNS base to the
// stop while a pass runs (arm) and withdraws them before the bases go
// (disarm); both take global_lock.
void config_pass_break_arm(struct event_base* pass_base, struct event_base* dns_base);
void config_pass_break_disarm(void);
// The runtime's stop, global_lock held: ends the loops of the running
// pass's bases, if any. Allocates nothing.
void config_pass_break(void);
// 1 when the runtime is stopping: the pass is to end now. Takes global_lock.
int config_pass_broken(void);

// Runs the pass's base until *done is set (0), budget_ms have passed since
// the call (110) or the pass is broken (125). On 110 and 125 the exchange
// is still under way: the caller frees its connection, and no completion
// follows then.
u32 pass_exchange_run(config_session* s, const u32* done, u32 budget_ms);

#endif
