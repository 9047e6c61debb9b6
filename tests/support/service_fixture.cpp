// The suite's service and the parsing of the service's records.
#include "service_fixture.h"

#include <jansson.h>

#include "foundation/base64.h"
#include "library_state.h"

TestService* ServiceFixture::service = nullptr;

void ServiceFixture::SetUpTestSuite() {
    test_library_attach();
    service = new TestService;
    ASSERT_TRUE(service->start(test_service_script())) << "the test service did not start";
}

void ServiceFixture::TearDownTestSuite() {
    delete service;
    service = nullptr;
}

void ServiceFixture::SetUp() {
    ASSERT_NE(service, nullptr);
    ASSERT_TRUE(service->reset());
}

static std::string text_field(json_t* record, const char* key) {
    const char* v = json_string_value(json_object_get(record, key));
    return v ? v : "";
}

static std::string base64_decoded(const std::string& text) {
    std::string out(text.size() / 4 * 3 + 3, '\0');
    out.resize(base64_decode((u8*)&out[0], text.data(), (u32)text.size()));
    return out;
}

std::vector<recorded_request> recorded_requests(TestService& service) {
    std::vector<recorded_request> out;
    json_t* root = json_loads(service.requests().c_str(), 0, nullptr);
    json_t* list = json_object_get(root, "requests");
    for (size_t i = 0; i < json_array_size(list); i++) {
        json_t* r = json_array_get(list, i);
        recorded_request s;
        s.connection = (int)json_integer_value(json_object_get(r, "connection"));
        s.time = json_real_value(json_object_get(r, "time"));
        s.tls = json_is_true(json_object_get(r, "tls"));
        s.request_line = text_field(r, "request_line");
        s.method = text_field(r, "method");
        s.target = text_field(r, "target");
        s.body = base64_decoded(text_field(r, "body_base64"));
        json_t* hs = json_object_get(r, "headers");
        for (size_t j = 0; j < json_array_size(hs); j++) {
            json_t* h = json_array_get(hs, j);
            const char* n = json_string_value(json_array_get(h, 0));
            const char* v = json_string_value(json_array_get(h, 1));
            s.headers.emplace_back(n ? n : "", v ? v : "");
        }
        out.push_back(s);
    }
    json_decref(root);
    return out;
}

static bool same_name(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? (char)(a[i] - 'A' + 'a') : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? (char)(b[i] - 'A' + 'a') : b[i];
        if (x != y) return false;
    }
    return true;
}

std::string recorded_request::header(const std::string& name) const {
    for (const auto& h : headers)
        if (same_name(h.first, name)) return h.second;
    return "<absent>";
}

std::vector<int> connection_order(const std::vector<recorded_request>& requests) {
    std::vector<int> c, order;
    for (const recorded_request& s : requests) {
        size_t i = 0;
        while (i < order.size() && order[i] != s.connection) i++;
        if (i == order.size()) order.push_back(s.connection);
        c.push_back((int)i + 1);
    }
    return c;
}

size_t distinct_connections(const std::vector<recorded_request>& requests) {
    std::vector<int> order = connection_order(requests);
    int most = 0;
    for (int n : order) most = n > most ? n : most;
    return (size_t)most;
}

std::string base64_of(const std::string& bytes) {
    std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
    out.resize(base64_encode(&out[0], (const u8*)bytes.data(), (u32)bytes.size()));
    return out;
}

tarvex_query json_query(const char* path, uint32_t timeout_ms) {
    tarvex_query q = {};
    q.path = path;
    q.timeout_ms = timeout_ms;
    q.part_count = 1;
    q.part = "{\"q\":1}";
    q.length = 7;
    return q;
}

int ask_json(tarvex_client* client, const char* path, uint32_t timeout_ms, std::string* part) {
    tarvex_query q = json_query(path, timeout_ms);
    tarvex_response* out = nullptr;
    int rc = tarvex_ask_json(client, &q, &out);
    if (rc == 0 && part && out && out->part) part->assign((const char*)out->part, out->length);
    tarvex_free_response(out);
    return rc;
}
