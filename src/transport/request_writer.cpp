// Writing a request's head, or a CONNECT request, into the output text.
#include "transport/request_writer.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/growbuf.h"
#include "tarvex.h"
#include "transport/http_conn_flags.h"

// The version number in the User-Agent comes from the build, as the
// library's version text does.
#define USER_AGENT_LINE                                                                            \
  "User-Agent: VEMO v" TARVEX_VERSION_TEXT " Dec 15 2016 12:51:50 windows_amd64\r\n"

// Each line brings its own line end, but the block has no blank line: more header lines follow it,
// and the builder ends the head.
static const char k_direct_block[] = USER_AGENT_LINE "Accept: */*\r\n"
                                                     "Connection: Keep-Alive\r\n"
                                                     "Accept-Encoding: gzip,deflate\r\n";

static const char k_proxy_block[] = USER_AGENT_LINE "Accept: */*\r\n"
                                                    "Connection: Keep-Alive\r\n"
                                                    "Proxy-Connection: Keep-Alive\r\n"
                                                    "Accept-Encoding: gzip,deflate\r\n";

static const char k_user_agent_line[] = USER_AGENT_LINE;

// Texts longer than this are refused outright, so every size below is far
// from wrapping.
static const u64 k_text_limit = 0x7FFFFFFFu;

// The text being written. The first failed append makes the writer fail
// and every later one do nothing, so a failed text is never handed out with
// a piece missing.
struct text_writer {
    growbuf text;
    u32 rc;
};

static void put(text_writer* w, const void* bytes, u64 count) {
    if (w->rc == TARVEX_OK) w->rc = growbuf_append(&w->text, bytes, count);
}

static void put_text(text_writer* w, const char* text) { put(w, text, strlen(text)); }

// A host of length 0 counts as none. The host is written by its length, so no zero byte behind it
// is relied on.
static int has_host(const endpoint* ep) { return ep && ep->host && ep->host_length > 0; }

// Lets through 0x21 to 0x7E only. A space, CR or LF in a host or path would otherwise end the
// request line early or start a header line of its own. An empty text passes.
int http_token_ok(const char* bytes, u64 count) {
    for (u64 i = 0; i < count; i++) {
        unsigned char c = (unsigned char)bytes[i];
        if (c < 0x21 || c > 0x7E) return 0;
    }
    return 1;
}

static u32 check_inputs(const http_text_input* in, int check_path) {
    if (has_host(in->target)) {
        // The limit is tested before the scan, which runs over host_length bytes.
        if (in->target->host_length > k_text_limit) return TARVEX_EINVAL;
        if (!http_token_ok(in->target->host, in->target->host_length)) return TARVEX_EINVAL;
    }
    if (check_path && in->request && in->request->path) {
        size_t n = strlen(in->request->path);
        if (n > k_text_limit || !http_token_ok(in->request->path, n)) return TARVEX_EINVAL;
    }
    if (in->identity_length > k_text_limit) return TARVEX_EINVAL;
    return 0;
}

// Sizes the text buffer from an upper-bound estimate, so that it is one
// allocation in the usual case. An extra line may carry credentials: such a
// text is wiped wherever it is left behind before it is handed out.
static int writer_open(text_writer* w, u64 size, const refbuf* extra) {
    growbuf_init(&w->text, k_text_limit, extra ? GROWBUF_WIPE : 0);
    w->rc = growbuf_reserve(&w->text, size);
    return w->rc == TARVEX_OK;
}

// Wraps the finished text in a refbuf; the zero byte behind it is not
// counted in its length.
static u32 writer_finish(text_writer* w, refbuf** out) {
    // Any failure while writing, a text over the limit included, comes out as TARVEX_ENOMEM. The
    // cast of the length below loses nothing, as k_text_limit fits in 32 bits.
    if (w->rc != TARVEX_OK) {
        growbuf_free(&w->text);
        return TARVEX_ENOMEM;
    }
    u64 length = w->text.length;
    u8* data = w->text.data;
    refbuf* buf = refbuf_new(data, (u32)length);
    if (!buf) {
        growbuf_free(&w->text);
        return TARVEX_ENOMEM;
    }
    // The growbuf gives up the bytes only now that the refbuf holds them; until then it is their
    // owner, and the failure path above frees them through it.
    growbuf_take(&w->text, NULL);
    *out = buf;
    return 0;
}

// The constants cover the fixed text with a little to spare: "X-Tarvex-Report: 1" and its line end
// are 20 bytes and count 21. A direct GET with an 11-byte host, a 2-byte path and no identity
// gives 21 + 2 + 20 + 135 = 178. Whoever adds a header line should raise the matching number, or
// the text may need a second allocation.
u64 http_request_size(const http_text_input* in) {
    const request_desc* rq = in->request;
    const endpoint* ep = in->target;
    u64 size = 21 + (u64)in->identity_length;
    if (rq && rq->path) size += strlen(rq->path);
    if (has_host(ep)) size += (u64)ep->host_length + 9;
    if (rq && (rq->flags & REQUEST_FLAG_REPORT)) size += 21;
    if (in->conn_flags & HTTP_CONN_SECOND_SERVER) size += 23;
    if (rq && rq->body) size += 80;
    if (in->conn_flags & HTTP_CONN_VIA_PROXY)
        size += 180 + (has_host(ep) ? (u64)ep->host_length : 16);
    else
        size += 135;
    return size;
}

// The request must not be NULL, though its body may be, which gives a length of 0. The lines are
// written without a closing zero byte, and the return value is their length.
u32 http_content_headers(const http_text_input* in, char* out) {
    const request_desc* rq = in->request;
    u32 n = 0;
    const char* type = NULL;
    if (rq->content_type == REQUEST_CONTENT_OCTETS)
        type = "Content-Type: application/octet-stream\r\n";
    else if (rq->content_type == REQUEST_CONTENT_JSON)
        type = "Content-Type: application/json\r\n";
    if (type) {
        size_t len = strlen(type);
        memcpy(out, type, len);
        n += (u32)len;
    }
    char number[12];
    snprintf(number, sizeof number, "%u", rq->body ? rq->body->len : 0u);
    static const char k_length[] = "Content-Length: ";
    memcpy(out + n, k_length, sizeof k_length - 1);
    n += sizeof k_length - 1;
    size_t digits = strlen(number);
    memcpy(out + n, number, digits);
    n += (u32)digits;
    out[n++] = '\r';
    out[n++] = '\n';
    return n;
}

// Writes the head only: the body is announced by its length, but its bytes are not in the text.
// The extra lines are copied, and the caller keeps its reference to them.
u32 http_request_build(const http_text_input* in, refbuf* extra, refbuf** out) {
    if (!in || !out) return TARVEX_EINVAL;
    *out = NULL;
    u32 rc = check_inputs(in, 1);
    if (rc) return rc;

    const request_desc* rq = in->request;
    const endpoint* ep = in->target;
    int via_proxy = (in->conn_flags & HTTP_CONN_VIA_PROXY) != 0;
    int with_body = rq && rq->body;

    text_writer w;
    if (!writer_open(&w, http_request_size(in) + (extra ? extra->len : 0), extra)) {
        growbuf_free(&w.text);
        return TARVEX_ENOMEM;
    }

    put_text(&w, with_body ? "POST " : "GET ");
    if (via_proxy) {
        put_text(&w, "http://");
        if (has_host(ep)) put(&w, ep->host, ep->host_length);
    }
    put_text(&w, "/");
    // Leading slashes are dropped because one was just written: "//a/b" goes out as "/a/b", and a
    // NULL path as "/".
    if (rq && rq->path) {
        const char* p = rq->path;
        while (*p == '/') p++;
        put_text(&w, p);
    }
    put_text(&w, " HTTP/1.1\r\n");
    if (has_host(ep)) {
        put_text(&w, "Host: ");
        put(&w, ep->host, ep->host_length);
        put_text(&w, "\r\n");
    }
    put_text(&w, via_proxy ? k_proxy_block : k_direct_block);
    // Copied as it stands, so it must consist of whole header lines with their line ends;
    // otherwise the next header would run into its last line. The same holds for the extra lines
    // below.
    if (in->identity && in->identity_length) put(&w, in->identity, in->identity_length);
    if (in->conn_flags & HTTP_CONN_SECOND_SERVER) put_text(&w, "X-Tarvex-Fallback: 1\r\n");
    if (rq && (rq->flags & REQUEST_FLAG_REPORT)) put_text(&w, "X-Tarvex-Report: 1\r\n");
    if (with_body) {
        // The longest case is 68 bytes: 40 for the octet-stream line and 28 for a length of ten
        // digits.
        char lines[80];
        u32 n = http_content_headers(in, lines);
        put(&w, lines, n);
    }
    if (extra) put(&w, extra->data, extra->len);
    put_text(&w, "\r\n");
    return writer_finish(&w, out);
}

u32 http_connect_build(const http_text_input* in, refbuf* extra, refbuf** out) {
    if (!in || !out) return TARVEX_EINVAL;
    *out = NULL;
    const endpoint* ep = in->target;
    if (!has_host(ep)) return TARVEX_ENOMEM;
    // A CONNECT names only host and port, so the path is not checked.
    u32 rc = check_inputs(in, 0);
    if (rc) return rc;

    text_writer w;
    // Host and port are written twice. With two ports of at most 6 bytes, such as ":65535", the
    // rest takes 96 bytes plus the version text, which leaves 21 of the 117 for the latter.
    if (!writer_open(&w, 2 * (u64)ep->host_length + 117 + (extra ? extra->len : 0), extra)) {
        growbuf_free(&w.text);
        return TARVEX_ENOMEM;
    }

    char port[16];
    snprintf(port, sizeof port, ":%hu", ep->https_port);

    put_text(&w, "CONNECT ");
    put(&w, ep->host, ep->host_length);
    put_text(&w, port);
    put_text(&w, " HTTP/1.1\r\nHost: ");
    put(&w, ep->host, ep->host_length);
    put_text(&w, port);
    put_text(&w, "\r\n");
    put_text(&w, k_user_agent_line);
    if (extra) put(&w, extra->data, extra->len);
    put_text(&w, "\r\n");
    return writer_finish(&w, out);
}
