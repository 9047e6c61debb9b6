#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/hash_table.h"
#include "tarvex.h"

namespace {

// Keys of these tables are small records carrying their own hash, so that
// a test decides which bucket each entry lands in.
struct key_t_ {
    u32 h;
    int id;
};

u32 key_hash(const void* k) { return ((const key_t_*)k)->h; }
int key_compare(const void* a, const void* b) {
    const key_t_* x = (const key_t_*)a;
    const key_t_* y = (const key_t_*)b;
    return !(x->h == y->h && x->id == y->id);
}

u32 buckets(const hash_table* t) { return (1u << t->level) + t->split; }

// The ids of a bucket's keys from its first entry on.
std::vector<int> bucket_ids(const hash_table* t, u32 index) {
    std::vector<int> out;
    list_link* head = t->buckets[index].head;
    for (list_link* l = head->next; l != head; l = l->next)
        out.push_back(((key_t_*)list_entry(l, hash_entry, link)->key)->id);
    return out;
}

// Every entry lies in the bucket that addressing gives, and the lengths add up.
void check_invariants(const hash_table* t) {
    ASSERT_GE(t->level, 2u);
    ASSERT_LT(t->split, 1u << t->level);
    u32 total = 0;
    for (u32 i = 0; i < buckets(t); i++) {
        u32 n = 0;
        list_link* head = t->buckets[i].head;
        for (list_link* l = head->next; l != head; l = l->next) {
            u32 h = t->hash(list_entry(l, hash_entry, link)->key);
            u32 index = h & ((1u << t->level) - 1);
            if (index < t->split) index = h & ((1u << (t->level + 1)) - 1);
            EXPECT_EQ(index, i);
            n++;
        }
        EXPECT_EQ(n, t->buckets[i].len) << "bucket " << i;
        total += n;
    }
    EXPECT_EQ(total, t->count);
}

struct HashTableTest : ::testing::Test {
    hash_table* t = nullptr;
    key_t_ keys[64];
    void SetUp() override {
        t = hash_table_create(2, key_hash, key_compare);
        ASSERT_NE(t, nullptr);
    }
    void TearDown() override { hash_table_destroy(t, nullptr, nullptr); }
    key_t_* key(int id, u32 h) {
        keys[id] = {h, id};
        return &keys[id];
    }
};

TEST(HashTableCreate, DefaultsAndRefusals) {
    hash_table* t = hash_table_create(0, key_hash, key_compare);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->max_bucket_len, 4u);
    EXPECT_EQ(t->level, 2u);
    EXPECT_EQ(t->split, 0u);
    EXPECT_EQ(t->count, 0u);
    hash_table_destroy(t, nullptr, nullptr);
    EXPECT_EQ(hash_table_create(2, nullptr, key_compare), nullptr);
    EXPECT_EQ(hash_table_create(2, key_hash, nullptr), nullptr);
    hash_table_destroy(nullptr, nullptr, nullptr);
}

TEST_F(HashTableTest, OneEntryPerBucketDoesNotSplit) {
    for (int i = 0; i < 4; i++) ASSERT_EQ(hash_table_insert(t, key(i, (u32)i), &keys[i]), 0u);
    EXPECT_EQ(buckets(t), 4u);
    EXPECT_EQ(t->count, 4u);
    check_invariants(t);
}

TEST_F(HashTableTest, ThirdEntryInABucketSplitsItAndMovesEntriesInReverse) {
    ASSERT_EQ(hash_table_insert(t, key(0, 4), &keys[0]), 0u);
    ASSERT_EQ(hash_table_insert(t, key(1, 4), &keys[1]), 0u);
    EXPECT_EQ(buckets(t), 4u);
    EXPECT_EQ(bucket_ids(t, 0), (std::vector<int>{1, 0}));  // newest first
    ASSERT_EQ(hash_table_insert(t, key(2, 4), &keys[2]), 0u);
    EXPECT_EQ(t->split, 1u);
    EXPECT_EQ(t->level, 2u);
    EXPECT_EQ(buckets(t), 5u);
    EXPECT_TRUE(bucket_ids(t, 0).empty());
    // Moving reverses the order: the first inserted is now first.
    EXPECT_EQ(bucket_ids(t, 4), (std::vector<int>{0, 1, 2}));
    check_invariants(t);
    for (int i = 0; i < 3; i++) EXPECT_EQ(hash_table_lookup(t, &keys[i]), &keys[i]);
}

TEST_F(HashTableTest, SplitTakesTheBucketAtTheSplitPointerNotTheOneThatGrew) {
    // Bucket 1 grows to 3; bucket 0 (at the split pointer) is the one split.
    ASSERT_EQ(hash_table_insert(t, key(0, 0), &keys[0]), 0u);
    ASSERT_EQ(hash_table_insert(t, key(1, 4), &keys[1]), 0u);
    for (int i = 2; i < 5; i++) ASSERT_EQ(hash_table_insert(t, key(i, 1), &keys[i]), 0u);
    EXPECT_EQ(t->split, 1u);
    EXPECT_EQ(bucket_ids(t, 0), (std::vector<int>{0}));
    EXPECT_EQ(bucket_ids(t, 4), (std::vector<int>{1}));
    EXPECT_EQ(t->buckets[1].len, 3u);
    check_invariants(t);
}

TEST_F(HashTableTest, LevelRisesWhenTheSplitPointerWraps) {
    // Enough entries in bucket 0's line to split every bucket of level 2.
    int id = 0;
    while (t->level == 2) {
        ASSERT_LT(id, 64);
        ASSERT_EQ(hash_table_insert(t, key(id, (u32)id * 8), &keys[id]), 0u);
        id++;
        check_invariants(t);
    }
    EXPECT_EQ(t->level, 3u);
    EXPECT_EQ(t->split, 0u);
    EXPECT_EQ(buckets(t), 8u);
    for (int i = 0; i < id; i++) EXPECT_EQ(hash_table_lookup(t, &keys[i]), &keys[i]);
}

TEST_F(HashTableTest, DuplicateKeysStackNewestFirst) {
    key_t_ k = {7, 1};
    int v1 = 1, v2 = 2;
    ASSERT_EQ(hash_table_insert(t, &k, &v1), 0u);
    ASSERT_EQ(hash_table_insert(t, &k, &v2), 0u);
    EXPECT_EQ(t->count, 2u);
    EXPECT_EQ(hash_table_lookup(t, &k), &v2);
    EXPECT_EQ(hash_table_remove(t, &k, nullptr), &v2);
    EXPECT_EQ(hash_table_remove(t, &k, nullptr), &v1);
    EXPECT_EQ(hash_table_remove(t, &k, nullptr), nullptr);
    EXPECT_EQ(t->count, 0u);
}

TEST_F(HashTableTest, EmptyingABucketMerges) {
    // Smallest state: removing the only entry changes no bucket count.
    ASSERT_EQ(hash_table_insert(t, key(9, 3), &keys[9]), 0u);
    EXPECT_EQ(hash_table_remove(t, &keys[9], nullptr), &keys[9]);
    EXPECT_EQ(buckets(t), 4u);

    // Grow to five buckets (bucket 0 split into 0 and 4), with an entry in
    // bucket 0 and two in 4.
    ASSERT_EQ(hash_table_insert(t, key(0, 0), &keys[0]), 0u);
    ASSERT_EQ(hash_table_insert(t, key(1, 4), &keys[1]), 0u);
    ASSERT_EQ(hash_table_insert(t, key(2, 4), &keys[2]), 0u);
    ASSERT_EQ(buckets(t), 5u);
    ASSERT_EQ(hash_table_insert(t, key(3, 2), &keys[3]), 0u);
    // Emptying bucket 2 (not the last) still removes the last bucket: its
    // entries go, in order, to the front of bucket 0.
    EXPECT_EQ(hash_table_remove(t, &keys[3], nullptr), &keys[3]);
    EXPECT_EQ(buckets(t), 4u);
    EXPECT_EQ(t->split, 0u);
    EXPECT_EQ(t->level, 2u);
    EXPECT_EQ(bucket_ids(t, 0), (std::vector<int>{1, 2, 0}));
    check_invariants(t);
    for (int i = 0; i < 3; i++) EXPECT_EQ(hash_table_lookup(t, &keys[i]), &keys[i]);
}

TEST_F(HashTableTest, MergeAtSplitZeroLowersTheLevel) {
    int id = 0;
    while (t->level == 2) {
        ASSERT_EQ(hash_table_insert(t, key(id, (u32)id * 8), &keys[id]), 0u);
        id++;
    }
    ASSERT_EQ(t->split, 0u);
    // An entry alone in its bucket; removing it merges bucket 7 into 3.
    ASSERT_EQ(hash_table_insert(t, key(id, 5), &keys[id]), 0u);
    EXPECT_EQ(hash_table_remove(t, &keys[id], nullptr), &keys[id]);
    EXPECT_EQ(t->level, 2u);
    EXPECT_EQ(t->split, 3u);
    EXPECT_EQ(buckets(t), 7u);
    check_invariants(t);
    for (int i = 0; i < id; i++) EXPECT_EQ(hash_table_lookup(t, &keys[i]), &keys[i]);
}

// Random inserts and removals against a reference map; ASan checks the
// bucket array's reallocations and the list heads that must not move.
TEST(HashTableString, MatchesAReferenceUnderChurn) {
    hash_table* t = hash_table_create_string(2);
    ASSERT_NE(t, nullptr);
    std::multimap<std::string, int> ref;
    std::vector<int*> vals;
    srand(12345);
    for (int step = 0; step < 4000; step++) {
        std::string k = "k" + std::to_string(rand() % 300);
        if (rand() % 3 != 0) {
            char* key = strdup(k.c_str());
            int* v = (int*)malloc(sizeof(int));
            *v = step;
            ASSERT_EQ(hash_table_insert(t, key, v), 0u);
            ref.insert({k, step});
        } else {
            int* v = (int*)hash_table_remove(t, k.c_str(), free);
            auto range = ref.equal_range(k);
            if (range.first == range.second) {
                EXPECT_EQ(v, nullptr);
            } else {
                ASSERT_NE(v, nullptr);
                bool found = false;
                for (auto it = range.first; it != range.second; ++it) {
                    if (it->second == *v) {
                        ref.erase(it);
                        found = true;
                        break;
                    }
                }
                EXPECT_TRUE(found);
                free(v);
            }
        }
        ASSERT_EQ(t->count, ref.size());
    }
    for (auto& kv : ref) EXPECT_NE(hash_table_lookup(t, kv.first.c_str()), nullptr) << kv.first;
    EXPECT_EQ(hash_table_lookup(t, "absent"), nullptr);
    hash_table_destroy(t, free, free);
}

int count_visits(const void*, void*, void* ctx) {
    ++*(int*)ctx;
    return 0;
}
int stop_at_first(const void*, void*, void* ctx) {
    ++*(int*)ctx;
    return 1;
}

TEST(HashTableString, ForeachVisitsAllOrStops) {
    hash_table* t = hash_table_create_string(2);
    ASSERT_NE(t, nullptr);
    int calls = 0;
    EXPECT_EQ(hash_table_foreach(t, count_visits, &calls), 0u);
    EXPECT_EQ(calls, 0);
    const char* names[] = {"a", "b", "c", "d", "e", "f", "g"};
    for (const char* n : names) ASSERT_EQ(hash_table_insert(t, (void*)n, (void*)n), 0u);
    EXPECT_EQ(hash_table_foreach(t, count_visits, &calls), 0u);
    EXPECT_EQ(calls, 7);
    calls = 0;
    EXPECT_EQ(hash_table_foreach(t, stop_at_first, &calls), (u32)TARVEX_ECANCELED);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(hash_table_foreach(nullptr, count_visits, &calls), (u32)TARVEX_EINVAL);
    hash_table_destroy(t, nullptr, nullptr);
}

TEST(HashTableString, NullArguments) {
    hash_table* t = hash_table_create_string(2);
    ASSERT_NE(t, nullptr);
    char key[] = "x";
    EXPECT_EQ(hash_table_insert(nullptr, key, key), (u32)TARVEX_EINVAL);
    EXPECT_EQ(hash_table_insert(t, nullptr, key), (u32)TARVEX_EINVAL);
    EXPECT_EQ(hash_table_lookup(nullptr, key), nullptr);
    EXPECT_EQ(hash_table_lookup(t, nullptr), nullptr);
    EXPECT_EQ(hash_table_remove(nullptr, key, nullptr), nullptr);
    EXPECT_EQ(hash_table_remove(t, nullptr, nullptr), nullptr);
    EXPECT_EQ(t->count, 0u);
    hash_table_destroy(t, nullptr, nullptr);
}

TEST(HashString, KnownValuesAndSignedBytes) {
    struct {
        const char* key;
        u32 hash;
    } cases[] = {
        {"", 0},
        {"abc", 2083},
        {"a", (1u << 5) ^ 'a'},
        // 0xE9 taken as signed flips the upper 24 bits as well; unsigned
        // bytes would give 0xC9.
        {"\xE9", 0x7FFFFFC9},
    };
    for (const auto& c : cases) EXPECT_EQ(hash_string(c.key), c.hash) << c.key;
}

}  // namespace
