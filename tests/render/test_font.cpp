#include "render/font.h"

#include "base/file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Every glyph advances 10 pixels, "W" 20; each has the same 4 x 8 box at (8, 16) in a
// 64 x 64 atlas, 1 pixel right of the pen and 6 above the baseline.
font_entry synthetic_font()
{
    font_entry font;
    font.width = 64;
    font.height = 64;
    for (font_glyph& g : font.glyphs)
        g = {8, 16, 12, 24, 1.0f, -6.0f, 10.0f};
    font.glyphs['W' - FONT_FIRST_CHAR].xadvance = 20.0f;
    return font;
}

TEST(Font, width_is_the_widest_line_plus_an_eighth_of_the_size_and_skips_undrawn_bytes)
{
    const font_entry font = synthetic_font();
    struct width_case {
        std::string text;
        float expected;
    };
    const width_case cases[] = {
        {"", 1.0f},
        {"AB", 21.0f},
        {"W", 21.0f},
        {"AB\nWWW", 61.0f},
        {"WWW\nAB", 61.0f},
        {"A\n", 11.0f},
        {std::string("A\x01\tB\x7F"), 31.0f},             // controls skipped, 127 drawn
        {std::string("A\x1F"), 21.0f},                     // 31 is the first glyph
        {std::string("A\x80\xFF\xE9"), 11.0f},             // bytes from 128 on are skipped
    };
    for (const width_case& c : cases)
        EXPECT_FLOAT_EQ(font_text_width(font, 8.0f, c.text), c.expected) << "\"" << c.text << "\"";
}

TEST(Font, triangles_snap_glyph_boxes_to_pixels_below_the_top_left_and_restart_lines)
{
    const font_entry font = synthetic_font();
    font_scratch scratch;
    std::vector<int16_t> vertices;
    std::vector<int16_t> texcoords;
    font_text_triangles(font, 100.25f, 300.0f, 8.0f, "A\nA", scratch,
                        [&](std::span<const int16_t> v, std::span<const int16_t> t) {
                            vertices.insert(vertices.end(), v.begin(), v.end());
                            texcoords.insert(texcoords.end(), t.begin(), t.end());
                        });
    // Baseline 6 below the top: the box spans y 0..8 from the top, x floor(100.25 + 1 + 0.5).
    // The second line starts again at x with the baseline one size lower.
    const std::vector<int16_t> expected_vertices = {
        101, 292, 105, 292, 105, 300, 101, 292, 105, 300, 101, 300,
        101, 284, 105, 284, 105, 292, 101, 284, 105, 292, 101, 292,
    };
    EXPECT_EQ(vertices, expected_vertices);
    // (8, 16) .. (12, 24) over 64 x 64, times 8192.
    const std::vector<int16_t> one_glyph = {1024, 3072, 1536, 3072, 1536, 2048, 1024, 3072, 1536, 2048, 1024, 2048};
    std::vector<int16_t> expected_texcoords = one_glyph;
    expected_texcoords.insert(expected_texcoords.end(), one_glyph.begin(), one_glyph.end());
    EXPECT_EQ(texcoords, expected_texcoords);
}

TEST(Font, text_longer_than_the_scratch_arrays_is_drawn_whole_in_several_batches)
{
    const font_entry font = synthetic_font();
    font_scratch scratch;
    const std::string text(1000, 'A');
    std::vector<std::size_t> batch_glyphs;
    std::vector<int16_t> left_edges;
    font_text_triangles(font, 0.0f, 600.0f, 8.0f, text, scratch,
                        [&](std::span<const int16_t> v, std::span<const int16_t> t) {
                            ASSERT_EQ(v.size(), t.size());
                            batch_glyphs.push_back(v.size() / FONT_VALUES_PER_GLYPH);
                            for (std::size_t i = 0; i < v.size(); i += FONT_VALUES_PER_GLYPH)
                                left_edges.push_back(v[i]);
                        });
    EXPECT_EQ(batch_glyphs, (std::vector<std::size_t>{341, 341, 318}));
    ASSERT_EQ(left_edges.size(), 1000u);
    for (std::size_t i = 0; i < left_edges.size(); i++)
        ASSERT_EQ(left_edges[i], int16_t(10 * i + 1)) << "glyph " << i;
}

TEST(Font, atlas_grows_from_64_square_doubling_the_smaller_side)
{
    std::array<int, 2> size = {64, 64};
    const std::array<int, 2> expected[] = {{64, 128}, {128, 128}, {128, 256}, {256, 256}, {256, 512}};
    for (const auto& next : expected) {
        size = font_next_atlas_size(size[0], size[1]);
        EXPECT_EQ(size, next);
    }
}

TEST(Font, baking_a_face_finds_the_first_atlas_that_holds_every_glyph)
{
    const file_contents face = file_load("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");

    const font_atlas_bake small = font_bake(face.bytes(), 8.0f, 16384);
    EXPECT_TRUE(small.fit);
    const font_atlas_bake large = font_bake(face.bytes(), 30.0f, 16384);
    EXPECT_TRUE(large.fit);
    EXPECT_GT(large.entry.width * large.entry.height, small.entry.width * small.entry.height);
    EXPECT_EQ(large.entry.alpha.size(), std::size_t(large.entry.width) * large.entry.height);
    // The atlas before the one chosen was too small.
    for (const font_atlas_bake* bake : {&small, &large}) {
        std::array<int, 2> size = {FONT_ATLAS_START, FONT_ATLAS_START};
        int steps = 0;
        while (size != std::array<int, 2>{bake->entry.width, bake->entry.height} && steps++ < 16)
            size = font_next_atlas_size(size[0], size[1]);
        EXPECT_LT(steps, 16) << bake->entry.width << "x" << bake->entry.height << " is not an atlas size";
    }
    const font_atlas_bake capped = font_bake(face.bytes(), 30.0f, large.entry.height / 2);
    EXPECT_FALSE(capped.fit);
    EXPECT_EQ(capped.entry.width, large.entry.height / 2);
    EXPECT_EQ(capped.entry.height, large.entry.height / 2);

    // In a monospaced face every printable glyph advances alike.
    const font_glyph& a = large.entry.glyphs['a' - FONT_FIRST_CHAR];
    EXPECT_EQ(a.xadvance, large.entry.glyphs['W' - FONT_FIRST_CHAR].xadvance);
    EXPECT_GT(a.xadvance, 10.0f);
    EXPECT_GT(a.x1, a.x0);
    EXPECT_LT(a.yoff, 0.0f);
}

TEST(Font, an_unknown_face_measures_zero_and_draws_nothing)
{
    font_select(2);
    EXPECT_EQ(font_find(10.0f), nullptr);
    EXPECT_EQ(font_length(10.0f, "text"), 0.0f);
    font_render(0.0f, 0.0f, 10.0f, "text");
    font_select(FONT_FIXEDSYS);
}

} // namespace
