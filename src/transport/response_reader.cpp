// Feeding the bytes of a connection through the HTTP parser into the
// status, headers and body of each response.
#include "transport/response_reader.h"

#include <stdlib.h>
#include <string.h>

#include "foundation/ascii_case.h"
#include "tarvex.h"
#include "transport/body_decoder.h"

static response_reader* reader_of(http_parser* p) { return (response_reader*)p->data; }

// ---------------------------------------------------------------- challenges

static void challenges_free(response_reader* r) {
    list_link* node;
    while ((node = list_pop_front(&r->challenges)) != NULL) {
        auth_challenge* c = list_entry(node, auth_challenge, links);
        free(c->value);
        free(c);
    }
}

// Moves the Proxy-Authenticate value just collected (empty ones too) to the
// tail of the challenge list, in an allocation of its own size (the
// collecting buffer grows in pages and is kept for the next value). 0 or
// -1 when memory runs out.
static int challenge_push(response_reader* r) {
    if (!r->value.data) return 0;
    u32 length = (u32)r->value.length;
    auth_challenge* c = (auth_challenge*)malloc(sizeof(auth_challenge));
    char* value = (char*)malloc((size_t)length + 1);
    if (!c || !value) {
        free(c);
        free(value);
        return -1;
    }
    memcpy(value, r->value.data, (size_t)length + 1);
    r->value.length = 0;
    r->value.data[0] = 0;
    list_init(&c->links);
    c->value = value;
    c->value_length = length;
    list_add_tail(&r->challenges, &c->links);
    return 0;
}

// 1 while fewer values than READER_CHALLENGE_MAX are kept: a proxy that
// sends thousands of them gets the first few dozen read.
static int challenge_room(const response_reader* r) {
    u32 n = 0;
    for (const list_link* l = r->challenges.next; l != &r->challenges; l = l->next)
        if (++n >= READER_CHALLENGE_MAX) return 0;
    return 1;
}

// Appends a piece of a Proxy-Authenticate value. The limit applies to the
// whole value, so the outcome does not depend on how the bytes were split.
static int challenge_append(response_reader* r, const char* piece, size_t count) {
    return growbuf_append(&r->value, piece, count) == 0 ? 0 : -1;
}

// ---------------------------------------------------------------- recognised values

// Reads a decimal number the way "%d" would (leading blanks, a sign, digits,
// anything after them ignored) without its undefined behaviour on overflow.
// Only values from 0 to INT32_MAX are accepted.
static int read_decimal(const char* text, u32 length, u32* out) {
    u32 i = 0;
    while (i < length && (text[i] == ' ' || text[i] == '\t')) i++;
    if (i < length && text[i] == '+') i++;
    if (i >= length || text[i] < '0' || text[i] > '9') return -1;
    u64 value = 0;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; i++) {
        value = value * 10 + (u64)(text[i] - '0');
        if (value > 0x7FFFFFFFu) return -1;
    }
    *out = (u32)value;
    return 0;
}

static void value_apply(response_reader* r) {
    const char* v = r->short_buffer;
    u32 n = r->short_length;
    if (n == 0 || n >= READER_SHORT_CAPACITY) return;
    switch (r->header_id) {
    case READER_HDR_CONTENT_TYPE:
        if (ascii_span_equal_nocase(v, n, "application/octet-stream"))
            r->content_flags |= READER_BODY_OCTETS;
        else if (ascii_span_equal_nocase(v, n, "application/json"))
            r->content_flags |= READER_BODY_JSON;
        else if (ascii_span_equal_nocase(v, n, "text/plain"))
            r->content_flags |= READER_BODY_TEXT;
        break;
    case READER_HDR_CONTENT_LENGTH:
        // The parser reads the length itself, as a 64-bit number, and the
        // body is sized from its field when the headers are complete.
        break;
    case READER_HDR_CONTENT_ENCODING:
        if (ascii_span_equal_nocase(v, n, "deflate"))
            r->content_flags |= READER_DEFLATE;
        else if (ascii_span_equal_nocase(v, n, "gzip"))
            r->content_flags |= READER_GZIP;
        break;
    case READER_HDR_PROCESSING_TIME: {
        u32 ms;
        if (read_decimal(v, n, &ms) == 0) r->processing_time = ms;
        break;
    }
    default: break;
    }
}

// Finishes the header whose value was being collected.
static int header_finish(response_reader* r) {
    if (r->header_state == READER_VALUE)
        value_apply(r);
    else if (r->header_state == READER_CHALLENGE)
        return challenge_push(r);
    return 0;
}

static u8 header_classify(const char* name, u32 length) {
    static const struct {
        const char* name;
        u8 id;
    } k_names[] = {
        {"Content-Type", READER_HDR_CONTENT_TYPE},
        {"Content-Length", READER_HDR_CONTENT_LENGTH},
        {"Content-Encoding", READER_HDR_CONTENT_ENCODING},
        {"Proxy-Authenticate", READER_HDR_PROXY_AUTHENTICATE},
        {"X-Processing-Time", READER_HDR_PROCESSING_TIME},
    };
    if (length == 0 || length >= READER_SHORT_CAPACITY) return READER_HDR_NONE;
    for (size_t i = 0; i < sizeof k_names / sizeof k_names[0]; i++)
        if (ascii_span_equal_nocase(name, length, k_names[i].name)) return k_names[i].id;
    return READER_HDR_NONE;
}

// ---------------------------------------------------------------- parser callbacks

static int on_message_begin(http_parser* p) {
    response_reader* r = reader_of(p);
    growbuf_free(&r->body);
    growbuf_free(&r->value);
    r->content_flags &= READER_EXPECT_CONNECT;
    r->header_state = READER_BETWEEN_HEADERS;
    r->header_id = READER_HDR_NONE;
    r->short_length = 0;
    r->processing_time = 0;
    body_decoder_release(r);
    r->decoder_ended = 0;
    r->discarded = 0;
    memset(&r->result, 0, sizeof r->result);
    return 0;
}

static void name_start(response_reader* r, const char* at, size_t length) {
    char c = length ? at[0] : 0;
    int candidate = c == 'c' || c == 'C' || c == 'x' || c == 'X' || c == 'p' || c == 'P';
    if (length >= 1 && length <= READER_SHORT_CAPACITY && candidate) {
        memcpy(r->short_buffer, at, length);
        r->short_length = (u8)length;
        r->header_id = READER_HDR_NONE;
        r->header_state = READER_NAME;
    } else {
        r->header_state = READER_SKIP_NAME;
    }
}

static int on_header_field(http_parser* p, const char* at, size_t length) {
    response_reader* r = reader_of(p);
    switch (r->header_state) {
    case READER_NAME:
        if (r->short_length + length <= READER_SHORT_CAPACITY) {
            memcpy(r->short_buffer + r->short_length, at, length);
            r->short_length = (u8)(r->short_length + length);
        } else {
            r->header_state = READER_SKIP_NAME;
        }
        return 0;
    case READER_SKIP_NAME: return 0;
    case READER_VALUE:
    case READER_CHALLENGE:
        if (header_finish(r) != 0) return -1;
        name_start(r, at, length);
        return 0;
    default: name_start(r, at, length); return 0;
    }
}

static int on_header_value(http_parser* p, const char* at, size_t length) {
    response_reader* r = reader_of(p);
    switch (r->header_state) {
    case READER_NAME:
        r->header_id = header_classify(r->short_buffer, r->short_length);
        if (r->header_id == READER_HDR_NONE) {
            r->header_state = READER_SKIP_VALUE;
            return 0;
        }
        if (r->header_id == READER_HDR_PROXY_AUTHENTICATE) {
            // The value before was pushed when its header ended.
            if (!challenge_room(r)) {
                r->header_state = READER_SKIP_VALUE;
                return 0;
            }
            r->header_state = READER_CHALLENGE;
            return challenge_append(r, at, length);
        }
        r->header_state = READER_VALUE;
        r->short_length = 0;
        // fall through: the piece is the value's first
        [[fallthrough]];
    case READER_VALUE:
        if (r->short_length + length > READER_SHORT_CAPACITY) {
            r->header_state = READER_SKIP_VALUE;
            return 0;
        }
        memcpy(r->short_buffer + r->short_length, at, length);
        r->short_length = (u8)(r->short_length + length);
        return 0;
    case READER_CHALLENGE: return challenge_append(r, at, length);
    case READER_SKIP_NAME: r->header_state = READER_BETWEEN_HEADERS; return 0;
    default: return 0;
    }
}

// The head's outcome, from the parser's view of the head just read.
static void result_fill(response_reader* r, const http_parser* p) {
    reader_result* out = &r->result;
    out->status = p->status_code;
    out->major = (u8)p->http_major;
    out->minor = (u8)p->http_minor;
    out->length_known = p->content_length != ~(u64)0 || (p->flags & F_CHUNKED) != 0;
    // HTTP/1.1 keeps the connection unless it says close; HTTP/1.0 (and
    // older) closes it unless it says keep-alive.
    if (p->http_major > 1 || (p->http_major == 1 && p->http_minor >= 1))
        out->close_wanted = (p->flags & F_CONNECTION_CLOSE) != 0;
    else
        out->close_wanted = (p->flags & F_CONNECTION_KEEP_ALIVE) == 0;
}

static int on_headers_complete(http_parser* p) {
    response_reader* r = reader_of(p);
    if (header_finish(r) != 0) return -1;
    r->header_state = READER_BETWEEN_HEADERS;
    r->content_flags |= READER_HEADERS_COMPLETE;
    result_fill(r, p);

    // The proxy accepted the tunnel: there is no body to wait for.
    if (p->status_code == HTTP_STATUS_OK && (r->content_flags & READER_EXPECT_CONNECT)) return 0;

    int encoded = (r->content_flags & (READER_DEFLATE | READER_GZIP)) != 0;
    u64 announced = p->content_length;  // all ones when the response has none
    int has_length = announced != ~(u64)0 && announced != 0;
    u32 capacity;
    if (has_length) {
        // An unencoded body longer than the limit is refused before any of
        // it is read; an encoded one is bounded as it is decoded.
        if (!encoded && announced > READER_BODY_LIMIT) return -1;
        capacity = announced > READER_BODY_PREALLOC_LIMIT ? (u32)READER_BODY_PREALLOC_LIMIT
                                                          : (u32)announced;
    } else {
        capacity = 1024;
    }
    // A CONNECT answer that announces a body, by length or in chunks, is
    // read to its end like any response.
    if (has_length || (p->flags & F_CHUNKED)) r->content_flags &= (u8)~READER_EXPECT_CONNECT;
    // Nothing of a 407's body is ever used: it is read and thrown away as
    // it arrives, so a proxy's long page costs no memory.
    if (p->status_code == HTTP_STATUS_PROXY_AUTHENTICATION_REQUIRED) {
        r->content_flags |= READER_DISCARD_BODY;
        return 0;
    }

    if (body_buffer_open(r, capacity, encoded) != 0) return -1;
    if (encoded && body_decoder_start(r) != 0) {
        growbuf_free(&r->body);
        return -1;
    }
    return 0;
}

static int on_body(http_parser* p, const char* at, size_t length) {
    response_reader* r = reader_of(p);
    if (r->content_flags & READER_EXPECT_CONNECT) return -1;
    if (r->content_flags & READER_DISCARD_BODY) {
        r->discarded += length;
        return r->discarded > READER_BODY_LIMIT ? -1 : 0;
    }
    if (!r->body.data) return -1;
    if (length > READER_BODY_LIMIT) return -1;
    if (r->decoder) return body_decoder_feed(r, (const u8*)at, (u32)length);
    return body_buffer_append(r, (const u8*)at, (u32)length);
}

static int on_message_complete(http_parser* p) {
    response_reader* r = reader_of(p);
    if (body_decoder_finish(r) != 0) return -1;
    r->result.complete = 1;
    http_parser_pause(p, 1);
    return 0;
}

const http_parser_settings response_reader_callbacks = {
    on_message_begin,     // on_message_begin
    NULL,                 // on_url
    NULL,                 // on_status
    on_header_field,      // on_header_field
    on_header_value,      // on_header_value
    on_headers_complete,  // on_headers_complete
    on_body,              // on_body
    on_message_complete,  // on_message_complete
    NULL,                 // on_chunk_header
    NULL,                 // on_chunk_complete
};

// ---------------------------------------------------------------- operations

static void parser_start(response_reader* r) {
    http_parser_init(&r->parser, HTTP_RESPONSE);
    r->parser.data = r;
}

void response_reader_init(response_reader* r) {
    memset(r, 0, sizeof *r);
    parser_start(r);
    growbuf_init(&r->value, READER_CHALLENGE_LIMIT, 0);
    growbuf_init(&r->body, READER_BODY_LIMIT, 0);
    list_init(&r->challenges);
}

int response_reader_feed(response_reader* r, const u8* bytes, u32 count, u32* consumed) {
    if (r->paused) {
        http_parser_pause(&r->parser, 0);
        r->paused = 0;
    }
    size_t taken = http_parser_execute(&r->parser, &response_reader_callbacks, (const char*)bytes,
                                       bytes ? count : 0);
    if (consumed) *consumed = (u32)taken;
    enum http_errno err = HTTP_PARSER_ERRNO(&r->parser);
    if (err == HPE_OK) {
        if (taken < (bytes ? count : 0)) return 0;
        const u8 both = READER_HEADERS_COMPLETE | READER_EXPECT_CONNECT;
        if ((r->content_flags & both) != both) return 0;
        r->result.complete = 1;
        return 1;
    }
    if (err == HPE_PAUSED) {
        r->paused = 1;
        return 1;
    }
    return -1;
}

u32 response_reader_take_body(response_reader* r, u8** body, u32* length) {
    if (!r || !body || !length || !r->paused) return TARVEX_EINVAL;
    u64 n;
    *body = growbuf_take(&r->body, &n);
    *length = (u32)n;
    return 0;
}

const reader_result* response_reader_result(const response_reader* r) { return &r->result; }

int response_reader_ends_with_connection(const response_reader* r) {
    const http_parser* p = &r->parser;
    return p->status_code != 0 && p->http_major == 1 && p->http_minor == 0 &&
           p->content_length == ~(u64)0;
}

void response_reader_prepare(response_reader* r) {
    growbuf_free(&r->body);
    growbuf_free(&r->value);
    r->processing_time = 0;
    r->parser.status_code = 0;
    memset(&r->result, 0, sizeof r->result);
    challenges_free(r);
}

void response_reader_reset(response_reader* r) { parser_start(r); }

void response_reader_expect_connect(response_reader* r) {
    r->content_flags |= READER_EXPECT_CONNECT;
}

void response_reader_after_connect(response_reader* r) {
    if (!(r->content_flags & READER_EXPECT_CONNECT)) return;
    parser_start(r);
    r->content_flags &= (u8)~READER_EXPECT_CONNECT;
}

void response_reader_clear(response_reader* r) {
    growbuf_free(&r->body);
    growbuf_free(&r->value);
    challenges_free(r);
    body_decoder_release(r);
}
