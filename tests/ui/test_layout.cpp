// Every screen of the in-game layer at the window sizes players use: no two text lines or
// pictures may overlap and none may leave the window.
#include "ui/hud_draw.h"

#include "base/config.h"
#include "base/file.h"
#include "base/keybindings.h"
#include "net/network.h"
#include "render/font.h"
#include "render/hud_batch.h"
#include "render/model.h"
#include "ui/chat.h"
#include "ui/hud.h"
#include "ui/hud_demo.h"
#include "ui/hud_ingame.h"
#include "ui/hud_settings.h"
#include "ui/microui.h"
#include "world/camera.h"
#include "world/gamestate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace {

const char* const FACE_FILES[] = {"run/fonts/Fixedsys.ttf", "run/fonts/Terminal.ttf"};
constexpr float TERMINAL_SCALE = 1.5f;  // the Terminal face is baked this much higher

// Bakes the run folder's faces as the game does, once per (face, size).
class baked_faces {
public:
    const font_entry* find(int face, float size)
    {
        if (face < 0 || face > 1)
            return nullptr;
        auto [at, added] = entries.try_emplace({face, size});
        if (added) {
            if (files[face].bytes().empty())
                files[face] = file_load(FACE_FILES[face]);
            const float pixel_height = face == FONT_TERMINAL ? size * TERMINAL_SCALE : size;
            at->second = font_bake(files[face].bytes(), pixel_height, 4096).entry;
        }
        return &at->second;
    }

private:
    file_contents files[2];
    std::map<std::pair<int, float>, font_entry> entries;
};

bool overlap(const hud_layout_box& a, const hud_layout_box& b)
{
    return a.left < b.right && b.left < a.right && a.bottom < b.top && b.bottom < a.top;
}

// The guns of the gun menu turn side by side in one row, each through its neighbours' space.
bool both_guns(const hud_layout_box& a, const hud_layout_box& b)
{
    return a.what == "gun model" && b.what == "gun model";
}

std::string describe(const hud_layout_box& b)
{
    return "\"" + b.what + "\" (" + std::to_string(int(b.left)) + ".." + std::to_string(int(b.right)) + ", " +
           std::to_string(int(b.bottom)) + ".." + std::to_string(int(b.top)) + ")";
}

struct window_size {
    int w, h;
};
constexpr window_size SIZES[] = {{800, 600}, {1280, 720}, {1920, 1080}, {1024, 768}};

constexpr const char* LONG_NAME = "Deucelongname15";  // names hold at most 15 characters

class HudLayout : public testing::Test {
protected:
    baked_faces faces;

    void SetUp() override
    {
        key_bindings_create();
        key_state.fill(0);
        players = {};
        text_channel = {};
        centre_message = {};
        local_counters = {};
        game_mode_state = {};
        teams[0] = {.name = {"Blue"}, .color = {0, 0, 255}};
        teams[1] = {.name = {"Green"}, .color = {0, 255, 0}};
        hud_menu = HUD_MENU_NONE;
        exit_prompt = false;
        chat_typing = 0;
        camera_mode = CAMERA_FIRST_PERSON;
        follow_view = false;
        network_connected = false;
        network_joined = false;
        settings.show_fps = 1;
        local_player_id = 0;
        followed_player = 0;
        camera_position = {256, 40, 256};
        join(0, 0, LONG_NAME, 10);
        local_counters.health = 100;
        local_counters.clip = 10;
        local_counters.reserve = 50;
        players[0].tool = TOOL_GUN;
    }

    void join(int id, uint8_t team, const char* name, int score)
    {
        player_record& p = players[id];
        p.connected = 1;
        p.alive = 1;
        p.team = team;
        p.score = score;
        std::snprintf(p.name.data(), p.name.size(), "%s", name);
    }

    void fill_channels()
    {
        for (int i = 0; i < 9; i++) {
            chat_add_at(CHANNEL_CHAT, TEXT_WHITE, std::string(LONG_NAME) + " (Blue): Where is their intel? Follow me", 0);
            chat_add_at(CHANNEL_KILLFEED, TEXT_WHITE,
                        std::string(LONG_NAME) + " killed " + LONG_NAME + " (Headshot)", 0);
        }
        chat_typing = 1;
    }

    // Drawn over the game by the checks while set, as a playing demo draws it.
    std::optional<demo_bar_state> demo_bar;

    // Checks one screen at every size; the state is set up by the caller.
    void expect_fits(const char* screen)
    {
        for (const window_size& size : SIZES) {
            SCOPED_TRACE(testing::Message() << screen << " at " << size.w << " x " << size.h);
            hud_layout_probe probe{.faces = [this](int face, float px) { return faces.find(face, px); }, .boxes = {}};
            hud_draw_layout(probe, size.w / 800.0f, size.h / 600.0f, 1.0f);
            if (demo_bar) {
                hud_batch unused;
                const float h = static_cast<float>(size.h);
                hud_demo_draw(unused, {.w = static_cast<float>(size.w), .h = h, .sy = h / 600.0f}, *demo_bar, &probe);
            }
            ASSERT_FALSE(probe.boxes.empty());
            for (std::size_t i = 0; i < probe.boxes.size(); i++) {
                const hud_layout_box& a = probe.boxes[i];
                EXPECT_TRUE(a.left >= 0 && a.bottom >= 0 && a.right <= size.w && a.top <= size.h)
                    << describe(a) << " leaves the window";
                for (std::size_t j = i + 1; j < probe.boxes.size(); j++)
                    EXPECT_FALSE(overlap(a, probe.boxes[j]) && !both_guns(a, probe.boxes[j]))
                        << describe(a) << " overlaps " << describe(probe.boxes[j]);
            }
        }
    }
};

TEST_F(HudLayout, team_menu_fits)
{
    hud_menu = HUD_MENU_TEAM;
    expect_fits("team menu");
}

class HudGunMenu : public HudLayout {
protected:
    void SetUp() override
    {
        HudLayout::SetUp();
        for (auto [model, file] : {std::pair{MODEL_SEMI, "run/kv6/semi.kv6"}, std::pair{MODEL_SMG, "run/kv6/smg.kv6"},
                                   std::pair{MODEL_SHOTGUN, "run/kv6/shotgun.kv6"}})
            kv6_load(models[model], file, 0.05f);
        hud_menu = HUD_MENU_GUN;
    }
};

TEST_F(HudGunMenu, fits)
{
    expect_fits("gun menu");
    // Choosing a team first leaves the overview behind the gun menu.
    camera_mode = CAMERA_OVERVIEW;
    expect_fits("gun menu over the overview");
    join(20, TEAM_SPECTATOR, "Watcher", 0);
    expect_fits("gun menu over the overview with a spectator");
}

TEST_F(HudGunMenu, names_each_gun_under_its_model)
{
    for (const window_size& size : SIZES) {
        SCOPED_TRACE(testing::Message() << size.w << " x " << size.h);
        hud_layout_probe probe{.faces = [this](int face, float px) { return faces.find(face, px); }, .boxes = {}};
        hud_draw_layout(probe, size.w / 800.0f, size.h / 600.0f, 1.0f);
        std::vector<hud_layout_box> guns;
        std::copy_if(probe.boxes.begin(), probe.boxes.end(), std::back_inserter(guns),
                     [](const hud_layout_box& b) { return b.what == "gun model"; });
        ASSERT_EQ(guns.size(), 3u);
        for (int gun = 0; gun < 3; gun++) {
            SCOPED_TRACE(gun);
            const hud_layout_box& model = guns[gun];
            EXPECT_GT(model.right - model.left, 0.0f);
            const auto name = std::find_if(probe.boxes.begin(), probe.boxes.end(), [&](const hud_layout_box& b) {
                return b.what == weapon_name(gun);
            });
            ASSERT_NE(name, probe.boxes.end());
            const float middle = (name->left + name->right) / 2;
            EXPECT_NEAR(middle, (model.left + model.right) / 2, 3 * size.h / 600.0f);
            EXPECT_LE(name->top, model.bottom);
            EXPECT_GT(name->top, model.bottom - 12 * size.h / 600.0f);
        }
    }
}

TEST_F(HudLayout, hud_with_full_chat_kill_feed_and_network_graph_fits)
{
    fill_channels();
    expect_fits("game");
    key_state[BINDING_NETWORK_STATS] = 1;
    expect_fits("game with the network graph");
}

TEST_F(HudLayout, death_countdown_fits)
{
    players[0].alive = 0;
    camera_mode = CAMERA_FOLLOW;
    local_counters.death_time = 0.5f;
    local_counters.respawn_delay = 5;
    expect_fits("death countdown");
    // A chat line may be as long as a message can be.
    fill_channels();
    for (int i = 0; i < 9; i++)
        chat_add_at(CHANNEL_CHAT, TEXT_WHITE, std::string(LONG_NAME) + ": " + std::string(200, 'w'), 0);
    expect_fits("death countdown over a chat of long lines");
}

TEST_F(HudLayout, exit_prompt_fits)
{
    exit_prompt = true;
    expect_fits("exit prompt");
}

// Before joining a team the overview shows the team scores around the logo and the controls.
TEST_F(HudLayout, overview_scores_logo_and_controls_fit)
{
    game_mode_state.mode = MODE_CTF;
    game_mode_state.ctf.capture_limit = 10;
    camera_mode = CAMERA_OVERVIEW;
    expect_fits("overview");
    join(20, TEAM_SPECTATOR, "Watcher", 0);
    join(21, TEAM_SPECTATOR, LONG_NAME, 0);
    expect_fits("overview with spectators");
}

TEST_F(HudLayout, scoreboard_fits)
{
    const char* names[] = {"Deuce", "Rifleman42", LONG_NAME, "x"};
    for (int id = 1; id < 12; id++)
        join(id, id % 2, names[id % 4], 100 - id);
    join(20, TEAM_SPECTATOR, "Watcher", 0);
    game_mode_state.mode = MODE_CTF;
    game_mode_state.ctf.capture_limit = 10;
    network_connected = network_joined = true;
    key_state[BINDING_VIEW_SCORE] = 1;
    expect_fits("scoreboard");
}

// A demo's timeline, its time and speed, the playback keys of a paused demo and the reason a
// damaged demo stopped, over what the recording player saw.
TEST_F(HudLayout, demo_timeline_over_the_game_fits)
{
    demo_bar = demo_bar_state{
        .time_ms = 3599000,
        .length_ms = 7200000,
        .kills_ms = {0, 1000, 3600000, 7200000},
        .paused = true,
        .speed = 0.25f,
        .stop_reason = "The demo ends early at 7200.0 s: the stream is corrupt",
    };
    fill_channels();
    chat_typing = 0;
    expect_fits("demo over the game");
    players[0].alive = 0;
    camera_mode = CAMERA_FOLLOW;
    local_counters.death_time = 0.5f;
    local_counters.respawn_delay = 5;
    expect_fits("demo over the death countdown");
}

// The controls help names the keys that are bound now; rows left at their defaults keep
// their own texts.
TEST_F(HudLayout, controls_help_names_the_keys_bound_now)
{
    struct row {
        int binding;
        int key;
        const char* shown;
        const char* untouched_row;
    };
    for (const row& r : {row{BINDING_COLOR_SAMPLE, 'G', "G", "W S A D"}, row{BINDING_JUMP, 'J', "J", "E"},
                         row{BINDING_TOOL_GUN, '7', "1 2 7 4/Wheel", "ESC"}}) {
        SCOPED_TRACE(r.shown);
        key_bindings_create();
        key_binding_find(r.binding)->key = r.key;
        camera_mode = CAMERA_OVERVIEW;
        hud_layout_probe probe{.faces = [this](int face, float px) { return faces.find(face, px); }, .boxes = {}};
        hud_draw_layout(probe, 1.0f, 1.0f, 1.0f);
        const auto shows = [&](const char* what) {
            return std::any_of(probe.boxes.begin(), probe.boxes.end(), [&](const hud_layout_box& b) { return b.what == what; });
        };
        EXPECT_TRUE(shows(r.shown));
        EXPECT_TRUE(shows(r.untouched_row));
    }
}

// The settings screen as the game draws it: the menu face at the menu's text size, the style
// scaled to the window. Every row's help, opened from its "?" at the right, stays inside.
TEST(SettingsLayout, every_help_popup_stays_inside_the_window)
{
    baked_faces faces;
    const std::string config = ::testing::TempDir() + "layout_config.ini";
    std::ofstream(config, std::ios::binary) << "[client]\r\n";
    settings_set_defaults(settings);
    config_reload(config.c_str());
    std::remove(config.c_str());
    settings_edit = settings;
    for (const window_size& size : SIZES) {
        SCOPED_TRACE(testing::Message() << size.w << " x " << size.h);
        settings.yres = size.h;
        const float text_size = float(hud_menu_text_size());
        const font_entry* face = faces.find(FONT_FIXEDSYS, text_size);
        ui_context ctx;
        ui_init(ctx);
        ctx.text_width = [&](std::string_view t) { return int(std::ceil(font_text_width(*face, text_size, t))); };
        ctx.text_height = [&] { return int(text_size); };
        hud_ui_scale_style(ctx, size.h / 600.0f);
        ctx.screen = {0, 0, size.w, size.h};
        const auto frame = [&] {
            ui_begin(ctx);
            settings_build(ctx, size.w, size.h);
            ui_end(ctx);
        };
        const auto texts = [&] {
            std::vector<ui_command> out;
            for (const ui_command& c : ui_commands(ctx))
                if (c.type == UI_COMMAND_TEXT)
                    out.push_back(c);
            return out;
        };
        frame();
        frame();  // the panel knows its content's height, and so its scroll bar, from the second frame
        std::vector<ui_rect> helps;
        for (const ui_command& c : texts())
            if (c.text == "?" && c.rect.y + c.rect.h < size.h)
                helps.push_back(c.rect);
        ASSERT_FALSE(helps.empty());
        int opened = 0;
        for (const ui_rect& help : helps) {
            const int x = help.x + help.w / 2, y = help.y + help.h / 2;
            ui_input_mouse_move(ctx, x, y);
            frame();
            const std::vector<ui_command> before = texts();
            ui_input_mouse_down(ctx, x, y, UI_MOUSE_LEFT);
            frame();
            ui_input_mouse_up(ctx, x, y, UI_MOUSE_LEFT);
            frame();
            frame();  // the popup takes its size at the end of its first frame
            for (const ui_command& c : texts()) {
                const bool known = std::any_of(before.begin(), before.end(), [&](const ui_command& b) { return b.text == c.text; });
                if (known)
                    continue;
                opened++;
                EXPECT_TRUE(c.rect.x >= 0 && c.rect.y >= 0 && c.rect.x + c.rect.w <= size.w &&
                            c.rect.y + c.rect.h <= size.h)
                    << "\"" << c.text << "\" at " << c.rect.x << ", " << c.rect.y << " (" << c.rect.w << " x " << c.rect.h << ")";
            }
            // A click far from the popup closes it before the next row's.
            ui_input_mouse_move(ctx, 1, 1);
            ui_input_mouse_down(ctx, 1, 1, UI_MOUSE_LEFT);
            frame();
            ui_input_mouse_up(ctx, 1, 1, UI_MOUSE_LEFT);
            frame();
        }
        EXPECT_GT(opened, 3);
    }
    settings_set_defaults(settings);
    settings_edit = settings;
}

} // namespace
