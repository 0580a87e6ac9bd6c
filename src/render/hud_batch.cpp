#include "render/hud_batch.h"

#include "render/font.h"
#include "render/render.h"

#include <GL/glew.h>

#include <cmath>

namespace {

uint8_t color_byte(float c)
{
    return static_cast<uint8_t>(std::lround(std::fmin(std::fmax(c, 0.0f), 1.0f) * 255.0f));
}

// Six vertices of two triangles; a quad of the texture and shading of the last run joins that run.
void add_quad(hud_batch& batch, unsigned int texture, const std::array<float, 12>& xy, const std::array<float, 12>& uv,
              hud_shading shading = HUD_MODULATE)
{
    if (batch.runs.empty() || batch.runs.back().texture != texture || batch.runs.back().shading != shading)
        batch.runs.push_back({texture, static_cast<uint32_t>(batch.vertices.size()), 0, shading});
    for (int i = 0; i < 12; i += 2)
        batch.vertices.push_back({xy[i], xy[i + 1], uv[i], uv[i + 1], batch.color});
    batch.runs.back().count += 6;
}

} // namespace

// --- building ---

void hud_batch_clear(hud_batch& batch)
{
    batch.vertices.clear();
    batch.runs.clear();
    batch.color = {255, 255, 255, 255};
}

void hud_batch_color(hud_batch& batch, float r, float g, float b, float a)
{
    batch.color = {color_byte(r), color_byte(g), color_byte(b), color_byte(a)};
}

namespace {

void add_rect(hud_batch& batch, unsigned int texture, float x, float y, float w, float h, float u, float v, float du,
              float dv, hud_shading shading)
{
    add_quad(batch, texture, {x, y, x, y - h, x + w, y - h, x, y, x + w, y - h, x + w, y},
             {u, v, u, v + dv, u + du, v + dv, u, v, u + du, v + dv, u + du, v}, shading);
}

} // namespace

void hud_batch_rect(hud_batch& batch, unsigned int texture, float x, float y, float w, float h, float u, float v,
                    float du, float dv)
{
    add_rect(batch, texture, x, y, w, h, u, v, du, dv, HUD_MODULATE);
}

void hud_batch_texel_rect(hud_batch& batch, hud_shading shading, unsigned int texture, float x, float y, float w,
                          float h, float u, float v, float du, float dv)
{
    add_rect(batch, texture, x, y, w, h, u, v, du, dv, shading);
}

void hud_batch_copy(hud_batch& batch, unsigned int texture, int tex_w, int tex_h, float x, float y, float w, float h)
{
    if (w != static_cast<float>(tex_w) || h != static_cast<float>(tex_h)) {
        add_rect(batch, texture, x, y, w, h, 0, 0, 1, 1, HUD_TEXELS_OPAQUE);
        return;
    }
    add_rect(batch, texture, x, y, w, h, 0, 0, 1, 1, HUD_TEXELS_COPY);
    batch.runs.back().texels = {tex_w, tex_h};
}

std::vector<hud_copy_span> hud_copy_spans(float lo, int texels, bool ascending)
{
    std::vector<hud_copy_span> spans;
    const double low = lo;
    const double high = low + texels;
    const int step = ascending ? 1 : -1;
    for (int p = static_cast<int>(std::ceil(low - 0.5)); p + 0.5 < high; p++) {
        const double offset = ascending ? p + 0.5 - low : high - (p + 0.5);
        const int texel = ((static_cast<int>(std::floor(offset)) % texels) + texels) % texels;
        if (!spans.empty() && texel == spans.back().texel + step * spans.back().count)
            spans.back().count++;
        else
            spans.push_back({p, texel, 1});
    }
    return spans;
}

void hud_batch_rotated(hud_batch& batch, unsigned int texture, float x, float y, float w, float h, float angle)
{
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    const std::array<float, 12> corners = {-w / 2, h / 2, -w / 2, -h / 2, w / 2, -h / 2,
                                           -w / 2, h / 2, w / 2,  -h / 2, w / 2, h / 2};
    std::array<float, 12> xy;
    for (int i = 0; i < 12; i += 2) {
        xy[i] = corners[i] * c - corners[i + 1] * s + x;
        xy[i + 1] = corners[i] * s + corners[i + 1] * c + y;
    }
    add_quad(batch, texture, xy, {0, 0, 0, 1, 1, 1, 0, 0, 1, 1, 1, 0});
}

void hud_batch_text(hud_batch& batch, const font_entry& font, float x, float y, float size, std::string_view text)
{
    font_text_quads(font, x, y, size, text, [&](const font_quad& q) {
        hud_batch_rect(batch, font.texture, q.left, q.top, q.right - q.left, q.top - q.bottom, q.s0, q.t0,
                       q.s1 - q.s0, q.t1 - q.t0);
    });
}

// --- drawing ---

namespace {

// Two fixed-function stages written out as programs: texels as they are, and plain colour.
// Without a depth buffer (in the layer), llvmpipe draws a rectangle whose program only samples a
// blue-first texture at an interpolated coordinate, or passes on an interpolated colour, along
// its linear path, span by span, several times faster; it never takes that path for the
// fixed-function state, which divides texture coordinates by q.
constexpr const char* HUD_VERTEX_SHADER = R"(#version 120
varying vec2 uv;
varying vec4 tint;
void main()
{
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
    uv = gl_MultiTexCoord0.xy;
    tint = gl_Color;
}
)";

constexpr const char* TEXELS_SHADER = R"(#version 120
uniform sampler2D image;
varying vec2 uv;
void main()
{
    gl_FragColor = texture2D(image, uv);
}
)";

constexpr const char* PLAIN_SHADER = R"(#version 120
varying vec4 tint;
void main()
{
    gl_FragColor = tint;
}
)";

struct hud_programs {
    GLuint texels = 0, plain = 0;
    bool available() const { return texels != 0; }
};

// Built once; both or none, in which case the fixed-function state draws everything (OpenGL 1).
const hud_programs& programs()
{
    static const hud_programs built = [] {
        hud_programs p;
        if (!GLEW_VERSION_2_0)
            return p;
        p.texels = render_build_program(HUD_VERTEX_SHADER, TEXELS_SHADER, "HUD texels");
        p.plain = render_build_program(HUD_VERTEX_SHADER, PLAIN_SHADER, "HUD plain");
        if (!p.texels || !p.plain) {
            glDeleteProgram(p.texels);
            glDeleteProgram(p.plain);
            return hud_programs{};
        }
        return p;
    }();
    return built;
}

// Programs only where the linear path gives the very pixels of the fixed-function state: texels
// shown one to one at their centres (the cached lines), and plain colour. Its nearest sampling of
// a scaled texture picks the neighbouring texel now and then, so images keep the fixed function.
GLuint program_for(const hud_run& run)
{
    if (run.shading == HUD_TEXELS_ALIGNED)
        return programs().texels;
    if (run.shading == HUD_MODULATE && run.texture == 0)
        return programs().plain;
    return 0;
}

void apply_shading(const hud_run& run)
{
    if (run.shading == HUD_TEXELS_OPAQUE || run.shading == HUD_TEXELS_COPY)
        glDisable(GL_BLEND);
    else
        glEnable(GL_BLEND);
    if (run.shading == HUD_MODULATE) {
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glEnableClientState(GL_COLOR_ARRAY);
    } else {
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        glDisableClientState(GL_COLOR_ARRAY);
    }
    if (programs().available())
        glUseProgram(program_for(run));
}

void bind(unsigned int texture)
{
    if (texture) {
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, texture);
    } else {
        glDisable(GL_TEXTURE_2D);
    }
}

// Framebuffer blits and texture attachments came with OpenGL 3.0 (and the ARB extension of the
// same entry points); the OpenGL 1 path draws the quad.
bool can_blit()
{
    static const bool supported = GLEW_VERSION_3_0 || GLEW_ARB_framebuffer_object;
    return supported;
}

// Where the runs go: the window itself, or the offscreen layer standing in for it; the size is the
// viewport's.
struct draw_target {
    bool layer = false;
    int width = 0;
    int height = 0;
};

void blit_spans(const hud_copy_span& x, const hud_copy_span& y, draw_target target)
{
    // The window's rows run against the texture's: the destination rectangle is given top first.
    // The layer numbers the window's rows from the top, which runs them along the texture's again.
    int top = y.pixel + y.count, bottom = y.pixel;
    if (target.layer) {
        top = target.height - top;
        bottom = target.height - bottom;
    }
    glBlitFramebuffer(x.texel, y.texel - y.count + 1, x.texel + x.count, y.texel + 1, x.pixel, top, x.pixel + x.count,
                      bottom, GL_COLOR_BUFFER_BIT, GL_NEAREST);
}

// Copies each quad of the run from its texture into the target; false, with nothing drawn, where
// the texture cannot be read as a framebuffer.
bool copy_run(const hud_run& run, const hud_vertex* vertices, draw_target target)
{
    if (!can_blit())
        return false;
    static GLuint source = 0;
    if (!source)
        glGenFramebuffers(1, &source);
    GLint bound = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &bound);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
    // Attached afresh each time: the framebuffer never holds on to a texture deleted since.
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, run.texture, 0);
    const bool complete = glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (complete) {
        for (uint32_t i = run.first; i < run.first + run.count; i += 6) {
            const hud_vertex* top_left = &vertices[i];
            const hud_vertex* bottom_left = &vertices[i + 1];
            for (const hud_copy_span& x : hud_copy_spans(top_left->x, run.texels[0], true))
                for (const hud_copy_span& y : hud_copy_spans(bottom_left->y, run.texels[1], false))
                    blit_spans(x, y, target);
        }
    }
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(bound));
    return complete;
}

// --- the offscreen layer ---

// llvmpipe rasterises axis-aligned rectangles along their rows, skipping the edge tests of the
// triangle path, but only into a framebuffer without a depth buffer; the window has one. So the
// batch is drawn into a texture holding a copy of the window's pixels, which is copied back
// afterwards. With the clip origin at the upper left the texture's rows lie in memory as the
// window's do: both copies are row copies (memcpy), and the rasteriser meets the very
// coordinates and edge rules it meets in the window, so every pixel comes out the same.
struct offscreen_layer {
    GLuint framebuffer = 0;
    GLuint texture = 0;
    int width = 0;
    int height = 0;
    GLint read_framebuffer = 0;  // bound before the layer, given back after it
};

offscreen_layer layer;

bool can_draw_offscreen()
{
    static const bool supported = can_blit() && (GLEW_VERSION_4_5 || GLEW_ARB_clip_control);
    return supported;
}

// What the layer can stand in for: the window, single-sampled, the viewport all of it, unscissored.
bool window_is_target(const std::array<GLint, 4>& viewport)
{
    GLint framebuffer = 0, samples = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    glGetIntegerv(GL_SAMPLE_BUFFERS, &samples);
    return framebuffer == 0 && samples == 0 && viewport[0] == 0 && viewport[1] == 0 && viewport[2] > 0 &&
           viewport[3] > 0 && !glIsEnabled(GL_SCISSOR_TEST);
}

// Stored blue first, as the window is: the copies need matching formats to be row copies.
bool attach_layer(int width, int height)
{
    if (!layer.framebuffer) {
        glGenFramebuffers(1, &layer.framebuffer);
        glGenTextures(1, &layer.texture);
    }
    if (layer.width != width || layer.height != height) {
        glBindTexture(GL_TEXTURE_2D, layer.texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        layer.width = width;
        layer.height = height;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, layer.framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, layer.texture, 0);
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

// The window's rows are given upside down, so that they keep their order in memory.
void copy_rows(GLuint from, GLuint to)
{
    glBindFramebuffer(GL_READ_FRAMEBUFFER, from);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, to);
    glBlitFramebuffer(0, 0, layer.width, layer.height, 0, layer.height, layer.width, 0, GL_COLOR_BUFFER_BIT,
                      GL_NEAREST);
}

// The window clips triangles that cross its edges, working out new vertices where they cross;
// the layer, having no depth buffer, lets llvmpipe rasterise them whole. Both give the same
// pixels for an axis-aligned rectangle of one colour or of aligned texels: its clipped edges lie
// where its own do, and a texture coordinate moved by a rounding error still falls in the same
// texel. Any other quad crossing the window's edges (a turned one, a filtered or scaled texture)
// may come out a shade differently, and keeps the batch out of the layer. Copied runs are blits,
// clipped alike either way.
bool clips_exactly(const hud_run& run)
{
    return run.texture == 0 || run.shading == HUD_TEXELS_ALIGNED || run.shading == HUD_TEXELS_COPY;
}

bool axis_aligned(const hud_vertex* quad)
{
    return quad[0].x == quad[1].x && quad[1].y == quad[2].y && quad[2].x == quad[5].x && quad[5].y == quad[0].y;
}

bool inside(const hud_vertex* quad, float width, float height)
{
    for (int k = 0; k < 6; k++)
        if (quad[k].x < 0 || quad[k].y < 0 || quad[k].x > width || quad[k].y > height)
            return false;
    return true;
}

// A quad crossing the target's edges is clipped, and the triangles after it in the same call no
// longer reach llvmpipe in the pairs that it draws as rectangles (along its linear path, in the
// layer). So each such quad is drawn by a call of its own.
void draw_quads(const hud_run& run, const hud_vertex* vertices, int width, int height)
{
    const auto draw = [](uint32_t from, uint32_t to) {
        if (to > from)
            glDrawArrays(GL_TRIANGLES, static_cast<GLint>(from), static_cast<GLsizei>(to - from));
    };
    const uint32_t end = run.first + run.count;
    uint32_t start = run.first;
    for (uint32_t i = run.first; i < end; i += 6) {
        if (inside(&vertices[i], static_cast<float>(width), static_cast<float>(height)))
            continue;
        draw(start, i);
        draw(i, i + 6);
        start = i + 6;
    }
    draw(start, end);
}

bool layer_draws_alike(const hud_batch& batch, int width, int height)
{
    for (const hud_run& run : batch.runs)
        for (uint32_t i = run.first; i < run.first + run.count; i += 6) {
            const hud_vertex* quad = &batch.vertices[i];
            if (!inside(quad, static_cast<float>(width), static_cast<float>(height)) &&
                !(clips_exactly(run) && axis_aligned(quad)))
                return false;
        }
    return true;
}

// Binds the layer, holding the window's pixels, as the framebuffer drawn to; false, with the
// window still bound, where the layer cannot stand in for it.
bool begin_layer(const hud_batch& batch, const std::array<GLint, 4>& viewport)
{
    const int width = viewport[2], height = viewport[3];
    if (!can_draw_offscreen() || !window_is_target(viewport) || !layer_draws_alike(batch, width, height))
        return false;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &layer.read_framebuffer);
    if (!attach_layer(width, height)) {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(layer.read_framebuffer));
        return false;
    }
    copy_rows(0, layer.framebuffer);
    glClipControl(GL_UPPER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
    return true;
}

void end_layer()
{
    glClipControl(GL_LOWER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
    copy_rows(layer.framebuffer, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(layer.read_framebuffer));
}

} // namespace

void hud_batch_draw(const hud_batch& batch, hud_draw_route route)
{
    if (batch.runs.empty())
        return;
    std::array<GLint, 4> viewport{};
    glGetIntegerv(GL_VIEWPORT, viewport.data());
    const draw_target target{route == HUD_ROUTE_OFFSCREEN && begin_layer(batch, viewport), viewport[2], viewport[3]};
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    const hud_vertex* first = batch.vertices.data();
    constexpr GLsizei stride = sizeof(hud_vertex);
    glVertexPointer(2, GL_FLOAT, stride, &first->x);
    glTexCoordPointer(2, GL_FLOAT, stride, &first->u);
    glColorPointer(4, GL_UNSIGNED_BYTE, stride, first->color.data());
    for (const hud_run& run : batch.runs) {
        if (run.shading == HUD_TEXELS_COPY && copy_run(run, first, target))
            continue;
        apply_shading(run);
        bind(run.texture);
        draw_quads(run, first, target.width, target.height);
    }
    if (programs().available())
        glUseProgram(0);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    // The colour array leaves the current colour undefined.
    glColor4f(1, 1, 1, 1);
    if (target.layer)
        end_layer();
}
