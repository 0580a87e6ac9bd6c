#include "world/blockphysics.h"
#include "world/camera.h"
#include "base/config.h"
#include "world/effects.h"
#include "world/feedback.h"
#include "world/gamestate.h"
#include "base/keybindings.h"
#include "world/movement.h"
#include "protocol/packets.h"
#include "world/voxelmap.h"
#include "world/weapons.h"
#include "test_world.h"

#include <array>
#include <cmath>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

namespace {

double clock_now = 0;

// The frame's input and what the tools left for the layers above.
player_input in;
world_outbox out;

double test_clock()
{
    return clock_now;
}

// The client's records, which the fixture sets up.
world_scene scene()
{
    return {players, game_map};
}


void set_block(int x, int y, int z)
{
    std::unique_lock hold(map_lock);
    voxel_map_set_block(&game_map, x, y, z, 0x808080);
}

template <class T>
std::vector<T> sent_of()
{
    std::vector<T> found;
    for (const packet_request& p : out.packets) {
        T message;
        if (p.id == T::id && packet_read(p.payload, message))
            found.push_back(message);
    }
    return found;
}

// The local player (slot 0) stands connected in an empty map looking along +x, its eye at
// (10.5, 20.5, 10.5); the input says a server listens.
class Weapons : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_game_map_empty();
        clock_now = 100;
        gamestate_set_clock(test_clock);
        gamestate_reset();
        block_damage.remove_if([](const uint32_t&, const block_damage_entry&) { return true; });
        in = {};
        in.connected = true;
        reported_buttons = 0;  // the server has heard of no button yet
        out = {};
        spread_seed(1);
        camera_mode = CAMERA_FIRST_PERSON;
        block_drag = {};
        click(true, false);  // lets go of a pin pulled by an earlier test
        click(false, false);
        local_counters = {};
        local_last_shot_time = -1000;
        local_player_id = 0;
        player_record& me = players[0];
        me.connected = me.alive = 1;
        me.team = 0;
        me.tool = TOOL_GUN;
        me.weapon = WEAPON_RIFLE;
        me.tool_switch_time = me.tool_use_time = 0;
        me.position = me.view_position = {10.5f, 19.4f, 10.5f};
        me.orientation = {1, 0, 0};
        me.velocity = {};
        look(1.5707964f, 1.5707964f);
        camera_position = camera_player_eye(me);
        out = {};
    }
    void TearDown() override
    {
        gamestate_set_clock(nullptr);
        empty_pool(tracer_pool);
        empty_pool(particle_pool);
        empty_pool(grenade_pool);
    }

    static void look(float rot_x, float rot_y)
    {
        camera_rot_x = rot_x;
        camera_rot_y = rot_y;
    }

    // Runs frames of dt seconds for the given time, the local update each frame.
    static void run_frames(double seconds, double dt)
    {
        const double end = clock_now + seconds;
        for (int frame = 0; clock_now < end && frame < 100000; ++frame) {
            weapons_local_update(scene(), me(), in, out);
            clock_now += dt;
        }
    }

    static player_record& me() { return players[0]; }

    // A mouse button as the in-game screen's handler gives it: the input changed first.
    static void click(bool primary, bool down)
    {
        (primary ? in.primary : in.secondary) = down;
        weapons_action(scene(), me(), in, primary, down, out);
    }
    // A press or release followed by a frame.
    static void press(bool primary, bool down)
    {
        click(primary, down);
        weapons_local_update(scene(), me(), in, out);
    }

    static void reload_started()
    {
        local_counters.reloading = true;
        local_counters.reload_start = gamestate_now();
    }
};

TEST_F(Weapons, SpreadGeneratorFirstDraws)
{
    const uint32_t expected[] = {41, 18467, 6334, 26500, 19169, 15724};
    for (const uint32_t e : expected)
        EXPECT_EQ(spread_draw(), e);
}

TEST_F(Weapons, RayPickFindsFirstSolidAndTheFreeCellBeforeIt)
{
    set_block(15, 10, 43);  // world height 20
    const auto solid = ray_pick({10.5f, 20.5f, 10.5f}, {1, 0, 0}, PICK_SOLID, game_map);
    ASSERT_TRUE(solid);
    EXPECT_EQ(solid->voxel, glm::ivec3(15, 10, 43));
    EXPECT_EQ(solid->previous, glm::ivec3(14, 10, 43));
    const auto free = ray_pick({10.5f, 20.5f, 10.5f}, {1, 0, 0}, PICK_FREE, game_map);
    ASSERT_TRUE(free);
    EXPECT_EQ(free->voxel, glm::ivec3(14, 10, 43));
    EXPECT_FALSE(ray_pick({10.5f, 20.5f, 10.5f}, {-1, 0, 0}, PICK_SOLID, game_map));  // leaves the map at x < 0
    EXPECT_FALSE(ray_pick({10.5f, 20.5f, 10.5f}, {0, 1, 0}, PICK_SOLID, game_map));   // 128 units of sky
}

TEST_F(Weapons, HitScanMeasuresToTheBlockFaceWithinRange)
{
    set_block(15, 10, 43);
    // The shooter stands at this eye: its own body is not in the way.
    const hit_result near = hit_scan(scene(), 0, {10.5f, 20.5f, 10.5f}, {2, 0, 0}, 128);
    EXPECT_EQ(near.kind, HIT_BLOCK);
    EXPECT_NEAR(near.distance, 4.5f, 1e-4f);
    EXPECT_EQ(near.previous, glm::ivec3(14, 10, 43));
    EXPECT_EQ(hit_scan(scene(), 0, {10.5f, 20.5f, 10.5f}, {1, 0, 0}, 4).kind, HIT_NOTHING);
    const hit_result self = hit_scan(scene(), -1, {10.5f, 20.5f, 10.5f}, {1, 0, 0}, 4);
    EXPECT_EQ(self.kind, HIT_PLAYER);
    EXPECT_EQ(self.player, 0);
}

// A server's or a test's own records: the scan sees their block and their body, and none of
// the client's.
TEST_F(Weapons, HitScanLooksOnlyAtTheSceneItIsGiven)
{
    voxel_map walled;
    voxel_map_create(&walled, MAP_SIZE_X, MAP_SIZE_Y, MAP_SIZE_Z, nullptr, 0);
    voxel_map_set_block(&walled, 15, 10, 43, 0x808080);
    std::array<player_record, 2> bodies{};
    bodies[1] = me();
    me().connected = 0;  // the client's slot 0 would be struck first otherwise
    const glm::vec3 eye = {10.5f, 20.5f, 10.5f};
    struct {
        const char* name;
        world_scene scene;
        int kind;
        int player;
    } cases[] = {
        {"the given map's block", {{}, walled}, HIT_BLOCK, -1},
        {"the given body", {bodies, game_map}, HIT_PLAYER, 1},
        {"the client's records, emptied", scene(), HIT_NOTHING, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const hit_result hit = hit_scan(c.scene, -1, eye, {1, 0, 0}, 128);
        EXPECT_EQ(hit.kind, c.kind);
        EXPECT_EQ(hit.player, c.player);
    }
    voxel_map_free(&walled);
}

// Rifle shots at a block 2.5 units ahead: the spread stays well inside it.
TEST_F(Weapons, BlockDestroyRequests)
{
    struct {
        const char* name;
        int weapon;
        int map_z;    // of the block shot at
        int shots;    // one every 6 s unless rapid
        bool rapid;   // all within 5 s
        size_t requests;
    } cases[] = {
        {"one rifle hit", WEAPON_RIFLE, 43, 1, true, 0},
        {"two rifle hits", WEAPON_RIFLE, 43, 2, true, 1},
        {"a third hit within 5 s", WEAPON_RIFLE, 43, 3, true, 1},
        {"a third hit after 5 s", WEAPON_RIFLE, 43, 3, false, 2},
        {"one shotgun blast", WEAPON_SHOTGUN, 43, 1, true, 1},
        {"a block at height 1", WEAPON_RIFLE, 62, 4, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        set_block(13, 10, c.map_z);
        const float height = static_cast<float>(63 - c.map_z) + 0.5f;
        me().position = me().view_position = {10.5f, height - 1.1f, 10.5f};
        me().weapon = static_cast<uint8_t>(c.weapon);
        for (int i = 0; i < c.shots; ++i) {
            weapons_shoot(scene(), me(), in, out);
            clock_now += c.rapid ? 0.5 : 6.0;
        }
        const auto edits = sent_of<packet_block_edit>();
        ASSERT_EQ(edits.size(), c.requests);
        for (const auto& e : edits) {
            EXPECT_EQ(e.action, 1);
            EXPECT_EQ(glm::ivec3(e.x, e.y, e.z), glm::ivec3(13, 10, c.map_z));
        }
        const block_damage_entry* entry = block_damage.lookup(block_key(13, 63 - c.map_z, 10));
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->damage, std::min(100, weapon_table(c.weapon).block_damage * weapon_table(c.weapon).pellets * c.shots));
    }
}

TEST_F(Weapons, ShotReportsOrientationAndButtonsOnceChanged)
{
    me().buttons = BUTTON_BIT_PRIMARY;
    me().orientation = glm::normalize(glm::vec3(1, -1, 0));  // ahead and down
    weapons_shoot(scene(), me(), in, out);
    weapons_shoot(scene(), me(), in, out);
    EXPECT_EQ(sent_of<packet_buttons>().size(), 1u);
    const auto orientations = sent_of<packet_orientation>();
    ASSERT_EQ(orientations.size(), 2u);
    EXPECT_NEAR(orientations[0].orientation.x, 0.7071f, 1e-4f);
    EXPECT_NEAR(orientations[0].orientation.y, 0.0f, 1e-6f);
    EXPECT_NEAR(orientations[0].orientation.z, 0.7071f, 1e-4f);  // protocol z grows downward
    std::scoped_lock hold(tracer_pool.lock);
    EXPECT_EQ(tracer_pool.count(), 2u);
}

TEST_F(Weapons, RateOfFire)
{
    struct {
        int weapon;
        int shots_in_a_second;
    } cases[] = {{WEAPON_RIFLE, 2}, {WEAPON_SMG, 10}, {WEAPON_SHOTGUN, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.weapon);
        SetUp();
        me().weapon = static_cast<uint8_t>(c.weapon);
        local_counters.clip = 30;
        in.primary = true;
        run_frames(0.99, 1.0 / 144);
        EXPECT_EQ(30 - local_counters.clip, c.shots_in_a_second);
    }
}

TEST_F(Weapons, NoFireRightAfterSwitchOrWithEmptyClip)
{
    in.primary = true;
    me().tool_switch_time = static_cast<float>(clock_now) - 0.4f;
    local_counters.clip = 5;
    weapons_local_update(scene(), me(), in, out);
    EXPECT_EQ(local_counters.clip, 5);
    local_counters.clip = 0;
    clock_now += 1;
    weapons_local_update(scene(), me(), in, out);
    EXPECT_EQ(local_counters.clip, 0);
    press(true, false);
    press(true, true);
    EXPECT_STREQ(centre_message.text.data(), "RELOAD");
    EXPECT_EQ(centre_message.color, TEXT_RED);
}

TEST_F(Weapons, MagazineReloadMovesRoundsAfterTwoAndAHalfSeconds)
{
    local_counters.clip = 3;
    local_counters.reserve = 5;
    reload_started();
    run_frames(2.4, 0.1);
    EXPECT_EQ(local_counters.clip, 3);
    run_frames(0.2, 0.1);
    EXPECT_FALSE(local_counters.reloading);
    EXPECT_EQ(local_counters.clip, 8);
    EXPECT_EQ(local_counters.reserve, 0);
}

TEST_F(Weapons, ShotgunReloadsShellByShellAndAPressCancels)
{
    me().weapon = WEAPON_SHOTGUN;
    local_counters.clip = 2;
    local_counters.reserve = 10;
    reload_started();
    run_frames(1.05, 0.05);
    EXPECT_EQ(local_counters.clip, 4);
    EXPECT_TRUE(local_counters.reloading);
    press(true, true);  // cancels the reload and fires at once
    press(true, false);
    EXPECT_FALSE(local_counters.reloading);
    EXPECT_EQ(local_counters.clip, 3);
    reload_started();
    run_frames(3.0, 0.05);
    EXPECT_FALSE(local_counters.reloading);
    EXPECT_EQ(local_counters.clip, 6);
    EXPECT_EQ(local_counters.reserve, 5);
}

TEST_F(Weapons, ShotgunReloadEndsWhenTheReserveRunsOut)
{
    me().weapon = WEAPON_SHOTGUN;
    local_counters.clip = 4;
    local_counters.reserve = 1;
    reload_started();
    run_frames(2.0, 0.05);
    EXPECT_FALSE(local_counters.reloading);
    EXPECT_EQ(local_counters.clip, 5);
    EXPECT_EQ(local_counters.reserve, 0);
}

TEST_F(Weapons, GrenadeFuseIsWhatIsLeftOfThreeSeconds)
{
    me().tool = TOOL_GRENADE;
    local_counters.grenades = 3;
    press(true, true);
    clock_now += 2.5;
    weapons_local_update(scene(), me(), in, out);
    press(true, false);
    auto thrown = sent_of<packet_grenade_thrown>();
    ASSERT_EQ(thrown.size(), 1u);
    EXPECT_NEAR(thrown[0].fuse, 0.5f, 0.02f);
    EXPECT_GT(thrown[0].velocity.x, 0.9f);
    EXPECT_EQ(local_counters.grenades, 2);

    clock_now += 1;
    press(true, true);
    run_frames(3.1, 0.05);  // held past the fuse: dropped at the feet
    press(true, false);
    thrown = sent_of<packet_grenade_thrown>();
    ASSERT_EQ(thrown.size(), 2u);
    EXPECT_EQ(thrown[1].fuse, 0.0f);
    EXPECT_EQ(thrown[1].velocity, glm::vec3(0));
    EXPECT_EQ(thrown[1].position, glm::vec3(me().position.x, me().position.z, 63 - me().position.y));
    EXPECT_EQ(local_counters.grenades, 1);
    std::scoped_lock hold(grenade_pool.lock);
    EXPECT_EQ(grenade_pool.count(), 2u);
}

TEST_F(Weapons, HeavyDigNeedsTheSecondaryHeldForASecond)
{
    set_block(12, 10, 43);
    me().tool = TOOL_SPADE;
    me().buttons = BUTTON_BIT_SECONDARY;
    std::vector<double> digs;
    const double start = clock_now;
    for (int frame = 0; frame < 250; ++frame) {  // 2.5 s
        const size_t before = sent_of<packet_block_edit>().size();
        weapons_spade_update(scene(), in, out);
        if (sent_of<packet_block_edit>().size() > before)
            digs.push_back(clock_now - start);
        clock_now += 0.01;
    }
    ASSERT_EQ(digs.size(), 2u);
    EXPECT_GT(digs[0], 1.0);
    EXPECT_LT(digs[0], 1.05);
    EXPECT_GT(digs[1] - digs[0], 1.0);
    EXPECT_LT(digs[1] - digs[0], 1.05);
    EXPECT_EQ(sent_of<packet_block_edit>()[0].action, 2);
}

TEST_F(Weapons, SpadeBlowsDestroyWithTheSecondAndGainABlock)
{
    set_block(12, 10, 43);
    me().tool = TOOL_SPADE;
    me().buttons = BUTTON_BIT_PRIMARY;
    local_counters.blocks = 10;
    for (int frame = 0; frame < 30; ++frame) {
        weapons_spade_update(scene(), in, out);
        clock_now += 0.01;
    }
    const auto edits = sent_of<packet_block_edit>();
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0].action, 1);
    EXPECT_EQ(local_counters.blocks, 11);
}

// A player standing on flat ground (its top layer at map z 40, the surface at height 24) has
// its eye 2.35 above the surface. The spade's reach of 4 is measured to the struck block's
// lowest corner, not to the point struck: 3.35 below the eye, which leaves about 2.2
// across. Ground some 1.25 ahead is in reach facing +x, where that corner lies towards the
// player, but from some places not facing -x, where it lies up to a block further away; a
// steeper look brings it back. The swing then breaks nothing, as the rule intends.
TEST_F(Weapons, SpadeReachIsMeasuredToTheStruckBlocksCorner)
{
    constexpr float FACING_PLUS_X = 1.5707964f, FACING_MINUS_X = 4.712389f;
    struct {
        const char* name;
        float facing;
        float below_level;  // radians
        int struck_x;
        bool destroyed;
    } cases[] = {
        {"facing +x", FACING_PLUS_X, 1.08f, 11, true},
        {"facing -x, the corner a block further", FACING_MINUS_X, 1.08f, 8, false},
        {"facing -x, looking steeper", FACING_MINUS_X, 1.26f, 9, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        for (int x = 5; x <= 15; ++x)
            set_block(x, 10, 40);
        me().position = me().view_position = {10.2f, 25.25f, 10.5f};  // the eye 2.25 above the feet
        me().tool = TOOL_SPADE;
        me().buttons = BUTTON_BIT_PRIMARY;
        look(1.5707964f + c.below_level, c.facing);
        ASSERT_EQ(player_hit_scan(scene(), 0, PICK_RANGE).voxel, glm::ivec3(c.struck_x, 10, 40)) << "what the crosshair shows";
        for (int frame = 0; frame < 50; ++frame) {  // two blows
            weapons_spade_update(scene(), in, out);
            clock_now += 0.01;
        }
        EXPECT_EQ(sent_of<packet_block_edit>().size(), c.destroyed ? 1u : 0u);
    }
}

TEST_F(Weapons, PlacingIsRefusedInTheCameraCellAndTheOneBelow)
{
    // Camera at height 20.5 looking straight down onto a block at the given map z.
    struct {
        int map_z;
        bool placed;
    } cases[] = {{43 + 1, false}, {43 + 2, false}, {43 + 3, true}, {62, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.map_z);
        SetUp();
        me().tool = TOOL_BLOCK;
        local_counters.blocks = 5;
        look(3.14f, 0.0f);
        camera_position = {10.5f, 20.5f, 10.5f};
        set_block(10, 10, c.map_z);
        in.primary = true;
        weapons_local_update(scene(), me(), in, out);
        const auto edits = sent_of<packet_block_edit>();
        ASSERT_EQ(edits.size(), c.placed ? 1u : 0u);
        if (c.placed) {
            EXPECT_EQ(edits[0].action, 0);
            EXPECT_EQ(glm::ivec3(edits[0].x, edits[0].y, edits[0].z), glm::ivec3(10, 10, c.map_z - 1));
            EXPECT_EQ(local_counters.blocks, 4);
        }
    }
}

// The outline shows what a left click would change: the cell a block goes into, the block a
// spade's blow strikes, and nothing where a click changes no block. Each case also makes the
// click and checks that it works on the outlined cell.
TEST_F(Weapons, ClickTargetIsTheCellTheClickWorksOn)
{
    constexpr float DOWN = 3.14f, FACING_PLUS_X = 1.5707964f, FACING_MINUS_X = 4.712389f;
    struct {
        const char* name;
        int tool;
        int blocks;
        float below_level;  // radians; DOWN looks straight down from the eye at 20.5
        float facing;
        bool dead;
        std::optional<glm::ivec3> target;
    } cases[] = {
        {"a block onto the ground below", TOOL_BLOCK, 5, DOWN, 0, false, glm::ivec3(10, 10, 45)},
        {"no block left", TOOL_BLOCK, 0, DOWN, 0, false, std::nullopt},
        {"the spade's ground in reach", TOOL_SPADE, 0, 1.08f, FACING_PLUS_X, false, glm::ivec3(11, 10, 40)},
        {"the spade's ground a corner too far", TOOL_SPADE, 0, 1.08f, FACING_MINUS_X, false, std::nullopt},
        {"a gun changes no block it looks at", TOOL_GUN, 5, 1.08f, FACING_PLUS_X, false, std::nullopt},
        {"the dead build nothing", TOOL_BLOCK, 5, DOWN, 0, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        me().tool = c.tool;
        me().alive = !c.dead;
        local_counters.blocks = c.blocks;
        if (c.tool == TOOL_SPADE || c.tool == TOOL_GUN) {
            for (int x = 5; x <= 15; ++x)
                set_block(x, 10, 40);
            me().position = me().view_position = {10.2f, 25.25f, 10.5f};
            look(1.5707964f + c.below_level, c.facing);
        } else {
            set_block(10, 10, 46);
            look(c.below_level, c.facing);
            camera_position = {10.5f, 20.5f, 10.5f};
        }
        EXPECT_EQ(weapons_click_target(scene(), me()), c.target);

        std::optional<glm::ivec3> worked_on;
        if (c.tool == TOOL_SPADE) {
            me().buttons = BUTTON_BIT_PRIMARY;
            weapons_spade_update(scene(), in, out);
            block_damage.remove_if([&](const uint32_t& key, const block_damage_entry&) {
                worked_on = glm::ivec3(block_key_x(key), block_key_z(key), 63 - block_key_height(key));
                return false;
            });
        } else if (!c.dead) {
            in.primary = true;
            weapons_local_update(scene(), me(), in, out);
            for (const auto& edit : sent_of<packet_block_edit>())
                worked_on = glm::ivec3(edit.x, edit.y, edit.z);
        }
        EXPECT_EQ(worked_on, c.target) << "what the click changed";
    }
}

// The hit marker follows the hits that we report to the server, at the moment of the report.
TEST_F(Weapons, ReportedHitTimesTheHitMarker)
{
    struct {
        const char* name;
        bool target_ahead;
        bool connected;
    } cases[] = {{"a player ahead", true, true}, {"nobody to hit", false, true}, {"no server to tell", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        combat_feedback = {};
        in.connected = c.connected;
        players[1] = me();
        players[1].connected = c.target_ahead;
        players[1].position = players[1].view_position = me().position + glm::vec3(4, 0, 0);
        weapons_shoot(scene(), me(), in, out);
        const bool reported = c.target_ahead && c.connected;
        EXPECT_EQ(sent_of<packet_shot_hit>().size(), reported ? 1u : 0u);
        EXPECT_EQ(combat_feedback.hit_time, reported ? 100.0f : FEEDBACK_NEVER);
        players[1] = {};
    }
}

TEST_F(Weapons, BlockLineIsSentOnlyWhenEnoughBlocksAreHeld)
{
    for (int x = 0; x < 20; ++x)
        set_block(x, 10, 46);  // a row two cells under the camera's
    me().tool = TOOL_BLOCK;
    camera_position = {10.5f, 20.5f, 10.5f};
    struct {
        int blocks;
        bool sent;
    } cases[] = {{3, true}, {2, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blocks);
        out.packets.clear();
        local_counters.blocks = static_cast<uint8_t>(c.blocks);
        me().tool_use_time = 0;
        look(3.14f, 0.0f);  // the free cell (10, 10, 45)
        press(false, true);
        ASSERT_TRUE(block_drag.active);
        camera_position = {12.5f, 20.5f, 10.5f};  // to (12, 10, 45): three cells
        press(false, false);
        EXPECT_FALSE(block_drag.active);
        EXPECT_EQ(sent_of<packet_block_segment>().size(), c.sent ? 1u : 0u);
        EXPECT_EQ(local_counters.blocks, c.sent ? 0 : c.blocks);
        camera_position = {10.5f, 20.5f, 10.5f};
    }
}

// A press and its release can reach the mouse handler in one poll of the window, with no
// frame between them.
TEST_F(Weapons, ClicksShorterThanAFrameStillAct)
{
    me().tool = TOOL_GRENADE;
    local_counters.grenades = 3;
    click(true, true);
    click(true, false);
    const auto thrown = sent_of<packet_grenade_thrown>();
    ASSERT_EQ(thrown.size(), 1u);
    EXPECT_FLOAT_EQ(thrown[0].fuse, 3.0f);

    me().tool = TOOL_GUN;
    local_counters.clip = 10;  // a gun without rounds would give way to the block
    for (const bool raised : {true, false}) {
        click(false, true);
        click(false, false);
        tool_rules_update(me(), in);
        EXPECT_EQ((me().buttons & BUTTON_BIT_SECONDARY) != 0, raised);
    }

    for (int x = 0; x < 20; ++x)
        set_block(x, 10, 46);
    me().tool = TOOL_BLOCK;
    local_counters.blocks = 5;
    me().tool_use_time = 0;
    look(3.14f, 0.0f);
    camera_position = {10.5f, 20.5f, 10.5f};
    click(false, true);
    click(false, false);
    EXPECT_EQ(sent_of<packet_block_segment>().size(), 1u);
    EXPECT_EQ(local_counters.blocks, 4);
}

TEST_F(Weapons, ButtonsOutsideFirstPersonOnlyLetGo)
{
    for (int x = 0; x < 20; ++x)
        set_block(x, 10, 46);
    me().tool = TOOL_BLOCK;
    local_counters.blocks = 5;
    look(3.14f, 0.0f);
    camera_position = {10.5f, 20.5f, 10.5f};
    press(false, true);
    ASSERT_TRUE(block_drag.active);
    in.menu_open = true;
    press(false, false);
    EXPECT_FALSE(block_drag.active);
    press(false, true);
    EXPECT_FALSE(block_drag.active);
    press(false, false);
    EXPECT_TRUE(out.packets.empty());

    me().tool = TOOL_GRENADE;
    local_counters.grenades = 3;
    press(true, true);  // no pin pulled behind the menu
    in.menu_open = false;
    press(true, false);
    EXPECT_TRUE(out.packets.empty());
    EXPECT_EQ(local_counters.grenades, 3);
}

// The pin let go while another tool is held: nothing goes off when the grenade comes back.
TEST_F(Weapons, PinReleasedOnAnotherToolIsForgotten)
{
    me().tool = TOOL_GRENADE;
    local_counters.grenades = 3;
    press(true, true);
    me().tool = TOOL_GUN;
    press(true, false);
    me().tool = TOOL_GRENADE;
    run_frames(4.0, 0.05);
    EXPECT_TRUE(sent_of<packet_grenade_thrown>().empty());
    EXPECT_EQ(local_counters.grenades, 3);
}

TEST_F(Weapons, SightFollowsTheSecondaryOrTogglesWithEachPress)
{
    struct {
        const char* name;
        int hold_down_sights;
        bool raising, sprinting;
        int clicks;  // presses and releases of the secondary
        bool held;   // pressed once more and kept down
        bool raised;
    } cases[] = {
        {"toggled on", 0, false, false, 1, false, true},
        {"toggled off again", 0, false, false, 2, false, false},
        {"no toggle while raising", 0, true, false, 1, false, false},
        {"no toggle while sprinting", 0, false, true, 1, false, false},
        {"held down", 1, false, false, 0, true, true},
        {"let go", 1, false, false, 1, false, false},
        {"held while raising", 1, true, false, 0, true, false},
        {"held while sprinting", 1, false, true, 0, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        in.hold_down_sights = c.hold_down_sights;
        local_counters.clip = 10;
        me().buttons = 0;
        me().raising = c.raising;
        me().raise_time = static_cast<float>(clock_now);
        in.held[BINDING_SPRINT] = c.sprinting;
        for (int i = 0; i < c.clicks; ++i) {
            click(false, true);
            click(false, false);
        }
        if (c.held)
            click(false, true);
        tool_rules_update(me(), in);
        EXPECT_EQ((me().buttons & BUTTON_BIT_SECONDARY) != 0, c.raised);
    }
}

TEST_F(Weapons, EmptyToolsGiveWayInTurn)
{
    me().tool = TOOL_GRENADE;
    local_counters = {};
    local_counters.blocks = 0;
    tool_rules_update(me(), in);
    EXPECT_EQ(me().tool, TOOL_SPADE);
    EXPECT_EQ(local_counters.previous_tool, TOOL_BLOCK);
    EXPECT_TRUE(me().raising);
}

// While a new tool comes up (0.3 s) its use keeps waiting and a held action is pushed back
// each frame; afterwards the times stay as they are.
TEST_F(Weapons, ANewToolHoldsItsUseWhileItComesUp)
{
    struct {
        const char* name;
        float since_switch;
        bool held;
    } cases[] = {{"coming up", 0.1f, true}, {"up", 0.3f, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const float now = gamestate_now();
        me().tool_switch_time = now - c.since_switch;
        me().tool_use_time = me().primary_time = me().secondary_time = 1.0f;
        me().buttons = BUTTON_BIT_PRIMARY;
        weapons_switch_hold(me(), now);
        EXPECT_EQ(me().tool_use_time, c.held ? now : 1.0f);
        EXPECT_EQ(me().primary_time, c.held ? now + 0.5f : 1.0f);
        EXPECT_EQ(me().secondary_time, 1.0f) << "the secondary is not held";
    }
}

TEST_F(Weapons, NothingIsSentWhenNotConnected)
{
    in.connected = false;
    set_block(13, 10, 43);
    weapons_shoot(scene(), me(), in, out);
    weapons_shoot(scene(), me(), in, out);
    EXPECT_TRUE(out.packets.empty());
    EXPECT_EQ(block_damage.lookup(block_key(13, 20, 10))->damage, 100);
}

}  // namespace
