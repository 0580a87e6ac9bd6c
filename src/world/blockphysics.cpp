#include "world/blockphysics.h"

#include "base/cell.h"
#include "base/log.h"
#include "protocol/packets.h"
#include "world/effects.h"
#include "world/gamestate.h"
#include "world/voxelmap.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <mutex>
#include <numbers>
#include <random>
#include <shared_mutex>
#include <thread>
#include <vector>

#include <glm/ext/matrix_transform.hpp>
#include <glm/vec4.hpp>

// Allocated once and never freed: the block-physics thread waits on the request channel
// until the process ends, so nothing may destroy it at exit.
hash_table<uint32_t, block_damage_entry>& block_damage =
    *new hash_table<uint32_t, block_damage_entry>(16, hash_int32, compare_int32);
channel<block_physics_request>& block_physics_requests = *new channel<block_physics_request>(16);
channel<falling_block_group>& block_physics_results = *new channel<falling_block_group>(16);
object_pool<falling_block_group>& falling_block_pool = *new object_pool<falling_block_group>(32);

namespace {

constexpr int MAP_SIDE = static_cast<int>(MAP_SIZE_X);
constexpr int MAP_HEIGHT = static_cast<int>(MAP_SIZE_Z);
constexpr int MAP_BOTTOM = MAP_HEIGHT - 1;

// Voxels at these heights and below never fall and are never dug away.
constexpr int GROUND_HEIGHT = 1;

enum block_actions : uint8_t { ACTION_BUILD = 0, ACTION_DESTROY = 1, ACTION_DIG = 2, ACTION_GRENADE = 3 };

constexpr float DESTROY_BURST_SPEED = 2.5f;
constexpr float DESTROY_BURST_SIZE = 0.25f;
constexpr float DAMAGE_OVERLAY_SECONDS = 10.0f;

// A group turns this many degrees per second about each axis.
constexpr float GROUP_SPIN_SPEED = 75.0f;
constexpr float GROUP_BOUNCE = 0.85f;
// A bounce that leaves less vertical speed than this (units per 1/32 s) is the landing.
constexpr float GROUP_LANDING_SPEED = 0.1f;
constexpr float FRAGMENT_SPEED = 2.5f;

// Velocities of falling groups are per 1/32 s.
constexpr float VELOCITY_SCALE = 32.0f;

// Wire coordinates are any 32-bit values; offsets from them are taken in 64 bits. Negative
// values turn into huge unsigned ones, so one comparison per axis bounds both sides.
bool in_map(int64_t x, int64_t y, int64_t z)
{
    return static_cast<uint64_t>(x) < MAP_SIDE && static_cast<uint64_t>(y) < MAP_SIDE &&
           static_cast<uint64_t>(z) < MAP_HEIGHT;
}

// World (x, height, z) under the reader lock.
bool world_solid(const voxel_map& map, int x, int height, int z)
{
    std::shared_lock hold(map_lock);
    return voxel_map_is_solid(&map, x, z, MAP_BOTTOM - height);
}

// Map colours keep blue in the low byte; the program keeps red there.
uint32_t swap_red_blue(uint32_t c)
{
    return (c & 0x00FF00u) | (c & 0xFF) << 16 | (c >> 16 & 0xFF);
}

uint32_t map_color_in_program_order(int x, int y, int z)
{
    std::shared_lock hold(map_lock);
    return swap_red_blue(voxel_map_get_color(&game_map, x, y, z) & 0xFFFFFF);
}

uint32_t player_block_color(uint8_t player)
{
    const auto& c = players[player].block_color;
    return c[0] | c[1] << 8 | c[2] << 16;
}

world_outbox outbox;

// Edits from the main thread and pieces removed by the physics thread meet here. Never
// freed, like the channels: the physics thread may still push while the process ends.
struct stale_queue {
    std::mutex lock;
    std::vector<stale_columns> edits;
};
stale_queue& stale = *new stale_queue;

void stale_push(stale_columns edit)
{
    std::scoped_lock hold(stale.lock);
    stale.edits.push_back(std::move(edit));
}

// Tables have no iterator; a predicate that keeps every entry visits them in table order.
template <typename K, typename V, typename F>
void for_each_entry(hash_table<K, V>& table, F&& visit)
{
    table.remove_if([&](const K& key, V& value) {
        visit(key, value);
        return false;
    });
}

// --- block lines ---

// Fixed-point timing in 1/1024 of a step along the longest axis. Wire coordinates are any
// 32-bit values, so differences and costs are kept in 64 bits.
int walk_block_line(glm::ivec3 start, glm::ivec3 end, glm::ivec3* cells)
{
    int64_t d[3], cost[3], acc[3], cur[3];
    for (int i = 0; i < 3; ++i) {
        d[i] = int64_t{end[i]} - start[i];
        cur[i] = start[i];
    }
    const int64_t ax = std::llabs(d[0]), ay = std::llabs(d[1]), az = std::llabs(d[2]);
    const int longest = ax >= ay && ax >= az ? 0 : ay >= az ? 1 : 2;
    for (int i = 0; i < 3; ++i) {
        int64_t first;
        if (i == longest) {
            cost[i] = 1024;
            first = 512;
        } else if (d[i] == 0) {
            cost[i] = 0x1FFFFF;
            first = 0xFFFFF;
        } else {
            cost[i] = std::llabs(d[longest] * 1024 / d[i]);
            first = cost[i] / 2;
        }
        acc[i] = d[i] < 0 ? first : cost[i] - first;
    }
    int count = 0;
    for (;;) {
        if (cells)
            cells[count] = glm::ivec3(cur[0], cur[1], cur[2]);
        ++count;
        if (count == BLOCK_LINE_MAX || (cur[0] == end.x && cur[1] == end.y && cur[2] == end.z))
            return count;
        const int axis = acc[2] <= acc[0] && acc[2] <= acc[1] ? 2 : acc[0] < acc[1] ? 0 : 1;
        cur[axis] += d[axis] < 0 ? -1 : 1;
        acc[axis] += cost[axis];
        if (cur[0] < 0 || cur[0] >= MAP_SIDE || cur[1] < 0 || cur[1] >= MAP_SIDE || cur[2] < 0 ||
            cur[2] >= MAP_HEIGHT)
            return count;
    }
}

} // namespace

int block_line(glm::ivec3 start, glm::ivec3 end, std::span<glm::ivec3, BLOCK_LINE_MAX> cells)
{
    return walk_block_line(start, end, cells.data());
}

int block_line(glm::ivec3 start, glm::ivec3 end)
{
    return walk_block_line(start, end, nullptr);
}

// --- map edits ---

world_outbox& block_physics_outbox()
{
    return outbox;
}

void block_map_set(int x, int y, int z, uint32_t color)
{
    {
        std::unique_lock hold(map_lock);
        voxel_map_set_block(&game_map, x, y, z, swap_red_blue(color) | (color & 0xFF000000u));
    }
    stale_push({{{x, y}}, false});
}

void block_map_remove(int x, int y, int z)
{
    {
        std::unique_lock hold(map_lock);
        voxel_map_remove_block(&game_map, x, y, z);
    }
    stale_push({{{x, y}}, false});
}

void block_map_remove_cells(std::span<const std::array<int, 3>> cells)
{
    {
        std::unique_lock hold(map_lock);
        voxel_map_remove_blocks(&game_map, cells);
    }
    stale_columns edit{{}, true};
    edit.columns.reserve(cells.size());
    for (const auto& [x, y, z] : cells)
        edit.columns.push_back({x, y});
    stale_push(std::move(edit));
}

void block_stale_take(std::vector<stale_columns>& out)
{
    std::scoped_lock hold(stale.lock);
    for (stale_columns& edit : stale.edits)
        out.push_back(std::move(edit));
    stale.edits.clear();
}

// --- block edits from the server ---

namespace {

// After the voxel at world (x, height, z) was removed: every solid neighbour may have lost
// its support and becomes a block-physics request.
void queue_neighbours(int x, int height, int z)
{
    const auto post_if_solid = [](int nx, int nh, int nz) {
        if (world_solid(game_map, nx, nh, nz))
            block_physics_requests.put({nx, nh, nz});
    };
    if (x + 1 < MAP_SIDE)
        post_if_solid(x + 1, height, z);
    if (x > 0)
        post_if_solid(x - 1, height, z);
    if (z + 1 < MAP_SIDE)
        post_if_solid(x, height, z + 1);
    if (z > 0)
        post_if_solid(x, height, z - 1);
    if (height > 2)
        post_if_solid(x, height - 1, z);
    if (height + 1 < MAP_HEIGHT)
        post_if_solid(x, height + 1, z);
}

// Removal by the server. Cells outside the map stay untouched and start no search: the
// physics thread would otherwise chase wrapped coordinates that name no real voxel.
void remove_and_queue(int64_t x, int64_t y, int64_t z)
{
    if (!in_map(x, y, z))
        return;
    const int mx = static_cast<int>(x), my = static_cast<int>(y), mz = static_cast<int>(z);
    block_map_remove(mx, my, mz);
    queue_neighbours(mx, MAP_BOTTOM - mz, my);
}

// World centre of a map cell.
glm::vec3 cell_centre(int64_t x, int64_t y, int64_t z)
{
    return {static_cast<float>(x) + 0.5f, static_cast<float>(MAP_BOTTOM - z) + 0.5f, static_cast<float>(y) + 0.5f};
}

// A destroyed voxel bursts in its colour (black for a cell that was air or outside).
void destroy_with_burst(int64_t x, int64_t y, int64_t z)
{
    uint32_t color = 0;
    if (in_map(x, y, z))
        color = map_color_in_program_order(static_cast<int>(x), static_cast<int>(y), static_cast<int>(z));
    remove_and_queue(x, y, z);
    particle_burst(color, cell_centre(x, y, z), DESTROY_BURST_SPEED, DESTROY_BURST_SIZE);
}

void play_build_at(glm::vec3 p)
{
    outbox.sound_at(SOUND_BUILD, p);
}

void build_block(const packet_block_edit& e)
{
    bool was_solid;
    {
        std::shared_lock hold(map_lock);
        was_solid = voxel_map_is_solid(&game_map, e.x, e.y, e.z);
    }
    if (in_map(e.x, e.y, e.z))
        block_map_set(e.x, e.y, e.z, player_block_color(e.player));
    if (!was_solid)
        play_build_at(cell_centre(e.x, e.y, e.z));
}

void destroy_block(const packet_block_edit& e)
{
    if (e.z >= MAP_BOTTOM)
        return;
    destroy_with_burst(e.x, e.y, e.z);
}

bool above_ground(int64_t map_z)
{
    return MAP_BOTTOM - map_z > GROUND_HEIGHT;
}

// The spade takes the voxel hit and the ones below and above it (map z + 1 is one lower).
void dig_blocks(const packet_block_edit& e)
{
    for (const int dz : {1, 0, -1}) {
        const int64_t z = int64_t{e.z} + dz;
        if (!above_ground(z))
            continue;
        if (dz == 0)
            destroy_with_burst(e.x, e.y, z);
        else
            remove_and_queue(e.x, e.y, z);
    }
}

void blast_blocks(const packet_block_edit& e)
{
    for (int dz = 1; dz >= -1; --dz)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int64_t z = int64_t{e.z} + dz;
                if (above_ground(z))
                    remove_and_queue(int64_t{e.x} + dx, int64_t{e.y} + dy, z);
            }
}

} // namespace

// Payload: player id u8, action u8, x, y, z as i32 map coordinates.
void block_edit_receive(std::span<const uint8_t> payload)
{
    packet_block_edit e;
    if (!packet_read(payload, e))
        return;
    switch (e.action) {
    case ACTION_BUILD:
        build_block(e);
        break;
    case ACTION_DESTROY:
        destroy_block(e);
        break;
    case ACTION_DIG:
        dig_blocks(e);
        break;
    case ACTION_GRENADE:
        blast_blocks(e);
        break;
    default:
        break;
    }
}

// Payload: player id u8, start x, y, z, end x, y, z as i32 map coordinates. Building never
// starts block physics.
void block_segment_receive(std::span<const uint8_t> payload)
{
    packet_block_segment s;
    if (!packet_read(payload, s))
        return;
    const glm::ivec3 start(s.start[0], s.start[1], s.start[2]);
    const glm::ivec3 end(s.end[0], s.end[1], s.end[2]);
    const uint32_t color = player_block_color(s.player);
    if (start == end) {
        // A single cell is built even when it is solid: that recolours it.
        if (in_map(start.x, start.y, start.z))
            block_map_set(start.x, start.y, start.z, color);
    } else {
        std::array<glm::ivec3, BLOCK_LINE_MAX> cells;
        for (int i = block_line(start, end, cells) - 1; i >= 0; --i) {
            const glm::ivec3 c = cells[i];
            if (in_map(c.x, c.y, c.z) && !world_solid(game_map, c.x, MAP_BOTTOM - c.z, c.y))
                block_map_set(c.x, c.y, c.z, color);
        }
    }
    const auto middle = [](int32_t a, int32_t b) { return static_cast<float>((int64_t{a} + b) / 2.0); };
    play_build_at({middle(start.x, end.x) + 0.5f, MAP_BOTTOM - middle(start.z, end.z) + 0.5f,
                   middle(start.y, end.y) + 0.5f});
}

// --- block damage ---

bool block_damage_expired(uint32_t key, const block_damage_entry& entry, float now)
{
    return now - entry.last_hit > DAMAGE_OVERLAY_SECONDS ||
           !world_solid(game_map, block_key_x(key), block_key_height(key), block_key_z(key));
}

void block_damage_expire(float now)
{
    block_damage.remove_if([now](const uint32_t& key, const block_damage_entry& entry) {
        return block_damage_expired(key, entry, now);
    });
}

// --- the floating-piece search ---

namespace {

struct side_step {
    piece_side side;
    int dx, dh, dz;
};

// Tested in this order, which is the order of piece_side.
constexpr std::array<side_step, 6> PIECE_SIDES = {{
    {PIECE_BOTTOM, 0, -1, 0},
    {PIECE_TOP, 0, 1, 0},
    {PIECE_BACK, 0, 0, -1},
    {PIECE_FRONT, 0, 0, 1},
    {PIECE_LEFT, -1, 0, 0},
    {PIECE_RIGHT, 1, 0, 0},
}};

// Neighbours in the order the search expands them.
constexpr std::array<std::array<int, 3>, 6> SEARCH_STEPS = {{
    {1, 0, 0},
    {-1, 0, 0},
    {0, 1, 0},
    {0, -1, 0},
    {0, 0, 1},
    {0, 0, -1},
}};

// Voxels waiting to be expanded, the lowest first, so that a piece standing on the ground is
// recognised as soon as the search reaches the bottom layers. With only 64 heights a stack
// per height does what a heap would, at a constant cost per voxel.
class lowest_first_queue {
public:
    void clear()
    {
        for (std::vector<uint32_t>& stack : stacks_)
            stack.clear();
        lowest_ = MAP_HEIGHT;
        size_ = 0;
    }

    bool empty() const { return size_ == 0; }

    void push(uint32_t key)
    {
        const int h = block_key_height(key);
        stacks_[static_cast<std::size_t>(h)].push_back(key);
        lowest_ = std::min(lowest_, h);
        ++size_;
    }

    // Not to be called when empty.
    uint32_t pop()
    {
        while (stacks_[static_cast<std::size_t>(lowest_)].empty())
            ++lowest_;
        std::vector<uint32_t>& stack = stacks_[static_cast<std::size_t>(lowest_)];
        const uint32_t key = stack.back();
        stack.pop_back();
        --size_;
        return key;
    }

private:
    std::array<std::vector<uint32_t>, MAP_HEIGHT> stacks_;
    int lowest_ = MAP_HEIGHT;
    std::size_t size_ = 0;
};

// Which of the voxel's neighbours (bit i for SEARCH_STEPS[i]) are solid, among those in
// `candidates`. The neighbourhood is read in one hold of the reader lock: a hold per test made
// the lock a fifth of a large search, and six bit tests keep the hold as short as one query's.
unsigned solid_neighbours(int x, int height, int z, unsigned candidates)
{
    unsigned solid = 0;
    std::shared_lock hold(map_lock);
#pragma GCC unroll 6
    for (std::size_t i = 0; i < SEARCH_STEPS.size(); ++i) {
        const auto& [dx, dh, dz] = SEARCH_STEPS[i];
        if (candidates >> i & 1 && voxel_map_is_solid(&game_map, x + dx, z + dz, MAP_BOTTOM - (height + dh)))
            solid |= 1u << i;
    }
    return solid;
}

struct recorded_voxel {
    uint32_t key;
    uint32_t color;  // in the program's order; known only once the piece is found floating
};

// The search's record of visited voxels: a word per map column with one bit per height, kept
// by each searching thread from one search to the next, so that a voxel's vertical neighbours
// share its word and the horizontal ones sit in the words beside it. Only the bits a search
// set are cleared after it, so a search costs what it visits and never the size of the map.
class piece_record {
public:
    piece_record() : columns(std::size_t{MAP_SIDE} * MAP_SIDE) { voxels.reserve(256); }
    piece_record(const piece_record&) = delete;
    piece_record& operator=(const piece_record&) = delete;
    ~piece_record() = default;

    // Outside the map nothing is recorded.
    bool holds(int x, int height, int z) const { return in_map(x, z, height) && (column(x, z) >> height & 1); }

    // The neighbours (bit i for SEARCH_STEPS[i]) that lie in the map and are not recorded.
    unsigned open_neighbours(int x, int height, int z) const
    {
        unsigned open = 0;
#pragma GCC unroll 6
        for (std::size_t i = 0; i < SEARCH_STEPS.size(); ++i) {
            const auto& [dx, dh, dz] = SEARCH_STEPS[i];
            if (in_map(x + dx, z + dz, height + dh) && !(column(x + dx, z + dz) >> (height + dh) & 1))
                open |= 1u << i;
        }
        return open;
    }

    void add(uint32_t key)
    {
        column(block_key_x(key), block_key_z(key)) |= uint64_t{1} << block_key_height(key);
        voxels.push_back({key, 0});
    }

    void clear()
    {
        for (const recorded_voxel& v : voxels)
            column(block_key_x(v.key), block_key_z(v.key)) = 0;
        voxels.clear();
    }

    // Rewrites voxels in the order of the map's colour lists: list by list (rows of lists
    // along world z, then along x), inside a list by map y (world z), x, then map z (height
    // downward). list_starts gets where each list's voxels begin. Read from the recorded
    // columns of the piece's bounding box, one word per column and never more than the map:
    // cheaper than sorting a large piece.
    void arrange_in_list_order()
    {
        constexpr int SIDE = static_cast<int>(VOXEL_CHUNK_COLUMNS);
        int low_x = MAP_SIDE, high_x = -1, low_z = MAP_SIDE, high_z = -1;
        for (const recorded_voxel& v : voxels) {
            low_x = std::min(low_x, block_key_x(v.key));
            high_x = std::max(high_x, block_key_x(v.key));
            low_z = std::min(low_z, block_key_z(v.key));
            high_z = std::max(high_z, block_key_z(v.key));
        }
        voxels.clear();
        list_starts.clear();
        for (int list_z = low_z / SIDE; list_z <= high_z / SIDE; ++list_z)
            for (int list_x = low_x / SIDE; list_x <= high_x / SIDE; ++list_x) {
                const std::size_t first = voxels.size();
                for (int z = std::max(low_z, list_z * SIDE); z <= std::min(high_z, list_z * SIDE + SIDE - 1); ++z)
                    for (int x = std::max(low_x, list_x * SIDE); x <= std::min(high_x, list_x * SIDE + SIDE - 1); ++x)
                        for (uint64_t word = column(x, z); word != 0;) {
                            const int h = std::bit_width(word) - 1;
                            word &= ~(uint64_t{1} << h);
                            voxels.push_back({block_key(x, h, z), 0});
                        }
                if (voxels.size() > first)
                    list_starts.push_back(first);
            }
    }

    std::vector<recorded_voxel> voxels;
    std::vector<std::size_t> list_starts;

private:
    static_assert(MAP_HEIGHT <= 64, "a column's record is one 64-bit word");

    uint64_t& column(int x, int z) { return columns[std::size_t(z) * MAP_SIDE + std::size_t(x)]; }
    uint64_t column(int x, int z) const { return columns[std::size_t(z) * MAP_SIDE + std::size_t(x)]; }

    std::vector<uint64_t> columns;
};

// True when the piece reaches height 0 or 1; otherwise piece holds all of it, in the order
// it was found.
bool flood_reaches_ground(uint32_t start, piece_record& piece)
{
    // Kept by each searching thread, so that its stacks keep their room between searches.
    static thread_local lowest_first_queue queue;
    queue.clear();
    queue.push(start);
    piece.add(start);
    while (!queue.empty()) {
        const uint32_t key = queue.pop();
        const int x = block_key_x(key), h = block_key_height(key), z = block_key_z(key);
        if (h <= GROUND_HEIGHT)
            return true;
        const unsigned open = piece.open_neighbours(x, h, z);
        if (open == 0)
            continue;
        const unsigned solid = solid_neighbours(x, h, z, open);
#pragma GCC unroll 6
        for (std::size_t i = 0; i < SEARCH_STEPS.size(); ++i) {
            if (!(solid >> i & 1))
                continue;
            const auto& [dx, dh, dz] = SEARCH_STEPS[i];
            const uint32_t next = block_key(x + dx, h + dh, z + dz);
            piece.add(next);
            queue.push(next);
        }
    }
    return false;
}

// --- the floating piece, in the order of the map's colour lists ---

uint32_t map_key(uint32_t key)
{
    return voxel_key(static_cast<uint32_t>(block_key_x(key)), static_cast<uint32_t>(block_key_z(key)),
                     static_cast<uint32_t>(MAP_BOTTOM - block_key_height(key)));
}

// The colours of a piece in list order, read with one walk along each colour list, each
// walk in its own hold of the reader lock. A voxel that an edit took away since the flood
// reads as black, as a colour query of air does.
void gather_colors(piece_record& piece)
{
    static thread_local std::vector<voxel_entry> lookups;
    lookups.clear();
    for (const recorded_voxel& v : piece.voxels)
        lookups.push_back({map_key(v.key), 0});
    const std::span<voxel_entry> all(lookups);
    for (std::size_t i = 0; i < piece.list_starts.size(); ++i) {
        const std::size_t first = piece.list_starts[i];
        const std::size_t last = i + 1 < piece.list_starts.size() ? piece.list_starts[i + 1] : all.size();
        std::shared_lock hold(map_lock);
        voxel_map_get_colors(&game_map, all.subspan(first, last - first));
    }
    for (std::size_t i = 0; i < piece.voxels.size(); ++i)
        piece.voxels[i].color = swap_red_blue(lookups[i].color & 0xFFFFFF);
}

// The whole piece leaves the map in one edit: one hold of the writer lock and one batch of
// stale columns, instead of a lock and an edit per voxel. The cells go in list order, which
// spares the edit its sort.
glm::vec3 remove_piece(const piece_record& piece)
{
    static thread_local std::vector<std::array<int, 3>> cells;
    cells.clear();
    double sum_x = 0, sum_h = 0, sum_z = 0;
    for (const recorded_voxel& v : piece.voxels) {
        const int x = block_key_x(v.key), h = block_key_height(v.key), z = block_key_z(v.key);
        cells.push_back({x, z, MAP_BOTTOM - h});
        sum_x += x;
        sum_h += h;
        sum_z += z;
    }
    block_map_remove_cells(cells);
    const double n = static_cast<double>(piece.voxels.size());
    return {static_cast<float>(sum_x / n + 0.5), static_cast<float>(sum_h / n + 0.5),
            static_cast<float>(sum_z / n + 0.5)};
}

// Only faces towards voxels outside the piece: the inside is never seen.
std::vector<piece_face> outer_faces(const piece_record& piece)
{
    std::vector<piece_face> faces;
    for (const recorded_voxel& v : piece.voxels) {
        const int x = block_key_x(v.key), h = block_key_height(v.key), z = block_key_z(v.key);
#pragma GCC unroll 6
        for (const side_step& f : PIECE_SIDES)
            if (!piece.holds(x + f.dx, h + f.dh, z + f.dz))
                faces.push_back({v.key, v.color, f.side});
    }
    return faces;
}

// Each searching thread draws from an engine of its own.
int random_spin()
{
    static thread_local std::minstd_rand engine{std::random_device{}()};
    return std::uniform_int_distribution<int>(0, 3)(engine);
}

std::unique_ptr<block_color_table> piece_table(const piece_record& piece)
{
    const auto count = static_cast<uint32_t>(piece.voxels.size());
    auto table = std::make_unique<block_color_table>(count, hash_int32, compare_int32);
    for (const recorded_voxel& v : piece.voxels)
        if (!table->insert(v.key, v.color))
            log_memory_failure("block_physics_search", __LINE__);
    return table;
}

// Clears the record on every way out of a search.
struct piece_scope {
    piece_record& piece;
    ~piece_scope() { piece.clear(); }
};

} // namespace

bool block_physics_search(block_physics_request r, falling_block_group& group)
{
    if (r.height <= GROUND_HEIGHT || !in_map(r.x, r.z, MAP_BOTTOM - r.height) ||
        !world_solid(game_map, r.x, r.height, r.z))
        return false;
    static thread_local piece_record piece;
    const piece_scope scope{piece};
    if (flood_reaches_ground(block_key(r.x, r.height, r.z), piece))
        return false;
    piece.arrange_in_list_order();
    gather_colors(piece);
    const glm::vec3 centre = remove_piece(piece);
    group.faces = outer_faces(piece);
    group.blocks = piece_table(piece);
    group.block_count = static_cast<int32_t>(piece.voxels.size());
    group.velocity = glm::vec3(0);
    group.position = centre;
    group.centre = centre;
    group.angle_x = 0;
    group.angle_y = 0;
    group.spin = random_spin();
    return true;
}

void block_physics_thread(channel<block_physics_request>& requests, channel<falling_block_group>& results)
{
    for (;;) {
        const block_physics_request r = requests.take();
        falling_block_group group;
        if (block_physics_search(r, group))
            results.put(std::move(group));
    }
}

void block_physics_init()
{
    // Never joined: the thread waits for requests until the process ends.
    std::thread(block_physics_thread, std::ref(block_physics_requests), std::ref(block_physics_results)).detach();
}

// --- falling groups ---

namespace {

float radians(float degrees)
{
    return static_cast<float>(degrees / 180.0 * std::numbers::pi);
}

glm::vec3 transform_point(const glm::mat4& m, glm::vec3 p)
{
    const glm::vec4 v = m * glm::vec4(p, 1.0f);
    return glm::vec3(v) / v.w;
}

// Where a block's centre is in the group's frame, moved by offset.
glm::vec3 block_offset(const falling_block_group& g, uint32_t key, glm::vec3 offset)
{
    return glm::vec3(block_key_x(key), block_key_height(key), block_key_z(key)) + offset - g.centre + 0.5f;
}

bool group_hits_ground(falling_block_group& g, const glm::mat4& m, float step, const voxel_map& map)
{
    const glm::vec3 motion = g.velocity * (VELOCITY_SCALE * step);
    bool hit = false;
    for_each_entry(*g.blocks, [&](uint32_t key, uint32_t) {
        if (hit)
            return;
        const glm::vec3 p = transform_point(m, block_offset(g, key, motion));
        hit = world_solid(map, cell_from_float(p.x), cell_from_float(p.y), cell_from_float(p.z));
    });
    return hit;
}

// Two fragments per voxel, from where each voxel is now; the caller holds the group pool's
// lock, and the particle pool's is taken inside it.
void shatter(falling_block_group& g, const glm::mat4& m)
{
    std::scoped_lock hold(particle_pool.lock);
    for_each_entry(*g.blocks, [&](uint32_t key, uint32_t color) {
        const glm::vec3 q = transform_point(m, block_offset(g, key, glm::vec3(0)));
        for (int i = 0; i < 2; ++i) {
            const glm::vec3 velocity = effects_random_direction() * FRAGMENT_SPEED;
            const float size = effects_random() * 0.15f + 0.25f;
            particle_add(particle_cube(q, velocity, size, color));
        }
    });
}

void release_group(falling_block_group& g)
{
    g.blocks.reset();
    g.faces = {};
}

} // namespace

glm::mat4 falling_block_matrix(const falling_block_group& g)
{
    glm::mat4 m = glm::translate(glm::mat4(1.0f), g.position);
    m = glm::rotate(m, radians(g.angle_x), glm::vec3(1, 0, 0));
    return glm::rotate(m, radians(g.angle_y), glm::vec3(0, 1, 0));
}

bool falling_block_step(falling_block_group& g, float step, const voxel_map& map, world_outbox& out)
{
    if (!g.blocks)
        return true;
    g.velocity.y -= step;
    const glm::mat4 m = falling_block_matrix(g);
    if (group_hits_ground(g, m, step, map)) {
        g.spin = (g.spin + 1) & 3;
        g.velocity *= glm::vec3(GROUP_BOUNCE, -GROUP_BOUNCE, GROUP_BOUNCE);
        out.sound_at(SOUND_BOUNCE, g.position);
        if (g.velocity.y > -GROUP_LANDING_SPEED && g.velocity.y < GROUP_LANDING_SPEED) {
            shatter(g, m);
            release_group(g);
            return true;
        }
    } else {
        g.position += g.velocity * (VELOCITY_SCALE * step);
    }
    g.angle_x += (g.spin & 1 ? GROUP_SPIN_SPEED : -GROUP_SPIN_SPEED) * step;
    g.angle_y += (g.spin & 2 ? GROUP_SPIN_SPEED : -GROUP_SPIN_SPEED) * step;
    return false;
}

void block_physics_clear()
{
    block_physics_requests.clear();
    block_physics_results.clear();
    {
        std::scoped_lock hold(falling_block_pool.lock);
        falling_block_pool.clear();
    }
    block_damage.remove_if([](const uint32_t&, const block_damage_entry&) { return true; });
}

void falling_block_update(float step, const voxel_map& map, world_outbox& out)
{
    static uint32_t next_id = 0;
    // Only what is there now: the physics thread may post more meanwhile.
    for (uint32_t n = block_physics_results.count(); n > 0; --n) {
        falling_block_group g = block_physics_results.take();
        g.id = ++next_id;
        out.sound_at(SOUND_DEBRIS, g.position);
        std::scoped_lock hold(falling_block_pool.lock);
        falling_block_pool.add_bounded(
            std::move(g), FALLING_GROUP_LIMIT,
            [](const falling_block_group& a, const falling_block_group& b) { return a.id < b.id; }, release_group);
    }
    std::scoped_lock hold(falling_block_pool.lock);
    for (uint32_t i = 0; i < falling_block_pool.count(); ++i)
        if (falling_block_step(falling_block_pool[i], step, map, out))
            falling_block_pool.remove(i);
}
