/*
 * Three containers are pinned down here by their visible behaviour: a pool that fills gaps with
 * its last record, a first-in first-out ring shared between threads, and a hash table with
 * replaceable hash and comparison functions. The pool leaves locking to its user, so its tests
 * hold pool.lock for as long as they touch records, while the channel is called from several
 * threads without a lock around it. Much of the checking is about capacity, because growing and
 * shrinking are the moments when records could be lost, reordered or moved.
 */
#include "base/containers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <future>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// --- object pool ---

TEST(ObjectPool, removal_moves_the_last_record_into_the_freed_slot)
{
    object_pool<int> pool(4);
    std::scoped_lock hold(pool.lock);
    for (int v : {10, 11, 12})
        pool.add(v);

    // The update loops remove at i and go on with i + 1.
    std::vector<int> visited;
    // At i = 0 the 10 is removed and 12 moves into slot 0; the loop goes on to slot 1, sees 11 and
    // ends because the count is now 2. The moved record is skipped in this pass, and an update
    // loop written this way has to live with that.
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
    // An index past the end is ignored: the count stays at 1.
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
    // With room for 2, the third record doubles the pool to 4. A pool created with 0 cannot
    // double, so it first grows to 1 and then to 2 and 4.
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

// add() takes its record by value because growing moves the records: a reference to one of
// them would dangle by the time it is copied.
TEST(ObjectPool, adding_one_of_its_own_records_survives_the_growth)
{
    object_pool<std::string> pool(2);
    std::scoped_lock hold(pool.lock);
    pool.add(std::string(40, 'a'));
    pool.add(std::string(40, 'b'));
    // The pool is full, so this call grows it while its argument names one of its own records.
    // Strings of 40 characters normally live on the heap, so a stale reference would read released
    // memory and not happen to work.
    pool.add(pool[0]);
    EXPECT_EQ(pool.capacity(), 4u);
    ASSERT_EQ(pool.count(), 3u);
    EXPECT_EQ(pool[2], std::string(40, 'a'));
    EXPECT_EQ(pool[0], std::string(40, 'a'));
}

// --- channel ---

std::vector<int> take_all(channel<int>& ch)
{
    // Asking for the count first keeps take from waiting on an empty channel. That works with one
    // thread only, as another consumer could take the record in between.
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
    // Taking two records frees slots 0 and 1, so the next two puts wrap around to the start of the
    // ring.
    ch.take();
    ch.take();
    ch.put(4);
    ch.put(5);  // full, with the oldest record in slot 2: slots 2, 3, 0, 1 in ring order
    ch.put(6);
    EXPECT_EQ(ch.capacity(), 8u);
    // Growth that copied the slots as they lie would give 4, 5, 2, 3 here instead of starting at
    // the oldest record.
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
        // Notes the new capacity and remembers it in the same call, so each change is recorded
        // once.
        if (ch.capacity() != capacity)
            changes.emplace_back(ch.count(), capacity = ch.capacity());
    }
    // At capacity 64 the ring halves when 16 records are left, and at 32 when 8 are left. At 16 it
    // stays, although 4 records would again be a quarter, because it was created with 16.
    EXPECT_EQ(changes, (std::vector<std::pair<uint32_t, uint32_t>>{{16, 32}, {8, 16}}));
    for (int v = 0; v < 64; ++v)
        EXPECT_EQ(order[v], v);
}

TEST(Channel, keeps_fifo_order_through_any_mix_of_growth_shrinking_and_wrapping)
{
    // A unique_ptr cannot be copied, so this also shows that put, take and resizing move the
    // records.
    channel<std::unique_ptr<int>> ch(2);
    std::deque<int> expected;
    std::mt19937 random(7);
    int next = 0;
    for (int step = 0; step < 20000; ++step) {
        // Bursts of puts and of takes, so the ring grows and shrinks many times over.
        const bool filling = (step / 300) % 2 == 0;
        // A filling burst puts about three times in four and so gains about 150 records in 300
        // steps; the other kind loses as many. An empty queue forces a put, because a take would
        // wait forever in this single thread.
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
    // Moves the read position off slot 0, so clear has to reset more than the count.
    ch.take();
    ch.clear();
    EXPECT_EQ(ch.count(), 0u);
    for (const char* s : {"d", "e", "f", "g", "h"})
        ch.put(s);
    // Five records do not fit in the 4 slots, so the ring also has to grow correctly after a
    // clear.
    EXPECT_EQ(ch.capacity(), 8u);
    EXPECT_EQ(ch.take(), "d");
    EXPECT_EQ(ch.count(), 4u);
}

TEST(Channel, creation_capacity_of_zero_still_works)
{
    // Doubling 0 gives 0, so the first put needs a case of its own to get any room.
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
    // The small capacity makes the ring resize while several threads are using it.
    channel<record> ch(4);
    // Each consumer writes to its own vector, and they are read after the joins, so they need no
    // lock.
    std::vector<std::vector<record>> received(CONSUMERS);

    std::promise<void> finished;
    // A join has no time limit, so the whole run happens on a thread of its own and the test waits
    // on the future instead.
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
        // The producers have finished, so the stop records queue up behind all the real ones. A
        // consumer ends at the first stop it takes, so one for each consumer is exactly enough.
        for (int c = 0; c < CONSUMERS; ++c)
            ch.put({-1, 0});
        for (auto& t : threads)
            t.join();
        finished.set_value();
    });
    // A stuck thread cannot be joined or cancelled, so ending the process is the way to get a
    // failure and not a hang.
    if (finished.get_future().wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        std::fprintf(stderr, "channel test did not finish: a consumer is stuck in take\n");
        std::abort();
    }
    scenario.join();

    std::vector<int> seen(PRODUCERS * PER_PRODUCER, 0);
    for (const auto& records : received) {
        std::vector<int> last(PRODUCERS, -1);
        for (const record& r : records) {
            // Gives each record its own counter: producer 2 with sequence 7 lands at 2 * 5000 + 7
            // = 10007.
            ++seen[r.producer * PER_PRODUCER + r.sequence];
            // Gaps are fine, since other consumers took the records between; going backwards or
            // repeating is not.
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
    // From the start value 5381: times 33 is 177573, and xor with 97, the code of the letter a,
    // gives 177604.
    EXPECT_EQ(hash_bytes("a", 1), 177604u);
    EXPECT_EQ(hash_bytes("chunk", 5), 177074846u);
    // Bytes above 127 tell an unsigned read from one that extends the sign, which would give
    // another hash.
    const uint8_t ones[8] = {255, 255, 255, 255, 255, 255, 255, 255};
    EXPECT_EQ(hash_bytes(ones, 8), 2584249477u);

    const std::pair<uint32_t, uint32_t> ints[] = {
        {0, 0}, {1, 824515495}, {2, 1722258072}, {0xFFFFFFFF, 539527247}, {123456, 2610888365}};
    for (const auto& [key, hash] : ints)
        EXPECT_EQ(hash_int32(&key, 4), hash) << key;

    const int32_t a = 5, b = 5, c = -5;
    EXPECT_EQ(compare_int32(&a, &b, 4), 0);
    // The numbers are compared as signed: read as unsigned, -5 would be the larger one.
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
    // The pointer that insert returns is the stored value itself, not a copy of it.
    EXPECT_EQ(table.lookup(42), stored);
    EXPECT_EQ(table.lookup(43), nullptr);
}

// The font cache hands out the stored values, so they must stay where they are while the
// table grows.
TEST(HashTable, stored_values_stay_in_place_and_are_found_while_the_table_grows)
{
    hash_table<uint64_t, int> table(8);
    int* first = table.insert(0, 0);
    for (uint64_t k = 1; k < 100; ++k)
        table.insert(k * 1000003, int(k));
    // Inserts the same keys again, so the count must stay at 100 while each value goes up by 100.
    for (uint64_t k = 0; k < 100; ++k)
        table.insert(k * 1000003, int(k) + 100);
    EXPECT_EQ(table.count(), 100u);
    EXPECT_EQ(table.lookup(0), first);
    for (uint64_t k = 0; k < 100; ++k)
        EXPECT_EQ(*table.lookup(k * 1000003), int(k) + 100);
}

TEST(HashTable, remove_if_returns_what_is_left_and_an_emptied_table_gives_its_buckets_back)
{
    hash_table<int32_t, int> table(8, hash_int32, compare_int32);
    for (int32_t k = 0; k < 200; ++k)
        table.insert(k, k * 2);
    const uint32_t full_buckets = table.bucket_count();
    // At least one bucket for each entry, so the table has really grown from 8 and the shrinking
    // below has something to show.
    ASSERT_GE(full_buckets, 200u);

    // The result is the number of entries left, not removed; here both happen to be 100.
    EXPECT_EQ(table.remove_if([](int32_t key, int&) { return key % 2 == 0; }), 100u);
    EXPECT_EQ(table.lookup(4), nullptr);
    EXPECT_EQ(*table.lookup(5), 10);

    int visits = 0;
    // Returns true each time and counts the calls, so it empties the table and shows that each of
    // the 100 entries is visited once.
    EXPECT_EQ(table.remove_if([&](int32_t, int&) { return ++visits > 0; }), 0u);
    EXPECT_EQ(visits, 100);
    EXPECT_LT(table.bucket_count(), full_buckets / 4);
    // The table has to stay usable after giving up its buckets.
    table.insert(7, 1);
    EXPECT_EQ(*table.lookup(7), 1);
}

uint32_t same_bucket(const void*, std::size_t)
{
    return 3;
}

// Every key hashing alike leaves only the comparison to tell entries apart.
TEST(HashTable, keys_with_one_hash_are_told_apart_by_the_comparison)
{
    hash_table<int32_t, int> table(8, same_bucket, compare_int32);
    for (int32_t k = 1; k <= 20; ++k)
        table.insert(k, k);
    table.insert(5, 50);
    EXPECT_EQ(table.count(), 20u);
    EXPECT_EQ(*table.lookup(5), 50);
    EXPECT_EQ(*table.lookup(6), 6);
    EXPECT_EQ(table.lookup(21), nullptr);

    std::vector<int32_t> visited;
    // Removes 11 to 20 during the walk. With all entries in one bucket, an unlinking mistake would
    // skip the next entry or visit one twice, and the list of visited keys would show it.
    table.remove_if([&](int32_t key, int&) {
        visited.push_back(key);
        return key > 10;
    });
    // The order of the visits is not part of the check, so the keys are sorted before they are
    // compared with 1 to 20.
    std::sort(visited.begin(), visited.end());
    std::vector<int32_t> all(20);
    std::iota(all.begin(), all.end(), 1);
    EXPECT_EQ(visited, all);
    EXPECT_EQ(table.count(), 10u);
    EXPECT_EQ(table.lookup(11), nullptr);
    EXPECT_EQ(*table.lookup(10), 10);
}

} // namespace
