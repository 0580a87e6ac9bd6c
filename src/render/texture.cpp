/*
 * Turns PNG files and computed pixels into GL textures, and draws them as rectangles made of two
 * triangles. Both texture_load and texture_create end in upload_fitted, which gives the record a
 * GL name if it has none, lets texture_resize_pow2 adapt size and pixels, and passes the result to
 * upload. The map overview calls upload directly. Since upload sets nearest filtering each time,
 * texture_filter_linear has to come after it. texture_init runs all of this and needs a current GL
 * context; the functions that bind a texture leave texture 0 bound when they return.
 */
#include "render/texture.h"

#include "base/file.h"
#include "base/log.h"

#include <GL/glew.h>
#include <lodepng.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

// These records start with size 0 and name 0, and constructing them makes no GL call, so they can
// exist before there is a context. texture_init fills them.
texture texture_splash;
texture texture_health;
texture texture_block;
texture texture_grenade;
texture texture_ammo_semi;
texture texture_ammo_smg;
texture texture_ammo_shotgun;
texture texture_zoom_semi;
texture texture_zoom_smg;
texture texture_zoom_shotgun;
texture texture_white;
texture texture_target;
texture texture_indicator;
texture texture_player;
texture texture_medical;
texture texture_intel;
texture texture_command;
texture texture_tracer;
texture texture_ui_wait;
texture texture_ui_join;
texture texture_ui_bg;
texture texture_ui_box_check;
texture texture_ui_collapsed;
texture texture_ui_expanded;
texture texture_ui_flags;
texture texture_palette;
texture map_overview_texture;
texture texture_fog;
texture texture_model_combine;

namespace {

// Loaded with the others, so that the asset set stays complete, but drawn by no screen.
texture texture_ui_reload;
texture texture_ui_input;
texture texture_ui_box_empty;
texture texture_ui_alert;

constexpr int BYTES_PER_PIXEL = 4;
// PALETTE_SIZE has to stay PALETTE_CELL times the 8 columns and rows, because
// texture_palette_pixels divides pixel positions by PALETTE_CELL to get the palette column and
// row.
constexpr int PALETTE_SIZE = 64;
constexpr int PALETTE_CELL = 8;
constexpr int PALETTE_SWATCH = 6;
constexpr int MAP_OVERVIEW_SIZE = 512;
constexpr int FOG_SIZE = 512;

// Fixed source lines for these messages, so that logs from every build read alike.
constexpr int DECODE_WARN_LINE = 130;
constexpr int RESIZE_INFO_LINE = 267;
constexpr int RESAMPLE_ALLOC_SITE = 273;
// Shared by the palette and fog generators, so a failure report from either carries the same site.
constexpr int INIT_ALLOC_SITE = 396;

// One PNG to load at start-up. The target is a borrowed pointer to one of the records above, and
// linear asks for smooth filtering in place of the nearest filtering that upload sets.
struct texture_file {
    texture* target;
    const char* path;
    bool linear;
};

const texture_file texture_files[] = {
    {&texture_splash, "png/splash.png", false},
    {&texture_health, "png/health.png", false},
    {&texture_block, "png/block.png", false},
    {&texture_grenade, "png/grenade.png", false},
    {&texture_ammo_semi, "png/semiammo.png", false},
    {&texture_ammo_smg, "png/smgammo.png", false},
    {&texture_ammo_shotgun, "png/shotgunammo.png", false},
    {&texture_zoom_semi, "png/semi.png", false},
    {&texture_zoom_smg, "png/smg.png", false},
    {&texture_zoom_shotgun, "png/shotgun.png", false},
    {&texture_white, "png/white.png", false},
    {&texture_target, "png/target.png", false},
    {&texture_indicator, "png/indicator.png", false},
    {&texture_player, "png/player.png", false},
    {&texture_medical, "png/medical.png", false},
    {&texture_intel, "png/intel.png", false},
    {&texture_command, "png/command.png", false},
    {&texture_tracer, "png/tracer.png", false},
    {&texture_ui_wait, "png/ui/wait.png", true},
    {&texture_ui_join, "png/ui/join.png", false},
    {&texture_ui_reload, "png/ui/reload.png", false},
    {&texture_ui_bg, "png/ui/bg.png", false},
    {&texture_ui_input, "png/ui/input.png", false},
    {&texture_ui_box_empty, "png/ui/box_empty.png", false},
    {&texture_ui_box_check, "png/ui/box_check.png", false},
    {&texture_ui_collapsed, "png/ui/collapsed.png", false},
    {&texture_ui_expanded, "png/ui/expanded.png", false},
    {&texture_ui_flags, "png/ui/flags.png", true},
    {&texture_ui_alert, "png/ui/alert.png", true},
};

// Returns zero-filled RGBA storage, which texture_palette_pixels relies on for the pixels it
// skips. The memory comes from calloc, so it must be released with free, which pixels_free does.
std::unique_ptr<uint8_t[], pixels_free> allocate_pixels(texture_size size, const char* function, int site)
{
    const std::size_t bytes = std::size_t(size.width) * std::size_t(size.height) * BYTES_PER_PIXEL;
    // Asking for at least one byte keeps an empty image from yielding a null pointer, so null here
    // means only that memory ran out.
    auto* pixels = static_cast<uint8_t*>(std::calloc(std::max<std::size_t>(bytes, 1), 1));
    if (!pixels)
        log_memory_failure(function, site);
    return std::unique_ptr<uint8_t[], pixels_free>(pixels);
}

// Doubles from 1 until n is reached: 64 stays 64, 65 becomes 128, and 0 or less gives 1.
int smallest_power_of_two_at_least(int n)
{
    int p = 1;
    while (p < n)
        p *= 2;
    return p;
}

// The byte order of the data also sets that of the storage (the internal format is unsized).
void upload(const texture& t, const uint8_t* pixels, GLenum order = GL_RGBA)
{
    glBindTexture(GL_TEXTURE_2D, t.name);
    // Null pixels reserve storage of this size with undefined contents. Four bytes a pixel keep
    // every row a multiple of 4 bytes, which suits GL's default unpack alignment at any width.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, t.width, t.height, 0, order, GL_UNSIGNED_BYTE, pixels);
    // Only level 0 is uploaded, and GL's default minifying filter expects mipmaps. Without a
    // filter that ignores them the texture would be incomplete and would not be sampled.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glBindTexture(GL_TEXTURE_2D, 0);
}

bool has_non_power_of_two()
{
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    // The extension string can be null, for instance without a current context; that counts as no
    // support, so sizes are then rounded to powers of two.
    return extensions && std::strstr(extensions, "ARB_texture_non_power_of_two");
}

// The two triangles of a rectangle: top-left, bottom-left, bottom-right and top-left,
// bottom-right, top-right.
void draw_triangles(const float (&vertices)[12], const float (&coords)[12])
{
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    // These pointers refer to the caller's arrays in client memory, which glDrawArrays reads
    // before it returns, so local arrays are enough. No buffer may be bound to GL_ARRAY_BUFFER
    // here, or GL would take the pointers as offsets into it.
    glVertexPointer(2, GL_FLOAT, 0, vertices);
    glTexCoordPointer(2, GL_FLOAT, 0, coords);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

} // namespace

// --- the texture record ---

texture::texture(texture&& other) noexcept
    : width(other.width), height(other.height), name(std::exchange(other.name, 0u))
{
}

texture& texture::operator=(texture&& other) noexcept
{
    // Without this test, assigning a texture to itself would delete the GL texture it still needs.
    if (this != &other) {
        if (name)
            glDeleteTextures(1, &name);
        width = other.width;
        height = other.height;
        // Leaving 0 in the source passes ownership on, so its destructor does not delete the name
        // a second time.
        name = std::exchange(other.name, 0u);
    }
    return *this;
}

texture::~texture()
{
    // Name 0 marks a record that was never filled or was moved from; it owns nothing and is
    // destroyed without a GL call.
    if (name)
        glDeleteTextures(1, &name);
}

// --- pure pixel work ---

uint32_t texture_palette_color(int column, int row)
{
    struct base {
        int r, g, b;
    };
    static constexpr base row_bases[PALETTE_ROWS] = {{15, 15, 15}, {31, 0, 0},  {31, 15, 0}, {31, 31, 0},
                                                     {0, 31, 0},   {0, 31, 31}, {0, 0, 31},  {31, 0, 31}};
    const auto channel = [column](int v) {
        if (column <= 3)
            return v > 0 ? v + 2 * column * (v + 1) : 0;
        // A base of 31 reaches 31 + 8 * 32 = 287 at column 4, hence the cap at 255. A zero channel
        // takes 31, 95, 159 and 223 over columns 4 to 7.
        return std::min(255, v > 0 ? v + 2 * column * (v + 1) : 64 * column - 225);
    };
    // The mask wraps rows outside 0 to 7 around, which keeps the table index in range.
    const base b = row_bases[row & 7];
    return uint32_t(channel(b.r)) | uint32_t(channel(b.g)) << 8 | uint32_t(channel(b.b)) << 16;
}

texture_size texture_target_size(texture_size size, int limit, bool non_power_of_two)
{
    if (non_power_of_two) {
        if (size.width <= limit && size.height <= limit)
            return size;
        // Each side is capped on its own, so the proportions can change: 4096 x 1024 with a limit
        // of 2048 becomes 2048 x 1024.
        return {std::min(size.width, limit), std::min(size.height, limit)};
    }
    // The limit is applied after rounding up: 100 x 300 with a limit of 256 becomes 128 x 256.
    return {std::min(smallest_power_of_two_at_least(size.width), limit),
            std::min(smallest_power_of_two_at_least(size.height), limit)};
}

// Maps each target pixel back to a source position and mixes the four pixels around it by the
// fractional parts. Positions are measured from the top-left corner of pixels, not their centres:
// a row of 0 and 100 widened to four pixels becomes 0, 50, 100, 100. Both source sides must be at
// least 1, and source must hold from.width x from.height RGBA pixels.
std::unique_ptr<uint8_t[], pixels_free> texture_resample(std::span<const uint8_t> source, texture_size from,
                                                         texture_size to)
{
    auto target = allocate_pixels(to, "texture_resize_pow2", RESAMPLE_ALLOC_SITE);
    const auto pixel = [&](int x, int y) { return &source[(std::size_t(y) * from.width + x) * BYTES_PER_PIXEL]; };
    for (int j = 0; j < to.height; j++) {
        const float sy = float(j) / float(to.height) * float(from.height);
        // The cap also covers a float product that rounds up to from.height, which would otherwise
        // index one row too far.
        const int b = std::min(int(sy), from.height - 1);
        const float fy = sy - float(b);
        const int b1 = std::min(b + 1, from.height - 1);
        for (int i = 0; i < to.width; i++) {
            const float sx = float(i) / float(to.width) * float(from.width);
            const int a = std::min(int(sx), from.width - 1);
            const float fx = sx - float(a);
            const int a1 = std::min(a + 1, from.width - 1);
            const uint8_t* p00 = pixel(a, b);
            const uint8_t* p10 = pixel(a1, b);
            const uint8_t* p01 = pixel(a, b1);
            const uint8_t* p11 = pixel(a1, b1);
            uint8_t* out = &target[(std::size_t(j) * to.width + i) * BYTES_PER_PIXEL];
            // Alpha is mixed like the colours, without premultiplying. The four weights add up to
            // 1, and the cast drops the fraction, so 127.5 is stored as 127.
            for (int c = 0; c < BYTES_PER_PIXEL; c++)
                out[c] = uint8_t(p00[c] * (1.0f - fy) * (1.0f - fx) + p10[c] * (1.0f - fy) * fx +
                                 p01[c] * fy * (1.0f - fx) + p11[c] * fy * fx);
        }
    }
    return target;
}

std::unique_ptr<uint8_t[], pixels_free> texture_palette_pixels()
{
    auto pixels = allocate_pixels({PALETTE_SIZE, PALETTE_SIZE}, "texture_init", INIT_ALLOC_SITE);
    for (int y = 0; y < PALETTE_SIZE; y++)
        for (int x = 0; x < PALETTE_SIZE; x++) {
            // Pixels in the two-pixel gaps right of and below each swatch keep the zeros from
            // allocate_pixels, which makes them transparent black.
            if (x % PALETTE_CELL >= PALETTE_SWATCH || y % PALETTE_CELL >= PALETTE_SWATCH)
                continue;
            // Pixel (17, 9) lies in column 2, row 1, and gets red 31 + 4 * 32 = 159 with green and
            // blue 0.
            const uint32_t rgb = texture_palette_color(x / PALETTE_CELL, y / PALETTE_CELL);
            uint8_t* out = &pixels[(std::size_t(y) * PALETTE_SIZE + x) * BYTES_PER_PIXEL];
            out[0] = uint8_t(rgb);
            out[1] = uint8_t(rgb >> 8);
            out[2] = uint8_t(rgb >> 16);
            out[3] = 255;
        }
    return pixels;
}

std::unique_ptr<uint8_t[], pixels_free> texture_fog_pixels()
{
    auto pixels = allocate_pixels({FOG_SIZE, FOG_SIZE}, "texture_init", INIT_ALLOC_SITE);
    const float centre = FOG_SIZE / 2;
    for (int y = 0; y < FOG_SIZE; y++)
        for (int x = 0; x < FOG_SIZE; x++) {
            const float dx = float(x) - centre;
            const float dy = float(y) - centre;
            // The grey level reaches 255 at a distance of 256 pixels. Pixel (256, 128) is 128 away
            // and gets 127; the corner (0, 0) would get 360, so the next line caps it before the
            // narrowing to a byte.
            const int g = int(255.0f * std::sqrt(dx * dx + dy * dy) / centre);
            const uint8_t grey = uint8_t(std::min(g, 255));
            uint8_t* out = &pixels[(std::size_t(y) * FOG_SIZE + x) * BYTES_PER_PIXEL];
            out[0] = out[1] = out[2] = grey;
            out[3] = 255;
        }
    return pixels;
}

// --- loading and creating ---

// Gives t a size that the GL implementation takes: within its maximum (but never below
// min_limit) and powers of two unless non-power-of-two textures are supported. Returns the
// pixels resampled to it, or null when they fit as they are (or there are none).
static std::unique_ptr<uint8_t[], pixels_free> texture_resize_pow2(texture& t, const uint8_t* pixels, int min_limit)
{
    if (!pixels)
        return nullptr;
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    // texture_load passes 0 as min_limit, so GL's maximum decides there; texture_create passes its
    // larger side, so its textures are not made smaller.
    const int limit = std::max(int(max_size), min_limit);
    const texture_size from{t.width, t.height};
    const texture_size to = texture_target_size(from, limit, has_non_power_of_two());
    if (to == from)
        return nullptr;
    log_write(LOG_INFO, __FILE_NAME__, RESIZE_INFO_LINE, "texture original: %i:%i now: %i:%i limit: %i", from.width,
              from.height, to.width, to.height, limit);
    const std::span<const uint8_t> source(pixels, std::size_t(from.width) * from.height * BYTES_PER_PIXEL);
    // The record has to take the new size before upload runs, because upload describes the pixels
    // to GL by t.width and t.height.
    t.width = to.width;
    t.height = to.height;
    return texture_resample(source, from, to);
}

// The pixels go to the GL implementation, which keeps its own copy; none stays here.
static void upload_fitted(texture& t, const uint8_t* pixels, int min_limit)
{
    // An existing name is kept, so loading into a record again replaces the image under the same
    // name.
    if (!t.name)
        glGenTextures(1, &t.name);
    // The resampled pixels must live until upload returns. A null result means the caller's own
    // pointer is used, which may itself be null.
    const auto resampled = texture_resize_pow2(t, pixels, min_limit);
    upload(t, resampled ? resampled.get() : pixels);
}

void texture_load(texture& t, const char* path)
{
    const file_contents file = file_load(path);
    uint8_t* decoded = nullptr;
    unsigned width = 0;
    unsigned height = 0;
    // decode32 converts any PNG colour type to 8-bit RGBA, the layout the rest of the code
    // expects.
    const unsigned error = lodepng_decode32(&decoded, &width, &height, file.storage.get(), file.length);
    // LodePNG allocates with malloc(), so the pixels are adopted as they are.
    const std::unique_ptr<uint8_t[], pixels_free> pixels(decoded);
    if (error) {
        log_write(LOG_WARN, __FILE_NAME__, DECODE_WARN_LINE, "Could not load texture (%u): %s", error,
                  lodepng_error_text(error));
        // Returning before the record is touched leaves t as it was: nameless on a first load, or
        // still holding its earlier image. The decoded buffer, if there is one, is freed by its
        // owner.
        return;
    }
    t.width = int(width);
    t.height = int(height);
    upload_fitted(t, pixels.get(), 0);
}

void texture_create(texture& t, int width, int height, const uint8_t* pixels)
{
    t.width = width;
    t.height = height;
    // With the larger side as min_limit, the limit cannot fall below the requested size. Without
    // non-power-of-two support the texture may still grow, for example from 100 to 128.
    upload_fitted(t, pixels, std::max(width, height));
}

// Applies to the texture object and lasts until the next upload to it, which sets nearest
// filtering again.
void texture_filter_linear(unsigned int name)
{
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
}

namespace {

// As texture_create without pixels, but stored blue first: a texture in the window's own byte
// order can be copied into it by a blit, which llvmpipe does with memcpy. The chunks' red-first
// uploads are reordered as they arrive.
void create_map_overview()
{
    texture& t = map_overview_texture;
    glGenTextures(1, &t.name);
    t.width = MAP_OVERVIEW_SIZE;
    t.height = MAP_OVERVIEW_SIZE;
    // upload_fitted cannot pass on a byte order, so it is bypassed. No resizing is lost, as null
    // pixels skip it there too.
    upload(t, nullptr, GL_BGRA);
}

} // namespace

void texture_init()
{
    for (const texture_file& file : texture_files) {
        texture_load(*file.target, file.path);
        if (file.linear)
            texture_filter_linear(file.target->name);
    }

    // The temporary owner returned by texture_palette_pixels lives until the end of this
    // statement, by which time GL has its copy.
    texture_create(texture_palette, PALETTE_SIZE, PALETTE_SIZE, texture_palette_pixels().get());
    create_map_overview();
    texture_create(texture_fog, FOG_SIZE, FOG_SIZE, texture_fog_pixels().get());
    texture_filter_linear(texture_fog.name);
    const uint8_t transparent_black[BYTES_PER_PIXEL] = {0, 0, 0, 0};
    texture_create(texture_model_combine, 1, 1, transparent_black);
}

// --- drawing ---

void texture_draw_sector(const texture& t, float x, float y, float w, float h, float u, float v, float du, float dv)
{
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glBindTexture(GL_TEXTURE_2D, t.name);
    // The y values fall while v grows, which keeps the image upright with its row 0 at the top.
    // For x = 10, y = 100, w = 20, h = 30 the corners span 10 to 30 across and 100 down to 70.
    const float vertices[12] = {x, y, x, y - h, x + w, y - h, x, y, x + w, y - h, x + w, y};
    const float coords[12] = {u, v, u, v + dv, u + du, v + dv, u, v, u + du, v + dv, u + du, v};
    draw_triangles(vertices, coords);
    glBindTexture(GL_TEXTURE_2D, 0);
    // Blending and texturing are switched off whatever their state was before the call, so a
    // caller that needs them afterwards has to enable them again.
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
}

void texture_draw(const texture& t, float x, float y, float w, float h)
{
    texture_draw_sector(t, x, y, w, h, 0.0f, 0.0f, 1.0f, 1.0f);
}

// Draws under whatever texture, blending and colour state the caller has set. A texture that is
// bound and enabled is stretched once over the whole rectangle.
void texture_draw_empty(float x, float y, float w, float h)
{
    const float vertices[12] = {x, y, x, y - h, x + w, y - h, x, y, x + w, y - h, x + w, y};
    const float coords[12] = {0, 0, 0, 1, 1, 1, 0, 0, 1, 1, 1, 0};
    draw_triangles(vertices, coords);
}
