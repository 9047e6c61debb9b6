// scripts/demo.sh from start to end: it builds the library and the example
// host program, starts the bundled test service, runs the example against
// it and stops the service. The example's output is checked line by line.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "tarvex.h"

namespace {

struct demo_run {
    bool started = false;
    bool ended = false;  // the output reached its end of file in time
    int status = -1;     // the script's exit status
    std::vector<std::string> lines;
};

// Runs the script, with its build in this build's own folder, so that
// several build trees can run it at the same time.
const demo_run& demo() {
    static demo_run run;
    static bool done = false;
    if (done) return run;
    done = true;
    std::string build_dir = std::string(TARVEX_BINARY_DIR) + "/demo";
    ChildProcess child;
    run.started = child_spawn({"env", "TARVEX_DEMO_BUILD_DIR=" + build_dir, "bash",
                               std::string(TARVEX_SOURCE_DIR) + "/scripts/demo.sh"},
                              true, &child);
    if (!run.started) return run;
    // Building takes the longest; a line at least every 100 s, or the run
    // counts as hung. The end of the output is the end of the script: the
    // service it started writes elsewhere.
    std::string line;
    for (;;) {
        auto before = std::chrono::steady_clock::now();
        if (child_read_line(&child, 100000, &line)) {
            run.lines.push_back(line);
            continue;
        }
        run.ended = std::chrono::steady_clock::now() - before < std::chrono::seconds(99);
        break;
    }
    if (!run.ended) child_stop(&child);
    run.status = child_wait(&child);
    return run;
}

// The example's lines of the form "step: text", by step; the last wins.
std::map<std::string, std::string> steps(const demo_run& run) {
    std::map<std::string, std::string> out;
    for (const std::string& line : run.lines) {
        size_t colon = line.find(": ");
        if (colon == std::string::npos || line.compare(0, 3, "== ") == 0) continue;
        out[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return out;
}

std::string output(const demo_run& run) {
    std::string all;
    for (const std::string& line : run.lines) all += line + "\n";
    return all;
}

const std::string ok = std::string("0 ") + tarvex_text(0);

// "N text": the code and the text that the library gives for it.
void expect_code_line(const std::map<std::string, std::string>& s, const std::string& step) {
    auto it = s.find(step);
    ASSERT_NE(it, s.end()) << "no line for " << step;
    char* end = nullptr;
    unsigned long code = std::strtoul(it->second.c_str(), &end, 10);
    ASSERT_NE(end, it->second.c_str()) << step << ": " << it->second;
    EXPECT_EQ(std::string(end), std::string(" ") + tarvex_text((uint32_t)code))
        << step << ": " << it->second;
}

// Every result code that the example prints comes with its own text, the
// client is made and pointed at the service, the service's answers reach
// the host through the JSON accessors, and the script ends with the
// example's status. One test, so that the script runs once per build tree.
TEST(Demo, RunsTheExampleAndBothAnswersArrive) {
    const demo_run& run = demo();
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(run.ended) << output(run);
    std::map<std::string, std::string> s = steps(run);
    EXPECT_EQ(s["library"], "2.2.2.38418 Dec 15 2016 12:51:46") << output(run);
    EXPECT_EQ(s["init"], ok);
    EXPECT_EQ(s["server"], ok);
    for (const char* step : {"sync ask", "async ask"}) expect_code_line(s, step);
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back(), "== example exit status: " + std::to_string(run.status));
    EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), "closed"), run.lines.end());

    EXPECT_EQ(s["sync ask"], ok) << output(run);
    EXPECT_EQ(s["sync answer"], "hello from the service") << output(run);
    EXPECT_EQ(s["sync count"], "1");
    EXPECT_EQ(s["async ask"], ok);
    EXPECT_EQ(s["async status"], ok);
    EXPECT_EQ(s["async answer"], "hello again, by callback");
    EXPECT_EQ(s["async count"], "2");
    EXPECT_EQ(run.status, 0);
}

}  // namespace
