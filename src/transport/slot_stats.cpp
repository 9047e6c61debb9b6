// Result statistics of the slots and the actions of their consecutive-error
// thresholds.
#include <stddef.h>
#include <string.h>

#include "config/server_config.h"
#include "tarvex.h"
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

// How a result is counted: on which counter, whether it is an answer (its
// time is summed) and whether it continues the run of errors (anything else
// ends the run). A result without a row counts as an error; a cancelled request
// (TARVEX_ECANCELED) is not counted at all.
struct slot_result_row {
    u32 code;
    size_t counter;  // offset of the u32 counter in slot_stats
    u8 answered;
    u8 failed;
};

static const slot_result_row k_result_rows[] = {
    {TARVEX_OK, offsetof(slot_stats, ok), 1, 0},
    {TARVEX_ETIMEDOUT, offsetof(slot_stats, timeouts), 0, 1},
    {TARVEX_E404, offsetof(slot_stats, http404), 1, 0},
    {TARVEX_E4XX, offsetof(slot_stats, http4xx), 1, 0},
    {TARVEX_E403, offsetof(slot_stats, http4xx), 1, 0},
    {TARVEX_E5XX, offsetof(slot_stats, http5xx), 1, 1},
};

static const slot_result_row k_error_row = {0, offsetof(slot_stats, errors), 0, 1};

// Counts one result in the block; returns the run after the update.
static u32 slot_stats_count(slot_stats* s, u32 code, u32 elapsed_ms) {
    if (code == TARVEX_ECANCELED) return s->consecutive_errors;
    const slot_result_row* row = &k_error_row;
    for (size_t i = 0; i < sizeof k_result_rows / sizeof k_result_rows[0]; i++)
        if (k_result_rows[i].code == code) row = &k_result_rows[i];
    u32* counter = (u32*)((char*)s + row->counter);
    (*counter)++;
    if (row->answered) s->total_ms += elapsed_ms;
    s->consecutive_errors = row->failed ? s->consecutive_errors + 1 : 0;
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
