// Shared pieces of the load drivers: clocks, argument parsing, the latency
// log, the error tally, the hard time limit and the one line of JSON that
// each run prints.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace load {

uint64_t now_ns();
// CPU time of the whole process (every thread), in seconds.
double cpu_seconds();
// CPU seconds of each of the process's threads (by thread id), from
// /proc/self/task; empty where there is none.
std::vector<std::pair<long, double>> thread_cpu_seconds();
// Each thread's share of one CPU between two snapshots, busiest first, as
// a JSON array.
std::string thread_cpu_shares(const std::vector<std::pair<long, double>>& before,
                              const std::vector<std::pair<long, double>>& after, double seconds);
// Resident set of the process in KiB, 0 when it cannot be read.
long rss_kib();
void sleep_ms(int ms);

// "--name value" pairs; every driver option has a value.
struct args {
    std::map<std::string, std::string> values;
    std::string get(const std::string& name, const std::string& fallback) const;
    long num(const std::string& name, long fallback) const;
    double real(const std::string& name, double fallback) const;
};
args parse_args(int argc, char** argv);

// Latencies in nanoseconds, recorded from any thread without a lock.
struct latency_log {
    uint64_t* values = nullptr;
    size_t capacity = 0;
    std::atomic<size_t> count{0};
    void init(size_t cap);
    void record(uint64_t ns);
    size_t size() const;
};

// Result codes (or HTTP statuses) seen, with a text for each.
struct error_tally {
    std::mutex lock;
    std::map<long, std::pair<uint64_t, std::string>> counts;
    std::atomic<uint64_t> total{0};
    void add(long code, const char* text);
};

// One JSON object, written in the order the fields are added.
struct report {
    std::vector<std::pair<std::string, std::string>> fields;
    void str(const std::string& key, const std::string& value);
    void num(const std::string& key, double value);
    void raw(const std::string& key, const std::string& json);
    void latencies(latency_log& log);
    void errors(error_tally& tally);
    std::string text() const;
};

// Prints the report once; later calls (and the time limit) print nothing.
void emit(const report& r);

// After seconds, prints {"error": ...} with what the driver was doing and
// ends the process with status 3, so that no run can hang its caller.
void hard_limit(double seconds, const std::string& what);
// What the driver is doing now, for the time-limit message.
void stage(const std::string& what);

std::string json_escape(const std::string& s);

}  // namespace load
