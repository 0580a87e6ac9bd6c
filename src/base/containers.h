// The containers that records cross threads through: the object pool (dense records under
// their own mutex), the channel (a blocking queue) and the hash table the callers key by
// bytes. Pools and channels may be shared by any threads; a hash table belongs to one thread
// or to a lock its owner holds. Each owns copies of the records put into it.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

// --- object pool ---

// Records stay dense from index 0, so the per-step loops walk contiguous memory; removal
// swaps the last record into the freed slot. Every access, reading count() included, is made
// with `lock` held: the pool itself never locks.
template <typename T>
class object_pool {
public:
    explicit object_pool(uint32_t capacity) { records.reserve(capacity); }
    object_pool(const object_pool&) = delete;
    object_pool& operator=(const object_pool&) = delete;

    std::mutex lock;

    // Copies the record to index count(); a full pool doubles its capacity first. Taken by
    // value so that adding one of the pool's own records survives the growth.
    T& add(T record)
    {
        if (records.size() == records.capacity())
            records.reserve(records.empty() ? std::max<std::size_t>(records.capacity(), 1) : records.size() * 2);
        return records.emplace_back(std::move(record));
    }

    // Adds like add(), but a pool already holding limit records first lets its oldest eighth
    // (at least one record) give way, so that a sender who keeps adding cannot grow it without
    // end. older(a, b) is true when a came first; released(r) frees what an evicted record
    // holds. Whole eighths at a time keep a burst into a full pool from sorting once per record.
    template <typename Older, typename Released>
    T& add_bounded(T record, uint32_t limit, Older older, Released released)
    {
        if (limit > 0 && records.size() >= limit)
            evict_oldest(std::max<std::size_t>(records.size() / 8, 1), older, released);
        return add(std::move(record));
    }

    template <typename Older>
    T& add_bounded(T record, uint32_t limit, Older older)
    {
        return add_bounded(std::move(record), limit, older, [](T&) {});
    }

    // The last record moves into slot i, so a loop that removes at i and goes on with i + 1
    // visits the moved record only in its next pass. An index past the end changes nothing.
    void remove(uint32_t i)
    {
        if (i >= records.size())
            return;
        if (i != records.size() - 1)
            records[i] = std::move(records.back());
        records.pop_back();
    }

    // Drops every record; the room stays for the next burst.
    void clear() { records.clear(); }

    uint32_t count() const { return static_cast<uint32_t>(records.size()); }
    uint32_t capacity() const { return static_cast<uint32_t>(records.capacity()); }
    T& operator[](uint32_t i) { return records[i]; }
    const T& operator[](uint32_t i) const { return records[i]; }

private:
    template <typename Older, typename Released>
    void evict_oldest(std::size_t n, Older older, Released released)
    {
        std::nth_element(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(n - 1), records.end(), older);
        for (std::size_t k = 0; k < n; ++k)
            released(records[k]);
        records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(n));
    }

    std::vector<T> records;
};

// --- channel ---

// Any number of producers and consumers. put() never blocks; take() sleeps until a record is
// there. The records sit in a ring over one vector that doubles when full and halves once at
// most a quarter of it is queued, so a burst (a whole map of chunks) does not stay allocated.
// A ring rather than a deque: a deque allocates a block for every record as large as a mesh
// result, under the lock, and the mesh workers then queue behind each other's allocations.
// A taken slot keeps its moved-from record until it is written again.
template <typename T>
class channel {
    static_assert(std::is_default_constructible_v<T> && std::is_move_assignable_v<T>);

public:
    // A capacity of 0 would leave the ring nothing to wrap on; it becomes 1.
    explicit channel(uint32_t capacity) : min_capacity(std::max<uint32_t>(capacity, 1)), ring(min_capacity) {}
    channel(const channel&) = delete;
    channel& operator=(const channel&) = delete;

    void put(T record)
    {
        {
            std::scoped_lock hold(lock);
            if (used == ring.size())
                resize(ring.size() * 2);
            ring[(first + used) % ring.size()] = std::move(record);
            ++used;
        }
        not_empty.notify_one();
    }

    T take()
    {
        std::unique_lock hold(lock);
        not_empty.wait(hold, [this] { return used > 0; });
        T record(std::move(ring[first]));
        first = (first + 1) % ring.size();
        --used;
        if (ring.size() / 2 >= min_capacity && ring.size() / 4 >= used)
            resize(ring.size() / 2);
        return record;
    }

    // Drops every queued record; waiting consumers go on waiting. The records are freed after
    // the lock is let go, and move-only records (the falling groups) need no copy.
    void clear()
    {
        std::vector<T> dropped(min_capacity);
        std::scoped_lock hold(lock);
        ring.swap(dropped);
        first = 0;
        used = 0;
    }

    // The number of records a following series of take() calls gets without waiting, as long
    // as no other thread takes from this channel meanwhile.
    uint32_t count() const
    {
        std::scoped_lock hold(lock);
        return static_cast<uint32_t>(used);
    }

    // Room in the ring before it grows; a drained burst gives its room back.
    uint32_t capacity() const
    {
        std::scoped_lock hold(lock);
        return static_cast<uint32_t>(ring.size());
    }

private:
    // The queued records move to the front of a ring of the new size, in order.
    void resize(std::size_t size)
    {
        std::vector<T> fresh(size);
        for (std::size_t k = 0; k < used; ++k)
            fresh[k] = std::move(ring[(first + k) % ring.size()]);
        ring.swap(fresh);
        first = 0;
    }

    const std::size_t min_capacity;
    mutable std::mutex lock;  // guards ring, first and used
    std::condition_variable not_empty;  // signalled after every put
    std::vector<T> ring;
    std::size_t first = 0;  // the oldest queued record
    std::size_t used = 0;
};

// --- hash table ---

using hash_function = uint32_t (*)(const void* key, std::size_t key_size);
// Returns 0 when the two keys are equal.
using compare_function = int (*)(const void* first, const void* second, std::size_t key_size);

// 5381, then hash = hash * 33 XOR byte for every key byte.
uint32_t hash_bytes(const void* key, std::size_t key_size);
int compare_bytes(const void* first, const void* second, std::size_t key_size);
// For 32-bit integer keys: two rounds of xor-shift and multiplication by 0x45D9F3B.
uint32_t hash_int32(const void* key, std::size_t key_size);
int compare_int32(const void* first, const void* second, std::size_t key_size);

// A table emptied by remove_if gives its buckets back down to this many.
constexpr uint32_t HASH_TABLE_MIN_BUCKETS = 8;

// Keys are hashed and compared as bytes, so a key type must have no padding. The order in
// which remove_if visits the entries is the table's own and follows no rule.
template <typename K, typename V>
class hash_table {
    static_assert(std::is_trivially_copyable_v<K> && std::has_unique_object_representations_v<K>);

    struct key_hash {
        hash_function hash;
        std::size_t operator()(const K& key) const { return hash(&key, sizeof(K)); }
    };
    struct key_equal {
        compare_function compare;
        bool operator()(const K& a, const K& b) const { return compare(&a, &b, sizeof(K)) == 0; }
    };

public:
    explicit hash_table(uint32_t bucket_count, hash_function hash = hash_bytes,
                        compare_function compare = compare_bytes)
        : entries(bucket_count, key_hash{hash}, key_equal{compare})
    {
    }
    hash_table(const hash_table&) = delete;
    hash_table& operator=(const hash_table&) = delete;

    // An equal key gets the new value; otherwise a new entry is made. Returns the stored
    // value, or null when no memory could be had for a new entry (the table is then unchanged).
    V* insert(const K& key, const V& value)
    {
        try {
            return &entries.insert_or_assign(key, value).first->second;
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }

    V* lookup(const K& key)
    {
        const auto found = entries.find(key);
        return found == entries.end() ? nullptr : &found->second;
    }

    // Visits every entry once, removing those for which predicate(key, value) is true. A
    // table emptied this way gives its buckets back. Returns the number of entries left.
    template <typename Predicate>
    uint32_t remove_if(Predicate&& predicate)
    {
        bool removed = false;
        for (auto it = entries.begin(); it != entries.end();)
            if (predicate(static_cast<const K&>(it->first), it->second)) {
                it = entries.erase(it);
                removed = true;
            } else {
                ++it;
            }
        if (removed && entries.empty())
            entries.rehash(HASH_TABLE_MIN_BUCKETS);
        return count();
    }

    uint32_t count() const { return static_cast<uint32_t>(entries.size()); }
    uint32_t bucket_count() const { return static_cast<uint32_t>(entries.bucket_count()); }

private:
    std::unordered_map<K, V, key_hash, key_equal> entries;
};
