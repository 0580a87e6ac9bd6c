// The map store: a world of voxel columns with solid and colour queries, single-voxel
// edits, chunk views for the mesh workers and the VXL column format of files and the wire.
// Not thread-safe: callers hold map_lock (shared for queries, views and serialising,
// exclusive for replacing game_map and for edits). Owns each map's colour lists and bitmap.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

constexpr uint32_t MAP_SIZE_X = 512;
constexpr uint32_t MAP_SIZE_Y = 512;
constexpr uint32_t MAP_SIZE_Z = 64;

// Colours here hold blue in bits 0-7, green 8-15, red 16-23 (the VXL byte order).
// The default one (red 0x67, green 0x40, blue 0x28) is what a solid voxel without an entry
// reports and what faces opened by an edit or the load-time edge pass receive.
constexpr uint32_t VOXEL_DEFAULT_COLOR = 0x674028;

// Each colour list covers a square of this many columns per side.
constexpr uint32_t VOXEL_CHUNK_COLUMNS = 16;

// A colour entry's key packs y << 20 | x << 8 | z, which bounds the sizes a map may have.
constexpr uint32_t VOXEL_MAX_SIZE_XY = 4096;
constexpr uint32_t VOXEL_MAX_SIZE_Z = 256;

constexpr uint32_t voxel_key(uint32_t x, uint32_t y, uint32_t z)
{
    return y << 20 | x << 8 | z;
}

struct voxel_entry {
    uint32_t key;
    uint32_t color;
};

// Frees a list's entries unless they are its slot in the map's slab of first buffers.
struct voxel_entries_release {
    bool owned = true;
    void operator()(voxel_entry* entries) const
    {
        if (owned)
            delete[] entries;
    }
};

// Entries sorted by ascending key: column by column (y, then x), inside a column top-down.
// Starts with room for 512 entries (its slot in the slab; in the empty map, room for its
// bottom layer), doubles when full, halves after a removal once the capacity is at least
// four times the count.
struct voxel_chunk_list {
    std::unique_ptr<voxel_entry[], voxel_entries_release> entries;
    uint32_t capacity = 0;
    uint32_t count = 0;
};

// x and y run across the ground, z downward: z = 0 is the sky-side layer, size_z - 1 the
// bottom. Solid bit number z + size_z * (x + size_x * y) is bit (n % 32) of word n / 32.
// Invariant kept by the edits: a solid voxel has an entry exactly when it is exposed.
// The lists' first buffers lie side by side in one slab, which the map shares with no other.
struct voxel_entry_slab;
struct voxel_map {
    uint32_t size_x = 0;
    uint32_t size_y = 0;
    uint32_t size_z = 0;
    std::shared_ptr<voxel_entry_slab> slab;  // before chunks, whose lists let go of it first
    std::vector<voxel_chunk_list> chunks;  // (y / 16) * ceil(size_x / 16) + x / 16
    std::vector<uint32_t> solid;
    // File writes and streams reading this map right now; they may run side by side
    // under the shared side of map_lock.
    mutable std::atomic<uint32_t> serialisations{0};
};

// A mesh worker's private copy: solidity of the whole map, colours of one chunk's columns.
struct voxel_chunk_view {
    uint32_t size_x = 0;
    uint32_t size_y = 0;
    uint32_t size_z = 0;
    std::vector<uint32_t> solid;
    std::vector<voxel_entry> entries;
};

struct voxel_column_top {
    uint32_t color;
    int z;
};

// Where an encoding stands: one read cursor per colour list and the next column in file
// order. Columns come in ascending key order, so every list is read front to back.
struct voxel_map_encoder {
    const voxel_map* map = nullptr;
    std::vector<uint32_t> cursors;
    uint32_t next_column = 0;
};

struct voxel_map_stream {
    voxel_map_encoder encoder;
    std::vector<uint8_t> buffer;
    size_t piece_size = 0;
};

// With null data builds the empty map (one default-coloured bottom layer under air), else
// reads VXL bytes as voxel_map_read does. False when the data ends early or a span is
// malformed; the record then holds what was read so far (later columns fully solid without
// entries) and must still be freed. Bytes after the last column are ignored. Sizes of 0 or
// above the key limits give false and a map of size 0.
bool voxel_map_create(voxel_map* map, uint32_t size_x, uint32_t size_y, uint32_t size_z,
                      const uint8_t* data, size_t length);

enum voxel_read_status {
    VOXEL_READ_COMPLETE = 0,
    VOXEL_READ_LEFT_OVER,   // every column read, with bytes after the last one
    VOXEL_READ_ENDS_EARLY,  // the data stops inside a column
    VOXEL_READ_MALFORMED,   // a span points outside its column or climbs back up
    VOXEL_READ_REFUSED,     // no map, no data, or sizes beyond the key limits
};

// How a read went: the whole columns read before it stopped, where the column it stopped in
// (or the left-over bytes) starts, and how many bytes follow the last column.
struct voxel_map_read_report {
    voxel_read_status status = VOXEL_READ_COMPLETE;
    size_t columns = 0;  // size_x * size_y
    size_t columns_read = 0;
    size_t offset = 0;
    size_t left_over = 0;
};

// Reads VXL bytes into map, as voxel_map_create does with data, and says how that went.
voxel_map_read_report voxel_map_read(voxel_map* map, uint32_t size_x, uint32_t size_y, uint32_t size_z,
                                     const uint8_t* data, size_t length);
// What was wrong with the data, worded to follow "Map file NAME "; "" for a complete read.
std::string voxel_map_read_problem(const voxel_map_read_report& report);
// Leaves the map of size 0. Its storage is kept for the next record that a create fills
// without storage of its own (only the storage freed last is kept), so that a map change
// reuses the previous map's memory; any thread.
void voxel_map_free(voxel_map* map);
// Exchanges the contents (sizes, slab, lists and bitmap) of two maps.
void voxel_map_swap(voxel_map* a, voxel_map* b);

// x and y wrap around; above the map is air, below it (and a null map) is solid.
bool voxel_map_is_solid(const voxel_map* map, int x, int y, int z);
// 0 outside the map (no wrapping) and for air; the default colour for an entry-less solid.
uint32_t voxel_map_get_color(const voxel_map* map, int x, int y, int z);
// For many voxels at once, each entry's colour as voxel_map_get_color gives it for the voxel
// its key names. Keys that ascend within one colour list are found in one walk along the
// list rather than a search each; any order is answered correctly.
void voxel_map_get_colors(const voxel_map* map, std::span<voxel_entry> voxels);
// Whether a voxel borders air (wrapping horizontally) or the sky; never for a null map.
bool voxel_map_is_exposed(const voxel_map* map, int x, int y, int z);
bool voxel_map_in_bounds(const voxel_map* map, int x, int y, int z);
// The colour and z of the column's topmost stored voxel; false when the column is outside
// the map or has no stored voxel.
bool voxel_map_column_top(const voxel_map* map, int x, int y, voxel_column_top* out);

// Edits keep the entry invariant; coordinates outside the map are ignored, and the
// bottom layer cannot be removed. Voxels that a removal opens up show the default colour.
void voxel_map_set_block(voxel_map* map, int x, int y, int z, uint32_t color);
void voxel_map_remove_block(voxel_map* map, int x, int y, int z);
// The same for many voxels (x, y, z each), with the result of removing them one by one; the
// neighbours' colours are settled once at the end rather than after every voxel.
void voxel_map_remove_blocks(voxel_map* map, std::span<const std::array<int, 3>> cells);

// Writes the whole map as VXL; the number of bytes written, 0 when map or path is missing
// or the file cannot be written (logged). error, when given, receives the errno value of
// the failure (EINVAL for a missing map or path), 0 on success.
size_t voxel_map_write_file(const voxel_map* map, const char* path, int* error = nullptr);
// Replaces out with the whole map's VXL encoding and returns its length.
size_t voxel_map_encode(const voxel_map* map, std::vector<uint8_t>& out);

// Piecewise encoding: each read copies up to piece_size bytes; 0 only once every byte has
// been delivered. The map must stay unchanged until the stream is closed. Open refuses a
// null map or a piece size of 0.
bool voxel_map_stream_open(voxel_map_stream* stream, const voxel_map* map, size_t piece_size);
size_t voxel_map_stream_read(voxel_map_stream* stream, std::span<uint8_t> destination);
void voxel_map_stream_close(voxel_map_stream* stream);

// Guesses a VXL buffer's sizes: side = floor(sqrt(columns)), height = the smallest power
// of two above the deepest top-run end. False when an output or the data is missing.
bool voxel_map_measure(uint32_t* side, uint32_t* height, const uint8_t* data, size_t length);

// Copies the bitmap and the colour list of the chunk holding column (x, y) into view;
// nothing when the column is outside the map.
void voxel_map_view_chunk(const voxel_map* map, voxel_chunk_view* view, int x, int y);
void voxel_chunk_view_free(voxel_chunk_view* view);
// Solid outside the map and for a null view; no wrapping.
bool voxel_chunk_view_is_solid(const voxel_chunk_view* view, int x, int y, int z);
// The low 24 bits of the voxel's entry, 0 without one (no default colour in a view).
uint32_t voxel_chunk_view_get_color(const voxel_chunk_view* view, int x, int y, int z);

// The game's one map and the lock around it (shared for queries, views and saving,
// exclusive for replacement and edits).
extern voxel_map& game_map;
extern std::shared_mutex& map_lock;
