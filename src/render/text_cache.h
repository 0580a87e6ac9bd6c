// The HUD's cache of drawn text: each distinct line (font, size, position, colour, text) is
// composed once on the CPU from the font's own glyph coverage into one shared texture, in its
// colour, then drawn as a quad a frame (one more where glyph edges overlap) instead of two
// triangles per glyph. Composing, packing and
// the index are pure; text_cache_text and text_cache_frame are main thread only (they upload).
// Owns the line texture and the index of the lines in it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct font_entry;
struct hud_batch;

// --- composing a line ---

// A layer of a line, or a piece of one, as one picture: a box on screen (y upward, whole pixels)
// and the coverage of every pixel of it, row 0 at the top.
struct text_layer {
    int left = 0, top = 0;
    int width = 0, height = 0;
    std::vector<uint8_t> alpha;
};

// Neighbouring glyphs of a line overlap where their edges are shaded, and the glyph path blends
// the later one over the earlier. Layer k holds at each pixel the k-th glyph covering it, so
// drawing the layers in order blends every pixel with the same coverages in the same order.
constexpr int TEXT_MAX_LAYERS = 4;
// A layer is cut in pieces where this many clear columns or more lie between covered ones: a
// quad costs llvmpipe about as much as a few dozen pixels.
constexpr int TEXT_SPLIT_GAP = 6;

// The glyphs of text exactly where hud_batch_text puts them at (x, y), each copied texel for
// texel from the font's atlas, in at most TEXT_MAX_LAYERS layers, each cut in pieces where it
// has wide clear gaps; drawn in order, layer by layer. Empty when nothing is drawn,
// when more layers would be needed, or when a glyph would not be drawn 1:1 (the glyph path
// truncates coordinates below the window's bottom edge toward zero, which stretches a glyph).
std::vector<text_layer> text_cache_compose(const font_entry& font, float x, float y, float size,
                                           std::string_view text);

// --- packing ---

struct text_shelf {
    int top;     // first texture row
    int height;  // rows, a multiple of TEXT_SHELF_STEP
    int used;    // columns taken from the left
};

// Lines fill shelves left to right; a line goes on the first shelf of its rounded height with
// room, else on a new shelf below the others. Space is only given back by emptying it all.
struct text_shelves {
    int width = 0;
    int height = 0;
    std::vector<text_shelf> shelves;
    int bottom = 0;  // first row below the last shelf
};

constexpr int TEXT_SHELF_STEP = 8;

// The top-left texel of a free w x h area, taken; none when it does not fit.
std::optional<std::array<int, 2>> text_cache_place(text_shelves& shelves, int w, int h);

// --- the index ---

// One layer of a cached line: its box on screen, as text_layer, and its top-left texel.
struct text_cache_quad {
    int left, top, width, height;
    int texel_x, texel_y;
};

// A line known to the cache, its layers in drawing order. A line that cannot be composed is
// remembered too (no quads), so that it is not composed again every frame.
struct text_cache_slot {
    std::vector<text_cache_quad> quads;
    uint32_t last_frame = 0;
};

struct text_key_hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};

// Lines unused for this many frames leave the index (about ten seconds at 60 frames a second).
constexpr uint32_t TEXT_CACHE_IDLE_FRAMES = 600;
// A full texture is emptied at the next frame's start, but not more often than this, so that a
// frame whose lines do not all fit does not compose them all again every frame.
constexpr uint32_t TEXT_CACHE_RESET_FRAMES = 60;

struct text_cache {
    text_shelves shelves;
    std::unordered_map<std::string, text_cache_slot, text_key_hash, std::equal_to<>> lines;
    std::string key;  // scratch for the lookup key, kept to spare an allocation a line
    uint32_t frame = 0;
    uint32_t last_reset = 0;
    bool full = false;  // a line found no room since the last reset
};

// Where the texture receives a newly composed line: its top-left texel, size and coverage.
using text_upload_fn = std::function<void(int x, int y, int w, int h, std::span<const uint8_t> alpha)>;

// A new frame: drops lines left unused too long, and empties a full texture (see above).
void text_cache_begin_frame(text_cache& cache);
// What tells one line from another besides its text.
struct text_cache_line {
    float x, y, size;
    std::array<uint8_t, 3> rgb;
};

// The slot of a line, composed and handed to upload layer by layer on first use; null when the
// texture has no room left for it this frame. The caller draws by glyphs when it gets null or
// a slot without quads.
const text_cache_slot* text_cache_lookup(text_cache& cache, const font_entry& font, const text_cache_line& line,
                                         std::string_view text, const text_upload_fn& upload);

// --- drawing (main thread) ---

// Call once a frame before the HUD's first text.
void text_cache_frame();
// Adds text with its top-left at (x, y) in the batch's colour: the quads of its cached line, or
// the glyphs themselves for a line the cache cannot hold (or a translucent colour). Same pixels
// either way.
void text_cache_text(hud_batch& batch, const font_entry& font, float x, float y, float size, std::string_view text);
