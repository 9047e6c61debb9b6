#include <gtest/gtest.h>

#include <vector>

#include "foundation/list.h"
#include "foundation/tick.h"

namespace {

struct item {
    int id;
    list_link link;
};

std::vector<int> ids(list_link* head) {
    std::vector<int> out;
    for (list_link* l = head->next; l != head; l = l->next)
        out.push_back(list_entry(l, item, link)->id);
    // Walking backwards must give the same list reversed.
    std::vector<int> back;
    for (list_link* l = head->prev; l != head; l = l->prev)
        back.insert(back.begin(), list_entry(l, item, link)->id);
    EXPECT_EQ(out, back);
    return out;
}

struct ListTest : ::testing::Test {
    list_link head;
    item it[5];
    void SetUp() override {
        list_init(&head);
        for (int i = 0; i < 5; i++) {
            it[i].id = i;
            list_init(&it[i].link);
        }
    }
};

TEST_F(ListTest, PopOnEmptyHeadReturnsNothingAndLeavesItEmpty) {
    EXPECT_EQ(list_pop_front(&head), nullptr);
    EXPECT_EQ(head.next, &head);
    EXPECT_EQ(head.prev, &head);
    EXPECT_TRUE(list_empty(&head));
}

TEST_F(ListTest, TailAppendsPopInOrderAndAddGoesFirst) {
    list_add_tail(&head, &it[0].link);
    list_add_tail(&head, &it[1].link);
    list_add_tail(&head, &it[2].link);
    list_add(&head, &it[3].link);
    EXPECT_EQ(ids(&head), (std::vector<int>{3, 0, 1, 2}));
    std::vector<int> popped;
    while (list_link* l = list_pop_front(&head)) {
        EXPECT_EQ(l->next, l);
        EXPECT_EQ(l->prev, l);
        popped.push_back(list_entry(l, item, link)->id);
    }
    EXPECT_EQ(popped, (std::vector<int>{3, 0, 1, 2}));
    EXPECT_TRUE(list_empty(&head));
}

TEST_F(ListTest, DelInitUnlinksAndIsIdempotent) {
    list_add_tail(&head, &it[0].link);
    list_add_tail(&head, &it[1].link);
    list_add_tail(&head, &it[2].link);
    list_del_init(&it[1].link);
    EXPECT_EQ(ids(&head), (std::vector<int>{0, 2}));
    EXPECT_EQ(it[1].link.next, &it[1].link);
    list_del_init(&it[1].link);  // already unlinked: nothing changes
    EXPECT_EQ(it[1].link.next, &it[1].link);
    EXPECT_EQ(ids(&head), (std::vector<int>{0, 2}));
    list_del_init(&it[0].link);
    list_del_init(&it[2].link);
    EXPECT_TRUE(list_empty(&head));
    EXPECT_EQ(head.prev, &head);
}

TEST_F(ListTest, SpliceMovesSourceToFrontInOrder) {
    list_link src;
    list_init(&src);
    list_add_tail(&head, &it[2].link);
    list_splice_init(&head, &src);  // empty source: nothing happens
    EXPECT_EQ(ids(&head), (std::vector<int>{2}));

    list_add_tail(&src, &it[0].link);
    list_add_tail(&src, &it[1].link);
    list_splice_init(&head, &src);
    EXPECT_EQ(ids(&head), (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(list_empty(&src));
    EXPECT_EQ(src.prev, &src);

    // Into an empty destination the source keeps its own order.
    list_link dst;
    list_init(&dst);
    list_splice_init(&dst, &head);
    EXPECT_EQ(ids(&dst), (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(list_empty(&head));

    // To the back: behind what the destination holds, in order; the links
    // hold both ways.
    list_add_tail(&src, &it[3].link);
    list_add_tail(&src, &it[4].link);
    list_splice_tail_init(&dst, &src);
    EXPECT_EQ(ids(&dst), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(dst.prev, &it[4].link);
    EXPECT_EQ(it[3].link.prev, &it[2].link);
    EXPECT_TRUE(list_empty(&src));
    list_splice_tail_init(&dst, &src);  // empty source: nothing happens
    EXPECT_EQ(ids(&dst), (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(Tick, DiffIsModular) {
    EXPECT_EQ(tick_diff(5, 0xFFFFFFFEu), 7u);
    EXPECT_EQ(tick_diff(100, 100), 0u);
    EXPECT_EQ(tick_diff(1000, 1), 999u);
    EXPECT_EQ(tick_diff(0, 1), 0xFFFFFFFFu);
}

}  // namespace
