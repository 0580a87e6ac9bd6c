#include "render/chunk_mesh.h"

#include <algorithm>
#include <bit>

namespace {

constexpr int MAP_SIDE = 512;
constexpr int MAP_DEPTH = 64;
constexpr uint32_t OPAQUE = 0xFF000000u;

// --- reading the copied columns ---

int wrap(int v)
{
    return v & (MAP_SIDE - 1);
}

// Answers the meshers' questions about one chunk from its copied columns: solid cells
// (coordinates unwrapped, as the meshers compute them from the chunk's own; above and below
// the map counts as solid) and the colours of the chunk's own cells.
class chunk_source {
public:
    explicit chunk_source(const chunk_columns& columns)
        : columns_(columns), base_x_(columns.chunk_x * CHUNK_SIZE), base_y_(columns.chunk_y * CHUNK_SIZE)
    {
        // Entries run column by column (y, then x): note where each column's run starts.
        std::array<uint16_t, CHUNK_SIZE * CHUNK_SIZE + 1> counts{};
        for (const voxel_entry& e : columns.entries)
            counts[local_column(e)]++;
        uint16_t at = 0;
        for (int c = 0; c < CHUNK_SIZE * CHUNK_SIZE; c++) {
            column_start_[c] = at;
            at = static_cast<uint16_t>(at + counts[c]);
        }
        column_start_[CHUNK_SIZE * CHUNK_SIZE] = at;
    }

    bool solid(int x, int y, int z) const
    {
        if (z < 0 || z >= MAP_DEPTH)
            return true;
        return column(x, y) >> z & 1;
    }
    bool air(int x, int y, int z) const { return !solid(x, y, z); }
    // Ambient occlusion sees the sky above the map as air and the ground below as solid.
    bool occludes(int x, int y, int z) const { return z >= 0 && solid(x, y, z); }
    // Bit z set for every solid cell of the column.
    uint64_t column(int x, int y) const
    {
        return columns_.solid[(y - base_y_ + CHUNK_REACH_BEHIND) * CHUNK_REACH_X + (x - base_x_ + 1)];
    }
    // 24-bit colour of a cell of this chunk, local coordinates; 0 without an entry.
    uint32_t color(int lx, int ly, int z) const
    {
        const int c = ly * CHUNK_SIZE + lx;
        for (int i = column_start_[c]; i < column_start_[c + 1]; i++)
            if (static_cast<int>(columns_.entries[i].key & 0xFF) == z)
                return columns_.entries[i].color & 0xFFFFFF;
        return 0;
    }

    int base_x() const { return base_x_; }
    int base_y() const { return base_y_; }

private:
    int local_column(const voxel_entry& e) const
    {
        const int x = (e.key >> 8) & 0xFFF, y = e.key >> 20;
        return (y - base_y_) * CHUNK_SIZE + (x - base_x_);
    }

    const chunk_columns& columns_;
    int base_x_, base_y_;
    std::array<uint16_t, CHUNK_SIZE * CHUNK_SIZE + 1> column_start_{};
};

// --- faces ---

// Faces in the order both meshers emit them, with the map neighbour that must be air and
// the shade multiplied into the colour.
enum mesh_face { FACE_BACK, FACE_FRONT, FACE_LEFT, FACE_RIGHT, FACE_TOP, FACE_BOTTOM };

struct face_rule {
    int dx, dy, dz;  // map offset of the neighbour
    float shade;
    int cube_face;  // vertex order of the tesselator's cube faces
};

constexpr std::array<face_rule, 6> FACES = {{
    {0, -1, 0, 0.875f, CUBE_FACE_BACK},
    {0, 1, 0, 0.625f, CUBE_FACE_FRONT},
    {-1, 0, 0, 0.75f, CUBE_FACE_LEFT},
    {1, 0, 0, 0.75f, CUBE_FACE_RIGHT},
    {0, 0, -1, 1.0f, CUBE_FACE_TOP},
    {0, 0, 1, 0.5f, CUBE_FACE_BOTTOM},
}};

bool face_visible(const chunk_source& src, int face, int x, int y, int z)
{
    if (face == FACE_TOP && z == 0)
        return true;
    if (face == FACE_BOTTOM && z == MAP_DEPTH - 1)
        return false;
    const face_rule& f = FACES[face];
    return src.air(x + f.dx, y + f.dy, z + f.dz);
}

// A render-space box: X = map x, Y = height (63 - z at the bottom of a block), Z = map y.
struct render_box {
    int x0, y0, z0, x1, y1, z1;
};

render_box block_box(int x, int y, int z)
{
    return {x, 63 - z, y, x + 1, 64 - z, y + 1};
}

// The four corners of each cube face in the tesselator's vertex order, indexed by cube_face:
// per corner, whether it lies on the box's high side along X, Y and Z.
constexpr std::array<std::array<std::array<bool, 3>, 4>, 6> FACE_CORNERS = {{
    {{{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}}},  // left
    {{{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}},  // right
    {{{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}},  // bottom
    {{{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}}},  // top
    {{{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}},  // back
    {{{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}},  // front
}};

std::array<int16_t, 12> face_vertices(int cube_face, const render_box& b)
{
    std::array<int16_t, 12> out{};
    for (int i = 0; i < 4; i++) {
        const std::array<bool, 3>& high = FACE_CORNERS[cube_face][i];
        out[i * 3] = static_cast<int16_t>(high[0] ? b.x1 : b.x0);
        out[i * 3 + 1] = static_cast<int16_t>(high[1] ? b.y1 : b.y0);
        out[i * 3 + 2] = static_cast<int16_t>(high[2] ? b.z1 : b.z0);
    }
    return out;
}

struct rgb {
    int r, g, b;
};

rgb unpack_map_color(uint32_t c)
{
    return {static_cast<int>((c >> 16) & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>(c & 0xFF)};
}

// Each channel scaled and truncated, alpha 255, in rendering colour order.
uint32_t shaded(rgb c, float factor)
{
    const auto channel = [factor](int v) { return static_cast<uint32_t>(static_cast<int>(v * factor)); };
    return OPAQUE | channel(c.b) << 16 | channel(c.g) << 8 | channel(c.r);
}

// --- per-block mesher ---

// Blocks under an overhang towards -y get darker, nearer overhangs counting more.
int sunlight(const chunk_source& src, int x, int y, int z)
{
    int s = 127;
    for (int k = 1; k <= 9 && z - k >= 0; k++)
        if (src.solid(x, y - k, z - k))
            s -= 20 - 2 * k;
    return s;
}

// Map offsets of the two in-plane axes of a face, as (dx, dy, dz) per unit of render axis.
struct face_axes {
    std::array<int, 3> u, v;
};

face_axes in_plane_axes(int face)
{
    constexpr std::array<int, 3> along_x{1, 0, 0}, along_y{0, 1, 0}, up{0, 0, -1};
    if (face == FACE_BACK || face == FACE_FRONT)
        return {along_x, up};
    if (face == FACE_LEFT || face == FACE_RIGHT)
        return {up, along_y};
    return {along_x, along_y};
}

// Darkening of one vertex by the three cells around it in the layer in front of the face.
float vertex_occlusion(const chunk_source& src, int face, int x, int y, int z, const int16_t* vertex,
                       const render_box& box)
{
    const face_rule& f = FACES[face];
    const int nx = x + f.dx, ny = y + f.dy, nz = z + f.dz;
    const face_axes axes = in_plane_axes(face);
    // Which side of the block the vertex sits on along each in-plane axis.
    const auto side_of = [&](const std::array<int, 3>& axis) {
        if (axis[0])
            return vertex[0] == box.x1 ? 1 : -1;
        if (axis[1])
            return vertex[2] == box.z1 ? 1 : -1;
        return vertex[1] == box.y1 ? 1 : -1;
    };
    const int su = side_of(axes.u), sv = side_of(axes.v);
    const auto cell = [&](int a, int b) {
        return src.occludes(nx + axes.u[0] * a + axes.v[0] * b, ny + axes.u[1] * a + axes.v[1] * b,
                            nz + axes.u[2] * a + axes.v[2] * b);
    };
    const bool side1 = cell(su, 0), side2 = cell(0, sv), corner = cell(su, sv);
    if (side1 && side2)
        return 0.25f;
    return 1.0f - 0.25f * (side1 + side2 + corner);
}

void mesh_block(const chunk_source& src, int x, int y, int z, uint32_t color, bool ao, tesselator& out)
{
    const int s = sunlight(src, x, y, z);
    const rgb raw = unpack_map_color(color);
    const rgb lit{raw.r * s / 127, raw.g * s / 127, raw.b * s / 127};
    const render_box box = block_box(x, y, z);
    for (int face = 0; face < 6; face++) {
        if (!face_visible(src, face, x, y, z))
            continue;
        const std::array<int16_t, 12> coords = face_vertices(FACES[face].cube_face, box);
        if (!ao) {
            tesselator_set_color(out, shaded(lit, FACES[face].shade));
            tesselator_addi_simple(out, coords);
            continue;
        }
        std::array<uint32_t, 4> colors{};
        for (int i = 0; i < 4; i++)
            colors[i] =
                shaded(lit, FACES[face].shade * vertex_occlusion(src, face, x, y, z, &coords[i * 3], box));
        tesselator_addi(out, coords, colors);
    }
}

// --- greedy mesher ---

// Bit z set where the cell is solid and its neighbour for the face is air.
uint64_t visible_cells(const chunk_source& src, int face, int x, int y)
{
    const uint64_t own = src.column(x, y);
    switch (face) {
    case FACE_TOP:  // the cell above is bit z - 1; the top layer always shows
        return own & ~(own << 1);
    case FACE_BOTTOM:  // the bottom layer never shows its underside
        return own & ~(own >> 1) & ~(uint64_t{1} << (MAP_DEPTH - 1));
    default: {
        const face_rule& f = FACES[face];
        return own & ~src.column(x + f.dx, y + f.dy);
    }
    }
}

bool bit(uint64_t word, int z)
{
    return word >> z & 1;
}

// All bits from low to high, inclusive.
uint64_t bit_span(int low, int high)
{
    const uint64_t upto_high = high >= 63 ? ~uint64_t{0} : (uint64_t{1} << (high + 1)) - 1;
    return upto_high & ~((uint64_t{1} << low) - 1);
}

// Sweeps the chunk in three passes; a cell starts or joins a quad of a face when it shows
// that face, is not yet covered by a quad of it and has the starting cell's colour.
class greedy_mesher {
public:
    greedy_mesher(const chunk_source& src, tesselator& out) : src_(src), out_(out)
    {
        for (int face = 0; face < 6; face++)
            for (int ly = 0; ly < CHUNK_SIZE; ly++)
                for (int lx = 0; lx < CHUNK_SIZE; lx++)
                    visible_[face][ly * CHUNK_SIZE + lx] =
                        visible_cells(src, face, src.base_x() + lx, src.base_y() + ly);
    }

    void run()
    {
        // Pass Z: rows y; runs climb in z, then widen along x.
        for (int ly = 0; ly < CHUNK_SIZE; ly++) {
            clear_coverage();
            for (int lx = 0; lx < CHUNK_SIZE; lx++)
                sweep_column(FACE_BACK, FACE_FRONT, lx, ly, true);
        }
        // Pass X: columns x; runs climb in z, then widen along y.
        for (int lx = 0; lx < CHUNK_SIZE; lx++) {
            clear_coverage();
            for (int ly = 0; ly < CHUNK_SIZE; ly++)
                sweep_column(FACE_LEFT, FACE_RIGHT, lx, ly, false);
        }
        // Pass Y: layers z; runs widen along x, then along y. Most layers show no top or
        // bottom at all, and within a layer only the rows that do are visited.
        const auto rows = layer_rows();
        for (int z = MAP_DEPTH - 1; z >= 0; z--) {
            clear_coverage();
            for (int lx = 0; lx < CHUNK_SIZE; lx++) {
                uint32_t pending = rows[0][z][lx] | rows[1][z][lx];
                while (pending) {
                    const int ly = std::countr_zero(pending);
                    pending &= pending - 1;
                    for (int face : {FACE_TOP, FACE_BOTTOM})
                        if (bit(rows[face - FACE_TOP][z][lx], ly) && !bit(covered_[face & 1][lx], ly))
                            grow_flat(face, lx, ly, z);
                }
            }
        }
    }

private:
    // For the top and the bottom face: per layer and column x, the rows y that show the face.
    using row_masks = std::array<std::array<std::array<uint16_t, CHUNK_SIZE>, MAP_DEPTH>, 2>;
    row_masks layer_rows() const
    {
        row_masks rows{};
        for (int f = 0; f < 2; f++)
            for (int ly = 0; ly < CHUNK_SIZE; ly++)
                for (int lx = 0; lx < CHUNK_SIZE; lx++)
                    for (uint64_t cells = visible_[FACE_TOP + f][ly * CHUNK_SIZE + lx]; cells; cells &= cells - 1)
                        rows[f][std::countr_zero(cells)][lx] |= static_cast<uint16_t>(1u << ly);
        return rows;
    }

    void clear_coverage() { covered_ = {}; }

    uint64_t free_cells(int face, int lx, int ly, int slot) const
    {
        return visible_[face][ly * CHUNK_SIZE + lx] & ~covered_[face & 1][slot];
    }

    // Cells low..high of one column all free for the face and of one colour.
    bool column_joins(int face, int lx, int ly, int slot, int low, int high, uint32_t color) const
    {
        const uint64_t span = bit_span(low, high);
        if ((free_cells(face, lx, ly, slot) & span) != span)
            return false;
        for (int z = low; z <= high; z++)
            if (src_.color(lx, ly, z) != color)
                return false;
        return true;
    }

    // Visits the column's cells from the bottom layer up, each that is still free for one of
    // the pass's two faces, in that face order; runs started here cover cells above.
    void sweep_column(int first_face, int second_face, int lx, int ly, bool along_x)
    {
        const int slot = along_x ? lx : ly;
        uint64_t below = ~uint64_t{0};
        for (;;) {
            const uint64_t pending =
                (free_cells(first_face, lx, ly, slot) | free_cells(second_face, lx, ly, slot)) & below;
            if (!pending)
                return;
            const int z = 63 - std::countl_zero(pending);
            grow_vertical(first_face, lx, ly, z, along_x);
            grow_vertical(second_face, lx, ly, z, along_x);
            below = z ? (uint64_t{1} << z) - 1 : 0;
            if (!below)
                return;
        }
    }

    // Passes Z and X: coverage is kept per column of the pass's plane (x for pass Z, y for X).
    void grow_vertical(int face, int lx, int ly, int z, bool along_x)
    {
        const int slot = along_x ? lx : ly;
        if (!bit(free_cells(face, lx, ly, slot), z))
            return;
        const uint32_t color = src_.color(lx, ly, z);
        int top = z;
        while (top > 0 && bit(free_cells(face, lx, ly, slot), top - 1) && src_.color(lx, ly, top - 1) == color)
            top--;
        int end = slot;
        while (end + 1 < CHUNK_SIZE &&
               column_joins(face, along_x ? end + 1 : lx, along_x ? ly : end + 1, end + 1, top, z, color))
            end++;
        for (int a = slot; a <= end; a++)
            covered_[face & 1][a] |= bit_span(top, z);

        render_box box = block_box(src_.base_x() + lx, src_.base_y() + ly, z);
        box.y1 = 64 - top;
        if (along_x)
            box.x1 = src_.base_x() + end + 1;
        else
            box.z1 = src_.base_y() + end + 1;
        emit(face, box, color);
    }

    // Pass Y: coverage of the layer, one bit per row y for each column x.
    void grow_flat(int face, int lx, int ly, int z)
    {
        const auto free_at = [&](int x, int y) {
            return bit(visible_[face][y * CHUNK_SIZE + x], z) && !bit(covered_[face & 1][x], y);
        };
        if (!free_at(lx, ly))
            return;
        const uint32_t color = src_.color(lx, ly, z);
        int end_x = lx;
        while (end_x + 1 < CHUNK_SIZE && free_at(end_x + 1, ly) && src_.color(end_x + 1, ly, z) == color)
            end_x++;
        int end_y = ly;
        for (bool grows = true; grows && end_y + 1 < CHUNK_SIZE;) {
            for (int x = lx; x <= end_x && grows; x++)
                grows = free_at(x, end_y + 1) && src_.color(x, end_y + 1, z) == color;
            if (grows)
                end_y++;
        }
        for (int x = lx; x <= end_x; x++)
            covered_[face & 1][x] |= bit_span(ly, end_y);

        render_box box = block_box(src_.base_x() + lx, src_.base_y() + ly, z);
        box.x1 = src_.base_x() + end_x + 1;
        box.z1 = src_.base_y() + end_y + 1;
        emit(face, box, color);
    }

    void emit(int face, const render_box& box, uint32_t color)
    {
        tesselator_set_color(out_, shaded(unpack_map_color(color), FACES[face].shade));
        tesselator_addi_simple(out_, face_vertices(FACES[face].cube_face, box));
    }

    const chunk_source& src_;
    tesselator& out_;
    std::array<std::array<uint64_t, CHUNK_SIZE * CHUNK_SIZE>, 6> visible_{};
    // Coverage for the even and the odd face of the pass; one word per slot of the pass.
    std::array<std::array<uint64_t, CHUNK_SIZE>, 2> covered_{};
};

} // namespace

// --- copying and meshing ---

void chunk_columns_copy(const voxel_map& map, int chunk_x, int chunk_y, chunk_columns& out)
{
    out.chunk_x = chunk_x;
    out.chunk_y = chunk_y;
    const int base_x = chunk_x * CHUNK_SIZE - 1, base_y = chunk_y * CHUNK_SIZE - CHUNK_REACH_BEHIND;
    for (int ly = 0; ly < CHUNK_REACH_Y; ly++)
        for (int lx = 0; lx < CHUNK_REACH_X; lx++) {
            // A column's 64 bits are two aligned words of the bitmap.
            const std::size_t word = 2 * (static_cast<std::size_t>(wrap(base_y + ly)) * MAP_SIDE + wrap(base_x + lx));
            out.solid[ly * CHUNK_REACH_X + lx] = map.solid[word] | uint64_t{map.solid[word + 1]} << 32;
        }
    const voxel_chunk_list& list = map.chunks[chunk_y * CHUNK_GRID + chunk_x];
    out.entries.assign(list.entries.get(), list.entries.get() + list.count);
}

void chunk_columns_from_view(const voxel_chunk_view& view, int chunk_x, int chunk_y, chunk_columns& out)
{
    out.chunk_x = chunk_x;
    out.chunk_y = chunk_y;
    const int base_x = chunk_x * CHUNK_SIZE - 1, base_y = chunk_y * CHUNK_SIZE - CHUNK_REACH_BEHIND;
    for (int ly = 0; ly < CHUNK_REACH_Y; ly++)
        for (int lx = 0; lx < CHUNK_REACH_X; lx++) {
            uint64_t column = 0;
            for (int z = 0; z < MAP_DEPTH; z++)
                if (voxel_chunk_view_is_solid(&view, wrap(base_x + lx), wrap(base_y + ly), z))
                    column |= uint64_t{1} << z;
            out.solid[ly * CHUNK_REACH_X + lx] = column;
        }
    out.entries = view.entries;
}

int chunk_mesh(const chunk_columns& columns, chunk_mesh_options options, tesselator& out)
{
    if (columns.entries.empty())
        return 1;
    const chunk_source src(columns);
    int highest = 0;
    for (const voxel_entry& e : columns.entries)
        highest = std::max(highest, 63 - static_cast<int>(e.key & 0xFF));

    if (options.greedy) {
        greedy_mesher(src, out).run();
    } else {
        for (const voxel_entry& e : columns.entries) {
            const int x = (e.key >> 8) & 0xFFF, y = e.key >> 20, z = e.key & 0xFF;
            mesh_block(src, x, y, z, e.color, options.ambient_occlusion, out);
        }
    }
    return highest + 1;
}

void chunk_fill_top_colors(const chunk_columns& columns, chunk_top_colors& out)
{
    const std::vector<voxel_entry>& entries = columns.entries;
    const int base_x = columns.chunk_x * CHUNK_SIZE, base_y = columns.chunk_y * CHUNK_SIZE;
    // Walking backwards, the topmost block of each column is written last and wins.
    for (std::size_t i = entries.size(); i-- > 0;) {
        const voxel_entry& e = entries[i];
        if (i + 1 < entries.size() && entries[i + 1].key == e.key)
            continue;
        const int x = (e.key >> 8) & 0xFFF, y = e.key >> 20;
        const int lx = x - base_x, ly = y - base_y;
        if (lx < 0 || lx >= CHUNK_SIZE || ly < 0 || ly >= CHUNK_SIZE)
            continue;
        const bool grid_line = x % 64 == 0 || y % 64 == 0;
        out[ly * CHUNK_SIZE + lx] = grid_line ? 0xFFFFFFFFu : shaded(unpack_map_color(e.color), 1.0f);
    }
}
