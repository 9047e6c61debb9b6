// Fetching the configuration document: GET "/vemo/config", always over
// TLS, from the current primary server (one try, for passes started by a
// settings change, the refresh timer or a network change) or else from the
// bootstrap server (up to three tries within the probe budget).
#ifndef TARVEX_DISCOVERY_CONFIG_FETCH_H
#define TARVEX_DISCOVERY_CONFIG_FETCH_H

#include "discovery/config_session.h"
#include "platform/platform.h"

#define CONFIG_DOCUMENT_PATH "/vemo/config"

enum {
    CONFIG_FETCH_TRIES = 3,
    BOOTSTRAP_BUDGET_MS = 2500,
    BOOTSTRAP_BUDGET_TLS_MS = 3000,
};

// The candidates of a pass from the document: from the current primary,
// and from the bootstrap server when that yields no server. The result of
// the last step taken.
u32 config_document_gather(config_session* s);
// One fetch from the current configuration's primary server. 0 when the
// pass has a server record afterwards, or at once without fetching for a
// pass started by "ApplicationInit" or "RequestError"; else 2.
u32 config_fetch_from_current(config_session* s);
// The fetch from the "BootstrapServer" setting. 0; 22 (no bootstrap server
// set); 12; 10005 (no resolver); 20020 (the name has no address); or the
// result of config_fetch_with_retries.
u32 config_fetch_from_bootstrap(config_session* s);
// Up to three fetches from the record, stopping at the first that yields a
// server or once the tries' summed time reaches the probe budget. 0 when
// the pass has a server record; 12 without a connection; else the last
// try's status, or 2 when that was 0.
u32 config_fetch_with_retries(config_session* s, server_record* record);

#endif
