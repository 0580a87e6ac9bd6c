// The containers that records cross threads through: the object pool (dense records under
// their own mutex), the channel (a blocking ring queue) and the chained hash table.
// Pools and channels may be shared by any threads; a hash table belongs to one thread or to
// a lock its owner holds. Each owns copies of the records put into it.
#pragma once

#include "base/list.h"
#include "base/log.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>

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

using hash_function = uint32_t (*)(const void* key, std::size_t key_size);
// Returns 0 when the two keys are equal.
using compare_function = int (*)(const void* first, const void* second, std::size_t key_size);

// 5381, then hash = hash * 33 XOR byte for every key byte.
uint32_t hash_bytes(const void* key, std::size_t key_size);
int compare_bytes(const void* first, const void* second, std::size_t key_size);
// For 32-bit integer keys: two rounds of xor-shift and multiplication by 0x45D9F3B.
uint32_t hash_int32(const void* key, std::size_t key_size);
int compare_int32(const void* first, const void* second, std::size_t key_size);

// Tables never shrink below this many buckets.
constexpr uint32_t HASH_TABLE_MIN_BUCKETS = 8;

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
        if (n < HASH_TABLE_MIN_BUCKETS) {
            if (bucket_total <= HASH_TABLE_MIN_BUCKETS)
                return;
            n = HASH_TABLE_MIN_BUCKETS;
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
            resize(HASH_TABLE_MIN_BUCKETS);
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
