#include "render/text_cache.h"

#include "render/font.h"
#include "render/hud_batch.h"

#include <GL/glew.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>

namespace {

// 8 MiB of RGBA: a full scoreboard, chat and kill feed at 1080 lines take about a third.
constexpr int TEXTURE_WIDTH = 2048;
constexpr int TEXTURE_HEIGHT = 1024;

struct glyph_box {
    int left, top, width, height;  // on screen
    int atlas_x, atlas_y;
};

int atlas_texel(float fraction, int size)
{
    return static_cast<int>(std::lround(fraction * static_cast<float>(size)));
}

// The glyph boxes of text, or none when one of them would not be drawn 1:1 from the atlas.
std::optional<std::vector<glyph_box>> glyph_boxes(const font_entry& font, float x, float y, float size,
                                                  std::string_view text)
{
    std::vector<glyph_box> boxes;
    bool one_to_one = true;
    font_text_quads(font, x, y, size, text, [&](const font_quad& q) {
        const int ax0 = atlas_texel(q.s0, font.width), ax1 = atlas_texel(q.s1, font.width);
        const int ay0 = atlas_texel(q.t0, font.height), ay1 = atlas_texel(q.t1, font.height);
        const int width = static_cast<int>(q.right - q.left), height = static_cast<int>(q.top - q.bottom);
        if (width != ax1 - ax0 || height != ay1 - ay0)
            one_to_one = false;
        else if (width > 0 && height > 0)
            boxes.push_back({static_cast<int>(q.left), static_cast<int>(q.top), width, height, ax0, ay0});
    });
    if (!one_to_one)
        return std::nullopt;
    return boxes;
}

// Where a line's layers are built: every layer spans the box of all glyphs until it is cropped.
struct layer_stack {
    int left, top, width, height;
    std::vector<uint8_t> depth;  // layers taken at each pixel
    std::vector<std::vector<uint8_t>> layers;
};

// Puts each covered texel of the glyph on the first layer still free at its pixel; false when
// the pixel has no layer left.
bool stack_glyph(const font_entry& font, const glyph_box& g, layer_stack& stack)
{
    for (int row = 0; row < g.height; row++) {
        const uint8_t* from = &font.alpha[std::size_t(g.atlas_y + row) * font.width + g.atlas_x];
        const std::size_t line = std::size_t(stack.top - g.top + row) * stack.width + (g.left - stack.left);
        for (int column = 0; column < g.width; column++) {
            if (!from[column])
                continue;
            const std::size_t pixel = line + column;
            const int k = stack.depth[pixel]++;
            if (k >= TEXT_MAX_LAYERS)
                return false;
            if (k == static_cast<int>(stack.layers.size()))
                stack.layers.emplace_back(stack.depth.size(), 0);
            stack.layers[k][pixel] = from[column];
        }
    }
    return true;
}

bool column_covered(const layer_stack& stack, const std::vector<uint8_t>& layer, int column)
{
    for (int row = 0; row < stack.height; row++)
        if (layer[std::size_t(row) * stack.width + column])
            return true;
    return false;
}

// The smallest box of columns x0 .. x1 - 1 of the layer that holds every covered pixel there.
text_layer crop(const layer_stack& stack, const std::vector<uint8_t>& layer, int x0, int x1)
{
    int y0 = stack.height, y1 = 0;
    for (int row = 0; row < stack.height; row++)
        for (int column = x0; column < x1; column++)
            if (layer[std::size_t(row) * stack.width + column]) {
                y0 = std::min(y0, row);
                y1 = std::max(y1, row + 1);
            }
    text_layer out{stack.left + x0, stack.top - y0, x1 - x0, y1 - y0, {}};
    out.alpha.reserve(std::size_t(out.width) * out.height);
    for (int row = y0; row < y1; row++) {
        const auto first = layer.begin() + long(std::size_t(row) * stack.width + x0);
        out.alpha.insert(out.alpha.end(), first, first + out.width);
    }
    return out;
}

// Pieces of the layer, left to right. A layer past the first is mostly a pixel here and there,
// where the shaded edges of two glyphs meet.
void split_layer(const layer_stack& stack, const std::vector<uint8_t>& layer, std::vector<text_layer>& out)
{
    int start = -1, last = -1;
    for (int column = 0; column < stack.width; column++) {
        if (!column_covered(stack, layer, column))
            continue;
        if (start >= 0 && column - last > TEXT_SPLIT_GAP) {
            out.push_back(crop(stack, layer, start, last + 1));
            start = -1;
        }
        if (start < 0)
            start = column;
        last = column;
    }
    if (start >= 0)
        out.push_back(crop(stack, layer, start, last + 1));
}

void append_bits(std::string& key, float value)
{
    const uint32_t bits = std::bit_cast<uint32_t>(value);
    key.append(reinterpret_cast<const char*>(&bits), sizeof bits);
}

// The font's texture name tells the (face, pixel height) apart; size sets the baseline and the
// line feed; the position is kept whole because the glyphs snap to pixels from it.
void build_key(std::string& key, const font_entry& font, const text_cache_line& line, std::string_view text)
{
    key.clear();
    key.append(reinterpret_cast<const char*>(&font.texture), sizeof font.texture);
    append_bits(key, line.size);
    append_bits(key, line.x);
    append_bits(key, line.y);
    key.append(reinterpret_cast<const char*>(line.rgb.data()), line.rgb.size());
    key.append(text);
}

int round_up(int value, int step)
{
    return (value + step - 1) / step * step;
}

} // namespace

// --- composing a line ---

std::vector<text_layer> text_cache_compose(const font_entry& font, float x, float y, float size,
                                           std::string_view text)
{
    if (font.alpha.size() != std::size_t(font.width) * std::size_t(font.height))
        return {};
    const std::optional<std::vector<glyph_box>> boxes = glyph_boxes(font, x, y, size, text);
    if (!boxes || boxes->empty())
        return {};
    int left = INT_MAX, top = INT_MIN, right = INT_MIN, bottom = INT_MAX;
    for (const glyph_box& g : *boxes) {
        left = std::min(left, g.left);
        top = std::max(top, g.top);
        right = std::max(right, g.left + g.width);
        bottom = std::min(bottom, g.top - g.height);
    }
    layer_stack stack{left, top, right - left, top - bottom, {}, {}};
    stack.depth.assign(std::size_t(stack.width) * std::size_t(stack.height), 0);
    for (const glyph_box& g : *boxes)
        if (!stack_glyph(font, g, stack))
            return {};
    std::vector<text_layer> pieces;
    for (const std::vector<uint8_t>& layer : stack.layers)
        split_layer(stack, layer, pieces);
    return pieces;
}

// --- packing ---

std::optional<std::array<int, 2>> text_cache_place(text_shelves& shelves, int w, int h)
{
    const int rows = round_up(h, TEXT_SHELF_STEP);
    if (w > shelves.width || rows > shelves.height)
        return std::nullopt;
    for (text_shelf& shelf : shelves.shelves) {
        if (shelf.height == rows && shelf.used + w <= shelves.width) {
            const std::array<int, 2> at{shelf.used, shelf.top};
            shelf.used += w;
            return at;
        }
    }
    if (shelves.bottom + rows > shelves.height)
        return std::nullopt;
    shelves.shelves.push_back({shelves.bottom, rows, w});
    shelves.bottom += rows;
    return std::array<int, 2>{0, shelves.shelves.back().top};
}

// --- the index ---

void text_cache_begin_frame(text_cache& cache)
{
    cache.frame++;
    if (cache.full && cache.frame - cache.last_reset >= TEXT_CACHE_RESET_FRAMES) {
        cache.lines.clear();
        cache.shelves.shelves.clear();
        cache.shelves.bottom = 0;
        cache.full = false;
        cache.last_reset = cache.frame;
        return;
    }
    std::erase_if(cache.lines,
                  [&](const auto& line) { return cache.frame - line.second.last_frame > TEXT_CACHE_IDLE_FRAMES; });
}

const text_cache_slot* text_cache_lookup(text_cache& cache, const font_entry& font, const text_cache_line& line,
                                         std::string_view text, const text_upload_fn& upload)
{
    build_key(cache.key, font, line, text);
    if (auto found = cache.lines.find(std::string_view(cache.key)); found != cache.lines.end()) {
        found->second.last_frame = cache.frame;
        return &found->second;
    }
    text_cache_slot slot;
    slot.last_frame = cache.frame;
    std::vector<text_layer> layers = text_cache_compose(font, line.x, line.y, line.size, text);
    // A piece larger than the whole texture would never fit: such a line is drawn by glyphs.
    if (std::any_of(layers.begin(), layers.end(), [&](const text_layer& layer) {
            return layer.width > cache.shelves.width || round_up(layer.height, TEXT_SHELF_STEP) > cache.shelves.height;
        }))
        layers.clear();
    for (const text_layer& layer : layers) {
        const std::optional<std::array<int, 2>> at = text_cache_place(cache.shelves, layer.width, layer.height);
        if (!at) {
            // The layers placed so far stay taken until the texture is emptied.
            cache.full = true;
            return nullptr;
        }
        slot.quads.push_back({layer.left, layer.top, layer.width, layer.height, (*at)[0], (*at)[1]});
    }
    for (std::size_t k = 0; k < layers.size(); k++)
        upload(slot.quads[k].texel_x, slot.quads[k].texel_y, layers[k].width, layers[k].height, layers[k].alpha);
    return &cache.lines.emplace(cache.key, std::move(slot)).first->second;
}

// --- drawing ---

namespace {

text_cache hud_lines;
unsigned int line_texture = 0;
std::vector<uint8_t> upload_scratch;

// Nearest filtering: each screen pixel of a line sits on the centre of its own texel. Stored
// blue first, as the texture module stores its textures.
void create_line_texture()
{
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    const int width = std::min(TEXTURE_WIDTH, static_cast<int>(max_size));
    const int height = std::min(TEXTURE_HEIGHT, static_cast<int>(max_size));
    glGenTextures(1, &line_texture);
    glBindTexture(GL_TEXTURE_2D, line_texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    hud_lines.shelves.width = width;
    hud_lines.shelves.height = height;
}

// The glyph path's fragments are the opaque colour with the glyph's coverage as alpha; the
// texels say the same, so that they can be drawn as they are.
void upload_line(int x, int y, int w, int h, std::span<const uint8_t> alpha, std::array<uint8_t, 3> rgb)
{
    upload_scratch.resize(alpha.size() * 4);
    for (std::size_t i = 0; i < alpha.size(); i++) {
        uint8_t* texel = &upload_scratch[i * 4];
        texel[0] = rgb[2];
        texel[1] = rgb[1];
        texel[2] = rgb[0];
        texel[3] = alpha[i];
    }
    glBindTexture(GL_TEXTURE_2D, line_texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, h, GL_BGRA, GL_UNSIGNED_BYTE, upload_scratch.data());
    glBindTexture(GL_TEXTURE_2D, 0);
}

} // namespace

void text_cache_frame()
{
    if (!line_texture)
        create_line_texture();
    text_cache_begin_frame(hud_lines);
}

void text_cache_text(hud_batch& batch, const font_entry& font, float x, float y, float size, std::string_view text)
{
    const std::array<uint8_t, 3> rgb{batch.color[0], batch.color[1], batch.color[2]};
    const text_cache_slot* slot = nullptr;
    if (line_texture && batch.color[3] == 255) {
        const auto upload = [rgb](int tx, int ty, int w, int h, std::span<const uint8_t> alpha) {
            upload_line(tx, ty, w, h, alpha, rgb);
        };
        slot = text_cache_lookup(hud_lines, font, {x, y, size, rgb}, text, upload);
    }
    if (!slot || slot->quads.empty()) {
        hud_batch_text(batch, font, x, y, size, text);
        return;
    }
    const float columns = static_cast<float>(hud_lines.shelves.width);
    const float rows = static_cast<float>(hud_lines.shelves.height);
    for (const text_cache_quad& q : slot->quads)
        hud_batch_texel_rect(batch, HUD_TEXELS_ALIGNED, line_texture, static_cast<float>(q.left),
                             static_cast<float>(q.top), static_cast<float>(q.width), static_cast<float>(q.height),
                             q.texel_x / columns, q.texel_y / rows, q.width / columns, q.height / rows);
}
