#include "render/font.h"

#include "base/containers.h"
#include "base/file.h"
#include "base/log.h"

#include <GL/glew.h>
#include <stb_truetype.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace {

// The face that font_find, font_length and font_render use, set by font_select.
int font_face = FONT_FIXEDSYS;

constexpr const char* FACE_FILES[] = {"fonts/Fixedsys.ttf", "fonts/Terminal.ttf"};
constexpr int FACE_COUNT = 2;
constexpr float TERMINAL_SCALE = 1.5f;
constexpr float BASELINE = 0.75f;  // of the size, from the top of a line to its baseline
constexpr uint32_t CACHE_BUCKETS = 8;

// Fixed source lines and sites for these messages, so that logs from every build read alike.
constexpr int BAKE_INFO_LINE = 116;
constexpr int GLYPH_TABLE_SITE = 96;

// The pixel height goes in as its bit pattern: hashing and comparing keys works on bytes.
struct font_key {
    int32_t face;
    uint32_t pixel_height_bits;
};

std::array<file_contents, FACE_COUNT> face_data;
std::optional<hash_table<font_key, font_entry>> font_cache;
font_scratch scratch;

struct glyph_quad {
    int x0, y0, x1, y1;
    float s0, t0, s1, t1;
};

// The baked-quad rule with the OpenGL fill convention: the box snaps to whole pixels from
// the pen, texture coordinates are the box over the atlas size, and the pen advances.
glyph_quad place_glyph(const font_entry& font, const font_glyph& g, float& pen_x, float pen_y)
{
    const float inverse_width = 1.0f / float(font.width);
    const float inverse_height = 1.0f / float(font.height);
    glyph_quad q;
    q.x0 = int(std::floor(pen_x + g.xoff + 0.5f));
    q.y0 = int(std::floor(pen_y + g.yoff + 0.5f));
    q.x1 = q.x0 + g.x1 - g.x0;
    q.y1 = q.y0 + g.y1 - g.y0;
    q.s0 = float(g.x0) * inverse_width;
    q.t0 = float(g.y0) * inverse_height;
    q.s1 = float(g.x1) * inverse_width;
    q.t1 = float(g.y1) * inverse_height;
    pen_x += g.xadvance;
    return q;
}

// Bytes are taken as signed, so everything from 128 on is skipped along with the controls.
const font_glyph* drawn_glyph(const font_entry& font, char c)
{
    const int code = static_cast<signed char>(c);
    return code >= FONT_FIRST_CHAR ? &font.glyphs[code - FONT_FIRST_CHAR] : nullptr;
}

unsigned int upload_atlas(const font_atlas_bake& bake)
{
    unsigned int name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, bake.entry.width, bake.entry.height, 0, GL_ALPHA, GL_UNSIGNED_BYTE,
                 bake.entry.alpha.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    return name;
}

void draw_batch(std::span<const int16_t> vertices, std::span<const int16_t> texcoords)
{
    glVertexPointer(2, GL_SHORT, 0, vertices.data());
    glTexCoordPointer(2, GL_SHORT, 0, texcoords.data());
    glDrawArrays(GL_TRIANGLES, 0, GLsizei(vertices.size() / 2));
}

// --- checking a face before stb_truetype reads it ---
//
// stb_truetype trusts every offset and count in the file. The walk below visits each byte it
// reads while baking the glyphs 31 .. 254, so that a face passing it cannot make the baker read
// outside the file.

// The code points a bake looks up.
constexpr int FONT_LAST_CHAR = FONT_FIRST_CHAR + FONT_GLYPH_COUNT - 1;
// Composite glyphs name other glyphs; deeper nesting than this is taken for a loop.
constexpr int COMPOSITE_DEPTH = 8;

struct table_span {
    std::size_t offset = 0;
    std::size_t length = 0;
    bool found = false;
};

struct face_tables {
    table_span cmap, head, hhea, hmtx, maxp, loca, glyf;
    std::size_t index_map = 0;  // the cmap subtable stb_truetype picks, from the file start
    std::size_t index_map_end = 0;
    uint32_t glyph_count = 0;
    uint32_t long_metrics = 0;
    bool long_offsets = false;
};

class font_reader {
public:
    explicit font_reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    bool fits(std::size_t offset, std::size_t length) const
    {
        return offset <= bytes_.size() && length <= bytes_.size() - offset;
    }
    uint32_t u8(std::size_t at) const { return bytes_[at]; }
    uint32_t u16(std::size_t at) const { return uint32_t(bytes_[at]) << 8 | bytes_[at + 1]; }
    uint32_t u32(std::size_t at) const { return u16(at) << 16 | u16(at + 2); }
    bool tag_is(std::size_t at, const char* tag) const { return std::equal(tag, tag + 4, bytes_.begin() + long(at)); }

private:
    std::span<const uint8_t> bytes_;
};

using font_problem = std::string;

// Every table the directory lists lies inside the file; the ones the baker reads are kept.
font_problem read_directory(const font_reader& font, face_tables& tables)
{
    if (!font.fits(0, 12))
        return "is too short for a table directory";
    const uint32_t count = font.u16(4);
    if (!font.fits(12, std::size_t{16} * count))
        return "has a table directory that runs past the end of the file";
    const std::pair<const char*, table_span*> wanted[] = {
        {"cmap", &tables.cmap}, {"head", &tables.head}, {"hhea", &tables.hhea}, {"hmtx", &tables.hmtx},
        {"maxp", &tables.maxp}, {"loca", &tables.loca}, {"glyf", &tables.glyf},
    };
    for (uint32_t i = 0; i < count; i++) {
        const std::size_t entry = 12 + std::size_t{16} * i;
        const table_span span{font.u32(entry + 8), font.u32(entry + 12), true};
        if (!font.fits(span.offset, span.length))
            return "lists a table that lies outside the file";
        for (const auto& [tag, slot] : wanted)
            if (!slot->found && font.tag_is(entry, tag))
                *slot = span;
    }
    for (const auto& [tag, slot] : wanted)
        if (!slot->found)
            return std::string("has no ") + tag + " table";
    return {};
}

// The fixed-size tables, and the sizes the variable ones need for the glyph count.
font_problem check_metrics(const font_reader& font, face_tables& t)
{
    if (t.head.length < 54)
        return "has a head table too short to say its location format";
    if (t.hhea.length < 36)
        return "has an hhea table too short for its metrics count";
    if (t.maxp.length < 6)
        return "has a maxp table too short for its glyph count";
    const uint32_t format = font.u16(t.head.offset + 50);
    if (format > 1)
        return "has an unknown glyph location format";
    t.long_offsets = format == 1;
    t.glyph_count = font.u16(t.maxp.offset + 4);
    t.long_metrics = font.u16(t.hhea.offset + 34);
    const auto ascent = int16_t(font.u16(t.hhea.offset + 4));
    const auto descent = int16_t(font.u16(t.hhea.offset + 6));
    if (ascent <= descent)
        return "has no height between its ascent and descent";
    if (t.glyph_count == 0 || t.long_metrics == 0 || t.long_metrics > t.glyph_count)
        return "has glyph and metrics counts that do not fit together";
    const std::size_t metrics = 4 * std::size_t{t.long_metrics} + 2 * std::size_t{t.glyph_count - t.long_metrics};
    if (t.hmtx.length < metrics)
        return "has an hmtx table shorter than its glyph count needs";
    if (t.loca.length < (t.long_offsets ? 4 : 2) * (std::size_t{t.glyph_count} + 1))
        return "has a loca table shorter than its glyph count needs";
    return {};
}

// A segment-mapping subtable: its arrays, the search fields that steer the binary search
// (which stay inside the arrays only with their usual values), and every glyph array a
// segment's range offset points into.
font_problem check_segment_map(const font_reader& font, std::size_t map, std::size_t end)
{
    if (map + 14 > end)
        return "has a cmap subtable shorter than its header";
    const uint32_t segments = font.u16(map + 6) / 2;
    if (segments == 0 || map + 16 + 8 * std::size_t{segments} > end)
        return "has cmap segment arrays that run past the table";
    const uint32_t range = 2 * std::bit_floor(segments);
    if (font.u16(map + 8) != range || font.u16(map + 10) != uint32_t(std::countr_zero(range / 2)) ||
        font.u16(map + 12) != 2 * segments - range)
        return "has cmap search fields that do not match its segment count";
    const std::size_t ends = map + 14, starts = ends + 2 * std::size_t{segments} + 2;
    const std::size_t range_offsets = starts + 4 * std::size_t{segments};
    for (uint32_t i = 0; i < segments; i++) {
        const uint32_t last = font.u16(ends + 2 * i), first = font.u16(starts + 2 * i);
        const uint32_t offset = font.u16(range_offsets + 2 * i);
        if (offset == 0 || first > last)
            continue;
        const std::size_t glyphs = range_offsets + 2 * i + offset;
        if (glyphs + 2 * std::size_t{last - first} + 2 > end)
            return "has a cmap segment whose glyph array lies outside the table";
    }
    return {};
}

font_problem check_index_map(const font_reader& font, std::size_t map, std::size_t end)
{
    if (map + 2 > end)
        return "has a cmap subtable outside its table";
    switch (font.u16(map)) {
    case 0:
        return map + 6 + 256 <= end ? font_problem{} : "has a byte cmap subtable past its table";
    case 4:
        return check_segment_map(font, map, end);
    case 6:
        if (map + 10 > end || map + 10 + 2 * std::size_t{font.u16(map + 8)} > end)
            return "has a trimmed cmap subtable past its table";
        return {};
    case 12:
    case 13:
        if (map + 16 > end || (end - map - 16) / 12 < font.u32(map + 12))
            return "has cmap groups that run past the table";
        return {};
    default:
        return "has a cmap subtable in a format that cannot be read";
    }
}

// The subtable stb_truetype settles on: the last Unicode one the encoding records name.
font_problem check_cmap(const font_reader& font, face_tables& t)
{
    const std::size_t cmap = t.cmap.offset, end = cmap + t.cmap.length;
    if (t.cmap.length < 4)
        return "has a cmap table shorter than its header";
    const uint32_t records = font.u16(cmap + 2);
    if (cmap + 4 + 8 * std::size_t{records} > end)
        return "has cmap encoding records that run past the table";
    for (uint32_t i = 0; i < records; i++) {
        const std::size_t record = cmap + 4 + 8 * std::size_t{i};
        const uint32_t platform = font.u16(record), encoding = font.u16(record + 2);
        if (platform == STBTT_PLATFORM_ID_UNICODE ||
            (platform == STBTT_PLATFORM_ID_MICROSOFT &&
             (encoding == STBTT_MS_EID_UNICODE_BMP || encoding == STBTT_MS_EID_UNICODE_FULL)))
            t.index_map = cmap + std::size_t{font.u32(record + 4)};
    }
    if (t.index_map == 0)
        return "has no Unicode cmap subtable";
    return check_index_map(font, t.index_map, end);
}

struct glyph_bytes {
    std::size_t offset = 0;
    std::size_t length = 0;  // 0 for a glyph without outline
};

// The box a glyph's header gives, in font units. The baker sizes and places the glyph's
// bitmap by it alone, and its rasteriser stops the program on an edge above the bitmap.
struct glyph_box {
    int x0, y0, x1, y1;
    bool holds(float x, float y) const { return x0 <= x && x <= x1 && y0 <= y && y <= y1; }
};

glyph_box box_of(const font_reader& font, glyph_bytes g)
{
    const auto at = [&](std::size_t offset) { return int(int16_t(font.u16(g.offset + offset))); };
    return {at(2), at(4), at(6), at(8)};
}

// The points' coordinates, stored as differences from the point before in one or two bytes
// each (or none, for a repeat) as each point's flags say, and summed as the baker sums them:
// into 16 bits.
bool points_inside(const font_reader& font, std::size_t at, std::span<const uint8_t> flags, const glyph_box& box)
{
    std::vector<int16_t> xs(flags.size());
    for (int axis = 0; axis < 2; axis++) {
        const uint32_t short_bit = axis == 0 ? 2 : 4, same_bit = axis == 0 ? 16 : 32;
        int32_t sum = 0;
        for (std::size_t i = 0; i < flags.size(); i++) {
            if (flags[i] & short_bit) {
                const auto d = int32_t(font.u8(at++));
                sum += flags[i] & same_bit ? d : -d;
            } else if (!(flags[i] & same_bit)) {
                sum += int16_t(font.u16(at));
                at += 2;
            }
            if (axis == 0)
                xs[i] = int16_t(sum);
            else if (!box.holds(xs[i], int16_t(sum)))
                return false;
        }
    }
    return true;
}

font_problem find_glyph(const font_reader& font, const face_tables& t, uint32_t glyph, glyph_bytes& out)
{
    if (glyph >= t.glyph_count)
        return "maps a character to a glyph it does not have";
    const std::size_t at = t.loca.offset + (t.long_offsets ? 4 : 2) * std::size_t{glyph};
    const std::size_t from = t.long_offsets ? font.u32(at) : 2 * std::size_t{font.u16(at)};
    const std::size_t to = t.long_offsets ? font.u32(at + 4) : 2 * std::size_t{font.u16(at + 2)};
    if (from > to || to > t.glyf.length)
        return "has a glyph location outside its glyf table";
    if (from != to && to - from < 10)
        return "has a glyph shorter than its header";
    out = {t.glyf.offset + from, to - from};
    return {};
}

// A simple outline: ascending contour ends, then flags and coordinates for every point, all
// inside the glyph's own bytes, and every point inside the glyph's box.
font_problem check_simple_glyph(const font_reader& font, glyph_bytes g, uint32_t contours)
{
    const std::size_t end = g.offset + g.length;
    std::size_t at = g.offset + 10;
    if (at + 2 * std::size_t{contours} + 2 > end)
        return "has a glyph whose contour list runs past it";
    int32_t previous = -1;
    int32_t before_last = -1;  // where the contour before the last one ends
    for (uint32_t i = 0; i < contours; i++, at += 2) {
        const auto last_point = int32_t(font.u16(at));
        if (last_point <= previous)
            return "has a glyph whose contours do not ascend";
        before_last = previous;
        previous = last_point;
    }
    at += 2 + font.u16(at);  // the instructions
    std::size_t coordinate_bytes = 0;
    std::vector<uint8_t> point_flags;
    point_flags.reserve(std::size_t(previous) + 1);
    for (int32_t point = 0; point <= previous;) {
        if (at >= end)
            return "has a glyph whose points run past it";
        const uint32_t flags = font.u8(at);
        uint32_t times = 1;
        at++;
        if (flags & 8) {
            if (at >= end)
                return "has a glyph whose points run past it";
            times += font.u8(at);
            at++;
        }
        const std::size_t x = flags & 2 ? 1 : (flags & 16 ? 0 : 2);
        const std::size_t y = flags & 4 ? 1 : (flags & 32 ? 0 : 2);
        coordinate_bytes += (x + y) * times;
        point += int32_t(times);
        const std::size_t room = std::size_t(previous) + 1 - point_flags.size();
        point_flags.insert(point_flags.end(), std::min<std::size_t>(times, room), uint8_t(flags));
    }
    if (at + coordinate_bytes > end)
        return "has a glyph whose points run past it";
    // A contour that starts off the curve takes its start from the point after it, and the
    // baker looks for that point past the end of its own buffer when the contour is the
    // last one and has that one point.
    if (previous == before_last + 1 && !(point_flags.back() & 1))
        return "has a glyph whose last contour is one point off the curve";
    if (!points_inside(font, at, point_flags, box_of(font, g)))
        return "has a glyph with points outside its box";
    return {};
}

// How the baker places a part of a composite glyph: x' = m (a x + c y + e), y' = n (b x + d y + f),
// with m and n the lengths of the matrix's columns, rounded toward 0 into 16 bits.
struct part_placement {
    std::array<float, 6> matrix{1, 0, 0, 1, 0, 0};  // a, b, c, d, e, f

    std::array<float, 2> apply(float x, float y) const
    {
        const auto& [a, b, c, d, e, f] = matrix;
        const float m = std::sqrt(a * a + b * b), n = std::sqrt(c * c + d * d);
        return {std::trunc(m * (a * x + c * y + e)), std::trunc(n * (b * x + d * y + f))};
    }
};

// The part's record after its flags and glyph index: the offsets, then any scale in 2.14.
part_placement read_placement(const font_reader& font, std::size_t at, uint32_t flags)
{
    part_placement p;
    const bool words = flags & 1;
    const auto offset = [&](std::size_t i) {
        return words ? float(int16_t(font.u16(at + 2 * i))) : float(int8_t(font.u8(at + i)));
    };
    p.matrix[4] = offset(0);
    p.matrix[5] = offset(1);
    at += words ? 4 : 2;
    const auto scale = [&](std::size_t i) { return float(int16_t(font.u16(at + 2 * i))) / 16384.0f; };
    if (flags & 8) {
        p.matrix[0] = p.matrix[3] = scale(0);
    } else if (flags & 0x40) {
        p.matrix[0] = scale(0);
        p.matrix[3] = scale(1);
    } else if (flags & 0x80) {
        p.matrix = {scale(0), scale(1), scale(2), scale(3), p.matrix[4], p.matrix[5]};
    }
    return p;
}

// A part's points lie inside its own box, so placed they lie inside the placed box's corners.
bool placed_part_inside(const font_reader& font, const face_tables& t, uint32_t part, const part_placement& p,
                        const glyph_box& box)
{
    glyph_bytes g;
    if (!find_glyph(font, t, part, g).empty() || g.length == 0)
        return true;  // nothing to place; a bad part is named by its own check
    const glyph_box own = box_of(font, g);
    for (const int x : {own.x0, own.x1})
        for (const int y : {own.y0, own.y1}) {
            const auto [px, py] = p.apply(float(x), float(y));
            if (!box.holds(px, py))
                return false;
        }
    return true;
}

font_problem check_glyph(const font_reader& font, const face_tables& t, uint32_t glyph, int depth);

// A composite outline: component records inside the glyph, each naming a glyph that passes
// and placed inside the composite's box.
font_problem check_composite_glyph(const font_reader& font, const face_tables& t, glyph_bytes g, int depth)
{
    if (depth >= COMPOSITE_DEPTH)
        return "has composite glyphs nested too deep";
    const std::size_t end = g.offset + g.length;
    std::size_t at = g.offset + 10;
    for (;;) {
        if (at + 4 > end)
            return "has a composite glyph whose parts run past it";
        const uint32_t flags = font.u16(at), part = font.u16(at + 2);
        if (!(flags & 2))
            return "has a composite glyph placed by matching points, which cannot be drawn";
        const std::size_t transform = flags & 8 ? 2 : flags & 0x40 ? 4 : flags & 0x80 ? 8 : 0;
        const std::size_t placement = at + 4;
        at += 4 + (flags & 1 ? 4 : 2) + transform;
        if (at > end)
            return "has a composite glyph whose parts run past it";
        if (font_problem problem = check_glyph(font, t, part, depth + 1); !problem.empty())
            return problem;
        if (!placed_part_inside(font, t, part, read_placement(font, placement, flags), box_of(font, g)))
            return "has a glyph with points outside its box";
        if (!(flags & 0x20))
            return {};
    }
}

font_problem check_glyph(const font_reader& font, const face_tables& t, uint32_t glyph, int depth)
{
    glyph_bytes g;
    if (font_problem problem = find_glyph(font, t, glyph, g); !problem.empty())
        return problem;
    if (g.length == 0)
        return {};
    // The baker sizes each glyph's bitmap from this box; turned inside out it gets a negative size.
    const glyph_box box = box_of(font, g);
    if (box.x0 > box.x1 || box.y0 > box.y1)
        return "has a glyph whose box is turned inside out";
    const auto contours = int16_t(font.u16(g.offset));
    if (contours > 0)
        return check_simple_glyph(font, g, uint32_t(contours));
    if (contours < 0)
        return check_composite_glyph(font, t, g, depth);
    return {};
}

font_problem check_baked_glyphs(const font_reader& font, const face_tables& t, std::span<const uint8_t> ttf)
{
    stbtt_fontinfo info{};
    if (!stbtt_InitFont(&info, ttf.data(), 0))
        return "is refused by the font reader";
    for (int code = FONT_FIRST_CHAR; code <= FONT_LAST_CHAR; code++)
        if (font_problem problem = check_glyph(font, t, uint32_t(stbtt_FindGlyphIndex(&info, code)), 0);
            !problem.empty())
            return problem;
    return {};
}

} // namespace

// --- baking and layout ---

std::string font_check(std::span<const uint8_t> ttf)
{
    const font_reader font(ttf);
    if (!font.fits(0, 16) || stbtt_GetFontOffsetForIndex(ttf.data(), 0) != 0)
        return "is not a single TrueType face";
    face_tables tables;
    for (const auto step : {read_directory, check_metrics, check_cmap})
        if (font_problem problem = step(font, tables); !problem.empty())
            return problem;
    return check_baked_glyphs(font, tables, ttf);
}

std::array<int, 2> font_next_atlas_size(int width, int height)
{
    if (width < height)
        return {width * 2, height};
    return {width, height * 2};
}

namespace {

// The widest glyph of the range in pixels at this height, as the baker measures it.
int widest_glyph(std::span<const uint8_t> ttf, float pixel_height)
{
    stbtt_fontinfo info{};
    if (!stbtt_InitFont(&info, ttf.data(), 0))
        return std::numeric_limits<int>::max();
    const float scale = stbtt_ScaleForPixelHeight(&info, pixel_height);
    int widest = 0;
    for (int code = FONT_FIRST_CHAR; code <= FONT_LAST_CHAR; code++) {
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        stbtt_GetGlyphBitmapBox(&info, stbtt_FindGlyphIndex(&info, code), scale, scale, &x0, &y0, &x1, &y1);
        widest = std::max(widest, x1 - x0);
    }
    return widest;
}

} // namespace

font_atlas_bake font_bake(std::span<const uint8_t> ttf, float pixel_height, int max_size)
{
    font_atlas_bake bake;
    std::array<stbtt_bakedchar, FONT_GLYPH_COUNT> baked{};
    int width = FONT_ATLAS_START;
    int height = FONT_ATLAS_START;
    // The baker stops the program on a glyph wider than its row instead of reporting it,
    // so such an atlas is taken as too small without baking.
    const int widest = widest_glyph(ttf, pixel_height);
    for (;;) {
        bake.entry.alpha.assign(std::size_t(width) * std::size_t(height), 0);
        const bool row_holds_every_glyph = widest < width - 1;
        bake.fit = row_holds_every_glyph &&
                   stbtt_BakeFontBitmap(ttf.data(), 0, pixel_height, bake.entry.alpha.data(), width, height,
                                        FONT_FIRST_CHAR, FONT_GLYPH_COUNT, baked.data()) > 0;
        if (bake.fit || (width >= max_size && height >= max_size))
            break;
        const auto next = font_next_atlas_size(width, height);
        width = std::min(next[0], std::max(max_size, width));
        height = std::min(next[1], std::max(max_size, height));
    }
    bake.entry.width = width;
    bake.entry.height = height;
    for (int i = 0; i < FONT_GLYPH_COUNT; i++) {
        const stbtt_bakedchar& b = baked[i];
        bake.entry.glyphs[i] = {b.x0, b.y0, b.x1, b.y1, b.xoff, b.yoff, b.xadvance};
    }
    return bake;
}

float font_text_width(const font_entry& font, float size, std::string_view text)
{
    float widest = 0.0f;
    float pen_x = 0.0f;
    for (char c : text) {
        if (c == '\n') {
            widest = std::max(widest, pen_x);
            pen_x = 0.0f;
        } else if (const font_glyph* g = drawn_glyph(font, c)) {
            place_glyph(font, *g, pen_x, BASELINE * size);
        }
    }
    return std::max(widest, pen_x) + size / 8.0f;
}

void font_text_quads(const font_entry& font, float x, float y, float size, std::string_view text,
                     const font_quad_fn& emit)
{
    float pen_x = x;
    float baseline = BASELINE * size;
    // Whole pixels toward zero, as the int16 arrays of font_text_triangles truncate them.
    const auto screen_y = [y](int v) { return float(int(y - float(v))); };
    for (char c : text) {
        if (c == '\n') {
            pen_x = x;
            baseline += size;
            continue;
        }
        const font_glyph* g = drawn_glyph(font, c);
        if (!g)
            continue;
        const glyph_quad q = place_glyph(font, *g, pen_x, baseline);
        emit({float(q.x0), screen_y(q.y0), float(q.x1), screen_y(q.y1), q.s0, q.t0, q.s1, q.t1});
    }
}

void font_text_triangles(const font_entry& font, float x, float y, float size, std::string_view text,
                         font_scratch& out, const font_batch_fn& draw)
{
    std::size_t used = 0;
    font_text_quads(font, x, y, size, text, [&](const font_quad& q) {
        if (used + FONT_VALUES_PER_GLYPH > out.vertices.size()) {
            draw(std::span(out.vertices.data(), used), std::span(out.texcoords.data(), used));
            used = 0;
        }
        const int16_t l = int16_t(q.left), t = int16_t(q.top), r = int16_t(q.right), b = int16_t(q.bottom);
        const auto st = [](float v) { return int16_t(v * FONT_TEXCOORD_SCALE); };
        const int16_t vertices[FONT_VALUES_PER_GLYPH] = {l, b, r, b, r, t, l, b, r, t, l, t};
        const int16_t texcoords[FONT_VALUES_PER_GLYPH] = {st(q.s0), st(q.t1), st(q.s1), st(q.t1), st(q.s1), st(q.t0),
                                                          st(q.s0), st(q.t1), st(q.s1), st(q.t0), st(q.s0), st(q.t0)};
        std::copy(std::begin(vertices), std::end(vertices), out.vertices.begin() + long(used));
        std::copy(std::begin(texcoords), std::end(texcoords), out.texcoords.begin() + long(used));
        used += FONT_VALUES_PER_GLYPH;
    });
    if (used > 0)
        draw(std::span(out.vertices.data(), used), std::span(out.texcoords.data(), used));
}

// --- the cache and drawing ---

void font_init()
{
    for (int face = 0; face < FACE_COUNT; face++) {
        face_data[face] = file_load(FACE_FILES[face]);
        if (const std::string problem = font_check(face_data[face].bytes()); !problem.empty()) {
            log_fatal("Font %s %s", FACE_FILES[face], problem.c_str());
            std::exit(1);
        }
    }
    font_cache.emplace(CACHE_BUCKETS);
}

void font_select(int face)
{
    font_face = face;
}

const font_entry* font_find(float size)
{
    if (font_face < 0 || font_face >= FACE_COUNT || !font_cache)
        return nullptr;
    const float pixel_height = font_face == FONT_TERMINAL ? size * TERMINAL_SCALE : size;
    const font_key key{font_face, std::bit_cast<uint32_t>(pixel_height)};
    if (const font_entry* cached = font_cache->lookup(key))
        return cached;

    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    font_atlas_bake bake = font_bake(face_data[font_face].bytes(), pixel_height, max_size);
    log_write(LOG_INFO, __FILE_NAME__, BAKE_INFO_LINE, "font texsize: %i:%ipx [size %f] type: %i", bake.entry.width,
              bake.entry.height, double(pixel_height), font_face);
    bake.entry.texture = upload_atlas(bake);
    const font_entry* stored = font_cache->insert(key, bake.entry);
    if (!stored)
        log_memory_failure("font_find", GLYPH_TABLE_SITE);
    return stored;
}

float font_length(float size, std::string_view text)
{
    const font_entry* font = font_find(size);
    return font ? font_text_width(*font, size, text) : 0.0f;
}

void font_render(float x, float y, float size, std::string_view text)
{
    const font_entry* font = font_find(size);
    if (!font)
        return;
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glScalef(1.0f / FONT_TEXCOORD_SCALE, 1.0f / FONT_TEXCOORD_SCALE, 1.0f);
    glMatrixMode(GL_MODELVIEW);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, font->texture);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    font_text_triangles(*font, x, y, size, text, scratch, draw_batch);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
}
