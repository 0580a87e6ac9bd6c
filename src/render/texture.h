// Textures of the HUD and menus: the PNG images, the generated palette, map overview, fog
// and model-combine textures, size adaptation to what the GL implementation takes, and the
// rectangle drawing the 2D interface uses. Main thread only (the pure pixel helpers may run
// anywhere). Owns every texture it loads or makes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string_view>

struct pixels_free {
    void operator()(uint8_t* p) const noexcept { std::free(p); }
};

// Pixels are width x height RGBA bytes (red first), row 0 at the top. Only the GL
// implementation keeps them once uploaded: a second copy here would double every image's
// memory for nothing that reads it. A texture without a name (a PNG that could not be
// decoded) draws as texture 0. Move-only: the GL name has one owner.
struct texture {
    int width = 0;
    int height = 0;
    unsigned int name = 0;

    texture() = default;
    texture(const texture&) = delete;
    texture& operator=(const texture&) = delete;
    texture(texture&& other) noexcept;
    texture& operator=(texture&& other) noexcept;
    ~texture();
};

extern texture texture_splash;
extern texture texture_health;
extern texture texture_block;
extern texture texture_grenade;
extern texture texture_ammo_semi;
extern texture texture_ammo_smg;
extern texture texture_ammo_shotgun;
extern texture texture_zoom_semi;
extern texture texture_zoom_smg;
extern texture texture_zoom_shotgun;
extern texture texture_white;
extern texture texture_target;
extern texture texture_indicator;
extern texture texture_player;
extern texture texture_medical;
extern texture texture_intel;
extern texture texture_command;
extern texture texture_tracer;
extern texture texture_ui_wait;
extern texture texture_ui_join;
extern texture texture_ui_bg;
extern texture texture_ui_box_check;
extern texture texture_ui_collapsed;
extern texture texture_ui_expanded;
extern texture texture_ui_flags;
// 64 x 64: the 8 x 8 block palette, each colour in the top-left 6 x 6 pixels of its cell.
extern texture texture_palette;
// 512 x 512, one texel per map column; chunk results fill it 16 x 16 texels at a time.
extern texture map_overview_texture;
// 512 x 512 grey levels growing with the distance from the centre (texture fog).
extern texture texture_fog;
// 1 x 1, bound only so that the models' texture-combine stage runs.
extern texture texture_model_combine;

constexpr int PALETTE_COLUMNS = 8;
constexpr int PALETTE_ROWS = 8;

// Start-up, after the GL context and fonts: loads every PNG (a missing file is fatal) and
// creates the generated textures.
void texture_init();

void texture_load(texture& t, const char* path);
// Uploads width x height RGBA pixels (null: a texture without data).
void texture_create(texture& t, int width, int height, const uint8_t* pixels);
void texture_filter_linear(unsigned int name);

// Screen y grows upward: (x, y) is the top-left corner and the rectangle extends downward.
// The texture runs from (u, v) at the top-left to (u + du, v + dv) at the bottom-right.
void texture_draw_sector(const texture& t, float x, float y, float w, float h, float u, float v, float du, float dv);
void texture_draw(const texture& t, float x, float y, float w, float h);
// The same rectangle with coordinates 0..1 and no texture state touched.
void texture_draw_empty(float x, float y, float w, float h);

// --- pure pixel work ---

// Block colour (column, row) of the 8 x 8 palette as red | green << 8 | blue << 16.
uint32_t texture_palette_color(int column, int row);

struct texture_size {
    int width;
    int height;
    bool operator==(const texture_size&) const = default;
};

// The size texture_resize_pow2 resamples to, for a limit of max(GL maximum, min_limit).
texture_size texture_target_size(texture_size size, int limit, bool non_power_of_two);

// Bilinear resampling of RGBA pixels; neighbours past the last column or row are the last
// column or row, so nothing outside the image is read.
std::unique_ptr<uint8_t[], pixels_free> texture_resample(std::span<const uint8_t> source, texture_size from,
                                                         texture_size to);

std::unique_ptr<uint8_t[], pixels_free> texture_palette_pixels();
std::unique_ptr<uint8_t[], pixels_free> texture_fog_pixels();
