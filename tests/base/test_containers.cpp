#include "base/containers.h"
#include "base/list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// --- list ---

TEST(List, grows_by_64_records_and_clear_keeps_room_for_64)
{
    list<std::string> names;
    EXPECT_EQ(names.capacity(), 0u);
    for (int i = 0; i < 64; ++i)
        names.add("name " + std::to_string(i));
    EXPECT_EQ(names.capacity(), 64u);

    // The 65th add copies one of the list's own elements while the storage moves.
    names.add(names[0]);
    EXPECT_EQ(names.capacity(), 128u);
    ASSERT_EQ(names.size(), 65u);
    EXPECT_EQ(names[63], "name 63");
    EXPECT_EQ(names[64], "name 0");

    names.clear();
    EXPECT_EQ(names.size(), 0u);
    EXPECT_EQ(names.capacity(), 64u);
    names.add("again");
    EXPECT_EQ(names[0], "again");
}

// --- object pool ---

TEST(ObjectPool, removal_moves_the_last_record_into_the_freed_slot)
{
    object_pool<int> pool(4);
    std::scoped_lock hold(pool.lock);
    for (int v : {10, 11, 12})
        pool.add(v);

    // The update loops remove at i and go on with i + 1.
    std::vector<int> visited;
    for (uint32_t i = 0; i < pool.count(); ++i) {
        visited.push_back(pool[i]);
        if (pool[i] == 10)
            pool.remove(i);
    }
    EXPECT_EQ(visited, (std::vector<int>{10, 11}));
    ASSERT_EQ(pool.count(), 2u);
    EXPECT_EQ(pool[0], 12);
    EXPECT_EQ(pool[1], 11);

    pool.remove(1);
    pool.remove(5);
    ASSERT_EQ(pool.count(), 1u);
    EXPECT_EQ(pool[0], 12);
}

TEST(ObjectPool, full_pool_doubles_and_keeps_its_records)
{
    struct case_ {
        uint32_t created;
        uint32_t added;
        uint32_t capacity;
    };
    for (const case_ c : {case_{2, 3, 4}, case_{32, 33, 64}, case_{0, 1, 1}, case_{0, 3, 4}}) {
        object_pool<std::string> pool(c.created);
        std::scoped_lock hold(pool.lock);
        for (uint32_t i = 0; i < c.added; ++i)
            pool.add(std::to_string(i));
        EXPECT_EQ(pool.capacity(), c.capacity) << c.created << " " << c.added;
        for (uint32_t i = 0; i < c.added; ++i)
            EXPECT_EQ(pool[i], std::to_string(i));
    }
}

// --- channel ---

std::vector<int> take_all(channel<int>& ch)
{
    std::vector<int> out;
    while (ch.count() > 0)
        out.push_back(ch.take());
    return out;
}

TEST(Channel, growth_keeps_the_ring_order)
{
    channel<int> ch(4);
    for (int v : {0, 1, 2, 3})
        ch.put(v);
    ch.take();
    ch.take();
    ch.put(4);
    ch.put(5);  // full, with the oldest record in slot 2: slots 2, 3, 0, 1 in ring order
    ch.put(6);
    EXPECT_EQ(ch.capacity(), 8u);
    EXPECT_EQ(take_all(ch), (std::vector<int>{2, 3, 4, 5, 6}));
}

TEST(Channel, shrinks_by_half_when_three_quarters_empty_but_never_below_creation_capacity)
{
    channel<int> ch(16);
    for (int v = 0; v < 64; ++v)
        ch.put(v);
    ASSERT_EQ(ch.capacity(), 64u);

    std::vector<int> order;
    std::vector<std::pair<uint32_t, uint32_t>> changes;  // (records left, new capacity)
    uint32_t capacity = ch.capacity();
    while (ch.count() > 0) {
        order.push_back(ch.take());
        if (ch.capacity() != capacity)
            changes.emplace_back(ch.count(), capacity = ch.capacity());
    }
    EXPECT_EQ(changes, (std::vector<std::pair<uint32_t, uint32_t>>{{16, 32}, {8, 16}}));
    for (int v = 0; v < 64; ++v)
        EXPECT_EQ(order[v], v);
}

TEST(Channel, keeps_fifo_order_through_any_mix_of_growth_shrinking_and_wrapping)
{
    channel<std::unique_ptr<int>> ch(2);
    std::deque<int> expected;
    std::mt19937 random(7);
    int next = 0;
    for (int step = 0; step < 20000; ++step) {
        // Bursts of puts and of takes, so the ring grows and shrinks many times over.
        const bool filling = (step / 300) % 2 == 0;
        const bool put = expected.empty() || (filling ? random() % 4 != 0 : random() % 4 == 0);
        if (put) {
            ch.put(std::make_unique<int>(next));
            expected.push_back(next++);
        } else {
            ASSERT_EQ(*ch.take(), expected.front()) << "step " << step;
            expected.pop_front();
        }
        ASSERT_EQ(ch.count(), expected.size());
        ASSERT_GE(ch.capacity(), 2u);
    }
}

TEST(Channel, clear_drops_the_queue_and_starts_the_ring_over)
{
    channel<std::string> ch(4);
    for (const char* s : {"a", "b", "c"})
        ch.put(s);
    ch.take();
    ch.clear();
    EXPECT_EQ(ch.count(), 0u);
    for (const char* s : {"d", "e", "f", "g", "h"})
        ch.put(s);
    EXPECT_EQ(ch.capacity(), 8u);
    EXPECT_EQ(ch.take(), "d");
    EXPECT_EQ(ch.count(), 4u);
}

TEST(Channel, creation_capacity_of_zero_still_works)
{
    channel<int> ch(0);
    ch.put(1);
    ch.put(2);
    EXPECT_EQ(take_all(ch), (std::vector<int>{1, 2}));
}

// Producers and consumers on several threads: every record arrives exactly once, and each
// consumer sees any one producer's records in the order they were put.
TEST(ChannelThreaded, many_producers_and_consumers_lose_and_duplicate_nothing)
{
    constexpr int PRODUCERS = 4;
    constexpr int CONSUMERS = 4;
    constexpr int PER_PRODUCER = 5000;
    struct record {
        int producer;  // -1: stop
        int sequence;
    };
    channel<record> ch(4);
    std::vector<std::vector<record>> received(CONSUMERS);

    std::promise<void> finished;
    std::thread scenario([&] {
        std::vector<std::thread> threads;
        for (int c = 0; c < CONSUMERS; ++c)
            threads.emplace_back([&, c] {
                for (record r = ch.take(); r.producer >= 0; r = ch.take())
                    received[c].push_back(r);
            });
        std::vector<std::thread> producers;
        for (int p = 0; p < PRODUCERS; ++p)
            producers.emplace_back([&, p] {
                for (int s = 0; s < PER_PRODUCER; ++s)
                    ch.put({p, s});
            });
        for (auto& t : producers)
            t.join();
        for (int c = 0; c < CONSUMERS; ++c)
            ch.put({-1, 0});
        for (auto& t : threads)
            t.join();
        finished.set_value();
    });
    if (finished.get_future().wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        std::fprintf(stderr, "channel test did not finish: a consumer is stuck in take\n");
        std::abort();
    }
    scenario.join();

    std::vector<int> seen(PRODUCERS * PER_PRODUCER, 0);
    for (const auto& records : received) {
        std::vector<int> last(PRODUCERS, -1);
        for (const record& r : records) {
            ++seen[r.producer * PER_PRODUCER + r.sequence];
            EXPECT_GT(r.sequence, last[r.producer]);
            last[r.producer] = r.sequence;
        }
    }
    for (int n : seen)
        ASSERT_EQ(n, 1);
    EXPECT_EQ(ch.count(), 0u);
}

// --- hash table ---

TEST(HashTable, hash_functions_match_their_definitions)
{
    EXPECT_EQ(hash_bytes("", 0), 5381u);
    EXPECT_EQ(hash_bytes("a", 1), 177604u);
    EXPECT_EQ(hash_bytes("chunk", 5), 177074846u);
    const uint8_t ones[8] = {255, 255, 255, 255, 255, 255, 255, 255};
    EXPECT_EQ(hash_bytes(ones, 8), 2584249477u);

    const std::pair<uint32_t, uint32_t> ints[] = {
        {0, 0}, {1, 824515495}, {2, 1722258072}, {0xFFFFFFFF, 539527247}, {123456, 2610888365}};
    for (const auto& [key, hash] : ints)
        EXPECT_EQ(hash_int32(&key, 4), hash) << key;

    const int32_t a = 5, b = 5, c = -5;
    EXPECT_EQ(compare_int32(&a, &b, 4), 0);
    EXPECT_EQ(compare_int32(&a, &c, 4), 1);
    EXPECT_EQ(compare_bytes(&a, &b, 4), 0);
    EXPECT_NE(compare_bytes(&a, &c, 4), 0);
}

struct damage {
    int32_t amount;
    float time;
    int32_t colour;
};

TEST(HashTable, inserting_an_existing_key_replaces_the_value)
{
    hash_table<int32_t, damage> table(16, hash_int32, compare_int32);
    table.insert(42, {10, 1.0f, 7});
    damage* stored = table.insert(42, {20, 2.0f, 8});
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(table.count(), 1u);
    EXPECT_EQ(table.lookup(42)->amount, 20);
    EXPECT_EQ(table.lookup(42), stored);
    EXPECT_EQ(table.lookup(43), nullptr);
}

TEST(HashTable, doubles_when_as_full_as_it_has_buckets_and_finds_everything_after)
{
    hash_table<uint64_t, int> table(8);
    for (uint64_t k = 0; k < 8; ++k)
        table.insert(k * 1000003, int(k));
    EXPECT_EQ(table.bucket_count(), 8u);
    table.insert(8 * 1000003, 8);
    EXPECT_EQ(table.bucket_count(), 16u);
    for (uint64_t k = 0; k < 17; ++k)
        table.insert(k * 1000003, int(k) + 100);
    EXPECT_EQ(table.count(), 17u);
    EXPECT_EQ(table.bucket_count(), 32u);
    for (uint64_t k = 0; k < 17; ++k)
        EXPECT_EQ(*table.lookup(k * 1000003), int(k) + 100);
}

TEST(HashTable, resize_requests_below_the_minimum)
{
    struct case_ {
        uint32_t buckets;
        uint32_t request;
        uint32_t result;
    };
    for (const case_ c : {case_{8, 4, 8}, case_{4, 2, 4}, case_{16, 4, 8}, case_{16, 8, 8}, case_{16, 32, 32}}) {
        hash_table<int32_t, int> table(c.buckets);
        for (int32_t k = 0; k < 3; ++k)
            table.insert(k, k);
        table.resize(c.request);
        EXPECT_EQ(table.bucket_count(), c.result) << c.buckets << " -> " << c.request;
        for (int32_t k = 0; k < 3; ++k)
            EXPECT_EQ(*table.lookup(k), k);
    }
}

TEST(HashTable, remove_if_returns_what_is_left_and_an_emptied_table_drops_to_the_minimum)
{
    hash_table<int32_t, int> table(8, hash_int32, compare_int32);
    for (int32_t k = 0; k < 20; ++k)
        table.insert(k, k * 2);
    ASSERT_EQ(table.bucket_count(), 32u);

    EXPECT_EQ(table.remove_if([](int32_t key, int&) { return key % 2 == 0; }), 10u);
    EXPECT_EQ(table.bucket_count(), 32u);
    EXPECT_EQ(table.lookup(4), nullptr);
    EXPECT_EQ(*table.lookup(5), 10);

    int visits = 0;
    EXPECT_EQ(table.remove_if([&](int32_t, int&) { return ++visits > 0; }), 0u);
    EXPECT_EQ(visits, 10);
    EXPECT_EQ(table.bucket_count(), 8u);
}

uint32_t same_bucket(const void*, std::size_t)
{
    return 3;
}

// New entries go to the head of a chain, and so does every entry re-hashed by a resize.
TEST(HashTable, chains_are_built_head_first)
{
    hash_table<int32_t, int> table(8, same_bucket, compare_int32);
    auto order = [&] {
        std::vector<int32_t> keys;
        table.remove_if([&](int32_t key, int&) {
            keys.push_back(key);
            return false;
        });
        return keys;
    };
    for (int32_t k = 1; k <= 8; ++k)
        table.insert(k, 0);
    EXPECT_EQ(order(), (std::vector<int32_t>{8, 7, 6, 5, 4, 3, 2, 1}));
    table.insert(9, 0);
    EXPECT_EQ(order(), (std::vector<int32_t>{9, 1, 2, 3, 4, 5, 6, 7, 8}));
}

} // namespace
