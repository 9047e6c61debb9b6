// The request engine driven with the fake slot layer: the fallback delay,
// the second start, which attempt's result is delivered, and the stop.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "config/server_config.h"
#include "engine/client.h"
#include "engine/config_waiter.h"
#include "engine/request_engine.h"
#include "platform/testing.h"
#include "runtime/runtime.h"
#include "support/engine_fixture.h"
#include "support/eventually.h"
#include "support/fake_slots.h"
#include "runtime/testing.h"
#include "support/loop_probe.h"
#include "tarvex.h"

namespace {

struct delay_case {
    u32 t, p, f;
    u32 rc;
    u32 delay;
};

TEST(FallbackDelay, Table) {
    const delay_case cases[] = {
        {1500, 40, 60, 0, 740},
        {300, 50, 100, 0, 200},
        {299, 50, 100, 110, 0},
        {200, 0, 0, 0, 200},
        {199, 0, 0, 110, 0},
        {0, 0, 0, 110, 0},
        {100, 60, 40, 110, 0},  // p + f == T
        // Response times whose 32-bit sum wraps below T: still no timer.
        {1000, 0xFFFFFF00u, 0x200u, 110, 0},
        {1000, 0x200u, 0xFFFFFF00u, 110, 0},
        {0xFFFFFFFFu, 0xFFFFFFF0u, 0x20u, 110, 0},
    };
    for (const delay_case& c : cases) {
        u32 delay = 12345;
        EXPECT_EQ(fallback_delay(c.t, c.p, c.f, &delay), c.rc) << c.t << " " << c.p << " " << c.f;
        if (c.rc == 0) {
            EXPECT_EQ(delay, c.delay) << c.t << " " << c.p << " " << c.f;
        }
    }
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        test_attach();
        fake_slots_install();
    }
    void TearDown() override {
        if (client) tarvex_uninit(client);
        fake_slots_uninstall();
        test_config_clear();
        test_callback_thread_set(true);
        os_tick_set_offset(0);
    }
    // Installs a configuration with both slots and starts a client.
    void start(u32 p, u32 f, const fake_plan& first, const fake_plan& second) {
        config = test_config_new(p, f, true);
        fake_slots_plan(config->slots[CONFIG_PRIMARY], first);
        fake_slots_plan(config->slots[CONFIG_SECONDARY], second);
        test_config_install(config);
        ASSERT_EQ(tarvex_init(&client), 0);
    }
    int ask(u32 timeout_ms) {
        tarvex_query q = {};
        q.path = "svc";
        q.timeout_ms = timeout_ms;
        return tarvex_ask_async(client, &q, callback_probe::callback, &probe);
    }
    tarvex_client* client = nullptr;
    server_config* config = nullptr;
    callback_probe probe;
};

fake_plan done_after(u32 ms, u32 result) {
    fake_plan p;
    p.delay_ms = ms;
    p.result = result;
    return p;
}

TEST_F(EngineTest, SecondAttemptStartsAfterTheFallbackDelay) {
    // The tick wraps while the query runs.
    os_tick_set_offset(0);
    os_tick_set_offset(0xFFFFFFFFu - 200u - os_tick());
    // The first attempt answers at 1000 ms: a timer that fired later than
    // that would find the request delivered and start nothing.
    start(40, 60, done_after(1000, 0), done_after(10, 0));
    ASSERT_EQ(ask(1500), 0);
    ASSERT_TRUE(probe.wait(1));
    ASSERT_TRUE(fake_slots_wait_idle());
    EXPECT_EQ(probe.got(), std::vector<u32>{0});
    std::vector<fake_send> sends = fake_slots_sends();
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(sends[0].slot, config->slots[CONFIG_PRIMARY]);
    EXPECT_EQ(sends[1].slot, config->slots[CONFIG_SECONDARY]);
    EXPECT_GE((u32)(sends[1].tick - sends[0].tick), 740u);
}

// A fallback timer whose add fails on the timer loop is not lost: the
// request leaves the timer queue as if its timer had fired, so a first
// attempt that already failed is followed by the second one and the
// request is delivered (instead of waiting for the client's stop).
TEST_F(EngineTest, FallbackTimerThatCannotBeAddedStartsTheSecondAttempt) {
    start(0, 0, done_after(10, 20013), done_after(10, 0));
    os_lock_enter(global_lock);
    struct event_base* timer_base = timer_loop_base;
    os_lock_leave(global_lock);
    // The client's own adds on the timer loop are done before the hook is set.
    LoopProbe probe_run(timer_base);
    ASSERT_EQ(mailbox_post_activate(probe_run.ev, EV_READ), 0u);
    ASSERT_TRUE(probe_run.wait_runs(1));
    mailbox_post_free(probe_run.ev);
    mailbox_test_fail_next_add(timer_base);
    ASSERT_EQ(ask(60000), 0);  // the timer would fire after 30 s
    ASSERT_TRUE(probe.wait(1, 10000));
    EXPECT_EQ(probe.got(), std::vector<u32>{0});
    std::vector<fake_send> sends = fake_slots_sends();
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(sends[1].slot, config->slots[CONFIG_SECONDARY]);
}

// The references on the configuration: the request holds one until it is
// destroyed, which for an armed timer is after the timer's start ran.
u32 config_refs(server_config* config) {
    os_lock_enter(config->lock);
    u32 refs = config->refs;
    os_lock_leave(config->lock);
    return refs;
}

TEST_F(EngineTest, LateSecondStartAfterAnAnswerIsRefused) {
    start(40, 60, done_after(50, 0), done_after(10, 0));
    ASSERT_EQ(ask(1500), 0);
    ASSERT_TRUE(probe.wait(1));
    // current_config holds the only reference once the timer has given
    // back its own.
    EXPECT_TRUE(eventually([&] { return config_refs(config) == 1; }, std::chrono::seconds(10),
                           std::chrono::milliseconds(10)));
    EXPECT_EQ(fake_slots_sends().size(), 1u);
    EXPECT_EQ(probe.got(), std::vector<u32>{0});
}

TEST_F(EngineTest, NoSecondAttemptWhenTheBudgetIsTooShort) {
    start(0, 0, done_after(500, 0), done_after(0, 0));
    ASSERT_EQ(ask(199), 0);
    ASSERT_TRUE(probe.wait(1));
    ASSERT_TRUE(fake_slots_wait_idle());
    EXPECT_EQ(probe.got(), std::vector<u32>{0});
    EXPECT_EQ(fake_slots_sends().size(), 1u);
}

TEST_F(EngineTest, NoSecondAttemptWithoutTimeBudget) {
    start(0, 0, done_after(400, 20013), done_after(0, 0));
    ASSERT_EQ(ask(0), 0);
    ASSERT_TRUE(probe.wait(1));
    EXPECT_EQ(probe.got(), std::vector<u32>{20013});
    EXPECT_EQ(fake_slots_sends().size(), 1u);
}

// T 1000 with p = f = 0: the second attempt starts 500 ms after the first.
struct delivery_case {
    const char* name;
    fake_plan first, second;
    u32 delivered;
};

TEST_F(EngineTest, DeliversOnceByTheDeliveryRule) {
    fake_plan none;
    none.no_conn = true;
    fake_plan send_fails;
    send_fails.send_error = 104;
    const delivery_case cases[] = {
        {"both fail: the last", done_after(800, 20013), done_after(700, 20011), 20011},
        {"first times out: at once", done_after(800, 110), done_after(700, 0), 110},
        {"second forbidden: at once", done_after(1200, 20013), done_after(100, 20029), 20029},
        {"second fails first, first succeeds", done_after(1200, 0), done_after(100, 20013), 0},
        {"second times out last", done_after(600, 20013), done_after(600, 110), 110},
        {"first fails before the timer", done_after(100, 20013), done_after(100, 0), 0},
        {"no connection on the first slot", none, done_after(50, 20012), 20012},
        {"failing send on the first slot", send_fails, done_after(50, 20014), 20014},
        {"no connection on either slot", none, none, 107},
    };
    for (const delivery_case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_slots_install();
        callback_probe local;
        config = test_config_new(0, 0, true);
        fake_slots_plan(config->slots[CONFIG_PRIMARY], c.first);
        fake_slots_plan(config->slots[CONFIG_SECONDARY], c.second);
        test_config_install(config);
        ASSERT_EQ(tarvex_init(&client), 0);
        tarvex_query q = {};
        q.path = "svc";
        q.timeout_ms = 1000;
        ASSERT_EQ(tarvex_ask_async(client, &q, callback_probe::callback, &local), 0);
        ASSERT_TRUE(local.wait(1));
        // Every attempt has ended before the count is looked at.
        ASSERT_TRUE(fake_slots_wait_idle());
        tarvex_uninit(client);
        client = nullptr;
        EXPECT_EQ(local.got(), std::vector<u32>{c.delivered});
        EXPECT_EQ(fake_slots_abandoned(), 0u);
    }
}

TEST_F(EngineTest, SecondStartWaitsForTheTimerAfterAnEarlyFailure) {
    start(0, 0, done_after(100, 20013), done_after(50, 0));
    ASSERT_EQ(ask(1000), 0);
    ASSERT_TRUE(probe.wait(1));
    std::vector<fake_send> sends = fake_slots_sends();
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_GE((u32)(sends[1].tick - sends[0].tick), 500u);
}

TEST(EngineSingleSlot, FailedStartWithoutSecondSlotGives22) {
    test_attach();
    fake_slots_install();
    server_config* config = test_config_new(0, 0, false);
    fake_plan none;
    none.no_conn = true;
    fake_slots_plan(config->slots[CONFIG_PRIMARY], none);
    test_config_install(config);
    tarvex_client* client = nullptr;
    ASSERT_EQ(tarvex_init(&client), 0);
    tarvex_query q = {};
    q.path = "svc";
    q.timeout_ms = 1000;
    tarvex_response* resp = nullptr;
    EXPECT_EQ(tarvex_ask(client, &q, &resp), 22);
    EXPECT_EQ(resp, nullptr);
    tarvex_uninit(client);
    fake_slots_uninstall();
    test_config_clear();
}

// The configuration thread's end of a pass: the status, and every waiter
// woken.
void config_pass_end(u32 status) {
    os_lock_enter(global_lock);
    last_config_status = status;
    global_flags &= ~(u32)RUNTIME_CONFIG_PASS;
    for (list_link* l = config_waiters.next; l != &config_waiters; l = l->next)
        os_event_set(list_entry(l, config_waiter, links)->event);
    os_lock_leave(global_lock);
}

bool wait_for_config_waiter() {
    return eventually(
        [] {
            os_lock_enter(global_lock);
            bool waiting = !list_empty(&config_waiters);
            os_lock_leave(global_lock);
            return waiting;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(10));
}

TEST(EngineConfigWait, SubmissionWaitsForTheRunningPass) {
    test_attach();
    test_config_clear();
    fake_slots_install();
    tarvex_client* client = nullptr;
    ASSERT_EQ(tarvex_init(&client), 0);
    tarvex_query q = {};
    q.path = "svc";
    struct outcome {
        const char* name;
        bool install;
        u32 status;
        int expected;
    } cases[] = {
        {"a usable configuration", true, 0, 0},
        {"the pass's status", false, 20030, 20030},
        {"no status", false, 0, 107},
    };
    for (const outcome& c : cases) {
        SCOPED_TRACE(c.name);
        os_lock_enter(global_lock);
        global_flags |= RUNTIME_CONFIG_PASS;
        os_lock_leave(global_lock);
        int rc = -1;
        tarvex_response* out = nullptr;
        std::thread asker([&] { rc = tarvex_ask(client, &q, &out); });
        ASSERT_TRUE(wait_for_config_waiter());
        if (c.install) test_config_install(test_config_new(0, 0, true));
        config_pass_end(c.status);
        asker.join();
        EXPECT_EQ(rc, c.expected);
        EXPECT_EQ(out != nullptr, c.expected == 0);
        tarvex_free_response(out);
        test_config_clear();
    }
    tarvex_uninit(client);
    fake_slots_uninstall();
}

TEST(EngineUninit, WaitsForUnfinishedUploadsWhenAsked) {
    test_attach();
    tarvex_client* client = nullptr;
    ASSERT_EQ(tarvex_init(&client), 0);
    client_flag_set(client, CLIENT_WAIT_FOR_UPLOADS, 1);
    os_lock_enter(client->lock);
    client->uploads_pending = 1;
    os_lock_leave(client->lock);
    std::thread closer([&] { tarvex_uninit(client); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Still open: the uploads have not drained.
    os_lock_enter(client->lock);
    EXPECT_EQ(client->flags & CLIENT_CLOSED, 0u);
    // What the upload client does when its last upload ends.
    client->uploads_pending = 0;
    os_event_set(client->drain_event);
    os_lock_leave(client->lock);
    closer.join();
}

// The stop event's wake-up arrives while the I/O loop is busy starting a
// request of the client; that run finds the client stopping and closes it,
// and the wake-up still on its way must not reach a freed client.
TEST(EngineStopRace, StopWhileTheLoopStartsARequest) {
    test_attach();
    test_callback_thread_set(false);
    fake_slots_install();
    server_config* config = test_config_new(0, 0, true);
    fake_plan hang;
    hang.delay_ms = 60000;
    fake_slots_plan(config->slots[CONFIG_PRIMARY], hang);
    test_config_install(config);
    tarvex_client* client = nullptr;
    ASSERT_EQ(tarvex_init(&client), 0);
    fake_slots_hold_sends(true);
    tarvex_query q = {};
    q.path = "svc";
    callback_probe probe;
    ASSERT_EQ(tarvex_ask_async(client, &q, callback_probe::callback, &probe), 0);
    ASSERT_TRUE(fake_slots_wait_in_send());
    std::thread closer([&] { tarvex_uninit(client); });
    EXPECT_TRUE(eventually(
        [&] {
            os_lock_enter(client->lock);
            bool stopping = (client->flags & CLIENT_STOPPING) != 0;
            os_lock_leave(client->lock);
            return stopping;
        },
        std::chrono::seconds(5), std::chrono::milliseconds(5)));
    fake_slots_hold_sends(false);
    closer.join();
    EXPECT_EQ(probe.got(), std::vector<u32>{125});
    fake_slots_uninstall();
    test_config_clear();
    test_callback_thread_set(true);
}

class EngineStopTest : public EngineTest, public ::testing::WithParamInterface<bool> {};

TEST_P(EngineStopTest, BothAttemptsPendingDeliveredOnceWith125) {
    test_callback_thread_set(GetParam());
    start(0, 0, done_after(60000, 0), done_after(60000, 0));
    ASSERT_EQ(ask(1000), 0);
    ASSERT_TRUE(fake_slots_wait_sends(2));
    tarvex_uninit(client);
    client = nullptr;
    EXPECT_EQ(probe.got(), std::vector<u32>{125});
    EXPECT_EQ(fake_slots_abandoned(), 2u);
    EXPECT_EQ(fake_slots_outstanding(), 0);
}

TEST_P(EngineStopTest, RequestsWithArmedTimersAllEndWith125) {
    test_callback_thread_set(GetParam());
    // The first attempt of each hangs; their fallback timers are armed far
    // out, so the stop finds them in the timer queue.
    start(10000, 0, done_after(60000, 0), done_after(60000, 0));
    for (int i = 0; i < 3; i++) ASSERT_EQ(ask(30000), 0);
    ASSERT_TRUE(fake_slots_wait_sends(3));
    tarvex_uninit(client);
    client = nullptr;
    EXPECT_EQ(probe.got(), (std::vector<u32>{125, 125, 125}));
    EXPECT_EQ(fake_slots_sends().size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(CallbackThread, EngineStopTest, ::testing::Bool());

}  // namespace
