// docs/protocol.md against the library: every exchange the document shows
// in a "wire" block is run against the test service. The service sends the
// document's answers byte for byte; the test compares what the library
// wrote (request line, header lines in order, body) with the document's
// requests and what the host received with the document's result, so the
// document cannot drift from the code.
//
// A wire block:
//   call FUNCTION {"path": ..., "parts": [...], "timeout_ms": ..., "servers": 1 or 2,
//                  "client_id": ...}
//   --> SERVER      the request the library writes to "primary" or "secondary"
//   <-- SERVER      the answer that server sends
//   result {"status": N, "kind": K, "parts": [...]} or result none (a push)
// Requests and answers are head lines, an empty line and the body; a body
// line "hex: 01 02 ..." stands for those bytes. Parts are JSON strings, one
// character per byte (\u0000 to \u00ff).
#include <gtest/gtest.h>
#include <jansson.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "config/server_config.h"
#include "config/server_config_slots.h"
#include "engine/client.h"
#include "support/eventually.h"
#include "support/library_state.h"
#include "support/service_fixture.h"
#include "tarvex.h"
#include "transport/testing.h"

namespace {

u32 ignore_event_post(u32) { return 0; }

struct message {
    std::vector<std::string> head;  // the first line, then the header lines
    std::string body;
};

struct step {
    bool to_server;      // "-->": a request the library writes
    std::string server;  // "primary" or "secondary"
    message text;
};

struct exchange {
    int line = 0;  // of the block's first line in the document
    std::string function;
    std::string call_json, result_json;  // result_json empty for "result none"
    std::vector<step> steps;
};

std::string hex_bytes(const std::string& hex) {
    std::string out;
    std::istringstream in(hex);
    std::string byte;
    while (in >> byte) out.push_back((char)std::stoi(byte, nullptr, 16));
    return out;
}

// Head lines up to an empty line, then body lines (joined with "\n", or
// the bytes of "hex:" lines).
message message_of(const std::vector<std::string>& lines) {
    message m;
    size_t i = 0;
    for (; i < lines.size() && !lines[i].empty(); i++) m.head.push_back(lines[i]);
    std::vector<std::string> body(lines.begin() + (i < lines.size() ? i + 1 : i), lines.end());
    bool hex = !body.empty() && body[0].rfind("hex:", 0) == 0;
    for (size_t k = 0; k < body.size(); k++) {
        if (hex)
            m.body += hex_bytes(body[k].substr(body[k].rfind("hex:", 0) == 0 ? 4 : 0));
        else
            m.body += (k ? "\n" : "") + body[k];
    }
    return m;
}

std::vector<exchange> exchanges_of(const std::string& path) {
    std::ifstream in(path);
    std::vector<exchange> out;
    std::string line;
    int number = 0;
    bool inside = false;
    exchange current;
    std::vector<std::string> lines;
    step pending;
    bool have_step = false;
    auto close_step = [&] {
        if (have_step) {
            pending.text = message_of(lines);
            current.steps.push_back(pending);
        }
        have_step = false;
        lines.clear();
    };
    while (std::getline(in, line)) {
        number++;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!inside) {
            if (line == "```wire") {
                inside = true;
                current = exchange();
                current.line = number;
            }
            continue;
        }
        if (line == "```") {
            close_step();
            out.push_back(current);
            inside = false;
        } else if (line.rfind("call ", 0) == 0) {
            size_t brace = line.find('{');
            current.function = line.substr(5, brace - 6);
            current.call_json = line.substr(brace);
        } else if (line.rfind("--> ", 0) == 0 || line.rfind("<-- ", 0) == 0) {
            close_step();
            have_step = true;
            pending = step();
            pending.to_server = line[0] == '-';
            pending.server = line.substr(4);
        } else if (line.rfind("result ", 0) == 0) {
            close_step();
            current.result_json = line == "result none" ? "" : line.substr(7);
        } else {
            lines.push_back(line);
        }
    }
    return out;
}

std::string bytes_of_json(json_t* s) {
    std::string out;
    const char* utf8 = json_string_value(s);
    size_t n = json_string_length(s);
    // Code points up to 0xFF as single bytes.
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)utf8[i];
        if (c < 0x80) {
            out.push_back((char)c);
        } else {
            out.push_back((char)(((c & 0x1F) << 6) | ((unsigned char)utf8[i + 1] & 0x3F)));
            i++;
        }
    }
    return out;
}

std::string wire_text(const message& m) {
    std::string s;
    for (const std::string& h : m.head) s += h + "\r\n";
    return s + "\r\n" + m.body;
}

// What the library wrote, as the document shows it.
message written(const recorded_request& r) {
    message m;
    m.head.push_back(r.request_line);
    for (const auto& h : r.headers) m.head.push_back(h.first + ": " + h.second);
    m.body = r.body;
    return m;
}

struct delivery {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    uint32_t status = 0, kind = 0;
    std::vector<std::string> parts;
    static void callback(tarvex_response* r, void* arg) {
        delivery* self = (delivery*)arg;
        std::lock_guard<std::mutex> g(self->m);
        self->status = r ? r->status : 0xFFFFFFFFu;
        if (r && r->status == 0) {
            self->kind = r->body_kind;
            for (uint32_t i = 0; i < r->part_count; i++) {
                const uint8_t* p = r->part_count == 1 ? r->part : r->parts[i];
                uint32_t n = r->part_count == 1 ? r->length : r->lengths[i];
                self->parts.emplace_back(p ? std::string((const char*)p, n) : std::string());
            }
        }
        tarvex_free_response(r);
        self->done = true;
        self->cv.notify_all();
    }
};

class ProtocolDoc : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        test_library_attach();
        slot_test_set_event_post(ignore_event_post);
    }
    static void TearDownTestSuite() { slot_test_set_event_post(nullptr); }
    void SetUp() override {
        ASSERT_TRUE(primary.start(test_service_script()));
        ASSERT_TRUE(secondary.start(test_service_script()));
    }
    void TearDown() override { test_settings_reset(); }

    TestService* server(const std::string& name) {
        return name == "primary" ? &primary : name == "secondary" ? &secondary : nullptr;
    }
    // Both services, as the first and the second server of the client.
    static void two_servers(tarvex_client* client, int first, int second) {
        server_config* config = server_config_new();
        ASSERT_NE(config, nullptr);
        for (int i = 0; i < 2; i++) {
            endpoint ep;
            memset(&ep, 0, sizeof ep);
            ep.host = (char*)"127.0.0.1";
            ep.host_length = 9;
            ep.addr.family = IPV4_FAMILY_INET;
            ep.addr.addr = 0x0100007Fu;  // 127.0.0.1, network order
            ep.http_port = ep.https_port = (u16)(i == 0 ? first : second);
            if (i == 0)
                ASSERT_EQ(0u, server_config_set_primary(config, &ep));
            else
                ASSERT_EQ(0u, server_config_set_secondary(config, &ep));
        }
        ASSERT_EQ(0u, server_config_create_slots(config));
        client_ctx* c = (client_ctx*)client;
        os_lock_enter(c->lock);
        c->fixed_config = config;
        os_lock_leave(c->lock);
    }
    void run(const exchange& x);

    TestService primary, secondary;
};

void ProtocolDoc::run(const exchange& x) {
    json_t* call = json_loads(x.call_json.c_str(), 0, nullptr);
    ASSERT_NE(call, nullptr) << "the call line is no JSON object";
    test_settings_reset();  // no client identifier but the exchange's own
    ASSERT_TRUE(primary.reset());
    ASSERT_TRUE(secondary.reset());

    // Every server answers its requests with the document's answers, in turn.
    for (const char* name : {"primary", "secondary"}) {
        json_t* answers = json_array();
        for (const step& s : x.steps)
            if (!s.to_server && s.server == name) {
                json_array_append_new(
                    answers, json_pack("{s:s}", "raw_base64", base64_of(wire_text(s.text)).c_str()));
            }
        // The path the document's request to this server asks for.
        std::string target;
        for (const step& s : x.steps)
            if (s.to_server && s.server == name && target.empty() && !s.text.head.empty()) {
                const std::string& line = s.text.head[0];
                size_t from = line.find(' ') + 1;
                target = line.substr(from, line.find(' ', from) - from);
            }
        if (json_array_size(answers) != 0) {
            ASSERT_FALSE(target.empty()) << "an answer from " << name << " to no request";
            char* text = json_dumps(answers, JSON_COMPACT);
            ASSERT_TRUE(server(name)->script_answers(target, text));
            free(text);
        }
        json_decref(answers);
    }

    const char* client_id = json_string_value(json_object_get(call, "client_id"));
    if (client_id) {
        ASSERT_EQ(tarvex_set_option(nullptr, TARVEX_OPT_CLIENT_ID, client_id), 0);
    }
    tarvex_client* client = nullptr;
    ASSERT_EQ(tarvex_init(&client), 0);
    if (json_integer_value(json_object_get(call, "servers")) == 2) {
        two_servers(client, primary.port(), secondary.port());
    } else {
        std::string fixed = "127.0.0.1:" + std::to_string(primary.port());
        ASSERT_EQ(tarvex_set_option(client, TARVEX_OPT_FIXED_SERVER, fixed.c_str()), 0);
    }

    std::vector<std::string> parts;
    json_t* list = json_object_get(call, "parts");
    for (size_t i = 0; i < json_array_size(list); i++)
        parts.push_back(bytes_of_json(json_array_get(list, i)));
    std::vector<const void*> pointers;
    std::vector<uint32_t> lengths;
    for (const std::string& p : parts) {
        pointers.push_back(p.data());
        lengths.push_back((uint32_t)p.size());
    }
    tarvex_query q = {};
    q.path = json_string_value(json_object_get(call, "path"));
    q.timeout_ms = (uint32_t)json_integer_value(json_object_get(call, "timeout_ms"));
    q.part_count = (uint32_t)parts.size();
    if (parts.size() == 1) {
        q.part = pointers[0];
        q.length = lengths[0];
    } else if (parts.size() > 1) {
        q.parts = pointers.data();
        q.lengths = lengths.data();
    }

    delivery d;
    const std::string& f = x.function;
    int rc = -1;
    if (f == "tarvex_ask_async" || f == "tarvex_ask") {
        rc = tarvex_ask_async(client, &q, delivery::callback, &d);
    } else if (f == "tarvex_ask_json_async" || f == "tarvex_ask_json") {
        rc = tarvex_ask_json_async(client, &q, delivery::callback, &d);
    } else if (f == "tarvex_ask_bin_async" || f == "tarvex_ask_bin") {
        rc = tarvex_ask_bin_async(client, &q, delivery::callback, &d);
    } else if (f == "tarvex_push_info" || f == "tarvex_push_json" || f == "tarvex_push_bin") {
        if (f == "tarvex_push_info") tarvex_push_info(client, &q);
        if (f == "tarvex_push_json") tarvex_push_json(client, &q);
        if (f == "tarvex_push_bin") tarvex_push_bin(client, &q);
        rc = 0;
    } else {
        ADD_FAILURE() << "no such call: " << f;
    }
    ASSERT_EQ(rc, 0);

    size_t expected_requests = 0;
    for (const step& s : x.steps) expected_requests += s.to_server ? 1 : 0;
    if (x.result_json.empty()) {
        // A push: nothing comes back; wait for what the servers receive.
        EXPECT_TRUE(eventually(
            [&] {
                return recorded_requests(primary).size() + recorded_requests(secondary).size() >=
                       expected_requests;
            },
            std::chrono::seconds(10)));
    } else {
        std::unique_lock<std::mutex> g(d.m);
        EXPECT_TRUE(d.cv.wait_for(g, std::chrono::seconds(20), [&] { return d.done; }));
    }
    tarvex_uninit(client);

    // What the library wrote, server by server, in the document's order.
    std::vector<recorded_request> seen[2] = {recorded_requests(primary),
                                             recorded_requests(secondary)};
    size_t next[2] = {0, 0};
    for (const step& s : x.steps) {
        if (!s.to_server) continue;
        int k = s.server == "primary" ? 0 : 1;
        ASSERT_LT(next[k], seen[k].size()) << "the library wrote no such request to " << s.server;
        message got = written(seen[k][next[k]++]);
        EXPECT_EQ(got.head, s.text.head) << "to " << s.server;
        EXPECT_EQ(got.body, s.text.body) << "to " << s.server;
    }
    EXPECT_EQ(next[0], seen[0].size()) << "more requests to the primary than the document shows";
    EXPECT_EQ(next[1], seen[1].size()) << "more requests to the secondary than the document shows";

    if (!x.result_json.empty()) {
        json_t* result = json_loads(x.result_json.c_str(), 0, nullptr);
        ASSERT_NE(result, nullptr) << "the result line is no JSON object";
        std::lock_guard<std::mutex> g(d.m);
        EXPECT_EQ(d.status, (uint32_t)json_integer_value(json_object_get(result, "status")));
        if (json_object_get(result, "kind")) {
            EXPECT_EQ(d.kind, (uint32_t)json_integer_value(json_object_get(result, "kind")));
        }
        std::vector<std::string> want;
        json_t* wp = json_object_get(result, "parts");
        for (size_t i = 0; i < json_array_size(wp); i++)
            want.push_back(bytes_of_json(json_array_get(wp, i)));
        EXPECT_EQ(d.parts, want);
        json_decref(result);
    }
    json_decref(call);
}

TEST_F(ProtocolDoc, EveryExchangeOfTheDocumentIsWhatTheLibraryDoes) {
    std::vector<exchange> all = exchanges_of(TARVEX_SOURCE_DIR "/docs/protocol.md");
    ASSERT_FALSE(all.empty()) << "docs/protocol.md shows no exchange";
    for (const exchange& x : all) {
        SCOPED_TRACE("docs/protocol.md:" + std::to_string(x.line) + " " + x.function);
        ASSERT_FALSE(x.function.empty()) << "a wire block without a call line";
        run(x);
    }
}

}  // namespace
