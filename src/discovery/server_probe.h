// Status probes: concurrent GET requests of "/_ServerStatus" to every
// candidate of a pass, at most one in flight per candidate and at most
// three per candidate, whose result codes and times feed the selection.
#ifndef TARVEX_DISCOVERY_SERVER_PROBE_H
#define TARVEX_DISCOVERY_SERVER_PROBE_H

#include "discovery/config_session.h"
#include "platform/platform.h"

#define STATUS_PROBE_PATH "/_ServerStatus"

// Probes every record of the session and returns when every probe has
// ended; a single record is not probed and counts one OK at 0 ms. 0.
u32 status_probes_run(config_session* s);
// Creates the record's connection, bound to its endpoint and the pass
// configuration, with TLS when the pass uses it; the record is its owner.
// 0 or 12.
u32 server_record_conn_new(config_session* s, server_record* record);
// Sends one probe on the record's connection on the pass base; the result
// of the send.
u32 status_probe_send(config_session* s, server_record* record);

#endif
