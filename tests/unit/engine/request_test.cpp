// Requests and responses: query bodies, the multi-part packet, the framing
// of answers and the single delivery of request_complete.
#include <gtest/gtest.h>
#include <event2/event.h>
#include <zlib.h>

#include <stdlib.h>
#include <string.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "config/server_config.h"
#include "engine/request.h"
#include "engine/request_body.h"
#include "transport/response.h"

namespace {

// Exercises request_new, the two unframing functions and request_complete by direct calls, without
// dispatching an event loop. The body tests compare the bytes that request_new builds. The framing
// tests pass handwritten answers from answer to the unframing functions and read the result back
// with parts_of. The delivery tests set refs to the number of pending attempts, complete each
// attempt and look at what the callback recorded; a configuration's count back at 1 shows that the
// requests are gone. In the last test two threads produce results, one completes them and the
// test's own thread reads the responses.
std::vector<u8> body_of(const request* r) {
    return std::vector<u8>(r->desc.body->data, r->desc.body->data + r->desc.body->len);
}

// Sets part_count to 1 even when part is null, which the tests use for a malformed query. It
// stores the pointers as given, so the caller's path and part must live until request_new returns.
query single(const char* path, const char* part, u32 len) {
    query q;
    memset(&q, 0, sizeof q);
    q.path = path;
    q.timeout_ms = 1500;
    q.part_count = 1;
    q.part = part;
    q.length = len;
    return q;
}

// ------------------------------------------------------------ bodies

TEST(QueryPacket, TwoPartsByteForByte) {
    const void* parts[] = {"x", "yz"};
    const u32 lengths[] = {1, 2};
    query q;
    memset(&q, 0, sizeof q);
    q.path = "ab";
    q.timeout_ms = 900;
    q.part_count = 2;
    q.parts = parts;
    q.lengths = lengths;

    request* r = nullptr;
    ASSERT_EQ(0u, request_new(&q, &r, REQUEST_KIND_AUTO));
    std::vector<u8> got = body_of(r);
    ASSERT_EQ(24u, got.size());
    // The packet behind its check value, with little-endian numbers: the total as 4 bytes, the
    // name's length as 2 (3, its NUL counted), the name, then for each part a 4-byte length and
    // its bytes. With the check value that is 4 + 4 + 2 + 3 + (4 + 1) + (4 + 2) = 24.
    const u8 tail[20] = {24, 0, 0, 0, 3, 0, 'a', 'b', 0, 1, 0, 0, 0, 'x', 2, 0, 0, 0, 'y', 'z'};
    EXPECT_EQ(0, memcmp(tail, got.data() + 4, 20));
    // The check value is the complement of the usual CRC-32 of bytes 4-23.
    u32 check = got[0] | (got[1] << 8) | (got[2] << 16) | ((u32)got[3] << 24);
    EXPECT_EQ(~(u32)crc32(0L, tail, 20), check);

    // The name of a multi-part query travels inside the packet, so the descriptor has no path; a
    // single-part query keeps it there.
    EXPECT_EQ(nullptr, r->desc.path);
    EXPECT_EQ((u32)REQUEST_CONTENT_OCTETS, r->desc.content_type);
    EXPECT_EQ(900u, r->desc.time_budget_ms);
    EXPECT_EQ(0u, r->desc.flags & (REQUEST_SINGLE | REQUEST_JSON));
    EXPECT_EQ(1u, r->refs);
    request_destroy(r);
}

TEST(QueryPacket, RefusedWhatItsFieldsCannotHold) {
    // Lengths whose sum passes 4 GiB: a 32-bit total would wrap to a small
    // allocation that the part copies overrun.
    static const char small[16] = {};
    const void* parts[] = {small, small};
    // The sum is 0x100000010, of which 32 bits keep 0x10. The parts really have 16 bytes each, so
    // the refusal has to come before anything is copied from them.
    const u32 huge[] = {0xFFFFFFF0u, 0x20u};
    query q;
    memset(&q, 0, sizeof q);
    q.path = "p";
    q.part_count = 2;
    q.parts = parts;
    q.lengths = huge;
    // A start value other than null shows that the refusal itself clears r.
    request* r = (request*)1;
    EXPECT_EQ(22u, request_new(&q, &r, REQUEST_KIND_OCTETS));
    EXPECT_EQ(nullptr, r);

    // A name that its 16-bit length cannot hold (65535 characters and the
    // NUL); one character less fits.
    const u32 ok[] = {1, 1};
    q.lengths = ok;
    std::string long_path(65535, 'p');
    q.path = long_path.c_str();
    EXPECT_EQ(22u, request_new(&q, &r, REQUEST_KIND_OCTETS));
    long_path.pop_back();
    // pop_back invalidates the pointer taken from c_str before, so it is taken again.
    q.path = long_path.c_str();
    ASSERT_EQ(0u, request_new(&q, &r, REQUEST_KIND_OCTETS));
    // 10 bytes for the check value, the total and the name's length, 65535 for 65534 characters
    // and their NUL, and 10 for two parts of 4 + 1 bytes. The name's length is thus 0xFFFF, the
    // two bytes at offsets 8 and 9.
    EXPECT_EQ(10u + 65535u + 10u, r->desc.body->len);
    EXPECT_EQ(0xFF, r->desc.body->data[8]);
    EXPECT_EQ(0xFF, r->desc.body->data[9]);
    request_destroy(r);

    // JSON kind with two parts, a part without bytes, no arrays.
    q.path = "p";
    EXPECT_EQ(22u, request_new(&q, &r, REQUEST_KIND_JSON));
    const void* holes[] = {small, nullptr};
    q.parts = holes;
    EXPECT_EQ(22u, request_new(&q, &r, REQUEST_KIND_AUTO));
    q.parts = nullptr;
    EXPECT_EQ(22u, request_new(&q, &r, REQUEST_KIND_AUTO));
    EXPECT_EQ(22u, request_new(&q, nullptr, REQUEST_KIND_AUTO));
    EXPECT_EQ(22u, request_new(nullptr, &r, REQUEST_KIND_AUTO));
}

TEST(QueryBody, SinglePartKinds) {
    // json is the expected verdict. AUTO takes a text for JSON when it is one whole object or
    // array, with white space allowed behind it; a bare number or string, further text or an array
    // cut short goes out as octets. The other two kinds overrule the text: 42 is sent as JSON and
    // [1,2] as octets when the caller says so.
    struct Case {
        std::string part;
        u32 kind;
        bool json;
    };
    const Case cases[] = {
        {"[1,2]", REQUEST_KIND_AUTO, true},
        {"{\"a\":{\"b\":[]}} \r\n\t", REQUEST_KIND_AUTO, true},
        {"42", REQUEST_KIND_AUTO, false},
        {"\"text\"", REQUEST_KIND_AUTO, false},
        {"{} x", REQUEST_KIND_AUTO, false},
        {"[1,", REQUEST_KIND_AUTO, false},
        {"", REQUEST_KIND_AUTO, false},
        // A zero byte ends the text that is judged; the whole part is sent.
        {std::string("[1]\0garbage", 11), REQUEST_KIND_AUTO, true},
        {"42", REQUEST_KIND_JSON, true},
        {"[1,2]", REQUEST_KIND_OCTETS, false},
    };
    for (const Case& c : cases) {
        query q = single("svc", c.part.data(), (u32)c.part.size());
        request* r = nullptr;
        ASSERT_EQ(0u, request_new(&q, &r, c.kind)) << c.part;
        EXPECT_EQ(c.json, (r->desc.flags & REQUEST_JSON) != 0) << c.part;
        EXPECT_EQ(c.json ? (u32)REQUEST_CONTENT_JSON : (u32)REQUEST_CONTENT_OCTETS,
                  r->desc.content_type)
            << c.part;
        EXPECT_NE(0u, r->desc.flags & REQUEST_SINGLE);
        // This holds for the empty part too: its pointer is not null, so the request has a body of
        // length 0, where a query without parts has no body at all.
        EXPECT_EQ(std::vector<u8>(c.part.begin(), c.part.end()), body_of(r)) << c.part;
        EXPECT_STREQ("svc", r->desc.path);
        request_destroy(r);
    }
    // The literal null is valid JSON, but neither an object nor an array, so the answer is 0.
    EXPECT_EQ(1, text_is_json("{}"));
    EXPECT_EQ(0, text_is_json("null"));
}

TEST(QueryBody, NoPartIsAGetAndPathIsCopied) {
    char path[] = "svc/info";
    query q = single(path, nullptr, 0);
    q.part_count = 0;
    request* r = nullptr;
    ASSERT_EQ(0u, request_new(&q, &r, REQUEST_KIND_AUTO));
    path[0] = 'X';
    EXPECT_STREQ("svc/info", r->desc.path);
    EXPECT_EQ(nullptr, r->desc.body);
    EXPECT_EQ(REQUEST_SINGLE, r->desc.flags);
    // A new request is linked to itself, which means that it is on no queue.
    EXPECT_EQ(&r->links, r->links.next);
    request_destroy(r);

    // One part of five bytes is announced but its pointer is null, which is refused, unlike a
    // part_count of 0.
    query bad = single("svc", nullptr, 5);
    EXPECT_EQ(22u, request_new(&bad, &r, REQUEST_KIND_AUTO));
}

TEST(Request, DestroyReleasesWhatItHolds) {
    event_base* base = event_base_new();
    server_config* config = server_config_new();
    list_link queue;
    list_init(&queue);
    query q = single("svc", "[1]", 3);
    request* r = nullptr;
    ASSERT_EQ(0u, request_new(&q, &r, REQUEST_KIND_AUTO));
    server_config_ref(config);
    r->config = config;
    r->fallback_timer = evtimer_new(
        base, [](evutil_socket_t, short, void*) {}, nullptr);
    list_add_tail(&queue, &r->links);
    // The count goes from 1 to 2, so the first unref must leave the request on the queue. The
    // second one reaches 0 and has to unlink it and give back its configuration reference, which
    // takes config->refs from 2 to 1.
    request_ref(r);
    request_unref(r);
    EXPECT_FALSE(list_empty(&queue));
    request_unref(r);
    EXPECT_TRUE(list_empty(&queue));
    EXPECT_EQ(1u, config->refs);
    server_config_unref(config);
    // The base goes after the request, whose fallback_timer was created on it.
    event_base_free(base);
}

// ------------------------------------------------------------ answer framing

// A response that owns an exactly sized copy of the bytes, so that reading
// past them is caught.
response* answer(const std::vector<u8>& bytes, u32 kind) {
    response* resp = response_new();
    resp->body_kind = kind;
    resp->body_length = (u32)bytes.size();
    // Without bytes the body stays as response_new left it: malloc(0) may return null or a pointer
    // that must not be read.
    if (!bytes.empty()) {
        resp->body = (u8*)malloc(bytes.size());
        memcpy(resp->body, bytes.data(), bytes.size());
    }
    return resp;
}

// Copies the parts from where the response keeps them: a lone part is in part and length, several
// are in parts and lengths. An empty part must come with a null pointer, which makes an empty
// vector here.
std::vector<std::vector<u8>> parts_of(const response* r) {
    std::vector<std::vector<u8>> out;
    for (u32 i = 0; i < r->part_count; i++) {
        const u8* p = r->part_count == 1 ? r->part : r->parts[i];
        u32 len = r->part_count == 1 ? r->length : r->lengths[i];
        if (len == 0) {
            EXPECT_EQ(nullptr, p);
        }
        out.emplace_back(p, p + len);
    }
    return out;
}

typedef std::vector<std::vector<u8>> Parts;

TEST(AnswerFraming, SinglePart) {
    struct Case {
        std::vector<u8> body;
        u32 kind;
        u32 rc;
        Parts parts;
    };
    // In a binary body the first word is the size of the part behind it and must match exactly: 3
    // fits the three bytes, 4 and 2 do not. A word of 0 gives one empty part, whereas a body
    // without any bytes succeeds with no part. JSON and text carry no such word and become the
    // part as they are.
    const Case cases[] = {
        {{3, 0, 0, 0, 0x61, 0x62, 0x63}, TARVEX_BODY_OTHER, 0, {{0x61, 0x62, 0x63}}},
        {{4, 0, 0, 0, 0x61, 0x62, 0x63}, TARVEX_BODY_OTHER, 20017, {}},
        {{2, 0, 0, 0, 0x61, 0x62, 0x63}, TARVEX_BODY_OTHER, 20017, {}},
        {{0, 0, 0, 0}, TARVEX_BODY_OTHER, 0, {{}}},
        {{0, 0, 0}, TARVEX_BODY_OTHER, 20017, {}},
        {{}, TARVEX_BODY_OTHER, 0, {}},
        {{'[', '1', ']'}, TARVEX_BODY_JSON, 0, {{'[', '1', ']'}}},
        {{'h', 'i'}, TARVEX_BODY_TEXT, 0, {{'h', 'i'}}},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        const Case& c = cases[i];
        response* r = answer(c.body, c.kind);
        EXPECT_EQ(c.rc, response_unframe_single(r)) << i;
        if (c.rc == 0) {
            EXPECT_EQ(c.parts, parts_of(r)) << i;
        } else {
            EXPECT_EQ(0u, r->part_count) << i;
        }
        response_free(r);
    }
}

// In the two wrapping rows the first length stands at offset 4 and its part would start at 8. In
// 32 bits 8 + 0xFFFFFFFC is 4, the same length word again, and 8 + 0xFFFFFFFF is 7, so an end
// computed that way would seem to lie inside the body.
TEST(AnswerFraming, MultiPartIncludingHostileLengths) {
    struct Case {
        std::vector<u8> body;
        u32 rc;
        Parts parts;
    };
    // Here the first word is the size of the whole body, itself included: 10 = 4 + 4 + 2 for the
    // part "ok", and 4 alone means no parts. There is no count of parts; length words and bytes
    // follow each other to the end. The row of 17 bytes stops right after its third length, and
    // the row of 18 adds the missing 'b'.
    const Case cases[] = {
        {{4, 0, 0, 0}, 0, {}},
        {{10, 0, 0, 0, 2, 0, 0, 0, 'o', 'k'}, 0, {{'o', 'k'}}},
        {{8, 0, 0, 0, 0, 0, 0, 0}, 0, {{}}},
        {{17, 0, 0, 0, 1, 0, 0, 0, 'a', 0, 0, 0, 0, 1, 0, 0, 0}, 20017, {}},
        {{18, 0, 0, 0, 1, 0, 0, 0, 'a', 0, 0, 0, 0, 1, 0, 0, 0, 'b'}, 0, {{'a'}, {}, {'b'}}},
        // The last length runs past the end.
        {{13, 0, 0, 0, 1, 0, 0, 0, 'a', 5, 0, 0, 0}, 20017, {}},
        // Lengths that would wrap a 32-bit position back into the body.
        {{12, 0, 0, 0, 0xFC, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0}, 20017, {}},
        {{12, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0}, 20017, {}},
        // A length word cut short at the end.
        {{10, 0, 0, 0, 1, 0, 0, 0, 'a', 0}, 20017, {}},
        // The total disagrees with the body, or is missing.
        {{5, 0, 0, 0}, 20017, {}},
        {{3, 0, 0, 0}, 20017, {}},
        {{4, 0, 0}, 20017, {}},
        {{}, 20017, {}},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        const Case& c = cases[i];
        // The content type must make no difference to this form, unlike the single-part one, where
        // a JSON body has no length word.
        for (u32 kind : {TARVEX_BODY_OTHER, TARVEX_BODY_JSON}) {
            response* r = answer(c.body, kind);
            EXPECT_EQ(c.rc, response_unframe_multi(r)) << i;
            // Compared after a refusal too: the row with total 13 has a good part 'a' before the
            // bad length, and it must not be left in the response.
            EXPECT_EQ(c.parts, parts_of(r)) << i;
            response_free(r);
        }
    }
}

// ------------------------------------------------------------ delivery

struct Delivery {
    int calls = 0;
    bool got_null = false;
    u32 status = 0;
    Parts parts;
};

// The callback owns the response and frees it, so the parts are copied out first. Counting the
// calls instead of setting a flag makes a second delivery visible.
void record(response* resp, void* arg) {
    Delivery* d = (Delivery*)arg;
    d->calls++;
    d->got_null = resp == nullptr;
    if (resp) {
        d->status = resp->status;
        if (resp->status == 0) d->parts = parts_of(resp);
    }
    response_free(resp);
}

// A single-part request with the given pending completions, holding a
// reference on a configuration so that its destruction shows.
struct Fixture : ::testing::Test {
    server_config* config = nullptr;
    Delivery d;
    void SetUp() override { config = server_config_new(); }
    void TearDown() override {
        // Each request from make took one reference, so a request that was never destroyed would
        // leave the count above 1.
        EXPECT_EQ(1u, config->refs);
        server_config_unref(config);
    }
    request* make(u32 refs, bool with_callback = true) {
        query q = single("svc", "{}", 2);
        request* r = nullptr;
        EXPECT_EQ(0u, request_new(&q, &r, REQUEST_KIND_AUTO));
        // Each request_complete uses up one reference, so this is the number of completions a test
        // owes: after make(2) the request can still be read after the first call, but not after
        // the second.
        r->refs = refs;
        server_config_ref(config);
        r->config = config;
        if (with_callback) {
            r->callback = record;
            r->arg = &d;
        }
        return r;
    }
    // The 2 counts the part alone, so this answer fits the single-part rule only; as a multi-part
    // total it would have to be 6.
    static response* ok_answer() { return answer({2, 0, 0, 0, 'h', 'i'}, TARVEX_BODY_OTHER); }
};

TEST_F(Fixture, SuccessIsUnframedByTheQueryForm) {
    // A single-part query's binary answer and a multi-part query's answer
    // (whatever its content type) are unframed each by its own rule.
    request_complete(make(1), 0, ok_answer());
    EXPECT_EQ(1, d.calls);
    EXPECT_EQ(0u, d.status);
    EXPECT_EQ(Parts({{'h', 'i'}}), d.parts);

    // Assigning resets the record in place, so the address that make stores in arg stays good.
    d = Delivery();
    request* multi = make(1);
    // Without this flag the request counts as multi-part, though it was built from one part. The
    // answer below then has the total 15 = 4 + (4 + 1) + (4 + 2), and its JSON kind does not keep
    // it from being unframed.
    multi->desc.flags &= ~(u32)REQUEST_SINGLE;
    request_complete(
        multi, 0, answer({15, 0, 0, 0, 1, 0, 0, 0, 'a', 2, 0, 0, 0, 'b', 'c'}, TARVEX_BODY_JSON));
    EXPECT_EQ(1, d.calls);
    EXPECT_EQ(0u, d.status);
    EXPECT_EQ(Parts({{'a'}, {'b', 'c'}}), d.parts);

    d = Delivery();
    multi = make(1);
    multi->desc.flags &= ~(u32)REQUEST_SINGLE;
    // The total 9 is right, but the part claims 5 bytes and 1 is left, so the attempt's result 0
    // reaches the callback as 20017.
    request_complete(multi, 0, answer({9, 0, 0, 0, 5, 0, 0, 0, 'a'}, TARVEX_BODY_OTHER));
    EXPECT_EQ(1, d.calls);
    EXPECT_EQ(20017u, d.status);
}

TEST_F(Fixture, DeliveryRule) {
    struct Case {
        u32 first, second;  // results of the two pending attempts
        bool first_has_answer, second_has_answer;
        int delivered_after;  // 1: at the first completion, 2: at the second
        u32 status;
    };
    const Case cases[] = {
        {20013, 0, false, true, 2, 0},       // a failure waits for the other attempt
        {110, 0, false, true, 1, 110},       // a time-out is delivered at once
        {20029, 0, false, true, 1, 20029},   // so is a 403
        {0, 104, true, false, 1, 0},         // the first success wins
        {20013, 104, false, false, 2, 104},  // both fail: the last one counts
        // An answer that cannot be unframed counts as a failure.
        {0, 0, false, true, 2, 0},
    };
    for (const Case& c : cases) {
        d = Delivery();
        request* r = make(2);
        response* a = c.first_has_answer ? ok_answer() : nullptr;
        // A result of 0 without a good answer stands for a broken one in this table: two bytes
        // cannot hold the length word, so unframing fails and the request waits for its second
        // attempt.
        if (c.first == 0 && !c.first_has_answer) a = answer({9, 9}, TARVEX_BODY_OTHER);
        request_complete(r, c.first, a);
        EXPECT_EQ(c.delivered_after == 1 ? 1 : 0, d.calls) << c.first << "/" << c.second;
        // This call is due even when the first one has delivered, because it drops the last
        // reference. The count must then stay at 1, whatever the second result is.
        request_complete(r, c.second, c.second_has_answer ? ok_answer() : nullptr);
        EXPECT_EQ(1, d.calls) << c.first << "/" << c.second;
        EXPECT_EQ(c.status, d.status) << c.first << "/" << c.second;
    }
}

TEST_F(Fixture, LastAttemptReportsUnframingFailure) {
    // With a single reference no other attempt can make up for the failure, so it is delivered:
    // three bytes are too few for the length word, and the 0 passed in turns into 20017.
    request_complete(make(1), 0, answer({1, 2, 3}, TARVEX_BODY_OTHER));
    EXPECT_EQ(1, d.calls);
    EXPECT_FALSE(d.got_null);
    EXPECT_EQ(20017u, d.status);
}

TEST_F(Fixture, ErrorWithoutAnswerGetsAResponse) {
    request_complete(make(1), 125, nullptr);
    // The callback learns the error from the response's status, so it must get a response even
    // though the attempt brought none.
    EXPECT_EQ(1, d.calls);
    EXPECT_FALSE(d.got_null);
    EXPECT_EQ(125u, d.status);
}

TEST_F(Fixture, RefusedPostToCallbackThreadDeliversHere) {
    // No callback thread runs: the post is refused and the callback runs on
    // the completing thread, once.
    request* r = make(2);
    r->desc.flags |= REQUEST_VIA_CALLBACK_THREAD;
    request_complete(r, 0, ok_answer());
    EXPECT_EQ(1, d.calls);
    EXPECT_EQ(0u, d.status);
    // The second success comes too late: it drops the last reference, and its answer must not
    // reach the callback.
    request_complete(r, 0, ok_answer());
    EXPECT_EQ(1, d.calls);
}

TEST_F(Fixture, WithoutCallbackTheAnswerIsFreed) {
    request* r = make(2, false);
    request_complete(r, 0, ok_answer());
    // The request is marked completed even with nobody to call. It may be read here because one of
    // its two references is left.
    EXPECT_NE(0u, r->desc.flags & REQUEST_COMPLETED);
    request_complete(r, 0, ok_answer());
    EXPECT_EQ(0, d.calls);
}

// Attempts end on two threads of their own; as on the I/O loop, one loop
// thread runs every completion; the callback hands each response to a host
// thread, which reads and frees it while the loop goes on.
template <typename T> struct Channel {
    std::mutex m;
    std::condition_variable cv;
    std::deque<T> items;
    void push(T v) {
        std::lock_guard<std::mutex> g(m);
        items.push_back(v);
        cv.notify_one();
    }
    // Waits without a limit, so each consumer has to know when to stop: the loop thread counts its
    // items, and the host side looks for an end mark.
    T pop() {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [this] { return !items.empty(); });
        T v = items.front();
        items.pop_front();
        return v;
    }
};

// One attempt's end on its way to the loop thread. It hands over resp as well, which is null for a
// status other than 0.
struct Outcome {
    request* req;
    u32 index;
    u32 status;
    response* resp;
};

struct Handed {
    u32 index;
    response* resp;
};

struct ConcurrentFixture {
    Channel<Outcome> loop;
    Channel<Handed> host;
};

// A callback gets a single pointer, so this carries both the channel to use and the request's
// index.
struct Tag {
    ConcurrentFixture* fx;
    u32 index;
};

void hand_to_host(response* resp, void* arg) {
    Tag* tag = (Tag*)arg;
    tag->fx->host.push(Handed{tag->index, resp});
}

TEST(RequestCompleteThreads, EachRequestDeliveredOnce) {
    const u32 kRequests = 3000;
    // 0, 110 and 20029 settle a request at once, while 20013 and 104 wait for the other attempt,
    // so the pairs mix both sorts.
    const u32 kResults[] = {0, 110, 20013, 104, 20029};
    ConcurrentFixture fx;
    server_config* config = server_config_new();
    std::vector<request*> reqs(kRequests);
    // Sized once and never grown, because the requests keep pointers to its elements.
    std::vector<Tag> tags(kRequests);
    std::vector<std::vector<u32>> seen(kRequests);  // loop order per request
    std::vector<u32> results[2];
    // The fixed seed gives the same results on every run; what varies is the order in which the
    // threads deliver them.
    std::mt19937 rng(7);
    for (u32 i = 0; i < kRequests; i++) {
        query q = single("svc", "x", 1);
        ASSERT_EQ(0u, request_new(&q, &reqs[i], REQUEST_KIND_OCTETS));
        reqs[i]->refs = 2;
        server_config_ref(config);
        reqs[i]->config = config;
        tags[i] = Tag{&fx, i};
        reqs[i]->callback = hand_to_host;
        reqs[i]->arg = &tags[i];
        for (auto& r : results) r.push_back(kResults[rng() % 5]);
    }

    std::thread loop_thread([&] {
        for (u32 n = 0; n < 2 * kRequests; n++) {
            Outcome o = fx.loop.pop();
            // The two attempts of a request may arrive in either order, and the order decides the
            // outcome: 20013 then 104 delivers 104, the reverse delivers 20013. Only this thread
            // writes seen, and the test reads it after the join.
            seen[o.index].push_back(o.status);
            request_complete(o.req, o.status, o.resp);
        }
        // The index kRequests belongs to no request and serves as the end mark. The callbacks run
        // on this thread inside request_complete, so every response is in the channel before it.
        fx.host.push(Handed{kRequests, nullptr});
    });
    std::vector<std::thread> attempts;
    for (int a = 0; a < 2; a++)
        attempts.emplace_back([&, a] {
            for (u32 i = 0; i < kRequests; i++) {
                u32 st = results[a][i];
                response* resp =
                    st == 0 ? answer({1, 0, 0, 0, (u8)('a' + a)}, TARVEX_BODY_OTHER) : nullptr;
                fx.loop.push(Outcome{reqs[i], i, st, resp});
            }
        });

    std::vector<int> calls(kRequests);
    std::vector<u32> status(kRequests);
    for (;;) {
        Handed h = fx.host.pop();
        if (h.index == kRequests) break;
        calls[h.index]++;
        ASSERT_NE(nullptr, h.resp);
        status[h.index] = h.resp->status;
        if (h.resp->status == 0) {
            EXPECT_EQ(1u, h.resp->length);
        }
        response_free(h.resp);
    }
    for (std::thread& t : attempts) t.join();
    loop_thread.join();

    for (u32 i = 0; i < kRequests; i++) {
        ASSERT_EQ(1, calls[i]) << i;
        // Works out the delivery rule from the order the loop saw: the first result that settles a
        // request counts, else the second one. 20013 then 110 gives 110, 110 then 0 stays 110, and
        // 104 then 20013 gives 20013.
        u32 expected = seen[i][1];
        for (u32 st : seen[i])
            if (st == 0 || st == 110 || st == 20029) {
                expected = st;
                break;
            }
        EXPECT_EQ(expected, status[i]) << i;
    }
    // Every request was destroyed: only the test's reference is left.
    EXPECT_EQ(1u, config->refs);
    server_config_unref(config);
}

}  // namespace
