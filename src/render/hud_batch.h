// The in-game HUD's draw list: the quads of one frame in the order they are drawn, each vertex
// with its own colour, gathered into runs that share a texture and drawn with one call per run.
// Building the list is pure and may run anywhere; hud_batch_draw is main thread only.
// Owns nothing but its vertex storage, which is reused from frame to frame, the framebuffer
// that textures are copied through, the offscreen copy of the window that runs are drawn into
// and the two programs that draw aligned texels and plain colour.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

struct font_entry;

struct hud_vertex {
    float x, y;  // window pixels, origin bottom-left
    float u, v;
    std::array<uint8_t, 4> color;
};

// How a run's pixels come about. The texel modes draw the texture as it is, without the colour
// array: llvmpipe rasterises such quads two to three times faster than colour-modulated ones.
enum hud_shading {
    HUD_MODULATE,       // texel (or white, for texture 0) times the vertex colour, blended
    HUD_TEXELS,         // the texel, blended
    HUD_TEXELS_ALIGNED, // as HUD_TEXELS, for rectangles whose pixel centres each fall on the centre
                        // of a texel of a nearest-filtered texture (one texel a pixel)
    HUD_TEXELS_OPAQUE,  // the texel, not blended: for textures without a translucent texel
    HUD_TEXELS_COPY,    // as HUD_TEXELS_OPAQUE, but copied from the texture where that gives the same pixels
};

// Consecutive triangles (six vertices a quad) drawn with one texture; texture 0 draws plain colour.
struct hud_run {
    unsigned int texture;
    uint32_t first;
    uint32_t count;
    hud_shading shading = HUD_MODULATE;
    std::array<int, 2> texels{};  // the texture's size, for HUD_TEXELS_COPY
};

struct hud_batch {
    std::vector<hud_vertex> vertices;
    std::vector<hud_run> runs;
    std::array<uint8_t, 4> color{255, 255, 255, 255};  // given to the vertices added next
};

// Empties the list for a new frame and sets the colour back to opaque white.
void hud_batch_clear(hud_batch& batch);
// Colour components 0..1, rounded to bytes.
void hud_batch_color(hud_batch& batch, float r, float g, float b, float a = 1.0f);

// A w x h rectangle below its top-left (x, y), showing the texture from (u, v) at the top-left
// to (u + du, v + dv) at the bottom-right.
void hud_batch_rect(hud_batch& batch, unsigned int texture, float x, float y, float w, float h, float u = 0.0f,
                    float v = 0.0f, float du = 1.0f, float dv = 1.0f);
// The same rectangle showing the texels as they are, whatever the current colour: the same
// pixels as white modulation (and, for HUD_TEXELS_OPAQUE, as blending opaque texels).
void hud_batch_texel_rect(hud_batch& batch, hud_shading shading, unsigned int texture, float x, float y, float w,
                          float h, float u = 0.0f, float v = 0.0f, float du = 1.0f, float dv = 1.0f);
// The whole tex_w x tex_h texture (a repeating one), opaque, with its top-left at (x, y), as
// hud_batch_texel_rect would draw it at w x h. Unscaled, it is copied rather than drawn: llvmpipe copies the rows
// of a framebuffer blit between matching formats with memcpy, where the quad costs it about
// 28 instructions a pixel.
void hud_batch_copy(hud_batch& batch, unsigned int texture, int tex_w, int tex_h, float x, float y, float w, float h);

// Pixels of one axis of an unscaled quad that show consecutive texels: `count` pixels from
// `pixel` on, the first showing `texel`, each next one the next texel (the previous one when
// descending).
struct hud_copy_span {
    int pixel;
    int texel;
    int count;
};

// The spans of the pixels lo <= p + 0.5 < lo + texels that a quad of that many texels covers on
// one axis, sampled at the pixel centres with nearest filtering from a repeating texture, as the
// quad would draw them. Ascending, the texel index grows with p (texel 0 at lo); else it falls
// (texel 0 at lo + texels, as the window's y axis runs against the texture's rows). A
// half-pixel edge puts the centres on texel edges: the far edge's centre then samples one
// texture past the end, which wraps round to texel 0, in a one-pixel span of its own.
std::vector<hud_copy_span> hud_copy_spans(float lo, int texels, bool ascending);

// A w x h rectangle of the whole texture centred at (x, y), turned counter-clockwise by angle radians.
void hud_batch_rotated(hud_batch& batch, unsigned int texture, float x, float y, float w, float h, float angle);
// Text with its top-left at (x, y), glyph for glyph as the font module lays it out.
void hud_batch_text(hud_batch& batch, const font_entry& font, float x, float y, float size, std::string_view text);

// How hud_batch_draw reaches the window. Offscreen, the runs are drawn into a copy of the window
// without its depth buffer, and copied back: the same pixels, since the copy stands in for the
// window exactly. llvmpipe draws rectangles there without edge tests, and the aligned texels and
// plain colour, drawn by programs, along its linear path: the HUD of a full scoreboard, the big
// map and a full chat costs half of what it costs in the window. It falls back to drawing
// straight into the window where that copy cannot be made (OpenGL before 4.5 without
// ARB_clip_control, a multisampled window, another framebuffer bound, a scissor test) and where
// a quad that the window's clipping might change crosses its edges (see hud_batch.cpp).
enum hud_draw_route { HUD_ROUTE_OFFSCREEN, HUD_ROUTE_DIRECT };

// Draws every run in order (copying the HUD_TEXELS_COPY ones where the GL implementation can blit
// from a texture), all but the opaque ones with blending (source alpha, one minus
// source alpha): opaque colours come out as they are, so plain rectangles and images share the
// one state. HUD_TEXELS_ALIGNED runs and plain colour are drawn by GLSL programs where OpenGL 2.0
// has them, giving the fixed-function pixels. Leaves blending and texturing off, no program in use,
// the texture environment modulating, the current colour white and the framebuffers bound as it
// found them.
void hud_batch_draw(const hud_batch& batch, hud_draw_route route = HUD_ROUTE_OFFSCREEN);
