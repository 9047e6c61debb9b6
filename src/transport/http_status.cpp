// Status codes of complete answers as result codes and responses.
#include "transport/http_status.h"

#include <string.h>

#include "transport/http_conn.h"
#include "transport/response.h"

static int body_is_invalid_client_id(const response_reader* r) {
    const u32 n = (u32)(sizeof HTTP_INVALID_CLIENT_ID_BODY - 1);
    return r->body && r->body_length == n && memcmp(r->body, HTTP_INVALID_CLIENT_ID_BODY, n) == 0;
}

static u32 status_result(const response_reader* r, unsigned status) {
    if (status == 200) return 0;
    if (status >= 600) return 22;
    if (status < 400) return 20014;
    if (status >= 500) return 20013;
    if (status == 404) return 20011;
    if (status == 407) return 20031;
    if (status == 403) return body_is_invalid_client_id(r) ? 20030 : 20029;
    return 20012;
}

static u32 body_kind(u8 content_flags) {
    if (content_flags & READER_BODY_JSON) return TARVEX_BODY_JSON;
    if (content_flags & READER_BODY_TEXT) return TARVEX_BODY_TEXT;
    return TARVEX_BODY_OTHER;
}

u32 http_conn_status_map(http_conn* c, response** out) {
    *out = NULL;
    response_reader* r = &c->reader;
    unsigned status = r->parser.status_code;
    u32 rc = status_result(r, status);
    if (status == 200) {
        c->flags &= ~(u32)HTTP_CONN_RESENT;
        c->resend_count = 0;
    }
    response* resp = response_new();
    if (!resp) return 12;
    resp->status = rc;
    if (status == 200) {
        u8* body = NULL;
        u32 length = 0;
        if (response_reader_take_body(r, &body, &length) == 0) {
            resp->body = body;
            resp->body_length = length;
        }
        resp->processing_ms = r->processing_time;
        resp->body_kind = body_kind(r->content_flags);
    }
    *out = resp;
    return rc;
}
