// Player hit boxes and tool angles: rays against the head, torso and arm boxes of a player
// placed by hand, the swing angles at chosen times on a fixed clock, and the muzzle the
// casings leave from in each view the arms are drawn in.
#include <gtest/gtest.h>

#include "world/camera.h"
#include "world/gamestate.h"
#include "world/hitbox.h"
#include "world/movement.h"
#include "world/weapons.h"

#include <glm/geometric.hpp>

namespace {

double fixed_clock_seconds = 100.0;

double fixed_clock()
{
    return fixed_clock_seconds;
}

constexpr int REMOTE_ID = 1;
const glm::vec3 VIEW = {100.0f, 30.0f, 200.0f};

// A remote player standing still at VIEW and facing +x.
class PlayerHit : public testing::Test {
protected:
    void SetUp() override
    {
        gamestate_set_clock(fixed_clock);
        local_player_id = 5;
        camera_mode = CAMERA_FIRST_PERSON;
        p = player_record{};
        p.position = VIEW;
        p.view_position = VIEW;
        p.orientation = {1.0f, 0.0f, 0.0f};
        p.shown_orientation = {1.0f, 0.0f, 0.0f};
        p.velocity = {0.0f, 0.0f, 0.0f};
        p.alive = 1;
        p.tool = TOOL_GUN;
    }

    player_hit_result test(glm::vec3 origin, glm::vec3 direction)
    {
        player_hit_result result;
        player_hit_test(p, REMOTE_ID, {VIEW + origin, direction}, result);
        return result;
    }

    player_record p;
};

TEST_F(PlayerHit, a_ray_through_the_head_box_reports_the_head_alone)
{
    // Standing, the head box spans 0.8 .. 1.4 above the view position and x -0.25 .. 0.35.
    const player_hit_result r = test({-10.0f, 1.1f, 0.0f}, {1.0f, 0.0f, 0.0f});
    ASSERT_TRUE(r.hit[HIT_HEAD]);
    EXPECT_NEAR(r.distance[HIT_HEAD], 9.75f, 1e-4f);
    EXPECT_FALSE(r.hit[HIT_TORSO] || r.hit[HIT_LEG_1] || r.hit[HIT_LEG_2] || r.hit[HIT_ARMS]);
}

TEST_F(PlayerHit, an_orientation_of_length_two_doubles_the_head)
{
    struct head_case {
        float length;
        float height;
        bool hit;
    };
    const head_case cases[] = {{1.0f, 1.1f, true}, {1.0f, 1.9f, false}, {2.0f, 1.9f, true}, {2.0f, 2.1f, false}};
    for (const head_case c : cases) {
        p.orientation = {c.length, 0.0f, 0.0f};
        const player_hit_result r = test({-10.0f, c.height, 0.0f}, {1.0f, 0.0f, 0.0f});
        EXPECT_EQ(r.hit[HIT_HEAD] != 0, c.hit) << "length " << c.length << " height " << c.height;
    }
}

TEST_F(PlayerHit, a_ray_across_both_arm_boxes_reports_the_second_boxs_distance)
{
    // At x 0.5 and height 0.6 the ray enters box A at z 0.55 and box B (turned 45 degrees
    // inward) only near z 0.005.
    const player_hit_result r = test({0.5f, 0.6f, 10.0f}, {0.0f, 0.0f, -1.0f});
    ASSERT_TRUE(r.hit[HIT_ARMS]);
    EXPECT_NEAR(r.distance[HIT_ARMS], 9.995f, 0.002f);
}

TEST_F(PlayerHit, a_crouching_player_is_tested_with_the_crouching_boxes)
{
    // A ray straight down at x -0.5: inside the crouching torso (which reaches back to -0.65
    // and tops out at 0.85), behind the standing one (which starts at -0.15).
    for (const bool crouch : {false, true}) {
        p.keys = crouch ? KEY_BIT_CROUCH : 0;
        const player_hit_result r = test({-0.5f, 5.0f, 0.0f}, {0.0f, -1.0f, 0.0f});
        EXPECT_EQ(r.hit[HIT_TORSO] != 0, crouch) << "crouch " << crouch;
        if (crouch) {
            EXPECT_NEAR(r.distance[HIT_TORSO], 5.0f - 0.85f, 1e-4f);
        }
    }
}

TEST(PlayerHitNearest, the_first_hit_counts_until_a_later_part_is_strictly_nearer)
{
    struct nearest_case {
        const char* name;
        std::array<uint8_t, HIT_ENTRY_COUNT> hit;
        std::array<float, HIT_ENTRY_COUNT> distance;
        int part;
        float nearest;
    };
    // Entries: head, torso, leg 1, leg 2, arms.
    const nearest_case cases[] = {
        {"nearer torso replaces the arms", {0, 1, 0, 0, 1}, {0, 3, 0, 0, 5}, BODY_TORSO, 3},
        {"equal head keeps the arms", {1, 0, 0, 0, 1}, {4, 0, 0, 0, 4}, BODY_ARMS, 4},
        {"either leg is the legs", {0, 0, 0, 1, 0}, {0, 0, 0, 2, 0}, BODY_LEGS, 2},
        {"head alone", {1, 0, 0, 0, 0}, {7, 0, 0, 0, 0}, BODY_HEAD, 7},
    };
    for (const nearest_case& c : cases) {
        player_hit_result r;
        r.hit = c.hit;
        r.distance = c.distance;
        int part = BODY_NONE;
        float distance = 0;
        ASSERT_TRUE(player_hit_nearest(r, part, distance)) << c.name;
        EXPECT_EQ(part, c.part) << c.name;
        EXPECT_FLOAT_EQ(distance, c.nearest) << c.name;
    }
    int part = BODY_NONE;
    float distance = 0;
    EXPECT_FALSE(player_hit_nearest(player_hit_result{}, part, distance));
}

TEST_F(PlayerHit, tool_angles_follow_the_swing_and_the_dig)
{
    struct angle_case {
        const char* name;
        bool local_first_person;
        uint8_t kind;
        float age;
        uint8_t buttons;
        float x, y;
    };
    const angle_case cases[] = {
        {"local hit halfway", true, 1, 0.1f, 0, 45.0f, 0.0f},
        {"local hit over", true, 1, 0.25f, 0, 0.0f, 0.0f},
        {"local dig lifting", true, 2, 0.2f, 0, 30.0f, -11.25f},
        {"local dig held", true, 2, 0.5f, 0, 60.0f, -22.5f},
        {"local dig coming down", true, 2, 0.85f, 0, 30.0f, -14.0625f},
        {"local dig over", true, 2, 1.1f, 0, 0.0f, 0.0f},
        {"remote hitting", false, 1, 0.1f, BUTTON_BIT_PRIMARY, 30.0f, 0.0f},
        {"remote digging", false, 2, 0.5f, BUTTON_BIT_SECONDARY, 30.0f, 0.0f},
        {"remote idle", false, 2, 0.5f, 0, 0.0f, 0.0f},
    };
    for (const angle_case& c : cases) {
        p.tool_animation = {0, c.kind};
        p.tool_animation_time = static_cast<float>(fixed_clock_seconds) - c.age;
        p.buttons = c.buttons;
        const int id = c.local_first_person ? local_player_id : REMOTE_ID;
        const tool_angles a = player_tool_angles(p, id);
        EXPECT_NEAR(a.x, c.x, 0.01f) << c.name;
        EXPECT_NEAR(a.y, c.y, 0.01f) << c.name;
    }
}

// The muzzle where the model drawer's matrix put it when it placed the arms and item itself:
// each expected point was read from the model matrix of that drawing, for a player looking
// down and to the side from a view position 0.2 above its feet.
TEST_F(PlayerHit, the_muzzle_sits_where_the_drawing_places_the_gun)
{
    struct muzzle_case {
        const char* name;
        int id;
        int camera;
        uint8_t keys;
        uint8_t tool;
        uint8_t weapon;
        float since_shot;   // of the local player's last shot
        float since_raise;  // of the tool coming up
        glm::vec3 velocity;
        bool follow;        // a spectator follows the player in its own view
        glm::vec3 position;
    };
    constexpr uint8_t CROUCH = KEY_BIT_CROUCH;
    constexpr uint8_t SPRINT = KEY_BIT_SPRINT;
    const int local = local_player_id;
    const muzzle_case cases[] = {
        {"remote, third person", REMOTE_ID, CAMERA_FIRST_PERSON, 0, TOOL_GUN, WEAPON_RIFLE, 9.0f, 9.0f,
         {0.1f, 0.0f, 0.05f}, false, {100.2324066f, 30.6540871f, 200.6746979f}},
        {"remote, crouched with the sprint key", REMOTE_ID, CAMERA_FIRST_PERSON, CROUCH | SPRINT, TOOL_GUN,
         WEAPON_SMG, 9.0f, 9.0f, {}, false, {100.2324066f, 30.7040863f, 200.6746979f}},
        {"remote, sprinting", REMOTE_ID, CAMERA_FIRST_PERSON, SPRINT, TOOL_GUN, WEAPON_SHOTGUN, 9.0f, 9.0f, {},
         false, {100.0229034f, 30.2362766f, 200.4128113f}},
        {"local, first person, kick while walking", local, CAMERA_FIRST_PERSON, 0, TOOL_GUN, WEAPON_RIFLE, 0.2f,
         9.0f, {0.15f, 0.0f, 0.1f}, false, {99.9262924f, 31.0386162f, 200.2920685f}},
        {"local, first person, crouched while raising", local, CAMERA_FIRST_PERSON, CROUCH, TOOL_GUN, WEAPON_SMG,
         9.0f, 0.2f, {}, false, {99.9761658f, 30.6343136f, 200.3544006f}},
        {"local, first person, grenade drawn back", local, CAMERA_FIRST_PERSON, 0, TOOL_GRENADE, WEAPON_RIFLE, 9.0f,
         9.0f, {}, false, {99.7623520f, 31.4672775f, 200.9195404f}},
        {"local, overview, third-person arms", local, CAMERA_OVERVIEW, 0, TOOL_GUN, WEAPON_RIFLE, 0.2f, 9.0f, {},
         false, {100.2324066f, 30.9040871f, 200.6746979f}},
        {"remote, followed in its own view", REMOTE_ID, CAMERA_SPECTATOR, 0, TOOL_GUN, WEAPON_SMG, 9.0f, 0.3f,
         {0.1f, 0.0f, 0.0f}, true, {99.9951324f, 30.5311756f, 200.3781128f}},
    };
    const float now = static_cast<float>(fixed_clock_seconds);
    followed_player = REMOTE_ID;
    local_counters.clip = 5;
    local_eye_height = 30.2f;
    for (const muzzle_case& c : cases) {
        camera_mode = c.camera;
        follow_view = c.follow;
        p.orientation = p.shown_orientation = {0.6f, -0.28f, 0.75f};
        // The local player is drawn at its eye height, not at its view position.
        p.view_position = {100.0f, c.id == local ? 29.5f : 30.2f, 200.0f};
        p.velocity = c.velocity;
        p.keys = c.keys;
        p.tool = c.tool;
        p.weapon = c.weapon;
        p.buttons = c.tool == TOOL_GRENADE ? BUTTON_BIT_PRIMARY : 0;
        p.primary_time = now - 0.4f;
        p.walk_time = now - 0.1f;
        p.tool_use_time = now - c.since_raise;
        local_last_shot_time = now - c.since_shot;
        const player_muzzle m = player_muzzle_of(p, c.id);
        EXPECT_NEAR(glm::distance(m.position, c.position), 0.0f, 1e-4f) << c.name;
        // Casings leave sideways, one unit of the item's frame to the right of the aim.
        EXPECT_NEAR(glm::distance(m.direction, glm::vec3(-0.7808685f, 0.0f, 0.6246948f)), 0.0f, 1e-4f) << c.name;
    }
    follow_view = false;
}

} // namespace
