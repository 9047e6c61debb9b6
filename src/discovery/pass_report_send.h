// Sending the pass report to the new primary server.
#ifndef TARVEX_DISCOVERY_PASS_REPORT_SEND_H
#define TARVEX_DISCOVERY_PASS_REPORT_SEND_H

#include "discovery/config_session.h"
#include "platform/platform.h"

#define PASS_REPORT_PATH "stats/vemo"

// POSTs the report of the pass's records (in list order: the new primary
// first) to the first record, with TLS when the pass uses it, on the pass's
// base, and runs the base until the exchange has ended; the answer is not
// read. 0; 12 (no text or no buffer); 22 (no record, or no connection).
u32 pass_report_send(config_session* s);

#endif
