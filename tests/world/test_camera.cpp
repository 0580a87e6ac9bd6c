/*
 * Drives the game's camera through small built scenes and checks where it ends up, how fast it
 * moves and what its view matrix shows. The camera, player table and voxel map are globals, so the
 * fixture puts them back to a known state and a test then places players and blocks, picks a
 * camera mode and steps time in ticks of 1/60 s. Tests that loop over a table of cases reset what
 * the earlier row left behind before they set up the next. Exact comparisons repeat the expected
 * formula, while settled distances and speeds get a tolerance.
 */
#include "world/camera.h"
#include "world/gamestate.h"
#include "base/keybindings.h"
#include "world/input.h"
#include "world/movement.h"
#include "world/voxelmap.h"
#include "test_world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <shared_mutex>

#include <glm/geometric.hpp>
#include <glm/vec4.hpp>

namespace {

constexpr float STEP = 1.0f / 60.0f;
// Map z of a floor; its top is at world height 64 - FLOOR_Z.
constexpr int FLOOR_Z = 50;
constexpr float FLOOR_TOP = 64.0f - FLOOR_Z;

// Takes map coordinates, not world ones: map y is world z, and map z counts downwards, so the
// block filling heights h to h + 1 has z = 63 - h. FLOOR_Z 50 thus fills heights 13 to 14.
void set_block(int x, int y, int z)
{
    // Writing needs the map exclusively. The lock ends with this function, so it is not held when
    // a test goes on to call update().
    std::unique_lock hold(map_lock);
    voxel_map_set_block(&game_map, x, y, z, 0x808080);
}

class Camera : public ::testing::Test {
protected:
    // Leaves camera_mode unassigned; a test that steps the camera has to choose the mode first.
    void SetUp() override
    {
        reset_game_map_empty();
        gamestate_reset();
        input = {};
        local_player_id = 0;
        followed_player = 0;
        follow_view = false;
        follow_distance = 0;
        spectator_velocity = glm::vec3(0);
        // This angle is measured from straight up: near 0 looks up, a quarter turn is level and
        // near 3.14 looks down.
        camera_rot_x = 1.5707964f;
        camera_rot_y = 0.0f;  // looking along world +z
    }

    player_input input;

    void update() { camera_update(STEP, input, players, game_map); }

    // A connected living player whose feet (world) are at the given point.
    void put_player(int id, glm::vec3 position, uint8_t team = 0)
    {
        player_reset_slot(id);
        // Both positions must agree, because the follow tests measure from position while the eye
        // test reads view_position.
        players[id].position = players[id].view_position = position;
        players[id].team = team;
    }
};

// --- follow camera ---

TEST_F(Camera, follow_camera_backs_away_at_8_per_second_up_to_5_units_in_the_open)
{
    put_player(0, {100.5f, 30.0f, 100.5f});
    camera_mode = CAMERA_FOLLOW;
    update();
    EXPECT_NEAR(follow_distance, 8.0f * STEP, 1e-6f);
    // Together with the first update this is 61 steps, enough for 8.13 units at full speed, so the
    // limit of 5 is what stops it.
    for (int i = 0; i < 60; i++)
        update();
    EXPECT_FLOAT_EQ(follow_distance, 5.0f);
    EXPECT_EQ(camera_position, players[0].position - camera_direction() * 5.0f);
}

TEST_F(Camera, follow_camera_against_a_wall)
{
    // The camera looks along world +z, so it stands behind the target towards -z. Walls are
    // slabs across x; their voxels fill world z from first_y to last_y + 1.
    struct {
        const char* what;
        float target_z;
        int first_y, last_y;
        // Negative values put the camera in front of the target. In the second row the wall ends
        // at z 100, so a box reaching 0.2 from its centre comes free at z 100.2, 0.6 ahead of the
        // target and within the tolerance around -0.55. In the third the wall ends at z 108, and 5
        // units ahead is only z 104.6, still inside.
        float distance;  // settled follow distance
    } cases[] = {
        // The 0.4 probe box first touches the face at z 98 at d = 2.3; the camera keeps 0.1 off.
        {"wall behind", 100.5f, 97, 97, 2.2f},
        // The box touches at once: the camera goes in front, where the box first comes free.
        {"target in the wall's face", 99.6f, 99, 99, -0.55f},
        {"no free spot within 5", 99.6f, 99, 107, -5.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The framework runs SetUp once per test, so each row calls it again to remove the
        // previous wall and return follow_distance to 0.
        SetUp();
        const glm::vec3 target = {100.5f, 30.5f, c.target_z};
        put_player(0, target);
        for (int x = 95; x < 106; x++)
            for (int y = c.first_y; y <= c.last_y; y++)
                for (int h = 25; h < 36; h++)
                    set_block(x, y, 63 - h);
        camera_mode = CAMERA_FOLLOW;
        for (int i = 0; i < 120; i++)
            update();
        EXPECT_NEAR(follow_distance, c.distance, 0.051f);
        EXPECT_EQ(camera_position, target - camera_direction() * follow_distance);
    }
}

TEST_F(Camera, follow_view_looks_through_the_living_players_eye)
{
    put_player(0, {100.5f, 30.0f, 100.5f});
    players[0].keys = KEY_BIT_CROUCH;
    follow_view = true;
    camera_mode = CAMERA_FOLLOW;
    update();
    EXPECT_EQ(camera_position, players[0].view_position + glm::vec3(0, 1.05f, 0));

    // follow_view stays on, so this shows that death alone takes the camera out of the eye.
    players[0].alive = 0;
    update();
    EXPECT_EQ(camera_position, players[0].position + glm::vec3(0, 1, 0) - camera_direction() * follow_distance)
        << "a dead body is circled one unit above it";
}

TEST_F(Camera, follow_target_is_the_next_connected_team_mate_or_unchanged)
{
    struct {
        const char* what;
        uint8_t local_team;
        int start;
        bool alone;  // the local player's slot and the foe are not connected
        // The search includes the start slot itself. From 8, a spectator's slot, it passes the end
        // of the table, skips the local spectator in 0 and stops at 3.
        int expected;
    } cases[] = {
        {"the start qualifies", 0, 3, false, 3},
        {"next team mate after a foe", 0, 4, false, 7},
        {"wraps past 255 to the local player", 0, 200, false, 0},
        {"a spectator follows anybody in a team", 255, 4, false, 4},
        {"a spectator skips spectators", 255, 8, false, 3},
        {"nobody on the team", 1, 9, true, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        gamestate_reset();
        put_player(0, {}, c.local_team);
        put_player(3, {}, 0);
        put_player(4, {}, 1);
        put_player(7, {}, 0);
        put_player(8, {}, 255);
        // In this row slots 0 and 4 are both in team 1, so either would be a match if it stayed
        // connected.
        if (c.alone)
            players[0].connected = players[4].connected = 0;
        followed_player = c.start;
        follow_target_update(players);
        EXPECT_EQ(followed_player, c.expected);
    }
}

// --- falling camera ---

TEST_F(Camera, falling_camera_bounces_off_the_ground_and_rests_into_follow_mode)
{
    // The floor reaches 10.5 units from the start on each side, since the camera also drifts
    // sideways as it falls.
    for (int x = 90; x < 111; x++)
        for (int y = 90; y < 111; y++)
            set_block(x, y, FLOOR_Z);
    put_player(0, {100.5f, FLOOR_TOP, 100.5f});
    camera_position = {100.5f, FLOOR_TOP + 3.0f, 100.5f};
    camera_start_falling(players, 0);  // killed by oneself: away from the world origin
    EXPECT_EQ(camera_mode, CAMERA_FALLING);
    EXPECT_NEAR(glm::length(death_velocity), 3.0f, 1e-5f);
    EXPECT_NEAR(glm::dot(glm::normalize(death_velocity), glm::normalize(camera_position)), 1.0f, 1e-6f);

    int bounces = 0;
    int steps = 0;
    // The cap of 2000 steps, about 33 seconds, makes a camera that never rests fail the mode check
    // instead of hanging the test.
    for (; steps < 2000 && camera_mode == CAMERA_FALLING; steps++) {
        const glm::vec3 position = camera_position, velocity = death_velocity;
        update();
        // A step that hits the ground leaves the position alone and only changes the velocity,
        // which is how a bounce is recognised here.
        if (camera_position == position) {
            bounces++;
            EXPECT_EQ(death_velocity, velocity * glm::vec3(0.5f, -0.5f, 0.5f));
        }
    }
    EXPECT_EQ(camera_mode, CAMERA_FOLLOW);
    EXPECT_GE(bounces, 2);
    EXPECT_LT(glm::length(death_velocity), 0.05f);
    EXPECT_GT(camera_position.y - 0.4f, FLOOR_TOP - 0.05f) << "the 0.8 box stays above the floor";
    EXPECT_EQ(followed_player, 0);
    EXPECT_EQ(follow_distance, 0.0f);
}

TEST_F(Camera, falling_camera_flies_away_from_the_killer)
{
    put_player(5, {100.0f, 30.0f, 100.0f}, 1);
    camera_position = {104.0f, 30.0f, 103.0f};
    camera_start_falling(players, 5);
    // The offset from the killer is (4, 0, 3) with length 5; scaled to speed 3 it becomes (2.4, 0,
    // 1.8).
    EXPECT_NEAR(death_velocity.x, 2.4f, 1e-5f);
    EXPECT_NEAR(death_velocity.z, 1.8f, 1e-5f);
    EXPECT_EQ(followed_player, local_player_id);
}

// --- spectator ---

TEST_F(Camera, spectator_glides_to_rest_and_stays_inside_the_map_and_above_height_0)
{
    camera_mode = CAMERA_SPECTATOR;
    camera_position = {100.5f, 40.0f, 100.5f};
    input.held[BINDING_FORWARD] = 1;
    update();
    // The push is added before the damping of the same step: 32 / 60 = 0.533, times about 0.905,
    // gives 0.483.
    EXPECT_NEAR(spectator_velocity.z, 32.0f * STEP * std::pow(0.0025f, STEP), 1e-6f);
    input.held[BINDING_FORWARD] = 0;
    const float speed = spectator_velocity.z;
    for (int i = 0; i < 60; i++)
        update();
    // Sixty steps make one second, so the per-step factors multiply up to exactly 0.0025.
    EXPECT_NEAR(spectator_velocity.z, speed * 0.0025f, 1e-6f);

    struct {
        const char* what;
        glm::vec3 start;
        float rot_x, rot_y;
        int axis;
        bool moves;
    } edges[] = {
        {"west edge", {0.2f, 40.0f, 100.0f}, 1.5707964f, 4.712389f, 0, false},
        {"east edge", {511.9f, 40.0f, 100.0f}, 1.5707964f, 1.5707964f, 0, false},
        {"floor of the world", {100.0f, 0.2f, 100.0f}, 3.14f, 0.0f, 1, false},
        {"no ceiling", {100.0f, 200.0f, 100.0f}, 0.005f, 0.0f, 1, true},
        {"north edge", {100.0f, 40.0f, 0.2f}, 1.5707964f, 3.1415927f, 2, false},
    };
    for (const auto& e : edges) {
        SCOPED_TRACE(e.what);
        camera_position = e.start;
        camera_rot_x = e.rot_x;
        camera_rot_y = e.rot_y;
        // Speed left from the previous row would otherwise carry into this one and could move the
        // camera along the tested axis.
        spectator_velocity = glm::vec3(0);
        input.held[BINDING_FORWARD] = 1;
        for (int i = 0; i < 10; i++)
            update();
        // A blocked axis must keep its exact start value. This is also the only check on the north
        // edge, as z has no range check below.
        EXPECT_EQ(camera_position[e.axis] != e.start[e.axis], e.moves);
        EXPECT_GE(camera_position.x, 0.0f);
        EXPECT_LE(camera_position.x, 512.0f);
        EXPECT_GE(camera_position.y, 0.0f);
    }
}

TEST_F(Camera, spectator_stops_at_a_wall)
{
    camera_mode = CAMERA_SPECTATOR;
    for (int h = 30; h < 50; h++)
        for (int x = 95; x < 106; x++)
            set_block(x, 105, 63 - h);
    camera_position = {100.5f, 40.0f, 100.5f};
    input.held[BINDING_FORWARD] = 1;
    // Two seconds are plenty: the push and damping level off near 5 units a second, and the gap to
    // the wall is 4.1 units.
    for (int i = 0; i < 120; i++)
        update();
    EXPECT_LT(camera_position.z + 0.4f, 105.0f);
    // Rules out a camera that passes the check above by hardly moving.
    EXPECT_GT(camera_position.z + 0.4f, 104.0f);
}

// --- input ---

TEST_F(Camera, the_held_keys_steer_the_first_person_and_the_free_camera_unless_chat_is_typed)
{
    struct {
        const char* what;
        int mode;
        bool chat_typing;
        bool steered;
    } cases[] = {
        {"first person", CAMERA_FIRST_PERSON, false, true},
        {"first person typing", CAMERA_FIRST_PERSON, true, false},
        {"spectator", CAMERA_SPECTATOR, false, true},
        {"spectator typing", CAMERA_SPECTATOR, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        put_player(0, {100.5f, 30.0f, 100.5f});
        camera_mode = c.mode;
        camera_position = {100.5f, 40.0f, 100.5f};
        input.held[BINDING_FORWARD] = 1;
        input.chat_typing = c.chat_typing;
        update();
        if (c.mode == CAMERA_FIRST_PERSON) {
            // In first person the held key shows up in the local player's key bits; the free
            // camera has no player to steer, so its velocity is checked instead.
            EXPECT_EQ((players[0].keys & KEY_BIT_FORWARD) != 0, c.steered);
            EXPECT_EQ(camera_position, camera_player_eye(players[0]));
        } else {
            EXPECT_EQ(spectator_velocity != glm::vec3(0.0f), c.steered);
        }
    }
}

// --- view matrix ---

TEST_F(Camera, view_matrix_puts_what_each_mode_looks_at_straight_ahead)
{
    put_player(0, {100.0f, 30.0f, 100.0f});
    players[0].orientation = {1, 0, 0};
    // Angles off the axes make a swapped or wrongly signed component show up in the matrix.
    camera_rot_y = 0.7f;
    camera_rot_x = 1.2f;
    struct {
        const char* what;
        int mode;
        glm::vec3 eye, looked_at;
    } cases[] = {
        {"first person", CAMERA_FIRST_PERSON, {50, 40, 50}, glm::vec3(50, 40, 50) + camera_direction()},
        {"spectator", CAMERA_SPECTATOR, {50, 40, 50}, glm::vec3(50, 40, 50) + camera_direction()},
        {"falling", CAMERA_FALLING, {50, 40, 50}, {51, 40, 50}},
        {"overview", CAMERA_OVERVIEW, {256, 79, 256}, {256, 0, 256}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        camera_mode = c.mode;
        camera_position = c.eye;
        // In view space the camera sits at the origin looking along -z, so a point straight ahead
        // has x and y of 0 and a negative z.
        const glm::vec4 ahead = camera_view_matrix(players) * glm::vec4(c.looked_at, 1.0f);
        EXPECT_NEAR(ahead.x, 0.0f, 1e-4f);
        EXPECT_NEAR(ahead.y, 0.0f, 1e-4f);
        EXPECT_LT(ahead.z, 0.0f);
    }

    camera_mode = CAMERA_FOLLOW;
    // camera_position still holds the overview eye from the loop, so a target exactly 3 units
    // ahead means the follow matrix is built from the player's position and follow_distance.
    follow_distance = 3.0f;
    const glm::vec4 target = camera_view_matrix(players) * glm::vec4(players[0].position, 1.0f);
    EXPECT_NEAR(target.x, 0.0f, 1e-4f);
    EXPECT_NEAR(target.y, 0.0f, 1e-4f);
    EXPECT_NEAR(target.z, -3.0f, 1e-4f);
}

} // namespace
