// Shared pieces of the upload tests: a recorder of stage events with a
// scripted answer, the configuration whose proxy copy the transfers use,
// and waits for a client's unfinished uploads.
#ifndef TARVEX_TEST_UPLOAD_PROBE_H
#define TARVEX_TEST_UPLOAD_PROBE_H

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tarvex.h"

struct upload_seen {
    uint32_t stage;
    uint32_t status;
    uint64_t value;
    std::string text;  // "<null>" for NULL
    std::thread::id thread;
    unsigned sequence;  // order among the events of every probe
};

// Records the events of one upload. The answer to an event is 1 when its
// stage is cancel_stage (the first time), else 0; on_event runs first.
struct UploadProbe {
    std::mutex m;
    std::condition_variable cv;
    std::vector<upload_seen> events;
    uint32_t cancel_stage = 0xFFFFFFFFu;
    std::function<void(const tarvex_upload_event*)> on_event;

    static uint32_t callback(const tarvex_upload_event* ev, void* ctx);
    // Waits until an event with a status other than 0, or a stage-3 event,
    // was recorded: false after timeout_ms.
    bool wait_final(int timeout_ms = 20000);
    // Waits for an event of the stage.
    bool wait_stage(uint32_t stage, int timeout_ms = 20000);
    std::vector<upload_seen> got();
    // "stage(status)" of each event, space separated: "0(0) 1(0) 3(0)".
    std::string course();
};

// Makes a configuration with no server, with a proxy on 127.0.0.1:port
// (and its user and password when given) when proxy_port is not 0, the
// current configuration (the transfers copy its proxy); drops the ones
// before.
void upload_test_config_install(int proxy_port, const char* user = nullptr,
                                const char* password = nullptr);

// Waits until the client has no unfinished upload: false after timeout_ms.
bool upload_wait_idle(tarvex_client* client, int timeout_ms = 20000);

// The MD5 of data as 32 lower-case hexadecimal digits.
std::string md5_hex_of(const std::string& data);

// Bytes that are not the same in any two 16 KiB blocks.
std::string upload_test_bytes(size_t n, unsigned seed);

#endif
