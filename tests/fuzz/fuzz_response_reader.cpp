// The response reader fed the way a connection feeds it.
//
// Input: byte 0 chooses the mode, bytes 1 to 4 seed the split points, the
// rest is the stream.
// - Raw mode (bit 0 clear): the rest is a stream of responses as a server
//   or proxy would send it. It is read once in one piece and once in pieces
//   of random lengths; both readings must give the same answers (status,
//   version, flags, processing time, body, challenges) at the same stream
//   positions, and each answer's buffers must lie within their lengths.
// - Built mode (bit 0 set): the rest is a body and a few choices. The
//   target frames it itself (Content-Length, chunked with random chunk
//   sizes, or until the end of an HTTP/1.0 connection), encodes it (none,
//   gzip, zlib) and adds Proxy-Authenticate values for a 407; the reader
//   must hand back exactly that body and those values.
#include <stdint.h>
#include <string.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "transport/response_reader.h"

namespace {

struct answer {
    int rc;  // 1 a complete answer, -1 a parse failure, -2 bytes not taken
    size_t position;
    unsigned status;
    unsigned major, minor;
    unsigned flags;
    unsigned close;
    u32 processing_time;
    std::string body;
    std::vector<std::string> challenges;

    bool operator==(const answer& o) const {
        return rc == o.rc && position == o.position && status == o.status && major == o.major &&
               minor == o.minor && flags == o.flags && close == o.close &&
               processing_time == o.processing_time && body == o.body && challenges == o.challenges;
    }
};

// The buffers of a reader after a complete answer: every length within
// its capacity and limit, every text and every collected body followed by
// its zero byte.
void check_buffers(const response_reader* r) {
    FUZZ_CHECK(r->body.length <= READER_BODY_LIMIT);
    if (r->body.data) {
        FUZZ_CHECK(r->body.length <= r->body.capacity);
        FUZZ_CHECK(r->body.data[r->body.length] == 0);
    } else {
        FUZZ_CHECK(r->body.length == 0);
    }
    // A complete message has released its decoder; the headers of an
    // accepted CONNECT are an answer before any body.
    if (!(r->content_flags & READER_EXPECT_CONNECT)) FUZZ_CHECK(r->decoder == NULL);
    for (const list_link* l = r->challenges.next; l != &r->challenges; l = l->next) {
        const auth_challenge* c = list_entry(l, auth_challenge, links);
        FUZZ_CHECK(c->value_length <= READER_CHALLENGE_LIMIT);
        FUZZ_CHECK(c->value[c->value_length] == 0);
    }
    FUZZ_CHECK(r->short_length <= READER_SHORT_CAPACITY);
}

answer answer_take(response_reader* r, int rc, size_t position) {
    answer a{};
    a.rc = rc;
    a.position = position;
    if (rc != 1) return a;
    check_buffers(r);
    a.status = r->parser.status_code;
    a.major = r->parser.http_major;
    a.minor = r->parser.http_minor;
    a.flags = r->content_flags;
    a.close = (r->parser.flags & F_CONNECTION_CLOSE) != 0;
    a.processing_time = r->processing_time;
    for (const list_link* l = r->challenges.next; l != &r->challenges; l = l->next) {
        const auth_challenge* c = list_entry(l, auth_challenge, links);
        a.challenges.emplace_back(c->value, c->value_length);
    }
    u8* body = NULL;
    u32 length = 0;
    if (!(r->content_flags & READER_EXPECT_CONNECT)) {
        FUZZ_CHECK(response_reader_take_body(r, &body, &length) == 0);
        // Unencoded, a body is never longer than the bytes that carried it.
        if (!(a.flags & (READER_GZIP | READER_DEFLATE))) FUZZ_CHECK(length <= position);
        if (body) a.body.assign((const char*)body, length);
        free(body);
    }
    return a;
}

// Reads a stream as a connection does: after each complete answer the
// reader is prepared for the next request; a CONNECT answer of 200 opens
// the tunnel, after which the rest is read as the tunnel's answers; a 407
// to a CONNECT is answered by another CONNECT. Ends at a failure, at a
// CONNECT refused otherwise, or at the end of the stream, where the end of
// the connection is fed. A CONNECT answer is fed byte by byte: nothing
// comes through a tunnel before the client has spoken into it, so the
// answer always ends a piece.
std::vector<answer> read_stream(const u8* data, size_t size, bool connect, fuzz_splits splits) {
    std::vector<answer> out;
    response_reader r;
    response_reader_init(&r);
    if (connect) response_reader_expect_connect(&r);
    size_t pos = 0;
    int rc = 0;
    while (pos < size) {
        size_t piece = splits.next(size - pos);
        if (connect) piece = 1;
        u32 used = 0;
        rc = response_reader_feed(&r, data + pos, (u32)piece, &used);
        FUZZ_CHECK(used <= piece);
        pos += used;
        if (rc == 0 && used < piece) rc = -2;
        if (rc != 1) {
            if (rc != 0) {
                out.push_back(answer_take(&r, rc, 0));
                break;
            }
            continue;
        }
        answer a = answer_take(&r, rc, pos);
        out.push_back(a);
        if (connect) {
            if (a.status == 200) {
                response_reader_after_connect(&r);
                connect = false;
            } else if (a.status == 407) {
                response_reader_prepare(&r);
                response_reader_expect_connect(&r);
            } else {
                break;
            }
        } else {
            response_reader_prepare(&r);
        }
        rc = 0;
    }
    if (rc == 0) {
        rc = response_reader_feed(&r, NULL, 0, NULL);
        out.push_back(answer_take(&r, rc, pos));
    }
    response_reader_clear(&r);
    return out;
}

void dump(const char* how, const std::vector<answer>& answers) {
    fprintf(stderr, "read %s:\n", how);
    for (const answer& a : answers)
        fprintf(
            stderr,
            "  rc %d at %zu: status %u %u.%u flags %#x close %u time %u body %zu challenges %zu\n",
            a.rc, a.position, a.status, a.major, a.minor, a.flags, a.close, a.processing_time,
            a.body.size(), a.challenges.size());
}

void raw_mode(uint8_t mode, uint32_t seed, const u8* data, size_t size) {
    bool connect = (mode & 2) != 0;
    uint32_t max_piece = 1 + (mode >> 2) * 4;  // 1 to 253 bytes
    std::vector<answer> whole = read_stream(data, size, connect, fuzz_splits(seed, 0));
    std::vector<answer> split = read_stream(data, size, connect, fuzz_splits(seed, max_piece));
    bool same = whole.size() == split.size();
    for (size_t i = 0; same && i < whole.size(); i++) same = whole[i] == split[i];
    if (!same) {
        dump("in one piece", whole);
        dump("in pieces", split);
    }
    FUZZ_CHECK(same);
}

std::string compress(const std::string& data, int window_bits) {
    z_stream z{};
    FUZZ_CHECK(deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8,
                            Z_DEFAULT_STRATEGY) == Z_OK);
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = (Bytef*)data.data();
    z.avail_in = (uInt)data.size();
    z.next_out = (Bytef*)&out[0];
    z.avail_out = (uInt)out.size();
    FUZZ_CHECK(deflate(&z, Z_FINISH) == Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A challenge value of the characters a proxy's header may hold, without
// blanks at its ends.
std::string challenge_from(fuzz_bytes& in) {
    static const char k_chars[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=,\" ";
    size_t n = 1 + in.byte() % 40;
    std::string v;
    for (size_t i = 0; i < n; i++) v += k_chars[in.byte() % (sizeof k_chars - 1)];
    while (!v.empty() && v.back() == ' ') v.pop_back();
    while (!v.empty() && v.front() == ' ') v.erase(0, 1);
    if (v.empty()) v = "Basic";
    return v;
}

void built_mode(uint8_t mode, uint32_t seed, const u8* data, size_t size) {
    fuzz_bytes in(data, size);
    uint8_t choice = in.byte();
    uint32_t framing = choice % 3;         // length, chunked, until close
    uint32_t encoding = (choice / 3) % 3;  // none, gzip, zlib
    bool proxy = (choice & 0x80) != 0;
    uint32_t type = in.byte() % 4;
    uint32_t time = in.u16();
    std::vector<std::string> challenges;
    if (proxy) {
        size_t count = 1 + in.byte() % 3;
        for (size_t i = 0; i < count; i++) challenges.push_back(challenge_from(in));
    }
    size_t got = 0;
    const u8* rest = in.take(in.left(), &got);
    std::string body((const char*)rest, got);

    std::string wire = body;
    if (encoding == 1) wire = compress(body, 31);
    if (encoding == 2) wire = compress(body, 15);

    static const char* const k_types[] = {"application/octet-stream", "application/json",
                                          "text/plain", "text/html"};
    static const unsigned k_type_flags[] = {READER_BODY_OCTETS, READER_BODY_JSON, READER_BODY_TEXT,
                                            0};
    std::string msg = framing == 2 ? "HTTP/1.0 " : "HTTP/1.1 ";
    msg += proxy ? "407 Proxy Authentication Required\r\n" : "200 OK\r\n";
    msg += std::string("Content-Type: ") + k_types[type] + "\r\n";
    for (const std::string& c : challenges) msg += "Proxy-Authenticate: " + c + "\r\n";
    if (time) msg += "X-Processing-Time: " + std::to_string(time) + "\r\n";
    if (encoding == 1) msg += "Content-Encoding: gzip\r\n";
    if (encoding == 2) msg += "Content-Encoding: deflate\r\n";
    if (framing == 0) {
        msg += "Content-Length: " + std::to_string(wire.size()) + "\r\n\r\n" + wire;
    } else if (framing == 1) {
        msg += "Transfer-Encoding: chunked\r\n\r\n";
        fuzz_splits chunks(seed * 31 + 7, 1 + (mode >> 1));
        for (size_t at = 0; at < wire.size();) {
            size_t n = chunks.next(wire.size() - at);
            char line[32];
            snprintf(line, sizeof line, "%zx\r\n", n);
            msg += line + wire.substr(at, n) + "\r\n";
            at += n;
        }
        msg += "0\r\n\r\n";
    } else {
        msg += "\r\n" + wire;
    }

    std::vector<answer> got_answers =
        read_stream((const u8*)msg.data(), msg.size(), false, fuzz_splits(seed, 1 + (mode >> 2)));
    FUZZ_CHECK(!got_answers.empty());
    const answer& a = got_answers[0];
    FUZZ_CHECK(a.rc == 1);
    FUZZ_CHECK(a.position == msg.size());
    FUZZ_CHECK(a.status == (proxy ? 407u : 200u));
    FUZZ_CHECK((a.flags & 0x1F) == (k_type_flags[type] | (encoding == 1   ? READER_GZIP
                                                          : encoding == 2 ? READER_DEFLATE
                                                                          : 0)));
    FUZZ_CHECK(a.processing_time == time);
    FUZZ_CHECK(a.challenges == challenges);
    // A 407's body is read and thrown away as it arrives.
    FUZZ_CHECK(a.body == (proxy ? std::string() : body));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_bytes in(data, size);
    uint8_t mode = in.byte();
    uint32_t seed = in.byte() | (in.byte() << 8) | (in.byte() << 16) | ((uint32_t)in.byte() << 24);
    size_t got = 0;
    const u8* rest = in.take(in.left(), &got);
    if (mode & 1)
        built_mode(mode, seed, rest, got);
    else
        raw_mode(mode, seed, rest, got);
    return 0;
}
