// The fixture of the connection, TLS and tunnel tests: HTTP connections
// driven on a private event base against the suite's test service (or any
// other peer on 127.0.0.1), one request description shared by them, and
// the outcome of their completions. Every configuration and connection it
// made is freed after the test.
#ifndef TARVEX_TEST_CONN_FIXTURE_H
#define TARVEX_TEST_CONN_FIXTURE_H

#include <string>
#include <vector>

#include "conn_outcome.h"
#include "service_fixture.h"
#include "transport/request_desc.h"

class ConnFixture : public ServiceFixture {
protected:
    // Resets the service; a new base with its guard timer; the request
    // "q" with a budget of 10 s.
    void SetUp() override;
    void TearDown() override;

    // A configuration whose primary server is host at 127.0.0.1:port, with
    // the proxy 127.0.0.1:proxy_port unless it is 0, and the certificate
    // domain unless it is NULL.
    server_config* make_config(const char* host, int port, int proxy_port = 0,
                               const char* domain = nullptr);

    // A connection to the configuration's primary server that carries desc
    // and reports to outcome.
    http_conn* make_conn(server_config* config, u32 flags);

    // Sends and runs to the completion: the outcome's code.
    u32 exchange(http_conn* conn) { return conn_outcome_exchange(conn, base, guard, &outcome); }

    // Runs the loop on a thread of the library's own kind (SIGPIPE
    // blocked) until a completion ends it, or at most 20 s.
    void run() { conn_outcome_run(base, guard); }

    // The newest response's body, "<none>" without a response.
    std::string body() const;

    event_base* base = nullptr;
    event* guard = nullptr;
    request_desc desc;
    ConnOutcome outcome;
    std::vector<http_conn*> conns;
    std::vector<server_config*> configs;
};

#endif
