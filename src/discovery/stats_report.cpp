// The push of a configuration's slot counters: four snapshots, one text,
// one request queued for the first client that takes it.
#include "discovery/stats_report.h"

#include <stdlib.h>
#include <string.h>

#include "config/global_lock.h"
#include "config/server_config.h"
#include "config/server_config_slots.h"
#include "config/settings_block.h"
#include "discovery/stats_json.h"
#include "discovery/stats_snapshot.h"
#include "discovery/stats_timer.h"
#include "engine/request.h"
#include "tarvex.h"

request* stats_request_new(const char* text, u32 tls) {
    query q;
    memset(&q, 0, sizeof q);
    q.path = STATS_PUSH_PATH;
    q.timeout_ms = STATS_PUSH_BUDGET_MS;
    q.part_count = 1;
    q.part = text;
    size_t len = strlen(text);
    if (len > 0xFFFFFFFFu) return NULL;
    q.length = (u32)len;
    request* req = NULL;
    if (request_new(&q, &req, REQUEST_KIND_AUTO) != TARVEX_OK) return NULL;
    req->client = NULL;
    req->callback = NULL;
    req->arg = NULL;
    // The body kind's own bits stay: a report that parses as JSON goes with
    // the JSON content type.
    u32 kept = req->desc.flags & (REQUEST_JSON | REQUEST_SINGLE);
    req->desc.flags = kept | REQUEST_NO_CALLBACK | REQUEST_NO_FALLBACK;
    if (tls) req->desc.flags |= REQUEST_TLS;
    return req;
}

u32 server_config_push_stats(server_config* config, const char* reason, u32 min_results) {
    if (!config) return TARVEX_ENODATA;
    stats_snapshot snaps[CONFIG_SLOT_COUNT];
    slot_stats_snapshot(config->slots[CONFIG_PRIMARY], &snaps[CONFIG_PRIMARY], min_results);
    if (!snaps[CONFIG_PRIMARY].name) return TARVEX_ENODATA;
    for (u32 i = CONFIG_SECONDARY; i < CONFIG_SLOT_COUNT; i++)
        slot_stats_snapshot(config->slots[i], &snaps[i], 1);

    char* text = stats_json_build(&snaps[CONFIG_PRIMARY], &snaps[CONFIG_SECONDARY],
                                  &snaps[CONFIG_FALLBACK], &snaps[CONFIG_FALLBACK2], reason);
    for (u32 i = 0; i < CONFIG_SLOT_COUNT; i++) stats_snapshot_clear(&snaps[i]);
    if (!text) return TARVEX_ENODATA;

    // The report carries the client identifier in its identity lines: with
    // a secure connection asked for, it travels over TLS like the queries.
    os_lock_enter(global_lock);
    u32 tls = process_settings.use_secure_connection || process_settings.enforce_ssl;
    os_lock_leave(global_lock);

    request* req = stats_request_new(text, tls);
    free(text);
    if (!req) return TARVEX_ENOMEM;
    server_config_ref(config);
    req->config = config;
    (void)server_config_pick_slots(config, STATS_PUSH_PATH, &req->first_slot, &req->second_slot);
    pending_request_post(req);
    return TARVEX_OK;
}
