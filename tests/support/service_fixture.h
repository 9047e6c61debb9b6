// The test service as most tests use it: a suite fixture with one plain
// service of its own (started before the suite's first test, reset before
// each test, stopped after its last), the requests a service recorded as
// records, answers scripted as octets, and the JSON query of the
// end-to-end tests.
#ifndef TARVEX_TEST_SERVICE_FIXTURE_H
#define TARVEX_TEST_SERVICE_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tarvex.h"
#include "test_service.h"

// One request as a service recorded it.
struct recorded_request {
    int connection = 0;  // the service's number of its connection
    double time = 0;     // arrival, seconds since the epoch
    bool tls = false;
    std::string request_line, method, target;
    std::string body;  // decoded from the record's base64
    std::vector<std::pair<std::string, std::string>> headers;

    // The value of the first header named name (ASCII case ignored), or
    // "<absent>".
    std::string header(const std::string& name) const;
};

// The requests the service recorded since its last reset, in arrival order.
std::vector<recorded_request> recorded_requests(TestService& service);

// The connection of each request, numbered from 1 in order of first use.
std::vector<int> connection_order(const std::vector<recorded_request>& requests);

// How many connections the requests came on.
size_t distinct_connections(const std::vector<recorded_request>& requests);

// The bytes in base64, for the "raw_base64" and "body_base64" of answers.
std::string base64_of(const std::string& bytes);

// The JSON query {"q":1} of path with the time budget timeout_ms.
tarvex_query json_query(const char* path, uint32_t timeout_ms);

// Asks the client that query synchronously (tarvex_ask_json): the result,
// and the answer's single part in *part when it succeeded and part is not
// NULL.
int ask_json(tarvex_client* client, const char* path, uint32_t timeout_ms,
             std::string* part = nullptr);

class ServiceFixture : public ::testing::Test {
public:
    // Attaches the library and starts the suite's service.
    static void SetUpTestSuite();
    static void TearDownTestSuite();

protected:
    void SetUp() override;  // resets the service

    // What the suite's service recorded.
    static std::vector<recorded_request> requests_seen() { return recorded_requests(*service); }

    static TestService* service;
};

#endif
