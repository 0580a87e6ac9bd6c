/*
 * Tests the batch that gathers HUD quads as vertices and splits them into runs, each a stretch of
 * vertices that share a texture and a shading. Quads are appended in drawing order, six vertices
 * apiece, and take the batch's current colour, which lasts until it is changed or the batch is
 * cleared. The tests read the vertices and runs back directly. Text is compared with the font's
 * own triangle output, and unscaled copies are checked down to the texel that each pixel shows.
 */
#include "render/hud_batch.h"

#include "render/font.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using rgba = std::array<uint8_t, 4>;

struct corner {
    float x, y, u, v;
};

// Drops the colour and keeps position and texture coordinates. There is no range check: first +
// count must not pass the end of the vertices.
std::vector<corner> corners(const hud_batch& batch, std::size_t first, std::size_t count)
{
    std::vector<corner> out;
    for (std::size_t i = first; i < first + count; i++) {
        const hud_vertex& v = batch.vertices[i];
        out.push_back({v.x, v.y, v.u, v.v});
    }
    return out;
}

// Exact comparison is fine here because the expected values are fractions that a float holds
// without rounding.
bool operator==(const corner& a, const corner& b)
{
    return a.x == b.x && a.y == b.y && a.u == b.u && a.v == b.v;
}

// GoogleTest prints corners through this when a comparison fails; without it the message would
// show raw bytes.
std::ostream& operator<<(std::ostream& os, const corner& c)
{
    return os << "(" << c.x << ", " << c.y << " | " << c.u << ", " << c.v << ")";
}

} // namespace

TEST(HudBatch, quads_of_one_texture_and_shading_share_a_run_until_another_comes_between)
{
    hud_batch batch;
    // Layering decides: the text texture 7 drawn over the plain box 0 must stay after it.
    struct quad {
        unsigned texture;
        hud_shading shading;
    };
    const quad quads[] = {{7, HUD_MODULATE}, {7, HUD_MODULATE}, {0, HUD_MODULATE}, {7, HUD_MODULATE},
                          {3, HUD_MODULATE}, {3, HUD_MODULATE}, {3, HUD_TEXELS},   {3, HUD_TEXELS},
                          {3, HUD_TEXELS_OPAQUE}, {3, HUD_MODULATE}};
    for (const quad& q : quads) {
        if (q.shading == HUD_MODULATE)
            hud_batch_rect(batch, q.texture, 0, 10, 10, 10);
        else
            hud_batch_texel_rect(batch, q.shading, q.texture, 0, 10, 10, 10);
    }
    // Each entry is texture, first vertex, vertex count and shading. The first two quads merge
    // into 12 vertices; texture 7 returns after the box and gets a new run at 18 instead of
    // joining the first. The last quad shows that a change of shading alone also splits.
    const hud_run expected[] = {{7, 0, 12, HUD_MODULATE}, {0, 12, 6, HUD_MODULATE},      {7, 18, 6, HUD_MODULATE},
                                {3, 24, 12, HUD_MODULATE}, {3, 36, 12, HUD_TEXELS},      {3, 48, 6, HUD_TEXELS_OPAQUE},
                                {3, 54, 6, HUD_MODULATE}};
    ASSERT_EQ(batch.runs.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); i++) {
        EXPECT_EQ(batch.runs[i].texture, expected[i].texture) << "run " << i;
        EXPECT_EQ(batch.runs[i].first, expected[i].first) << "run " << i;
        EXPECT_EQ(batch.runs[i].count, expected[i].count) << "run " << i;
        EXPECT_EQ(batch.runs[i].shading, expected[i].shading) << "run " << i;
    }
    EXPECT_EQ(batch.vertices.size(), 60u);

    hud_batch_clear(batch);
    EXPECT_TRUE(batch.vertices.empty());
    EXPECT_TRUE(batch.runs.empty());
}

TEST(HudBatch, a_rectangle_extends_down_from_its_top_left_with_the_texture_the_right_way_up)
{
    hud_batch batch;
    hud_batch_rect(batch, 1, 10, 50, 30, 20, 0.25f, 0.5f, 0.125f, 0.25f);
    // Screen y grows upwards and v downwards: the bottom edge is at 50 - 20 = 30 with v 0.5 + 0.25
    // = 0.75. The last two arguments are the texture extent, not its far corner.
    const corner tl{10, 50, 0.25f, 0.5f}, bl{10, 30, 0.25f, 0.75f}, br{40, 30, 0.375f, 0.75f},
        tr{40, 50, 0.375f, 0.5f};
    EXPECT_EQ(corners(batch, 0, 6), (std::vector<corner>{tl, bl, br, tl, br, tr}));
}

TEST(HudBatch, a_turned_quad_keeps_its_centre_and_turns_counter_clockwise)
{
    hud_batch batch;
    hud_batch_rotated(batch, 1, 100, 200, 20, 10, 1.5707963f);
    // A quarter turn: the top-left corner (-10, +5) goes to (-5, -10).
    const hud_vertex& top_left = batch.vertices[0];
    EXPECT_NEAR(top_left.x, 95, 1e-4);
    EXPECT_NEAR(top_left.y, 190, 1e-4);
    EXPECT_EQ(top_left.u, 0);
    EXPECT_EQ(top_left.v, 0);
    float cx = 0, cy = 0;
    // Vertices 3 and 4 repeat corners 0 and 2, so these four indices visit each corner once and
    // their mean is the centre.
    for (int i : {0, 1, 2, 5}) {
        cx += batch.vertices[i].x / 4;
        cy += batch.vertices[i].y / 4;
    }
    EXPECT_NEAR(cx, 100, 1e-4);
    EXPECT_NEAR(cy, 200, 1e-4);
}

TEST(HudBatch, colours_go_to_the_vertices_added_after_them_and_clear_returns_to_white)
{
    hud_batch batch;
    hud_batch_rect(batch, 0, 0, 1, 1, 1);
    hud_batch_color(batch, 1, 0.6f, 0, 0.5f);
    hud_batch_rect(batch, 0, 0, 1, 1, 1);
    hud_batch_color(batch, 2, -1, 0.2f);
    hud_batch_rect(batch, 0, 0, 1, 1, 1);
    // Channels are limited to 0..1, scaled to 255 and rounded: 0.5 gives 127.5, so 128, while 2
    // becomes 255 and -1 becomes 0. The third colour leaves out alpha, which then is opaque.
    const rgba expected[] = {{255, 255, 255, 255}, {255, 153, 0, 128}, {255, 0, 51, 255}};
    for (std::size_t q = 0; q < std::size(expected); q++)
        for (std::size_t i = 0; i < 6; i++)
            EXPECT_EQ(batch.vertices[q * 6 + i].color, expected[q]) << "quad " << q << " vertex " << i;

    hud_batch_clear(batch);
    hud_batch_rect(batch, 0, 0, 1, 1, 1);
    EXPECT_EQ(batch.vertices[0].color, (rgba{255, 255, 255, 255}));
}

TEST(HudBatch, text_lands_on_the_same_pixels_as_the_font_arrays)
{
    // Every glyph a 4 x 8 box at (8, 16) of a 64 x 64 atlas, 1 right of the pen and 6 above the
    // baseline; a fractional position must snap exactly as the int16 arrays do.
    font_entry font;
    font.width = 64;
    font.height = 64;
    font.texture = 9;
    for (font_glyph& g : font.glyphs)
        g = {8, 16, 12, 24, 1.0f, -6.0f, 10.0f};
    const float x = 100.25f, y = 300.6f, size = 8.0f;
    const std::string_view text = "Ab\nc";

    std::vector<int16_t> vertices, texcoords;
    font_scratch scratch;
    font_text_triangles(font, x, y, size, text, scratch, [&](std::span<const int16_t> v, std::span<const int16_t> t) {
        vertices.insert(vertices.end(), v.begin(), v.end());
        texcoords.insert(texcoords.end(), t.begin(), t.end());
    });
    hud_batch batch;
    hud_batch_text(batch, font, x, y, size, text);

    ASSERT_EQ(batch.runs.size(), 1u);
    EXPECT_EQ(batch.runs[0].texture, 9u);
    // Three glyphs of six vertices; the newline moves the pen but adds no quad.
    ASSERT_EQ(batch.vertices.size(), 18u);
    for (std::size_t g = 0; g < 3; g++) {
        // The arrays' quad is (left, bottom), (right, bottom), (right, top), ..., (left, top).
        const int16_t* v = &vertices[g * FONT_VALUES_PER_GLYPH];
        const int16_t* t = &texcoords[g * FONT_VALUES_PER_GLYPH];
        // The two outputs order their corners differently, so the top left is the sixth pair of
        // the arrays but vertex 0 of the batch. Two opposite corners fix the whole rectangle.
        const corner tl{float(v[10]), float(v[11]), t[10] / float(FONT_TEXCOORD_SCALE), t[11] / float(FONT_TEXCOORD_SCALE)};
        const corner br{float(v[2]), float(v[3]), t[2] / float(FONT_TEXCOORD_SCALE), t[3] / float(FONT_TEXCOORD_SCALE)};
        const std::vector<corner> quad = corners(batch, g * 6, 6);
        EXPECT_EQ(quad[0], tl) << "glyph " << g;
        EXPECT_EQ(quad[2], br) << "glyph " << g;
    }
}

TEST(HudBatch, copy_spans_give_each_pixel_the_texel_its_centre_samples)
{
    struct span_case {
        float lo;
        bool ascending;
        std::vector<hud_copy_span> spans;
    };
    // Four texels on pixels 2..5 and on 3..6; half-pixel edges (the big map's at 800 x 600) put
    // the centres on texel edges, where the far one samples past the end and wraps to texel 0.
    const span_case cases[] = {
        {2.0f, true, {{2, 0, 4}}},
        {2.0f, false, {{2, 3, 4}}},
        {2.5f, true, {{2, 0, 4}}},
        {2.5f, false, {{2, 0, 1}, {3, 3, 3}}},
        {2.25f, true, {{2, 0, 4}}},
        {2.75f, true, {{3, 0, 4}}},
        {2.75f, false, {{3, 3, 4}}},
        {-1.5f, true, {{-2, 0, 4}}},
    };
    // A pixel p samples at p + 0.5 - lo texels from the low edge. Descending from 2.5, pixel 2
    // gives 4 - 0 = 4, which wraps to texel 0 and needs its own span; pixels 3 to 5 then show 3, 2
    // and 1. From 2.75 the centre of pixel 2 lies outside, so the span starts at 3.
    for (const span_case& c : cases) {
        const std::vector<hud_copy_span> spans = hud_copy_spans(c.lo, 4, c.ascending);
        ASSERT_EQ(spans.size(), c.spans.size()) << "lo " << c.lo << (c.ascending ? " ascending" : " descending");
        for (std::size_t i = 0; i < spans.size(); i++) {
            EXPECT_EQ(spans[i].pixel, c.spans[i].pixel) << "lo " << c.lo << " span " << i;
            EXPECT_EQ(spans[i].texel, c.spans[i].texel) << "lo " << c.lo << " span " << i;
            EXPECT_EQ(spans[i].count, c.spans[i].count) << "lo " << c.lo << " span " << i;
        }
    }
}

TEST(HudBatch, only_an_unscaled_texture_is_copied_and_either_way_it_keeps_the_opaque_quad)
{
    hud_batch batch;
    // The first quad is drawn at the texture's own 512 x 256 and may be copied, even at a
    // half-pixel position. The second is enlarged 1.2 times, so it falls back to opaque texels
    // and, with its other shading, to a run of its own.
    hud_batch_copy(batch, 5, 512, 256, 143.5f, 556.5f, 512, 256);
    hud_batch_copy(batch, 5, 512, 256, 10, 600, 614.4f, 307.2f);
    ASSERT_EQ(batch.runs.size(), 2u);
    EXPECT_EQ(batch.runs[0].shading, HUD_TEXELS_COPY);
    EXPECT_EQ(batch.runs[0].texels, (std::array<int, 2>{512, 256}));
    EXPECT_EQ(batch.runs[1].shading, HUD_TEXELS_OPAQUE);
    const corner tl{143.5f, 556.5f, 0, 0}, bl{143.5f, 300.5f, 0, 1}, br{655.5f, 300.5f, 1, 1}, tr{655.5f, 556.5f, 1, 0};
    EXPECT_EQ(corners(batch, 0, 6), (std::vector<corner>{tl, bl, br, tl, br, tr}));
}
