// The selection of primary and secondary server per tier from the probe
// results, and the new server configuration built from the choice.
#ifndef TARVEX_DISCOVERY_SERVER_SELECT_H
#define TARVEX_DISCOVERY_SERVER_SELECT_H

#include "discovery/config_session.h"
#include "platform/platform.h"

enum { KEEP_ORDER_MIN_MS = 200 };

// Picks P and S of tier 0 and the fallback pair of tier 1, moves the tier-0
// pair to the front (outside keep-order mode), installs the configuration
// and runs the server-change registry when the previous pass failed or the
// reason is "RequestError". 0; the last status that every record shares
// when no tier-0 server qualifies and that status is not 0; else 2; or 12
// when the new configuration cannot be built.
u32 config_select_servers(config_session* s);
// Builds a configuration from the chosen records (secondary and the tier-1
// pair may be NULL) and the pass configuration, and installs it. 0 or 12
// (nothing installed).
u32 config_build_and_install(config_session* s, server_record* p, server_record* sec,
                             server_record* p1, server_record* s1);

#endif
