// The scriptable test service (tests/peers/test_service.py) as a child
// process of a test: started on free ports of 127.0.0.1, driven through its
// control port, stopped with the test. See the script's docstring for the
// control requests, the answer fields and the records.
#ifndef TARVEX_TEST_TEST_SERVICE_H
#define TARVEX_TEST_TEST_SERVICE_H

#include <map>
#include <string>
#include <vector>

#include "child_process.h"

#ifdef TARVEX_SOURCE_DIR
// The script in the source tree of the test binary that includes this.
inline std::string test_service_script() {
    return TARVEX_SOURCE_DIR "/tests/peers/test_service.py";
}
#endif

class TestService {
public:
    TestService() = default;
    ~TestService() { stop(); }
    TestService(const TestService&) = delete;
    TestService& operator=(const TestService&) = delete;

    // Starts "python3 script" with extra arguments (for example
    // {"--tls-cert", cert, "--tls-key", key}) and waits for its ready line.
    // false when it does not start or does not get ready.
    bool start(const std::string& script, const std::vector<std::string>& extra = {});
    // On Windows the services are started by the test script before the
    // run (TARVEX_TEST_SERVICES="port:control_port,..."): start() takes the
    // next one in turn and resets it, and stop() only lets it go.
    void stop();

    int port() const { return port_; }
    int control_port() const { return control_port_; }

    // One control request; the HTTP status (0 when the service cannot be
    // reached) and the JSON answer in *answer when not NULL.
    int control(const std::string& method, const std::string& path, const std::string& json_body,
                std::string* answer = nullptr);

    // The common requests; true on status 200.
    bool script(const std::string& path,
                const std::string& answer_json);  // one answer that repeats
    bool script_answers(const std::string& path, const std::string& answers_json_array);
    // The same, for requests that arrive on one listener address only
    // (the service started with --listen/--tls-listen).
    bool script_on(const std::string& server, const std::string& path,
                   const std::string& answers_json_array);
    bool set_default(const std::string& answer_json);
    bool reset();
    // The recorded requests: the JSON text {"requests": [...]}, "" on failure.
    std::string requests();
    // The registrations of the upload manager and the transfers of the
    // upload host: the JSON text {"uploads": [...], "transfers": [...]},
    // "" on failure.
    std::string uploads();
    // How many requests of path arrived on each listener address.
    std::map<std::string, int> counts(const std::string& path);
    // Closes the kept-alive connections that wait for a request; how many,
    // or -1 on failure.
    int close_idle();

private:
    ChildProcess child_;
    int port_ = 0;
    int control_port_ = 0;
    int held_ = -1;  // Windows: the index of the service taken, -1 when none
};

// Sends data to 127.0.0.1:port on a new connection and reads until the peer
// closes it or timeout_ms pass without data. What was read.
std::string loopback_exchange(int port, const std::string& data, int timeout_ms);

#if !defined(_WIN32)
// A blocking TCP connection to 127.0.0.1:port (10 s time-outs for reads
// and writes); -1 on failure.
int loopback_connect(int port);
#endif

// The number after "key": in a one-line JSON object; 0 when absent.
int json_int_field(const std::string& json, const std::string& key);

#endif
