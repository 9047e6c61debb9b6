// The callback thread: items run on it in posting order, a client's close
// step after everything posted before it, and a stop runs what is queued.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <event2/event.h>

#include "engine/sync_waiter.h"
#include "runtime/event_mailbox.h"
#include "support/eventually.h"
#include "support/library_state.h"
#include "runtime/callback_thread.h"
#include "runtime/runtime.h"
#include "runtime/testing.h"

namespace {

struct Journal {
    std::mutex m;
    std::condition_variable cv;
    std::vector<int> order;
    std::vector<u32> threads;

    void note(int what) {
        std::lock_guard<std::mutex> g(m);
        order.push_back(what);
        threads.push_back(os_thread_id());
        cv.notify_all();
    }
    bool wait_size(size_t n) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::seconds(60), [&] { return order.size() >= n; });
    }
};

Journal* journal;
const int kClose = -1;

void query_cb(struct tarvex_response* response, void* arg) {
    (void)response;
    journal->note((int)(intptr_t)arg);
}

void close_step(client_ctx* client) {
    (void)client;
    journal->note(kClose);
}

class CallbackThread : public ::testing::Test {
protected:
    void SetUp() override {
        test_settings_reset();
        journal = &j;
        callback_thread_test_set_close_step(close_step);
        ASSERT_EQ(0u, runtime_acquire());
    }
    void TearDown() override {
        os_lock_enter(global_lock);
        u32 users = runtime_users.users;
        os_lock_leave(global_lock);
        if (users) runtime_release();
        callback_thread_test_set_close_step(nullptr);
        journal = nullptr;
    }
    Journal j;
};

TEST_F(CallbackThread, ItemsRunInPostingOrderAndCloseComesAfterEarlierItems) {
    for (int i = 0; i < 50; i++)
        ASSERT_EQ(0u, callback_queue_post_query(query_cb, (void*)(intptr_t)i, nullptr));
    ASSERT_EQ(0u, callback_queue_post_close(reinterpret_cast<client_ctx*>(&j)));
    for (int i = 50; i < 60; i++)
        ASSERT_EQ(0u, callback_queue_post_query(query_cb, (void*)(intptr_t)i, nullptr));
    ASSERT_TRUE(j.wait_size(61));

    std::vector<int> expect;
    for (int i = 0; i < 50; i++) expect.push_back(i);
    expect.push_back(kClose);
    for (int i = 50; i < 60; i++) expect.push_back(i);
    std::lock_guard<std::mutex> g(j.m);
    EXPECT_EQ(expect, j.order);
    for (u32 t : j.threads) {
        EXPECT_EQ(j.threads[0], t) << "one thread runs every item";
        EXPECT_NE(os_thread_id(), t);
    }
}

// Producers post at the same time, in bursts that let the thread go to
// sleep between them and in bursts that arrive while it runs a batch: every
// item runs once, each producer's items in its own posting order, and none
// is left waiting for a wake-up that never comes (the wait would time out).
TEST_F(CallbackThread, ConcurrentProducersKeepTheirOrderAndNoWakeUpIsLost) {
    const int producers = 4;
    const int bursts = 200;
    const int per_burst = 5;
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; p++) {
        threads.emplace_back([p] {
            int seq = 0;
            for (int b = 0; b < bursts; b++) {
                for (int i = 0; i < per_burst; i++, seq++)
                    ASSERT_EQ(0u, callback_queue_post_query(
                                      query_cb, (void*)(intptr_t)(p * 100000 + seq), nullptr));
                if (b % 3 == 0) std::this_thread::yield();
                if (b % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    for (std::thread& t : threads) t.join();
    const size_t total = (size_t)producers * bursts * per_burst;
    ASSERT_TRUE(j.wait_size(total));
    std::lock_guard<std::mutex> g(j.m);
    ASSERT_EQ(total, j.order.size());
    std::vector<int> next(producers, 0);
    for (int v : j.order) {
        int p = v / 100000;
        ASSERT_GE(p, 0);
        ASSERT_LT(p, producers);
        EXPECT_EQ(next[(size_t)p], v % 100000) << "producer " << p << " out of order";
        next[(size_t)p] = v % 100000 + 1;
    }
    for (int n : next) EXPECT_EQ(bursts * per_burst, n);
}

// Posted from the I/O loop's thread in one turn: queries 0-29, a close
// step, a synchronous waiter's item (-2), queries 30-39. break_loop ends the
// loop right after, before the turn's end.
struct LoopTurn {
    u32 loop_thread = 0;
    bool break_loop = false;
    struct event* ev = nullptr;
};
const int kSyncItem = -2;

void post_from_loop(evutil_socket_t, short, void* arg) {
    LoopTurn* turn = static_cast<LoopTurn*>(arg);
    turn->loop_thread = os_thread_id();
    for (int i = 0; i < 30; i++)
        EXPECT_EQ(0u, callback_queue_post_query(query_cb, (void*)(intptr_t)i, nullptr));
    EXPECT_EQ(0u, callback_queue_post_close(nullptr));
    EXPECT_EQ(0u, callback_queue_post_query_unless_idle(nullptr, 0, query_cb,
                                                        (void*)(intptr_t)kSyncItem, nullptr));
    for (int i = 30; i < 40; i++)
        EXPECT_EQ(0u, callback_queue_post_query(query_cb, (void*)(intptr_t)i, nullptr));
    if (turn->break_loop) event_base_loopbreak(io_loop_base);
}

std::vector<int> loop_turn_order() {
    std::vector<int> expect;
    for (int i = 0; i < 30; i++) expect.push_back(i);
    expect.push_back(kClose);
    expect.push_back(kSyncItem);
    for (int i = 30; i < 40; i++) expect.push_back(i);
    return expect;
}

// What the I/O loop's thread posts in one turn reaches the callback thread
// in posting order, behind what another thread posted before, and nothing
// of it runs on the loop's thread (the waiter's item included, since the
// callback thread is woken for the turn's items anyway).
TEST_F(CallbackThread, ItemsPostedOnTheIoLoopInOneTurnRunInOrderOnTheCallbackThread) {
    ASSERT_EQ(0u, callback_queue_post_query(query_cb, (void*)(intptr_t)100, nullptr));
    LoopTurn turn;
    turn.ev = event_new(io_loop_base, -1, 0, post_from_loop, &turn);
    ASSERT_NE(nullptr, turn.ev);
    ASSERT_EQ(0u, mailbox_post_activate(turn.ev, EV_READ));
    ASSERT_TRUE(j.wait_size(43));
    std::vector<int> expect = loop_turn_order();
    expect.insert(expect.begin(), 100);
    {
        std::lock_guard<std::mutex> g(j.m);
        EXPECT_EQ(expect, j.order);
        for (u32 t : j.threads) {
            EXPECT_EQ(j.threads[0], t) << "one thread runs every item";
            EXPECT_NE(turn.loop_thread, t);
            EXPECT_NE(os_thread_id(), t);
        }
    }
    ASSERT_EQ(0u, mailbox_post_free(turn.ev));
}

// A loop that ends in the middle of a turn still hands over what the turn
// gathered: nothing posted on its thread is lost with it.
TEST_F(CallbackThread, ItemsOfALoopTurnCutShortStillReachTheCallbackThread) {
    LoopTurn turn;
    turn.break_loop = true;
    turn.ev = event_new(io_loop_base, -1, 0, post_from_loop, &turn);
    ASSERT_NE(nullptr, turn.ev);
    ASSERT_EQ(0u, mailbox_post_activate(turn.ev, EV_READ));
    ASSERT_TRUE(j.wait_size(42));
    {
        std::lock_guard<std::mutex> g(j.m);
        EXPECT_EQ(loop_turn_order(), j.order);
        for (u32 t : j.threads) EXPECT_NE(turn.loop_thread, t);
    }
    // The loop has ended: the free is performed when the runtime stops.
    ASSERT_EQ(0u, mailbox_post_free(turn.ev));
}

// Three synchronous waiters' answers in one turn of the I/O loop, with the
// callback thread asleep and nothing queued: the first is left to the loop
// (11: its caller runs it there), the others go to the callback thread.
struct WaiterTurn {
    u32 loop_thread = 0;
    u32 results[3] = {99, 99, 99};
    struct event* ev = nullptr;
};

void post_waiters_from_loop(evutil_socket_t, short, void* arg) {
    WaiterTurn* turn = static_cast<WaiterTurn*>(arg);
    turn->loop_thread = os_thread_id();
    for (int i = 0; i < 3; i++) {
        turn->results[i] = callback_queue_post_query_unless_idle(nullptr, 0, query_cb,
                                                                 (void*)(intptr_t)i, nullptr);
        if (turn->results[i] == TARVEX_EAGAIN) query_cb(nullptr, (void*)(intptr_t)i);
    }
}

TEST_F(CallbackThread, OneWaiterAnswerPerLoopTurnIsLeftToTheLoopTheOthersGoToTheThread) {
    ASSERT_TRUE(eventually(
        [] {
            os_lock_enter(callback_queue.lock);
            u32 asleep = callback_queue.waiting_consumers;
            os_lock_leave(callback_queue.lock);
            return asleep == 1;
        },
        std::chrono::milliseconds(60000)));
    WaiterTurn turn;
    turn.ev = event_new(io_loop_base, -1, 0, post_waiters_from_loop, &turn);
    ASSERT_NE(nullptr, turn.ev);
    ASSERT_EQ(0u, mailbox_post_activate(turn.ev, EV_READ));
    ASSERT_TRUE(j.wait_size(3));
    EXPECT_EQ((u32)TARVEX_EAGAIN, turn.results[0]);
    EXPECT_EQ(0u, turn.results[1]);
    EXPECT_EQ(0u, turn.results[2]);
    {
        std::lock_guard<std::mutex> g(j.m);
        EXPECT_EQ((std::vector<int>{0, 1, 2}), j.order);
        EXPECT_EQ(turn.loop_thread, j.threads[0]);
        EXPECT_NE(turn.loop_thread, j.threads[1]);
        EXPECT_EQ(j.threads[1], j.threads[2]);
    }
    ASSERT_EQ(0u, mailbox_post_free(turn.ev));
}

// A turn of the I/O loop that hands work to another thread (items for the
// callback thread, a synchronous waiter's answer) keeps the loop polling
// for a moment before it sleeps; a turn that hands nothing across does not.
// Each turn is a byte that the test writes into a socket that the loop
// watches, with nothing posted to the loop, so that only the turn's own
// work can start a poll.
struct SocketTurn {
    int kind = 0;  // 0 nothing, 1 an item for the callback thread, 2 a waiter's answer
    sync_waiter* waiter = nullptr;
    std::atomic<int> ran{0};
    struct event* ev = nullptr;
};

void socket_turn(evutil_socket_t fd, short, void* arg) {
    SocketTurn* turn = static_cast<SocketTurn*>(arg);
    char byte;
    EXPECT_EQ(1, os_socket_recv((os_socket)fd, &byte, 1));
    if (turn->kind == 1) {
        EXPECT_EQ(0u, callback_queue_post_query(query_cb, (void*)(intptr_t)1, nullptr));
    }
    if (turn->kind == 2) sync_waiter_complete(nullptr, turn->waiter);
    turn->ran = 1;
}

// The event is added and freed by the test thread through the event
// library's own locking (not the mailbox), which wakes the loop without a
// turn of its own.
TEST_F(CallbackThread, LoopTurnsThatHandWorkAcrossThreadsMakeTheLoopPollOthersDoNot) {
    const struct {
        int kind;
        bool polls;
    } cases[] = {{0, false}, {1, true}, {2, true}, {0, false}};
    auto parked = [] {
        return eventually([] { return mailbox_test_loop_parked(io_loop_base) != 0; },
                          std::chrono::seconds(60));
    };
    // What the runtime's start posted is done first: a post behind it has
    // run, and the poll after it has ended.
    struct event* noop = event_new(
        io_loop_base, -1, 0, [](evutil_socket_t, short, void*) {}, nullptr);
    ASSERT_NE(nullptr, noop);
    u32 turns_before = mailbox_test_loop_turns(io_loop_base);
    ASSERT_EQ(0u, mailbox_post_activate(noop, EV_READ));
    ASSERT_TRUE(eventually(
        [&] {
            return mailbox_test_loop_turns(io_loop_base) != turns_before &&
                   mailbox_test_loop_parked(io_loop_base) != 0;
        },
        std::chrono::seconds(60)));
    event_free(noop);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        os_socket pair[2];
        ASSERT_EQ(0u, os_socket_pair(pair));
        sync_waiter waiter;
        ASSERT_EQ(0u, sync_waiter_init(&waiter));
        SocketTurn turn;
        turn.kind = c.kind;
        turn.waiter = &waiter;
        turn.ev = event_new(io_loop_base, (evutil_socket_t)pair[0], EV_READ, socket_turn, &turn);
        ASSERT_NE(nullptr, turn.ev);
        ASSERT_EQ(0, event_add(turn.ev, nullptr));
        ASSERT_TRUE(parked());
        u32 polls = mailbox_test_polls(io_loop_base);
        u32 turns = mailbox_test_loop_turns(io_loop_base);
        const char byte = 0;
        ASSERT_EQ(1, os_socket_send(pair[1], &byte, 1));
        ASSERT_TRUE(eventually([&] { return turn.ran.load() == 1; }, std::chrono::seconds(60)));
        if (c.kind == 1) {
            EXPECT_TRUE(j.wait_size(1));
        }
        if (c.kind == 2) {
            response* resp = nullptr;
            EXPECT_EQ((u32)TARVEX_ENOMEM, sync_waiter_wait(&waiter, &resp))
                << "the waiter got its answer (none)";
        }
        // The turn has ended and the loop sleeps again.
        ASSERT_TRUE(eventually(
            [&] {
                return mailbox_test_loop_turns(io_loop_base) != turns &&
                       mailbox_test_loop_parked(io_loop_base) != 0;
            },
            std::chrono::seconds(60)));
        EXPECT_EQ(polls + (c.polls ? 1u : 0u), mailbox_test_polls(io_loop_base));
        EXPECT_EQ(mailbox_test_polls(io_loop_base), mailbox_test_polls_parked(io_loop_base))
            << "every poll ended with the loop asleep";
        event_free(turn.ev);
        os_socket_close(pair[0]);
        os_socket_close(pair[1]);
        sync_waiter_free(&waiter);
        std::lock_guard<std::mutex> g(j.m);
        j.order.clear();
        j.threads.clear();
    }
}

// Holds the callback thread until the stop has stopped the queue, so that
// the items behind it are still queued when the stop comes.
void hold_until_queue_stopped(struct tarvex_response*, void* arg) {
    eventually(
        [] {
            os_lock_enter(callback_queue.lock);
            u32 stopped = callback_queue.stopped;
            os_lock_leave(callback_queue.lock);
            return stopped != 0;
        },
        no_budget);
    journal->note((int)(intptr_t)arg);
}

TEST_F(CallbackThread, StopRunsEveryQueuedItemAndThenRefusesPosts) {
    ASSERT_EQ(0u, callback_queue_post_query(hold_until_queue_stopped, (void*)(intptr_t)0, nullptr));
    for (int i = 1; i <= 20; i++)
        ASSERT_EQ(0u, callback_queue_post_query(query_cb, (void*)(intptr_t)i, nullptr));
    ASSERT_EQ(0u, callback_queue_post_close(nullptr));
    runtime_release();
    {
        std::lock_guard<std::mutex> g(j.m);
        ASSERT_EQ(22u, j.order.size());
        for (int i = 0; i <= 20; i++) EXPECT_EQ(i, j.order[(size_t)i]);
        EXPECT_EQ(kClose, j.order[21]);
    }
    EXPECT_EQ(22u, callback_queue_post_query(query_cb, nullptr, nullptr));
    EXPECT_EQ(22u, callback_queue_post_close(nullptr));
    EXPECT_EQ(22u, callback_queue_post_registry(nullptr));
}

void run_registry_entry(void* arg) { journal->note((int)(intptr_t)arg); }

TEST_F(CallbackThread, RegistryItemRunsTheRegistry) {
    registry reg;
    registry_init(&reg);
    ASSERT_EQ(0u, registry_add(&reg, run_registry_entry, (void*)(intptr_t)7));
    ASSERT_EQ(0u, callback_queue_post_registry(&reg));
    ASSERT_TRUE(j.wait_size(1));
    {
        std::lock_guard<std::mutex> g(j.m);
        EXPECT_EQ(7, j.order[0]);
        EXPECT_NE(os_thread_id(), j.threads[0]);
    }
    runtime_release();
    registry_free_all(&reg);
}

}  // namespace
