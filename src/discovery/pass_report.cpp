// Building the pass report.
#include "discovery/pass_report.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "config/endpoint.h"
#include "tarvex.h"

// The version number comes from the build, as the library's version text
// does.
static const char kVersion[] = TARVEX_VERSION_TEXT " Dec 15 2016 12:51:48";

// Appends formatted text; with no buffer only counts. A formatter error or
// a count that leaves 32 bits marks the writer failed.
struct report_writer {
    // NULL in the measuring run, where text is only counted.
    char* buf;
    size_t cap;  // the buffer's size, the NUL included
    // Characters so far without the NUL; it advances the same way in both runs.
    size_t len;
    // Stays set: later emits do nothing, so callers test it once at the end.
    int failed;
};

// The attribute lets the compiler check the arguments against the format.
static void emit(report_writer* w, const char* format, ...) __attribute__((format(printf, 2, 3)));

static void emit(report_writer* w, const char* format, ...) {
    if (w->failed) return;
    va_list args;
    va_start(args, format);
    int n = w->buf ? vsnprintf(w->buf + w->len, w->cap - w->len, format, args)
                   : vsnprintf(NULL, 0, format, args);
    va_end(args);
    // Keeps len at 0xFFFFFFFE or less, so that the length plus its NUL still fits in 32 bits.
    if (n < 0 || (u64)w->len + (u64)n >= 0xFFFFFFFFu) {
        w->failed = 1;
        return;
    }
    // With cap 101 and len 95, five more characters fit and leave index 100 for the NUL; six would
    // be cut and fail.
    if (w->buf && w->len + (size_t)n >= w->cap) {
        // The measure and the text disagree: never hand out a cut text.
        w->failed = 1;
        return;
    }
    w->len += (size_t)n;
}

const char* pass_report_ip_type(u32 addr) {
    u8 b[4];
    memcpy(b, &addr, 4);  // network order: the first byte is the first number
    if (b[0] == 127) return "local";
    if (b[0] == 10 || (b[0] == 172 && b[1] >= 16 && b[1] <= 31) || (b[0] == 192 && b[1] == 168))
        return "private";
    return "public";
}

const char* pass_report_auth_mech(u32 scheme) {
    // Compares the whole value, so 0 or a combination such as 3 gives "none".
    switch (scheme) {
    case 1: return "Basic";
    case 2: return "Digest";
    case 4: return "NTLM";
    case 8: return "Kerberos";
    case 16: return "Negotiate";
    default: return "none";
    }
}

static void emit_entry(report_writer* w, const pass_report_server* s, int leading_comma,
                       const char* usage) {
    u8 a[4];
    memcpy(a, &s->addr, 4);
    const slot_stats* c = &s->counters;
    emit(w,
         "%s\n\t\t\"%s\": { \"%u.%u.%u.%u\": { \"OK\": %u, \"Timeouts\": %u, \"Errors\": %u, "
         "\"404\": %u, \"4xx\": %u, \"5xx\": %u, \"TotalRespTime\": %u",
         leading_comma ? "," : "", s->host ? s->host : "", a[0], a[1], a[2], a[3], c->ok,
         c->timeouts, c->errors, c->http404, c->http4xx, c->http5xx, (u32)c->total_ms);
    // A NULL usage leaves the member out; the braces closed next belong to the address and the
    // host.
    if (usage) emit(w, ", \"Usage\": \"%s\"", usage);
    emit(w, " } }");
}

// Runs twice on the same input, first to measure and then to write, so its output may depend on
// nothing but that input.
static void emit_report(report_writer* w, const pass_report_input* in) {
    emit(w, "{\n\t\"Servers\" : {");
    u32 main_entries = 0, fallback_entries = 0;
    for (u32 i = 0; i < in->count; i++) {
        const pass_report_server* s = &in->servers[i];
        if (s->tier != 0) {
            fallback_entries++;
            continue;
        }
        // Counts only tier 0 entries, not list positions: tiers 0, 1, 0, 0 give "Server", a
        // skipped entry, "Fallback" and an entry without usage.
        const char* usage = main_entries == 0 ? "Server" : main_entries == 1 ? "Fallback" : NULL;
        emit_entry(w, s, main_entries != 0, usage);
        main_entries++;
    }
    // Closes "Servers" and opens the second group only when it will have entries.
    if (fallback_entries) {
        emit(w, "\n\t},\n\t\"Dovel\" : {");
        u32 written = 0;
        for (u32 i = 0; i < in->count; i++) {
            if (in->servers[i].tier == 0) continue;
            emit_entry(w, &in->servers[i], written != 0, NULL);
            written++;
        }
    }
    // Closes whichever group is still open, "Servers" or "Dovel".
    emit(w, "\n\t},\n\t\"Reason\": \"%s\"", in->reason);
    if (in->proxy_addr != IPV4_ADDR_UNRESOLVED)
        emit(w, ",\n\t\"Proxy\": { \"IPType\": \"%s\", \"AuthMech\": \"%s\" }",
             pass_report_ip_type(in->proxy_addr), pass_report_auth_mech(in->proxy_scheme));
    emit(w, ",\n\t\"Version\" : \"%s\"\n}", kVersion);
}

u32 pass_report_build(const pass_report_input* input, char** text, size_t* length) {
    if (!text) return TARVEX_EINVAL;
    *text = NULL;
    if (length) *length = 0;
    // A NULL server list is accepted with count 0 and gives an empty "Servers" object.
    if (!input || !input->reason || (input->count && !input->servers)) return TARVEX_EINVAL;

    report_writer measure = {NULL, 0, 0, 0};
    emit_report(&measure, input);
    if (measure.failed) return TARVEX_EINVAL;

    char* buf = (char*)malloc(measure.len + 1);
    if (!buf) return TARVEX_ENOMEM;
    report_writer w = {buf, measure.len + 1, 0, 0};
    emit_report(&w, input);
    // emit already fails on a text longer than measured; the length comparison also catches a
    // shorter one.
    if (w.failed || w.len != measure.len) {
        free(buf);
        return TARVEX_EINVAL;
    }
    buf[w.len] = '\0';
    *text = buf;
    if (length) *length = w.len;
    return 0;
}
