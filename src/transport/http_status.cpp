// Status codes of complete answers as result codes and responses.
#include "transport/http_status.h"

#include <string.h>

#include "transport/http_conn.h"
#include "transport/response.h"

static int body_is_invalid_client_id(const response_reader* r) {
    // sizeof counts the literal's zero byte, so one comes off; the length test goes first so that
    // memcmp never reads past a shorter body.
    const u32 n = (u32)(sizeof HTTP_INVALID_CLIENT_ID_BODY - 1);
    return r->body.data && r->body.length == n &&
           memcmp(r->body.data, HTTP_INVALID_CLIENT_ID_BODY, n) == 0;
}

// The ranges go before the single statuses: 302 becomes TARVEX_EHTTPSTATUS, 503 TARVEX_E5XX, 600
// and above TARVEX_EINVAL. Only 400 to 499 reach the tests for 404, 407 and 403, and the rest of
// them, such as 429, get TARVEX_E4XX.
static u32 status_result(const response_reader* r, unsigned status) {
    if (status == HTTP_STATUS_OK) return TARVEX_OK;
    if (status >= HTTP_STATUS_CLASS_END) return TARVEX_EINVAL;
    if (status < HTTP_STATUS_CLASS_4XX) return TARVEX_EHTTPSTATUS;
    if (status >= HTTP_STATUS_CLASS_5XX) return TARVEX_E5XX;
    if (status == HTTP_STATUS_NOT_FOUND) return TARVEX_E404;
    if (status == HTTP_STATUS_PROXY_AUTHENTICATION_REQUIRED) return TARVEX_E407;
    if (status == HTTP_STATUS_FORBIDDEN)
        return body_is_invalid_client_id(r) ? TARVEX_ECLIENTID : TARVEX_E403;
    return TARVEX_E4XX;
}

static u32 body_kind(u8 content_flags) {
    // JSON wins when both bits are set.
    if (content_flags & READER_BODY_JSON) return TARVEX_BODY_JSON;
    if (content_flags & READER_BODY_TEXT) return TARVEX_BODY_TEXT;
    return TARVEX_BODY_OTHER;
}

u32 http_conn_status_map(http_conn* c, response** out) {
    *out = NULL;
    response_reader* r = &c->reader;
    unsigned status = response_reader_result(r)->status;
    u32 rc = status_result(r, status);
    // Done before the response is made, so that a 200 answer gives proxy_step_reopen its full
    // three resends again even when response_new fails.
    if (status == HTTP_STATUS_OK) {
        c->flags &= ~(u32)HTTP_CONN_RESENT;
        c->resend_count = 0;
    }
    response* resp = response_new();
    if (!resp) return TARVEX_ENOMEM;
    resp->status = rc;
    if (status == HTTP_STATUS_OK) {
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
