/*
 * Drives the in-game screen through its own input handlers (keyboard, mouse button, wheel and
 * mouse position) and reads the effect back from the global game state, with no window or server
 * involved. Each test sets the globals it depends on, sends events, and checks the player record,
 * the counters, the menu, the camera or the chat lines. The fixture resets those globals and
 * enters the screen before a test, and loops over rows call SetUp again where one row would
 * disturb the next.
 */
#include "ui/hud_ingame.h"

#include "world/blockphysics.h"
#include "world/camera.h"
#include "ui/chat.h"
#include "base/config.h"
#include "world/gamestate.h"
#include "ui/hud.h"
#include "base/keybindings.h"
#include "net/network.h"
#include "audio/sound.h"
#include "render/texture.h"
#include "world/voxelmap.h"
#include "platform/window.h"
#include "world/effects.h"
#include "test_world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace {

constexpr int RELEASE = 0, PRESS = 1, REPEAT = 2;
// Mouse actions are numbered the other way round from the key actions above: 0 is a release for a
// key but a press for a button, so the two sets must not be mixed.
constexpr int MOUSE_PRESS = 0, MOUSE_RELEASE = 1;
constexpr int CROUCH = 6, COLOR_UP = 9, COLOR_LEFT = 11, QUIT = 14, YES = 15, NO = 16, RELOAD = 17;
constexpr int TOOL_KEY_SPADE = 18, TOOL_KEY_BLOCK = 19, CHAT_GLOBAL_KEY = 23, F3 = 26, CHANGE_TEAM = 28;
constexpr int CHANGE_WEAPON = 29, VOLUME_UP = 33, VOLUME_DOWN = 34, CHAT_COMMAND = 38, LAST_TOOL = 40;
constexpr int COLOR_SAMPLE = 22;
constexpr int CHOICE_1 = 44, CHOICE_2 = 45, CHOICE_3 = 46;

class HudIngame : public ::testing::Test {
protected:
    // Copied when the fixture object is built, not in SetUp, because some tests call SetUp again
    // after changing settings. A copy made there would save the changed values and TearDown would
    // restore the wrong ones.
    settings_record saved = settings;

    void SetUp() override
    {
        gamestate_reset();
        sound_enabled = false;
        network_connected = false;
        network_joined = false;
        camera_mode = CAMERA_FIRST_PERSON;
        camera_rot_x = 1.5f;
        camera_rot_y = 3.0f;
        hud_menu = HUD_MENU_NONE;
        ingame_actions = {};
        hud_ingame_setup();
        // The active screen is assigned directly and its init called by hand, so the test enters
        // the game without going through hud_change and whatever screen was active before.
        hud_active = &hud_ingame;
        hud_ingame_init();
    }
    void TearDown() override
    {
        settings = saved;
        chat_stop();
        hud_active = nullptr;
    }

    // Sends the release alone, with no press before it, which is enough because the key handler
    // acts on releases.
    static void release(int binding, int ctrl = 0) { hud_ingame_keyboard(binding, RELEASE, ctrl, 0); }
    static player_record& me() { return players[local_player_id]; }
};

TEST_F(HudIngame, keys_act_on_release_only)
{
    struct row {
        const char* what;
        int binding;
        // Reads the globals at the moment it is called, so the same check can be asked before the
        // release, where it must be false, and again after it.
        std::function<bool()> acted;
    } rows[] = {
        {"escape opens the exit prompt", QUIT, [] { return exit_prompt; }},
        {"T starts global chat", CHAT_GLOBAL_KEY, [] { return chat_typing == TYPING_GLOBAL; }},
        {"/ starts a command", CHAT_COMMAND, [] { return chat_typing == TYPING_GLOBAL && chat_input() == "/"; }},
        {"Y starts team chat", YES, [] { return chat_typing == TYPING_TEAM; }},
        {"2 takes the block", TOOL_KEY_BLOCK, [] { return players[local_player_id].tool == TOOL_BLOCK; }},
        {", opens the team menu", CHANGE_TEAM, [] { return hud_menu == HUD_MENU_TEAM; }},
        {". opens the gun menu", CHANGE_WEAPON, [] { return hud_menu == HUD_MENU_GUN; }},
        {"F3 offline: spectator camera", F3, [] { return camera_mode == CAMERA_SPECTATOR; }},
        {"volume up", VOLUME_UP, [] { return settings.volume == 6; }},
    };
    for (const row& r : rows) {
        // Each row needs a fresh state. An exit prompt left open by the first row, for example,
        // would turn the later Y into a confirmation instead of the start of team chat.
        SetUp();
        settings.volume = 5;
        hud_ingame_keyboard(r.binding, PRESS, 0, 0);
        for (int i = 0; i < 3; i++)
            hud_ingame_keyboard(r.binding, REPEAT, 0, 0);
        EXPECT_FALSE(r.acted()) << r.what << " on press or repeat";
        release(r.binding);
        EXPECT_TRUE(r.acted()) << r.what;
    }
}

TEST_F(HudIngame, exit_prompt_confirmed_by_either_y_or_z_and_closed_by_n)
{
    key_bindings_create();
    int yes_keys = 0;
    // Counts matching table entries, so the expected 2 means one entry for each letter under the
    // same binding. A missing letter gives 1 and a doubled one gives 3.
    for (const key_binding& b : key_bindings)
        if (b.id == YES && (b.key == 'Y' || b.key == 'Z'))
            yes_keys++;
    EXPECT_EQ(yes_keys, 2);

    release(QUIT);
    ASSERT_TRUE(exit_prompt);
    release(NO);
    EXPECT_FALSE(exit_prompt);
    EXPECT_EQ(hud_active, &hud_ingame);

    release(QUIT);
    // The same binding starts team chat when no prompt is open, so the prompt has to consume the
    // key before the chat code sees it.
    release(YES);
    EXPECT_EQ(hud_active, &hud_serverlist);
    EXPECT_EQ(chat_typing, TYPING_OFF) << "a confirming Y opens no team chat";
    hud_change(&hud_ingame);
    EXPECT_FALSE(exit_prompt) << "entering the game closes the prompt";
}

TEST_F(HudIngame, wheel_cycles_through_what_the_player_has)
{
    // The tools form a ring of spade, block, gun and grenade; -1 steps forward and 1 steps back. A
    // tool with nothing left is passed over: from the spade with 0 blocks, 0 clip and 3 grenades,
    // -1 goes straight to the grenade. The spade is never passed over, so with nothing else to
    // hold the wheel ends where it began. A wheel value of 0 changes nothing.
    struct row {
        uint8_t tool;
        uint8_t blocks, clip, grenades;
        double wheel;
        uint8_t expected;
    } rows[] = {
        {TOOL_SPADE, 0, 0, 0, -1, TOOL_SPADE},   {TOOL_SPADE, 50, 10, 3, -1, TOOL_BLOCK},
        {TOOL_SPADE, 0, 0, 3, -1, TOOL_GRENADE}, {TOOL_BLOCK, 50, 0, 0, -1, TOOL_SPADE},
        {TOOL_GUN, 50, 10, 0, -1, TOOL_SPADE},   {TOOL_GRENADE, 50, 10, 3, -1, TOOL_SPADE},
        {TOOL_SPADE, 50, 10, 0, 1, TOOL_GUN},    {TOOL_SPADE, 50, 10, 3, 1, TOOL_GRENADE},
        {TOOL_GUN, 0, 10, 3, 1, TOOL_SPADE},     {TOOL_GRENADE, 50, 0, 3, 1, TOOL_BLOCK},
        {TOOL_BLOCK, 50, 10, 3, 1, TOOL_SPADE},  {TOOL_BLOCK, 50, 10, 3, 0, TOOL_BLOCK},
    };
    for (const row& r : rows) {
        me().tool = r.tool;
        // Fields not named here become zero, so the reserve is 0 in every row and a gun with an
        // empty clip has no rounds at all.
        local_counters = {.blocks = r.blocks, .grenades = r.grenades, .clip = r.clip};
        hud_ingame_mousescroll(r.wheel);
        EXPECT_EQ(me().tool, r.expected) << int(r.tool) << " wheel " << r.wheel << " blocks " << int(r.blocks)
                                         << " clip " << int(r.clip) << " grenades " << int(r.grenades);
    }
    camera_mode = CAMERA_SPECTATOR;
    me().tool = TOOL_SPADE;
    hud_ingame_mousescroll(1);
    EXPECT_EQ(me().tool, TOOL_SPADE) << "only the first-person view cycles tools";
}

// What the world is told of the interface: each field from its own source.
TEST_F(HudIngame, the_input_record_carries_keys_buttons_chat_menus_and_the_link)
{
    // The fields start out false, so the true values checked below must come from the assignments
    // in between.
    EXPECT_FALSE(hud_ingame_input().primary || hud_ingame_input().menu_open || hud_ingame_input().chat_typing);
    key_state[BINDING_SPRINT] = 1;
    // The two buttons get different values, so a record that mixed them up would fail.
    ingame_actions = {.primary = false, .secondary = true};
    hud_menu = HUD_MENU_GUN;
    chat_start(TYPING_TEAM, "");
    settings.hold_down_sights = 1;
    network_connected = true;
    // The record is taken while the connection flag is up, and the flag and the key are put back
    // before the checks so that they do not leak into other tests.
    const player_input in = hud_ingame_input();
    network_connected = false;
    key_state[BINDING_SPRINT] = 0;
    EXPECT_TRUE(in.holds(BINDING_SPRINT));
    EXPECT_FALSE(in.primary);
    EXPECT_TRUE(in.secondary);
    EXPECT_TRUE(in.menu_open);
    EXPECT_TRUE(in.chat_typing);
    EXPECT_TRUE(in.hold_down_sights);
    EXPECT_TRUE(in.connected);
}

// A click acts at once: the grenade thrown by a press and release within one poll is in the
// world before the next frame, and nothing is left queued.
TEST_F(HudIngame, a_click_throws_before_the_next_frame)
{
    // The throw needs all of this: a connected, living player with the grenade in hand, one in
    // stock and a use time that has passed.
    me().connected = me().alive = 1;
    me().tool = TOOL_GRENADE;
    local_counters.grenades = 2;
    me().tool_use_time = gamestate_now() - 1.0f;  // long since ready
    hud_ingame_mouseclick(0, 0, 0, MOUSE_PRESS, 0);
    EXPECT_TRUE(ingame_actions.primary);
    hud_ingame_mouseclick(0, 0, 0, MOUSE_RELEASE, 0);
    EXPECT_FALSE(ingame_actions.primary);
    // Checked without running a frame or a world update, so the count can only have dropped from 2
    // to 1 inside the two click calls.
    EXPECT_EQ(local_counters.grenades, 1);
    // The thrown grenade lives in a global pool, which is emptied so that later tests do not find
    // it in flight.
    empty_pool(grenade_pool);
}

TEST_F(HudIngame, tool_switch_restarts_timers_and_last_tool_swaps_back)
{
    const float before = gamestate_now();
    // Only the primary action is held during the switch. Its timer must therefore move to 0.8
    // after the switch, while the secondary timer stays at 0.
    ingame_actions.primary = true;
    me().tool = TOOL_GUN;
    release(TOOL_KEY_SPADE);
    EXPECT_EQ(me().tool, TOOL_SPADE);
    EXPECT_EQ(local_counters.previous_tool, TOOL_GUN);
    EXPECT_TRUE(me().raising);
    EXPECT_GE(me().tool_switch_time, before);
    // The timers are compared with the recorded switch time and not with the clock, so the time
    // the test itself takes does not matter.
    EXPECT_NEAR(me().tool_use_time - me().tool_switch_time, 0.3f, 1e-4f);
    EXPECT_NEAR(me().primary_time - me().tool_switch_time, 0.8f, 1e-4f);
    EXPECT_EQ(me().secondary_time, 0.0f) << "a released action keeps its time";

    // Going back stores the tool being left as the previous one, so a further press would return
    // to the spade.
    release(LAST_TOOL);
    EXPECT_EQ(me().tool, TOOL_GUN);
    EXPECT_EQ(local_counters.previous_tool, TOOL_SPADE);
}

TEST_F(HudIngame, volume_stays_within_0_to_10_and_every_release_says_so)
{
    settings.volume = 9;
    release(VOLUME_UP);
    release(VOLUME_UP);
    EXPECT_EQ(settings.volume, 10);
    EXPECT_STREQ(text_channel[CHANNEL_CHAT][1].text.data(), "Volume: 10");
    EXPECT_STREQ(text_channel[CHANNEL_CHAT][2].text.data(), "Volume: 10");
    EXPECT_EQ(text_channel[CHANNEL_CHAT][1].color, TEXT_RED);

    settings.volume = 1;
    release(VOLUME_DOWN);
    release(VOLUME_DOWN);
    EXPECT_EQ(settings.volume, 0);
    EXPECT_STREQ(text_channel[CHANNEL_CHAT][1].text.data(), "Volume: 0");
}

TEST_F(HudIngame, team_then_gun_menu_before_joining_and_one_step_after)
{
    // Connected but not yet joined is the state in which a side and then a gun must be chosen.
    network_connected = true;
    hud_menu = HUD_MENU_TEAM;
    release(QUIT);
    EXPECT_TRUE(exit_prompt) << "escape cannot skip choosing a side";
    // The prompt is closed first so that the number key is handled by the team menu, which stayed
    // open beneath it.
    release(NO);
    release(CHOICE_2);
    EXPECT_EQ(hud_menu, HUD_MENU_GUN);
    release(CHOICE_2);
    EXPECT_EQ(hud_menu, HUD_MENU_NONE);

    hud_menu = HUD_MENU_TEAM;
    release(CHOICE_3);
    EXPECT_EQ(hud_menu, HUD_MENU_NONE) << "a spectator joins without a gun";

    // Once joined, picking a side closes the team menu at once and no gun menu follows.
    network_joined = true;
    for (const int choice : {CHOICE_1, CHOICE_2}) {
        hud_menu = HUD_MENU_TEAM;
        release(choice);
        EXPECT_EQ(hud_menu, HUD_MENU_NONE);
    }
    release(CHANGE_WEAPON);
    ASSERT_EQ(hud_menu, HUD_MENU_GUN);
    release(CHANGE_WEAPON);
    EXPECT_EQ(hud_menu, HUD_MENU_NONE) << "the gun key closes its menu once joined";
    release(CHANGE_TEAM);
    // With the player joined, escape closes the open menu and stops there; before joining, the
    // same key left the menu alone and opened the exit prompt.
    release(QUIT);
    EXPECT_EQ(hud_menu, HUD_MENU_NONE);
    EXPECT_FALSE(exit_prompt);
}

TEST_F(HudIngame, offline_keys_only_without_a_server)
{
    camera_mode = CAMERA_OVERVIEW;
    network_connected = true;
    // Alive is set so that the offline crouch key has something to change: it must stay 1 while
    // connected and become 0 without a server.
    me().alive = 1;
    release(F3);
    release(CROUCH);
    EXPECT_EQ(camera_mode, CAMERA_OVERVIEW);
    EXPECT_EQ(me().alive, 1);

    network_connected = false;
    release(F3);
    release(CROUCH);
    EXPECT_EQ(camera_mode, CAMERA_SPECTATOR);
    EXPECT_EQ(me().alive, 0);
}

TEST_F(HudIngame, palette_keys_move_and_wrap_and_an_unknown_colour_turns_grey)
{
    // Unpacks a packed colour with red in the lowest byte: 0x030201 becomes {1, 2, 3}.
    const auto rgb = [](uint32_t c) { return std::array<uint8_t, 3>{uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)}; };
    me().tool = TOOL_BLOCK;
    me().block_color = rgb(texture_palette_color(0, 0));
    // The palette is 8 by 8 and both directions wrap: left of column 0 is column 7, and up from
    // row 0 is row 7.
    release(COLOR_LEFT);
    EXPECT_EQ(me().block_color, rgb(texture_palette_color(7, 0)));
    release(COLOR_UP);
    EXPECT_EQ(me().block_color, rgb(texture_palette_color(7, 7)));

    me().block_color = {1, 2, 3};
    release(COLOR_UP);
    EXPECT_EQ(me().block_color, (std::array<uint8_t, 3>{111, 111, 111}));

    me().tool = TOOL_SPADE;
    me().block_color = {1, 2, 3};
    release(COLOR_UP);
    EXPECT_EQ(me().block_color, (std::array<uint8_t, 3>{1, 2, 3})) << "only with the block in hand";
}

TEST_F(HudIngame, reload_needs_room_in_the_clip_and_rounds_in_reserve)
{
    me().tool = TOOL_GUN;
    me().weapon = WEAPON_RIFLE;
    struct row {
        uint8_t clip, reserve;
        bool reloads;
    } rows[] = {{10, 50, false}, {9, 0, false}, {9, 1, true}, {0, 50, true}};
    for (const row& r : rows) {
        local_counters = {.clip = r.clip, .reserve = r.reserve};
        release(RELOAD);
        EXPECT_EQ(local_counters.reloading, r.reloads) << int(r.clip) << "/" << int(r.reserve);
    }
}

TEST_F(HudIngame, mouse_look_scales_inverts_halves_while_aiming_and_stays_in_range)
{
    settings.mouse_sensitivity = 5.0f;  // 0.002 radians a pixel
    // At 0.002 a pixel, 100 across and 50 down turn the view by 0.2 and 0.1: 3.0 - 0.2 = 2.8 and
    // 1.5 + 0.1 = 1.6. Aiming halves both steps. The vertical angle is held between 0.005 and
    // 3.14, while the horizontal one wraps: 3.0 - 3.2 = -0.2 becomes 6.083 after adding 6.283.
    struct row {
        int inverty;
        uint8_t buttons;
        double dx, dy;
        float rot_x, rot_y;
    } rows[] = {
        {0, 0, 100, 50, 1.6f, 2.8f},
        {1, 0, 0, 50, 1.4f, 3.0f},
        {0, BUTTON_BIT_SECONDARY, 100, 50, 1.55f, 2.9f},
        {0, 0, 0, 5000, 3.14f, 3.0f},
        {0, 0, 0, -5000, 0.005f, 3.0f},
        {0, 0, 1600, 0, 1.5f, 3.0f - 3.2f + 6.283f},
    };
    for (const row& r : rows) {
        SetUp();
        settings.mouse_sensitivity = 5.0f;
        settings.inverty = r.inverty;
        me().tool = TOOL_GUN;
        me().buttons = r.buttons;
        hud_ingame_mouselocation(1000, 1000);
        EXPECT_EQ(camera_rot_y, 3.0f) << "the first position after entering the game only sets the origin";
        camera_rot_x = 1.5f;
        camera_rot_y = 3.0f;
        hud_ingame_mouselocation(1000 + r.dx, 1000 + r.dy);
        EXPECT_NEAR(camera_rot_x, r.rot_x, 1e-4f) << r.dx << "," << r.dy;
        EXPECT_NEAR(camera_rot_y, r.rot_y, 1e-4f) << r.dx << "," << r.dy;
    }
    release(QUIT);
    // The last position was (2600, 1000), so without the prompt this jump would turn the view by
    // 5.2. The expected angle is still the one the last row ended with.
    hud_ingame_mouselocation(0, 0);
    EXPECT_NEAR(camera_rot_y, 3.0f - 3.2f + 6.283f, 1e-4f) << "the exit prompt holds the view";
}

TEST_F(HudIngame, follow_camera_clicks_pick_team_mates)
{
    me().team = 1;
    for (const int id : {5, 9, 200}) {
        players[id].connected = 1;
        players[id].alive = 1;
        players[id].team = 1;
    }
    // Player 7 lies between 5 and 9 in the order of ids, so stepping on from 5 has to pass over it
    // to reach 9.
    players[7].connected = 1;
    players[7].team = 0;
    players[5].position = {10, 0, 0};
    players[9].position = {2, 0, 0};
    players[200].position = {50, 0, 0};
    camera_position = {0, 0, 0};

    camera_mode = CAMERA_SPECTATOR;
    follow_view = false;
    followed_player = 200;
    hud_ingame_mouseclick(0, 0, 2, MOUSE_PRESS, 0);
    EXPECT_TRUE(follow_view);
    EXPECT_EQ(followed_player, 5) << "wraps past 255, skipping the other team";
    hud_ingame_mouseclick(0, 0, 2, MOUSE_RELEASE, 0);
    EXPECT_EQ(followed_player, 5);

    camera_mode = CAMERA_FOLLOW;
    followed_player = 5;
    // Button 2 steps by id, from 5 to 9. Button 1 goes by distance: with 9 already followed, 5 at
    // x = 10 is closer than 200 at x = 50.
    hud_ingame_mouseclick(0, 0, 2, MOUSE_PRESS, 0);
    EXPECT_EQ(followed_player, 9);
    hud_ingame_mouseclick(0, 0, 1, MOUSE_PRESS, 0);
    EXPECT_EQ(followed_player, 5) << "the nearest other team mate";
}

TEST_F(HudIngame, colour_pick_takes_the_damaged_block_or_the_sky)
{
    {
        // The map is rebuilt under the exclusive lock, and the inner block ends the hold before
        // the colour key is handled, since that has to look at the same map.
        std::unique_lock hold(map_lock);
        voxel_map_free(&game_map);
        voxel_map_create(&game_map, MAP_SIZE_X, MAP_SIZE_Y, MAP_SIZE_Z, nullptr, 0);
        // The map puts height last and counts it downwards: 63 - 43 = 20, so this is the same
        // block as (12, 20, 10) in the damage entry below. It stands on the camera's line of sight
        // along +x.
        voxel_map_set_block(&game_map, 12, 10, 43, 0x804020);  // as the map stores it: red 0x80, blue 0x20
    }
    // The damage table is global, so old entries are dropped first and the test's own entry is
    // dropped at the end.
    block_damage.remove_if([](const uint32_t&, const block_damage_entry&) { return true; });
    block_damage.insert(block_key(12, 20, 10), block_damage_entry{.damage = 50});
    camera_position = {10.5f, 20.5f, 10.5f};
    camera_rot_x = 1.5707964f;  // level, along +x
    camera_rot_y = 1.5707964f;
    me().tool = TOOL_BLOCK;
    release(COLOR_SAMPLE);
    // The stored bytes 0x80, 0x40 and 0x20 are 128, 64 and 32, and times 0.625 they give 80, 40
    // and 20.
    EXPECT_EQ(me().block_color, (std::array<uint8_t, 3>{80, 40, 20})) << "colour x 0.625 at half damage";
    EXPECT_TRUE(me().raising);

    camera_rot_x = 0.005f;  // straight up: nothing but sky
    release(COLOR_SAMPLE);
    EXPECT_EQ(me().block_color, (std::array<uint8_t, 3>{127, 231, 255}));
    block_damage.remove_if([](const uint32_t&, const block_damage_entry&) { return true; });
}

}  // namespace
