// Where a configuration pass finds its candidate servers: the static
// "Servers" list, or the service's configuration document.
#ifndef TARVEX_DISCOVERY_CONFIG_SOURCES_H
#define TARVEX_DISCOVERY_CONFIG_SOURCES_H

#include "discovery/config_session.h"
#include "platform/platform.h"

// Appends a record of the tier for a host name. 0; 22 for an empty name, a
// name longer than 255 characters or one with a character outside letters,
// digits, '-' and '.'; 12 without memory.
u32 server_name_add(config_session* s, const char* name, u32 tier);
// Splits the session's static list at runs of blanks, TABs, ',' and ';'
// into tier-0 records. 0 when at least one name was accepted, else 2.
u32 static_servers_parse(config_session* s);
// Applies the tuning keys the document held, in phase 0 (before the
// probes) or 1 (after the new configuration is built), to the pass's
// intervals, TLS flag and configuration, the settings and the TLS session
// cache. Without a document no key is present and nothing changes.
void config_keys_apply(config_session* s, u32 phase);

#endif
