#include "load_common.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <unistd.h>

#include <thread>

namespace load {

uint64_t now_ns() {
    return (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double cpu_seconds() { return (double)std::clock() / CLOCKS_PER_SEC; }

std::vector<std::pair<long, double>> thread_cpu_seconds() {
    std::vector<std::pair<long, double>> out;
    DIR* d = opendir("/proc/self/task");
    if (!d) return out;
    double tick = (double)sysconf(_SC_CLK_TCK);
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        char path[300];
        std::snprintf(path, sizeof path, "/proc/self/task/%s/stat", e->d_name);
        FILE* f = std::fopen(path, "r");
        if (!f) continue;
        char line[1024];
        size_t got = std::fread(line, 1, sizeof line - 1, f);
        std::fclose(f);
        line[got] = 0;
        // Fields after the command's closing parenthesis: state is the
        // third, utime the 14th and stime the 15th of the line.
        const char* p = std::strrchr(line, ')');
        if (!p) continue;
        unsigned long long ut = 0, st = 0;
        if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &ut, &st) == 2)
            out.emplace_back(std::strtol(e->d_name, nullptr, 10), (double)(ut + st) / tick);
    }
    closedir(d);
    return out;
}

std::string thread_cpu_shares(const std::vector<std::pair<long, double>>& before,
                              const std::vector<std::pair<long, double>>& after, double seconds) {
    std::vector<double> shares;
    for (const auto& a : after) {
        double b = 0;
        for (const auto& x : before)
            if (x.first == a.first) b = x.second;
        if (seconds > 0) shares.push_back((a.second - b) / seconds);
    }
    std::sort(shares.begin(), shares.end(), [](double x, double y) { return x > y; });
    std::string s = "[";
    for (size_t i = 0; i < shares.size(); ++i) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%s%.2f", i ? ", " : "", shares[i]);
        s += buf;
    }
    return s + "]";
}

long rss_kib() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long kib = 0;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "VmRSS:", 6) == 0) {
            kib = std::strtol(line + 6, nullptr, 10);
            break;
        }
    }
    std::fclose(f);
    return kib;
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string args::get(const std::string& name, const std::string& fallback) const {
    auto it = values.find(name);
    return it == values.end() ? fallback : it->second;
}

long args::num(const std::string& name, long fallback) const {
    auto it = values.find(name);
    return it == values.end() ? fallback : std::strtol(it->second.c_str(), nullptr, 10);
}

double args::real(const std::string& name, double fallback) const {
    auto it = values.find(name);
    return it == values.end() ? fallback : std::strtod(it->second.c_str(), nullptr);
}

args parse_args(int argc, char** argv) {
    args a;
    for (int i = 1; i + 1 < argc; i += 2) {
        const char* k = argv[i];
        if (std::strncmp(k, "--", 2) == 0) k += 2;
        a.values[k] = argv[i + 1];
    }
    if (argc % 2 == 0) {
        std::fprintf(stderr, "options come in pairs: --name value\n");
        std::exit(2);
    }
    return a;
}

void latency_log::init(size_t cap) {
    // calloc leaves untouched pages unmapped, so a large cap costs nothing
    // until it is used.
    values = (uint64_t*)std::calloc(cap, sizeof(uint64_t));
    capacity = values ? cap : 0;
}

void latency_log::record(uint64_t ns) {
    size_t i = count.fetch_add(1, std::memory_order_relaxed);
    if (i < capacity) values[i] = ns;
}

size_t latency_log::size() const {
    size_t n = count.load();
    return n < capacity ? n : capacity;
}

void error_tally::add(long code, const char* text) {
    total.fetch_add(1);
    std::lock_guard<std::mutex> g(lock);
    auto& e = counts[code];
    e.first++;
    if (e.second.empty() && text) e.second = text;
}

std::string json_escape(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            out += b;
        } else {
            out += (char)c;
        }
    }
    return out;
}

void report::str(const std::string& key, const std::string& value) {
    fields.emplace_back(key, "\"" + json_escape(value) + "\"");
}

void report::num(const std::string& key, double value) {
    char b[64];
    std::snprintf(b, sizeof b, "%.6g", value);
    fields.emplace_back(key, b);
}

void report::raw(const std::string& key, const std::string& json) {
    fields.emplace_back(key, json);
}

void report::latencies(latency_log& log) {
    size_t n = log.size();
    std::sort(log.values, log.values + n);
    auto pct = [&](double p) -> double {
        if (n == 0) return 0;
        size_t i = (size_t)(p / 100.0 * (double)(n - 1) + 0.5);
        return (double)log.values[std::min(i, n - 1)] / 1000.0;
    };
    num("latency_samples", (double)n);
    num("p50_us", pct(50));
    num("p99_us", pct(99));
    num("p999_us", pct(99.9));
    num("max_us", n ? (double)log.values[n - 1] / 1000.0 : 0);
    // The distribution as percentile points, for the plot.
    static const double points[] = {0,  1,  5,  10, 20,   30,   40,   50,    60,    70, 80,
                                    90, 95, 97, 99, 99.5, 99.7, 99.9, 99.95, 99.99, 100};
    std::string cdf = "[";
    for (double p : points) {
        char b[64];
        std::snprintf(b, sizeof b, "%s[%g,%.3f]", cdf.size() > 1 ? "," : "", p, pct(p));
        cdf += b;
    }
    cdf += "]";
    raw("cdf", cdf);
}

void report::errors(error_tally& tally) {
    std::lock_guard<std::mutex> g(tally.lock);
    std::string e = "{";
    for (auto& kv : tally.counts) {
        char b[64];
        std::snprintf(b, sizeof b, "%s\"%ld\":", e.size() > 1 ? "," : "", kv.first);
        e += b;
        e += "{\"count\":" + std::to_string(kv.second.first) + ",\"text\":\"" +
             json_escape(kv.second.second) + "\"}";
    }
    e += "}";
    num("errors", (double)tally.total.load());
    raw("error_codes", e);
}

std::string report::text() const {
    std::string out = "{";
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) out += ",";
        out += "\"" + json_escape(fields[i].first) + "\":" + fields[i].second;
    }
    return out + "}";
}

static std::atomic<bool> g_emitted{false};
static std::mutex g_stage_lock;
static std::string g_stage = "starting";

void emit(const report& r) {
    if (g_emitted.exchange(true)) return;
    std::string t = r.text();
    std::fprintf(stdout, "%s\n", t.c_str());
    std::fflush(stdout);
}

void stage(const std::string& what) {
    std::lock_guard<std::mutex> g(g_stage_lock);
    g_stage = what;
}

void hard_limit(double seconds, const std::string& what) {
    std::thread([seconds, what] {
        std::this_thread::sleep_for(std::chrono::milliseconds((long)(seconds * 1000)));
        if (g_emitted.exchange(true)) return;
        std::string st;
        {
            std::lock_guard<std::mutex> g(g_stage_lock);
            st = g_stage;
        }
        std::fprintf(
            stdout,
            "{\"error\":\"hard time limit of %.0f s passed\",\"driver\":\"%s\",\"stage\":\"%s\"}\n",
            seconds, json_escape(what).c_str(), json_escape(st).c_str());
        std::fflush(stdout);
        std::_Exit(3);
    }).detach();
}

}  // namespace load
