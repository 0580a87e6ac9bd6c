/*
 * Covers the demo screen from its pure helpers up to files on disk: the seek bar and the speeds,
 * the way recorded keys and facing turn into input and camera angles, then playback and recording.
 * The playback tests write a short demo into a private folder, open it and send bindings, clicks
 * and frame times. Player, recorder, camera and settings are global state, which the fixture
 * resets around its tests. A view chosen by key or click reaches the camera through
 * hud_demo_before_step and hud_demo_after_step, so tests call these before they look at the
 * camera.
 */
#include "ui/hud_demo.h"

#include "base/config.h"
#include "base/keybindings.h"
#include "net/demo.h"
#include "net/demo_file.h"
#include "net/network.h"
#include "protocol/packets.h"
#include "world/camera.h"
#include "world/gamestate.h"
#include "world/movement.h"
#include "world/voxelmap.h"

#include "test_world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr int RELEASE = 0, PRESS = 1, REPEAT = 2;
// A mouse press is 0 while a key press is 1, so the two sets of action numbers cannot be
// exchanged.
constexpr int MOUSE_PRESS = 0, BUTTON_LEFT = 0;
constexpr demo_bar_frame FRAME_800 = {.w = 800, .h = 600, .sy = 1};

// --- the bar and the speeds ---

TEST(DemoBar, a_click_seeks_to_its_place_along_the_track_and_misses_off_it)
{
    // The track's edges are measured upwards from the bottom of the window, so a click on it is at
    // the window height minus the edge.
    const demo_track t = hud_demo_track(FRAME_800);
    const double track_y = 600 - (t.bottom + t.top) / 2;  // clicks count from the top
    const double middle = (t.left + t.right) / 2;
    const struct {
        double x, y;
        // No value means that the click missed the bar, which differs from 0, a seek to the start.
        std::optional<uint32_t> time;
    } cases[] = {
        {t.left, track_y, 0u},
        {t.right, track_y, 60000u},
        {middle, track_y, 30000u},
        {t.left - 3, track_y, 0u},        // just short of the start: still the start
        {t.right + 3, 600 - t.top - 3, 60000u},
        {middle, track_y - 40, std::nullopt},  // above the bar: the world
        {t.left - 20, track_y, std::nullopt},
        {t.right + 20, track_y, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hud_demo_track_time(FRAME_800, c.x, c.y, 60000), c.time) << c.x << ", " << c.y;
    // With a length of zero there is no share to scale, yet a click on the track still counts as a
    // hit and gives time 0.
    EXPECT_EQ(hud_demo_track_time(FRAME_800, middle, track_y, 0), 0u) << "an empty demo";
    // A larger window scales the bar with the HUD.
    const demo_bar_frame big{.w = 1920, .h = 1080, .sy = 1.8f};
    const demo_track b = hud_demo_track(big);
    EXPECT_EQ(hud_demo_track_time(big, b.right, 1080 - b.bottom, 1000), 1000u);
}

TEST(DemoBar, seeks_go_ten_seconds_and_stay_inside_the_demo)
{
    // One step is 10,000 ms. A step back from 5000 would fall below zero and three steps on from
    // UINT32_MAX would wrap around, so both must stop at the ends of the demo.
    const struct {
        uint32_t time, length;
        int steps;
        uint32_t target;
    } cases[] = {
        {20000, 60000, 1, 30000}, {20000, 60000, -1, 10000}, {5000, 60000, -1, 0},
        {55000, 60000, 1, 60000}, {0, 0, 1, 0},              {UINT32_MAX, UINT32_MAX, 3, UINT32_MAX},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hud_demo_seek_target(c.time, c.length, c.steps), c.target) << c.time << " " << c.steps;
}

TEST(DemoBar, speed_steps_through_the_offered_speeds_and_stops_at_the_ends)
{
    // The rows imply the speeds 0.25, 0.5, 1, 2, 4 and 8: four steps up from 0.5 reach 8. A speed
    // of 3 lies midway between 2 and 4 and has to count as 4, and 0 counts as 0.25, so one step up
    // gives 0.5.
    const struct {
        float speed;
        int steps;
        float result;
    } cases[] = {
        {1, 1, 2}, {1, -1, 0.5f}, {8, 1, 8}, {0.25f, -1, 0.25f}, {1, -5, 0.25f}, {0.5f, 4, 8},
        {3, 1, 8},  // off the list: from the nearest, 4
        {0, 1, 0.5f},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hud_demo_speed_step(c.speed, c.steps), c.result) << c.speed << " " << c.steps;
}

TEST(DemoBar, times_read_as_minutes_and_seconds_and_hours_from_an_hour_on)
{
    // Fractions of a second are cut, so 59999 still reads 0:59. UINT32_MAX is 4,294,967 whole
    // seconds, that is 1193 hours and 167 seconds, or 2:47 past the hour.
    const std::pair<uint32_t, const char*> cases[] = {
        {0, "0:00"}, {999, "0:00"}, {59999, "0:59"}, {61000, "1:01"}, {3599999, "59:59"},
        {3600000, "1:00:00"}, {UINT32_MAX, "1193:02:47"},
    };
    for (const auto& [ms, text] : cases)
        EXPECT_EQ(hud_demo_time_text(ms), text) << ms;
}

// --- the recording player's view ---

// The world's step of the local player turns the held bindings into its keys again, so that the
// view walks, jumps and sneaks as the recording did.
TEST(DemoView, held_keys_give_the_recorded_keys_back_through_the_player_step)
{
    reset_game_map_empty();
    gamestate_reset();
    constexpr uint8_t WALK_AND_MORE[] = {
        0,
        KEY_BIT_FORWARD,
        KEY_BIT_BACKWARD | KEY_BIT_LEFT,
        KEY_BIT_RIGHT | KEY_BIT_SPRINT,
        KEY_BIT_FORWARD | KEY_BIT_SNEAK,
        KEY_BIT_FORWARD | KEY_BIT_LEFT | KEY_BIT_SPRINT | KEY_BIT_JUMP,
        KEY_BIT_CROUCH,
    };
    for (const uint8_t keys : WALK_AND_MORE) {
        player_record& p = players[local_player_id];
        // Each set of keys starts from a reset player, so nothing held or begun in the previous
        // pass can leak into this one.
        player_reset(p);
        p.position = p.view_position = {256, 10, 256};
        player_input input;
        // The recorded bits become held bindings here, and the player step folds them back into
        // bits. The two mappings must stay inverse, or playback would move differently from the
        // recording.
        input.held = hud_demo_held_keys(keys);
        local_player_input(p, input, game_map, 1.0f / 60);
        EXPECT_EQ(p.keys, keys) << int(keys);
    }
}

TEST(DemoView, the_camera_turns_to_look_along_the_recorded_facing)
{
    const glm::vec3 facings[] = {{1, 0, 0}, {0, 0, 1}, {-1, 0, 0}, {0, 0, -1}, {0.6f, -0.8f, 0}, {0.3f, 0.4f, -0.5f}};
    for (const glm::vec3& facing : facings) {
        const camera_angles look = hud_demo_angles_along(facing);
        // camera_direction takes no arguments and reads the camera globals, so the angles have to
        // be stored first.
        camera_rot_x = look.rot_x;
        camera_rot_y = look.rot_y;
        const glm::vec3 d = camera_direction();
        // Not every facing has length one: {0.3, 0.4, -0.5} is about 0.71 long. The wanted
        // direction is therefore scaled to length one before the comparison.
        const glm::vec3 want = facing / std::sqrt(facing.x * facing.x + facing.y * facing.y + facing.z * facing.z);
        EXPECT_NEAR(d.x, want.x, 1e-4f) << facing.x << " " << facing.y << " " << facing.z;
        EXPECT_NEAR(d.y, want.y, 1e-4f);
        EXPECT_NEAR(d.z, want.z, 1e-4f);
        // rot_x is the tilt, close to pi when looking straight down, and rot_y is the heading,
        // which must not come out negative whichever way the facing points.
        EXPECT_GE(look.rot_y, 0.0f);
    }
    // Straight down is as far as the camera bends; no facing at all keeps the camera as it is.
    EXPECT_FLOAT_EQ(hud_demo_angles_along({0, -1, 0}).rot_x, 3.14f);
    // A zero vector has no direction to compute, so the current angle is set to a recognisable
    // value that must come back unchanged.
    camera_rot_x = 1.0f;
    EXPECT_EQ(hud_demo_angles_along({0, 0, 0}).rot_x, 1.0f);
}

// --- playback and recording in a folder of their own ---

class DemoScreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous_ = fs::current_path();
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        folder_ = fs::path(testing::TempDir()) / ("hud_demo_" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        // Recordings go to the relative path demos/, so the working directory decides where they
        // land.
        fs::current_path(folder_);
        key_bindings_create();
        gamestate_reset();
        reset_game_map_empty();
        network_connected = false;
        network_state_received = false;
        // Tests change settings such as record_demos and the window size, and TearDown does not
        // restore them, so each test begins from the defaults.
        settings_set_defaults(settings);
    }

    void TearDown() override
    {
        // Playback and recording end while their folder still exists. The folder is removed last,
        // after the process has stepped out of it.
        hud_demo_game_left();
        network_connected = false;
        network_state_received = false;
        fs::current_path(previous_);
        fs::remove_all(folder_);
    }

    // A minute of demo: a chat line every 20 s from the start, and kills at 15 and 45 s.
    std::string write_minute()
    {
        const std::string path = (folder_ / "minute.vxrdemo").string();
        demo_writer writer;
        EXPECT_TRUE(writer.open(path, demo_header{}));
        const auto chat = packet_encode(packet_chat{.player = 255, .type = 0, .text = "tick"});
        const auto kill = packet_encode(packet_kill{.victim = 1, .killer = 2, .kind = 0, .respawn = 5});
        // Only 15000 and 45000 leave a remainder when divided by 10000, so those two become kills
        // and the other times chat lines.
        for (const uint32_t t : {0, 15000, 20000, 40000, 45000, 60000})
            writer.write(t, DEMO_FROM_SERVER, t % 10000 ? kill : chat);
        EXPECT_TRUE(writer.close());
        return path;
    }

    static void key(int binding, int action = PRESS) { hud_demo_keyboard(binding, action); }

    // The share runs from 0 at the left end of the track to 1 at the right.
    static void click_track_at(float share)
    {
        // The window must match FRAME_800, or the track computed here would not be the one that
        // the click is tested against.
        settings.xres = 800;
        settings.yres = 600;
        const demo_track t = hud_demo_track(FRAME_800);
        hud_demo_mouseclick(t.left + share * (t.right - t.left), 600 - t.bottom, BUTTON_LEFT, MOUSE_PRESS);
    }

    // The newest line is at index 1 of the channel, not at 0.
    static std::string last_chat_line() { return text_channel[CHANNEL_CHAT][1].text.data(); }

    static void join(int id, uint8_t team)
    {
        player_reset_slot(id);
        players[id].team = team;
    }

    fs::path previous_;
    fs::path folder_;
};

TEST_F(DemoScreen, the_playback_keys_pause_change_the_speed_and_seek_by_ten_seconds)
{
    hud_demo_open(write_minute());
    ASSERT_TRUE(hud_demo_viewing());
    EXPECT_EQ(hud_demo_bar_now().kills_ms, (std::vector<uint32_t>{15000, 45000}));
    EXPECT_EQ(hud_demo_bar_now().length_ms, 60000u);

    key(BINDING_DEMO_PAUSE);
    EXPECT_TRUE(demo_play_paused());
    key(BINDING_DEMO_PAUSE, RELEASE);
    EXPECT_TRUE(demo_play_paused()) << "a release does nothing";
    key(BINDING_DEMO_PAUSE);
    EXPECT_FALSE(demo_play_paused());

    key(BINDING_DEMO_FASTER);
    key(BINDING_DEMO_FASTER);
    EXPECT_EQ(demo_play_speed(), 4.0f);
    // Four steps bring the speed from 4 down to 0.25, and the fifth must leave it there.
    for (int i = 0; i < 5; i++)
        key(BINDING_DEMO_SLOWER);
    EXPECT_EQ(demo_play_speed(), 0.25f);

    key(BINDING_DEMO_AHEAD);
    // A held key seeks again at each repeat, so the press and this repeat give 2 x 10 s.
    key(BINDING_DEMO_AHEAD, REPEAT);
    EXPECT_EQ(demo_play_time_ms(), 20000u);
    key(BINDING_DEMO_BACK);
    EXPECT_EQ(demo_play_time_ms(), 10000u) << "back replays from the start";
    // The first of these presses already reaches 0, and the other two must stay there.
    for (int i = 0; i < 3; i++)
        key(BINDING_DEMO_BACK);
    EXPECT_EQ(demo_play_time_ms(), 0u);
}

TEST_F(DemoScreen, the_clock_starts_with_the_first_frame_that_shows_the_demo)
{
    hud_demo_open(write_minute());
    hud_demo_update(4.0);  // the frame that opened it, from the program's start
    EXPECT_EQ(demo_play_time_ms(), 0u);
    hud_demo_update(0.5);
    EXPECT_EQ(demo_play_time_ms(), 500u);
    // At double speed the next half second of real time adds 1000 ms of demo, from 500 to 1500.
    key(BINDING_DEMO_FASTER);
    hud_demo_update(0.5);
    EXPECT_EQ(demo_play_time_ms(), 1500u);
}

TEST_F(DemoScreen, a_click_on_the_track_seeks_and_elsewhere_watches_the_next_player)
{
    hud_demo_open(write_minute());
    click_track_at(0.75f);
    EXPECT_EQ(demo_play_time_ms(), 45000u);
    click_track_at(0.25f);
    EXPECT_EQ(demo_play_time_ms(), 15000u);

    // Slot 0 is the recording player, so clicks go to 3, then past the spectator in 5 to 7, and
    // then back to the own view.
    local_player_id = 0;
    join(0, 0);
    join(3, 1);
    join(5, 255);  // a spectator has no view of its own
    join(7, 0);
    players[7].position = players[7].view_position = {100, 20, 200};
    const auto click_world = [] { hud_demo_mouseclick(400, 300, BUTTON_LEFT, MOUSE_PRESS); };
    click_world();
    EXPECT_EQ(hud_demo_bar_now().view, DEMO_VIEW_PLAYER);
    // The click changes the chosen view at once, but the followed player is checked only after
    // both halves of the step have run.
    hud_demo_before_step();
    hud_demo_after_step();
    EXPECT_EQ(followed_player, 3);
    click_world();
    hud_demo_before_step();
    EXPECT_EQ(camera_mode, CAMERA_SPECTATOR);
    EXPECT_TRUE(follow_view);
    // The follow view keeps to the recording player's team; the demo's viewer need not.
    followed_player = 0;
    // The viewer's choice must win over whatever followed_player holds after the world's step,
    // here 0, and the camera then sits at that player's eye.
    hud_demo_after_step();
    EXPECT_EQ(followed_player, 7);
    EXPECT_EQ(camera_position, camera_player_eye(players[7]));
    click_world();
    EXPECT_EQ(hud_demo_bar_now().view, DEMO_VIEW_RECORDER) << "after the last player, the own view again";
}

TEST_F(DemoScreen, the_world_gets_the_recorded_keys_and_never_a_button_or_a_game_key)
{
    hud_demo_open(write_minute());
    local_player_id = 2;
    join(2, 1);
    players[2].keys = KEY_BIT_FORWARD | KEY_BIT_SPRINT;
    key(BINDING_CAMERA_F2);
    ASSERT_EQ(camera_mode, CAMERA_FIRST_PERSON);
    // The live input has a key, both buttons and both flags set, so that anything let through to
    // the recorded player shows up.
    player_input live;
    live.held[BINDING_BACKWARD] = 1;
    live.primary = live.secondary = true;
    live.chat_typing = live.menu_open = true;
    const player_input own = hud_demo_input(live);
    EXPECT_EQ(own.held, hud_demo_held_keys(KEY_BIT_FORWARD | KEY_BIT_SPRINT));
    EXPECT_FALSE(own.primary || own.secondary || own.chat_typing || own.menu_open || own.connected);
    EXPECT_TRUE(own.local_played_back) << "the recorded buttons fire the recording player's gun";

    key(BINDING_CAMERA_F3);
    hud_demo_before_step();
    EXPECT_EQ(camera_mode, CAMERA_SPECTATOR);
    EXPECT_FALSE(follow_view);
    const player_input free = hud_demo_input(live);
    EXPECT_EQ(free.held, live.held) << "the free camera flies on the viewer's keys";
    EXPECT_FALSE(free.primary || free.secondary);

    // A spawn moves the camera in the recording player's view only.
    camera_mode = CAMERA_FIRST_PERSON;
    // The mode is set again before every step from the chosen view, so a first-person mode left by
    // a spawn does not last while the free camera is on.
    hud_demo_before_step();
    EXPECT_EQ(camera_mode, CAMERA_SPECTATOR);
    key(BINDING_CAMERA_F1);
    hud_demo_before_step();
    EXPECT_EQ(camera_mode, CAMERA_OVERVIEW);

    // True means that the viewer keeps the key to itself, so game keys are swallowed, while false
    // leaves the shared keys to the caller.
    for (const int game_key : {BINDING_TOOL_GUN, BINDING_RELOAD, BINDING_CHAT_GLOBAL, BINDING_CHANGE_TEAM, BINDING_DEMO_RECORD})
        EXPECT_TRUE(hud_demo_keyboard(game_key, RELEASE)) << game_key;
    for (const int shared : {BINDING_QUIT, BINDING_YES, BINDING_NO, BINDING_VOLUME_UP, BINDING_VOLUME_DOWN})
        EXPECT_FALSE(hud_demo_keyboard(shared, RELEASE)) << shared;
}

TEST_F(DemoScreen, a_file_that_cannot_be_played_opens_the_viewer_with_the_reason)
{
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // file is opened as a demo.
    std::ofstream("not_a_demo.vxrdemo") << "hello";
    hud_demo_open("not_a_demo.vxrdemo");
    EXPECT_TRUE(hud_demo_viewing());
    EXPECT_NE(hud_demo_bar_now().stop_reason, "");
    hud_demo_game_left();
    EXPECT_FALSE(hud_demo_viewing());
}

TEST_F(DemoScreen, the_record_key_starts_and_stops_a_recording_with_a_chat_line_naming_the_file)
{
    hud_demo_game_joining("vxr://127.0.0.1:32887", "Test server");
    EXPECT_FALSE(demo_is_recording()) << "off by default";
    hud_demo_toggle_recording();
    EXPECT_FALSE(demo_is_recording()) << "nothing to record without a game";

    network_connected = network_state_received = true;
    hud_demo_toggle_recording();
    ASSERT_TRUE(demo_is_recording());
    // The path is copied while the recording runs, because the name is needed again after the
    // stop.
    const std::string path = demo_record_path();
    EXPECT_EQ(last_chat_line(), "Recording demo " + path);
    EXPECT_TRUE(path.starts_with("demos/") && path.ends_with(".vxrdemo")) << path;
    hud_demo_toggle_recording();
    EXPECT_FALSE(demo_is_recording());
    EXPECT_EQ(last_chat_line(), "Demo saved as " + path);
    // Reading the header back shows that stopping left a file that the demo reader accepts.
    EXPECT_TRUE(demo_file_read(path).header_read);
}

TEST_F(DemoScreen, the_setting_records_every_game_from_its_connect_on)
{
    settings.record_demos = 1;
    // Both network flags are still false here. The setting starts the recording before there is a
    // game, which the key refuses to do.
    hud_demo_game_joining("vxr://127.0.0.1:32887", "");
    EXPECT_TRUE(demo_is_recording()) << "waiting for the game's state";
    hud_demo_game_left();
    EXPECT_FALSE(demo_is_recording());
}

TEST_F(DemoScreen, a_recording_that_cannot_be_made_or_kept_says_why_once)
{
    network_connected = network_state_received = true;
    // A plain file with the folder's name makes creating the folder fail. It is removed below so
    // that the next attempt can succeed.
    std::ofstream("demos") << "a file where the folder would go";
    hud_demo_toggle_recording();
    EXPECT_FALSE(demo_is_recording());
    EXPECT_TRUE(last_chat_line().starts_with("Could not record a demo: ")) << last_chat_line();
    fs::remove("demos");

    hud_demo_toggle_recording();
    ASSERT_TRUE(demo_is_recording());
    // The file may not grow much past what it holds: what a full disk does to it.
    rlimit previous{};
    getrlimit(RLIMIT_FSIZE, &previous);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. When the signal is
    // ignored the write fails with an error instead, and that is what the recorder has to notice.
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = previous;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again afterwards.
    limit.rlim_cur = static_cast<rlim_t>(fs::file_size(demo_record_path())) + 1000;
    setrlimit(RLIMIT_FSIZE, &limit);
    // Noise hardly compresses, so chunks of 8000 bytes outgrow the 1000 spare bytes even if the
    // file is packed. The fixed seed makes every run feed the same data.
    std::mt19937 noise(1);
    std::vector<uint8_t> chunk(8000);
    // Forty passes of 30 ms last at least 1.2 s, enough for more than one flush, and the loop ends
    // early once the recording has stopped.
    for (int i = 0; i < 40 && demo_is_recording(); i++) {
        for (uint8_t& b : chunk)
            b = uint8_t(noise());
        // The first byte is the packet's type, so the noise there is replaced to make the data a
        // map chunk.
        chunk[0] = PACKET_MAP_CHUNK;
        demo_record_received(chunk);
        // The recording flushes twice a second at most.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        hud_demo_watch_recording();
    }
    // The limit and the handler are restored before the assertion, which leaves the test at once
    // on failure and would otherwise keep the whole process limited.
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previous_handler);
    ASSERT_FALSE(demo_is_recording());
    EXPECT_TRUE(last_chat_line().starts_with("Demo recording stopped: ")) << last_chat_line();
    // A newer line goes in first, so that a repeated message from the next call would be seen on
    // top of it.
    chat_add(CHANNEL_CHAT, TEXT_RED, "later");
    hud_demo_watch_recording();
    EXPECT_EQ(last_chat_line(), "later") << "said once";
    EXPECT_TRUE(network_connected) << "the game goes on";
}

}  // namespace
