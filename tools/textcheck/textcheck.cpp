// textcheck RUN_DIR: exits 0 when the HUD's cached text gives the very pixels of the glyph path,
// a copied texture those of its quad, and the HUD drawn offscreen those of the HUD drawn straight
// into the window; prints where they differ and exits 1 otherwise.
#include "render/font.h"
#include "render/hud_batch.h"
#include "render/text_cache.h"
#include "render/texture.h"

// GLEW must come before any other OpenGL header.
#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int WIDTH = 1280;
constexpr int HEIGHT = 720;
constexpr std::size_t TEXTS_A_FRAME = 40;

const char* const TEXTS[] = {
    "Player042: a chat line long enough to take most of the width", "Player007 killed Player013 (Headshot)",
    "Player255", "#123", "45", "PING: 37ms", "A", "H", "8", "Loading Map 123KB/2400KB", "CONTROLS",
    "Press 1 to join Blue", "EXIT GAME? Y/N", "Playing for 12m3s", "INSERT COIN:3", "Click to switch players",
    "rtfijlffTeVAWAyjgpq_{}[]|\\/~`!@#$%^&*()", "10-10", "Global:", "hello_", "Tester's head",
};

struct text_item {
    int face;
    float size, x, y;
    std::string text;
    float r, g, b, a;
};

std::vector<uint8_t> background;

// Random bytes everywhere, alpha too: blending differences cannot hide in a flat colour.
void draw_background()
{
    glWindowPos2i(0, 0);
    glDrawPixels(WIDTH, HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, background.data());
}

std::vector<uint8_t> draw_and_read(const std::function<void(hud_batch&)>& fill,
                                   hud_draw_route route = HUD_ROUTE_OFFSCREEN)
{
    draw_background();
    hud_batch batch;
    fill(batch);
    hud_batch_draw(batch, route);
    std::vector<uint8_t> pixels(std::size_t(WIDTH) * HEIGHT * 4);
    glReadPixels(0, 0, WIDTH, HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

int differing_bytes(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    int count = 0;
    for (std::size_t i = 0; i < a.size(); i++)
        count += a[i] != b[i];
    return count;
}

// Every text at the window heights 600, 720 and 1080 (sy 1, 1.2, 1.8), both faces and the HUD's
// sizes, at fractional positions, some of them reaching below the bottom edge.
std::vector<text_item> text_items()
{
    std::vector<text_item> items;
    int n = 0;
    for (float sy : {1.0f, 1.2f, 1.8f})
        for (int face : {FONT_FIXEDSYS, FONT_TERMINAL})
            for (float size : {8.0f, 18.0f, 20.0f, 27.0f, 53.0f})
                for (const char* text : TEXTS) {
                    const float x = std::fmod(n * 37.37f, 700.0f) + (n % 4) * 0.25f + 0.1f;
                    const float y = std::fmod(n * 53.13f, 700.0f) + (n % 3) * 0.3f - 10.0f;
                    const float a = n % 17 == 0 ? 0.5f : 1.0f;
                    items.push_back({face, size * sy, x, y, text, (n % 3) / 2.0f, (n % 5) / 4.0f, 1 - (n % 2) * 0.4f, a});
                    n++;
                }
    return items;
}

void add_texts(hud_batch& batch, const std::vector<text_item>& items, std::size_t first, bool cached)
{
    for (std::size_t k = first; k < std::min(items.size(), first + TEXTS_A_FRAME); k++) {
        const text_item& item = items[k];
        font_select(item.face);
        const font_entry* font = font_find(item.size);
        hud_batch_color(batch, item.r, item.g, item.b, item.a);
        if (cached)
            text_cache_text(batch, *font, item.x, item.y, item.size, item.text);
        else
            hud_batch_text(batch, *font, item.x, item.y, item.size, item.text);
    }
}

int check_text()
{
    const std::vector<text_item> items = text_items();
    int failures = 0;
    for (std::size_t first = 0; first < items.size(); first += TEXTS_A_FRAME) {
        const auto glyphs = draw_and_read([&](hud_batch& batch) { add_texts(batch, items, first, false); });
        text_cache_frame();
        const auto cached = draw_and_read([&](hud_batch& batch) { add_texts(batch, items, first, true); });
        if (const int d = differing_bytes(glyphs, cached)) {
            std::printf("texts %zu..: %d bytes differ between the glyph path and the line cache\n", first, d);
            failures++;
        }
    }
    return failures;
}

// The big map's texture as the chunks fill it (red first into its blue-first storage), every
// texel different from its neighbours.
void fill_map_overview(std::mt19937& random)
{
    const int size = map_overview_texture.width;
    std::vector<uint8_t> texels(std::size_t(size) * size * 4);
    for (uint8_t& b : texels)
        b = static_cast<uint8_t>(random());
    glBindTexture(GL_TEXTURE_2D, map_overview_texture.name);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size, size, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
}

// The big map's place at 800 x 600 (half-pixel edges), whole and quarter-pixel edges, one past
// the window's edges, and a scaled one (drawn, not copied, either way). The one past the edges
// keeps its pixel centres off the texel edges: a quad that the window clips has its texture
// coordinates worked out afresh, and on a texel edge those fall either way.
int check_copy()
{
    const int size = map_overview_texture.width;
    struct place {
        float x, y, size;
    };
    const place places[] = {{143.5f, 556.5f, 512}, {100, 600, 512},      {10.25f, 530.75f, 512},
                            {700.75f, 515.5f, 512}, {-20.25f, 700.75f, 512}, {383.3f, 668.2f, 614.4f}};
    int failures = 0;
    for (const place& p : places) {
        const auto drawn = draw_and_read([&](hud_batch& batch) {
            hud_batch_texel_rect(batch, HUD_TEXELS_OPAQUE, map_overview_texture.name, p.x, p.y, p.size, p.size);
        });
        const auto copied = draw_and_read([&](hud_batch& batch) {
            hud_batch_copy(batch, map_overview_texture.name, size, size, p.x, p.y, p.size, p.size);
        });
        if (const int d = differing_bytes(drawn, copied)) {
            std::printf("texture at (%g, %g): %d bytes differ between the quad and the copy\n", p.x, p.y, d);
            failures++;
        }
    }
    return failures;
}

// Every kind of quad the HUD draws: cached text (and glyphs), plain colour (translucent too, and
// past the left edge), an image, a turned rectangle, and the big map copied at its half-pixel
// place and drawn scaled.
void add_every_kind(hud_batch& batch, const std::vector<text_item>& items, std::size_t first, bool glyphs)
{
    add_texts(batch, items, first, true);
    if (glyphs)
        add_texts(batch, items, first, false);
    hud_batch_color(batch, 0.2f, 0.6f, 0.9f, 0.4f);
    hud_batch_rect(batch, 0, -12.5f, 700.25f, 333.0f, 211.5f);
    hud_batch_color(batch, 1, 1, 1);
    hud_batch_rect(batch, texture_health.name, 900.0f, 90.0f, 64.0f, 64.0f);
    hud_batch_rotated(batch, texture_player.name, 1000.0f, 400.0f, 30.0f, 30.0f, 0.7f);
    hud_batch_copy(batch, map_overview_texture.name, map_overview_texture.width, map_overview_texture.height,
                   143.5f, 556.5f, 512, 512);
    hud_batch_copy(batch, map_overview_texture.name, map_overview_texture.width, map_overview_texture.height,
                   700.75f, 300.5f, 128, 128);
}

int check_layer_frames(const std::vector<text_item>& items, bool glyphs, const char* which)
{
    int failures = 0;
    for (std::size_t first = 0; first < items.size(); first += TEXTS_A_FRAME) {
        text_cache_frame();
        const auto fill = [&](hud_batch& batch) { add_every_kind(batch, items, first, glyphs); };
        if (const int d = differing_bytes(draw_and_read(fill, HUD_ROUTE_DIRECT), draw_and_read(fill))) {
            std::printf("texts %zu.. (%s): %d bytes differ between the offscreen and the direct HUD\n", first, which,
                        d);
            failures++;
        }
    }
    return failures;
}

// The HUD drawn offscreen against the HUD drawn straight into the window. Cached lines running
// past the right edge check the rectangles that the layer lets cross the window's edges (sizes
// whose lines all fit in the cache, before other checks fill it). Glyphs reaching below the
// bottom edge are clipped there, and a frame holding one is drawn straight either way: the
// frames of all the texts check that fallback, those of the texts well inside the window the
// layer itself.
int check_layer()
{
    std::vector<text_item> items = text_items();
    std::vector<text_item> past_right;
    for (text_item item : items)
        if (item.a == 1 && item.size < 30 && item.y >= 2 * item.size) {
            item.x += WIDTH - 700;
            past_right.push_back(item);
        }
    int failures = check_layer_frames(past_right, false, "past the right edge");
    failures += check_layer_frames(items, true, "all");
    std::erase_if(items, [](const text_item& item) { return item.y < 2 * item.size; });
    return failures + check_layer_frames(items, true, "inside");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || chdir(argv[1]) != 0) {
        std::fprintf(stderr, "usage: textcheck RUN_DIR\n");
        return 2;
    }
    if (!glfwInit())
        return 2;
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_ALPHA_BITS, 8);
    GLFWwindow* window = glfwCreateWindow(WIDTH, HEIGHT, "textcheck", nullptr, nullptr);
    if (!window)
        return 2;
    glfwMakeContextCurrent(window);
    glewInit();
    font_init();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, WIDTH, 0, HEIGHT, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    std::mt19937 random(5);
    background.resize(std::size_t(WIDTH) * HEIGHT * 4);
    for (uint8_t& b : background)
        b = static_cast<uint8_t>(random());
    texture_init();
    fill_map_overview(random);
    int failures = check_layer();
    failures += check_text();
    failures += check_copy();
    glfwDestroyWindow(window);
    glfwTerminate();
    return failures ? 1 : 0;
}
