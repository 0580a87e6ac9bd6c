#include "world/voxelmap.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <sys/mman.h>
#include <unistd.h>

#include "base/log.h"

// Allocated once and never destroyed: the mesh workers and the block-physics thread read the
// map until the process ends, so the exit must not free it under them.
voxel_map& game_map = *new voxel_map;
std::shared_mutex& map_lock = *new std::shared_mutex;

namespace {

constexpr uint32_t LIST_INITIAL_CAPACITY = 512;
constexpr uint32_t KEY_COLUMN_MASK = ~0xFFu;  // the key bits that name the column
constexpr uint32_t VXL_COLOR_MASK = 0xFFFFFF;
constexpr uint32_t VXL_FOURTH_BYTE = 0x7F000000;  // what every written colour carries on top
// The file writer hands the file 1024 bytes at a time from a 2048-byte staging buffer.
constexpr size_t FILE_BLOCK_BYTES = 1024;
constexpr size_t FILE_STAGING_BYTES = 2048;

struct voxel_position {
    uint32_t x, y, z;
};

// Faults in the whole pages of [start, start + bytes) that are about to be written, in one
// call: a fresh map writes a thousand pages, and taking each one's fault on the first write
// costs the empty map more than building it. A kernel without MADV_POPULATE_WRITE (before
// 5.14) leaves the pages to fault one by one, as they would anyway.
void prefault_for_writing(void* start, size_t bytes)
{
#ifdef MADV_POPULATE_WRITE
    static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t first = (reinterpret_cast<uintptr_t>(start) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(start) + bytes) & ~(page - 1);
    if (end > first)
        madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
    (void)start;
    (void)bytes;
#endif
}

// --- solid bitmap ---

size_t voxel_bit(const voxel_map& m, uint32_t x, uint32_t y, uint32_t z)
{
    return z + size_t{m.size_z} * (x + size_t{m.size_x} * y);
}

bool bit_test(const std::vector<uint32_t>& words, size_t bit)
{
    return words[bit >> 5] >> (bit & 31) & 1;
}

void bit_set(std::vector<uint32_t>& words, size_t bit)
{
    words[bit >> 5] |= 1u << (bit & 31);
}

void bit_clear(std::vector<uint32_t>& words, size_t bit)
{
    words[bit >> 5] &= ~(1u << (bit & 31));
}

// Sets bits [from, to) to value. The air of most columns lies in one or two words: their
// edges are masked once, and only longer runs loop. Inlined into the map read's loop, where
// a call for every span costs a sixth of the read.
template <bool value>
[[gnu::always_inline]] inline void bits_assign_range(uint32_t* words, size_t from, size_t to)
{
    if (from >= to)
        return;
    const size_t first = from >> 5, last = (to - 1) >> 5;
    const uint32_t head = ~0u << (from & 31);
    const uint32_t tail = ~0u >> (31 - ((to - 1) & 31));
    auto assign = [words](size_t i, uint32_t mask) { words[i] = value ? words[i] | mask : words[i] & ~mask; };
    if (first == last) {
        assign(first, head & tail);
        return;
    }
    assign(first, head);
    std::fill(words + first + 1, words + last, value ? ~0u : 0u);
    assign(last, tail);
}

[[gnu::always_inline]] inline void bits_clear_range(uint32_t* words, size_t from, size_t to)
{
    bits_assign_range<false>(words, from, to);
}

[[gnu::always_inline]] inline void bits_set_range(uint32_t* words, size_t from, size_t to)
{
    bits_assign_range<true>(words, from, to);
}

// The first bit in [from, to) that holds value; to when there is none.
size_t bits_find(const std::vector<uint32_t>& words, size_t from, size_t to, bool value)
{
    while (from < to) {
        const uint32_t low = from & 31;
        const uint32_t word = (value ? words[from >> 5] : ~words[from >> 5]) >> low;
        if (word != 0)
            return std::min(to, from + std::countr_zero(word));
        from += 32 - low;
    }
    return to;
}

bool solid_at(const voxel_map& m, voxel_position p)
{
    return bit_test(m.solid, voxel_bit(m, p.x, p.y, p.z));
}

// Coordinates are reduced as unsigned numbers, so -1 becomes size - 1 for power-of-two
// sizes. Most callers pass values inside the map, which skip the division.
uint32_t wrap(int v, uint32_t size)
{
    const uint32_t u = static_cast<uint32_t>(v);
    return u < size ? u : u % size;
}

uint32_t wrap_next(uint32_t v, uint32_t size)
{
    return v + 1 == size ? 0 : v + 1;
}

uint32_t wrap_previous(uint32_t v, uint32_t size)
{
    return v == 0 ? size - 1 : v - 1;
}

bool in_bounds(uint32_t sx, uint32_t sy, uint32_t sz, int x, int y, int z)
{
    return x >= 0 && y >= 0 && z >= 0 && static_cast<uint32_t>(x) < sx &&
           static_cast<uint32_t>(y) < sy && static_cast<uint32_t>(z) < sz;
}

// --- colour lists ---

size_t chunk_index(const voxel_map& m, uint32_t x, uint32_t y)
{
    const uint32_t per_row = (m.size_x + VOXEL_CHUNK_COLUMNS - 1) / VOXEL_CHUNK_COLUMNS;
    return size_t{y / VOXEL_CHUNK_COLUMNS} * per_row + x / VOXEL_CHUNK_COLUMNS;
}

void list_reallocate(voxel_chunk_list& list, uint32_t capacity)
{
    std::unique_ptr<voxel_entry[], voxel_entries_release> entries(new voxel_entry[capacity]);
    std::copy_n(list.entries.get(), list.count, entries.get());
    list.entries = std::move(entries);
    list.capacity = capacity;
}

// Doubling from a capacity that removals shrank to zero must still make room.
void list_make_room(voxel_chunk_list& list)
{
    if (list.count == list.capacity)
        list_reallocate(list, list.capacity ? list.capacity * 2 : 1);
}

// The first entry whose key is not below key. Branch-free halving with both possible next
// probes prefetched: a colour query's cost is the chain of cache misses down one list.
const voxel_entry* entries_lower_bound(const voxel_entry* begin, const voxel_entry* end,
                                       uint32_t key)
{
    size_t length = static_cast<size_t>(end - begin);
    if (length == 0)
        return begin;
    const voxel_entry* base = begin;
    while (length > 1) {
        const size_t half = length / 2;
        __builtin_prefetch(base + half / 2);
        __builtin_prefetch(base + half + half / 2);
        base = base[half].key < key ? base + half : base;
        length -= half;
    }
    return base + (base->key < key);
}

// The same from a cursor that only moves forward: steps that double from `from` bracket the
// key, so a walk over ascending keys pays for the distance it moves, not for the list.
const voxel_entry* entries_gallop(const voxel_entry* from, const voxel_entry* end, uint32_t key)
{
    size_t step = 1;
    while (step < static_cast<size_t>(end - from) && from[step - 1].key < key) {
        from += step;
        step *= 2;
    }
    return entries_lower_bound(from, from + std::min(step, static_cast<size_t>(end - from)), key);
}

const voxel_entry* entries_find(const voxel_entry* begin, const voxel_entry* end, uint32_t key)
{
    const voxel_entry* it = entries_lower_bound(begin, end, key);
    return it != end && it->key == key ? it : nullptr;
}

const voxel_entry* list_find(const voxel_chunk_list& list, uint32_t key)
{
    return entries_find(list.entries.get(), list.entries.get() + list.count, key);
}

// An equal key takes the new colour; otherwise the entry goes in at its sorted place.
void list_insert(voxel_chunk_list& list, uint32_t key, uint32_t color)
{
    const size_t at =
        entries_lower_bound(list.entries.get(), list.entries.get() + list.count, key) -
        list.entries.get();
    if (at < list.count && list.entries[at].key == key) {
        list.entries[at].color = color;
        return;
    }
    list_make_room(list);
    voxel_entry* begin = list.entries.get();
    std::move_backward(begin + at, begin + list.count, begin + list.count + 1);
    begin[at] = {key, color};
    ++list.count;
}

void list_remove(voxel_chunk_list& list, uint32_t key)
{
    const voxel_entry* found = list_find(list, key);
    if (!found)
        return;
    voxel_entry* begin = list.entries.get();
    std::move(begin + (found - begin) + 1, begin + list.count, begin + (found - begin));
    --list.count;
    if (list.capacity >= 4 * list.count)
        list_reallocate(list, list.capacity / 2);
}

// Drops the entries whose keys are in keys (ascending) in one pass over the list.
void list_remove_sorted(voxel_chunk_list& list, std::span<const uint32_t> keys)
{
    voxel_entry* begin = list.entries.get();
    uint32_t kept = 0;
    std::size_t k = 0;
    for (uint32_t i = 0; i < list.count; ++i) {
        while (k < keys.size() && keys[k] < begin[i].key)
            ++k;
        if (k < keys.size() && keys[k] == begin[i].key)
            continue;
        begin[kept++] = begin[i];
    }
    list.count = kept;
    while (list.capacity > 0 && list.capacity >= 4 * list.count)
        list_reallocate(list, list.capacity / 2);
}

voxel_chunk_list& list_of(voxel_map& m, voxel_position p)
{
    return m.chunks[chunk_index(m, p.x, p.y)];
}

void insert_entry(voxel_map& m, voxel_position p, uint32_t color)
{
    list_insert(list_of(m, p), voxel_key(p.x, p.y, p.z), color);
}

// Air never holds an entry, so only a solid voxel's list is searched.
void remove_entry(voxel_map& m, voxel_position p)
{
    if (solid_at(m, p))
        list_remove(list_of(m, p), voxel_key(p.x, p.y, p.z));
}

bool has_entry(const voxel_map& m, voxel_position p)
{
    return list_find(m.chunks[chunk_index(m, p.x, p.y)], voxel_key(p.x, p.y, p.z)) != nullptr;
}

// --- edits ---

bool exposed_at(const voxel_map& m, voxel_position p)
{
    return voxel_map_is_exposed(&m, static_cast<int>(p.x), static_cast<int>(p.y),
                                static_cast<int>(p.z));
}

// The six face neighbours inside the map, x and y wrapped, in the order the edits visit
// them: y + 1, y - 1, x + 1, x - 1, z + 1, z - 1.
size_t neighbours(const voxel_map& m, voxel_position p, std::array<voxel_position, 6>& out)
{
    const uint32_t sx = m.size_x, sy = m.size_y;
    size_t n = 0;
    out[n++] = {p.x, wrap_next(p.y, sy), p.z};
    out[n++] = {p.x, wrap_previous(p.y, sy), p.z};
    out[n++] = {wrap_next(p.x, sx), p.y, p.z};
    out[n++] = {wrap_previous(p.x, sx), p.y, p.z};
    if (p.z + 1 < m.size_z)
        out[n++] = {p.x, p.y, p.z + 1};
    if (p.z > 0)
        out[n++] = {p.x, p.y, p.z - 1};
    return n;
}

// Whether any of the six neighbours is solid, from bit offsets alone: the voxels of a removed
// piece mostly face only air and one another, and most of them need no further look.
bool solid_beside(const voxel_map& m, voxel_position p)
{
    const size_t bit = voxel_bit(m, p.x, p.y, p.z);
    const size_t row = m.size_z, layer = size_t{m.size_z} * m.size_x;
    const size_t next_x = p.x + 1 == m.size_x ? bit - (m.size_x - 1) * row : bit + row;
    const size_t previous_x = p.x == 0 ? bit + (m.size_x - 1) * row : bit - row;
    const size_t next_y = p.y + 1 == m.size_y ? bit - (m.size_y - 1) * layer : bit + layer;
    const size_t previous_y = p.y == 0 ? bit + (m.size_y - 1) * layer : bit - layer;
    return bit_test(m.solid, next_x) || bit_test(m.solid, previous_x) || bit_test(m.solid, next_y) ||
           bit_test(m.solid, previous_y) || (p.z + 1 < m.size_z && bit_test(m.solid, bit + 1)) ||
           (p.z > 0 && bit_test(m.solid, bit - 1));
}

// --- reading VXL ---

uint32_t read_color(const uint8_t* at)
{
    return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

// Growing once per run keeps the doubling steps the same as appending one by one.
[[gnu::noinline]] void list_grow_for(voxel_chunk_list& list, uint32_t count)
{
    while (list.capacity - list.count < count)
        list_reallocate(list, list.capacity ? list.capacity * 2 : 1);
}

// Appends colour words for consecutive voxels from first_key on. Runs on every span of a
// map being read, so the rare growth stays out of line.
inline void append_colors(voxel_chunk_list& list, uint32_t first_key, uint32_t count, const uint8_t* colors)
{
    if (list.capacity - list.count < count) [[unlikely]]
        list_grow_for(list, count);
    voxel_entry* out = list.entries.get() + list.count;
    for (uint32_t i = 0; i < count; ++i)
        out[i] = {first_key + i, read_color(colors + 4 * i)};
    list.count += count;
}

// Reads the spans of column (x, y) starting at p: clears its air and appends its colours.
// Malformed when the span bytes point outside the column or do not descend: such a file has
// no meaning, and reading on would write outside the bitmap or leave the list unsorted, so
// the map stops there as it does where the data ends.
// The caller passes the column's list, the map's bitmap words and the bit of the column's
// voxel z = 0, which stay the same over a whole read.
inline voxel_read_status read_column(voxel_map& m, std::span<const uint8_t> data, size_t& p,
                                     voxel_chunk_list& list, uint32_t x, uint32_t y, uint32_t* bits,
                                     size_t column_bit)
{
    uint32_t next_z = 0;  // the first voxel that no earlier span of this column describes
    for (;;) {
        if (p + 3 >= data.size())
            return VOXEL_READ_ENDS_EARLY;
        const uint32_t n = data[p], s = data[p + 1], e = data[p + 2], a = data[p + 3];
        if (e + 1 < s || e + 1 > m.size_z || s < next_z)
            return VOXEL_READ_MALFORMED;
        const uint32_t top = e + 1 - s;
        if (n != 0 && n < top + 1)
            return VOXEL_READ_MALFORMED;  // the top colours would run into the next span
        const size_t span_bytes = n != 0 ? 4 * size_t{n} : 4 * size_t{top + 1};
        if (p + span_bytes - 1 >= data.size())
            return VOXEL_READ_ENDS_EARLY;
        if (a < s) {
            if (a < next_z)
                return VOXEL_READ_MALFORMED;
            bits_clear_range(bits, column_bit + a, column_bit + s);
        }
        append_colors(list, voxel_key(x, y, s), top, data.data() + p + 4);
        next_z = e + 1;
        if (n == 0) {
            p += span_bytes;
            return VOXEL_READ_COMPLETE;
        }
        const size_t q = p + span_bytes;
        if (q + 3 >= data.size())
            return VOXEL_READ_ENDS_EARLY;
        // The bottom colours end the span and belong to the voxels right above the next
        // span's air.
        const uint32_t bottom = n - 1 - top;
        const uint32_t next_air = data[q + 3];
        if (bottom > 0) {
            if (next_air < bottom || next_air - bottom < next_z || next_air > m.size_z)
                return VOXEL_READ_MALFORMED;
            append_colors(list, voxel_key(x, y, next_air - bottom), bottom,
                          data.data() + q - 4 * bottom);
            next_z = next_air;
        }
        p = q;
    }
}

// The 32 bits from bit on (fewer at the end of words, the rest clear).
uint32_t bits_get32(const std::vector<uint32_t>& words, size_t bit)
{
    const size_t i = bit >> 5;
    const uint32_t shift = bit & 31;
    if (shift == 0)
        return words[i];
    const uint32_t high = i + 1 < words.size() ? words[i + 1] << (32 - shift) : 0;
    return words[i] >> shift | high;
}

// Gives the default colour to every bare solid voxel of column a that faces air in
// column b on the other side of the wrapped border. Most border voxels face their own
// kind, so the columns are compared 32 voxels at a time.
void colour_border_column(voxel_map& m, voxel_position a, voxel_position b)
{
    const size_t a_bit = voxel_bit(m, a.x, a.y, 0), b_bit = voxel_bit(m, b.x, b.y, 0);
    for (uint32_t z0 = 0; z0 < m.size_z; z0 += 32) {
        const uint32_t in_column = m.size_z - z0 >= 32 ? ~0u : (1u << (m.size_z - z0)) - 1;
        for (uint32_t facing = bits_get32(m.solid, a_bit + z0) & ~bits_get32(m.solid, b_bit + z0) & in_column;
             facing != 0; facing &= facing - 1) {
            const uint32_t z = z0 + static_cast<uint32_t>(std::countr_zero(facing));
            if (!has_entry(m, {a.x, a.y, z}))
                insert_entry(m, {a.x, a.y, z}, VOXEL_DEFAULT_COLOR);
        }
    }
}

// The world wraps, so a voxel on the border may face air on the opposite border; the file
// lists colours only for what its writer saw as exposed. A voxel's outcome depends only on
// solidity, so the border is walked column by column, which keeps the bitmap reads close.
void edge_pass(voxel_map& m)
{
    const uint32_t last_x = m.size_x - 1, last_y = m.size_y - 1;
    for (uint32_t x = 0; x < m.size_x; ++x) {
        colour_border_column(m, {x, 0, 0}, {x, last_y, 0});
        colour_border_column(m, {x, last_y, 0}, {x, 0, 0});
    }
    for (uint32_t y = 0; y < m.size_y; ++y) {
        colour_border_column(m, {0, y, 0}, {last_x, y, 0});
        colour_border_column(m, {last_x, y, 0}, {0, y, 0});
    }
}

bool sizes_valid(uint32_t sx, uint32_t sy, uint32_t sz)
{
    return sx > 0 && sy > 0 && sz > 0 && sx <= VOXEL_MAX_SIZE_XY && sy <= VOXEL_MAX_SIZE_XY &&
           sz <= VOXEL_MAX_SIZE_Z;
}

}  // namespace

// One block for the first buffers of all of a map's lists, which a map read or the empty
// map writes into all at once: side by side, they touch no more pages than they fill. A
// colour query's search starts in the middle of a list; with slots a whole 4 KiB apart those
// first probes of all lists would share a few cache sets, so each slot starts a cache line
// further on.
struct voxel_entry_slab {
    static constexpr size_t STRIDE = LIST_INITIAL_CAPACITY + 64 / sizeof(voxel_entry);

    explicit voxel_entry_slab(size_t slot_count)
        : slots(slot_count), entries(std::make_unique_for_overwrite<voxel_entry[]>(slots * STRIDE))
    {
    }

    voxel_entry* slot(size_t i) const { return entries.get() + i * STRIDE; }

    const size_t slots;
    const std::unique_ptr<voxel_entry[]> entries;
};

namespace {

// The storage of the map freed last. A map change builds the new map before it frees the old
// one, so the map after next takes this over and fills memory already touched: faulting in
// the pages of a fresh bitmap and of a thousand lists costs more than reading the map.
struct spare_storage {
    std::mutex lock;
    std::shared_ptr<voxel_entry_slab> slab;
    std::vector<voxel_chunk_list> chunks;
    std::vector<uint32_t> solid;
};

// Never destroyed, like game_map, which may be freed at exit after this file's statics.
spare_storage& spare()
{
    static spare_storage& storage = *new spare_storage;
    return storage;
}

void spare_take(voxel_map& m)
{
    std::lock_guard hold(spare().lock);
    m.slab.swap(spare().slab);
    m.chunks.swap(spare().chunks);
    m.solid.swap(spare().solid);
}

// Gives the map's storage to the spare; the spare's previous storage is freed, outside the lock.
void spare_give(voxel_map& m)
{
    std::shared_ptr<voxel_entry_slab> slab = std::move(m.slab);
    std::vector<voxel_chunk_list> chunks = std::move(m.chunks);
    std::vector<uint32_t> solid = std::move(m.solid);
    m.chunks.clear();
    m.solid.clear();
    if (chunks.empty())
        return;
    std::lock_guard hold(spare().lock);
    slab.swap(spare().slab);
    chunks.swap(spare().chunks);
    solid.swap(spare().solid);
}

// Sizes the lists (emptied, each with room for at least the initial count) and the bitmap,
// reusing the storage the map has or the spare offers. The bitmap's bits are left as that
// storage holds them: the callers write every word, row by row. True when the lists' slab is
// new, its pages not yet touched.
bool map_allocate(voxel_map& m, uint32_t sx, uint32_t sy, uint32_t sz)
{
    m.size_x = sx;
    m.size_y = sy;
    m.size_z = sz;
    m.serialisations = 0;
    const size_t lists = size_t{(sx + VOXEL_CHUNK_COLUMNS - 1) / VOXEL_CHUNK_COLUMNS} *
                         ((sy + VOXEL_CHUNK_COLUMNS - 1) / VOXEL_CHUNK_COLUMNS);
    if (lists > 0 && m.chunks.empty())
        spare_take(m);
    const bool new_slab = !m.slab || m.slab->slots != lists;
    if (new_slab) {
        m.chunks.clear();  // their first buffers may lie in the slab being replaced
        m.slab = lists > 0 ? std::make_shared<voxel_entry_slab>(lists) : nullptr;
    }
    m.chunks.resize(lists);
    for (size_t i = 0; i < lists; ++i) {
        voxel_chunk_list& list = m.chunks[i];
        list.count = 0;
        // Lists that grew keep their larger buffers; the others take their slots again.
        if (list.capacity < LIST_INITIAL_CAPACITY) {
            list.entries = {m.slab->slot(i), voxel_entries_release{false}};
            list.capacity = LIST_INITIAL_CAPACITY;
        }
    }
    const size_t bits = size_t{sx} * sy * sz;
    const size_t words = (bits + 31) / 32;
    if (m.solid.capacity() < words) {
        m.solid.reserve(words);
        prefault_for_writing(m.solid.data(), words * sizeof(uint32_t));
    }
    m.solid.resize(words);
    if (bits % 32 != 0)
        m.solid.back() = 0;  // the bits past the map's end stay clear
    return new_slab;
}

// The empty map: one default-coloured bottom layer under air. Every bottom voxel faces air
// above (or the sky), so each holds an entry, appended in list order. A list needs room for
// one entry per column, so the lists lie packed in the front of the slab, which leaves the
// rest of it untouched at start-up; the next map read gives them their whole slots again.
void build_empty(voxel_map& m, bool new_slab)
{
    constexpr uint32_t PER_LIST = VOXEL_CHUNK_COLUMNS * VOXEL_CHUNK_COLUMNS;
    static_assert(PER_LIST <= LIST_INITIAL_CAPACITY);
    if (new_slab)
        prefault_for_writing(m.slab->slot(0), m.chunks.size() * PER_LIST * sizeof(voxel_entry));
    for (size_t i = 0; i < m.chunks.size(); ++i)
        m.chunks[i].entries = {m.slab->slot(0) + i * PER_LIST, voxel_entries_release{false}};
    for (voxel_chunk_list& list : m.chunks)
        list.capacity = PER_LIST;
    const uint32_t bottom = m.size_z - 1;
    const size_t row_bits = size_t{m.size_x} * m.size_z;
    for (uint32_t y = 0; y < m.size_y; ++y) {
        voxel_chunk_list* row_lists = &m.chunks[chunk_index(m, 0, y)];
        bits_clear_range(m.solid.data(), y * row_bits, (y + 1) * row_bits);  // in the cache for the bits set next
        for (uint32_t x = 0; x < m.size_x; ++x) {
            bit_set(m.solid, voxel_bit(m, x, y, bottom));
            voxel_chunk_list& list = row_lists[x / VOXEL_CHUNK_COLUMNS];
            list.entries[list.count++] = {voxel_key(x, y, bottom), VOXEL_DEFAULT_COLOR};
        }
    }
}

// --- writing VXL ---

void encoder_start(voxel_map_encoder& encoder, const voxel_map* map)
{
    encoder.map = map;
    encoder.cursors.assign(map->chunks.size(), 0);
    encoder.next_column = 0;
}

bool encoder_done(const voxel_map_encoder& encoder)
{
    return encoder.next_column >= encoder.map->size_x * encoder.map->size_y;
}

// Span starts strictly descend, so a column takes at most size_z + 1 headers and size_z
// colour words.
constexpr size_t VXL_COLUMN_MAX_BYTES = 4 * (VOXEL_MAX_SIZE_Z + 1) + 4 * VOXEL_MAX_SIZE_Z;

// One column's spans. Stored voxels that follow air become a span's top colours, a stored
// run inside solid material becomes the bottom colours of a span followed by one with no
// air, and a stored run that reaches the bottom layer is the top run of the last span.
class column_encoder {
public:
    column_encoder(const voxel_map& m, uint32_t x, uint32_t y, uint32_t& cursor)
        : m_(m), list_(m.chunks[chunk_index(m, x, y)]), column_key_(voxel_key(x, y, 0)),
          column_bit_(voxel_bit(m, x, y, 0)), cursor_(cursor)
    {
    }

    std::span<const uint8_t> run()
    {
        const uint32_t size_z = m_.size_z;
        uint32_t air = 0;  // where the next span's air begins
        for (bool first = true;; first = false) {
            const uint32_t o = find(air, true);
            const uint32_t top = run_length(o);
            const uint32_t end = o + top;
            // A column that starts with a solid voxel without colour cannot say so with
            // A = 0 (E would be -1); a span starting below it with no air keeps it solid.
            const uint32_t s = first && o == 0 && top == 0 ? 1 : o;
            const size_t header = length_;
            put(0, s, s + top - 1, first ? (s > o ? s : 0) : air);
            put_colors(top);
            // The solid part stops at the next air or stored voxel.
            const uint32_t f = std::min(find(end, false), stored_z(0));
            if (f == size_z)
                return {bytes_.data(), length_};
            const uint32_t bottom = stored_z(0) == f ? run_length(f) : 0;
            if (bottom > 0 && f + bottom < size_z) {
                bytes_[header] = static_cast<uint8_t>(top + bottom + 1);
                put_colors(bottom);
                air = f + bottom;
            } else {
                bytes_[header] = static_cast<uint8_t>(top + 1);
                air = f;
            }
        }
    }

private:
    // z of the stored voxel `ahead` entries past the cursor; size_z past the column's last.
    uint32_t stored_z(uint32_t ahead) const
    {
        const uint32_t i = cursor_ + ahead;
        if (i >= list_.count || (list_.entries[i].key & KEY_COLUMN_MASK) != column_key_)
            return m_.size_z;
        return list_.entries[i].key & ~KEY_COLUMN_MASK;
    }

    // How many stored voxels follow one another from z on.
    uint32_t run_length(uint32_t z) const
    {
        uint32_t n = 0;
        while (z + n < m_.size_z && stored_z(n) == z + n)
            ++n;
        return n;
    }

    // The first z at or below `from` whose voxel is solid (or air); size_z when none.
    uint32_t find(uint32_t from, bool solid) const
    {
        return static_cast<uint32_t>(
            bits_find(m_.solid, column_bit_ + from, column_bit_ + m_.size_z, solid) - column_bit_);
    }

    void put(uint32_t b0, uint32_t b1, uint32_t b2, uint32_t b3)
    {
        bytes_[length_] = static_cast<uint8_t>(b0);
        bytes_[length_ + 1] = static_cast<uint8_t>(b1);
        bytes_[length_ + 2] = static_cast<uint8_t>(b2);
        bytes_[length_ + 3] = static_cast<uint8_t>(b3);
        length_ += 4;
    }

    void put_colors(uint32_t count)
    {
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t c = (list_.entries[cursor_++].color & VXL_COLOR_MASK) | VXL_FOURTH_BYTE;
            put(c, c >> 8, c >> 16, c >> 24);
        }
    }

    const voxel_map& m_;
    const voxel_chunk_list& list_;
    const uint32_t column_key_;
    const size_t column_bit_;
    uint32_t& cursor_;
    size_t length_ = 0;
    std::array<uint8_t, VXL_COLUMN_MAX_BYTES> bytes_;  // last, so an overrun leaves the object
};

// Appends the next column in file order to out.
void encoder_put_column(voxel_map_encoder& encoder, std::vector<uint8_t>& out)
{
    const voxel_map& m = *encoder.map;
    const uint32_t x = encoder.next_column % m.size_x, y = encoder.next_column / m.size_x;
    column_encoder column(m, x, y, encoder.cursors[chunk_index(m, x, y)]);
    const std::span<const uint8_t> bytes = column.run();
    out.insert(out.end(), bytes.begin(), bytes.end());
    ++encoder.next_column;
}

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

// --- creation ---

bool voxel_map_create(voxel_map* map, uint32_t size_x, uint32_t size_y, uint32_t size_z,
                      const uint8_t* data, size_t length)
{
    if (data) {
        const voxel_read_status status = voxel_map_read(map, size_x, size_y, size_z, data, length).status;
        return status == VOXEL_READ_COMPLETE || status == VOXEL_READ_LEFT_OVER;
    }
    if (!map)
        return false;
    if (!sizes_valid(size_x, size_y, size_z)) {
        map_allocate(*map, 0, 0, 0);
        return false;
    }
    build_empty(*map, map_allocate(*map, size_x, size_y, size_z));
    return true;
}

voxel_map_read_report voxel_map_read(voxel_map* map, uint32_t size_x, uint32_t size_y, uint32_t size_z,
                                     const uint8_t* data, size_t length)
{
    voxel_map_read_report report;
    report.columns = size_t{size_x} * size_y;
    if (!map || !data) {
        report.status = VOXEL_READ_REFUSED;
        return report;
    }
    if (!sizes_valid(size_x, size_y, size_z)) {
        map_allocate(*map, 0, 0, 0);
        report.status = VOXEL_READ_REFUSED;
        return report;
    }
    // Each row of the bitmap is filled solid right before its columns clear their air, while
    // it is in the nearest cache, so the bitmap goes through memory once.
    map_allocate(*map, size_x, size_y, size_z);
    uint32_t* bits = map->solid.data();
    const size_t row_bits = size_t{size_x} * size_z;
    const std::span<const uint8_t> bytes(data, length);
    size_t p = 0;
    for (uint32_t y = 0; y < size_y; ++y) {
        voxel_chunk_list* row_lists = &map->chunks[chunk_index(*map, 0, y)];
        bits_set_range(bits, y * row_bits, (y + 1) * row_bits);
        for (uint32_t x = 0; x < size_x; ++x) {
            const size_t start = p;
            const voxel_read_status status =
                read_column(*map, bytes, p, row_lists[x / VOXEL_CHUNK_COLUMNS], x, y, bits, voxel_bit(*map, x, y, 0));
            if (status != VOXEL_READ_COMPLETE) [[unlikely]] {
                // The rows not reached stay solid without entries.
                bits_set_range(bits, (y + 1) * row_bits, size_y * row_bits);
                report.status = status;
                report.offset = start;
                report.columns_read = size_t{y} * size_x + x;
                return report;
            }
        }
    }
    report.columns_read = report.columns;
    edge_pass(*map);
    report.offset = p;
    report.left_over = length - p;
    if (report.left_over > 0)
        report.status = VOXEL_READ_LEFT_OVER;
    return report;
}

std::string voxel_map_read_problem(const voxel_map_read_report& report)
{
    char text[160];
    switch (report.status) {
    case VOXEL_READ_ENDS_EARLY:
        std::snprintf(text, sizeof text, "ends early, in column %zu of %zu (byte %zu); showing what could be read",
                      report.columns_read + 1, report.columns, report.offset);
        return text;
    case VOXEL_READ_MALFORMED:
        std::snprintf(text, sizeof text,
                      "has a malformed span in column %zu of %zu (byte %zu); showing what could be read",
                      report.columns_read + 1, report.columns, report.offset);
        return text;
    case VOXEL_READ_LEFT_OVER:
        std::snprintf(text, sizeof text, "has %zu bytes left over after the last column (byte %zu); ignoring them",
                      report.left_over, report.offset);
        return text;
    case VOXEL_READ_REFUSED:
        return "cannot be read at this map size";
    default:
        return "";
    }
}

void voxel_map_swap(voxel_map* a, voxel_map* b)
{
    std::swap(a->size_x, b->size_x);
    std::swap(a->size_y, b->size_y);
    std::swap(a->size_z, b->size_z);
    a->slab.swap(b->slab);
    a->chunks.swap(b->chunks);
    a->solid.swap(b->solid);
}

void voxel_map_free(voxel_map* map)
{
    if (!map)
        return;
    spare_give(*map);
    map->size_x = map->size_y = map->size_z = 0;
}

// --- queries ---

bool voxel_map_is_solid(const voxel_map* map, int x, int y, int z)
{
    if (z < 0)
        return false;
    if (!map || static_cast<uint32_t>(z) >= map->size_z)
        return true;
    return bit_test(map->solid,
                    voxel_bit(*map, wrap(x, map->size_x), wrap(y, map->size_y), z));
}

uint32_t voxel_map_get_color(const voxel_map* map, int x, int y, int z)
{
    if (!voxel_map_in_bounds(map, x, y, z))
        return 0;
    const voxel_position p{static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                           static_cast<uint32_t>(z)};
    if (!solid_at(*map, p))
        return 0;
    const voxel_entry* e = list_find(map->chunks[chunk_index(*map, p.x, p.y)], voxel_key(p.x, p.y, p.z));
    return e ? e->color : VOXEL_DEFAULT_COLOR;
}

void voxel_map_get_colors(const voxel_map* map, std::span<voxel_entry> voxels)
{
    const voxel_chunk_list* list = nullptr;
    const voxel_entry* cursor = nullptr;
    for (voxel_entry& v : voxels) {
        const uint32_t x = v.key >> 8 & 0xFFF, y = v.key >> 20, z = v.key & 0xFF;
        if (!voxel_map_in_bounds(map, static_cast<int>(x), static_cast<int>(y), static_cast<int>(z)) ||
            !solid_at(*map, {x, y, z})) {
            v.color = 0;
            continue;
        }
        const voxel_chunk_list& here = map->chunks[chunk_index(*map, x, y)];
        // Another list, or a key that may lie behind the cursor: the walk starts at the front.
        if (&here != list || (cursor != here.entries.get() && cursor[-1].key >= v.key)) {
            list = &here;
            cursor = here.entries.get();
        }
        const voxel_entry* end = here.entries.get() + here.count;
        cursor = entries_gallop(cursor, end, v.key);
        v.color = cursor != end && cursor->key == v.key ? cursor->color : VOXEL_DEFAULT_COLOR;
    }
}

bool voxel_map_is_exposed(const voxel_map* map, int x, int y, int z)
{
    if (!map)
        return false;
    if (z < 0)
        return true;
    const uint32_t uz = static_cast<uint32_t>(z);
    if (uz < map->size_z) {
        const uint32_t sx = map->size_x, sy = map->size_y;
        const uint32_t wx = wrap(x, sx), wy = wrap(y, sy);
        if (!solid_at(*map, {wrap_next(wx, sx), wy, uz}) ||
            !solid_at(*map, {wrap_previous(wx, sx), wy, uz}) ||
            !solid_at(*map, {wx, wrap_next(wy, sy), uz}) ||
            !solid_at(*map, {wx, wrap_previous(wy, sy), uz}))
            return true;
    }
    if (uz + 1 < map->size_z && !voxel_map_is_solid(map, x, y, z + 1))
        return true;
    if (z == 0)
        return true;
    return uz - 1 < map->size_z && !voxel_map_is_solid(map, x, y, z - 1);
}

bool voxel_map_in_bounds(const voxel_map* map, int x, int y, int z)
{
    return map && in_bounds(map->size_x, map->size_y, map->size_z, x, y, z);
}

bool voxel_map_column_top(const voxel_map* map, int x, int y, voxel_column_top* out)
{
    if (!out || !voxel_map_in_bounds(map, x, y, 0))
        return false;
    const voxel_chunk_list& list = map->chunks[chunk_index(*map, x, y)];
    const uint32_t column_key = voxel_key(x, y, 0);
    const voxel_entry* end = list.entries.get() + list.count;
    const voxel_entry* it = entries_lower_bound(list.entries.get(), end, column_key);
    if (it == end || (it->key & KEY_COLUMN_MASK) != column_key)
        return false;
    *out = {it->color, static_cast<int>(it->key & ~KEY_COLUMN_MASK)};
    return true;
}

// --- edits ---

void voxel_map_set_block(voxel_map* map, int x, int y, int z, uint32_t color)
{
    if (!voxel_map_in_bounds(map, x, y, z))
        return;
    const voxel_position p{static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                           static_cast<uint32_t>(z)};
    bit_set(map->solid, voxel_bit(*map, p.x, p.y, p.z));
    if (exposed_at(*map, p))
        insert_entry(*map, p, color);
    std::array<voxel_position, 6> around;
    const size_t n = neighbours(*map, p, around);
    for (size_t i = 0; i < n; ++i)
        if (!exposed_at(*map, around[i]))
            remove_entry(*map, around[i]);
}

void voxel_map_remove_block(voxel_map* map, int x, int y, int z)
{
    if (!voxel_map_in_bounds(map, x, y, z) || static_cast<uint32_t>(z) + 1 >= map->size_z)
        return;
    const voxel_position p{static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                           static_cast<uint32_t>(z)};
    std::array<voxel_position, 6> around;
    const size_t n = neighbours(*map, p, around);
    std::array<bool, 6> buried{};
    for (size_t i = 0; i < n; ++i)
        buried[i] = solid_at(*map, around[i]) && !exposed_at(*map, around[i]);
    remove_entry(*map, p);
    bit_clear(map->solid, voxel_bit(*map, p.x, p.y, p.z));
    // Buried colours are kept nowhere, so opened faces show the default colour.
    for (size_t i = 0; i < n; ++i)
        if (buried[i] && exposed_at(*map, around[i]))
            insert_entry(*map, around[i], VOXEL_DEFAULT_COLOR);
}

// Exposed solid voxels hold an entry and buried ones none, so a solid neighbour that is
// exposed afterwards and has no entry was buried before the removals began.
// Each touched chunk list is compacted once, instead of shifting its tail for every voxel.
void voxel_map_remove_blocks(voxel_map* map, std::span<const std::array<int, 3>> cells)
{
    std::vector<voxel_position> removed;
    removed.reserve(cells.size());
    std::vector<uint64_t> chunk_keys;  // chunk index in the high half, voxel key in the low
    chunk_keys.reserve(cells.size());
    for (const auto& [x, y, z] : cells) {
        if (!voxel_map_in_bounds(map, x, y, z) || static_cast<uint32_t>(z) + 1 >= map->size_z)
            continue;
        const voxel_position p{static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(z)};
        if (!solid_at(*map, p))
            continue;
        bit_clear(map->solid, voxel_bit(*map, p.x, p.y, p.z));
        removed.push_back(p);
        chunk_keys.push_back(uint64_t{chunk_index(*map, p.x, p.y)} << 32 | voxel_key(p.x, p.y, p.z));
    }
    // Cells that come in list order already (the block-physics search sends them so) skip the sort.
    if (!std::is_sorted(chunk_keys.begin(), chunk_keys.end()))
        std::sort(chunk_keys.begin(), chunk_keys.end());
    std::vector<uint32_t> keys;
    for (std::size_t i = 0; i < chunk_keys.size();) {
        const uint64_t chunk = chunk_keys[i] >> 32;
        keys.clear();
        for (; i < chunk_keys.size() && chunk_keys[i] >> 32 == chunk; ++i)
            keys.push_back(static_cast<uint32_t>(chunk_keys[i]));
        list_remove_sorted(map->chunks[chunk], keys);
    }
    std::array<voxel_position, 6> around;
    for (const voxel_position& p : removed) {
        if (!solid_beside(*map, p))
            continue;
        const size_t n = neighbours(*map, p, around);
        for (size_t i = 0; i < n; ++i)
            if (solid_at(*map, around[i]) && !has_entry(*map, around[i]) && exposed_at(*map, around[i]))
                insert_entry(*map, around[i], VOXEL_DEFAULT_COLOR);
    }
}

// --- serialising ---

size_t voxel_map_encode(const voxel_map* map, std::vector<uint8_t>& out)
{
    out.clear();
    if (!map)
        return 0;
    voxel_map_encoder encoder;
    encoder_start(encoder, map);
    while (!encoder_done(encoder))
        encoder_put_column(encoder, out);
    return out.size();
}

namespace {

size_t write_map_file(const voxel_map* map, const char* path, int& failure)
{
    if (!map || !path)
        return 0;
    ++map->serialisations;
    voxel_map_encoder encoder;
    encoder_start(encoder, map);
    std::vector<uint8_t> staging;
    staging.reserve(FILE_STAGING_BYTES);
    size_t written = 0;
    bool ok = false;
    if (std::unique_ptr<std::FILE, file_closer> file{std::fopen(path, "wb")}) {
        ok = true;
        errno = 0;
        auto flush = [&](size_t n) {
            ok = std::fwrite(staging.data(), 1, n, file.get()) == n;
            staging.erase(staging.begin(), staging.begin() + static_cast<ptrdiff_t>(n));
            written += n;
        };
        while (ok && !encoder_done(encoder)) {
            encoder_put_column(encoder, staging);
            if (staging.size() >= FILE_BLOCK_BYTES)
                flush(FILE_BLOCK_BYTES);
        }
        if (ok && !staging.empty())
            flush(staging.size());
        ok = ok && std::fclose(file.release()) == 0;
        if (!ok) {
            failure = errno ? errno : EIO;
            log_error("failed to write '%s': %s", path, std::strerror(failure));
        }
    } else {
        failure = errno;
        log_error("failed to open '%s' for writing: %s", path, std::strerror(failure));
    }
    --map->serialisations;
    return ok ? written : 0;
}

}  // namespace

size_t voxel_map_write_file(const voxel_map* map, const char* path, int* error)
{
    int failure = EINVAL;
    const size_t written = write_map_file(map, path, failure);
    if (error)
        *error = written > 0 ? 0 : failure;
    return written;
}

bool voxel_map_stream_open(voxel_map_stream* stream, const voxel_map* map, size_t piece_size)
{
    if (!stream || !map || piece_size == 0)
        return false;
    encoder_start(stream->encoder, map);
    stream->buffer.clear();
    stream->buffer.reserve(2 * piece_size);
    stream->piece_size = piece_size;
    ++map->serialisations;
    return true;
}

size_t voxel_map_stream_read(voxel_map_stream* stream, std::span<uint8_t> destination)
{
    if (!stream || !stream->encoder.map)
        return 0;
    std::vector<uint8_t>& buffer = stream->buffer;
    while (buffer.size() < stream->piece_size && !encoder_done(stream->encoder))
        encoder_put_column(stream->encoder, buffer);
    const size_t n = std::min({stream->piece_size, buffer.size(), destination.size()});
    std::copy_n(buffer.begin(), n, destination.begin());
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(n));
    return n;
}

void voxel_map_stream_close(voxel_map_stream* stream)
{
    if (!stream || !stream->encoder.map)
        return;
    --stream->encoder.map->serialisations;
    stream->encoder = {};
    stream->buffer = {};
}

bool voxel_map_measure(uint32_t* side, uint32_t* height, const uint8_t* data, size_t length)
{
    if (!side || !height || !data || length == 0)
        return false;
    uint64_t columns = 0;
    int deepest = -1;
    for (size_t p = 0; p + 3 < length;) {
        const uint32_t n = data[p], s = data[p + 1], e = data[p + 2];
        deepest = std::max(deepest, static_cast<int>(e));
        if (n != 0) {
            p += 4 * size_t{n};
        } else {
            if (e + 1 < s)
                break;  // a last span with a negative top run would never advance
            p += 4 * size_t{e + 2 - s};
            ++columns;
        }
    }
    uint32_t root = static_cast<uint32_t>(std::sqrt(static_cast<double>(columns)));
    while (uint64_t{root} * root > columns)
        --root;
    while (uint64_t{root + 1} * (root + 1) <= columns)
        ++root;
    *side = root;
    *height = deepest < 0 ? 1 : std::bit_ceil(static_cast<uint32_t>(deepest) + 1);
    return true;
}

// --- chunk views ---

void voxel_map_view_chunk(const voxel_map* map, voxel_chunk_view* view, int x, int y)
{
    if (!map || !view || !in_bounds(map->size_x, map->size_y, 1, x, y, 0))
        return;
    view->size_x = map->size_x;
    view->size_y = map->size_y;
    view->size_z = map->size_z;
    view->solid.assign(map->solid.begin(), map->solid.end());
    const voxel_chunk_list& list = map->chunks[chunk_index(*map, x, y)];
    view->entries.assign(list.entries.get(), list.entries.get() + list.count);
}

void voxel_chunk_view_free(voxel_chunk_view* view)
{
    if (!view)
        return;
    *view = {};
}

bool voxel_chunk_view_is_solid(const voxel_chunk_view* view, int x, int y, int z)
{
    if (!view || !in_bounds(view->size_x, view->size_y, view->size_z, x, y, z))
        return true;
    return bit_test(view->solid,
                    z + size_t{view->size_z} * (x + size_t{view->size_x} * y));
}

uint32_t voxel_chunk_view_get_color(const voxel_chunk_view* view, int x, int y, int z)
{
    if (!view || !in_bounds(view->size_x, view->size_y, view->size_z, x, y, z))
        return 0;
    const voxel_entry* e = entries_find(view->entries.data(),
                                        view->entries.data() + view->entries.size(),
                                        voxel_key(x, y, z));
    return e ? e->color & VXL_COLOR_MASK : 0;
}
