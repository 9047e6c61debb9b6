// Event base mailboxes: posts from other threads reach the loop, and the
// wake-up channel mends itself after errors and lost wake-ups.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#  include <errno.h>
#  include <sys/resource.h>
#  include <sys/socket.h>
#  include <unistd.h>
#endif

#include <atomic>
#include <thread>
#include <vector>

#include "foundation/event_base_factory.h"
#include "support/loop_probe.h"
#include "runtime/event_mailbox.h"
#include "runtime/testing.h"
#include "support/eventually.h"
#include "support/library_state.h"

namespace {

// A base with a mailbox and a loop thread of its own.
class MailboxLoop : public ::testing::Test {
protected:
    virtual u32 watchdog_ms() const { return 0; }
    // Above 0: the loop polls that long after a hand-off.
    virtual u32 poll_us() const { return 0; }

    void SetUp() override {
        test_library_attach();
        mailbox_test_set_watchdog_ms(watchdog_ms());
        base = loop_base_new();
        ASSERT_NE(nullptr, base);
        ASSERT_EQ(0u, mailbox_attach(base));
        loop = std::thread(
            [this] { mailbox_loop_polling(base, EVLOOP_NO_EXIT_ON_EMPTY, poll_us()); });
    }

    void TearDown() override {
        mailbox_post_loopexit(base);
        loop.join();
        mailbox_detach(base);
        event_base_dispatch(base);
        event_base_free(base);
        mailbox_test_set_watchdog_ms(0);
    }

    void counters(u32* resets, u32* last, int reset = 0) {
        mailbox_notify_errors(base, resets, last, reset);
    }

    struct event_base* base = nullptr;
    std::thread loop;
};

TEST_F(MailboxLoop, PostsFromAnotherThreadRunOnTheLoopInOrder) {
    LoopProbe probe(base);
    ASSERT_EQ(0u, mailbox_post_activate(probe.ev, EV_READ));
    ASSERT_TRUE(probe.wait_runs(1));
    EXPECT_NE(os_thread_id(), probe.ran_on());

    // An add with a time-out fires as a time-out on the loop.
    struct timeval soon = {0, 1000};
    ASSERT_EQ(0u, mailbox_post_add(probe.ev, &soon));
    ASSERT_TRUE(probe.wait_runs(2));
    EXPECT_TRUE(probe.last_what & EV_TIMEOUT);

    // Delete and activate, posted together, run in that order: the
    // activation still runs (a deleted event can be activated).
    struct timeval later = {3600, 0};
    ASSERT_EQ(0u, mailbox_post_add(probe.ev, &later));
    ASSERT_EQ(0u, mailbox_post_del(probe.ev));
    ASSERT_EQ(0u, mailbox_post_activate(probe.ev, EV_READ));
    ASSERT_TRUE(probe.wait_runs(3));
    EXPECT_FALSE(probe.last_what & EV_TIMEOUT);
    ASSERT_EQ(0u, mailbox_post_free(probe.ev));

    u32 resets = 99, last = 99;
    counters(&resets, &last);
    EXPECT_EQ(0u, resets);
    EXPECT_EQ(0u, last);
}

// Many posters at once: no wake-up is lost between a drain and the next
// post (each poster waits for its own work before posting again).
void posters_lose_no_wakeup(struct event_base* base) {
    const int kPosters = 8, kRounds = 200;
    std::vector<std::thread> posters;
    std::atomic<int> failures{0};
    for (int t = 0; t < kPosters; t++)
        posters.emplace_back([&] {
            LoopProbe probe(base);
            for (int i = 1; i <= kRounds; i++) {
                if (mailbox_post_activate(probe.ev, EV_READ) != 0 || !probe.wait_runs(i)) {
                    failures++;
                    break;
                }
            }
            mailbox_post_free(probe.ev);
        });
    for (auto& t : posters) t.join();
    EXPECT_EQ(0, failures.load());
    u32 resets = 9, last = 9;
    mailbox_notify_errors(base, &resets, &last, 0);
    EXPECT_EQ(0u, resets);
}

TEST_F(MailboxLoop, ConcurrentPostersLoseNoWakeup) { posters_lose_no_wakeup(base); }

// Posts made while the loop performs posted work queue without a wake-up:
// the drain takes them before it returns. (An add's failure runs its poster's
// fallback inside the drain; there another thread posts.)
TEST_F(MailboxLoop, PostsWhileTheLoopRunsPostedWorkQueueWithoutAWakeup) {
    const int kPosts = 8;
    struct During {
        std::vector<LoopProbe*> probes;
        int fallbacks = 0;
    } during;
    for (int i = 0; i < kPosts; i++) during.probes.push_back(new LoopProbe(base));
    struct event* timer = event_new(
        base, -1, 0, [](evutil_socket_t, short, void*) {}, nullptr);
    ASSERT_NE(nullptr, timer);
    auto fallback = [](struct event*, void* arg) {
        During* d = static_cast<During*>(arg);
        d->fallbacks++;
        std::thread poster([d] {
            for (LoopProbe* p : d->probes) EXPECT_EQ(0u, mailbox_post_activate(p->ev, EV_READ));
        });
        poster.join();
    };
    u32 sent_before = mailbox_test_wakeups_sent(base);
    mailbox_test_fail_next_add(base);
    ASSERT_EQ(0u, mailbox_post_add_checked(timer, nullptr, fallback, &during));
    for (LoopProbe* p : during.probes) EXPECT_TRUE(p->wait_runs(1));
    EXPECT_EQ(1, during.fallbacks);
    EXPECT_EQ(sent_before + 1, mailbox_test_wakeups_sent(base))
        << "only the add's own post may wake the loop";
    // The loop is idle again: the next post wakes it.
    ASSERT_EQ(0u, mailbox_post_activate(during.probes[0]->ev, EV_READ));
    EXPECT_TRUE(during.probes[0]->wait_runs(2));
    EXPECT_EQ(sent_before + 2, mailbox_test_wakeups_sent(base));
    for (LoopProbe* p : during.probes) {
        ASSERT_EQ(0u, mailbox_post_free(p->ev));
        p->ev = nullptr;
    }
    ASSERT_EQ(0u, mailbox_post_free(timer));
    // No probe's event can run any more: the probes may go before the frees.
    for (LoopProbe* p : during.probes) delete p;
}

TEST_F(MailboxLoop, RefusesNullArguments) {
    EXPECT_EQ(22u, mailbox_post_activate(nullptr, EV_READ));
    EXPECT_EQ(22u, mailbox_post_add(nullptr, nullptr));
    EXPECT_EQ(22u, mailbox_post_del(nullptr));
    EXPECT_EQ(22u, mailbox_post_free(nullptr));
    EXPECT_EQ(22u, mailbox_post_loopexit(nullptr));
    EXPECT_EQ(22u, mailbox_attach(base)) << "one mailbox per base";
}

#if !defined(_WIN32)
// Sockets are shut with the system's own call here: shutting the read end
// for reading makes the loop read 0 from it and a send on the write end
// fail with EPIPE, as a channel whose peer is gone does.

TEST_F(MailboxLoop, LoopReadingZeroMakesTheChannelAnew) {
    os_socket read_end = mailbox_test_read_end(base);
    ASSERT_NE(OS_SOCKET_INVALID, read_end);
    ASSERT_EQ(0, shutdown((int)read_end, SHUT_RD));
    u32 resets = 0, last = 0;
    eventually(
        [&] {
            counters(&resets, &last);
            return resets != 0;
        },
        std::chrono::seconds(60));
    EXPECT_EQ(1u, resets);
    EXPECT_EQ(10054u, last);

    // The new channel carries the next wake-ups without a further reset.
    LoopProbe probe(base);
    ASSERT_EQ(0u, mailbox_post_activate(probe.ev, EV_READ));
    ASSERT_TRUE(probe.wait_runs(1));
    ASSERT_EQ(0u, mailbox_post_activate(probe.ev, EV_READ));
    ASSERT_TRUE(probe.wait_runs(2));
    mailbox_post_free(probe.ev);

    // Reading without reset leaves the counts; with reset returns them and
    // leaves 0 and 0.
    counters(&resets, &last, 0);
    EXPECT_EQ(1u, resets);
    counters(&resets, &last, 1);
    EXPECT_EQ(1u, resets);
    EXPECT_EQ(10054u, last);
    counters(&resets, &last, 1);
    EXPECT_EQ(0u, resets);
    EXPECT_EQ(0u, last);
    counters(nullptr, nullptr, 1);
}

// The loop is run by the test thread only after the post, so the post is
// the first to find the channel broken.
TEST(Mailbox, FailedSendMakesTheChannelAnewAndTheWorkStillRuns) {
    test_library_attach();
    struct event_base* base = loop_base_new();
    ASSERT_NE(nullptr, base);
    ASSERT_EQ(0u, mailbox_attach(base));
    ASSERT_EQ(0, shutdown((int)mailbox_test_read_end(base), SHUT_RD));

    LoopProbe probe(base);
    std::thread poster([&] { EXPECT_EQ(0u, mailbox_post_activate(probe.ev, EV_READ)); });
    poster.join();
    for (int i = 0; i < 100 && probe.run_count() == 0; i++) mailbox_loop(base, EVLOOP_NONBLOCK);
    EXPECT_EQ(1, probe.run_count());
    u32 resets = 0, last = 0;
    mailbox_notify_errors(base, &resets, &last, 0);
    EXPECT_EQ(1u, resets) << "one broken channel, one reset";
    EXPECT_EQ(os_errno_to_winsock(EPIPE), last);

    std::thread again([&] { EXPECT_EQ(0u, mailbox_post_activate(probe.ev, EV_READ)); });
    again.join();
    for (int i = 0; i < 100 && probe.run_count() == 1; i++) mailbox_loop(base, EVLOOP_NONBLOCK);
    EXPECT_EQ(2, probe.run_count());
    mailbox_notify_errors(base, &resets, &last, 0);
    EXPECT_EQ(1u, resets);

    event_free(probe.ev);
    mailbox_detach(base);
    event_base_free(base);
}

// A base whose channel cannot be made (no descriptor left) is still woken,
// through the event library, and gets its channel once one can be made.
TEST_F(MailboxLoop, BaseWithoutAChannelIsWokenAndGetsOneLater) {
    mailbox_post_loopexit(base);
    loop.join();
    mailbox_detach(base);

    int lowest_free = dup(0);
    ASSERT_GE(lowest_free, 0);
    close(lowest_free);
    struct rlimit saved;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
    struct rlimit none = saved;
    none.rlim_cur = (rlim_t)lowest_free;
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &none));
    u32 attached = mailbox_attach(base);
    os_socket read_end = mailbox_test_read_end(base);
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &saved));
    ASSERT_EQ(0u, attached);
    EXPECT_EQ(OS_SOCKET_INVALID, read_end) << "no channel could be made";

    loop = std::thread([this] { mailbox_loop(base, EVLOOP_NO_EXIT_ON_EMPTY); });
    LoopProbe probe(base);
    ASSERT_EQ(0u, mailbox_post_activate(probe.ev, EV_READ));
    ASSERT_TRUE(probe.wait_runs(1));
    EXPECT_NE(OS_SOCKET_INVALID, mailbox_test_read_end(base)) << "made on the loop thread";
    ASSERT_EQ(0u, mailbox_post_activate(probe.ev, EV_READ));
    ASSERT_TRUE(probe.wait_runs(2));
    mailbox_post_free(probe.ev);
    u32 resets = 9, last = 9;
    counters(&resets, &last);
    EXPECT_EQ(0u, resets) << "no channel broke";
}
#endif

// A loop that polls after a hand-off: posts that come while it polls need no
// wake-up byte, and once a poll has passed without a hand-off the loop
// sleeps and the next post wakes it through the channel again.
class MailboxPollingLoop : public MailboxLoop {
protected:
    u32 poll_us() const override { return 1000000; }
};

TEST_F(MailboxPollingLoop, PostsDuringThePollNeedNoWakeupAndThenTheLoopSleeps) {
    LoopProbe probe(base);
    ASSERT_TRUE(eventually([&] { return mailbox_test_loop_parked(base) != 0; },
                           std::chrono::seconds(60)));
    u32 sent = mailbox_test_wakeups_sent(base);
    ASSERT_EQ(0u, mailbox_post_activate(probe.ev, EV_READ));
    ASSERT_TRUE(probe.wait_runs(1));
    EXPECT_EQ(sent + 1, mailbox_test_wakeups_sent(base)) << "the sleeping loop was woken";
    // The loop polls for a second after that hand-off: these come in time
    // and are taken without a byte.
    ASSERT_TRUE(eventually([&] { return mailbox_test_polls(base) == 1; }, std::chrono::seconds(60)));
    for (int i = 2; i <= 4; i++) {
        ASSERT_EQ(0u, mailbox_post_activate(probe.ev, EV_READ));
        ASSERT_TRUE(probe.wait_runs(i));
    }
    EXPECT_EQ(sent + 1, mailbox_test_wakeups_sent(base));
    EXPECT_EQ(1u, mailbox_test_polls(base)) << "each hand-off within the poll extends it";
    ASSERT_TRUE(eventually([&] { return mailbox_test_loop_parked(base) != 0; },
                           std::chrono::seconds(60)));
    EXPECT_EQ(1u, mailbox_test_polls_parked(base));
    ASSERT_EQ(0u, mailbox_post_activate(probe.ev, EV_READ));
    ASSERT_TRUE(probe.wait_runs(5));
    EXPECT_EQ(sent + 2, mailbox_test_wakeups_sent(base)) << "asleep again, the loop needs the byte";
    ASSERT_EQ(0u, mailbox_post_free(probe.ev));
}

// The loop's real poll, short: the posts that come as a poll ends are not lost.
class MailboxShortPollLoop : public MailboxLoop {
protected:
    u32 poll_us() const override { return 50; }
};

TEST_F(MailboxShortPollLoop, ConcurrentPostersLoseNoWakeup) { posters_lose_no_wakeup(base); }

// An exit posted while the loop polls ends it.
TEST_F(MailboxPollingLoop, ExitPostedWhileTheLoopPollsEndsIt) {
    LoopProbe probe(base);
    ASSERT_EQ(0u, mailbox_post_activate(probe.ev, EV_READ));
    ASSERT_TRUE(probe.wait_runs(1));
    ASSERT_EQ(0u, mailbox_post_loopexit(base));
    loop.join();
    EXPECT_EQ(1u, mailbox_test_polls(base));
    EXPECT_EQ(0u, mailbox_test_polls_parked(base)) << "the poll ended with the loop";
    loop = std::thread([] {});
    event_free(probe.ev);
}

class MailboxShortWatchdog : public MailboxLoop {
protected:
    u32 watchdog_ms() const override { return 100; }
};

TEST_F(MailboxShortWatchdog, LostWakeupIsResetByTheWatchdogAndTheWorkRuns) {
    mailbox_test_drop_next_wakeup(base);
    LoopProbe probe(base);
    ASSERT_EQ(0u, mailbox_post_activate(probe.ev, EV_READ));
    ASSERT_TRUE(probe.wait_runs(1));
    u32 resets = 0, last = 0;
    counters(&resets, &last, 1);
    EXPECT_EQ(1u, resets);
    EXPECT_EQ(10060u, last);
    mailbox_post_free(probe.ev);
}

TEST_F(MailboxShortWatchdog, IdleWatchdogChangesNothing) {
    u32 runs = mailbox_test_watchdog_runs(base);
    eventually([&] { return mailbox_test_watchdog_runs(base) >= runs + 3; },
               std::chrono::seconds(60));
    ASSERT_GE(mailbox_test_watchdog_runs(base), runs + 3);
    u32 resets = 99, last = 99;
    counters(&resets, &last);
    EXPECT_EQ(0u, resets);
    EXPECT_EQ(0u, last);
}

// A loop that hands nothing across never polls: its watchdog runs, and it
// sleeps between.
class MailboxPollingShortWatchdog : public MailboxShortWatchdog {
protected:
    u32 poll_us() const override { return 1000000; }
};

TEST_F(MailboxPollingShortWatchdog, IdleLoopNeverPolls) {
    u32 runs = mailbox_test_watchdog_runs(base);
    eventually([&] { return mailbox_test_watchdog_runs(base) >= runs + 3; },
               std::chrono::seconds(60));
    ASSERT_GE(mailbox_test_watchdog_runs(base), runs + 3);
    EXPECT_EQ(0u, mailbox_test_polls(base));
    EXPECT_NE(0, mailbox_test_loop_parked(base));
}

// Work posted to a base whose loop does not run is performed when the
// mailbox is removed, before the base's last dispatch.
TEST(Mailbox, DetachPerformsWhatIsStillPosted) {
    test_library_attach();
    struct event_base* base = loop_base_new();
    ASSERT_NE(nullptr, base);
    ASSERT_EQ(0u, mailbox_attach(base));
    LoopProbe probe(base);
    LoopProbe freed(base);
    std::thread poster([&] {
        EXPECT_EQ(0u, mailbox_post_activate(probe.ev, EV_READ));
        EXPECT_EQ(0u, mailbox_post_free(freed.ev));
    });
    poster.join();
    EXPECT_EQ(0, probe.run_count());
    mailbox_detach(base);
    event_base_dispatch(base);
    EXPECT_EQ(1, probe.run_count());
    event_free(probe.ev);
    event_base_free(base);
    u32 resets = 5, last = 5;
    mailbox_notify_errors(base, &resets, &last, 0);
    EXPECT_EQ(0u, resets) << "a base without a mailbox has no counts";
}

}  // namespace
