/*
 * Rasterises shapes, text and whole images into an RGBA canvas and saves it as PNG. The curved and
 * free-form shapes are written as a bounding box plus an inside test, which canvas_fill hands to
 * canvas_fill_shaded; that clips the box, asks coverage_at how much of each pixel is covered and
 * lets blend composite the colour. Axis-aligned rectangles skip the sampling and compute their
 * overlap directly. Text takes glyph bitmaps from stb_truetype and sends them through the same
 * blend; a face has to be loaded before it draws or measures anything.
 */
#include "canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

#include <lodepng.h>

#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb_truetype.h>

namespace {

// 4 x 4 samples per pixel: enough to make edges smooth at icon sizes.
constexpr int SAMPLES = 4;

// Source-over compositing on straight (not premultiplied) alpha, with coverage scaling the source
// alpha. White at coverage 0.5 over opaque black gives sa = 0.5 and oa = 1, so each channel
// becomes 127.5, rounded to 128.
void blend(rgba& dst, rgba src, float coverage)
{
    const float sa = src.a / 255.0f * coverage;
    // Leaving here keeps oa above zero, so the division in channel is defined even over a fully
    // transparent pixel.
    if (sa <= 0.0f)
        return;
    const float da = dst.a / 255.0f;
    const float oa = sa + da * (1.0f - sa);
    auto channel = [&](uint8_t s, uint8_t d) {
        return static_cast<uint8_t>(std::lround((s * sa + d * da * (1.0f - sa)) / oa));
    };
    dst = {channel(src.r, dst.r), channel(src.g, dst.g), channel(src.b, dst.b),
           static_cast<uint8_t>(std::lround(oa * 255.0f))};
}

struct pixel_span {
    int x0, y0, x1, y1;
};

// Rounds outward so partly touched pixels are visited: x from 2.3 to 5.1 gives columns 2 to 5,
// with x1 = 6 exclusive. A box off the canvas ends up with its start at or past its end, and the
// callers' loops do not run.
pixel_span clip(const canvas& c, float x0, float y0, float x1, float y1)
{
    return {std::max(0, static_cast<int>(std::floor(x0))), std::max(0, static_cast<int>(std::floor(y0))),
            std::min(c.width, static_cast<int>(std::ceil(x1))), std::min(c.height, static_cast<int>(std::ceil(y1)))};
}

float coverage_at(int px, int py, const shape_test& inside)
{
    // Pixels wholly inside or outside are the common case: when the corners and the
    // centre agree, take that answer. Shapes here are never thinner than a pixel.
    const bool centre = inside(px + 0.5f, py + 0.5f);
    if (inside(px, py) == centre && inside(px + 1.0f, py) == centre && inside(px, py + 1.0f) == centre &&
        inside(px + 1.0f, py + 1.0f) == centre)
        return centre ? 1.0f : 0.0f;
    // The samples sit at 0.125, 0.375, 0.625 and 0.875 along each axis; 8 hits of 16 give a
    // coverage of 0.5.
    int hits = 0;
    for (int sy = 0; sy < SAMPLES; sy++)
        for (int sx = 0; sx < SAMPLES; sx++)
            hits += inside(px + (sx + 0.5f) / SAMPLES, py + (sy + 0.5f) / SAMPLES);
    return static_cast<float>(hits) / (SAMPLES * SAMPLES);
}

// Projects p onto the line and clamps the position t to the segment, so beyond an end the distance
// is measured to that end point. This gives canvas_line its round caps. When a equals b, t stays 0
// and the line becomes a disc.
float segment_distance(point p, point a, point b)
{
    const float dx = b.x - a.x, dy = b.y - a.y;
    const float len2 = dx * dx + dy * dy;
    float t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0.0f;
    t = std::clamp(t, 0.0f, 1.0f);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

} // namespace

// The cast comes before the multiplication so that the pixel count is computed in size_t rather
// than int.
canvas::canvas(int w, int h, rgba fill) : width(w), height(h), pixels(static_cast<size_t>(w) * h, fill) {}

// The shape is sampled within the pixel, but shade is called just once, at the pixel centre, and
// not at all where coverage is zero.
void canvas_fill_shaded(canvas& c, float x0, float y0, float x1, float y1, const shape_test& inside,
                        const shade_fn& shade)
{
    const pixel_span s = clip(c, x0, y0, x1, y1);
    for (int y = s.y0; y < s.y1; y++)
        for (int x = s.x0; x < s.x1; x++) {
            const float k = coverage_at(x, y, inside);
            if (k > 0)
                blend(c.at(x, y), shade(x + 0.5f, y + 0.5f), k);
        }
}

void canvas_fill(canvas& c, float x0, float y0, float x1, float y1, const shape_test& inside, rgba colour)
{
    canvas_fill_shaded(c, x0, y0, x1, y1, inside, [colour](float, float) { return colour; });
}

void canvas_rect(canvas& c, float x0, float y0, float x1, float y1, rgba colour)
{
    // Exact coverage: the overlap of each pixel with the rectangle.
    const pixel_span s = clip(c, x0, y0, x1, y1);
    for (int y = s.y0; y < s.y1; y++) {
        // Height of the overlap between this pixel row and the rectangle: with y0 = 2.25, row 2
        // gets 0.75 if the rectangle reaches past it.
        const float ky = std::min(y + 1.0f, y1) - std::max(static_cast<float>(y), y0);
        for (int x = s.x0; x < s.x1; x++) {
            const float kx = std::min(x + 1.0f, x1) - std::max(static_cast<float>(x), x0);
            // Both factors are tested because two negative overlaps would multiply to a positive
            // coverage.
            if (kx > 0 && ky > 0)
                blend(c.at(x, y), colour, kx * ky);
        }
    }
}

void canvas_shade(canvas& c, const shade_fn& shade)
{
    for (int y = 0; y < c.height; y++)
        for (int x = 0; x < c.width; x++)
            blend(c.at(x, y), shade(x + 0.5f, y + 0.5f), 1.0f);
}

// A point is inside when it lies within radius of the rectangle shrunk by radius on each side. For
// a 0 to 10 square with radius 3, (1, 1) clamps to (3, 3) at distance 2.83 and is in, while (0.5,
// 0.5) is 3.54 away and is out. The radius must not exceed half the shorter side, or std::clamp
// gets its limits in the wrong order.
void canvas_round_rect(canvas& c, float x0, float y0, float x1, float y1, float radius, rgba colour)
{
    canvas_fill(c, x0, y0, x1, y1, [=](float x, float y) {
        const float cx = std::clamp(x, x0 + radius, x1 - radius);
        const float cy = std::clamp(y, y0 + radius, y1 - radius);
        return x >= x0 && x < x1 && y >= y0 && y < y1 && std::hypot(x - cx, y - cy) <= radius;
    }, colour);
}

void canvas_disc(canvas& c, float cx, float cy, float radius, rgba colour)
{
    // No distance is below -1, so the inner limit excludes nothing and the ring is a full disc.
    canvas_ring(c, cx, cy, -1.0f, radius, colour);
}

void canvas_ring(canvas& c, float cx, float cy, float inner, float outer, rgba colour)
{
    canvas_fill(c, cx - outer, cy - outer, cx + outer, cy + outer, [=](float x, float y) {
        const float d = std::hypot(x - cx, y - cy);
        return d <= outer && d >= inner;
    }, colour);
}

void canvas_line(canvas& c, point a, point b, float half_width, rgba colour)
{
    canvas_fill(c, std::min(a.x, b.x) - half_width, std::min(a.y, b.y) - half_width,
                std::max(a.x, b.x) + half_width, std::max(a.y, b.y) + half_width,
                [=](float x, float y) { return segment_distance({x, y}, a, b) <= half_width; }, colour);
}

void canvas_polygon(canvas& c, const std::vector<point>& corners, rgba colour)
{
    // The box starts inverted so the first corner sets all four limits. With no corners it stays
    // inverted, clip returns an empty span and the inside test, which needs a last corner, is not
    // called.
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    for (const point p : corners) {
        x0 = std::min(x0, p.x), y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    }
    // Even-odd rule, so concave outlines (stars, arrows) fill as drawn.
    canvas_fill(c, x0, y0, x1, y1, [&corners](float x, float y) {
        bool in = false;
        // j trails i by one and starts at the last corner, so the closing edge is tested too.
        for (size_t i = 0, j = corners.size() - 1; i < corners.size(); j = i++) {
            const point a = corners[i], b = corners[j];
            // Comparing with > on both ends skips horizontal edges, which would divide by zero,
            // and counts a corner shared by two edges consistently.
            if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x)
                in = !in;
        }
        return in;
    }, colour);
}

void canvas_star(canvas& c, float cx, float cy, float radius, rgba colour)
{
    std::vector<point> corners;
    for (int i = 0; i < 10; i++) {
        // The inner radius of a regular pentagram: sin 18 / sin 126 of the outer one.
        const float r = i % 2 ? radius * 0.381966f : radius;
        // Corner 0 is at -90 degrees, which is up because y grows downward; each further corner
        // turns by 36 degrees, alternating outer and inner radius.
        const float angle = static_cast<float>(M_PI) * (i / 5.0f - 0.5f);
        corners.push_back({cx + r * std::cos(angle), cy + r * std::sin(angle)});
    }
    canvas_polygon(c, corners, colour);
}

void canvas_clear_shape(canvas& c, float x0, float y0, float x1, float y1, const shape_test& inside)
{
    const pixel_span s = clip(c, x0, y0, x1, y1);
    for (int y = s.y0; y < s.y1; y++)
        for (int x = s.x0; x < s.x1; x++) {
            rgba& p = c.at(x, y);
            // Only alpha is scaled and the colour stays in place; an opaque pixel half covered by
            // the shape ends at 128.
            p.a = static_cast<uint8_t>(std::lround(p.a * (1.0f - coverage_at(x, y, inside))));
        }
}

// The bounds are tested for each pixel, so src may hang over any edge and x and y may be negative.
void canvas_blit(canvas& dst, const canvas& src, int x, int y)
{
    for (int j = 0; j < src.height; j++)
        for (int i = 0; i < src.width; i++)
            if (x + i >= 0 && x + i < dst.width && y + j >= 0 && y + j < dst.height)
                blend(dst.at(x + i, y + j), src.at(i, j), 1.0f);
}

// Grows the alpha of the image by radius pixels, tints it and lays the original on top. The canvas
// keeps its size, so artwork closer than radius to an edge has its rim cut off there.
void canvas_outline(canvas& c, rgba colour, int radius)
{
    const canvas original = c;
    canvas rim(c.width, c.height);
    for (int y = 0; y < c.height; y++)
        for (int x = 0; x < c.width; x++) {
            // Takes the highest alpha in a square of 2 * radius + 1 pixels a side, so soft edges
            // give a soft rim.
            uint8_t strongest = 0;
            for (int dy = -radius; dy <= radius; dy++)
                for (int dx = -radius; dx <= radius; dx++)
                    if (x + dx >= 0 && x + dx < c.width && y + dy >= 0 && y + dy < c.height)
                        strongest = std::max(strongest, original.at(x + dx, y + dy).a);
            rim.at(x, y) = with_alpha(colour, static_cast<uint8_t>(strongest * colour.a / 255));
        }
    canvas_blit(rim, original, 0, 0);
    c = rim;
}

bool canvas_write_png(const canvas& c, const std::string& path)
{
    // Relies on rgba being four bytes in the order r, g, b, a, as the encoder reads them; new or
    // reordered fields would break the output.
    const auto* bytes = reinterpret_cast<const unsigned char*>(c.pixels.data());
    const unsigned error = lodepng_encode32_file(path.c_str(), bytes, c.width, c.height);
    if (error) {
        std::fprintf(stderr, "assetgen: cannot write %s: %s\n", path.c_str(), lodepng_error_text(error));
        return false;
    }
    return true;
}

// --- text ---

bool text_face_load(text_face& face, const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    face.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    stbtt_fontinfo info;
    // The font info is used here just to check the data and is then dropped, because it points
    // into the face's bytes; metrics_for builds a fresh one for each call. An unreadable file
    // leaves data empty and the face invalid.
    face.valid = !face.data.empty() && stbtt_InitFont(&info, face.data.data(), 0);
    return face.valid;
}

namespace {

struct face_metrics {
    stbtt_fontinfo info;
    float scale;
};

bool metrics_for(const text_face& face, float pixel_height, face_metrics& m)
{
    if (!face.valid || !stbtt_InitFont(&m.info, face.data.data(), 0))
        return false;
    // The scale fits the font's ascent-to-descent span to pixel_height, so capitals come out
    // shorter than that.
    m.scale = stbtt_ScaleForPixelHeight(&m.info, pixel_height);
    return true;
}

} // namespace

// Adds up advances and kerning exactly as canvas_text moves its pen, which centring depends on.
// Each byte is taken as one code point, so multi-byte UTF-8 is not decoded.
float text_width(const text_face& face, float pixel_height, std::string_view text)
{
    face_metrics m;
    if (!metrics_for(face, pixel_height, m))
        return 0;
    float width = 0;
    for (size_t i = 0; i < text.size(); i++) {
        int advance, bearing;
        stbtt_GetCodepointHMetrics(&m.info, static_cast<unsigned char>(text[i]), &advance, &bearing);
        width += advance * m.scale;
        if (i + 1 < text.size())
            width += m.scale * stbtt_GetCodepointKernAdvance(&m.info, static_cast<unsigned char>(text[i]),
                                                             static_cast<unsigned char>(text[i + 1]));
    }
    return width;
}

void canvas_text(canvas& c, const text_face& face, float x, float baseline, float pixel_height,
                 std::string_view text, rgba colour)
{
    face_metrics m;
    if (!metrics_for(face, pixel_height, m))
        return;
    for (size_t i = 0; i < text.size(); i++) {
        const int code = static_cast<unsigned char>(text[i]);
        // The fraction of x goes to the rasteriser and the whole part into ox: at x = 10.3 the
        // glyph is rendered with a 0.3 shift and placed from column 10.
        const float shift = x - std::floor(x);
        int w = 0, h = 0, xoff = 0, yoff = 0;
        unsigned char* bitmap = stbtt_GetCodepointBitmapSubpixel(&m.info, m.scale, m.scale, shift, 0, code,
                                                                 &w, &h, &xoff, &yoff);
        const int ox = static_cast<int>(std::floor(x)) + xoff, oy = static_cast<int>(std::lround(baseline)) + yoff;
        for (int j = 0; j < h; j++)
            for (int k = 0; k < w; k++)
                if (ox + k >= 0 && ox + k < c.width && oy + j >= 0 && oy + j < c.height)
                    blend(c.at(ox + k, oy + j), colour, bitmap[j * w + k] / 255.0f);
        stbtt_FreeBitmap(bitmap, nullptr);
        int advance, bearing;
        stbtt_GetCodepointHMetrics(&m.info, code, &advance, &bearing);
        x += advance * m.scale;
        if (i + 1 < text.size())
            x += m.scale * stbtt_GetCodepointKernAdvance(&m.info, code, static_cast<unsigned char>(text[i + 1]));
    }
}

void canvas_text_centred(canvas& c, const text_face& face, float cx, float cy, float pixel_height,
                         std::string_view text, rgba colour)
{
    face_metrics m;
    if (!metrics_for(face, pixel_height, m))
        return;
    int x0, y0, x1, y1;
    // The height of a capital centres mixed-case captions the way the eye expects.
    stbtt_GetCodepointBox(&m.info, 'H', &x0, &y0, &x1, &y1);
    // The box is in font units with y up, so y1 is the height of the H. With a cap height of 20
    // and cy = 50 the baseline goes to 60, and capitals fill 40 to 60.
    const float cap = y1 * m.scale;
    canvas_text(c, face, cx - text_width(face, pixel_height, text) / 2, cy + cap / 2, pixel_height, text, colour);
}
