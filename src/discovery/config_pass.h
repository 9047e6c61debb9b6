// One configuration pass: gather the candidates, resolve and probe them,
// select the servers and install the new configuration.
#ifndef TARVEX_DISCOVERY_CONFIG_PASS_H
#define TARVEX_DISCOVERY_CONFIG_PASS_H

#include "discovery/config_session.h"
#include "platform/platform.h"

// One pass on the configuration thread: 0 success, else a result code.
u32 config_pass_run(config_session* s);
// The steps after the candidates are gathered, given the status of the
// gathering: resolution (without a proxy), the first phase of the keys and
// the probes (outside keep-order mode), and the selection. The status of
// the pass so far.
u32 config_pass_select(config_session* s, u32 gathered);

#endif
