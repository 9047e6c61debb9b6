// The rendezvous of a synchronous ask: a waiter alone spins a moment before
// it sleeps, and only a moment; waiters that are not alone sleep at once.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/sync_waiter.h"
#include "tarvex.h"

namespace {

// Completes the waiter from another thread after delay_ms; what the wait
// returned.
u32 wait_completed_after(sync_waiter* waiter, int delay_ms) {
    std::thread completer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        sync_waiter_complete(nullptr, waiter);
    });
    response* resp = nullptr;
    u32 rc = sync_waiter_wait(waiter, &resp);
    completer.join();
    return rc;
}

TEST(SyncWaiter, ALoneWaiterSpinsThenSleepsOthersSleepAtOnce) {
    const struct {
        int waiters;
        u32 spins;
    } cases[] = {{1, 1}, {2, 0}, {1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.waiters);
        sync_waiter waiters[2];
        for (int i = 0; i < c.waiters; i++) ASSERT_EQ(0u, sync_waiter_init(&waiters[i]));
        // The answer comes long after any spin: the waiter sleeps for it.
        EXPECT_EQ((u32)TARVEX_ENOMEM, wait_completed_after(&waiters[0], 50))
            << "the handed-over answer (none) is the wait's";
        EXPECT_EQ(c.spins, waiters[0].spun);
        EXPECT_EQ(1u, waiters[0].slept) << "the spin is bounded";
        for (int i = 0; i < c.waiters; i++) sync_waiter_free(&waiters[i]);
    }
}

// An answer that is there before the wait is taken without sleeping.
TEST(SyncWaiter, AnAnswerAlreadyThereNeedsNoWait) {
    sync_waiter waiter;
    ASSERT_EQ(0u, sync_waiter_init(&waiter));
    sync_waiter_complete(nullptr, &waiter);
    response* resp = nullptr;
    EXPECT_EQ((u32)TARVEX_ENOMEM, sync_waiter_wait(&waiter, &resp));
    EXPECT_EQ(0u, waiter.slept);
    sync_waiter_free(&waiter);
}

}  // namespace
