#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/platform.h"
#include "support/eventually.h"

TEST(Lock, IsRecursiveAndExcludesOtherThreads) {
    os_lock* lock = os_lock_create();
    ASSERT_NE(nullptr, lock);
    os_lock_enter(lock);
    os_lock_enter(lock);  // a second entry by the owner must not deadlock
    std::atomic<int> other_inside{0};
    std::thread other([&] {
        os_lock_enter(lock);
        other_inside = 1;
        os_lock_leave(lock);
    });
    os_lock_leave(lock);
    os_sleep_ms(50);
    // Still held once: the other thread cannot be inside yet.
    EXPECT_EQ(0, other_inside.load());
    os_lock_leave(lock);
    other.join();
    EXPECT_EQ(1, other_inside.load());
    os_lock_destroy(lock);
    os_lock_destroy(nullptr);
}

TEST(Event, AutoResetAndPendingSet) {
    os_event* ev = os_event_create();
    ASSERT_NE(nullptr, ev);
    EXPECT_EQ(110u, os_event_wait(ev, 0));  // created not signalled
    os_event_set(ev);                       // nobody waits: stays pending
    os_event_set(ev);                       // a second set does not add up
    EXPECT_EQ(0u, os_event_wait(ev, 0));
    EXPECT_EQ(110u, os_event_wait(ev, 0));  // the wait consumed it
    os_event_set(ev);
    EXPECT_EQ(0u, os_event_wait(ev, OS_WAIT_INFINITE));
    os_event_destroy(ev);
    os_event_destroy(nullptr);
}

TEST(Event, TimedWaitRunsOutWithoutSet) {
    os_event* ev = os_event_create();
    ASSERT_NE(nullptr, ev);
    EXPECT_EQ(110u, os_event_wait(ev, 30));
    EXPECT_EQ(110u, os_event_wait(ev, 1001));  // crosses a second boundary
    os_event_destroy(ev);
}

TEST(Event, SetWakesOneWaiterPerSet) {
    os_event* ev = os_event_create();
    ASSERT_NE(nullptr, ev);
    std::atomic<int> woken{0};
    auto waiter = [&] {
        if (os_event_wait(ev, OS_WAIT_INFINITE) == 0) woken++;
    };
    std::thread a(waiter), b(waiter);
    os_event_set(ev);
    eventually([&] { return woken.load() >= 1; }, no_budget);
    os_sleep_ms(50);
    EXPECT_EQ(1, woken.load());  // one set releases one waiter only
    os_event_set(ev);
    a.join();
    b.join();
    EXPECT_EQ(2, woken.load());
    EXPECT_EQ(110u, os_event_wait(ev, 0));
    os_event_destroy(ev);
}
