// The base containers against the hand-written ones they replaced, on the callers' own use:
// the effect pools' add, step-and-remove walk; the chunk workers' job and result channels
// between two threads; the block damage and font cache lookups, and the pending-chunk table
// filled by block updates and drained into the job queue. Each case runs once per kind, in
// the same binary, so the two columns compare like for like.
#include <benchmark/benchmark.h>

#include "base/containers.h"
#include "base/log.h"
#include "world/blockphysics.h"
#include "world/effects.h"

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <type_traits>
#include <utility>

namespace {

// The replaced containers as they were: malloc'd storage, a doubling and halving ring under a
// condition variable, and chains of malloc'd entries.
namespace handwritten {

namespace record_storage {

template <typename T>
T* allocate(std::size_t count)
{
    static_assert(alignof(T) <= alignof(std::max_align_t));
    if (count > SIZE_MAX / sizeof(T))
        return nullptr;
    return static_cast<T*>(std::malloc(std::max<std::size_t>(count, 1) * sizeof(T)));
}

// Moves `count` live records from `from` into the uninitialised `to`; `from` is left raw.
template <typename T>
void relocate(T* from, std::size_t count, T* to)
{
    static_assert(std::is_nothrow_move_constructible_v<T>);
    std::uninitialized_move_n(from, count, to);
    std::destroy_n(from, count);
}

} // namespace record_storage

// --- object pool ---

// Records stay dense from index 0, so the per-step loops walk contiguous memory; removal
// swaps the last record into the freed slot. Every access, reading count() included, is made
// with `lock` held: the pool itself never locks.
template <typename T>
class object_pool {
public:
    explicit object_pool(uint32_t capacity) : slots(record_storage::allocate<T>(capacity)), room(capacity)
    {
        if (!slots)
            log_memory_failure("object_pool_create", __LINE__);
    }
    object_pool(const object_pool&) = delete;
    object_pool& operator=(const object_pool&) = delete;
    ~object_pool()
    {
        std::destroy_n(slots, used);
        std::free(slots);
    }

    std::mutex lock;

    // Copies the record to index count(); a full pool doubles its capacity first.
    T& add(T record)
    {
        if (used == room)
            grow();
        T* slot = ::new (static_cast<void*>(slots + used)) T(std::move(record));
        ++used;
        return *slot;
    }

    // The last record moves into slot i, so a loop that removes at i and goes on with i + 1
    // visits the moved record only in its next pass. An index past the end changes nothing.
    void remove(uint32_t i)
    {
        if (i >= used)
            return;
        const uint32_t last = used - 1;
        if (i != last)
            slots[i] = std::move(slots[last]);
        std::destroy_at(slots + last);
        used = last;
    }

    uint32_t count() const { return used; }
    uint32_t capacity() const { return room; }
    T& operator[](uint32_t i) { return slots[i]; }
    const T& operator[](uint32_t i) const { return slots[i]; }

private:
    void grow()
    {
        // A pool created empty still has to make room for its first record.
        const uint64_t wanted = room == 0 ? 1 : uint64_t{room} * 2;
        T* fresh = wanted > UINT32_MAX ? nullptr : record_storage::allocate<T>(wanted);
        if (!fresh)
            log_memory_failure("object_pool_add", __LINE__);
        record_storage::relocate(slots, used, fresh);
        std::free(slots);
        slots = fresh;
        room = static_cast<uint32_t>(wanted);
    }

    T* slots;
    uint32_t used = 0;
    uint32_t room;
};

// --- channel ---

// Any number of producers and consumers. put() never blocks: a full ring doubles. take()
// sleeps until a record is there; a ring that has emptied to a quarter halves again, never
// below the capacity it was created with, so a burst (a whole map of chunks) does not stay
// allocated.
template <typename T>
class channel {
public:
    // A capacity of 0 would leave the ring indices nothing to wrap on; it becomes 1.
    explicit channel(uint32_t capacity)
        : min_capacity(std::max<uint32_t>(capacity, 1)), room(min_capacity),
          slots(record_storage::allocate<T>(room))
    {
        if (!slots)
            log_memory_failure("channel_create", __LINE__);
    }
    channel(const channel&) = delete;
    channel& operator=(const channel&) = delete;
    ~channel()
    {
        destroy_queued();
        std::free(slots);
    }

    void put(T record)
    {
        {
            std::scoped_lock hold(lock);
            if (used >= room)
                grow();
            ::new (static_cast<void*>(slots + write_index)) T(std::move(record));
            ++used;
            write_index = (write_index + 1) % room;
        }
        not_empty.notify_one();
    }

    T take()
    {
        std::unique_lock hold(lock);
        not_empty.wait(hold, [this] { return used > 0; });
        T record(std::move(slots[read_index]));
        std::destroy_at(slots + read_index);
        read_index = (read_index + 1) % room;
        --used;
        if (room / 2 >= min_capacity && room / 4 >= used)
            shrink();
        hold.unlock();
        not_empty.notify_one();
        return record;
    }

    // Drops every queued record and wakes all waiters (they go back to sleep while it is empty).
    void clear()
    {
        {
            std::scoped_lock hold(lock);
            destroy_queued();
            used = 0;
            write_index = 0;
            read_index = 0;
        }
        not_empty.notify_all();
    }

    // The number of records a following series of take() calls gets without waiting, as long
    // as no other thread takes from this channel meanwhile.
    uint32_t count() const
    {
        std::scoped_lock hold(lock);
        return used;
    }

    uint32_t capacity() const
    {
        std::scoped_lock hold(lock);
        return room;
    }

private:
    void destroy_queued()
    {
        for (uint32_t k = 0; k < used; ++k)
            std::destroy_at(slots + (read_index + k) % room);
    }

    // Called full, so every slot is live. Slots before read_index keep their place and the run
    // from read_index to the old end moves to the end of the new ring, which keeps the order.
    void grow()
    {
        const uint64_t wanted = uint64_t{room} * 2;
        T* fresh = wanted > UINT32_MAX ? nullptr : record_storage::allocate<T>(wanted);
        if (!fresh)
            log_memory_failure("channel_put", __LINE__);
        record_storage::relocate(slots, read_index, fresh);
        record_storage::relocate(slots + read_index, room - read_index, fresh + read_index + room);
        std::free(slots);
        slots = fresh;
        read_index += room;
        room = static_cast<uint32_t>(wanted);
    }

    // At most a quarter of the ring is queued, and half the capacity divides the capacity, so
    // slot s moving to s mod half keeps the queued run contiguous and in order. Shrinking is
    // only a saving: when the smaller ring cannot be had, the current one stays.
    void shrink()
    {
        const uint32_t half = room / 2;
        T* fresh = record_storage::allocate<T>(half);
        if (!fresh)
            return;
        for (uint32_t k = 0; k < used; ++k) {
            const uint32_t s = (read_index + k) % room;
            record_storage::relocate(slots + s, 1, fresh + s % half);
        }
        std::free(slots);
        slots = fresh;
        room = half;
        read_index %= half;
        write_index %= half;
    }

    mutable std::mutex lock;  // guards every field below
    std::condition_variable not_empty;  // signalled after every put and take
    const uint32_t min_capacity;
    uint32_t room;
    T* slots;
    uint32_t used = 0;
    uint32_t write_index = 0;
    uint32_t read_index = 0;
};

// --- hash table ---

// Tables never shrink below this many buckets.
constexpr uint32_t MIN_BUCKETS = 8;

// Separate chaining; new entries go to the head of their bucket's chain. Keys are hashed
// and compared as bytes, so a key type must have no padding.
template <typename K, typename V>
class hash_table {
    static_assert(std::is_trivially_copyable_v<K> && std::has_unique_object_representations_v<K>);

public:
    // A count of 0 would leave nothing to take the hash modulo; it becomes 1.
    explicit hash_table(uint32_t bucket_count, hash_function hash = hash_bytes,
                        compare_function compare = compare_bytes)
        : hash(hash), compare(compare), buckets(allocate_buckets(std::max<uint32_t>(bucket_count, 1))),
          bucket_total(std::max<uint32_t>(bucket_count, 1))
    {
        if (!buckets)
            log_memory_failure("hash_table_create", __LINE__);
    }
    hash_table(const hash_table&) = delete;
    hash_table& operator=(const hash_table&) = delete;
    ~hash_table()
    {
        for (uint32_t b = 0; b < bucket_total; ++b)
            while (entry* e = buckets[b]) {
                buckets[b] = e->next;
                release(e);
            }
        std::free(buckets);
    }

    // A table as full as it has buckets doubles first. An equal key gets the new value;
    // otherwise a new entry is made. Returns the stored value, or null when no memory could be
    // had for a new entry (the table is then unchanged).
    V* insert(const K& key, const V& value)
    {
        if (stored == bucket_total)
            resize(bucket_total * 2);
        entry*& head = buckets[bucket_of(key)];
        if (entry* e = find_in_chain(head, key)) {
            e->value = value;
            return &e->value;
        }
        void* raw = std::malloc(sizeof(entry));
        if (!raw)
            return nullptr;
        entry* e = ::new (raw) entry{head, key, value};
        head = e;
        ++stored;
        return &e->value;
    }

    V* lookup(const K& key)
    {
        entry* e = find_in_chain(buckets[bucket_of(key)], key);
        return e ? &e->value : nullptr;
    }

    // A request below the minimum asks for the minimum and means nothing to a table at the
    // minimum or smaller. Every entry is pushed onto the head of its new chain. When the new
    // bucket array cannot be had the table keeps the old one.
    void resize(uint32_t n)
    {
        if (n < MIN_BUCKETS) {
            if (bucket_total <= MIN_BUCKETS)
                return;
            n = MIN_BUCKETS;
        }
        entry** fresh = allocate_buckets(n);
        if (!fresh)
            return;
        for (uint32_t b = 0; b < bucket_total; ++b)
            while (entry* e = buckets[b]) {
                buckets[b] = e->next;
                entry*& head = fresh[hash(&e->key, sizeof(K)) % n];
                e->next = head;
                head = e;
            }
        std::free(buckets);
        buckets = fresh;
        bucket_total = n;
    }

    // Visits every entry bucket by bucket and along each chain, removing those for which
    // predicate(key, value) is true. A table emptied this way drops back to the minimum.
    // Returns the number of entries left.
    template <typename Predicate>
    uint32_t remove_if(Predicate&& predicate)
    {
        bool removed = false;
        for (uint32_t b = 0; b < bucket_total; ++b)
            for (entry** link = &buckets[b]; *link;) {
                entry* e = *link;
                if (predicate(static_cast<const K&>(e->key), e->value)) {
                    *link = e->next;
                    release(e);
                    --stored;
                    removed = true;
                } else {
                    link = &e->next;
                }
            }
        if (removed && stored == 0)
            resize(MIN_BUCKETS);
        return stored;
    }

    uint32_t count() const { return stored; }
    uint32_t bucket_count() const { return bucket_total; }

private:
    struct entry {
        entry* next;
        K key;
        V value;
    };

    static entry** allocate_buckets(uint32_t n) { return static_cast<entry**>(std::calloc(n, sizeof(entry*))); }

    static void release(entry* e)
    {
        std::destroy_at(e);
        std::free(e);
    }

    uint32_t bucket_of(const K& key) const { return hash(&key, sizeof(K)) % bucket_total; }

    entry* find_in_chain(entry* e, const K& key) const
    {
        while (e && compare(&e->key, &key, sizeof(K)) != 0)
            e = e->next;
        return e;
    }

    hash_function hash;
    compare_function compare;
    entry** buckets;
    uint32_t bucket_total;
    uint32_t stored = 0;
};

} // namespace handwritten

// --- object pools ---

constexpr int BURST_FRAGMENTS = 4096;  // 64 grenades of 64 fragments in one tick
constexpr int FRAGMENT_FRAMES = 16;
constexpr float FRAME = 1.0f / 60;

particle_record fragment(int i)
{
    particle_record p;
    p.position = {float(i % 64), 40.0f, float(i / 64)};
    p.velocity = {0.5f, -2.0f, 0.25f};
    p.created = float(i % FRAGMENT_FRAMES);
    return p;
}

// A burst into a pool at its start-up capacity, then frames that step every record and
// remove the expired ones the way the effect loops do, until the pool is empty again.
template <typename Pool>
void BM_pool_burst_step_expire(benchmark::State& state)
{
    Pool pool(PARTICLE_POOL_CAPACITY);
    for (auto _ : state) {
        std::scoped_lock hold(pool.lock);
        for (int i = 0; i < BURST_FRAGMENTS; ++i)
            pool.add(fragment(i));
        for (int frame = 0; pool.count() > 0; ++frame)
            for (uint32_t i = 0; i < pool.count();) {
                particle_record& p = pool[i];
                p.position += p.velocity * FRAME;
                if (p.created < float(frame))
                    pool.remove(i);
                else
                    ++i;
            }
    }
    state.SetItemsProcessed(state.iterations() * BURST_FRAGMENTS);
}
BENCHMARK_TEMPLATE(BM_pool_burst_step_expire, object_pool<particle_record>);
BENCHMARK_TEMPLATE(BM_pool_burst_step_expire, handwritten::object_pool<particle_record>);

// --- channels ---

struct job {
    int x, y;
    const void* target;  // null ends the worker
};

// Jobs to a worker thread and its results back, as the chunk workers run: range(0) jobs at
// once (1024: the whole map after a load; 1: one block update at a time).
template <template <typename> class Channel>
void BM_channel_worker_round_trip(benchmark::State& state)
{
    Channel<job> jobs(1024);
    Channel<job> results(1024);
    std::thread worker([&] {
        for (job j = jobs.take(); j.target; j = jobs.take())
            results.put(j);
    });
    const auto n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        for (int i = 0; i < n; ++i)
            jobs.put({i % 32, i / 32, &jobs});
        for (int i = 0; i < n; ++i)
            benchmark::DoNotOptimize(results.take());
    }
    jobs.put({0, 0, nullptr});
    worker.join();
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK_TEMPLATE(BM_channel_worker_round_trip, channel)->Arg(1)->Arg(1024)->UseRealTime();
BENCHMARK_TEMPLATE(BM_channel_worker_round_trip, handwritten::channel)->Arg(1)->Arg(1024)->UseRealTime();

// --- hash tables ---

struct damage_entry {
    int damage;
    double time;
};

// A fight's worth of damaged blocks; each frame looks up the block under the crosshair and
// each hit looks up its block and makes an entry when there is none. Half the keys miss.
template <template <typename, typename> class Table>
void BM_hash_block_damage(benchmark::State& state)
{
    Table<uint32_t, damage_entry> table(16, hash_int32, compare_int32);
    for (int i = 0; i < 64; ++i)
        table.insert(block_key(200 + i, 30, 256), damage_entry{25, 1.0});
    for (auto _ : state)
        for (int i = 0; i < 128; ++i) {
            const uint32_t key = block_key(200 + i, 30, 256);
            damage_entry* e = table.lookup(key);
            benchmark::DoNotOptimize(e);
            if (!e)
                benchmark::DoNotOptimize(key);
        }
    state.SetItemsProcessed(state.iterations() * 128);
}
BENCHMARK_TEMPLATE(BM_hash_block_damage, hash_table);
BENCHMARK_TEMPLATE(BM_hash_block_damage, handwritten::hash_table);

struct font_key {
    int32_t face;
    uint32_t pixel_height_bits;
};

// The font cache: a handful of baked sizes, looked up by face and size for every text drawn.
template <template <typename, typename> class Table>
void BM_hash_font_cache(benchmark::State& state)
{
    constexpr float SIZES[] = {8.0f, 12.0f, 16.0f, 24.0f, 27.0f, 48.0f};
    Table<font_key, int> table(8, hash_bytes, compare_bytes);
    for (int face = 0; face < 2; ++face)
        for (float size : SIZES)
            table.insert({face, std::bit_cast<uint32_t>(size)}, face);
    for (auto _ : state)
        for (int face = 0; face < 2; ++face)
            for (float size : SIZES)
                benchmark::DoNotOptimize(table.lookup({face, std::bit_cast<uint32_t>(size)}));
    state.SetItemsProcessed(state.iterations() * 12);
}
BENCHMARK_TEMPLATE(BM_hash_font_cache, hash_table);
BENCHMARK_TEMPLATE(BM_hash_font_cache, handwritten::hash_table);

// Block updates mark their chunk and its neighbours pending (most already are), and the
// frame drains the table into the job queue.
template <template <typename, typename> class Table>
void BM_hash_pending_chunks(benchmark::State& state)
{
    constexpr int GRID = 32;
    Table<uint32_t, job> pending(64, hash_bytes, compare_bytes);
    int queued = 0;
    for (auto _ : state) {
        for (int update = 0; update < 2048; ++update) {
            const int cx = (update * 7) % GRID;
            const int cy = (update * 13 / 5) % GRID;
            pending.insert(uint32_t(cy * GRID + cx), job{cx, cy, &pending});
        }
        pending.remove_if([&queued](const uint32_t&, const job&) {
            ++queued;
            return true;
        });
    }
    benchmark::DoNotOptimize(queued);
    state.SetItemsProcessed(state.iterations() * 2048);
}
BENCHMARK_TEMPLATE(BM_hash_pending_chunks, hash_table);
BENCHMARK_TEMPLATE(BM_hash_pending_chunks, handwritten::hash_table);

} // namespace
