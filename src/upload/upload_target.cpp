// The upload address named by the registration answer, and the answer of
// the transfer.
#include "upload/upload_target.h"

#include <event2/http.h>
#include <event2/util.h>
#include <jansson.h>
#include <stdlib.h>
#include <string.h>

#include "discovery/server_name.h"
#include "engine/client.h"
#include "tarvex.h"
#include "upload/upload_job.h"
#include "upload/upload_stats.h"

static int scheme_is(const char* scheme, const char* name) {
    return evutil_ascii_strcasecmp(scheme, name) == 0;
}

// 1 when the host is made of digits and dots only, the characters of a
// dotted IPv4 text: the address parser also takes a sign before each
// number ("+1.0.0.1"), which is neither such a text nor a host name.
static int digits_and_dots(const char* host) {
    if (!*host) return 0;
    for (const char* p = host; *p; p++)
        if (!((*p >= '0' && *p <= '9') || *p == '.')) return 0;
    return 1;
}

// 1 when every dot-separated label of the host fits the 63 bytes that a DNS
// name allows.
static int labels_fit(const char* host) {
    size_t run = 0;
    for (const char* p = host; *p; p++) {
        run = *p == '.' ? 0 : run + 1;
        if (run > 63) return 0;
    }
    return 1;
}

// The target's host, its address when it is a dotted IPv4 text, and its
// port; 0, 22 or 12.
static u32 target_host_set(upload_job* job, const char* host, int port, int https) {
    u32 addr = 0;
    int literal = digits_and_dots(host) && evutil_inet_pton(IPV4_FAMILY_INET, host, &addr) == 1;
    // A name follows the host-name rule of the configuration document.
    if (!literal && (server_name_check(host, strlen(host)) != 0 || !labels_fit(host)))
        return TARVEX_EINVAL;
    if (port != -1 && (port < 1 || port > 65535)) return TARVEX_EINVAL;
    char* copy = strdup(host);
    if (!copy) return TARVEX_ENOMEM;
    free(job->target.host);
    job->target.host = copy;
    job->target.host_length = (u32)strlen(copy);
    if (literal) job->target.addr.addr = addr;
    if (port != -1) {
        if (https)
            job->target.https_port = (u16)port;
        else
            job->target.http_port = (u16)port;
    }
    return 0;
}

// The path and the query, without the fragment.
static u32 target_path_set(upload_job* job, const char* path, const char* query) {
    size_t n = strlen(path) + (query ? strlen(query) + 1 : 0) + 1;
    char* target = (char*)malloc(n);
    if (!target) return TARVEX_ENOMEM;
    strcpy(target, path);
    if (query) {
        strcat(target, "?");
        strcat(target, query);
    }
    free(job->request.path);
    job->request.path = target;
    return 0;
}

static u32 url_apply_parsed(upload_job* job, const evhttp_uri* uri) {
    const char* scheme = evhttp_uri_get_scheme(uri);
    if (!scheme) return TARVEX_EINVAL;
    int https;
    if (scheme_is(scheme, "https")) {
        https = 1;
    } else if (scheme_is(scheme, "http")) {
        https = 0;
    } else {
        return TARVEX_EINVAL;
    }
    // Credentials in the address would go nowhere the library could keep
    // them safe: such an address is refused.
    if (evhttp_uri_get_userinfo(uri)) return TARVEX_EINVAL;
    const char* host = evhttp_uri_get_host(uri);
    if (!host || !*host) return TARVEX_EINVAL;
    const char* path = evhttp_uri_get_path(uri);
    if (!path || !*path) return TARVEX_EINVAL;

    if (!https && job->client && !client_plain_allowed(job->client)) return TARVEX_ENOSSLUPLOAD;
    u32 rc = target_host_set(job, host, evhttp_uri_get_port(uri), https);
    if (rc == 0) rc = target_path_set(job, path, evhttp_uri_get_query(uri));
    if (rc != 0) return rc;
    if (https) {
        job->request.flags |= UPLOAD_REQUEST_HTTPS;
    } else {
        job->request.flags &= ~(u32)UPLOAD_REQUEST_HTTPS;
        if (job->flags & UPLOAD_JOB_TLS_STATS) upload_stats_to_plain(job);
    }
    return 0;
}

u32 upload_url_apply(upload_job* job, const char* url) {
    evhttp_uri* uri = evhttp_uri_parse(url);
    if (!uri) return TARVEX_EINVAL;
    u32 rc = url_apply_parsed(job, uri);
    evhttp_uri_free(uri);
    return rc;
}

u32 upload_add_answer_parse(upload_job* job, const response* answer, char** message_out) {
    *message_out = NULL;
    if (!answer->part || answer->length == 0) return TARVEX_EINVAL;
    json_error_t error;
    json_t* doc = json_loadb((const char*)answer->part, answer->length, 0, &error);
    if (!doc) return TARVEX_EINVAL;
    u32 rc;
    json_t* proxy = json_object_get(json_object_get(doc, "result"), "proxy");
    if (json_is_string(proxy)) {
        rc = upload_url_apply(job, json_string_value(proxy));
    } else {
        rc = TARVEX_ENOUPLOAD;
        json_t* message = json_object_get(json_object_get(doc, "error"), "message");
        if (json_is_string(message)) {
            *message_out = strdup(json_string_value(message));
            if (!*message_out) rc = TARVEX_ENOMEM;
        }
    }
    json_decref(doc);
    return rc;
}

static char* string_member_dup(json_t* doc, const char* key) {
    json_t* v = json_object_get(doc, key);
    return json_is_string(v) ? strdup(json_string_value(v)) : NULL;
}

void upload_answer_parse(const response* answer, char** status_text, char** file_uid) {
    *status_text = NULL;
    *file_uid = NULL;
    if (!answer || answer->body_kind != TARVEX_BODY_JSON || !answer->body) return;
    json_error_t error;
    json_t* doc = json_loadb((const char*)answer->body, answer->body_length, 0, &error);
    if (!doc) return;
    *status_text = string_member_dup(doc, "status");
    *file_uid = string_member_dup(doc, "file_uid");
    json_decref(doc);
}
