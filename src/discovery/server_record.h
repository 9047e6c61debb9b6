// The candidate servers of a configuration pass.
#ifndef TARVEX_DISCOVERY_SERVER_RECORD_H
#define TARVEX_DISCOVERY_SERVER_RECORD_H

#include "config/endpoint.h"
#include "discovery/config_session.h"
#include "platform/platform.h"

// A tier-0 record of the name with ports 80 and 443, no connection, its
// counters started now, the address when the name is dotted IPv4 text, and
// the request descriptor's time budget set to the pass's probe budget
// (budget_ms). NULL without memory.
server_record* server_record_new(const char* name, u32 budget_ms);
// A record copied from an endpoint (host, ports, benchmark time); NULL
// without memory and for an endpoint without an address.
server_record* server_record_from_endpoint(const endpoint* ep, u32 budget_ms);
// Unlinks the record and frees its host, its connection and the record.
void server_record_free(server_record* record);
// Frees every record of the pass in list order, dropping the cached TLS
// sessions of the hosts of the third record on.
void server_records_free_all(config_session* s);
// Resolves every record without an address through the pass's resolver and
// frees those still without one. 0; 10005 without a resolver (the records
// stay as they are); 20020 when no record is left.
u32 server_records_resolve(config_session* s);

#endif
