// The generated assets, read back the way the client reads them: every model through
// a KV6 reader written here from the file format alone (not the writer's code), and the
// images whose sizes and edges the HUD relies on.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "images.h"
#include "models.h"

namespace {

// --- an independent reader of the KV6 layout ---

struct kv6_record {
    uint32_t colour; // 0xRRGGBB
    int x, y, z;     // z in file order: 0 = top
    uint8_t faces, normal;
};

struct kv6_file {
    uint32_t magic = 0;
    int xsiz = 0, ysiz = 0, zsiz = 0;
    float xpivot = 0, ypivot = 0, zpivot = 0; // zpivot measured down from the top
    std::vector<kv6_record> records;
    std::vector<uint32_t> xlen;
    std::vector<uint16_t> ylen;
};

struct byte_reader {
    const std::vector<uint8_t>& bytes;
    size_t at = 0;
    bool overrun = false;

    uint32_t u(int width)
    {
        if (at + width > bytes.size()) {
            overrun = true;
            return 0;
        }
        uint32_t v = 0;
        for (int i = 0; i < width; i++)
            v |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
        at += width;
        return v;
    }
    float f()
    {
        const uint32_t v = u(4);
        float out;
        std::memcpy(&out, &v, 4);
        return out;
    }
};

// Parses the whole file; false when it is short, long, or its tables disagree in length.
bool kv6_read(const std::vector<uint8_t>& bytes, kv6_file& out)
{
    byte_reader r{bytes};
    out.magic = r.u(4);
    out.xsiz = static_cast<int>(r.u(4));
    out.ysiz = static_cast<int>(r.u(4));
    out.zsiz = static_cast<int>(r.u(4));
    out.xpivot = r.f();
    out.ypivot = r.f();
    out.zpivot = r.f();
    const uint32_t count = r.u(4);
    if (r.overrun || bytes.size() != 32 + 8ull * count + 4ull * out.xsiz + 2ull * out.xsiz * out.ysiz)
        return false;
    for (uint32_t i = 0; i < count; i++) {
        kv6_record v{};
        const uint32_t b = r.u(1), g = r.u(1), red = r.u(1);
        r.u(1);
        v.colour = red << 16 | g << 8 | b;
        v.z = static_cast<int>(r.u(2));
        v.faces = static_cast<uint8_t>(r.u(1));
        v.normal = static_cast<uint8_t>(r.u(1));
        out.records.push_back(v);
    }
    for (int x = 0; x < out.xsiz; x++)
        out.xlen.push_back(r.u(4));
    for (int i = 0; i < out.xsiz * out.ysiz; i++)
        out.ylen.push_back(static_cast<uint16_t>(r.u(2)));
    // Records follow the column table: x outer, y inner.
    size_t next = 0;
    for (int x = 0; x < out.xsiz; x++)
        for (int y = 0; y < out.ysiz; y++)
            for (int k = 0; k < out.ylen[x * out.ysiz + y] && next < out.records.size(); k++, next++)
                out.records[next].x = x, out.records[next].y = y;
    return !r.overrun && r.at == bytes.size();
}

// Solid cells as the file describes them: the stored surface voxels, plus the cells
// between a voxel whose down face is hidden and the next voxel below it in its column.
std::set<std::array<int, 3>> kv6_solid_cells(const kv6_file& f)
{
    std::set<std::array<int, 3>> solid;
    for (size_t i = 0; i < f.records.size(); i++) {
        const kv6_record& v = f.records[i];
        solid.insert({v.x, v.y, v.z});
        const bool more_below = i + 1 < f.records.size() && f.records[i + 1].x == v.x && f.records[i + 1].y == v.y;
        if (!(v.faces & 32) && more_below)
            for (int z = v.z + 1; z < f.records[i + 1].z; z++)
                solid.insert({v.x, v.y, z});
    }
    return solid;
}

// Outward direction of each face bit, in file axes (z down).
constexpr struct {
    uint8_t bit;
    int dx, dy, dz;
} FACE_DIRECTIONS[] = {{1, -1, 0, 0}, {2, 1, 0, 0}, {4, 0, -1, 0}, {8, 0, 1, 0}, {16, 0, 0, -1}, {32, 0, 0, 1}};

std::array<double, 3> table_normal(int i)
{
    if (i == 255)
        return {0, 0, 1};
    const double z = (2.0 * i + 1) / 255 - 1, rho = std::sqrt(1 - z * z), theta = i * M_PI * (3 - std::sqrt(5.0));
    return {rho * std::cos(theta), rho * std::sin(theta), z};
}

struct generated_model {
    model_asset asset;
    kv6_file file;
    bool parsed;
};

const std::vector<generated_model>& generated()
{
    static const std::vector<generated_model> all = [] {
        std::vector<generated_model> out;
        for (model_asset& a : models_generate()) {
            generated_model m{a, {}, false};
            m.parsed = kv6_read(kv6_encode(a.shape), m.file);
            out.push_back(std::move(m));
        }
        return out;
    }();
    return all;
}

const generated_model& model(const std::string& path)
{
    for (const generated_model& m : generated())
        if (m.asset.path == path)
            return m;
    static const generated_model none{{path, 0, 0, {voxel_grid(0, 0, 0)}}, {}, false};
    return none;
}

float zpivot_up(const kv6_file& f)
{
    return f.zsiz - f.zpivot;
}

int lowest_cell_up(const kv6_file& f)
{
    int lowest = f.zsiz;
    for (const kv6_record& v : f.records)
        lowest = std::min(lowest, f.zsiz - 1 - v.z);
    return lowest;
}

bool has_team_voxels(const kv6_file& f)
{
    for (const kv6_record& v : f.records)
        if (v.colour == 0)
            return true;
    return false;
}

} // namespace

// --- models ---

TEST(GeneratedModels, all_twenty_one_load_in_the_clients_order)
{
    const char* order[] = {"playerdead", "playerhead", "playertorso", "playertorsoc", "playerarms", "playerleg",
                           "playerlegc", "intel", "cp", "semi", "smg", "shotgun", "spade", "block", "grenade",
                           "semitracer", "smgtracer", "shotguntracer", "semicasing", "smgcasing", "shotguncasing"};
    ASSERT_EQ(generated().size(), std::size(order));
    for (size_t i = 0; i < std::size(order); i++)
        EXPECT_EQ(generated()[i].asset.path, std::string("kv6/") + order[i] + ".kv6");
}

TEST(GeneratedModels, files_parse_with_consistent_tables)
{
    for (const generated_model& m : generated()) {
        SCOPED_TRACE(m.asset.path);
        ASSERT_TRUE(m.parsed);
        const kv6_file& f = m.file;
        EXPECT_EQ(f.magic, 0x6C78764Bu);
        EXPECT_GT(f.records.size(), 0u);
        EXPECT_TRUE(f.xsiz > 0 && f.ysiz > 0 && f.zsiz > 0 && f.xsiz < 65536 && f.ysiz < 65536 && f.zsiz < 65536);
        size_t total = 0;
        for (int x = 0; x < f.xsiz; x++) {
            uint32_t slice = 0;
            for (int y = 0; y < f.ysiz; y++)
                slice += f.ylen[x * f.ysiz + y];
            EXPECT_EQ(f.xlen[x], slice) << "x slice " << x;
            total += slice;
        }
        EXPECT_EQ(total, f.records.size());
        for (size_t i = 0; i < f.records.size(); i++) {
            const kv6_record& v = f.records[i];
            EXPECT_LT(v.z, f.zsiz);
            if (i > 0 && f.records[i - 1].x == v.x && f.records[i - 1].y == v.y) {
                EXPECT_GT(v.z, f.records[i - 1].z) << "column " << v.x << "," << v.y << " not top to bottom";
            }
        }
    }
}

TEST(GeneratedModels, face_bits_match_the_described_solid_cells)
{
    for (const generated_model& m : generated()) {
        SCOPED_TRACE(m.asset.path);
        const kv6_file& f = m.file;
        const auto solid = kv6_solid_cells(f);
        auto is_solid = [&](int x, int y, int z) { return solid.count({x, y, z}) > 0; };
        std::set<std::array<int, 3>> stored;
        for (const kv6_record& v : f.records) {
            stored.insert({v.x, v.y, v.z});
            uint8_t expected = 0;
            for (const auto& d : FACE_DIRECTIONS)
                expected |= is_solid(v.x + d.dx, v.y + d.dy, v.z + d.dz) ? 0 : d.bit;
            EXPECT_EQ(v.faces, expected) << "voxel " << v.x << "," << v.y << "," << v.z;
            EXPECT_NE(v.faces, 0) << "a hidden voxel is stored";
        }
        // A filled cell that is not stored must be hidden on every side.
        for (const auto& c : solid) {
            if (stored.count(c))
                continue;
            for (const auto& d : FACE_DIRECTIONS)
                EXPECT_TRUE(is_solid(c[0] + d.dx, c[1] + d.dy, c[2] + d.dz))
                    << "exposed cell missing at " << c[0] << "," << c[1] << "," << c[2];
        }
    }
}

TEST(GeneratedModels, normals_point_out_of_the_visible_faces)
{
    for (const generated_model& m : generated()) {
        SCOPED_TRACE(m.asset.path);
        for (const kv6_record& v : m.file.records) {
            double ox = 0, oy = 0, oz = 0;
            for (const auto& d : FACE_DIRECTIONS)
                if (v.faces & d.bit)
                    ox += d.dx, oy += d.dy, oz += d.dz;
            if (ox == 0 && oy == 0 && oz == 0)
                continue; // opposite faces both open (a one-cell-thin part): any normal will do
            const auto n = table_normal(v.normal);
            EXPECT_GT(n[0] * ox + n[1] * oy + n[2] * oz, 0.0)
                << "voxel " << v.x << "," << v.y << "," << v.z << " normal " << int(v.normal);
        }
    }
}

TEST(GeneratedModels, fit_the_size_limits_of_their_roles)
{
    for (const generated_model& m : generated()) {
        if (m.asset.limit <= 0)
            continue;
        SCOPED_TRACE(m.asset.path);
        const kv6_file& f = m.file;
        EXPECT_LE(std::max({f.xsiz, f.ysiz, f.zsiz}) * m.asset.scale, m.asset.limit);
    }
}

// The client tests shots against fixed boxes that stand for the body parts; each part's
// model must fill the same box, or players are hit where nothing is drawn.
TEST(GeneratedModels, body_parts_match_their_hit_boxes)
{
    const struct {
        const char* path;
        int xsiz, ysiz, zsiz;
        float xpivot, ypivot, zpivot_up;
    } boxes[] = {
        {"kv6/playerhead.kv6", 6, 6, 6, 2.5f, 2.5f, 0.5f},
        {"kv6/playertorso.kv6", 8, 4, 9, 3.5f, 1.5f, 9.5f},
        {"kv6/playertorsoc.kv6", 8, 8, 7, 3.5f, 6.5f, 6.5f},
        {"kv6/playerleg.kv6", 3, 5, 12, 1.0f, 1.5f, 12.0f},
        {"kv6/playerlegc.kv6", 3, 7, 8, 1.0f, 1.5f, 7.0f},
    };
    for (const auto& b : boxes) {
        SCOPED_TRACE(b.path);
        const kv6_file& f = model(b.path).file;
        EXPECT_EQ(f.xsiz, b.xsiz);
        EXPECT_EQ(f.ysiz, b.ysiz);
        EXPECT_EQ(f.zsiz, b.zsiz);
        EXPECT_FLOAT_EQ(f.xpivot, b.xpivot);
        EXPECT_FLOAT_EQ(f.ypivot, b.ypivot);
        EXPECT_FLOAT_EQ(zpivot_up(f), b.zpivot_up);
    }
}

// Where the rig and the world objects put each model's lowest cell, relative to the
// ground under them; a wrong pivot makes bodies float or sink.
TEST(GeneratedModels, resting_models_touch_the_ground)
{
    // A standing player's view position is 1.25 above its floor and the leg hangs from
    // 0.85 above it less the torso's height; a crouched one's view position is 0.9 lower.
    const kv6_file& torso = model("kv6/playertorso.kv6").file;
    const kv6_file& leg = model("kv6/playerleg.kv6").file;
    const float standing_feet = 0.85f - torso.zsiz * 0.1f + (lowest_cell_up(leg) - zpivot_up(leg)) * 0.1f;
    EXPECT_NEAR(standing_feet, -1.25f, 0.051f);

    const kv6_file& torso_c = model("kv6/playertorsoc.kv6").file;
    const kv6_file& leg_c = model("kv6/playerlegc.kv6").file;
    const float crouched_feet = -0.9f + 0.79999995f + 0.6f * -torso_c.zsiz * 0.1f +
                                (lowest_cell_up(leg_c) - zpivot_up(leg_c)) * 0.1f;
    EXPECT_NEAR(crouched_feet, -1.25f, 0.051f);

    // A dead body settles 0.075 above the floor and is drawn 0.25 higher.
    const kv6_file& dead = model("kv6/playerdead.kv6").file;
    EXPECT_NEAR(0.075f + 0.25f + (lowest_cell_up(dead) - zpivot_up(dead)) * 0.1f, 0.0f, 0.051f);

    // A grenade at rest sits one unit below the top of the block under it (the map's
    // height offset) and is drawn (2 zsiz + zpivot) cells higher.
    const kv6_file& g = model("kv6/grenade.kv6").file;
    const float grenade_bottom = -1.0f + (2 * g.zsiz + zpivot_up(g)) * 0.05f + (lowest_cell_up(g) - zpivot_up(g)) * 0.05f;
    EXPECT_NEAR(grenade_bottom, 0.0f, 0.051f);

    // Intel and command posts stand on the block top they are placed at.
    for (const char* path : {"kv6/intel.kv6", "kv6/cp.kv6"}) {
        const kv6_file& f = model(path).file;
        EXPECT_FLOAT_EQ(lowest_cell_up(f) - zpivot_up(f), 0.0f) << path;
    }
}

// Team cells take the colour passed to the drawer. Models drawn with no team (tracers,
// casings) would show them black, and the held block is tinted instead.
TEST(GeneratedModels, team_colour_only_where_a_team_is_drawn)
{
    const std::set<std::string> team_coloured = {"kv6/playerdead.kv6", "kv6/playerhead.kv6", "kv6/playertorso.kv6",
                                                 "kv6/playertorsoc.kv6", "kv6/playerarms.kv6", "kv6/intel.kv6",
                                                 "kv6/cp.kv6"};
    for (const generated_model& m : generated())
        EXPECT_EQ(has_team_voxels(m.file), team_coloured.count(m.asset.path) > 0) << m.asset.path;
}

// Surface normals of a 4 x 4 x 4 cube, a one-cell plate and an upright bar two cells square:
// every cell takes the normal of one open face, up or down before x before y unless the part
// is two cells thick across another, so that a flat side shares one normal up to its rims and
// the cube style draws it as a few faces. Any other normal on an edge or near it splits the
// sides into more strips.
TEST(GeneratedModels, normals_take_one_open_face_two_thick_first_then_up_and_down_then_x_then_y)
{
    voxel_grid cube(4, 4, 4), plate(5, 5, 1), bar(2, 2, 4);
    for (int x = 0; x < 2; x++)
        for (int y = 0; y < 2; y++)
            for (int z = 0; z < 4; z++)
                bar.set(x, y, z, 0x808080);
    for (int x = 0; x < 4; x++)
        for (int y = 0; y < 4; y++)
            for (int z = 0; z < 4; z++)
                cube.set(x, y, z, 0x808080);
    for (int x = 0; x < 5; x++)
        for (int y = 0; y < 5; y++)
            plate.set(x, y, 0, 0x808080);
    // Directions in file axes (z down), as the table holds them.
    const struct {
        const char* what;
        const voxel_grid& grid;
        std::vector<std::array<int, 3>> cells;
        std::array<double, 3> direction;
    } cases[] = {
        {"top side", cube, {{1, 1, 3}, {2, 1, 3}, {1, 2, 3}, {2, 2, 3}}, {0, 0, -1}},
        {"+x side with its upright edges", cube, {{3, 1, 1}, {3, 2, 1}, {3, 1, 2}, {3, 0, 2}, {3, 3, 1}}, {1, 0, 0}},
        {"bottom side", cube, {{1, 1, 0}, {2, 2, 0}}, {0, 0, 1}},
        {"top side with its edges and corners", cube, {{1, 3, 3}, {0, 2, 3}, {3, 0, 3}, {0, 0, 3}}, {0, 0, -1}},
        {"bottom +y edge", cube, {{1, 3, 0}, {3, 3, 0}}, {0, 0, 1}},
        {"-y side between its upright edges", cube, {{1, 0, 1}, {2, 0, 2}, {1, 0, 2}}, {0, -1, 0}},
        {"-x side with its upright edges", cube, {{0, 1, 1}, {0, 0, 1}, {0, 3, 2}}, {-1, 0, 0}},
        {"plate inside", plate, {{1, 1, 0}, {2, 3, 0}, {3, 2, 0}}, {0, 0, -1}},
        {"plate rim", plate, {{4, 1, 0}, {4, 2, 0}, {4, 3, 0}}, {1, 0, 0}},
        {"bar's -x side whole, its ends' half too", bar, {{0, 0, 1}, {0, 1, 2}, {0, 0, 0}, {0, 1, 3}}, {-1, 0, 0}},
        {"bar's +x side whole", bar, {{1, 0, 1}, {1, 1, 2}, {1, 1, 3}}, {1, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const uint8_t first = kv6_normal_index(c.grid, c.cells[0][0], c.cells[0][1], c.cells[0][2]);
        for (const auto& cell : c.cells)
            EXPECT_EQ(kv6_normal_index(c.grid, cell[0], cell[1], cell[2]), first)
                << "cell " << cell[0] << "," << cell[1] << "," << cell[2];
        // The table's entries lie about 13 degrees apart, so the nearest is within 10.
        const auto n = table_normal(first);
        EXPECT_GT(n[0] * c.direction[0] + n[1] * c.direction[1] + n[2] * c.direction[2], std::cos(10 * M_PI / 180));
    }
}

// --- images ---

namespace {

const text_face& caption_face()
{
    static const text_face face = [] {
        text_face f;
        text_face_load(f, "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
        return f;
    }();
    return face;
}

} // namespace

TEST(GeneratedImages, every_texture_of_the_client_has_a_picture)
{
    const std::vector<std::string> paths = images_list();
    EXPECT_EQ(paths.size(), 29u);
    EXPECT_EQ(paths.front(), "png/splash.png");
    EXPECT_EQ(paths.back(), "png/ui/alert.png");
    EXPECT_EQ(image_generate("png/nothing.png", caption_face()).width, 0);
}

TEST(GeneratedImages, pieces_drawn_unscaled_have_their_screen_size)
{
    const struct {
        const char* path;
        int width, height;
    } sizes[] = {{"png/target.png", 16, 16}, {"png/indicator.png", 200, 200}, {"png/ui/bg.png", 512, 512},
                 {"png/ui/flags.png", 1024, 1024}};
    for (const auto& s : sizes) {
        const canvas c = image_generate(s.path, caption_face());
        EXPECT_EQ(c.width, s.width) << s.path;
        EXPECT_EQ(c.height, s.height) << s.path;
    }
}

// The HUD fills the screen beside a sight with the sight's outermost pixel columns,
// so each of those columns must be one colour from top to bottom, and the point of aim
// in the middle must be see-through.
TEST(GeneratedImages, gun_sights_are_clear_in_the_middle_and_uniform_at_the_sides)
{
    for (const char* path : {"png/semi.png", "png/smg.png", "png/shotgun.png"}) {
        SCOPED_TRACE(path);
        const canvas c = image_generate(path, caption_face());
        ASSERT_GT(c.width, 0);
        EXPECT_EQ(c.at(c.width / 2 + 20, c.height / 2 - 20).a, 0);
        for (const int x : {0, c.width - 1})
            for (int y = 0; y < c.height; y++) {
                const rgba p = c.at(x, y), top = c.at(x, 0);
                ASSERT_TRUE(p.r == top.r && p.g == top.g && p.b == top.b && p.a == top.a) << "column " << x << " row " << y;
            }
    }
}

TEST(GeneratedImages, every_flag_cell_and_the_unknown_flag_are_drawn)
{
    const canvas sheet = image_generate("png/ui/flags.png", caption_face());
    ASSERT_EQ(sheet.width, FLAG_SHEET_SIZE);
    auto centre_opaque = [&](int x, int y) { return sheet.at(x + FLAG_CELL_W / 2, y + FLAG_CELL_H / 2).a == 255; };
    for (int i = 0; i < 251; i++)
        EXPECT_TRUE(centre_opaque(i % FLAGS_PER_ROW * FLAG_CELL_W, i / FLAGS_PER_ROW * FLAG_CELL_H)) << "code " << i;
    EXPECT_TRUE(centre_opaque(0, FLAG_UNKNOWN_Y));
    // Nothing is drawn between the last row of codes and the unknown flag.
    EXPECT_EQ(sheet.at(FLAG_CELL_W / 2, (251 / FLAGS_PER_ROW + 1) * FLAG_CELL_H + 4).a, 0);
}
