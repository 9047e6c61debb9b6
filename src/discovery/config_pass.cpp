// A configuration pass.
#include "discovery/config_pass.h"

#include <stddef.h>

#include "config/server_config.h"
#include "discovery/config_fetch.h"
#include "discovery/config_sources.h"
#include "discovery/pass_exchange.h"
#include "discovery/server_probe.h"
#include "discovery/server_record.h"
#include "discovery/server_select.h"
#include "discovery/testing.h"
#include "engine/config_install.h"
#include "runtime/runtime.h"
#include "tls/tls_trust_store.h"

static config_pass_test_fn pass_test_body;  // test hook, under global_lock

u32 config_pass_select(config_session* s, u32 gathered) {
    if (list_empty(&s->records)) return gathered;
    if (config_pass_broken()) return TARVEX_ECANCELED;
    if (s->pass_config->proxy.addr.addr == IPV4_ADDR_UNRESOLVED) (void)server_records_resolve(s);
    if (s->benchmark_key_present) {
        if (s->benchmark_key_value)
            s->flags &= ~(u32)SESSION_KEEP_ORDER;
        else
            s->flags |= SESSION_KEEP_ORDER;
    }
    if (!(s->flags & SESSION_KEEP_ORDER)) {
        config_keys_apply(s, 0);
        (void)status_probes_run(s);
    }
    // A pass that the runtime's stop broke selects nothing.
    if (config_pass_broken()) return TARVEX_ECANCELED;
    return config_select_servers(s);
}

// A failed pass that asked for it empties the configuration and tells the
// host.
static void config_reset_after_failure(void) {
    server_config* empty = server_config_new();
    if (!empty) return;
    config_install(empty);
    registry_run(&server_outage_registry);
}

u32 config_pass_run(config_session* s) {
    // Only the events this pass merges may ask for the reset.
    s->flags &= ~(u32)SESSION_RESET_ON_FAILURE;
    u32 status = config_session_begin(s);
    if (status != 0) {
        // A pass that fails at its start (the proxy does not resolve) is a
        // failed pass too.
        if (s->flags & SESSION_RESET_ON_FAILURE) config_reset_after_failure();
        return status;
    }
    config_pass_break_arm(s->pass_base, s->dns_base);

    os_lock_enter(global_lock);
    u32 previous = last_config_status;
    config_pass_test_fn test_body = pass_test_body;
    os_lock_leave(global_lock);

    if (test_body) {
        status = test_body(s);
    } else {
        // A server whose issuer was missing may be trusted after a reload.
        if (previous == TARVEX_EX509_V_UNABLE_TO_GET_ISSUER_CERT_LOCALLY)
            (void)tls_reload_trust_store();
        u32 gathered = s->static_list ? static_servers_parse(s) : config_document_gather(s);
        status = config_pass_select(s, gathered);
    }
    int broken = config_pass_broken();
    if (status != 0 && (s->flags & SESSION_RESET_ON_FAILURE) && !broken)
        config_reset_after_failure();
    config_pass_break_disarm();
    config_session_end(s);
    return status;
}

void config_pass_test_set_body(config_pass_test_fn body) {
    os_lock_enter(global_lock);
    pass_test_body = body;
    os_lock_leave(global_lock);
}
