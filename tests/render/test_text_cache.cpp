#include "render/text_cache.h"

#include "render/font.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>

namespace {

constexpr int ATLAS = 64;
constexpr std::array<uint8_t, 3> WHITE{255, 255, 255};

// Every glyph a 4 x 8 box at (8, 16) of a 64 x 64 atlas, 1 right of the pen and 6 above the
// baseline; each texel of the box has its own value, nothing outside it is covered.
font_entry synthetic_font(float advance)
{
    font_entry font;
    font.width = ATLAS;
    font.height = ATLAS;
    font.texture = 9;
    for (font_glyph& g : font.glyphs)
        g = {8, 16, 12, 24, 1.0f, -6.0f, advance};
    font.alpha.assign(ATLAS * ATLAS, 0);
    for (int y = 16; y < 24; y++)
        for (int x = 8; x < 12; x++)
            font.alpha[y * ATLAS + x] = static_cast<uint8_t>(1 + (y - 16) * 4 + (x - 8));
    return font;
}

using pixel = std::pair<int, int>;  // screen x, y of a pixel's bottom-left corner

// What the glyph path blends into each pixel, in drawing order: the covered texels of every
// glyph quad, each quad mapped 1:1 onto the atlas box it shows.
std::map<pixel, std::vector<uint8_t>> glyph_path(const font_entry& font, float x, float y, float size,
                                                 std::string_view text)
{
    std::map<pixel, std::vector<uint8_t>> out;
    font_text_quads(font, x, y, size, text, [&](const font_quad& q) {
        const int ax = static_cast<int>(q.s0 * ATLAS + 0.5f), ay = static_cast<int>(q.t0 * ATLAS + 0.5f);
        for (int row = 0; row < int(q.top - q.bottom); row++)
            for (int column = 0; column < int(q.right - q.left); column++)
                if (const uint8_t a = font.alpha[(ay + row) * ATLAS + ax + column])
                    out[{int(q.left) + column, int(q.top) - 1 - row}].push_back(a);
    });
    return out;
}

std::map<pixel, std::vector<uint8_t>> layered(const std::vector<text_layer>& layers)
{
    std::map<pixel, std::vector<uint8_t>> out;
    for (const text_layer& layer : layers) {
        EXPECT_EQ(layer.alpha.size(), std::size_t(layer.width) * layer.height);
        for (int row = 0; row < layer.height; row++)
            for (int column = 0; column < layer.width; column++)
                if (const uint8_t a = layer.alpha[row * layer.width + column])
                    out[{layer.left + column, layer.top - 1 - row}].push_back(a);
    }
    return out;
}

struct recorded_upload {
    int x, y, w, h;
    std::vector<uint8_t> alpha;
};

struct upload_log {
    std::vector<recorded_upload> uploads;
    text_upload_fn fn()
    {
        return [this](int x, int y, int w, int h, std::span<const uint8_t> alpha) {
            uploads.push_back({x, y, w, h, {alpha.begin(), alpha.end()}});
        };
    }
};

// A cache over a square texture of the given side, its first frame begun, and a font to look
// lines up in.
class TextCacheIndex : public testing::Test {
protected:
    void start(float advance, int texture_size)
    {
        font = synthetic_font(advance);
        cache.shelves.width = texture_size;
        cache.shelves.height = texture_size;
        text_cache_begin_frame(cache);
    }
    const text_cache_slot* lookup(float x, float y, std::string_view text, float size = 8.0f,
                                  std::array<uint8_t, 3> rgb = WHITE)
    {
        return text_cache_lookup(cache, font, {x, y, size, rgb}, text, log.fn());
    }

    font_entry font;
    text_cache cache;
    upload_log log;
};

} // namespace

// --- composing ---

TEST(TextCache, layers_blend_every_pixel_with_the_glyph_paths_coverages_in_its_order)
{
    struct layout_case {
        const char* what;
        float advance;
        float x, y;
        std::string_view text;
        std::size_t pieces;
    };
    const layout_case cases[] = {
        {"apart", 6.0f, 10.0f, 50.0f, "abc", 1},
        {"far apart: a piece each", 11.0f, 10.0f, 50.0f, "abc", 3},
        {"touching", 4.0f, 10.0f, 50.0f, "abcd", 1},
        {"neighbours overlap", 3.0f, 10.0f, 50.0f, "abcd", 2},
        {"a fractional position snaps as the glyph path does", 2.5f, 10.4f, 50.7f, "abcde", 2},
        {"three deep", 1.5f, 7.0f, 40.0f, "abcdef", 3},
        {"two lines", 6.0f, 3.0f, 60.0f, "ab\ncd", 1},
        {"unprintable bytes draw nothing", 6.0f, 3.0f, 60.0f, "a\x01\xe9z", 1},
    };
    for (const layout_case& c : cases) {
        const font_entry font = synthetic_font(c.advance);
        const std::vector<text_layer> layers = text_cache_compose(font, c.x, c.y, 8.0f, c.text);
        EXPECT_EQ(layers.size(), c.pieces) << c.what;
        EXPECT_EQ(layered(layers), glyph_path(font, c.x, c.y, 8.0f, c.text)) << c.what;
    }
}

TEST(TextCache, layers_are_cropped_to_their_covered_pixels_and_cut_at_wide_gaps)
{
    // Glyphs a and b overlap in one column, c stands TEXT_SPLIT_GAP columns clear of b and d one
    // column less clear of c.
    font_entry font = synthetic_font(3.0f);
    font.glyphs['b' - FONT_FIRST_CHAR].xadvance = 4.0f + TEXT_SPLIT_GAP;
    font.glyphs['c' - FONT_FIRST_CHAR].xadvance = 3.0f + TEXT_SPLIT_GAP;
    const std::vector<text_layer> pieces = text_cache_compose(font, 10.0f, 50.0f, 8.0f, "abcd");
    struct box {
        int left, width;
    };
    // Columns: a 11..14, b 14..17, c from 18 + gap, d 4 + gap - 1 columns further, 4 wide.
    const int c_left = 18 + TEXT_SPLIT_GAP;
    const box expected[] = {{11, 7}, {c_left, 7 + TEXT_SPLIT_GAP}, {14, 1}};
    ASSERT_EQ(pieces.size(), std::size(expected));
    for (std::size_t k = 0; k < std::size(expected); k++) {
        EXPECT_EQ(pieces[k].left, expected[k].left) << "piece " << k;
        EXPECT_EQ(pieces[k].width, expected[k].width) << "piece " << k;
        EXPECT_EQ(pieces[k].height, 8) << "piece " << k;
    }
}

TEST(TextCache, lines_it_cannot_draw_exactly_are_left_to_the_glyph_path)
{
    const font_entry font = synthetic_font(6.0f);
    // The glyph path truncates toward zero, so a glyph reaching below y = 0 is drawn stretched.
    EXPECT_TRUE(text_cache_compose(font, 10.0f, 4.5f, 8.0f, "a").empty());
    EXPECT_FALSE(text_cache_compose(font, 10.0f, 8.5f, 8.0f, "a").empty());
    // Five glyphs on one pixel need a fifth layer.
    EXPECT_TRUE(text_cache_compose(synthetic_font(0.5f), 10.0f, 50.0f, 8.0f, "abcde").empty());
    EXPECT_TRUE(text_cache_compose(font, 10.0f, 50.0f, 8.0f, "").empty());
    font_entry unbaked = font;
    unbaked.alpha.clear();
    EXPECT_TRUE(text_cache_compose(unbaked, 10.0f, 50.0f, 8.0f, "a").empty());
}

// --- packing ---

TEST(TextCache, shelves_group_lines_by_rounded_height_and_refuse_what_does_not_fit)
{
    text_shelves shelves{100, 40, {}, 0};
    using at = std::optional<std::array<int, 2>>;
    EXPECT_EQ(text_cache_place(shelves, 60, 10), (at{{0, 0}}));   // a 16-row shelf
    EXPECT_EQ(text_cache_place(shelves, 30, 16), (at{{60, 0}}));  // same rounded height
    EXPECT_EQ(text_cache_place(shelves, 20, 7), (at{{0, 16}}));   // an 8-row shelf below
    EXPECT_EQ(text_cache_place(shelves, 20, 12), (at{{0, 24}}));  // the first is full
    EXPECT_EQ(text_cache_place(shelves, 80, 5), (at{{20, 16}}));
    EXPECT_EQ(text_cache_place(shelves, 10, 1), std::nullopt);    // no rows left for a shelf
    EXPECT_EQ(text_cache_place(shelves, 101, 16), std::nullopt);
    EXPECT_EQ(text_cache_place(shelves, 81, 16), std::nullopt);  // no shelf of 16 has room, no rows left
}

// --- the index ---

TEST_F(TextCacheIndex, a_line_is_composed_and_uploaded_once_and_found_again_at_its_position)
{
    start(3.0f, 64);
    const text_cache_slot* first = lookup(10.0f, 50.0f, "ab");
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->quads.size(), 2u);
    ASSERT_EQ(log.uploads.size(), 2u);
    const std::vector<text_layer> layers = text_cache_compose(font, 10.0f, 50.0f, 8.0f, "ab");
    for (std::size_t k = 0; k < 2; k++) {
        const text_cache_quad& q = first->quads[k];
        EXPECT_EQ(q.left, layers[k].left);
        EXPECT_EQ(q.top, layers[k].top);
        EXPECT_EQ(log.uploads[k].x, q.texel_x);
        EXPECT_EQ(log.uploads[k].y, q.texel_y);
        EXPECT_EQ(log.uploads[k].alpha, layers[k].alpha);
    }

    text_cache_begin_frame(cache);
    EXPECT_EQ(lookup(10.0f, 50.0f, "ab"), first);
    EXPECT_EQ(log.uploads.size(), 2u);
    // Another position, size, colour or text is another line.
    lookup(10.5f, 50.0f, "ab");
    lookup(10.0f, 50.0f, "ab", 9.0f);
    lookup(10.0f, 50.0f, "ab", 8.0f, {255, 255, 0});
    lookup(10.0f, 50.0f, "ba");
    EXPECT_EQ(cache.lines.size(), 5u);
    EXPECT_EQ(log.uploads.size(), 10u);
}

TEST_F(TextCacheIndex, a_line_it_cannot_compose_is_remembered_without_quads)
{
    start(6.0f, 64);
    const text_cache_slot* slot = lookup(10.0f, 4.5f, "a");
    ASSERT_NE(slot, nullptr);
    EXPECT_TRUE(slot->quads.empty());
    // 12 glyphs span 70 columns, more than the whole texture: such a line would never fit, and
    // the texture is not taken for full.
    const text_cache_slot* wide = lookup(10.0f, 50.0f, std::string(12, 'a'));
    ASSERT_NE(wide, nullptr);
    EXPECT_TRUE(wide->quads.empty());
    EXPECT_FALSE(cache.full);
    EXPECT_TRUE(log.uploads.empty());
    EXPECT_EQ(cache.lines.size(), 2u);
}

TEST_F(TextCacheIndex, lines_unused_for_a_while_leave_the_index)
{
    start(6.0f, 64);
    lookup(10.0f, 50.0f, "kept");
    lookup(10.0f, 30.0f, "idle");
    for (uint32_t frame = 0; frame < TEXT_CACHE_IDLE_FRAMES; frame++) {
        text_cache_begin_frame(cache);
        lookup(10.0f, 50.0f, "kept");
    }
    EXPECT_EQ(cache.lines.size(), 2u);
    text_cache_begin_frame(cache);
    EXPECT_EQ(cache.lines.size(), 1u);
    EXPECT_EQ(log.uploads.size(), 2u);
}

TEST_F(TextCacheIndex, a_full_texture_is_emptied_at_a_later_frame_start_and_not_more_often_than_allowed)
{
    // Each line "a" is one 4 x 8 layer: a 16 x 16 texture holds two shelves of four.
    start(6.0f, 16);
    const auto line_at = [&](int k) { return lookup(10.0f, 20.0f + static_cast<float>(k), "a"); };
    for (int k = 0; k < 8; k++)
        EXPECT_NE(line_at(k), nullptr) << k;
    EXPECT_EQ(line_at(8), nullptr);
    EXPECT_TRUE(cache.full);

    // Emptied only once the last emptying is long enough ago; the first counts from frame 0.
    while (cache.frame + 1 < TEXT_CACHE_RESET_FRAMES) {
        text_cache_begin_frame(cache);
        EXPECT_EQ(cache.lines.size(), 8u) << cache.frame;
        EXPECT_EQ(line_at(8), nullptr);
    }
    text_cache_begin_frame(cache);
    EXPECT_TRUE(cache.lines.empty());
    EXPECT_FALSE(cache.full);
    const text_cache_slot* again = line_at(8);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->quads[0].texel_x, 0);
    EXPECT_EQ(again->quads[0].texel_y, 0);
}
