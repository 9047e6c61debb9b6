#include <gtest/gtest.h>
#include <zlib.h>

#include <stdlib.h>
#if defined(__GLIBC__)
#  include <malloc.h>
#endif

#include <string>
#include <vector>

#include "transport/response_reader.h"

namespace {

struct Reader {
    response_reader r;
    Reader() { response_reader_init(&r); }
    ~Reader() { response_reader_clear(&r); }

    // Feeds `text` in pieces ending at the given offsets (then the rest),
    // stopping at the first result that is not 0. consumed adds up what the
    // parser took.
    int feed(const std::string& text, const std::vector<size_t>& cuts = {},
             u32* consumed = nullptr) {
        size_t at = 0, total = 0;
        int rc = 0;
        std::vector<size_t> ends = cuts;
        ends.push_back(text.size());
        for (size_t end : ends) {
            if (end <= at || end > text.size()) continue;
            u32 took = 0;
            rc = response_reader_feed(&r, (const u8*)text.data() + at, (u32)(end - at), &took);
            total += took;
            at = end;
            if (rc != 0) break;
        }
        if (consumed) *consumed = (u32)total;
        return rc;
    }
    int feed_bytewise(const std::string& text) {
        std::vector<size_t> cuts;
        for (size_t i = 1; i < text.size(); i++) cuts.push_back(i);
        return feed(text, cuts);
    }
    int eof() { return response_reader_feed(&r, nullptr, 0, nullptr); }

    std::string body() {
        u8* b = nullptr;
        u32 n = 0;
        if (response_reader_take_body(&r, &b, &n) != 0) return "<none>";
        std::string s(b ? (const char*)b : "", n);
        free(b);
        return s;
    }
    std::vector<std::string> challenges() {
        std::vector<std::string> out;
        for (list_link* l = r.challenges.next; l != &r.challenges; l = l->next) {
            auth_challenge* c = list_entry(l, auth_challenge, links);
            EXPECT_EQ(c->value[c->value_length], 0);
            out.emplace_back(c->value, c->value_length);
        }
        return out;
    }
};

std::string compress(const std::string& data, int window_bits) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = (Bytef*)data.data();
    z.avail_in = (uInt)data.size();
    z.next_out = (Bytef*)&out[0];
    z.avail_out = (uInt)out.size();
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}
std::string gzip(const std::string& d) { return compress(d, 31); }
std::string zlib_stream(const std::string& d) { return compress(d, 15); }
std::string raw_deflate(const std::string& d) { return compress(d, -15); }

std::string with_length(const std::string& head, const std::string& body) {
    return "HTTP/1.1 200 OK\r\n" + head + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

std::string chunked(const std::string& body, size_t chunk) {
    std::string out;
    char size[32];
    for (size_t at = 0; at < body.size(); at += chunk) {
        size_t n = std::min(chunk, body.size() - at);
        snprintf(size, sizeof size, "%zx\r\n", n);
        out += size + body.substr(at, n) + "\r\n";
    }
    return out + "0\r\n\r\n";
}

std::string sample_text(size_t n) {
    std::string s;
    for (size_t i = 0; s.size() < n; i++)
        s += "line " + std::to_string(i * 7919 % 1000) + " of the answer\n";
    s.resize(n);
    return s;
}

// ---------------------------------------------------------------- headers and framing

TEST(ResponseReader, SameResultWhateverTheSplitPoints) {
    const std::string body = "{\"ok\":true}";
    const std::string msg = "HTTP/1.1 201 Created\r\n"
                            "content-length: 11\r\n"
                            "Content-Type: APPLICATION/JSON\r\n"
                            "X-Processing-Time: 42\r\n"
                            "Server: test\r\n"
                            "Content-Encoding: identity\r\n"
                            "\r\n" +
                            body;
    std::vector<std::vector<size_t>> splits = {{},       {1},          {17},
                                               {20, 21}, {30, 35, 40}, {msg.size() - 1}};
    for (size_t i = 1; i < msg.size(); i++) splits.push_back({i});
    std::vector<size_t> every;
    for (size_t i = 1; i < msg.size(); i++) every.push_back(i);
    splits.push_back(every);
    for (auto& cuts : splits) {
        Reader rd;
        u32 consumed = 0;
        ASSERT_EQ(rd.feed(msg, cuts, &consumed), 1) << "first cut " << (cuts.empty() ? 0 : cuts[0]);
        EXPECT_EQ(consumed, msg.size());
        EXPECT_EQ(rd.r.parser.status_code, 201u);
        EXPECT_EQ(rd.r.content_flags & 0x1F, READER_BODY_JSON);
        EXPECT_EQ(rd.r.processing_time, 42u);
        EXPECT_EQ(rd.body(), body);
    }
}

TEST(ResponseReader, RecognisedValuesOnlyWhenWholeAndExact) {
    struct {
        std::string header;
        u8 flags;
        u32 processing_time;
    } cases[] = {
        {"Content-Type: application/json; charset=utf-8\r\n", 0, 0},
        {"Content-Type: text/plain\r\n", READER_BODY_TEXT, 0},
        {"Content-Type: application/octet-stream\r\n", READER_BODY_OCTETS, 0},
        {"Content-Typo: application/json\r\n", 0, 0},
        // Names longer than 32 bytes are skipped, and so are their values.
        {"Content-Type-With-A-Very-Long-Name: application/json\r\n", 0, 0},
        {"X-Processing-Time: 7 ms\r\n", 0, 7},
        {"X-Processing-Time: 99999999999\r\n", 0, 0},
        {"X-Processing-Time: -5\r\n", 0, 0},
        {"X-Processing-Time: soon\r\n", 0, 0},
        {"Content-Type: " + std::string(40, 'a') + "\r\n", 0, 0},
        {"Content-Type: " + std::string(20000, 'a') + "\r\n", 0, 0},
    };
    for (auto& t : cases) {
        Reader rd;
        std::string msg = with_length(t.header, "ab");
        ASSERT_EQ(rd.feed(msg), 1) << t.header.substr(0, 60);
        EXPECT_EQ(rd.r.content_flags & 0x1F, t.flags) << t.header.substr(0, 60);
        EXPECT_EQ(rd.r.processing_time, t.processing_time) << t.header.substr(0, 60);
        EXPECT_EQ(rd.body(), "ab");
    }
}

TEST(ResponseReader, PipelinedMessagesStopAtEachEnd) {
    std::string first = with_length("", "one");
    std::string second = with_length("X-Processing-Time: 5\r\n", "second");
    Reader rd;
    u32 consumed = 0;
    ASSERT_EQ(rd.feed(first + second, {}, &consumed), 1);
    EXPECT_EQ(consumed, first.size());
    EXPECT_EQ(rd.body(), "one");
    response_reader_prepare(&rd.r);
    ASSERT_EQ(rd.feed(second, {}, &consumed), 1);
    EXPECT_EQ(consumed, second.size());
    EXPECT_EQ(rd.r.processing_time, 5u);
    EXPECT_EQ(rd.body(), "second");
}

TEST(ResponseReader, ChunkedBodyWholeAndBytewise) {
    std::string body = sample_text(10000);
    std::string msg = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(body, 1500);
    Reader whole, bytes;
    ASSERT_EQ(whole.feed(msg), 1);
    EXPECT_EQ(whole.body(), body);
    ASSERT_EQ(bytes.feed_bytewise(msg), 1);
    EXPECT_EQ(bytes.body(), body);
}

TEST(ResponseReader, BodyUntilCloseGrowsFromDefaultCapacity) {
    Reader rd;
    std::string body(3000, 'x');
    ASSERT_EQ(rd.feed("HTTP/1.0 200 OK\r\n\r\n"), 0);
    EXPECT_EQ(rd.r.body.capacity, 1024u);
    ASSERT_EQ(rd.feed(body), 0);
    EXPECT_EQ(rd.r.body.capacity, 4096u);
    ASSERT_EQ(rd.eof(), 1);
    EXPECT_EQ(rd.body(), body);
}

TEST(ResponseReader, TakeBodyOnlyAfterACompleteMessage) {
    Reader rd;
    u8* b = nullptr;
    u32 n = 0;
    EXPECT_EQ(response_reader_take_body(&rd.r, &b, &n), 22u);
    ASSERT_EQ(rd.feed("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nab"), 0);
    EXPECT_EQ(response_reader_take_body(&rd.r, &b, &n), 22u);
    EXPECT_EQ(b, nullptr);
    ASSERT_EQ(rd.feed("cd"), 1);
    EXPECT_EQ(response_reader_take_body(&rd.r, nullptr, &n), 22u);
    EXPECT_EQ(rd.body(), "abcd");
    EXPECT_EQ(rd.r.body.data, nullptr);
    EXPECT_EQ(rd.r.body.capacity, 0u);
}

TEST(ResponseReader, ConnectionEndingMidMessageFails) {
    Reader rd;
    ASSERT_EQ(rd.feed("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"), 0);
    EXPECT_EQ(rd.eof(), -1);
    Reader bad;
    EXPECT_EQ(bad.feed("HTTP/1.1 2x0 OK\r\n\r\n"), -1);
}

// A body of unannounced length, collected or decoded, is enlarged a
// logarithmic number of times, not once per few kilobytes.
TEST(ResponseReader, BodyBufferGrowsGeometrically) {
    const std::string plain = sample_text(4 << 20);
    struct {
        const char* name;
        std::string head;
        std::string data;
    } cases[] = {
        {"collected", "HTTP/1.0 200 OK\r\n\r\n", plain},
        {"decoded", "HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\n\r\n", gzip(plain)},
    };
    for (auto& t : cases) {
        Reader rd;
        ASSERT_EQ(rd.feed(t.head), 0);
        std::vector<u64> capacities;
        for (size_t at = 0; at < t.data.size(); at += 1000) {
            ASSERT_EQ(rd.feed(t.data.substr(at, 1000)), 0) << t.name;
            if (capacities.empty() || capacities.back() != rd.r.body.capacity)
                capacities.push_back(rd.r.body.capacity);
        }
        ASSERT_EQ(rd.eof(), 1) << t.name;
        EXPECT_LT(capacities.size(), 20u) << t.name;
        EXPECT_EQ(rd.body(), plain) << t.name;
    }
}

// ---------------------------------------------------------------- compressed bodies

TEST(ResponseReader, GzipAndDeflateBodiesAreInflated) {
    std::string plain = sample_text(300000);  // far beyond the first buffer
    struct {
        const char* encoding;
        std::string data;
    } cases[] = {{"gzip", gzip(plain)}, {"GZIP", gzip(plain)}, {"deflate", zlib_stream(plain)}};
    for (auto& t : cases) {
        std::string msg =
            with_length(std::string("Content-Encoding: ") + t.encoding + "\r\n", t.data);
        Reader whole;
        ASSERT_EQ(whole.feed(msg), 1) << t.encoding;
        EXPECT_EQ(whole.body(), plain) << t.encoding;

        std::string in_chunks = "HTTP/1.1 200 OK\r\nContent-Encoding: " + std::string(t.encoding) +
                                "\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(t.data, 7);
        Reader pieces;
        ASSERT_EQ(pieces.feed_bytewise(in_chunks), 1) << t.encoding;
        EXPECT_EQ(pieces.body(), plain) << t.encoding;
    }
}

// A decoder call that fills the buffer exactly while taking the last input
// byte may still hold output; the body must still come out whole.
TEST(ResponseReader, OutputFillingTheBufferExactlyIsNotLost) {
    for (size_t n : {1024u, 1023u, 1025u, 8192u, 12288u, 12289u}) {
        std::string plain(n, 'z');
        std::string data = gzip(plain);
        Reader rd;
        ASSERT_EQ(rd.feed("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + data), 0);
        ASSERT_EQ(rd.eof(), 1) << n;
        EXPECT_EQ(rd.body(), plain) << n;
    }
}

TEST(ResponseReader, BrokenCompressedBodiesFail) {
    std::string plain = sample_text(5000);
    std::string gz = gzip(plain);
    std::string corrupt_crc = gz;
    corrupt_crc[corrupt_crc.size() - 6] ^= 0x55;
    struct {
        const char* name;
        const char* encoding;
        std::string data;
    } cases[] = {
        {"stream cut before its end marker", "gzip", gz.substr(0, gz.size() / 2)},
        {"trailer missing", "gzip", gz.substr(0, gz.size() - 8)},
        {"check value wrong", "gzip", corrupt_crc},
        {"bytes behind the stream", "gzip", gz + "tail"},
        {"raw deflate without zlib header", "deflate", raw_deflate(plain)},
        {"not compressed at all", "deflate", plain},
        {"zlib stream cut short", "deflate", zlib_stream(plain).substr(0, 40)},
    };
    for (auto& t : cases) {
        std::string head = std::string("Content-Encoding: ") + t.encoding + "\r\n";
        Reader whole;
        EXPECT_EQ(whole.feed(with_length(head, t.data)), -1) << t.name;
        Reader bytes;
        EXPECT_EQ(bytes.feed_bytewise(with_length(head, t.data)), -1) << t.name;
        // Ended by the connection instead of by a length.
        Reader closed;
        int rc = closed.feed("HTTP/1.0 200 OK\r\n" + head + "\r\n" + t.data);
        if (rc == 0) rc = closed.eof();
        EXPECT_EQ(rc, -1) << t.name << " (ended by close)";
    }
}

TEST(ResponseReader, EmptyEncodedBodyIsAnEmptyBody) {
    Reader rd;
    ASSERT_EQ(rd.feed("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 0\r\n\r\n"), 1);
    EXPECT_EQ(rd.body(), "");
    EXPECT_EQ(rd.r.decoder, nullptr);
}

// ---------------------------------------------------------------- bounds

// "Content-Length" is the server's word only: the first buffer is bounded,
// and an unencoded body that would pass the body limit is refused at once.
TEST(ResponseReader, LargeContentLengthIsBounded) {
    for (const char* value : {"4294967295", "4294967296", "2000000000", "67108865"}) {
        Reader rd;
        EXPECT_EQ(
            rd.feed(std::string("HTTP/1.1 200 OK\r\nContent-Length: ") + value + "\r\n\r\nabc"), -1)
            << value;

        Reader enc;
        EXPECT_EQ(
            enc.feed(std::string("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: ") +
                     value + "\r\n\r\n"),
            0)
            << value;
        EXPECT_LE(enc.r.body.capacity, (u32)READER_BODY_PREALLOC_LIMIT) << value;
    }
    Reader at_limit;
    EXPECT_EQ(at_limit.feed("HTTP/1.1 200 OK\r\nContent-Length: 67108864\r\n\r\nabc"), 0);
    EXPECT_EQ(at_limit.r.body.capacity, (u32)READER_BODY_PREALLOC_LIMIT);
    EXPECT_EQ(at_limit.r.body.length, 3u);
}

TEST(ResponseReader, BodiesAboveTheLimitAreRefused) {
    const size_t limit = READER_BODY_LIMIT;
    const std::string piece(1 << 20, 'q');
    struct {
        size_t size;
        int result;
    } cases[] = {{limit, 1}, {limit + 1, -1}};
    for (auto& t : cases) {
        // Collected: chunks of an unannounced length.
        Reader rd;
        int rc = rd.feed("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
        char size[32];
        for (size_t at = 0; rc == 0 && at < t.size; at += piece.size()) {
            size_t n = std::min(piece.size(), t.size - at);
            snprintf(size, sizeof size, "%zx\r\n", n);
            rc = rd.feed(size + piece.substr(0, n) + "\r\n");
        }
        if (rc == 0) rc = rd.feed("0\r\n\r\n");
        EXPECT_EQ(rc, t.result) << "collected " << t.size;
        if (rc == 1) {
            EXPECT_EQ(rd.r.body.length, t.size);
        }

        // Decoded: a small stream that inflates past the limit.
        std::string data = gzip(std::string(t.size, '\0'));
        Reader dec;
        EXPECT_EQ(dec.feed(with_length("Content-Encoding: gzip\r\n", data)), t.result)
            << "decoded " << t.size;
        if (t.result == 1) {
            EXPECT_EQ(dec.r.body.length, t.size);
        }
    }
}

// The limit on a Proxy-Authenticate value holds for the value as a whole,
// however TCP split it; other headers only meet the parser's own limit.
TEST(ResponseReader, HeaderValueLimitDoesNotDependOnSplitting) {
    const std::string name = "Proxy-Authenticate: ";
    struct {
        std::string header;
        int result;
    } cases[] = {
        {name + std::string(READER_CHALLENGE_LIMIT, 'n') + "\r\n", 1},
        {name + std::string(READER_CHALLENGE_LIMIT + 1, 'n') + "\r\n", -1},
        {"X-Other: " + std::string(20000, 'o') + "\r\n", 1},
        {"Content-Encoding: " + std::string(30000, 'e') + "\r\n", 1},
    };
    for (auto& t : cases) {
        std::string msg = with_length(t.header, "");
        size_t v = msg.find(": ") + 2;  // value start of the first header
        std::vector<std::vector<size_t>> splits = {
            {}, {v + 1}, {v + 5000, v + 10000, v + 15000}, {v + 8192}, {v + 16383}, {v + 16384}};
        for (auto& cuts : splits) {
            Reader rd;
            EXPECT_EQ(rd.feed(msg, cuts), t.result)
                << t.header.substr(0, 20) << " size " << t.header.size() << " cut "
                << (cuts.empty() ? 0 : cuts[0]);
        }
    }
    // The parser's own header limit still holds.
    Reader huge;
    EXPECT_EQ(huge.feed(with_length("X-Other: " + std::string(90 * 1024, 'o') + "\r\n", "")), -1);
}

// ---------------------------------------------------------------- challenges

TEST(ResponseReader, ProxyAuthenticateValuesInArrivalOrder) {
    std::string big(1500, 'T');
    std::string msg = "HTTP/1.1 407 Proxy Authentication Required\r\n"
                      "Proxy-Authenticate: Negotiate\r\n"
                      "proxy-authenticate: NTLM " +
                      big +
                      "\r\n"
                      "Content-Length: 5\r\n"
                      "Proxy-Authenticate: Basic realm=\"proxy\"\r\n"
                      "\r\nnope!";
    size_t ntlm = msg.find("NTLM ");
    for (std::vector<size_t> cuts : {std::vector<size_t>{}, {ntlm + 3}, {ntlm + 3, ntlm + 1000}}) {
        Reader rd;
        ASSERT_EQ(rd.feed(msg, cuts), 1);
        EXPECT_EQ(rd.r.parser.status_code, 407u);
        EXPECT_EQ(rd.challenges(),
                  (std::vector<std::string>{"Negotiate", "NTLM " + big, "Basic realm=\"proxy\""}));
        // A 407's body is read and thrown away.
        EXPECT_EQ(rd.body(), "");
    }
    Reader bytes;
    ASSERT_EQ(bytes.feed_bytewise(msg), 1);
    EXPECT_EQ(bytes.challenges().size(), 3u);
}

// A proxy that sends thousands of one-letter challenges: the first few
// dozen are kept, each in an allocation of its own size.
TEST(ResponseReader, ManyChallengesAreCappedAndSizedToTheirValues) {
    std::string msg = "HTTP/1.1 407 Proxy Authentication Required\r\n";
    for (int i = 0; i < 3000; i++) msg += "Proxy-Authenticate: B\r\n";
    msg += "Proxy-Authenticate: NTLM\r\nContent-Length: 0\r\n\r\n";
    Reader rd;
    ASSERT_EQ(rd.feed(msg), 1);
    std::vector<std::string> kept = rd.challenges();
    EXPECT_EQ(kept, std::vector<std::string>(READER_CHALLENGE_MAX, "B"));
#if defined(__GLIBC__)
    for (list_link* l = rd.r.challenges.next; l != &rd.r.challenges; l = l->next)
        EXPECT_LT(malloc_usable_size(list_entry(l, auth_challenge, links)->value), 64u);
#endif
}

TEST(ResponseReader, ChallengesLastUntilPrepare) {
    Reader rd;
    ASSERT_EQ(rd.feed("HTTP/1.1 407 No\r\nProxy-Authenticate: Basic\r\nContent-Length: 0\r\n\r\n"),
              1);
    // A next message keeps the list and adds to it.
    ASSERT_EQ(
        rd.feed("HTTP/1.1 407 No\r\nProxy-Authenticate: NTLM abc\r\nContent-Length: 0\r\n\r\n"), 1);
    EXPECT_EQ(rd.challenges(), (std::vector<std::string>{"Basic", "NTLM abc"}));
    response_reader_prepare(&rd.r);
    EXPECT_TRUE(rd.challenges().empty());
    EXPECT_EQ(rd.r.parser.status_code, 0u);
    ASSERT_EQ(rd.feed(with_length("", "ok")), 1);
    EXPECT_EQ(rd.body(), "ok");
}

// ---------------------------------------------------------------- CONNECT answers

TEST(ResponseReader, ConnectAcceptedCompletesAtItsHeaders) {
    const std::string ok = "HTTP/1.1 200 Connection established\r\n\r\n";
    Reader rd;
    response_reader_expect_connect(&rd.r);
    u32 consumed = 0;
    ASSERT_EQ(rd.feed(ok, {}, &consumed), 1);
    EXPECT_EQ(consumed, ok.size());
    EXPECT_EQ(rd.r.body.data, nullptr);

    // Once the tunnel is up the parser starts over for the answer inside it.
    response_reader_after_connect(&rd.r);
    EXPECT_FALSE(rd.r.content_flags & READER_EXPECT_CONNECT);
    response_reader_prepare(&rd.r);
    ASSERT_EQ(rd.feed(with_length("", "inner")), 1);
    EXPECT_EQ(rd.body(), "inner");

    Reader split;
    response_reader_expect_connect(&split.r);
    EXPECT_EQ(split.feed_bytewise(ok), 1);

    Reader extra;
    response_reader_expect_connect(&extra.r);
    EXPECT_EQ(extra.feed(ok + "x"), -1);
}

TEST(ResponseReader, ConnectRefusedWithBodyIsReadToItsEnd) {
    std::string head =
        "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n";
    struct {
        const char* name;
        std::string msg;
        int result;
        const char* body;
    } cases[] = {
        // Read to its end, and thrown away.
        {"with length", head + "Content-Length: 6\r\n\r\ndenied", 1, ""},
        {"chunked", head + "Transfer-Encoding: chunked\r\n\r\n" + chunked("denied", 4), 1, ""},
        {"without length, headers only", head + "\r\n", 1, nullptr},
        {"without length, body bytes", head + "\r\ndenied", -1, nullptr},
    };
    for (auto& t : cases) {
        Reader rd;
        response_reader_expect_connect(&rd.r);
        ASSERT_EQ(rd.feed(t.msg), t.result) << t.name;
        if (t.result == 1) {
            EXPECT_EQ(rd.challenges(), std::vector<std::string>{"Basic realm=\"p\""}) << t.name;
        }
        if (t.body) {
            EXPECT_EQ(rd.body(), t.body) << t.name;
        }
    }
}

// A proxy's 407 page is never kept, however long: a body of 60 MiB goes
// through in pieces with no body buffer ever made, and the message still
// completes; one past the body limit is refused like any other.
TEST(ResponseReader, A407BodyIsReadAndDiscarded) {
    struct {
        const char* name;
        u64 size;
        bool chunked;
        int result;
    } cases[] = {
        {"60 MiB with length", 60ull << 20, false, 1},
        {"60 MiB chunked", 60ull << 20, true, 1},
        {"past the limit, chunked", (u64)READER_BODY_LIMIT + 65536, true, -1},
    };
    const std::string piece(65536, 'p');
    for (auto& t : cases) {
        Reader rd;
        std::string head = "HTTP/1.1 407 Proxy Authentication Required\r\n"
                           "Proxy-Authenticate: Basic realm=\"p\"\r\n";
        head += t.chunked ? std::string("Transfer-Encoding: chunked\r\n\r\n")
                          : "Content-Length: " + std::to_string(t.size) + "\r\n\r\n";
        int r = response_reader_feed(&rd.r, (const u8*)head.data(), (u32)head.size(), nullptr);
        ASSERT_EQ(r, 0) << t.name;
        const std::string chunk_head = "10000\r\n";
        u64 left = t.size;
        while (left > 0 && r == 0) {
            std::string bytes = t.chunked ? chunk_head + piece + "\r\n" : piece;
            r = response_reader_feed(&rd.r, (const u8*)bytes.data(), (u32)bytes.size(), nullptr);
            left -= piece.size();
            ASSERT_EQ(rd.r.body.data, nullptr) << t.name;
        }
        if (r == 0 && t.chunked) {
            const std::string end = "0\r\n\r\n";
            r = response_reader_feed(&rd.r, (const u8*)end.data(), (u32)end.size(), nullptr);
        }
        EXPECT_EQ(r, t.result) << t.name;
        if (t.result == 1) {
            EXPECT_EQ(rd.challenges(), std::vector<std::string>{"Basic realm=\"p\""}) << t.name;
        }
    }
}

}  // namespace
