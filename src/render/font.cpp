#include "render/font.h"

#include "base/containers.h"
#include "base/file.h"
#include "base/log.h"

#include <GL/glew.h>
#include <stb_truetype.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>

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

} // namespace

// --- baking and layout ---

std::array<int, 2> font_next_atlas_size(int width, int height)
{
    if (width < height)
        return {width * 2, height};
    return {width, height * 2};
}

font_atlas_bake font_bake(std::span<const uint8_t> ttf, float pixel_height, int max_size)
{
    font_atlas_bake bake;
    std::array<stbtt_bakedchar, FONT_GLYPH_COUNT> baked{};
    int width = FONT_ATLAS_START;
    int height = FONT_ATLAS_START;
    for (;;) {
        bake.entry.alpha.assign(std::size_t(width) * std::size_t(height), 0);
        const int result = stbtt_BakeFontBitmap(ttf.data(), 0, pixel_height, bake.entry.alpha.data(), width, height,
                                                FONT_FIRST_CHAR, FONT_GLYPH_COUNT, baked.data());
        bake.fit = result > 0;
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
    for (int face = 0; face < FACE_COUNT; face++)
        face_data[face] = file_load(FACE_FILES[face]);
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
