// The statistics report's text, written piece by piece into one buffer
// whose capacity covers the largest text the snapshots can give.
#include "discovery/stats_json.h"

#include <stdlib.h>
#include <string.h>

#include "discovery/stats_upload.h"
#include "foundation/text.h"
#include "foundation/tick.h"
#include "runtime/event_mailbox.h"
#include "runtime/runtime.h"
#include "tarvex.h"

// The version number comes from the build, as the library's version text
// does.
static const char STATS_VERSION_PIECE[] =
    ",\n\t\"Version\": \"" TARVEX_VERSION_TEXT " Dec 15 2016 12:51:52\"\n}";

size_t json_escaped_length(const char* text, size_t len) {
    size_t out = 0;
    for (size_t i = 0; i < len; i++) {
        unsigned char c = (unsigned char)text[i];
        if (c == '"' || c == '\\')
            out += 2;
        else if (c < 0x20)
            out += 6;  // \u00XX
        else
            out += 1;
    }
    return out;
}

void json_escape_into(char* out, const char* text, size_t len) {
    static const char hex[] = "0123456789abcdef";
    size_t o = 0;
    for (size_t i = 0; i < len; i++) {
        unsigned char c = (unsigned char)text[i];
        if (c == '"' || c == '\\') {
            out[o++] = '\\';
            out[o++] = (char)c;
        } else if (c < 0x20) {
            out[o++] = '\\';
            out[o++] = 'u';
            out[o++] = '0';
            out[o++] = '0';
            out[o++] = hex[c >> 4];
            out[o++] = hex[c & 0xF];
        } else {
            out[o++] = (char)c;
        }
    }
    out[o] = '\0';
}

static int present(const stats_snapshot* s) { return s && s->name; }

static size_t snapshot_room(const stats_snapshot* s) {
    if (!present(s)) return 0;
    return 2 * (json_escaped_length(s->name, s->name_length) + 247);
}

size_t stats_json_size(const stats_snapshot* primary, const stats_snapshot* secondary,
                       const stats_snapshot* fallback, const stats_snapshot* fallback2,
                       const char* reason) {
    size_t size = 895 + (reason ? strlen(reason) : strlen("PushStatsTrigger"));
    size += snapshot_room(primary) + snapshot_room(secondary) + snapshot_room(fallback) +
            snapshot_room(fallback2);
    return size;
}

u32 stats_group_print(char* buf, size_t room, size_t* written, const stats_snapshot* snap,
                      u32 tls) {
    if (written) *written = 0;
    if (!present(snap)) return TARVEX_EINVAL;
    size_t len = json_escaped_length(snap->name, snap->name_length);
    char* name = (char*)malloc(len + 1);
    if (!name) return TARVEX_EINVAL;
    json_escape_into(name, snap->name, snap->name_length);
    const slot_stats* s = tls ? &snap->tls : &snap->plain;
    const stats_pool_counts* p = tls ? &snap->tls_pool : &snap->plain_pool;
    u32 rc = buf_printf(buf, room, written,
                        "{\"%s\":{\"OK\":%u,\"Timeouts\":%u,\"Errors\":%u,\"404\":%u,\"4xx\":%u,"
                        "\"5xx\":%u,\"TotalRespTime\":%llu,\"ConnPool\":{\"Conns\":%u,\"Max\":%u,"
                        "\"AllTime\":%u}}}",
                        name, s->ok, s->timeouts, s->errors, s->http404, s->http4xx, s->http5xx,
                        (unsigned long long)s->total_ms, p->open, p->peak, p->created);
    free(name);
    return rc;
}

u32 stats_print_contexts(char* buf, size_t room, size_t* written) {
    os_lock_enter(global_lock);
    u32 in_use = runtime_users.users;
    u32 peak = runtime_users.peak;
    u32 created = runtime_users.created;
    runtime_users.peak = runtime_users.users;
    runtime_users.created = 0;
    os_lock_leave(global_lock);
    return buf_printf(buf, room, written,
                      ",\n\t\"Contexts\": {\"InUse\": %d, \"Peek\": %d, \"Created\": %d}",
                      (int)in_use, (int)peak, (int)created);
}

static int upload_block_used(const stats_upload_block* b) {
    return (u64)b->uploaded + b->failed + b->no_ssl_failed != 0;
}

u32 stats_print_upload(char* buf, size_t room, size_t* written) {
    if (written) *written = 0;
    stats_upload_block plain, tls;
    stats_upload_take(&plain, &tls);
    size_t used = 0;
    u32 rc = TARVEX_OK;
    if (upload_block_used(&plain)) {
        rc = buf_printf(
            buf, room, &used,
            ",\n\t\"Upload\":{ \"Uploaded\": %d, \"UploadedBytes\": %llu, \"UploadedIn\": %llu, "
            "\"InProgress\": %d, \"Queued\": %d, \"Failed\": %d }",
            (int)plain.uploaded, (unsigned long long)plain.uploaded_bytes,
            (unsigned long long)plain.uploaded_in, (int)plain.in_progress, (int)plain.queued,
            (int)plain.failed);
        if (rc != TARVEX_OK) {
            if (written) *written = used;
            return rc;
        }
    }
    if (upload_block_used(&tls)) {
        size_t more = 0;
        rc = buf_printf(
            buf + used, room - used, &more,
            ",\n\t\"SSLUpload\":{ \"Uploaded\": %d, \"UploadedBytes\": %llu, \"UploadedIn\": %llu, "
            "\"InProgress\": %d, \"Queued\": %d, \"Failed\": %d, \"NoSSLFailed\": %d }",
            (int)tls.uploaded, (unsigned long long)tls.uploaded_bytes,
            (unsigned long long)tls.uploaded_in, (int)tls.in_progress, (int)tls.queued,
            (int)tls.failed, (int)tls.no_ssl_failed);
        used += more;
    }
    if (written) *written = used;
    return rc;
}

u32 stats_print_event_notify_errors(char* buf, size_t room, size_t* written) {
    if (written) *written = 0;
    os_lock_enter(global_lock);
    struct event_base* base = io_loop_base;
    u32 count = 0, last = 0;
    // Under global_lock: the runtime's stop frees the base under it.
    if (base) mailbox_notify_errors(base, &count, &last, 1);
    os_lock_leave(global_lock);
    if (count == 0) return TARVEX_OK;
    return buf_printf(buf, room, written,
                      ",\n\t\"EventNotifyErrors\": {\"Count\": %d, \"LastError\": %d }", (int)count,
                      (int)last);
}

// The text under construction.
struct text_out {
    char* buf;
    size_t cap;
    size_t len;
    u32 failed;  // a piece could not be formatted at all
};

// A fixed piece goes in whole or not at all.
static void put_fixed(text_out* t, const char* piece) {
    size_t n = strlen(piece);
    if (t->cap > t->len + n) {
        memcpy(t->buf + t->len, piece, n);
        t->len += n;
    }
}

typedef u32 (*piece_fn)(char* buf, size_t room, size_t* written);

static void put_formatted(text_out* t, piece_fn fn) {
    size_t w = 0;
    u32 rc = fn(t->buf + t->len, t->cap - t->len, &w);
    if (rc == TARVEX_EINVAL && t->cap > t->len) t->failed = 1;
    t->len += w;
}

static void put_group(text_out* t, const stats_snapshot* snap, u32 tls) {
    size_t w = 0;
    u32 rc = stats_group_print(t->buf + t->len, t->cap - t->len, &w, snap, tls);
    if (rc == TARVEX_EINVAL) t->failed = 1;
    t->len += w;
}

static void put_pair(text_out* t, const char* block, const stats_snapshot* first,
                     const stats_snapshot* second, u32 tls) {
    put_fixed(t, block);
    put_group(t, first, tls);
    if (present(second)) {
        put_fixed(t, ",\n\t\t\"FALLBACK\": ");
        put_group(t, second, tls);
    }
}

char* stats_json_build(const stats_snapshot* primary, const stats_snapshot* secondary,
                       const stats_snapshot* fallback, const stats_snapshot* fallback2,
                       const char* reason) {
    if (!present(primary)) return NULL;
    text_out t;
    t.cap = stats_json_size(primary, secondary, fallback, fallback2, reason);
    t.buf = (char*)malloc(t.cap);
    t.len = 0;
    t.failed = 0;
    if (!t.buf) return NULL;

    put_pair(&t, "{\n\t\"Servers\": {\n\t\t\"SERVER\": ", primary, secondary, 0);
    if (slot_stats_results(&primary->tls) != 0)
        put_pair(&t, "\n\t},\n\t\"SSLServers\": {\n\t\t\"SERVER\": ", primary, secondary, 1);
    if (present(fallback) && slot_stats_results(&fallback->plain) != 0)
        put_pair(&t, "\n\t},\n\t\"Dovel\": {\n\t\t\"SERVER\": ", fallback, fallback2, 0);
    if (present(fallback) && slot_stats_results(&fallback->tls) != 0)
        put_pair(&t, "\n\t},\n\t\"SSLDovel\": {\n\t\t\"SERVER\": ", fallback, fallback2, 1);

    put_fixed(&t, "\n\t},\n\t\"CollectInterval\": ");
    size_t w = 0;
    u32 interval = tick_diff(tick_now(), primary->plain.start_tick);
    (void)buf_printf(t.buf + t.len, t.cap - t.len, &w, "%u", interval);
    t.len += w;
    put_formatted(&t, stats_print_contexts);
    put_formatted(&t, stats_print_upload);
    put_formatted(&t, stats_print_event_notify_errors);
    put_fixed(&t, ",\n\t\"Reason\": ");
    w = 0;
    (void)buf_printf(t.buf + t.len, t.cap - t.len, &w, "\"%s\"",
                     reason ? reason : "PushStatsTrigger");
    t.len += w;
    put_fixed(&t, STATS_VERSION_PIECE);
    if (t.len < t.cap) t.buf[t.len] = '\0';
    if (t.failed) {
        free(t.buf);
        return NULL;
    }
    return t.buf;
}
