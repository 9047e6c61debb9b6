// Host callback registries: order, changes made by the called functions,
// and runs that would overlap.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "support/eventually.h"
#include "support/library_state.h"
#include "runtime/registry.h"

namespace {

registry reg;
std::string calls;  // what ran, in order: one letter per call plus its argument

void note(char who, void* arg) {
    calls += who;
    if (arg) calls += static_cast<const char*>(arg);
}

void fn_a(void* arg) { note('A', arg); }
void fn_b(void* arg) { note('B', arg); }
void fn_c(void* arg) { note('C', arg); }

class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        test_library_attach();
        registry_init(&reg);
        calls.clear();
    }
    void TearDown() override { registry_free_all(&reg); }

    std::string run() {
        calls.clear();
        registry_run(&reg);
        return calls;
    }
};

TEST_F(Registry, RunsEveryEntryOnceInRegistrationOrder) {
    ASSERT_EQ(0u, registry_add(&reg, fn_a, nullptr));
    ASSERT_EQ(0u, registry_add(&reg, fn_b, nullptr));
    ASSERT_EQ(0u, registry_add(&reg, fn_c, nullptr));
    EXPECT_EQ("ABC", run());
    EXPECT_EQ("ABC", run());
    // A second add changes the argument instead of adding an entry.
    ASSERT_EQ(0u, registry_add(&reg, fn_b, (void*)"2"));
    EXPECT_EQ("AB2C", run());
    registry_run(nullptr);
}

TEST_F(Registry, RefusesBadArgumentsAndUnknownFunctions) {
    EXPECT_EQ(22u, registry_add(nullptr, fn_a, nullptr));
    EXPECT_EQ(22u, registry_add(&reg, nullptr, nullptr));
    EXPECT_EQ(22u, registry_remove(nullptr, fn_a));
    EXPECT_EQ(22u, registry_remove(&reg, nullptr));
    EXPECT_EQ(2u, registry_remove(&reg, fn_a));
    ASSERT_EQ(0u, registry_add(&reg, fn_a, nullptr));
    EXPECT_EQ(0u, registry_remove(&reg, fn_a));
    EXPECT_EQ(2u, registry_remove(&reg, fn_a));
    EXPECT_EQ("", run());
}

// Functions that change the registry while it runs.
void adds_c(void* arg) {
    note('A', arg);
    registry_add(&reg, fn_c, nullptr);
}
void removes_self(void* arg) {
    note('S', arg);
    registry_remove(&reg, removes_self);
}
void removes_c_and_a(void* arg) {
    note('R', arg);
    registry_remove(&reg, fn_c);  // not reached yet: never called
    registry_remove(&reg, fn_a);  // called already: freed at once
}
void readds_self(void* arg) {
    note('X', arg);
    registry_remove(&reg, readds_self);
    registry_add(&reg, readds_self, (void*)"new");
}
void sets_own_argument_to_null(void* arg) {
    note('N', arg);
    registry_add(&reg, sets_own_argument_to_null, nullptr);
}

TEST_F(Registry, EntryAddedDuringARunWaitsForTheNextRun) {
    ASSERT_EQ(0u, registry_add(&reg, adds_c, nullptr));
    ASSERT_EQ(0u, registry_add(&reg, fn_b, nullptr));
    EXPECT_EQ("AB", run());
    // The run moved the entries it called behind the new one.
    EXPECT_EQ("CAB", run());
}

TEST_F(Registry, RemovalsDuringARun) {
    ASSERT_EQ(0u, registry_add(&reg, fn_a, nullptr));
    ASSERT_EQ(0u, registry_add(&reg, removes_self, nullptr));
    ASSERT_EQ(0u, registry_add(&reg, removes_c_and_a, nullptr));
    ASSERT_EQ(0u, registry_add(&reg, fn_c, nullptr));
    EXPECT_EQ("ASR", run());
    EXPECT_EQ("R", run());
    EXPECT_EQ(2u, registry_remove(&reg, removes_self));
    EXPECT_EQ(2u, registry_remove(&reg, fn_c));
}

TEST_F(Registry, ArgumentsGivenDuringTheCallApplyToTheNextCall) {
    ASSERT_EQ(0u, registry_add(&reg, readds_self, (void*)"old"));
    EXPECT_EQ("Xold", run()) << "the call in progress keeps its argument";
    EXPECT_EQ("Xnew", run()) << "re-registered during its call: still there";
    ASSERT_EQ(0u, registry_add(&reg, sets_own_argument_to_null, (void*)"1"));
    EXPECT_EQ("XnewN1", run());
    EXPECT_EQ("XnewN", run()) << "NULL is a valid new argument";
}

// A run asked for while another is calling an entry is made after it; the
// entry is never called twice at once and never freed under a call.
std::mutex gate_m;
std::condition_variable gate_cv;
bool inside = false, open_gate = false;
std::atomic<int> active{0}, most_active{0}, blocker_calls{0};

void blocker(void* arg) {
    (void)arg;
    int now = ++active;
    if (now > most_active) most_active = now;
    if (++blocker_calls == 1) {
        std::unique_lock<std::mutex> g(gate_m);
        inside = true;
        gate_cv.notify_all();
        gate_cv.wait(g, [] { return open_gate; });
    } else {
        registry_remove(&reg, blocker);
    }
    --active;
}

TEST_F(Registry, OverlappingRunsAreSerialised) {
    inside = open_gate = false;
    active = most_active = blocker_calls = 0;
    ASSERT_EQ(0u, registry_add(&reg, blocker, nullptr));
    std::thread first([] { registry_run(&reg); });
    {
        std::unique_lock<std::mutex> g(gate_m);
        ASSERT_TRUE(gate_cv.wait_for(g, std::chrono::seconds(60), [] { return inside; }));
    }
    // The second run neither calls the busy entry nor waits for the first.
    std::atomic<bool> second_done{false};
    std::thread second([&] {
        registry_run(&reg);
        second_done = true;
    });
    EXPECT_TRUE(eventually([&] { return second_done.load(); }, std::chrono::seconds(60)));
    EXPECT_EQ(1, blocker_calls.load());
    {
        std::lock_guard<std::mutex> g(gate_m);
        open_gate = true;
    }
    gate_cv.notify_all();
    first.join();
    second.join();
    EXPECT_EQ(2, blocker_calls.load()) << "the run asked for meanwhile came after the first";
    EXPECT_EQ(1, most_active.load());
    EXPECT_EQ(2u, registry_remove(&reg, blocker)) << "removed by its second call";
    registry_run(&reg);
    EXPECT_EQ(2, blocker_calls.load());
}

}  // namespace
