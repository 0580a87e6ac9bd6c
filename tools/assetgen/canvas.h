// Build-time raster canvas for the generated HUD and menu images: RGBA pixels,
// anti-aliased shapes by 4 x 4 supersampling, TrueType text and PNG output.
// Single-threaded tool code; a canvas owns its pixels, the text face owns the font data.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct rgba {
    uint8_t r = 0, g = 0, b = 0, a = 255;
};

constexpr rgba with_alpha(rgba c, uint8_t a) { return {c.r, c.g, c.b, a}; }
constexpr rgba mix(rgba x, rgba y, float t)
{
    auto lerp = [t](uint8_t p, uint8_t q) { return static_cast<uint8_t>(p + (q - p) * t + 0.5f); };
    return {lerp(x.r, y.r), lerp(x.g, y.g), lerp(x.b, y.b), lerp(x.a, y.a)};
}

struct point {
    float x, y;
};

// Pixel coordinates: x to the right, y downward, pixel (i, j) covering [i, i + 1) x [j, j + 1).
struct canvas {
    int width = 0, height = 0;
    std::vector<rgba> pixels;

    canvas(int w, int h, rgba fill = {0, 0, 0, 0});
    rgba& at(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
    rgba at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

using shape_test = std::function<bool(float x, float y)>;
using shade_fn = std::function<rgba(float x, float y)>;

// Composites colour over every pixel in the bounds, weighted by the share of
// its 16 sample points inside the shape.
void canvas_fill(canvas& c, float x0, float y0, float x1, float y1, const shape_test& inside, rgba colour);
// As canvas_fill, with a colour that varies over the shape (gradients, noise).
void canvas_fill_shaded(canvas& c, float x0, float y0, float x1, float y1, const shape_test& inside,
                        const shade_fn& shade);

// Composites a colour that varies over the whole canvas (backgrounds, vignettes).
void canvas_shade(canvas& c, const shade_fn& shade);

void canvas_rect(canvas& c, float x0, float y0, float x1, float y1, rgba colour);
void canvas_round_rect(canvas& c, float x0, float y0, float x1, float y1, float radius, rgba colour);
void canvas_disc(canvas& c, float cx, float cy, float radius, rgba colour);
void canvas_ring(canvas& c, float cx, float cy, float inner, float outer, rgba colour);
// A segment with round caps of the given half-width.
void canvas_line(canvas& c, point a, point b, float half_width, rgba colour);
void canvas_polygon(canvas& c, const std::vector<point>& corners, rgba colour);
// A five-pointed star with one point straight up.
void canvas_star(canvas& c, float cx, float cy, float radius, rgba colour);
// Makes the shape see-through, whatever was drawn there (for cutting holes in a mask).
void canvas_clear_shape(canvas& c, float x0, float y0, float x1, float y1, const shape_test& inside);
// Copies src with its top-left corner at (x, y), compositing over what is there.
void canvas_blit(canvas& dst, const canvas& src, int x, int y);
// A one-pixel-wide dark rim around everything opaque, so light icons read on light ground.
void canvas_outline(canvas& c, rgba colour, int radius);

bool canvas_write_png(const canvas& c, const std::string& path);

// A TrueType face for drawing captions into canvases.
struct text_face {
    std::vector<unsigned char> data;
    bool valid = false;
};

bool text_face_load(text_face& face, const std::string& path);
float text_width(const text_face& face, float pixel_height, std::string_view text);
// Draws text with its baseline at y, starting at x.
void canvas_text(canvas& c, const text_face& face, float x, float baseline, float pixel_height,
                 std::string_view text, rgba colour);
// Draws text centred on (cx, cy) (the cap height centred vertically).
void canvas_text_centred(canvas& c, const text_face& face, float cx, float cy, float pixel_height,
                         std::string_view text, rgba colour);
