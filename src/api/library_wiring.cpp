// The records that the exported interface hands down to the runtime and the
// slots, filled from the request engine, discovery and upload.
#include "api/library_wiring.h"

#include "config/global_lock.h"
#include "discovery/config_events.h"
#include "discovery/net_monitor.h"
#include "discovery/pass_exchange.h"
#include "discovery/stats_report.h"
#include "discovery/stats_timer.h"
#include "discovery/stats_upload.h"
#include "engine/client_close_step.h"
#include "engine/slot_conn.h"
#include "runtime/callback_thread.h"
#include "runtime/runtime.h"
#include "runtime/services.h"
#include "transport/server_slot.h"
#include "upload/upload_manager.h"
#include "upload/upload_stats.h"

static_assert((u32)SLOT_EVENT_REQUEST_ERROR == (u32)CONFIG_EVENT_REQUEST_ERROR,
              "the slots post the configuration events' own RequestError");

static const runtime_services services = {
    stats_timer_start,      net_monitor_new,
    net_monitor_free,       upload_global_manager_destroy,
    config_events_free_all, pending_requests_release,
    client_destroy_request, server_config_push_stats,
    config_pass_break,
};

// An outage: the host's outage registry runs, on the callback thread when
// one runs.
static void slot_outage(void) { callback_queue_run_registry(&server_outage_registry); }

static const slot_events events = {
    slot_conn_done,
    slot_outage,
    config_event_post,
};

// The statistics report's upload blocks: the upload counters of both
// classes, their interval counts reset by the taking.
static void upload_blocks_take(stats_upload_block* plain, stats_upload_block* tls) {
    upload_stats taken[2];
    upload_stats_snapshot_reset(&taken[0], &taken[1]);
    stats_upload_block* out[2] = {plain, tls};
    for (int i = 0; i < 2; i++) {
        out[i]->uploaded = taken[i].Uploaded;
        out[i]->in_progress = taken[i].InProgress;
        out[i]->queued = taken[i].Queued;
        out[i]->failed = taken[i].Failed;
        out[i]->no_ssl_failed = taken[i].NoSSLFailed;
        out[i]->uploaded_bytes = taken[i].UploadedBytes;
        out[i]->uploaded_in = taken[i].UploadedIn;
    }
}

static u32 installed;  // guarded by global_lock

void library_wiring_install(void) {
    os_lock_enter(global_lock);
    if (!installed) {
        runtime_services_set(&services);
        slot_events_set(&events);
        stats_upload_source_set(upload_blocks_take);
        installed = 1;
    }
    os_lock_leave(global_lock);
}
