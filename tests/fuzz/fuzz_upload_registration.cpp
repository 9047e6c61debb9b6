// The answer of the upload registration ("add" on "veldrane/manager")
// turned into the upload target of a job.
//
// Input: byte 0 chooses the client (bit 0: queries over TLS, bit 1: plain
// uploads allowed) and the mode (bit 2). Raw mode: the rest is the answer's
// body. Built mode: the rest is an upload address, which the target puts
// into {"result": {"proxy": ...}} itself. Checked on every answer:
// - the result is one the call may give (0, 22, 1001, 1002, 12), the error
//   message is handed out only with 1001 and is the answer's own;
// - an accepted address is "http" or "https" (any case) followed by "//",
//   carries no user information, names a host that is a dotted IPv4 text
//   or a name of 1 to 255 letters, digits, '-' and '.', keeps the port it
//   names (1 to 65535) and the default of the other scheme, and gives a
//   request target that is the address's path and query without the
//   fragment;
// - a plain address of a TLS client without plain uploads is refused;
// - a refused address leaves the job's request target unset;
// and nothing leaks.
#include <jansson.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "engine/client.h"
#include "fuzz_support.h"
#include "platform/platform.h"
#include "tarvex.h"
#include "transport/response.h"
#include "upload/upload_job.h"
#include "upload/upload_stats.h"
#include "upload/upload_target.h"

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

bool starts_nocase(const std::string& s, const char* prefix) {
    size_t n = strlen(prefix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; i++)
        if (lower(s[i]) != prefix[i]) return false;
    return true;
}

bool name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.';
}

// The address of a dotted IPv4 text in network order: four decimal parts
// of 0 to 255 without leading zeros; false for anything else.
bool ipv4_of(const std::string& s, u32* addr) {
    u32 parts[4];
    size_t at = 0;
    for (int i = 0; i < 4; i++) {
        if (i > 0) {
            if (at >= s.size() || s[at] != '.') return false;
            at++;
        }
        size_t start = at;
        u32 v = 0;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9' && at - start < 4)
            v = v * 10 + (u32)(s[at++] - '0');
        size_t n = at - start;
        if (n == 0 || n > 3 || v > 255 || (n > 1 && s[start] == '0')) return false;
        parts[i] = v;
    }
    if (at != s.size()) return false;
    *addr = parts[0] | (parts[1] << 8) | (parts[2] << 16) | (parts[3] << 24);
    return true;
}

// What an accepted address must have given the job.
void check_accepted(const upload_job* job, const std::string& url, u32 client_flags) {
    bool https = starts_nocase(url, "https://");
    FUZZ_CHECK(https || starts_nocase(url, "http://"));
    FUZZ_CHECK(((job->request.flags & UPLOAD_REQUEST_HTTPS) != 0) == https);
    if (!https) FUZZ_CHECK(!(client_flags & CLIENT_TLS) || (client_flags & CLIENT_PLAIN_UPLOADS));

    size_t start = https ? 8 : 7;
    size_t end = url.find_first_of("/?#", start);
    if (end == std::string::npos) end = url.size();
    std::string authority = url.substr(start, end - start);
    FUZZ_CHECK(authority.find('@') == std::string::npos);

    // The host, then an optional port of digits.
    std::string host = authority;
    std::string port;
    size_t colon = authority.rfind(':');
    if (colon != std::string::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    FUZZ_CHECK(job->target.host != nullptr);
    FUZZ_CHECK(job->target.host_length == strlen(job->target.host));
    FUZZ_CHECK(host == job->target.host);
    FUZZ_CHECK(!host.empty() && host.size() <= 255);
    for (char c : host) FUZZ_CHECK(name_char(c));
    u32 addr = 0;
    if (ipv4_of(host, &addr)) FUZZ_CHECK(job->target.addr.addr == addr);

    u32 http_port = ENDPOINT_DEFAULT_HTTP_PORT, https_port = ENDPOINT_DEFAULT_HTTPS_PORT;
    if (!port.empty()) {
        u32 v = 0;
        for (char c : port) {
            FUZZ_CHECK(c >= '0' && c <= '9');
            if (v <= 65535) v = v * 10 + (u32)(c - '0');
        }
        FUZZ_CHECK(v >= 1 && v <= 65535);
        (https ? https_port : http_port) = v;
    }
    FUZZ_CHECK(job->target.http_port == http_port);
    FUZZ_CHECK(job->target.https_port == https_port);

    // The request target: the path and query, never the fragment.
    size_t hash = url.find('#', end);
    std::string target = url.substr(end, (hash == std::string::npos ? url.size() : hash) - end);
    FUZZ_CHECK(job->request.path != nullptr);
    FUZZ_CHECK(target == job->request.path);
    FUZZ_CHECK(!target.empty() && target[0] == '/');
}

struct fake_client {
    client_ctx c;
    explicit fake_client(u32 flags) {
        memset(&c, 0, sizeof c);
        c.lock = os_lock_create();
        FUZZ_CHECK(c.lock);
        c.flags = flags;
        c.upload_timeout_ms = CLIENT_UPLOAD_TIMEOUT_DEFAULT_MS;
    }
    ~fake_client() { os_lock_destroy(c.lock); }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The statistics blocks that a job counts in are guarded by the
    // library's global lock.
    FUZZ_CHECK(library_attach(nullptr) == 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    fuzz_bytes in(data, size);
    uint8_t mode = in.byte();
    u32 client_flags = ((mode & 1) ? CLIENT_TLS : 0) | ((mode & 2) ? CLIENT_PLAIN_UPLOADS : 0);
    size_t got = 0;
    const uint8_t* rest = in.take(in.left(), &got);

    std::string body;
    if (mode & 4) {
        json_t* doc = json_pack("{s:{s:s%}}", "result", "proxy", (const char*)rest, got);
        if (!doc) return 0;  // not UTF-8
        char* text = json_dumps(doc, JSON_COMPACT);
        json_decref(doc);
        FUZZ_CHECK(text);
        body = text;
        free(text);
    } else {
        body.assign((const char*)rest, got);
    }

    // What the answer holds, as a JSON reader sees it.
    std::string url, message;
    bool is_json = false, has_url = false, has_message = false;
    json_error_t error;
    json_t* doc = json_loadb(body.data(), body.size(), 0, &error);
    if (doc) {
        is_json = true;
        json_t* proxy = json_object_get(json_object_get(doc, "result"), "proxy");
        json_t* text = json_object_get(json_object_get(doc, "error"), "message");
        has_url = json_is_string(proxy);
        if (has_url) url.assign(json_string_value(proxy));
        has_message = json_is_string(text);
        if (has_message) message.assign(json_string_value(text));
        json_decref(doc);
    }

    fake_client client(client_flags);
    upload_job* job = upload_job_new(&client.c);
    FUZZ_CHECK(job);
    upload_stats_started(job, 0);
    response* answer = response_new();
    FUZZ_CHECK(answer);
    answer->body = (u8*)malloc(body.size() ? body.size() : 1);
    FUZZ_CHECK(answer->body);
    memcpy(answer->body, body.data(), body.size());
    answer->body_length = (u32)body.size();
    answer->body_kind = TARVEX_BODY_JSON;
    answer->part_count = 1;
    answer->part = answer->body;
    answer->length = answer->body_length;

    char* out_message = nullptr;
    u32 rc = upload_add_answer_parse(job, answer, &out_message);
    FUZZ_CHECK(rc == 0 || rc == TARVEX_EINVAL || rc == TARVEX_ENOUPLOAD ||
               rc == TARVEX_ENOSSLUPLOAD || rc == TARVEX_ENOMEM);
    if (!is_json) FUZZ_CHECK(rc == TARVEX_EINVAL);
    if (is_json && !has_url) FUZZ_CHECK(rc == TARVEX_ENOUPLOAD);
    if (rc == TARVEX_ENOUPLOAD && has_message) {
        FUZZ_CHECK(out_message != nullptr);
        FUZZ_CHECK(message == out_message);
    } else {
        FUZZ_CHECK(out_message == nullptr);
    }
    if (rc == 0) {
        FUZZ_CHECK(has_url);
        check_accepted(job, url, client_flags);
    } else {
        FUZZ_CHECK(job->request.path == nullptr);
    }
    if (rc == TARVEX_ENOSSLUPLOAD) {
        FUZZ_CHECK(starts_nocase(url, "http:"));
        FUZZ_CHECK((client_flags & CLIENT_TLS) && !(client_flags & CLIENT_PLAIN_UPLOADS));
    }

    free(out_message);
    response_free(answer);
    upload_stats_final(job, rc);
    upload_job_free(job);
    FUZZ_CHECK(client.c.uploads_pending == 0);
    return 0;
}
