// The growable array for single-thread tables (config entries, the settings table, key
// bindings), and the raw record storage that the thread-aware containers share with it.
// Not thread-safe: one owner thread, or a lock that the owner holds. Owns its records.
#pragma once

#include "base/log.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

// Storage is requested from malloc so that a failed request comes back as null and the
// container can report it under its own operation's name; operator new would end in the
// process-wide new-handler instead.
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

// Storage grows by this many records, and list_clear keeps room for exactly this many.
constexpr std::size_t LIST_GROWTH = 64;

template <typename T>
class list {
public:
    list() = default;
    list(const list&) = delete;
    list& operator=(const list&) = delete;
    ~list()
    {
        std::destroy_n(items, used);
        std::free(items);
    }

    // Copies the element to the end and returns the stored copy. Taken by value so that
    // adding one of the list's own elements survives the growth.
    T& add(T element)
    {
        if (used == room)
            grow();
        T* slot = ::new (static_cast<void*>(items + used)) T(std::move(element));
        ++used;
        return *slot;
    }

    // Empties the list and keeps room for exactly LIST_GROWTH records (or the old storage,
    // when that request fails).
    void clear()
    {
        std::destroy_n(items, used);
        used = 0;
        if (room == LIST_GROWTH)
            return;
        T* fresh = record_storage::allocate<T>(LIST_GROWTH);
        if (!fresh)
            return;
        std::free(items);
        items = fresh;
        room = LIST_GROWTH;
    }

    std::size_t size() const { return used; }
    std::size_t capacity() const { return room; }
    bool empty() const { return used == 0; }
    T& operator[](std::size_t i) { return items[i]; }
    const T& operator[](std::size_t i) const { return items[i]; }
    T* begin() { return items; }
    T* end() { return items + used; }
    const T* begin() const { return items; }
    const T* end() const { return items + used; }

private:
    void grow()
    {
        T* fresh = record_storage::allocate<T>(room + LIST_GROWTH);
        if (!fresh)
            log_memory_failure("list_add", __LINE__);
        record_storage::relocate(items, used, fresh);
        std::free(items);
        items = fresh;
        room += LIST_GROWTH;
    }

    T* items = nullptr;
    std::size_t used = 0;
    std::size_t room = 0;
};
