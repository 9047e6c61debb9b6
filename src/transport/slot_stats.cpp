// Result statistics of the slots and the actions of their consecutive-error
// thresholds.
#include <string.h>

#include "config/server_config.h"
#include "transport/http_conn.h"
#include "transport/server_slot.h"
#include "transport/testing.h"

// Set by a test in place of the slot events' configuration event.
static u32 (*test_event_post)(u32 type);

void slot_test_set_event_post(u32 (*post)(u32 type)) { test_event_post = post; }

static void threshold_event_post(u32 type) {
    if (test_event_post) {
        (void)test_event_post(type);
        return;
    }
    const slot_events* events = slot_events_get();
    if (events && events->config_event) (void)events->config_event(type);
}

void slot_stats_init(slot_stats* stats) {
    memset(stats, 0, sizeof *stats);
    stats->start_tick = os_tick();
}

// Counts one result in the block; returns the run after the update.
static u32 slot_stats_count(slot_stats* s, u32 code, u32 elapsed_ms) {
    switch (code) {
    case 0:
        s->ok++;
        s->total_ms += elapsed_ms;
        s->consecutive_errors = 0;
        break;
    case 110:
        s->timeouts++;
        s->consecutive_errors++;
        break;
    case 20011:
        s->http404++;
        s->total_ms += elapsed_ms;
        s->consecutive_errors = 0;
        break;
    case 20012:
    case 20029:
        s->http4xx++;
        s->total_ms += elapsed_ms;
        s->consecutive_errors = 0;
        break;
    case 20013:
        s->http5xx++;
        s->total_ms += elapsed_ms;
        s->consecutive_errors++;
        break;
    case 125:
        break;
    default:
        s->errors++;
        s->consecutive_errors++;
        break;
    }
    return s->consecutive_errors;
}

void slot_stats_record(slot_conn* entry, u32 code, u32 elapsed_ms) {
    server_slot* slot = entry->slot;
    os_lock_enter(slot->lock);
    slot_stats* s = (entry->conn->flags & HTTP_CONN_TLS) ? &slot->tls.stats : &slot->plain.stats;
    u32 run = slot_stats_count(s, code, elapsed_ms);
    int thresholds = !(slot->flags & SLOT_FALLBACK);
    os_lock_leave(slot->lock);
    if (thresholds && run != 0) slot_error_threshold(slot, run);
}

void slot_error_threshold(server_slot* slot, u32 run) {
    server_config* config = slot->config;
    // Written only before the configuration is shared.
    u32 benchmark = config->benchmark_threshold;
    u32 disable = config->disable_threshold;
    if (benchmark != 0 && run == benchmark) {
        threshold_event_post(SLOT_EVENT_REQUEST_ERROR);
        return;
    }
    if (disable == 0 || run != disable) return;
    if (server_config_disable_slot(config, slot) != 0) return;
    const slot_events* events = slot_events_get();
    if (events && events->outage) events->outage();
}
