// Text: the two TrueType faces, baked on first use into one alpha texture per face and pixel
// height, then measured and drawn from int16 arrays. Main thread only (the pure bake and layout
// helpers may run anywhere). Owns the face data, the glyph cache and the drawing scratch.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

enum font_faces { FONT_FIXEDSYS = 0, FONT_TERMINAL = 1 };

// Glyphs are baked for the code points 31 .. 254; only 31 .. 127 are ever drawn.
constexpr int FONT_FIRST_CHAR = 31;
constexpr int FONT_GLYPH_COUNT = 224;
constexpr int FONT_ATLAS_START = 64;
// Each scratch array holds 4096 int16 values: 341 glyphs of two triangles, x and y each.
constexpr int FONT_SCRATCH_VALUES = 4096;
constexpr int FONT_VALUES_PER_GLYPH = 12;
constexpr int FONT_BATCH_GLYPHS = FONT_SCRATCH_VALUES / FONT_VALUES_PER_GLYPH;
// Texture coordinates travel as int16 fractions of this.
constexpr int FONT_TEXCOORD_SCALE = 8192;

// A baked glyph: its box in the atlas, the offset of that box from the pen, and the advance.
struct font_glyph {
    uint16_t x0, y0, x1, y1;
    float xoff, yoff, xadvance;
};

// One cached (face, pixel height): the glyph table and the atlas texture. The atlas's coverage
// bytes stay after the upload, so that the HUD can compose whole lines from them on the CPU.
struct font_entry {
    std::array<font_glyph, FONT_GLYPH_COUNT> glyphs{};
    unsigned int texture = 0;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> alpha;  // width x height, row 0 at the top; empty until baked
};

// Start-up: reads "fonts/Fixedsys.ttf" and "fonts/Terminal.ttf" (fatal when missing or when
// font_check finds fault with them) and creates the empty cache.
void font_init();
// The face that font_find, font_length and font_render use from now on.
void font_select(int face);
// The entry for the current face at size (the Terminal face is baked 1.5 times as high),
// baked and uploaded on first use; null for an unknown face.
const font_entry* font_find(float size);
// Width in pixels of the widest line, plus size / 8.
float font_length(float size, std::string_view text);
// Draws text with its top-left at (x, y), screen y upward, in the current GL colour.
void font_render(float x, float y, float size, std::string_view text);

// --- pure parts ---

// "" when stb_truetype can bake the glyphs 31 .. 254 of ttf without reading outside it; else
// what is wrong, worded to follow "Font NAME ". Walks the table directory, the tables the
// baker reads and the outline of every glyph it bakes.
std::string font_check(std::span<const uint8_t> ttf);

struct font_atlas_bake {
    font_entry entry;  // glyphs, size and coverage bytes; no texture yet
    bool fit = false;  // every glyph found room
};

// Bakes ttf at pixel_height into the smallest atlas of the sequence 64 x 64, 64 x 128,
// 128 x 128, ... that holds every glyph, giving up once both sides reach max_size.
font_atlas_bake font_bake(std::span<const uint8_t> ttf, float pixel_height, int max_size);
// The atlas tried after (width, height): the smaller side doubles, the height on a tie.
std::array<int, 2> font_next_atlas_size(int width, int height);

float font_text_width(const font_entry& font, float size, std::string_view text);

// One glyph on screen: its box, screen y upward (top above bottom), snapped to whole pixels
// as the int16 arrays have them, and its part of the atlas as fractions of the atlas size.
struct font_quad {
    float left, top, right, bottom;
    float s0, t0, s1, t1;
};

// Lays text out from its top-left at (x, y) and hands over each drawn glyph in order.
using font_quad_fn = std::function<void(const font_quad&)>;
void font_text_quads(const font_entry& font, float x, float y, float size, std::string_view text,
                     const font_quad_fn& emit);

struct font_scratch {
    std::array<int16_t, FONT_SCRATCH_VALUES> vertices;
    std::array<int16_t, FONT_SCRATCH_VALUES> texcoords;
};

// Fills scratch with two triangles per drawn glyph and hands over every full batch and the
// last one: vertices and texture coordinates, 2 values per vertex, equally many of each.
using font_batch_fn = std::function<void(std::span<const int16_t> vertices, std::span<const int16_t> texcoords)>;
void font_text_triangles(const font_entry& font, float x, float y, float size, std::string_view text,
                         font_scratch& scratch, const font_batch_fn& draw);
