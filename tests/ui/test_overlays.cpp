/*
 * Compares what the in-game overlays are told to draw with tables of expected results. Most tests
 * fill a player record, counters or a mode record by hand, pass it to one hud_ingame function and
 * check the returned value, so they need no window or renderer. The objective tests share a
 * fixture whose records they change between calls. The last test goes through the real keyboard
 * handler and the global menu, player and network state, so it resets the game first and puts its
 * network flags and menu back at the end.
 */
#include "ui/hud_ingame.h"

#include "world/camera.h"
#include "world/gamestate.h"
#include "render/model.h"
#include "net/network.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

namespace {

TEST(OverlayPlan, what_each_state_draws)
{
    struct row {
        const char* what;
        int camera;
        bool loading;
        bool raising;
        int menu;
        // Filled in the order tool row, side figures, gun row, objective; an empty pair of braces
        // means all four are false.
        overlay_plan expected;
    } rows[] = {
        {"loading in first person draws nothing", CAMERA_FIRST_PERSON, true, true, HUD_MENU_TEAM, {}},
        {"loading in another mode draws nothing", CAMERA_SPECTATOR, true, false, HUD_MENU_GUN, {}},
        {"raising shows the tool row", CAMERA_FIRST_PERSON, false, true, HUD_MENU_NONE, {true, false, false, true}},
        {"no tool row outside first person", CAMERA_SPECTATOR, false, true, HUD_MENU_NONE, {false, false, false, true}},
        {"team menu: figures and the icon", CAMERA_FIRST_PERSON, false, false, HUD_MENU_TEAM, {false, true, false, true}},
        {"gun menu: the gun row alone", CAMERA_OVERVIEW, false, false, HUD_MENU_GUN, {false, false, true, true}},
        {"raising with the team menu open", CAMERA_FIRST_PERSON, false, true, HUD_MENU_TEAM, {true, true, false, true}},
    };
    for (const row& r : rows) {
        const overlay_plan p = hud_ingame_overlay_plan(r.camera, r.loading, r.raising, r.menu);
        // Each member has its own check, so a failure names both the row and the overlay that
        // differs.
        EXPECT_EQ(p.tool_row, r.expected.tool_row) << r.what;
        EXPECT_EQ(p.side_figures, r.expected.side_figures) << r.what;
        EXPECT_EQ(p.gun_row, r.expected.gun_row) << r.what;
        EXPECT_EQ(p.objective, r.expected.objective) << r.what;
    }
}

TEST(OverlayButtons, secondary_dropped_while_sprinting_or_raising_in_first_person)
{
    constexpr uint8_t BOTH = BUTTON_BIT_PRIMARY | BUTTON_BIT_SECONDARY;
    struct row {
        const char* what;
        int camera;
        uint8_t keys;
        uint8_t raising;
        uint8_t expected;
    } rows[] = {
        {"sprinting", CAMERA_FIRST_PERSON, KEY_BIT_SPRINT | KEY_BIT_FORWARD, 0, BUTTON_BIT_PRIMARY},
        {"raising", CAMERA_FIRST_PERSON, 0, 1, BUTTON_BIT_PRIMARY},
        {"walking, tool ready", CAMERA_FIRST_PERSON, KEY_BIT_FORWARD | KEY_BIT_CROUCH, 0, BOTH},
        {"sprinting in the follow camera", CAMERA_FOLLOW, KEY_BIT_SPRINT, 1, BOTH},
    };
    for (const row& r : rows) {
        // Starts zeroed, so the camera and the three members set below are the row's whole input.
        player_record p{};
        p.buttons = BOTH;
        p.keys = r.keys;
        p.raising = r.raising;
        EXPECT_EQ(hud_ingame_overlay_buttons(p, r.camera), r.expected) << r.what;
    }
}

// The row as "tool@x,y" with a '*' on the held one and the model index, for one comparison.
std::string describe(const tool_row& row)
{
    std::string out;
    for (int i = 0; i < row.count; i++) {
        const tool_row_entry& e = row.entries[i];
        char part[64];
        // The separator goes before every entry but the first. A held spade gives
        // "0*@-2.25,-2.0:m12": y is -2.0 for the held tool and -1.5 for the others.
        std::snprintf(part, sizeof part, "%s%d%s@%.2f,%.1f:m%d", i ? " " : "", e.tool, e.held ? "*" : "", e.x, e.y,
                      e.model);
        out += part;
    }
    return out;
}

TEST(OverlayToolRow, tools_shown_by_the_counters_in_fixed_places)
{
    struct row {
        const char* what;
        uint8_t tool, weapon, blocks, grenades, clip, reserve;
        // The x place belongs to the tool, not to its position in the row: tool t stands at -2.25
        // + 1.5 * t. A missing tool therefore leaves a gap, as when the spade at -2.25 is followed
        // by the grenade at 2.25.
        std::string expected;
    } rows[] = {
        {"nothing but the spade", TOOL_SPADE, WEAPON_RIFLE, 0, 0, 0, 0, "0*@-2.25,-2.0:m12"},
        {"everything, the block held", TOOL_BLOCK, WEAPON_RIFLE, 50, 3, 10, 50,
         "0@-2.25,-1.5:m12 1*@-0.75,-2.0:m13 2@0.75,-1.5:m9 3@2.25,-1.5:m14"},
        {"an empty clip with reserve still shows the SMG", TOOL_GUN, WEAPON_SMG, 0, 0, 0, 30,
         "0@-2.25,-1.5:m12 2*@0.75,-2.0:m10"},
        {"shotgun, grenades only besides", TOOL_GRENADE, WEAPON_SHOTGUN, 0, 2, 0, 0,
         "0@-2.25,-1.5:m12 3*@2.25,-2.0:m14"},
        {"an unknown weapon shows the rifle", TOOL_GUN, 7, 0, 0, 1, 0, "0@-2.25,-1.5:m12 2*@0.75,-2.0:m9"},
        {"a held tool the row lacks marks nothing", TOOL_BLOCK, WEAPON_RIFLE, 0, 1, 0, 0,
         "0@-2.25,-1.5:m12 3@2.25,-1.5:m14"},
    };
    for (const row& r : rows) {
        player_record p{};
        p.tool = r.tool;
        p.weapon = r.weapon;
        local_counters_record c{};
        c.blocks = r.blocks;
        c.grenades = r.grenades;
        c.clip = r.clip;
        c.reserve = r.reserve;
        EXPECT_EQ(describe(hud_ingame_tool_row(p, c)), r.expected) << r.what;
    }
}

// GoogleTest builds a new fixture for each test, so both records start zeroed and nothing carries
// over.
class OverlayObjective : public ::testing::Test {
protected:
    // Not zero, so a carrier byte left at zero cannot pass for this player.
    static constexpr uint8_t ME = 5;
    player_record p{};
    game_mode_record mode{};

    // A territory at map coordinates (x, y, z), z downward.
    void territory(int i, glm::vec3 map_position, uint8_t owner)
    {
        mode.tc.territories[i] = {.position = map_position, .team = owner};
        // The count grows to the highest index used and never shrinks; filling index 2 alone would
        // also bring the zeroed entries 0 and 1 into the count.
        mode.tc.count = std::max<uint8_t>(mode.tc.count, i + 1);
    }
    objective_icon icon() const { return hud_ingame_objective(p, ME, mode); }
};

TEST_F(OverlayObjective, capture_the_flag_shows_the_enemy_intel_the_player_carries)
{
    mode.mode = MODE_CTF;
    struct row {
        const char* what;
        uint8_t team;
        // Bit t says that team t's intel is being carried. Team 0 looks for intel 1, so it needs
        // bit 1 (value 2) and its own id in carriers[1].
        uint8_t flags;
        std::array<uint8_t, 2> carriers;
        bool shown;
        int team_shown;
    } rows[] = {
        {"team 0 carrying team 1's intel", 0, 2, {0, ME}, true, 1},
        {"team 1 carrying team 0's intel", 1, 1, {ME, 0}, true, 0},
        {"someone else carries it", 0, 2, {0, ME + 1}, false, 0},
        {"the carrier byte without the flag", 0, 0, {0, ME}, false, 0},
        {"the own intel's flag does not count", 0, 1, {ME, ME}, false, 0},
        {"a spectator carries nothing", 255, 3, {ME, ME}, false, 0},
    };
    for (const row& r : rows) {
        p.team = r.team;
        mode.ctf.intel_flags = r.flags;
        mode.ctf.intel[0].carrier = r.carriers[0];
        mode.ctf.intel[1].carrier = r.carriers[1];
        const objective_icon i = icon();
        EXPECT_EQ(i.shown, r.shown) << r.what;
        // Model and team are compared for a visible icon alone; the 0 in the hidden rows is
        // filler.
        if (i.shown) {
            EXPECT_EQ(i.model, MODEL_INTEL) << r.what;
            EXPECT_EQ(i.team, r.team_shown) << r.what;
        }
    }
}

TEST_F(OverlayObjective, territory_within_twenty_units_lower_index_first)
{
    mode.mode = MODE_TC;
    p.position = {100.0f, 30.0f, 200.0f};  // world: map column (100, 200), map z 33
    EXPECT_FALSE(icon().shown) << "no territories";

    territory(0, {100.0f, 230.0f, 33.0f}, 0);   // 30 units away along the map's y
    // World height is 63 - 13 = 50 against the player's 30, so a distance of exactly 20 still
    // counts.
    territory(1, {100.0f, 200.0f, 13.0f}, 1);   // exactly 20 above: world y 50
    territory(2, {110.0f, 200.0f, 33.0f}, 0);   // 10 away, but a higher index
    objective_icon i = icon();
    ASSERT_TRUE(i.shown);
    EXPECT_EQ(i.model, MODEL_COMMAND_POST);
    EXPECT_EQ(i.team, 1) << "the first territory in range is shown, in its owner's colour";

    // 63 - 12.9 = 50.1 puts it 20.1 away, which hands the choice to the next index in range.
    mode.tc.territories[1].position.z = 12.9f;  // just over 20
    EXPECT_EQ(icon().team, 0) << "territory 2 is next in range";

    // Territory 0 has owner 0 as well, so changing this owner proves that the icon comes from
    // territory 2.
    mode.tc.territories[2].team = 2;
    EXPECT_EQ(icon().team, 2) << "a neutral owner passes through";

    // Territory 2 is still near enough, but a count of 2 ends the scan after index 1.
    mode.tc.count = 2;
    EXPECT_FALSE(icon().shown) << "territories past the count do not count";

    mode.mode = 7;
    EXPECT_FALSE(icon().shown) << "other modes have no icon";
}

TEST(OverlayGunRow, coloured_by_the_side_picked_until_joined)
{
    gamestate_reset();
    network_connected = true;
    network_joined = false;
    hud_ingame_setup();
    hud_menu = HUD_MENU_TEAM;
    constexpr int CHOICE_2 = 45, RELEASE = 0;
    hud_ingame_keyboard(CHOICE_2, RELEASE, 0, 0);
    // Stops here if the key did not lead on to the gun menu, since the pick checked next would not
    // have been made.
    ASSERT_EQ(hud_menu, HUD_MENU_GUN);
    EXPECT_EQ(hud_ingame_gun_row_team(), 1);

    network_joined = true;
    // Differs from the side picked, 1, so the answer shows that a joined player's own team wins
    // over the pick.
    players[local_player_id].team = 0;
    EXPECT_EQ(hud_ingame_gun_row_team(), 0);

    network_connected = false;
    network_joined = false;
    hud_menu = HUD_MENU_NONE;
}

}  // namespace
