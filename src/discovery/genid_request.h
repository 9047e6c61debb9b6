// The installation identifier request: GET "/services/genid" to the newly
// selected primary server, at the end of a pass that began without an
// identifier.
#ifndef TARVEX_DISCOVERY_GENID_REQUEST_H
#define TARVEX_DISCOVERY_GENID_REQUEST_H

#include "discovery/config_session.h"
#include "platform/platform.h"

#define GENID_PATH "/services/genid"

enum {
    GENID_BUDGET_MS = 3000,
};

// Asks the primary for an identifier, with TLS when the pass uses it, on
// the pass's base. A valid answer clears the pass's need_uuid flag and is
// adopted (the settings, the "uuid" file, a rebuilt configuration); any
// failure leaves everything as it was.
void genid_request(config_session* s, server_record* primary);

#endif
