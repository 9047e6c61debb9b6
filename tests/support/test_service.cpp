// The control requests, shared by both systems; on posix the service is a
// child process of the test, on Windows (test_service_win32.cpp) one of the
// services the test script started before the run.
#include "test_service.h"

#include <jansson.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if !defined(_WIN32)
#  include <netinet/in.h>
#  include <poll.h>
#  include <sys/socket.h>
#  include <sys/time.h>
#  include <unistd.h>
#endif

int json_int_field(const std::string& json, const std::string& key) {
    size_t at = json.find("\"" + key + "\":");
    if (at == std::string::npos) return 0;
    return atoi(json.c_str() + at + key.size() + 3);
}

#if !defined(_WIN32)
int loopback_connect(int port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    struct timeval tv = {10, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, (struct sockaddr*)&a, sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

std::string loopback_exchange(int port, const std::string& data, int timeout_ms) {
    std::string got;
    int s = loopback_connect(port);
    if (s < 0) return got;
    size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = send(s, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += (size_t)n;
    }
    for (;;) {
        struct pollfd p = {s, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) != 1) break;
        char buf[4096];
        ssize_t n = recv(s, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, (size_t)n);
    }
    close(s);
    return got;
}

bool TestService::start(const std::string& script, const std::vector<std::string>& extra) {
    stop();
    std::vector<std::string> argv = {"python3", script};
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (!child_spawn(argv, true, &child_)) return false;
    std::string line;
    if (!child_read_line(&child_, 15000, &line)) {
        stop();
        return false;
    }
    port_ = json_int_field(line, "port");
    control_port_ = json_int_field(line, "control_port");
    if (port_ <= 0 || control_port_ <= 0) {
        stop();
        return false;
    }
    return true;
}

void TestService::stop() { child_stop(&child_); }
#endif

int TestService::control(const std::string& method, const std::string& path,
                         const std::string& json_body, std::string* answer) {
    std::string request =
        method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    request +=
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(json_body.size()) +
        "\r\n\r\n";
    request += json_body;
    // The control port closes every connection after its answer.
    std::string reply = loopback_exchange(control_port_, request, 10000);
    if (reply.compare(0, 9, "HTTP/1.1 ") != 0) return 0;
    int status = atoi(reply.c_str() + 9);
    size_t body = reply.find("\r\n\r\n");
    if (answer) *answer = body == std::string::npos ? "" : reply.substr(body + 4);
    return status;
}

bool TestService::script(const std::string& path, const std::string& answer_json) {
    return script_answers(path, "[" + answer_json + "]");
}

static std::string json_quote(const std::string& text) {
    std::string q = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            q.push_back('\\');
            q.push_back(c);
        } else if ((unsigned char)c < 0x20) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04x", (unsigned char)c);
            q += buf;
        } else {
            q.push_back(c);
        }
    }
    return q + "\"";
}

bool TestService::script_answers(const std::string& path, const std::string& answers_json_array) {
    std::string body = "{\"path\":" + json_quote(path) + ",\"answers\":" + answers_json_array + "}";
    return control("POST", "/script", body) == 200;
}

bool TestService::script_on(const std::string& server, const std::string& path,
                            const std::string& answers_json_array) {
    std::string body = "{\"server\":" + json_quote(server) + ",\"path\":" + json_quote(path) +
                       ",\"answers\":" + answers_json_array + "}";
    return control("POST", "/script", body) == 200;
}

std::map<std::string, int> TestService::counts(const std::string& path) {
    std::map<std::string, int> out;
    std::string answer;
    if (control("GET", "/counts?path=" + path, "", &answer) != 200) return out;
    json_t* root = json_loads(answer.c_str(), 0, nullptr);
    json_t* counts = json_object_get(root, "counts");
    const char* key;
    json_t* value;
    json_object_foreach(counts, key, value) out[key] = (int)json_integer_value(value);
    json_decref(root);
    return out;
}

bool TestService::set_default(const std::string& answer_json) {
    return control("POST", "/default", answer_json) == 200;
}

bool TestService::reset() { return control("POST", "/reset", "") == 200; }

std::string TestService::requests() {
    std::string answer;
    return control("GET", "/requests", "", &answer) == 200 ? answer : "";
}

std::string TestService::uploads() {
    std::string answer;
    return control("GET", "/uploads", "", &answer) == 200 ? answer : "";
}

int TestService::close_idle() {
    std::string answer;
    if (control("POST", "/close-idle", "", &answer) != 200) return -1;
    return json_int_field(answer, "closed");
}
