// Uploads through the exported interface against the test service's upload
// manager and upload host: the registration, the bytes that reach the host
// (checked by MD5 and byte for byte), the stage events and their order, the
// statistics, cancellation, the client's close during a transfer, refused
// answers and addresses, the upload thread's order and the destruction of a
// manager that still holds jobs.
#include <gtest/gtest.h>
#include <jansson.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#  include <fcntl.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

#include "support/eventually.h"
#include "support/library_state.h"
#include "support/scratch_dir.h"
#include "support/test_service.h"
#include "support/upload_probe.h"
#include "discovery/testing.h"
#include "tarvex.h"
#include "transport/testing.h"
#include "upload/upload_job.h"
#include "upload/upload_manager.h"
#include "upload/upload_prepare.h"
#include "upload/upload_stats.h"

namespace {

u32 ignore_event_post(u32) { return 0; }

// One registration of the service as a JSON object (owned by the caller).
json_t* upload_record(TestService& service, size_t index) {
    json_t* root = json_loads(service.uploads().c_str(), 0, nullptr);
    json_t* list = json_object_get(root, "uploads");
    json_t* one = json_incref(json_array_get(list, index));
    json_decref(root);
    return one;
}

size_t upload_count(TestService& service) {
    json_t* root = json_loads(service.uploads().c_str(), 0, nullptr);
    size_t n = json_array_size(json_object_get(root, "uploads"));
    json_decref(root);
    return n;
}

std::string str_of(json_t* obj, const char* key) {
    json_t* v = json_object_get(obj, key);
    return json_is_string(v) ? json_string_value(v)
                             : (json_is_null(v) || !v ? "<null>" : "<other>");
}

long long int_of(json_t* obj, const char* key) {
    return json_integer_value(json_object_get(obj, key));
}

std::string unbase64(const char* in) {
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    static const char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (const char* p = in; *p && *p != '='; p++) {
        const char* at = strchr(abc, *p);
        if (!at) continue;
        acc = (acc << 6) | (uint32_t)(at - abc);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += (char)((acc >> bits) & 0xFF);
        }
    }
    return out;
}

// The bodies of the recorded requests whose target starts with prefix.
std::vector<std::string> bodies_to(TestService& service, const std::string& prefix,
                                   std::vector<std::string>* targets = nullptr) {
    std::vector<std::string> out;
    json_t* root = json_loads(service.requests().c_str(), 0, nullptr);
    json_t* list = json_object_get(root, "requests");
    for (size_t i = 0; i < json_array_size(list); i++) {
        json_t* r = json_array_get(list, i);
        std::string target = json_string_value(json_object_get(r, "target"));
        if (target.compare(0, prefix.size(), prefix) != 0) continue;
        out.push_back(unbase64(json_string_value(json_object_get(r, "body_base64"))));
        if (targets) targets->push_back(target);
    }
    json_decref(root);
    return out;
}

upload_stats stats_now() {
    upload_stats plain, tls;
    upload_stats_snapshot_reset(&plain, &tls);
    return plain;
}

class UploadE2E : public ::testing::Test {
protected:
    static TestService* service;
    static void SetUpTestSuite() {
        test_library_attach();
        slot_test_set_event_post(ignore_event_post);
        // No configuration pass replaces the configuration the test installs.
        config_events_test_record(0);
        service = new TestService;
        ASSERT_TRUE(service->start(test_service_script()));
    }
    static void TearDownTestSuite() {
        delete service;
        service = nullptr;
        slot_test_set_event_post(nullptr);
        config_events_test_stop();
    }

    void SetUp() override {
        ASSERT_TRUE(service->reset());
        ASSERT_TRUE(service->script("/veldrane/manager", R"({"action": "upload_manager"})"));
        ASSERT_TRUE(service->script("/upload", R"({"action": "upload_host"})"));
        ASSERT_EQ(0, tarvex_init(&client));
        std::string server = "127.0.0.1:" + std::to_string(service->port());
        ASSERT_EQ(0, tarvex_set_option(client, TARVEX_OPT_FIXED_SERVER, server.c_str()));
        upload_test_config_install(0);
        (void)stats_now();  // the interval counts start at 0
    }
    void TearDown() override {
        if (client) tarvex_uninit(client);
        client = nullptr;
    }

    // The manager's answer with an upload address of base (and suffix).
    void manager_answers(const std::string& base, const std::string& suffix = "",
                         const std::string& extra = "") {
        ASSERT_TRUE(service->script("/veldrane/manager",
                                    R"({"action": "upload_manager", "upload_base": ")" + base +
                                        R"(", "upload_suffix": ")" + suffix + "\"" + extra + "}"));
    }

    int mem_upload(bool async, const std::string& data, UploadProbe* probe,
                   const char* service_name = "svc", const char* sig = nullptr,
                   const char* metadata = nullptr) {
        tarvex_upload_mem_desc d = {};
        d.service = service_name;
        d.sig = sig;
        d.metadata = metadata;
        d.data = (const uint8_t*)data.data();
        d.size = data.size();
        if (!async) return tarvex_mem_upload(client, &d, UploadProbe::callback, probe);
        int rc = tarvex_mem_upload_async(client, &d, UploadProbe::callback, probe);
        if (rc == 0) {
            EXPECT_TRUE(upload_wait_idle(client));
        }
        return rc;
    }

    int file_upload(bool async, const std::string& path, UploadProbe* probe) {
        tarvex_upload_file_desc d = {};
        d.service = "svc";
        d.path = path.c_str();
        if (!async) return tarvex_file_upload(client, &d, UploadProbe::callback, probe);
        int rc = tarvex_file_upload_async(client, &d, UploadProbe::callback, probe);
        if (rc == 0) {
            EXPECT_TRUE(upload_wait_idle(client));
        }
        return rc;
    }

    tarvex_client* client = nullptr;
    ScratchDir scratch;
};

TestService* UploadE2E::service = nullptr;

struct whole_case {
    const char* name;
    bool async;
    bool file;
    size_t size;
};

TEST_F(UploadE2E, FilesAndMemoryReachTheHostWholeWithTheirEventsAndStatistics) {
    const whole_case cases[] = {
        {"sync memory", false, false, 100000},
        {"async memory", true, false, 1},
        {"sync file", false, true, 3 * 16384 + 123},
        {"async file", true, true, 2 * 16384},
    };
    size_t n = 0;
    for (const whole_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string data = upload_test_bytes(c.size, (unsigned)n);
        UploadProbe probe;
        int rc;
        if (c.file) {
            std::string path = scratch.path("f" + std::to_string(n));
            write_file(path, data);
            rc = file_upload(c.async, path, &probe);
            // Without option 14 the file stays.
            EXPECT_EQ(read_file(path), data);
        } else {
            rc = mem_upload(c.async, data, &probe);
        }
        ASSERT_EQ(rc, 0);
        ASSERT_TRUE(probe.wait_final());
        n++;

        // The registration carried the digest and the size; the host got
        // exactly the bytes.
        json_t* up = upload_record(*service, n - 1);
        ASSERT_NE(up, nullptr) << service->uploads();
        EXPECT_EQ(str_of(up, "md5"), md5_hex_of(data));
        EXPECT_EQ(str_of(up, "received_md5"), md5_hex_of(data));
        EXPECT_EQ(int_of(up, "file_size"), (long long)c.size);
        EXPECT_EQ(int_of(up, "received"), 1);
        EXPECT_EQ(str_of(up, "service"), "svc");
        EXPECT_EQ(str_of(up, "sig"), "<null>");
        json_decref(up);
        std::vector<std::string> bodies = bodies_to(*service, "/upload?n=" + std::to_string(n));
        ASSERT_EQ(bodies.size(), 1u);
        EXPECT_TRUE(bodies[0] == data);

        // The events in the stage order, with the bytes sent so far.
        std::vector<upload_seen> ev = probe.got();
        uint64_t sent = c.file ? c.size : 0;
        std::vector<uint32_t> stages;
        for (const upload_seen& s : ev) stages.push_back(s.stage);
        std::vector<uint32_t> expect = {0, 1};
        size_t chunks = c.file ? (c.size + 16383) / 16384 : 1;
        for (size_t i = 1; i < chunks; i++) expect.push_back(2);
        expect.push_back(4);
        expect.push_back(3);
        EXPECT_EQ(stages, expect) << probe.course();
        for (size_t i = 0; i < ev.size(); i++) {
            EXPECT_EQ(ev[i].status, 0u);
            if (ev[i].stage == 2) {
                EXPECT_EQ(ev[i].value, 16384u * (i - 1));
            }
            if (c.async) {
                EXPECT_NE(ev[i].thread, std::this_thread::get_id());
            } else {
                EXPECT_EQ(ev[i].thread, std::this_thread::get_id());
            }
        }
        ASSERT_GE(ev.size(), 2u);
        EXPECT_EQ(ev[ev.size() - 2].text, "uid-" + std::to_string(n));
        EXPECT_EQ(ev[ev.size() - 2].value, sent);
        EXPECT_EQ(ev.back().text, "stored");
        EXPECT_EQ(ev.back().value, sent);

        upload_stats st = stats_now();
        EXPECT_EQ(st.Uploaded, 1u);
        EXPECT_EQ(st.UploadedBytes, (uint64_t)c.size);
        EXPECT_EQ(st.Failed, 0u);
        EXPECT_EQ(st.InProgress, 0u);
    }
}

// A fixed server is enough for the registration, not for the transfer,
// which needs the service's configuration: the upload ends with 107, not
// with a code that blames memory.
TEST_F(UploadE2E, WithOnlyAFixedServerTheTransferEndsWith107) {
    test_configs_drop();
    for (bool async : {false, true}) {
        SCOPED_TRACE(async ? "async" : "sync");
        UploadProbe probe;
        int rc = mem_upload(async, "abc", &probe);
        ASSERT_TRUE(probe.wait_final());
        EXPECT_EQ(rc, async ? 0 : TARVEX_ENOTCONN);
        EXPECT_EQ(probe.course(), "0(0) 1(107)");
    }
    json_t* up = upload_record(*service, 0);
    EXPECT_NE(up, nullptr) << "the registration was accepted";
    json_decref(up);
}

TEST_F(UploadE2E, TheRegistrationBodyCarriesServiceSigAndMetadataAsJson) {
    UploadProbe a, b;
    // A double quote and a line break in the service stay one JSON string.
    ASSERT_EQ(0, mem_upload(false, "abc", &a, "s\"v\nc", "", nullptr));
    ASSERT_EQ(0, mem_upload(true, "abcd", &b, "svc", "sig\\1", R"({"k": [1, "x"]})"));
    json_t* first = upload_record(*service, 0);
    json_t* second = upload_record(*service, 1);
    ASSERT_TRUE(first && second) << service->uploads();
    EXPECT_EQ(str_of(first, "service"), "s\"v\nc");
    EXPECT_EQ(str_of(first, "sig"), "<null>");
    EXPECT_TRUE(json_is_null(json_object_get(first, "metadata")));
    EXPECT_EQ(str_of(second, "sig"), "sig\\1");
    char* meta = json_dumps(json_object_get(second, "metadata"), JSON_COMPACT);
    EXPECT_STREQ(meta, R"({"k":[1,"x"]})");
    free(meta);
    json_decref(first);
    json_decref(second);

    // An ordinary body is exactly the fixed form.
    std::vector<std::string> adds = bodies_to(*service, "/veldrane/manager");
    ASSERT_EQ(adds.size(), 2u);
    const std::string md5 = md5_hex_of("abcd");
    EXPECT_EQ(adds[1],
              "{\"id\":\"" + md5 +
                  "\",\"method\":\"add\",\"params\":{\"service\":\"svc\",\"md5\":\"" + md5 +
                  "\",\"file_size\":4,\"sig\":\"sig\\\\1\",\"metadata\":{\"k\": [1, \"x\"]}}}");
}

TEST_F(UploadE2E, BadArgumentsAndFilesFailBeforeAnyEvent) {
    write_file(scratch.path("empty"), "");
    write_file(scratch.path("one"), "1");
    struct bad_case {
        const char* name;
        const char* service;
        const char* path;
        const char* metadata;
        int rc;
    };
    std::string empty = scratch.path("empty"), one = scratch.path("one"),
                gone = scratch.path("gone");
    const bad_case cases[] = {
        {"no service", nullptr, one.c_str(), nullptr, 22},
        {"empty service", "", one.c_str(), nullptr, 22},
        {"no path", "svc", nullptr, nullptr, 22},
        {"empty path", "svc", "", nullptr, 22},
        {"empty metadata", "svc", one.c_str(), "", 22},
        {"bare number as metadata", "svc", one.c_str(), "5", 22},
        {"broken metadata", "svc", one.c_str(), "{", 22},
        {"empty file", "svc", empty.c_str(), nullptr, 61},
        {"missing file", "svc", gone.c_str(), nullptr, 2},
        {"path not UTF-8", "svc", "\xff\xfe", nullptr, 12},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.name);
        tarvex_upload_file_desc d = {c.service, c.path, nullptr, c.metadata};
        UploadProbe p1, p2;
        EXPECT_EQ(tarvex_file_upload(client, &d, UploadProbe::callback, &p1), c.rc);
        EXPECT_EQ(tarvex_file_upload_async(client, &d, UploadProbe::callback, &p2), c.rc);
        EXPECT_EQ(p1.course(), "");
        EXPECT_EQ(p2.course(), "");
    }
    tarvex_upload_mem_desc m = {"svc", nullptr, nullptr, nullptr, 3};
    EXPECT_EQ(tarvex_mem_upload(client, &m, nullptr, nullptr), 22);  // no data
    m.data = (const uint8_t*)"abc";
    m.size = 0;
    EXPECT_EQ(tarvex_mem_upload_async(client, &m, nullptr, nullptr), 22);  // no size
    // 4 GiB and more does not fit the transfer's length: refused, not cut.
    m.size = 0x100000000ull;
    EXPECT_EQ(tarvex_mem_upload(client, &m, nullptr, nullptr), 22);
    EXPECT_EQ(tarvex_mem_upload(nullptr, &m, nullptr, nullptr), 22);
#if !defined(_WIN32)
    // A file of 4 GiB (sparse) is refused the same way, before it is read.
    std::string big = scratch.path("big");
    write_file(big, "");
    ASSERT_EQ(0, truncate(big.c_str(), (off_t)0x100000000ll));
    tarvex_upload_file_desc bd = {"svc", big.c_str(), nullptr, nullptr};
    EXPECT_EQ(tarvex_file_upload(client, &bd, nullptr, nullptr), 22);
    EXPECT_EQ(tarvex_file_upload_async(client, &bd, nullptr, nullptr), 22);
#endif
    EXPECT_EQ(upload_count(*service), 0u);
    uint32_t pending = 7;
    ASSERT_EQ(0, tarvex_get_option(client, TARVEX_OPT_UPLOADS_PENDING, &pending));
    EXPECT_EQ(pending, 0u);
}

TEST_F(UploadE2E, RegistrationErrorsEndAtStageZero) {
    struct reg_case {
        const char* name;
        const char* answer;
        uint32_t rc;
        const char* text;
        bool sync_event;  // a failed query reports no event in the synchronous form
    };
    const reg_case cases[] = {
        {"error with message", R"({"body_json": {"error": {"message": "quota"}}})", 1001, "quota",
         true},
        {"result without proxy", R"({"body_json": {"result": {"other": 1}}})", 1001, "<null>",
         true},
        {"not JSON", R"({"body": "no json", "headers": {"Content-Type": "text/plain"}})", 22,
         "<null>", true},
        {"server error", R"({"status": 500})", 20013, "<null>", false},
    };
    for (const reg_case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(service->script("/veldrane/manager", c.answer));
        UploadProbe s, a;
        EXPECT_EQ((uint32_t)mem_upload(false, "x", &s), c.rc);
        ASSERT_EQ(mem_upload(true, "x", &a), 0);
        ASSERT_TRUE(a.wait_final());
        std::string expect = "0(" + std::to_string(c.rc) + ")";
        EXPECT_EQ(s.course(), c.sync_event ? expect : "");
        EXPECT_EQ(a.course(), expect);
        EXPECT_EQ(a.got()[0].text, c.text);
        if (c.sync_event) {
            EXPECT_EQ(s.got()[0].text, c.text);
        }
        upload_stats st = stats_now();
        EXPECT_EQ(st.Failed, 2u);
        EXPECT_EQ(st.InProgress, 0u);
    }
    EXPECT_TRUE(bodies_to(*service, "/upload").empty());
}

TEST_F(UploadE2E, UploadAddressesOutsideTheRulesAreRefused) {
    const std::string port = std::to_string(service->port());
    const std::string base = "http://127.0.0.1:" + port;
    struct addr_case {
        const char* name;
        std::string upload_base;
    };
    const addr_case cases[] = {
        {"another scheme", "ftp://127.0.0.1:" + port},
        {"user information", "http://user:secret@127.0.0.1:" + port},
        {"host outside the host-name rule", "http://bad_host.test:" + port},
        {"a label of 64 characters", "http://" + std::string(64, 'a') + ".test:" + port},
        {"port 0", "http://127.0.0.1:0"},
        {"port above 65535", "http://127.0.0.1:70000"},
    };
    for (const addr_case& c : cases) {
        SCOPED_TRACE(c.name);
        manager_answers(c.upload_base);
        UploadProbe s, a;
        EXPECT_EQ(mem_upload(false, "x", &s), 22);
        ASSERT_EQ(mem_upload(true, "x", &a), 0);
        ASSERT_TRUE(a.wait_final());
        EXPECT_EQ(s.course(), "0(22)");
        EXPECT_EQ(a.course(), "0(22)");
    }
    // No path.
    ASSERT_TRUE(service->script("/veldrane/manager",
                                R"({"body_json": {"result": {"proxy": "http://127.0.0.1:)" + port +
                                    "\"}}}"));
    UploadProbe np;
    EXPECT_EQ(mem_upload(false, "x", &np), 22);
    EXPECT_TRUE(bodies_to(*service, "/upload").empty());

    // A scheme in capitals is accepted, and the fragment is never sent.
    manager_answers("HTTP://127.0.0.1:" + port, "#part");
    UploadProbe ok;
    ASSERT_EQ(mem_upload(false, "frag", &ok), 0);
    std::vector<std::string> targets;
    ASSERT_EQ(bodies_to(*service, "/upload", &targets).size(), 1u);
    EXPECT_EQ(targets[0].find('#'), std::string::npos) << targets[0];
}

TEST_F(UploadE2E, AnUnreachableHostEndsTheUploadWithTheConnectionFailure) {
    manager_answers("http://127.0.0.1:1");
    UploadProbe s, a;
    EXPECT_EQ(mem_upload(false, "x", &s), 111);
    ASSERT_EQ(mem_upload(true, "x", &a), 0);
    ASSERT_TRUE(a.wait_final());
    EXPECT_EQ(s.course(), "0(0) 1(0) 3(111)");
    // Asynchronously the refusal ends the transfer (stage 3) or its start
    // (a second stage 1).
    std::string course = a.course();
    EXPECT_TRUE(course == "0(0) 1(0) 3(111)" || course == "0(0) 1(0) 1(111)") << course;
    EXPECT_EQ(stats_now().Failed, 2u);
}

struct cancel_case {
    const char* name;
    bool async;
    bool file;
    uint32_t stage;
    const char* course;
    int rc;  // synchronous result; the final status otherwise
};

TEST_F(UploadE2E, ACallbackCancelsAtEachStage) {
    const cancel_case cases[] = {
        {"sync at 0", false, false, 0, "0(0)", 125},
        {"async at 0", true, false, 0, "0(0)", 125},
        {"sync at 1", false, false, 1, "0(0) 1(0)", 125},
        {"async at 1", true, false, 1, "0(0) 1(0)", 125},
        {"sync file at 2", false, true, 2, "0(0) 1(0) 2(0)", 125},
        {"async file at 2", true, true, 2, "0(0) 1(0) 2(0)", 125},
        // At stage 4 only the stage-3 event goes; the upload succeeds.
        {"sync at 4", false, false, 4, "0(0) 1(0) 4(0)", 0},
        {"async file at 4", true, true, 4, "0(0) 1(0) 2(0) 4(0)", 0},
    };
    int i = 0;
    for (const cancel_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string data = upload_test_bytes(c.file ? 20000 : 10, (unsigned)i++);
        UploadProbe p;
        p.cancel_stage = c.stage;
        int rc;
        if (c.file) {
            std::string path = scratch.path("c" + std::to_string(i));
            write_file(path, data);
            rc = file_upload(c.async, path, &p);
        } else {
            rc = mem_upload(c.async, data, &p);
        }
        EXPECT_EQ(rc, c.async ? 0 : c.rc);
        EXPECT_EQ(p.course(), c.course);
        upload_stats st = stats_now();
        EXPECT_EQ(st.Uploaded, c.rc == 0 ? 1u : 0u);
        EXPECT_EQ(st.Failed, c.rc == 0 ? 0u : 1u);
    }
}

TEST_F(UploadE2E, UninitDuringATransferEndsItAtStageThree) {
    // The host holds its answer back: the transfer is still running when
    // the client closes.
    ASSERT_TRUE(service->script("/upload", R"({"action": "upload_host", "delay_ms": 5000})"));
    UploadProbe p;
    std::string data = upload_test_bytes(1000, 1);
    tarvex_upload_mem_desc d = {"svc", nullptr, nullptr, (const uint8_t*)data.data(), data.size()};
    ASSERT_EQ(0, tarvex_mem_upload_async(client, &d, UploadProbe::callback, &p));
    ASSERT_TRUE(p.wait_stage(1));
    // The bytes reach the host before the close.
    for (int i = 0; i < 400 && bodies_to(*service, "/upload").empty(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    tarvex_uninit(client);
    client = nullptr;
    ASSERT_TRUE(p.wait_final());
    EXPECT_EQ(p.course(), "0(0) 1(0) 3(125)");
    EXPECT_EQ(stats_now().Failed, 1u);
}

TEST_F(UploadE2E, UninitDuringTheRegistrationEndsItAtStageZero) {
    ASSERT_TRUE(
        service->script("/veldrane/manager", R"({"action": "upload_manager", "delay_ms": 3000})"));
    ASSERT_EQ(0, tarvex_set_option(client, TARVEX_OPT_WAIT_FOR_UPLOADS, 1u));
    UploadProbe p;
    tarvex_upload_mem_desc d = {"svc", nullptr, nullptr, (const uint8_t*)"abc", 3};
    ASSERT_EQ(0, tarvex_mem_upload_async(client, &d, UploadProbe::callback, &p));
    // With option 23 the close waits until the upload has ended.
    tarvex_uninit(client);
    client = nullptr;
    ASSERT_TRUE(p.wait_final());
    EXPECT_EQ(p.course(), "0(0) 1(0) 4(0) 3(0)");

    // Without it the close cancels the registration that is still out.
    ASSERT_EQ(0, tarvex_init(&client));
    std::string server = "127.0.0.1:" + std::to_string(service->port());
    ASSERT_EQ(0, tarvex_set_option(client, TARVEX_OPT_FIXED_SERVER, server.c_str()));
    UploadProbe q;
    ASSERT_EQ(0, tarvex_mem_upload_async(client, &d, UploadProbe::callback, &q));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    tarvex_uninit(client);
    client = nullptr;
    ASSERT_TRUE(q.wait_final());
    EXPECT_EQ(q.course(), "0(125)");
}

TEST_F(UploadE2E, AsynchronousUploadsRunOneAfterTheOtherInArrivalOrder) {
    ASSERT_TRUE(
        service->script("/veldrane/manager", R"({"action": "upload_manager", "delay_ms": 300})"));
    UploadProbe first, second, third;
    tarvex_upload_mem_desc a = {"first", nullptr, nullptr, (const uint8_t*)"aaaa", 4};
    tarvex_upload_mem_desc b = {"second", nullptr, nullptr, (const uint8_t*)"bbbbbb", 6};
    tarvex_upload_mem_desc c = {"third", nullptr, nullptr, (const uint8_t*)"c", 1};
    ASSERT_EQ(0, tarvex_mem_upload_async(client, &a, UploadProbe::callback, &first));
    ASSERT_EQ(0, tarvex_mem_upload_async(client, &b, UploadProbe::callback, &second));
    ASSERT_EQ(0, tarvex_mem_upload_async(client, &c, UploadProbe::callback, &third));
    // While the first registers, the others wait in the queue.
    bool queued = false;
    for (int i = 0; i < 200 && !queued; i++) {
        upload_stats plain;
        upload_stats tls;
        upload_stats_snapshot_reset(&plain, &tls);
        queued = plain.Queued == 2 && plain.InProgress == 1;
        if (!queued) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(queued);
    ASSERT_TRUE(upload_wait_idle(client));
    ASSERT_EQ(upload_count(*service), 3u);
    const char* names[] = {"first", "second", "third"};
    for (size_t i = 0; i < 3; i++) {
        json_t* up = upload_record(*service, i);
        EXPECT_EQ(str_of(up, "service"), names[i]);
        EXPECT_EQ(str_of(up, "received_md5"), str_of(up, "md5"));
        json_decref(up);
    }
    // Each starts only after the previous one's last event.
    EXPECT_GT(second.got().front().sequence, first.got().back().sequence);
    EXPECT_GT(third.got().front().sequence, second.got().back().sequence);
    EXPECT_EQ(third.course(), "0(0) 1(0) 4(0) 3(0)");
    upload_stats st = stats_now();
    EXPECT_EQ(st.Uploaded, 3u);
    EXPECT_EQ(st.UploadedBytes, 11u);
    EXPECT_EQ(st.Queued, 0u);
}

TEST_F(UploadE2E, DestroyingAManagerEndsItsQueuedJobsAtStageOne) {
    // The current job's host holds its answer back, so it is still being
    // transferred when the manager goes.
    ASSERT_TRUE(service->script("/upload", R"({"action": "upload_host", "delay_ms": 5000})"));
    upload_manager* m = upload_manager_new(1);
    ASSERT_NE(m, nullptr);
    std::mutex gate_lock;
    std::condition_variable gate;
    bool open = false;
    UploadProbe probes[3];
    // The current job's stage-1 callback holds the upload thread until the
    // other two submissions are posted and the destruction has begun.
    probes[0].on_event = [&](const tarvex_upload_event* ev) {
        if (ev->stage != TARVEX_UPLOAD_STAGE_TRANSFER) return;
        std::unique_lock<std::mutex> g(gate_lock);
        gate.wait(g, [&] { return open; });
    };
    std::string data = "queued data";
    std::vector<upload_job*> jobs;
    for (int i = 0; i < 3; i++) {
        tarvex_upload_mem_desc d = {"svc", nullptr, nullptr, (const uint8_t*)data.data(),
                                    data.size()};
        upload_job* job = nullptr;
        ASSERT_EQ(0u, upload_prepare_mem(client, &d, &job));
        job->callback = UploadProbe::callback;
        job->callback_ctx = &probes[i];
        jobs.push_back(job);
    }
    ASSERT_EQ(0u, upload_cmd_post(m, UPLOAD_CMD_SUBMIT, jobs[0]));
    ASSERT_TRUE(probes[0].wait_stage(0));
    ASSERT_EQ(0u, upload_cmd_post(m, UPLOAD_CMD_SUBMIT, jobs[1]));
    ASSERT_EQ(0u, upload_cmd_post(m, UPLOAD_CMD_SUBMIT, jobs[2]));
    std::thread destroyer([&] { upload_manager_destroy(m); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        std::lock_guard<std::mutex> g(gate_lock);
        open = true;
    }
    gate.notify_all();
    destroyer.join();
    EXPECT_EQ(probes[0].course(), "0(0) 1(0) 3(125)");
    EXPECT_EQ(probes[1].course(), "1(125)");
    EXPECT_EQ(probes[2].course(), "1(125)");
    uint32_t pending = 9;
    ASSERT_EQ(0, tarvex_get_option(client, TARVEX_OPT_UPLOADS_PENDING, &pending));
    EXPECT_EQ(pending, 0u);
    upload_stats st = stats_now();
    EXPECT_EQ(st.Failed, 3u);
    EXPECT_EQ(st.Queued, 0u);
    EXPECT_EQ(st.InProgress, 0u);
}

TEST_F(UploadE2E, OwnedDataIsDeletedOrReleasedAfterTheLastEvent) {
    ASSERT_EQ(0, tarvex_set_option(client, TARVEX_OPT_UPLOAD_OWNS_DATA, 1u));
    struct released {
        std::vector<const uint8_t*> data;
        static void cb(const uint8_t* d, void* ctx) { ((released*)ctx)->data.push_back(d); }
    } rel;
    ASSERT_EQ(0, tarvex_set_option(client, TARVEX_OPT_UPLOAD_RELEASE, &released::cb, &rel));

    std::string blob = "owned blob";
    UploadProbe pm;
    ASSERT_EQ(0, mem_upload(false, blob, &pm));
    ASSERT_EQ(rel.data.size(), 1u);
    EXPECT_EQ(rel.data[0], (const uint8_t*)blob.data());

    // A file is deleted after its upload, also when it failed.
    std::string path = scratch.path("owned");
    write_file(path, "owned file");
    UploadProbe pf;
    ASSERT_EQ(0, file_upload(true, path, &pf));
    // The upload thread deletes it as it lets the job go, which may follow
    // the moment the client counts no upload pending.
    EXPECT_TRUE(eventually([&] { return !name_exists(path); }, std::chrono::seconds(10)));
    manager_answers("http://127.0.0.1:1");
    write_file(path, "failing");
    UploadProbe pfail;
    EXPECT_EQ(111, file_upload(false, path, &pfail));
    EXPECT_FALSE(name_exists(path));

    // A file put under the same name after the preparation is not the
    // prepared one: it is neither sent nor deleted, and the upload fails.
    manager_answers("http://127.0.0.1:" + std::to_string(service->port()));
    write_file(path, "first file");
    UploadProbe pr;
    pr.on_event = [&](const tarvex_upload_event* ev) {
        if (ev->stage != TARVEX_UPLOAD_STAGE_TRANSFER) return;
        write_file(path + ".new", "another file");
#if defined(_WIN32)
        remove(path.c_str());
#endif
        ASSERT_EQ(0, rename((path + ".new").c_str(), path.c_str()));
    };
    EXPECT_EQ(TARVEX_ENOENT, file_upload(false, path, &pr));
    EXPECT_EQ(pr.course(), "0(0) 1(0) 3(2)");
    EXPECT_EQ(read_file(path), "another file");

#if !defined(_WIN32)
    // A symbolic link as the path: the link goes, the file it names stays.
    std::string target = scratch.path("owned-target");
    write_file(target, "linked file");
    ASSERT_EQ(0, remove(path.c_str()));
    ASSERT_EQ(0, symlink(target.c_str(), path.c_str()));
    UploadProbe pl;
    ASSERT_EQ(0, file_upload(false, path, &pl));
    EXPECT_FALSE(name_exists(path));
    EXPECT_EQ(read_file(target), "linked file");
#endif

    // A preparation that fails keeps the file.
    write_file(path, "kept");
    tarvex_upload_file_desc bad = {"svc", path.c_str(), nullptr, "{"};
    EXPECT_EQ(22, tarvex_file_upload(client, &bad, nullptr, nullptr));
    EXPECT_EQ(read_file(path), "kept");
}

TEST_F(UploadE2E, AFileThatChangesAfterItsPreparationSendsNoMoreThanItsSize) {
    const std::string data = upload_test_bytes(40000, 3);
    std::string path = scratch.path("changing");

    // Grown: exactly the recorded bytes go, and the host finds the digest.
    write_file(path, data);
    UploadProbe grown;
    grown.on_event = [&](const tarvex_upload_event* ev) {
        if (ev->stage == TARVEX_UPLOAD_STAGE_TRANSFER) write_file(path, data + "more bytes");
    };
    ASSERT_EQ(0, file_upload(false, path, &grown));
    json_t* up = upload_record(*service, 0);
    EXPECT_EQ(int_of(up, "received_size"), 40000);
    EXPECT_EQ(str_of(up, "received_md5"), md5_hex_of(data));
    json_decref(up);

    // Shrunk: the transfer fails at once with 10011 instead of waiting for
    // the time budget.
    ASSERT_EQ(0, tarvex_set_option(client, TARVEX_OPT_UPLOAD_TIMEOUT, 60u));
    write_file(path, data);
    UploadProbe shrunk;
    shrunk.on_event = [&](const tarvex_upload_event* ev) {
        if (ev->stage == TARVEX_UPLOAD_STAGE_TRANSFER) write_file(path, data.substr(0, 20000));
    };
    EXPECT_EQ(10011, file_upload(false, path, &shrunk));
    EXPECT_EQ(shrunk.course(), "0(0) 1(0) 2(0) 3(10011)");

    // Deleted: the transfer cannot open it.
    write_file(path, data);
    UploadProbe deleted;
    deleted.on_event = [&](const tarvex_upload_event* ev) {
        if (ev->stage == TARVEX_UPLOAD_STAGE_TRANSFER) remove(path.c_str());
    };
    EXPECT_EQ(2, file_upload(false, path, &deleted));
    EXPECT_EQ(deleted.course(), "0(0) 1(0) 3(2)");
}

// Whatever is put under the name between the preparation and the transfer,
// the transfer sends only the file that was hashed: anything else fails the
// upload with 2 before a byte of it goes out, and a FIFO never blocks the
// upload thread.
TEST_F(UploadE2E, AFileSwappedAfterItsPreparationIsNotSent) {
    const std::string data = upload_test_bytes(40000, 5);
    struct swap_case {
        const char* name;
        bool async;
        std::function<void(const std::string& path)> swap;
    };
    const std::string other = scratch.path("other");
    write_file(other, upload_test_bytes(40000, 6));
    std::vector<swap_case> cases = {
        {"another file renamed over it", false,
         [&](const std::string& path) {
             write_file(path + ".new", upload_test_bytes(40000, 7));
#if defined(_WIN32)
             remove(path.c_str());
#endif
             ASSERT_EQ(0, rename((path + ".new").c_str(), path.c_str()));
         }},
#if !defined(_WIN32)
        {"a link to another file", false,
         [&](const std::string& path) {
             ASSERT_EQ(0, remove(path.c_str()));
             ASSERT_EQ(0, symlink(other.c_str(), path.c_str()));
         }},
        {"a link to /dev/zero", false,
         [&](const std::string& path) {
             ASSERT_EQ(0, remove(path.c_str()));
             ASSERT_EQ(0, symlink("/dev/zero", path.c_str()));
         }},
        {"a FIFO", true,
         [&](const std::string& path) {
             ASSERT_EQ(0, remove(path.c_str()));
             ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
         }},
#endif
    };
    size_t n = 0;
    for (const swap_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = scratch.path("swapped" + std::to_string(n++));
        write_file(path, data);
        UploadProbe p;
        p.on_event = [&](const tarvex_upload_event* ev) {
            if (ev->stage == TARVEX_UPLOAD_STAGE_TRANSFER) c.swap(path);
        };
        tarvex_upload_file_desc d = {};
        d.service = "svc";
        d.path = path.c_str();
        if (c.async) {
            ASSERT_EQ(0, tarvex_file_upload_async(client, &d, UploadProbe::callback, &p));
            bool ended = p.wait_final(5000);
#if !defined(_WIN32)
            // A transfer stuck in the open of the FIFO is let go by a
            // writer, so that the failure shows instead of a hang.
            if (!ended) close(open(path.c_str(), O_WRONLY | O_NONBLOCK));
#endif
            EXPECT_TRUE(ended) << "the transfer blocked on the name";
            ASSERT_TRUE(upload_wait_idle(client));
        } else {
            EXPECT_EQ(TARVEX_ENOENT, tarvex_file_upload(client, &d, UploadProbe::callback, &p));
        }
        EXPECT_EQ(p.course(), "0(0) 1(0) 3(2)");
        // Not a byte of what was swapped in reached the host.
        EXPECT_TRUE(bodies_to(*service, "/upload?n=" + std::to_string(n)).empty());
    }
    // The upload thread is free for the next upload.
    std::string path = scratch.path("after");
    write_file(path, data);
    UploadProbe after;
    ASSERT_EQ(0, file_upload(true, path, &after));
    ASSERT_TRUE(after.wait_final());
    EXPECT_EQ(after.course(), "0(0) 1(0) 2(0) 2(0) 4(0) 3(0)");
}

TEST_F(UploadE2E, TheUploadTimeBudgetIsTheTransfersInactivityTimeOut) {
    ASSERT_TRUE(service->script("/upload", R"({"action": "upload_host", "delay_ms": 4000})"));
    ASSERT_EQ(0, tarvex_set_option(client, TARVEX_OPT_UPLOAD_TIMEOUT, 1u));
    UploadProbe p;
    EXPECT_EQ(110, mem_upload(false, "slow", &p));
    EXPECT_EQ(p.course(), "0(0) 1(0) 3(110)");
    // An HTTP failure of the host is the result and the stage-3 status.
    ASSERT_TRUE(service->script("/upload", R"({"status": 503})"));
    UploadProbe q;
    EXPECT_EQ(20013, mem_upload(false, "x", &q));
    EXPECT_EQ(q.course(), "0(0) 1(0) 3(20013)");
}

}  // namespace
