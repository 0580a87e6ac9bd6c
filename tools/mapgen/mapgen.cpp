#include "mapgen.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace {

constexpr int SX = static_cast<int>(MAP_SIZE_X);
constexpr int SY = static_cast<int>(MAP_SIZE_Y);
constexpr int SZ = static_cast<int>(MAP_SIZE_Z);
constexpr int BOTTOM = SZ - 1;
constexpr int MAX_ELEVATION = 34;  // land rises up to this many voxels above the water
constexpr float SEA_LEVEL = 0.36f;  // share of the noise range that lies under water

enum material : uint8_t {
    AIR, WATER, SAND, GRASS, DIRT, STONE, WALL, TRIM, ROOF, FLOOR, PLANK, TRUNK, LEAVES,
    MATERIAL_COUNT
};

struct rgb {
    int r, g, b;
};

constexpr std::array<rgb, MATERIAL_COUNT> PALETTE = {{
    {0, 0, 0},        {38, 78, 150},  {196, 182, 128}, {72, 132, 48},  {118, 84, 54},
    {116, 116, 122},  {186, 170, 150}, {96, 70, 52},    {146, 52, 40},  {150, 108, 66},
    {124, 88, 52},    {88, 62, 38},    {44, 108, 42},
}};

// --- deterministic randomness ---

uint32_t mix(uint32_t h)
{
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

uint32_t hash4(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    return mix(mix(a ^ b * 0x9E3779B1u) ^ c * 0x85EBCA77u ^ d * 0xC2B2AE3Du);
}

float unit(uint32_t h)
{
    return static_cast<float>(h >> 8) / 16777216.0f;
}

int wrap(int v, int size)
{
    return ((v % size) + size) % size;
}

// Value noise on a lattice of `period` voxels that tiles the map, so terrain continues
// across the wrapped borders. Result in [0, 1).
float tiled_noise(uint32_t seed, int x, int y, int period)
{
    const int cells_x = SX / period, cells_y = SY / period;
    const float fx = static_cast<float>(x) / static_cast<float>(period);
    const float fy = static_cast<float>(y) / static_cast<float>(period);
    const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
    auto smooth = [](float t) { return t * t * (3 - 2 * t); };
    const float tx = smooth(fx - static_cast<float>(ix)), ty = smooth(fy - static_cast<float>(iy));
    auto corner = [&](int cx, int cy) {
        return unit(hash4(seed, static_cast<uint32_t>(period), static_cast<uint32_t>(wrap(cx, cells_x)),
                          static_cast<uint32_t>(wrap(cy, cells_y))));
    };
    const float top = corner(ix, iy) + (corner(ix + 1, iy) - corner(ix, iy)) * tx;
    const float bottom = corner(ix, iy + 1) + (corner(ix + 1, iy + 1) - corner(ix, iy + 1)) * tx;
    return top + (bottom - top) * ty;
}

float fractal_noise(uint32_t seed, int x, int y, int period, int octaves)
{
    float sum = 0, weight = 0, amplitude = 1;
    for (int i = 0; i < octaves && period >= 4; ++i, period /= 2, amplitude *= 0.5f) {
        sum += tiled_noise(seed + static_cast<uint32_t>(i), x, y, period) * amplitude;
        weight += amplitude;
    }
    return sum / weight;
}

// A small generator for placement decisions; portable, unlike the standard distributions.
class dice {
public:
    explicit dice(uint32_t seed) : state_(mix(seed ^ 0xA5A5A5A5u)) {}
    uint32_t next() { return state_ = mix(state_ + 0x6D2B79F5u); }
    int range(int low, int high) { return low + static_cast<int>(next() % static_cast<uint32_t>(high - low + 1)); }
    float real() { return unit(next()); }

private:
    uint32_t state_;
};

// --- the world being built ---

struct world {
    uint32_t seed;
    int smooth_shades = 0;  // the open styles' paint: this many brightness steps, no per-channel jitter
    std::vector<uint8_t> cells;  // material per voxel, column after column
    std::vector<int> surface;    // z of each column's natural ground
    std::vector<uint8_t> built;  // columns taken by a house

    explicit world(uint32_t s)
        : seed(s), cells(size_t{MAP_SIZE_X} * MAP_SIZE_Y * MAP_SIZE_Z, AIR),
          surface(size_t{MAP_SIZE_X} * MAP_SIZE_Y, BOTTOM), built(size_t{MAP_SIZE_X} * MAP_SIZE_Y, 0)
    {
    }
    static size_t column(int x, int y) { return static_cast<size_t>(wrap(y, SY)) * SX + wrap(x, SX); }
    uint8_t& at(int x, int y, int z) { return cells[column(x, y) * SZ + static_cast<size_t>(z)]; }
    int ground(int x, int y) const { return surface[column(x, y)]; }
    // Sets a voxel above the bottom layer, which stays as the terrain made it.
    void put(int x, int y, int z, material m)
    {
        if (z >= 0 && z < BOTTOM)
            at(x, y, z) = m;
    }
};

// --- terrain ---

// Cliffs: where a slow noise is high the elevation snaps to terraces a few voxels apart.
float shape_elevation(uint32_t seed, int x, int y)
{
    float e = fractal_noise(seed, x, y, 256, 6);
    e = std::clamp((e - 0.5f) * 2.8f + 0.5f, 0.0f, 1.0f);
    const float cliffs = tiled_noise(seed + 101, x, y, 128);
    if (cliffs > 0.5f) {
        const float terraced = std::floor(e * 7.0f) / 7.0f;
        const float blend = std::clamp((cliffs - 0.5f) * 10.0f, 0.0f, 1.0f);
        e += (terraced - e) * blend;
    }
    return e;
}

void build_terrain(world& w)
{
    for (int y = 0; y < SY; ++y)
        for (int x = 0; x < SX; ++x) {
            const float e = shape_elevation(w.seed, x, y);
            const int elevation = e <= SEA_LEVEL
                                      ? 0
                                      : 1 + static_cast<int>((e - SEA_LEVEL) / (1 - SEA_LEVEL) * MAX_ELEVATION);
            const int top = BOTTOM - elevation;
            w.surface[world::column(x, y)] = top;
            for (int z = top; z < BOTTOM; ++z) {
                const int depth = z - top;
                material m = depth >= 4 ? STONE : DIRT;
                if (depth == 0)
                    m = elevation <= 2 ? SAND : GRASS;
                else if (elevation <= 2 && depth < 3)
                    m = SAND;
                w.at(x, y, z) = m;
            }
            w.at(x, y, BOTTOM) = elevation == 0 ? WATER : STONE;
        }
}

void carve_sphere(world& w, float cx, float cy, float cz, float radius)
{
    const int r = static_cast<int>(std::ceil(radius));
    for (int dz = -r; dz <= r; ++dz)
        for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx)
                if (static_cast<float>(dx * dx + dy * dy + dz * dz) <= radius * radius)
                    w.put(static_cast<int>(cx) + dx, static_cast<int>(cy) + dy,
                          static_cast<int>(cz) + dz, AIR);
}

// Tunnels wander through the hills a few voxels under the ground and now and then break out.
void dig_tunnels(world& w, dice& d)
{
    for (int tunnel = 0; tunnel < 14; ++tunnel) {
        int sx = 0, sy = 0;
        for (int tries = 0; tries < 50; ++tries) {
            sx = d.range(0, SX - 1);
            sy = d.range(0, SY - 1);
            if (BOTTOM - w.ground(sx, sy) >= 14)
                break;
        }
        float x = static_cast<float>(sx), y = static_cast<float>(sy);
        float z = static_cast<float>(w.ground(sx, sy) + 6);
        float heading = d.real() * 6.2831853f;
        const float radius = 1.6f + d.real() * 1.2f;
        const int length = d.range(80, 220);
        for (int step = 0; step < length; ++step) {
            heading += (d.real() - 0.5f) * 0.35f;
            x += std::cos(heading);
            y += std::sin(heading);
            const float target = static_cast<float>(w.ground(static_cast<int>(x), static_cast<int>(y)) + 5);
            z += std::clamp(target - z, -0.5f, 0.5f);
            z = std::clamp(z, 3.0f, static_cast<float>(BOTTOM - 4));
            carve_sphere(w, x, y, z, radius);
        }
    }
}

void grow_trees(world& w, dice& d)
{
    for (int tree = 0; tree < 400; ++tree) {
        const int x = d.range(0, SX - 1), y = d.range(0, SY - 1);
        const int ground = w.ground(x, y);
        if (w.at(x, y, ground) != GRASS || w.built[world::column(x, y)] || ground < 16)
            continue;
        const int trunk = d.range(4, 7);
        for (int z = ground - trunk; z < ground; ++z)
            w.put(x, y, z, TRUNK);
        const int crown = ground - trunk;
        for (int dz = -2; dz <= 2; ++dz)
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx)
                    if (dx * dx + dy * dy + dz * dz * 2 <= 6 && w.at(x + dx, y + dy, crown + dz) == AIR)
                        w.put(x + dx, y + dy, crown + dz, LEAVES);
    }
}

// --- buildings ---

struct house_plan {
    int x, y, w, d;   // corner and footprint
    int floor;        // z of the floor slab
    int storeys;
};

constexpr int STOREY = 5;  // four voxels of room and one of ceiling

// A flat, dry, free footprint whose floor sits one voxel over its highest ground.
bool find_house_site(world& w, dice& d, house_plan& plan)
{
    plan = {d.range(0, SX - 1), d.range(0, SY - 1), d.range(8, 15), d.range(8, 14), 0, d.range(1, 2)};
    int highest = BOTTOM, lowest = 0;
    for (int dy = -2; dy < plan.d + 2; ++dy)
        for (int dx = -2; dx < plan.w + 2; ++dx) {
            if (w.built[world::column(plan.x + dx, plan.y + dy)])
                return false;
            const int g = w.ground(plan.x + dx, plan.y + dy);
            highest = std::min(highest, g);
            lowest = std::max(lowest, g);
        }
    plan.floor = highest - 1;
    const int roof_layers = (std::min(plan.w, plan.d) + 1) / 2;
    return lowest - highest <= 4 && lowest < BOTTOM - 2 && plan.floor - plan.storeys * STOREY - roof_layers > 1;
}

// Doors in the middle of the two long walls, windows every few voxels on each storey.
bool is_opening(const house_plan& p, int dx, int dy, int height)
{
    const bool long_wall = (dy == 0 || dy == p.d - 1) && dx > 0 && dx < p.w - 1;
    const bool short_wall = (dx == 0 || dx == p.w - 1) && dy > 0 && dy < p.d - 1;
    if (long_wall && (dx == p.w / 2 || dx == p.w / 2 - 1) && height <= 3)
        return true;
    const int room_height = height % STOREY;
    const int along = long_wall ? dx : dy;
    return (long_wall || short_wall) && room_height >= 2 && room_height <= 3 && along % 4 == 2;
}

void build_house(world& w, const house_plan& p)
{
    for (int dy = 0; dy < p.d; ++dy)
        for (int dx = 0; dx < p.w; ++dx) {
            const int x = p.x + dx, y = p.y + dy;
            for (int z = p.floor + 1; z < w.ground(x, y); ++z)
                w.put(x, y, z, STONE);  // foundation down to the ground
            w.put(x, y, p.floor, FLOOR);
            const bool edge = dx == 0 || dy == 0 || dx == p.w - 1 || dy == p.d - 1;
            const bool corner = (dx == 0 || dx == p.w - 1) && (dy == 0 || dy == p.d - 1);
            for (int height = 1; height <= p.storeys * STOREY; ++height) {
                const int z = p.floor - height;
                material m = AIR;
                if (height % STOREY == 0)
                    m = edge || dx > 2 || dy > 2 ? FLOOR : AIR;  // ceilings, with a stairwell
                else if (edge)
                    m = is_opening(p, dx, dy, height) ? AIR : corner ? TRIM : WALL;
                w.put(x, y, z, m);
            }
            w.built[world::column(x, y)] = 1;
        }
    // A gabled roof: each layer steps in by one from both long sides.
    const int top = p.floor - p.storeys * STOREY;
    for (int layer = 1;; ++layer) {
        const int inset = layer - 1;
        if (2 * inset >= p.d)
            break;
        for (int dx = -1; dx <= p.w; ++dx)
            for (int dy = inset - 1; dy <= p.d - inset; ++dy) {
                const bool ridge_face = dy == inset - 1 || dy == p.d - inset || dx == -1 || dx == p.w;
                w.put(p.x + dx, p.y + dy, top - layer + 1, ridge_face || layer == 1 ? ROOF : AIR);
            }
    }
}

void build_houses(world& w, dice& d)
{
    int placed = 0;
    for (int attempt = 0; attempt < 600 && placed < 40; ++attempt) {
        house_plan plan;
        if (find_house_site(w, d, plan)) {
            build_house(w, plan);
            ++placed;
        }
    }
}

// A bridge leaves a shore straight over water or a deep valley and ends where it meets
// ground as high as its start; pillars hold it every few voxels.
int bridge_length(const world& w, int sx, int sy, const int* dir)
{
    const int start = w.ground(sx, sy);
    int low = 0;
    for (int i = 1; i < 72; ++i) {
        const int g = w.ground(sx + dir[0] * i, sy + dir[1] * i);
        if (g < start - 1)
            return 0;  // a hill in the way
        if (g <= start + 1)
            return low >= 16 ? i : 0;
        low += g >= BOTTOM - 1 || g > start + 6;
    }
    return 0;
}

void build_bridges(world& w, dice& d)
{
    constexpr int DIRECTIONS[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    int placed = 0;
    for (int attempt = 0; attempt < 4000 && placed < 8; ++attempt) {
        const int sx = d.range(0, SX - 1), sy = d.range(0, SY - 1);
        const int* dir = DIRECTIONS[d.range(0, 3)];
        const int start = w.ground(sx, sy);
        if (BOTTOM - start < 4 || w.ground(sx + dir[0], sy + dir[1]) <= start + 1)
            continue;  // start at the edge of a drop
        const int length = bridge_length(w, sx, sy, dir);
        if (length == 0)
            continue;
        const int deck = start - 1;
        for (int i = 0; i <= length; ++i)
            for (int side = -1; side <= 1; ++side) {
                const int x = sx + dir[0] * i + dir[1] * side, y = sy + dir[1] * i + dir[0] * side;
                w.put(x, y, deck, PLANK);
                if (side != 0)
                    w.put(x, y, deck - 1, TRIM);
                if (side != 0 && i % 8 == 4)
                    for (int z = deck + 1; z < w.ground(x, y); ++z)
                        w.put(x, y, z, TRUNK);
            }
        ++placed;
    }
}

// --- colours ---

uint32_t pack(int r, int g, int b)
{
    auto c = [](int v) { return static_cast<uint32_t>(std::clamp(v, 0, 255)); };
    return c(r) << 16 | c(g) << 8 | c(b);
}

// Every voxel differs a little from its neighbours, and grass and water also drift slowly
// across the map, as in hand-painted terrain.
uint32_t color_of(const world& w, material m, int x, int y, int z)
{
    const uint32_t h = hash4(w.seed, static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(z));
    rgb c = PALETTE[m];
    if (w.smooth_shades > 0) {
        const int shade = static_cast<int>(h % static_cast<uint32_t>(w.smooth_shades)) - w.smooth_shades / 2;
        c = {c.r + shade, c.g + shade, c.b + shade};
    } else {
        const int shade = static_cast<int>(h % 15) - 7;
        c = {c.r + shade + static_cast<int>(h >> 8 & 3) - 1, c.g + shade, c.b + shade + static_cast<int>(h >> 12 & 3) - 1};
    }
    if (m == GRASS || m == LEAVES || m == WATER) {
        const int drift = static_cast<int>(tiled_noise(w.seed + 7, x, y, 32) * 36) - 18;
        c.g += drift;
        c.r += m == WATER ? 0 : drift / 2;
        c.b += m == WATER ? drift : 0;
    } else if (m == WALL && (z % 3 == 0 || (x + y + (z / 3) * 2) % 4 == 0)) {
        c = {c.r - 26, c.g - 26, c.b - 24};  // mortar between the bricks
    } else if (m == DIRT || m == STONE) {
        const int depth = z - w.ground(x, y);
        c = {c.r - depth, c.g - depth, c.b - depth / 2};
    }
    return pack(c.r, c.g, c.b);
}

// --- writing ---

// Solid voxels of a column as a bit mask, bit z for voxel z.
std::vector<uint64_t> solid_masks(const world& w)
{
    std::vector<uint64_t> masks(w.surface.size(), 0);
    for (size_t c = 0; c < masks.size(); ++c)
        for (int z = 0; z < SZ; ++z)
            if (w.cells[c * SZ + static_cast<size_t>(z)] != AIR)
                masks[c] |= uint64_t{1} << z;
    return masks;
}

// Solid voxels touching air on a side (across the wrapped borders too), from below, or
// from above; the sky side counts as air.
uint64_t exposed_mask(const std::vector<uint64_t>& solid, int x, int y)
{
    const uint64_t s = solid[world::column(x, y)];
    const uint64_t sides = solid[world::column(x - 1, y)] & solid[world::column(x + 1, y)] &
                           solid[world::column(x, y - 1)] & solid[world::column(x, y + 1)];
    const uint64_t below_air = ~(s >> 1) & ~(uint64_t{1} << BOTTOM);
    return s & (~sides | below_air | ~(s << 1));
}

void put_color(std::vector<uint8_t>& out, uint32_t c)
{
    out.insert(out.end(), {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8),
                           static_cast<uint8_t>(c >> 16), 0x7F});
}

// Writes one column in the plainest layout: each span is air, a run of coloured voxels
// and the uncoloured solid below them; the store re-encodes it in the usual layout.
void write_column(const world& w, std::vector<uint8_t>& out, int x, int y, uint64_t solid,
                  uint64_t colored)
{
    auto bit = [](uint64_t mask, int z) { return z < SZ && (mask >> z & 1); };
    const size_t column = world::column(x, y) * SZ;
    for (int z = 0;;) {
        const int air = z;
        while (z < SZ && !bit(solid, z))
            ++z;
        const int top = z;
        const size_t header = out.size();
        out.insert(out.end(), {0, static_cast<uint8_t>(top), 0, static_cast<uint8_t>(air)});
        for (; bit(colored, z); ++z)
            put_color(out, color_of(w, static_cast<material>(w.cells[column + static_cast<size_t>(z)]), x, y, z));
        out[header + 2] = static_cast<uint8_t>(z - 1);
        const int colors = z - top;
        while (bit(solid & ~colored, z))
            ++z;
        if (z == SZ)
            return;  // solid down to the bottom: the last span
        out[header] = static_cast<uint8_t>(colors + 1);
    }
}

// --- whole worlds ---

void write_world(const world& w, voxel_map* map)
{
    const std::vector<uint64_t> solid = solid_masks(w);
    std::vector<uint8_t> vxl;
    vxl.reserve(size_t{4} << 20);
    for (int y = 0; y < SY; ++y)
        for (int x = 0; x < SX; ++x)
            write_column(w, vxl, x, y, solid[world::column(x, y)], exposed_mask(solid, x, y));
    voxel_map_create(map, MAP_SIZE_X, MAP_SIZE_Y, MAP_SIZE_Z, vxl.data(), vxl.size());
}

// Grass over a few voxels of dirt over stone from top down to the bottom layer.
void fill_ground_column(world& w, int x, int y, int top)
{
    w.surface[world::column(x, y)] = top;
    for (int z = top; z <= BOTTOM; ++z)
        w.at(x, y, z) = z == top ? GRASS : z - top < 4 ? DIRT : STONE;
}

constexpr int PLAIN_TOP = BOTTOM - 8;
constexpr int PLAIN_SHADES = 7;
constexpr int HILL_SHADES = 4;

void build_plain(world& w)
{
    for (int y = 0; y < SY; ++y)
        for (int x = 0; x < SX; ++x)
            fill_ground_column(w, x, y, PLAIN_TOP);
}

constexpr float HILL_RISE = 40.0f;

// Slopes only, no sea, cliffs or buildings: the ground rises 2 to 42 voxels.
void build_hills(world& w)
{
    for (int y = 0; y < SY; ++y)
        for (int x = 0; x < SX; ++x) {
            const float e = std::clamp((fractal_noise(w.seed, x, y, 64, 4) - 0.5f) * 1.5f + 0.5f, 0.0f, 1.0f);
            fill_ground_column(w, x, y, BOTTOM - 2 - static_cast<int>(e * HILL_RISE));
        }
}

// One straight brick wall across the whole plain, its position and height from the seed.
void build_wall(world& w)
{
    build_plain(w);
    dice d(w.seed);
    const int at = d.range(0, SX - 1), height = d.range(12, 24), thickness = d.range(1, 3);
    for (int y = 0; y < SY; ++y)
        for (int dx = 0; dx < thickness; ++dx)
            for (int z = PLAIN_TOP - height; z < PLAIN_TOP; ++z)
                w.at(at + dx, y, z) = WALL;
}

}  // namespace

void mapgen_build(voxel_map* map, uint32_t seed)
{
    world w(seed);
    dice d(seed);
    build_terrain(w);
    dig_tunnels(w, d);
    build_houses(w, d);
    build_bridges(w, d);
    grow_trees(w, d);
    write_world(w, map);
}

void mapgen_build_style(voxel_map* map, mapgen_style style, uint32_t seed)
{
    if (style == mapgen_style::seeded) {
        mapgen_build(map, seed);
        return;
    }
    world w(seed);
    // Brightness steps that give each style the 4-7:1 zlib ratio of such maps; slopes add
    // varied span headers, so the hills take a quieter paint.
    w.smooth_shades = style == mapgen_style::hills ? HILL_SHADES : PLAIN_SHADES;
    switch (style) {
    case mapgen_style::hills:
        build_hills(w);
        break;
    case mapgen_style::flat:
        build_plain(w);
        break;
    default:
        build_wall(w);
        break;
    }
    write_world(w, map);
}

bool mapgen_style_from_name(std::string_view name, mapgen_style* style)
{
    static constexpr std::pair<std::string_view, mapgen_style> NAMES[] = {
        {"seeded", mapgen_style::seeded}, {"hills", mapgen_style::hills},
        {"flat", mapgen_style::flat},     {"wall", mapgen_style::wall}};
    for (const auto& [n, s] : NAMES)
        if (n == name) {
            *style = s;
            return true;
        }
    return false;
}

std::vector<uint8_t> mapgen_generate(uint32_t seed)
{
    return mapgen_generate_style(mapgen_style::seeded, seed);
}

std::vector<uint8_t> mapgen_generate_style(mapgen_style style, uint32_t seed)
{
    voxel_map map;
    mapgen_build_style(&map, style, seed);
    std::vector<uint8_t> vxl;
    voxel_map_encode(&map, vxl);
    return vxl;
}
