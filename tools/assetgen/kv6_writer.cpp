#include "kv6_writer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t KV6_MAGIC = 0x6C78764B; // "Kvxl"
// The client ignores the record's fourth byte; mid-grey keeps it harmless to any reader
// that takes it for a brightness.
constexpr uint8_t KV6_UNUSED_BYTE = 128;

void put_u32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put_u16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put_f32(std::vector<uint8_t>& out, float f)
{
    uint32_t v;
    std::memcpy(&v, &f, 4);
    put_u32(out, v);
}

} // namespace

voxel_grid::voxel_grid(int x, int y, int z)
    : xsiz(x), ysiz(y), zsiz(z), cells(static_cast<size_t>(x) * y * z, EMPTY)
{
}

bool voxel_grid::inside(int x, int y, int z) const
{
    return x >= 0 && y >= 0 && z >= 0 && x < xsiz && y < ysiz && z < zsiz;
}

int32_t voxel_grid::get(int x, int y, int z) const
{
    return inside(x, y, z) ? cells[(static_cast<size_t>(x) * ysiz + y) * zsiz + z] : EMPTY;
}

bool voxel_grid::solid(int x, int y, int z) const
{
    return get(x, y, z) != EMPTY;
}

void voxel_grid::set(int x, int y, int z, uint32_t colour)
{
    if (inside(x, y, z))
        cells[(static_cast<size_t>(x) * ysiz + y) * zsiz + z] = static_cast<int32_t>(colour & 0xFFFFFF);
}

void voxel_grid::clear(int x, int y, int z)
{
    if (inside(x, y, z))
        cells[(static_cast<size_t>(x) * ysiz + y) * zsiz + z] = EMPTY;
}

uint8_t kv6_visible_faces(const voxel_grid& g, int x, int y, int z)
{
    uint8_t faces = 0;
    faces |= g.solid(x - 1, y, z) ? 0 : KV6_FACE_NEG_X;
    faces |= g.solid(x + 1, y, z) ? 0 : KV6_FACE_POS_X;
    faces |= g.solid(x, y - 1, z) ? 0 : KV6_FACE_NEG_Y;
    faces |= g.solid(x, y + 1, z) ? 0 : KV6_FACE_POS_Y;
    faces |= g.solid(x, y, z + 1) ? 0 : KV6_FACE_UP;
    faces |= g.solid(x, y, z - 1) ? 0 : KV6_FACE_DOWN;
    return faces;
}

std::array<float, 3> kv6_normal(int index)
{
    if (index == 255)
        return {0, 0, 1};
    // Points spread evenly over the sphere along a golden-angle spiral.
    const double z = (2.0 * index + 1) / 255.0 - 1.0;
    const double rho = std::sqrt(1.0 - z * z);
    const double theta = index * M_PI * (3.0 - std::sqrt(5.0));
    return {static_cast<float>(rho * std::cos(theta)), static_cast<float>(rho * std::sin(theta)),
            static_cast<float>(z)};
}

namespace {

// The faces along one axis of the file: +axis and -axis.
struct face_pair {
    uint8_t positive, negative;
    int axis;
};

// Up or down first, then x, then y, where nothing else decides.
constexpr face_pair FACE_PAIRS[3] = {
    {KV6_FACE_DOWN, KV6_FACE_UP, 2}, {KV6_FACE_POS_X, KV6_FACE_NEG_X, 0}, {KV6_FACE_POS_Y, KV6_FACE_NEG_Y, 1}};

// Whether the line along axis through the cell holds just two solid cells without a gap.
bool two_thick(const voxel_grid& g, int x, int y, int z, int axis)
{
    int run = 1;
    for (const int step : {-1, 1}) {
        std::array<int, 3> c = {x, y, z};
        for (c[axis] += step; g.solid(c[0], c[1], c[2]) && run <= 2; c[axis] += step)
            run++;
    }
    return run == 2;
}

// The pair whose one open face gives the cell its normal: two cells thick first, then by
// rank; none when every pair is open on both sides or on neither.
const face_pair* normal_pair(const voxel_grid& g, int x, int y, int z, uint8_t faces)
{
    const auto one_open = [faces](const face_pair& p) {
        return ((faces & p.positive) != 0) != ((faces & p.negative) != 0);
    };
    for (const face_pair& p : FACE_PAIRS)
        if (one_open(p) && two_thick(g, x, y, z, p.axis))
            return &p;
    for (const face_pair& p : FACE_PAIRS)
        if (one_open(p))
            return &p;
    return nullptr;
}

} // namespace

uint8_t kv6_normal_index(const voxel_grid& g, int x, int y, int z)
{
    // The direction of one open face, in file axes (z flipped, since the file's z grows
    // downward). The cube style lights all of a cell's faces by its one normal, so a side is
    // drawn as one face only where its cells share a normal; an edge cell that takes the
    // normal of one of its two sides leaves the other side a rim of one strip along that
    // edge, which reads as a bevel. Up or down comes first, then x, then y; but a side across
    // which the part is two cells thick comes before the others, since its two rims would
    // cut it in two: a bar two cells square then shows two sides whole and two split once.
    const uint8_t faces = kv6_visible_faces(g, x, y, z);
    double n[3] = {0, 0, 0};
    if (const face_pair* p = normal_pair(g, x, y, z, faces)) {
        n[p->axis] = faces & p->positive ? 1 : -1;
    } else {
        // A part one cell thin, open on opposite sides: the first pair open at all gives up, +x
        // or +y, the same all along the part. A cell with no open face is never drawn.
        for (const face_pair& p : FACE_PAIRS)
            if (faces & p.negative) {
                n[p.axis] = p.axis == 2 ? -1 : 1;
                break;
            }
    }
    int best = 0;
    double best_dot = -1e9;
    for (int i = 0; i < 256; i++) {
        const auto t = kv6_normal(i);
        const double dot = t[0] * n[0] + t[1] * n[1] + t[2] * n[2];
        if (dot > best_dot)
            best_dot = dot, best = i;
    }
    return static_cast<uint8_t>(best);
}

std::vector<uint8_t> kv6_encode(const kv6_shape& shape)
{
    const voxel_grid& g = shape.grid;
    std::vector<uint8_t> records;
    std::vector<uint32_t> xlen(g.xsiz, 0);
    std::vector<uint16_t> ylen(static_cast<size_t>(g.xsiz) * g.ysiz, 0);
    for (int x = 0; x < g.xsiz; x++)
        for (int y = 0; y < g.ysiz; y++)
            for (int file_z = 0; file_z < g.zsiz; file_z++) {
                const int z = g.zsiz - 1 - file_z;
                const uint8_t faces = g.solid(x, y, z) ? kv6_visible_faces(g, x, y, z) : 0;
                if (!faces)
                    continue;
                const uint32_t colour = static_cast<uint32_t>(g.get(x, y, z));
                records.push_back(static_cast<uint8_t>(colour));       // blue
                records.push_back(static_cast<uint8_t>(colour >> 8));  // green
                records.push_back(static_cast<uint8_t>(colour >> 16)); // red
                records.push_back(KV6_UNUSED_BYTE);
                put_u16(records, static_cast<uint16_t>(file_z));
                records.push_back(faces);
                records.push_back(kv6_normal_index(g, x, y, z));
                xlen[x]++;
                ylen[static_cast<size_t>(x) * g.ysiz + y]++;
            }
    std::vector<uint8_t> out;
    put_u32(out, KV6_MAGIC);
    put_u32(out, g.xsiz);
    put_u32(out, g.ysiz);
    put_u32(out, g.zsiz);
    put_f32(out, shape.xpivot);
    put_f32(out, shape.ypivot);
    put_f32(out, g.zsiz - shape.zpivot); // the file measures the pivot downward from the top
    put_u32(out, static_cast<uint32_t>(records.size() / 8));
    out.insert(out.end(), records.begin(), records.end());
    for (const uint32_t n : xlen)
        put_u32(out, n);
    for (const uint16_t n : ylen)
        put_u16(out, n);
    return out;
}
