// Answers of the test service read through the exported interface, by a
// synchronous and an asynchronous ask alike: JSON, text, framed octets,
// gzip, multi-part answers cut into their parts, and the mapping of HTTP
// statuses onto result codes.
#include <gtest/gtest.h>
#include <jansson.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/library_state.h"
#include "support/service_fixture.h"
#include "tarvex.h"
#include "transport/testing.h"

namespace {

// Error runs on a slot post a configuration event; here they are only
// dropped, so that no configuration pass starts in the test process.
u32 ignore_event_post(u32) { return 0; }

// 32-bit little-endian.
std::string le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++) s[i] = (char)((v >> (8 * i)) & 0xFF);
    return s;
}

// What a response record holds, copied out so it outlives the record.
struct answer {
    int rc = -1;  // the ask's result (async: the response's status)
    uint32_t status = 0xFFFFFFFFu;
    uint32_t body_kind = 0xFFFFFFFFu;
    uint32_t processing_ms = 0;
    bool null_parts = false;  // a part pointer was NULL (only legal for empty parts)
    std::vector<std::string> parts;
};

answer read_response(int rc, const tarvex_response* r) {
    answer a;
    a.rc = rc;
    if (!r) return a;
    a.status = r->status;
    a.body_kind = r->body_kind;
    a.processing_ms = r->processing_ms;
    for (uint32_t i = 0; i < r->part_count; i++) {
        const uint8_t* p = r->part_count == 1 ? r->part : r->parts[i];
        uint32_t n = r->part_count == 1 ? r->length : r->lengths[i];
        if (!p) {
            a.null_parts = true;
            EXPECT_EQ(n, 0u) << "a NULL part with a length";
            a.parts.emplace_back();
            continue;
        }
        // The parts point into the body.
        EXPECT_TRUE(p >= r->body && p + n <= r->body + r->body_length);
        a.parts.emplace_back((const char*)p, n);
    }
    return a;
}

struct async_probe {
    std::mutex m;
    std::condition_variable cv;
    std::vector<answer> got;

    static void callback(tarvex_response* r, void* arg) {
        async_probe* self = (async_probe*)arg;
        answer a = read_response(r ? (int)r->status : -1, r);
        tarvex_free_response(r);
        std::lock_guard<std::mutex> g(self->m);
        self->got.push_back(a);
        self->cv.notify_all();
    }
    bool wait(size_t n) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::seconds(20), [&] { return got.size() >= n; });
    }
};

using sync_ask_fn = int (*)(tarvex_client*, const tarvex_query*, tarvex_response**);
using async_ask_fn = int (*)(tarvex_client*, const tarvex_query*, tarvex_query_callback, void*);

class QueryE2E : public ServiceFixture {
protected:
    static void SetUpTestSuite() {
        ServiceFixture::SetUpTestSuite();
        slot_test_set_event_post(ignore_event_post);
    }
    static void TearDownTestSuite() {
        ServiceFixture::TearDownTestSuite();
        slot_test_set_event_post(nullptr);
    }

    void SetUp() override {
        ServiceFixture::SetUp();
        ASSERT_EQ(0, tarvex_init(&client));
        std::string server = "127.0.0.1:" + std::to_string(service->port());
        ASSERT_EQ(0, tarvex_set_option(client, TARVEX_OPT_FIXED_SERVER, server.c_str()));
    }
    void TearDown() override { tarvex_uninit(client); }

    // The query of the given parts (none: a GET).
    static tarvex_query make_query(const char* path, const std::vector<std::string>& parts,
                                   std::vector<const void*>* ptrs, std::vector<uint32_t>* lens) {
        tarvex_query q = {};
        q.path = path;
        q.timeout_ms = 10000;
        q.part_count = (uint32_t)parts.size();
        for (const std::string& p : parts) {
            ptrs->push_back(p.data());
            lens->push_back((uint32_t)p.size());
        }
        if (parts.size() == 1) {
            q.part = (*ptrs)[0];
            q.length = (*lens)[0];
        } else if (parts.size() > 1) {
            q.parts = ptrs->data();
            q.lengths = lens->data();
        }
        return q;
    }

    answer ask_sync(sync_ask_fn fn, const char* path, const std::vector<std::string>& parts) {
        std::vector<const void*> ptrs;
        std::vector<uint32_t> lens;
        tarvex_query q = make_query(path, parts, &ptrs, &lens);
        tarvex_response* out = nullptr;
        int rc = fn(client, &q, &out);
        if (rc != 0) {
            EXPECT_EQ(out, nullptr) << "a failed ask hands out a response";
        }
        answer a = read_response(rc, out);
        tarvex_free_response(out);
        return a;
    }

    answer ask_async(async_ask_fn fn, const char* path, const std::vector<std::string>& parts) {
        std::vector<const void*> ptrs;
        std::vector<uint32_t> lens;
        tarvex_query q = make_query(path, parts, &ptrs, &lens);
        async_probe probe;
        int rc = fn(client, &q, &async_probe::callback, &probe);
        if (rc != 0) {
            answer a;
            a.rc = rc;
            return a;
        }
        EXPECT_TRUE(probe.wait(1));
        // Let a duplicate delivery show up before the probe goes.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard<std::mutex> g(probe.m);
        EXPECT_EQ(probe.got.size(), 1u) << "callbacks for one query";
        return probe.got.empty() ? answer{} : probe.got[0];
    }

    tarvex_client* client = nullptr;
};

// Which ask a case uses.
enum ask_kind { ASK_AUTO, ASK_JSON, ASK_BIN };

struct answer_case {
    const char* name;
    const char* answer;  // the scripted answer of the path
    ask_kind kind;
    std::vector<std::string> query_parts;
    uint32_t status;
    uint32_t body_kind;
    uint32_t processing_ms;
    std::vector<std::string> parts;
};

std::string framed_multi(const std::vector<std::string>& parts) {
    std::string rest;
    for (const std::string& p : parts) rest += le32((uint32_t)p.size()) + p;
    return le32((uint32_t)(4 + rest.size())) + rest;
}

std::vector<answer_case> answer_cases() {
    static const std::string multi =
        base64_of(framed_multi({"x", "yz", "", std::string("\0\1\2", 3)}));
    static const std::string multi_none = base64_of(le32(4));
    static const std::string bin_bad = base64_of(le32(4) + "abc");
    static std::string single_bin_answer =
        R"({"body_base64": ")" + base64_of(le32(3) + std::string("a\0c", 3)) +
        R"(", "headers": {"Content-Type": "application/octet-stream"}})";
    static std::string multi_answer =
        R"({"body_base64": ")" + multi + R"(", "framing": "chunked", "chunk_size": 3})";
    static std::string multi_none_answer = R"({"body_base64": ")" + multi_none + R"("})";
    static std::string bin_bad_answer = R"({"body_base64": ")" + bin_bad + R"("})";
    return {
        {"json",
         R"({"body_json": {"a": [1, 2]}, "headers": {"X-Processing-Time": "37"}})",
         ASK_JSON,
         {"{\"q\":1}"},
         0,
         TARVEX_BODY_JSON,
         37,
         {R"({"a":[1,2]})"}},
        {"json gzip",
         R"({"body_json": {"z": "zzzzzzzzzzzzzzzzzzzz"}, "encoding": "gzip"})",
         ASK_AUTO,
         {"[1]"},
         0,
         TARVEX_BODY_JSON,
         0,
         {R"({"z":"zzzzzzzzzzzzzzzzzzzz"})"}},
        {"text",
         R"({"body": "plain words", "headers": {"Content-Type": "text/plain"}})",
         ASK_AUTO,
         {},
         0,
         TARVEX_BODY_TEXT,
         0,
         {"plain words"}},
        {"framed octets",
         single_bin_answer.c_str(),
         ASK_BIN,
         {"raw"},
         0,
         TARVEX_BODY_OTHER,
         0,
         {std::string("a\0c", 3)}},
        {"octets framed wrong",
         bin_bad_answer.c_str(),
         ASK_BIN,
         {"raw"},
         20017,
         0xFFFFFFFFu,
         0,
         {}},
        {"multi-part",
         multi_answer.c_str(),
         ASK_BIN,
         {"x", "yz"},
         0,
         TARVEX_BODY_OTHER,
         0,
         {"x", "yz", "", std::string("\0\1\2", 3)}},
        {"multi-part, no parts",
         multi_none_answer.c_str(),
         ASK_AUTO,
         {"a", "b", "c"},
         0,
         TARVEX_BODY_OTHER,
         0,
         {}},
    };
}

TEST_F(QueryE2E, AnswersReachSyncAndAsyncAsksThroughTheResponseRecord) {
    sync_ask_fn sync_fns[] = {tarvex_ask, tarvex_ask_json, tarvex_ask_bin};
    async_ask_fn async_fns[] = {tarvex_ask_async, tarvex_ask_json_async, tarvex_ask_bin_async};
    for (const answer_case& c : answer_cases()) {
        for (int async = 0; async < 2; async++) {
            SCOPED_TRACE(std::string(c.name) + (async ? " (async)" : " (sync)"));
            ASSERT_TRUE(service->reset());
            // A multi-part query asks for "/".
            const char* target = c.query_parts.size() > 1 ? "/" : "/svc";
            ASSERT_TRUE(service->script(target, c.answer));
            answer a = async ? ask_async(async_fns[c.kind], "svc", c.query_parts)
                             : ask_sync(sync_fns[c.kind], "svc", c.query_parts);
            if (c.status != 0) {
                EXPECT_EQ(a.rc, (int)c.status);
                if (async) {
                    EXPECT_EQ(a.status, c.status);
                    EXPECT_TRUE(a.parts.empty());
                }
                continue;
            }
            ASSERT_EQ(a.rc, 0);
            EXPECT_EQ(a.status, 0u);
            EXPECT_EQ(a.body_kind, c.body_kind);
            EXPECT_EQ(a.processing_ms, c.processing_ms);
            EXPECT_EQ(a.parts, c.parts);

            // The service saw one request of the query's form.
            std::vector<recorded_request> seen = requests_seen();
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].target, target);
            EXPECT_EQ(seen[0].method, c.query_parts.empty() ? "GET" : "POST");
            const std::string& body = seen[0].body;
            if (c.query_parts.size() == 1) {
                EXPECT_EQ(body, c.query_parts[0]);
            } else if (c.query_parts.size() > 1) {
                // The packet: check value, total, the name with its NUL, the parts.
                size_t total = 14;
                for (const std::string& p : c.query_parts) total += 4 + p.size();
                ASSERT_EQ(body.size(), total);
                EXPECT_EQ(body.substr(4, 4), le32((uint32_t)total));
                EXPECT_EQ(body.substr(8, 2), std::string("\4\0", 2));
                EXPECT_EQ(body.substr(10, 4), std::string("svc", 4));
                size_t at = 14;
                for (const std::string& p : c.query_parts) {
                    EXPECT_EQ(body.substr(at, 4), le32((uint32_t)p.size()));
                    EXPECT_EQ(body.substr(at + 4, p.size()), p);
                    at += 4 + p.size();
                }
            }
        }
    }
}

TEST_F(QueryE2E, HttpStatusesMapOntoResultCodes) {
    const char kRefused[] = "Invalid X-Tarvex-ClientID header value.";
    struct {
        int http;
        std::string body;
        int code;
    } cases[] = {
        {404, "", 20011},
        {404, "gone", 20011},
        {400, "", 20012},
        {500, "", 20013},
        {503, "busy", 20013},
        {403, "", 20029},
        {403, kRefused, 20030},
        {403, std::string(kRefused) + "\n", 20029},
        {403, std::string(kRefused).substr(1), 20029},
    };
    for (auto& c : cases) {
        for (int async = 0; async < 2; async++) {
            SCOPED_TRACE(std::to_string(c.http) + " \"" + c.body + "\"" +
                         (async ? " (async)" : " (sync)"));
            json_t* ans = json_pack("{s:i, s:s}", "status", c.http, "body", c.body.c_str());
            char* text = json_dumps(ans, JSON_COMPACT);
            ASSERT_TRUE(service->script("/svc", text));
            free(text);
            json_decref(ans);
            answer a = async ? ask_async(tarvex_ask_json_async, "svc", {"{\"q\":1}"})
                             : ask_sync(tarvex_ask_json, "svc", {"{\"q\":1}"});
            EXPECT_EQ(a.rc, c.code);
            if (async) {
                EXPECT_EQ(a.status, (uint32_t)c.code);
                EXPECT_TRUE(a.parts.empty());
            }
        }
    }
}

}  // namespace
