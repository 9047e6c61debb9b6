#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "foundation/blocking_queue.h"
#include "tarvex.h"

namespace {

struct work {
    list_link link;  // first field: the node and the item coincide
    int id;
};

int id_of(list_link* node) { return node ? list_entry(node, work, link)->id : -1; }

// Reads one of the queue's counters under its lock.
u32 read_locked(blocking_queue* q, u32 blocking_queue::*field) {
    os_lock_enter(q->lock);
    u32 v = q->*field;
    os_lock_leave(q->lock);
    return v;
}

// Waits until another thread has reached the state that `field` shows.
// This orders the test's steps; it asserts nothing about time.
void await(blocking_queue* q, u32 blocking_queue::*field, u32 value) {
    while (read_locked(q, field) != value) std::this_thread::yield();
}

struct BlockingQueueTest : ::testing::Test {
    blocking_queue q;
    work items[8];
    void SetUp() override {
        for (int i = 0; i < 8; i++) {
            items[i].id = i;
            list_init(&items[i].link);
        }
    }
    void init(u32 capacity) { ASSERT_EQ(blocking_queue_init(&q, capacity), 0u); }
};

TEST_F(BlockingQueueTest, FifoThenStopDrainsThenDestroyRefuses) {
    init(0xFFFFFFFF);
    EXPECT_EQ(q.magic, BLOCKING_QUEUE_MAGIC);
    for (int i = 0; i < 3; i++) ASSERT_EQ(blocking_queue_push(&q, &items[i].link), 0u);
    for (int i = 0; i < 3; i++) EXPECT_EQ(id_of(blocking_queue_pop(&q)), i);

    ASSERT_EQ(blocking_queue_push(&q, &items[3].link), 0u);
    ASSERT_EQ(blocking_queue_push(&q, &items[4].link), 0u);
    blocking_queue_stop(&q);
    EXPECT_EQ(blocking_queue_push(&q, &items[5].link), (u32)TARVEX_EINVAL);  // room, but stopped
    EXPECT_EQ(id_of(blocking_queue_pop(&q)), 3);
    EXPECT_EQ(id_of(blocking_queue_pop(&q)), 4);
    EXPECT_EQ(blocking_queue_pop(&q), nullptr);
    EXPECT_EQ(blocking_queue_pop(&q), nullptr);

    blocking_queue_destroy(&q);
    EXPECT_EQ(q.magic, 0u);
    EXPECT_EQ(blocking_queue_push(&q, &items[6].link), (u32)TARVEX_EINVAL);
    EXPECT_EQ(blocking_queue_pop(&q), nullptr);
    blocking_queue_stop(&q);
    blocking_queue_destroy(&q);  // a second destroy leaves it alone
    EXPECT_EQ(q.magic, 0u);
}

// A batch takes every node in order and leaves the queue empty; a stopped
// queue hands over what is left, then nothing.
TEST_F(BlockingQueueTest, PopAllTakesTheWholeBatchInOrder) {
    init(0xFFFFFFFF);
    list_link batch;
    list_init(&batch);
    for (int i = 0; i < 4; i++) ASSERT_EQ(blocking_queue_push(&q, &items[i].link), 0u);
    EXPECT_EQ(blocking_queue_pop_all(&q, &batch), 4u);
    EXPECT_EQ(q.count, 0u);
    EXPECT_EQ(blocking_queue_pop_all(&q, &batch), 0u);  // the list must be empty
    for (int i = 0; i < 4; i++) EXPECT_EQ(id_of(list_pop_front(&batch)), i);
    ASSERT_EQ(blocking_queue_push(&q, &items[4].link), 0u);
    EXPECT_EQ(id_of(blocking_queue_pop(&q)), 4);

    // A consumer asleep in pop_all is woken by a push.
    std::thread consumer([&] {
        list_link got;
        list_init(&got);
        EXPECT_EQ(blocking_queue_pop_all(&q, &got), 1u);
        EXPECT_EQ(id_of(list_pop_front(&got)), 5);
    });
    await(&q, &blocking_queue::waiting_consumers, 1);
    ASSERT_EQ(blocking_queue_push(&q, &items[5].link), 0u);
    consumer.join();

    ASSERT_EQ(blocking_queue_push(&q, &items[6].link), 0u);
    blocking_queue_stop(&q);
    EXPECT_EQ(blocking_queue_pop_all(&q, &batch), 1u);
    EXPECT_EQ(id_of(list_pop_front(&batch)), 6);
    EXPECT_EQ(blocking_queue_pop_all(&q, &batch), 0u);
    blocking_queue_destroy(&q);
    EXPECT_EQ(blocking_queue_pop_all(&q, &batch), 0u);
}

// A list pushed in one step goes behind what is queued, in its own order,
// and wakes a consumer asleep in pop_all; a stopped queue or one without
// room for all of it takes none and leaves the caller's list as it was.
TEST_F(BlockingQueueTest, PushListAppendsInOrderOrTakesNothing) {
    init(5);
    ASSERT_EQ(blocking_queue_push(&q, &items[0].link), 0u);
    list_link mine;
    list_init(&mine);
    for (int i = 1; i <= 3; i++) list_add_tail(&mine, &items[i].link);
    ASSERT_EQ(blocking_queue_push_list(&q, &mine, 3), 0u);
    EXPECT_TRUE(list_empty(&mine));
    EXPECT_EQ(blocking_queue_push_list(&q, &mine, 0), 0u);
    list_add_tail(&mine, &items[4].link);
    list_add_tail(&mine, &items[5].link);
    EXPECT_EQ(blocking_queue_push_list(&q, &mine, 2), (u32)TARVEX_ENOSPC);
    EXPECT_EQ(read_locked(&q, &blocking_queue::count), 4u);
    EXPECT_EQ(id_of(list_pop_front(&mine)), 4);
    EXPECT_EQ(id_of(list_pop_front(&mine)), 5);
    list_link batch;
    list_init(&batch);
    EXPECT_EQ(blocking_queue_pop_all(&q, &batch), 4u);
    for (int i = 0; i <= 3; i++) EXPECT_EQ(id_of(list_pop_front(&batch)), i);

    std::vector<int> got;
    std::thread consumer([&] {
        list_link b;
        list_init(&b);
        EXPECT_EQ(blocking_queue_pop_all(&q, &b), 2u);
        list_link* n;
        while ((n = list_pop_front(&b)) != NULL) got.push_back(id_of(n));
    });
    await(&q, &blocking_queue::waiting_consumers, 1);
    list_add_tail(&mine, &items[6].link);
    list_add_tail(&mine, &items[7].link);
    ASSERT_EQ(blocking_queue_push_list(&q, &mine, 2), 0u);
    consumer.join();
    EXPECT_EQ(got, (std::vector<int>{6, 7}));

    blocking_queue_stop(&q);
    list_add_tail(&mine, &items[4].link);
    EXPECT_EQ(blocking_queue_push_list(&q, &mine, 1), (u32)TARVEX_EINVAL);
    EXPECT_EQ(id_of(list_pop_front(&mine)), 4);
    blocking_queue_destroy(&q);
    EXPECT_EQ(blocking_queue_push_list(&q, &mine, 1), (u32)TARVEX_EINVAL);
}

// Refused (11) only while a consumer sleeps with nothing queued: with no
// consumer waiting, or with work queued for a consumer about to run, the
// node is queued, in order.
TEST_F(BlockingQueueTest, PushUnlessIdleQueuesOnlyForABusyConsumer) {
    init(0xFFFFFFFF);
    EXPECT_EQ(blocking_queue_push_unless_idle(&q, &items[0].link), 0u);  // no consumer waits
    EXPECT_EQ(id_of(blocking_queue_pop(&q)), 0);

    std::vector<int> got;
    std::atomic<bool> third_pushed{false};
    std::thread consumer([&] {
        list_link batch;
        list_init(&batch);
        while (got.size() < 2 && blocking_queue_pop_all(&q, &batch) > 0) {
            list_link* n;
            while ((n = list_pop_front(&batch)) != NULL) got.push_back(id_of(n));
            // Back to sleep only once the test has made its last push.
            while (!third_pushed) std::this_thread::yield();
        }
    });
    await(&q, &blocking_queue::waiting_consumers, 1);
    EXPECT_EQ(blocking_queue_push_unless_idle(&q, &items[1].link), (u32)TARVEX_EAGAIN);
    EXPECT_EQ(read_locked(&q, &blocking_queue::count), 0u);
    ASSERT_EQ(blocking_queue_push(&q, &items[2].link), 0u);
    // The consumer is woken or busy now: never idle with work queued.
    EXPECT_EQ(blocking_queue_push_unless_idle(&q, &items[3].link), 0u);
    third_pushed = true;
    consumer.join();
    EXPECT_EQ(got, (std::vector<int>{2, 3}));
    blocking_queue_destroy(&q);
}

TEST_F(BlockingQueueTest, NullQueue) {
    EXPECT_EQ(blocking_queue_init(nullptr, 1), (u32)TARVEX_EINVAL);
    EXPECT_EQ(blocking_queue_push(nullptr, &items[0].link), (u32)TARVEX_EINVAL);
    EXPECT_EQ(blocking_queue_pop(nullptr), nullptr);
    blocking_queue_stop(nullptr);
    blocking_queue_destroy(nullptr);
}

TEST_F(BlockingQueueTest, UnboundedCapacityNeverBlocks) {
    init(0xFFFFFFFF);
    std::vector<work> many(10000);
    for (size_t i = 0; i < many.size(); i++) {
        many[i].id = (int)i;
        ASSERT_EQ(blocking_queue_push(&q, &many[i].link), 0u);
    }
    EXPECT_EQ(q.count, 10000u);
    for (size_t i = 0; i < many.size(); i++) ASSERT_EQ(id_of(blocking_queue_pop(&q)), (int)i);
    blocking_queue_destroy(&q);
}

TEST_F(BlockingQueueTest, BlockedConsumerIsReleasedByStop) {
    init(4);
    std::atomic<int> got{-2};
    std::thread consumer([&] { got = id_of(blocking_queue_pop(&q)); });
    await(&q, &blocking_queue::waiting_consumers, 1);
    blocking_queue_stop(&q);
    consumer.join();
    EXPECT_EQ(got, -1);
    EXPECT_EQ(q.waiting_consumers, 0u);
    blocking_queue_destroy(&q);
}

TEST_F(BlockingQueueTest, BlockedConsumerGetsAPushedNode) {
    init(4);
    std::atomic<int> got{-2};
    std::thread consumer([&] { got = id_of(blocking_queue_pop(&q)); });
    await(&q, &blocking_queue::waiting_consumers, 1);
    ASSERT_EQ(blocking_queue_push(&q, &items[2].link), 0u);
    consumer.join();
    EXPECT_EQ(got, 2);
    blocking_queue_destroy(&q);
}

TEST_F(BlockingQueueTest, FullQueueBlocksTheProducerUntilAPop) {
    init(1);
    ASSERT_EQ(blocking_queue_push(&q, &items[0].link), 0u);
    std::atomic<u32> pushed{99};
    std::thread producer([&] { pushed = blocking_queue_push(&q, &items[1].link); });
    await(&q, &blocking_queue::waiting_producers, 1);
    EXPECT_EQ(read_locked(&q, &blocking_queue::count), 1u);
    EXPECT_EQ(id_of(blocking_queue_pop(&q)), 0);
    producer.join();
    EXPECT_EQ(pushed, 0u);
    EXPECT_EQ(id_of(blocking_queue_pop(&q)), 1);

    // A producer blocked on the full queue is released by a stop with 22.
    ASSERT_EQ(blocking_queue_push(&q, &items[2].link), 0u);
    std::thread refused([&] { pushed = blocking_queue_push(&q, &items[3].link); });
    await(&q, &blocking_queue::waiting_producers, 1);
    blocking_queue_stop(&q);
    refused.join();
    EXPECT_EQ(pushed, (u32)TARVEX_EINVAL);
    EXPECT_EQ(id_of(blocking_queue_pop(&q)), 2);
    EXPECT_EQ(blocking_queue_pop(&q), nullptr);
    blocking_queue_destroy(&q);
}

// Destroy releases a blocked producer, then waits for the consumer to take
// every node; it never drains the queue itself.
TEST_F(BlockingQueueTest, DestroyWaitsForTheConsumerToDrain) {
    init(2);
    ASSERT_EQ(blocking_queue_push(&q, &items[0].link), 0u);
    ASSERT_EQ(blocking_queue_push(&q, &items[1].link), 0u);
    std::atomic<u32> pushed{99};
    std::thread producer([&] { pushed = blocking_queue_push(&q, &items[2].link); });
    await(&q, &blocking_queue::waiting_producers, 1);

    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        blocking_queue_destroy(&q);
        destroyed = true;
    });
    producer.join();
    EXPECT_EQ(pushed, (u32)TARVEX_EINVAL);
    await(&q, &blocking_queue::stopped, 1);
    // Two nodes are still queued, so destroy cannot have finished.
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(read_locked(&q, &blocking_queue::count), 2u);

    // The consumer takes the two nodes and makes no further call: once the
    // queue is empty destroy may release it at any moment.
    EXPECT_EQ(id_of(blocking_queue_pop(&q)), 0);
    EXPECT_EQ(id_of(blocking_queue_pop(&q)), 1);
    destroyer.join();
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(q.magic, 0u);
}

// A consumer that has counted itself as waiting but not yet begun to wait
// when destroy signals must still be woken; destroy must not take that
// wake-up for itself. Destroy starts as soon as the consumer has counted
// itself, so over many rounds it often lands in that window.
TEST_F(BlockingQueueTest, DestroyRacingAnArrivingConsumerFinishes) {
    for (int round = 0; round < 2000; round++) {
        init(8);
        std::atomic<int> got{-2};
        std::thread consumer([&] { got = id_of(blocking_queue_pop(&q)); });
        await(&q, &blocking_queue::waiting_consumers, 1);
        blocking_queue_destroy(&q);
        consumer.join();
        ASSERT_EQ(got, -1) << "round " << round;
        ASSERT_EQ(q.magic, 0u);
    }
}

// Several producers and consumers: every node is delivered exactly once,
// and a stop ends every consumer.
TEST_F(BlockingQueueTest, ManyProducersAndConsumersDeliverEachNodeOnce) {
    init(3);
    const int per_producer = 2000;
    std::vector<work> nodes(4 * per_producer);
    for (size_t i = 0; i < nodes.size(); i++) nodes[i].id = (int)i;
    std::vector<std::atomic<int>> seen(nodes.size());
    std::vector<std::thread> consumers;
    for (int c = 0; c < 3; c++) {
        consumers.emplace_back([&] {
            while (list_link* n = blocking_queue_pop(&q)) seen[id_of(n)]++;
        });
    }
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; p++) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < per_producer; i++)
                EXPECT_EQ(blocking_queue_push(&q, &nodes[p * per_producer + i].link), 0u);
        });
    }
    for (auto& t : producers) t.join();
    blocking_queue_stop(&q);
    for (auto& t : consumers) t.join();
    for (size_t i = 0; i < nodes.size(); i++) ASSERT_EQ(seen[i], 1) << i;
    blocking_queue_destroy(&q);
}

}  // namespace
