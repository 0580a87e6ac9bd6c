/*
 * Checks the player physics tick by tick. A test puts a record into a slot, runs some ticks and
 * reads back position, velocity and the sounds asked for. Values are written in protocol space and
 * converted on the way in and out. The fixture rebuilds the global map, player slots and clock for
 * a test; standing a player on the ground resets its slot, so keys, tool and orientation have to
 * be set after that and before the ticks under test. The last test leaves the fixture and steps
 * players while a second thread edits the map.
 */
#include "world/camera.h"
#include "world/gamestate.h"
#include "base/keybindings.h"
#include "world/movement.h"
#include "world/voxelmap.h"
#include "test_world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <vector>

#include <glm/geometric.hpp>

namespace {

// Protocol space in these tests (x, y across the ground, z downward), as the physics
// works; the slot itself is kept in world space.
glm::vec3 to_world(glm::vec3 p)
{
    // The two ground axes carry over and the height flips about 63: protocol z 50 becomes world y
    // 13, and a smaller protocol z is higher up.
    return {p.x, 63.0f - p.z, p.y};
}

glm::vec3 to_protocol(glm::vec3 w)
{
    // Undoes to_world: world y 13 gives 63 - 13 = 50 again.
    return {w.x, w.z, 63.0f - w.y};
}

// For facings and velocities, which have a direction but no place: the height changes sign and
// gets no offset. Sent through to_world, a level direction would come out with a height of 63.
glm::vec3 direction_to_world(glm::vec3 p)
{
    return {p.x, -p.z, p.y};
}

// Ground at protocol z 50 over a 40 x 40 patch; elsewhere only the map's bottom layer,
// which is water as far as the physics is concerned.
constexpr int GROUND = 50;
// Both bounds hold for x and for y, with 280 itself outside. The tests that need water stand at x
// 100.5, far to the west of the patch.
constexpr int PATCH_LOW = 240, PATCH_HIGH = 280;
constexpr float TICK = MOVEMENT_TICK_SECONDS;

// One sound reduced to what the tests compare. follow is true for a sticky request and false for
// one with any other place.
struct played {
    sound_id id;
    bool follow;
    double time;
};

// This and sounds are globals, so they outlive the fixture object of one test and SetUp has to put
// them back before the next.
double clock_now = 0;
std::vector<played> sounds;

double test_clock()
{
    return clock_now;
}

// Moves what a step asked to hear into sounds, stamped with the step's time.
void collect_sounds(world_outbox& out)
{
    for (const sound_request& r : out.sounds)
        sounds.push_back({r.id, r.place == sound_place::sticky, clock_now});
    // ticks uses one outbox for its whole run, so a request left in here would be counted again
    // after the next step.
    out.sounds.clear();
}

void set_block(int x, int y, int z)
{
    // The writer side of map_lock, held for this one edit only. The step's own voxel queries take
    // the reader side, so the lock has to be free again before a test runs ticks.
    std::unique_lock hold(map_lock);
    voxel_map_set_block(&game_map, x, y, z, 0x808080);
}

class Movement : public ::testing::Test {
protected:
    // The map is emptied before the patch is laid, and the slots are reset before a test places
    // anyone. Calling this again in the middle of a test gives its next case a fresh start, so it
    // also clears the held keys in input.
    void SetUp() override
    {
        reset_game_map_empty();
        for (int x = PATCH_LOW; x < PATCH_HIGH; x++)
            for (int y = PATCH_LOW; y < PATCH_HIGH; y++)
                set_block(x, y, GROUND);
        gamestate_reset();
        local_player_id = 0;
        input = {};
        camera_mode = CAMERA_FIRST_PERSON;
        clock_now = 100.0;
        gamestate_set_clock(test_clock);
        sounds.clear();
    }

    // Takes test_clock away again, so that the clock set for these tests does not stay in the game
    // state after them.
    void TearDown() override { gamestate_set_clock(nullptr); }

    player_input input;

    // Slot 1 is used by default while local_player_id is 0, so the player under test counts as
    // somebody else unless a test says otherwise.
    player_record& slot(int s = 1) { return players[s]; }

    // A living player at rest, facing protocol +x.
    void place(glm::vec3 protocol, uint8_t keys = 0, int s = 1)
    {
        // The reset comes first because the fields below would be lost to it. The view and the
        // shown orientation are set along with the real ones, so that no easing from an earlier
        // place is under way.
        player_reset_slot(s);
        player_record& p = players[s];
        p.position = p.view_position = to_world(protocol);
        p.orientation = p.shown_orientation = direction_to_world({1, 0, 0});
        p.keys = keys;
        // Starts in the air even when placed at resting height; finding the ground is left to the
        // step.
        p.airborne = 1;
    }

    void ticks(int n, int s = 1)
    {
        world_outbox out;
        for (int i = 0; i < n; i++) {
            // Time moves before the step, so the first step after SetUp runs at 100 plus one tick
            // and its sounds carry that same time.
            clock_now += TICK;
            // The false makes this a voice other than the listener's own; with true, steps and
            // jumps would be placed as local and follow could not tell them apart.
            player_move_step(players[s], game_map, float(clock_now), {s, false}, out);
            collect_sounds(out);
        }
    }

    // Applies keys and camera to slot 1 without a physics step: what changes here changed before
    // any tick ran.
    void local_input() { local_player_input(slot(), input, game_map, TICK); }

    // Dropped from a little height onto the ground patch, or into the water beside it, and
    // left to come to rest.
    void stand_on_ground(float x, uint8_t keys = 0, int s = 1)
    {
        // A standing eye rests 2.25 above the surface. On the patch that is 50 - 2.25 = 47.75, a
        // fall of 1.75 from 46; in the water it is 64 - 2.25 = 61.75, a fall of 3.75 from 58.
        const bool on_patch = x >= PATCH_LOW && x < PATCH_HIGH;
        place({x, 256.5f, on_patch ? GROUND - 4.0f : 58.0f}, keys, s);
        ticks(90, s);
        // Later checks measure from the resting height, so a player still falling would spoil
        // them. ASSERT needs a function returning void, which is why the height is read separately
        // by the callers.
        ASSERT_FALSE(players[s].airborne);
        // Drops whatever the landing asked for, so that a test counts only the sounds it causes
        // itself.
        sounds.clear();
    }

    glm::vec3 protocol_position(int s = 1) const { return to_protocol(players[s].position); }
    glm::vec3 protocol_velocity(int s = 1) const
    {
        const glm::vec3 v = players[s].velocity;
        return {v.x, v.z, -v.y};
    }
};

// --- the voxel test ---

TEST_F(Movement, blocked_test_walls_the_map_sides_opens_the_sky_and_never_enters_the_bottom_layer)
{
    // A voxel just above the bottom layer. Level 63.5 is tested as voxel 62, so this column blocks
    // there while the column at 30, 30, with air in 62, does not.
    set_block(10, 10, 62);
    set_block(20, 20, 30);
    struct {
        const char* what;
        float x, y, level;
        bool blocked;
    } cases[] = {
        {"solid voxel", 20.5f, 20.5f, 30.9f, true},
        {"air next to it", 21.5f, 20.5f, 30.5f, false},
        {"west of the map", -0.01f, 20.5f, 30.5f, true},
        {"east of the map", 512.0f, 20.5f, 30.5f, true},
        {"north of the map", 20.5f, -0.5f, 30.5f, true},
        {"south of the map", 20.5f, 512.0f, 30.5f, true},
        {"above the map", 20.5f, 20.5f, -0.5f, false},
        {"above the map over a wall", -5.0f, 20.5f, -0.5f, true},
        {"bottom layer tested one up: air above", 30.5f, 30.5f, 63.5f, false},
        {"bottom layer tested one up: solid above", 10.5f, 10.5f, 63.5f, true},
        {"below the map", 30.5f, 30.5f, 64.0f, true},
        {"far below the map, past int's range", 30.5f, 30.5f, 1e10f, true},
        {"far above the map", 30.5f, 30.5f, -1e10f, false},
    };
    // Several rows guard one order or rounding each. -0.01 has to round down to -1, as cutting off
    // the fraction would give column 0; the sides are tested before the open sky; and a level of
    // 1e10 has to be caught before it is turned into an int, which cannot hold it.
    for (const auto& c : cases)
        EXPECT_EQ(movement_blocked(game_map, c.x, c.y, c.level), c.blocked) << c.what;
}

// --- acceleration ---

TEST_F(Movement, one_step_from_rest_accelerates_by_the_row_of_the_players_state)
{
    // A step adds the acceleration and then divides by the damping. The rows are multiples of the
    // walking value: 1.3 for sprinting, 0.5 for sneaking and aiming, 0.3 for crouching, and a
    // diagonal splits its value by the square root of 2, so 0.016666668 becomes 0.011785113 on
    // each axis.
    constexpr float GROUND_DAMPING = 1.0666667f;
    struct {
        const char* what;
        uint8_t keys;
        uint8_t tool, buttons;
        float forward, sideways;  // expected protocol vx, vy
    } cases[] = {
        {"walking", KEY_BIT_FORWARD, TOOL_SPADE, 0, 0.016666668f, 0},
        {"backward", KEY_BIT_BACKWARD, TOOL_SPADE, 0, -0.016666668f, 0},
        {"sprinting", KEY_BIT_FORWARD | KEY_BIT_SPRINT, TOOL_SPADE, 0, 0.021666666f, 0},
        {"crouched", KEY_BIT_FORWARD | KEY_BIT_CROUCH, TOOL_SPADE, 0, 0.0050000004f, 0},
        {"crouched beats sprinting", KEY_BIT_FORWARD | KEY_BIT_CROUCH | KEY_BIT_SPRINT, TOOL_SPADE, 0,
         0.0050000004f, 0},
        {"sneaking", KEY_BIT_FORWARD | KEY_BIT_SNEAK, TOOL_SPADE, 0, 0.008333334f, 0},
        {"aiming the gun", KEY_BIT_FORWARD, TOOL_GUN, BUTTON_BIT_SECONDARY, 0.008333334f, 0},
        {"secondary with the spade is no aim", KEY_BIT_FORWARD, TOOL_SPADE, BUTTON_BIT_SECONDARY, 0.016666668f, 0},
        {"forward and right", KEY_BIT_FORWARD | KEY_BIT_RIGHT, TOOL_SPADE, 0, 0.011785113f, 0.011785113f},
        {"backward and left", KEY_BIT_BACKWARD | KEY_BIT_LEFT, TOOL_SPADE, 0, -0.011785113f, -0.011785113f},
        {"sprinting diagonally", KEY_BIT_FORWARD | KEY_BIT_LEFT | KEY_BIT_SPRINT, TOOL_SPADE, 0, 0.015320647f,
         -0.015320647f},
        {"forward and backward cancel", KEY_BIT_FORWARD | KEY_BIT_BACKWARD, TOOL_SPADE, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the crouch bit is set while settling, so the body comes to rest at the right height
        // but with no speed along the ground. The other keys follow for the one step measured.
        stand_on_ground(250.5f, c.keys & KEY_BIT_CROUCH);
        slot().keys = c.keys;
        slot().tool = c.tool;
        slot().buttons = c.buttons;
        ticks(1);
        // Walking from rest gives 0.016666668 / 1.0666667 = 0.015625.
        EXPECT_FLOAT_EQ(protocol_velocity().x, c.forward / GROUND_DAMPING);
        EXPECT_FLOAT_EQ(protocol_velocity().y, c.sideways / GROUND_DAMPING);
    }
}

TEST_F(Movement, in_the_air_steering_is_weak_and_damped_less)
{
    // Thirty units above the patch, so that the single step cannot touch ground. The air gives a
    // tenth of the walking acceleration.
    place({250.5f, 256.5f, 20.0f}, KEY_BIT_FORWARD);
    ticks(1);
    EXPECT_FLOAT_EQ(protocol_velocity().x, 0.0016666668f / 1.0166667f);
    EXPECT_TRUE(slot().airborne);
}

TEST_F(Movement, looking_down_walks_slower_because_forward_uses_the_raw_orientation)
{
    stand_on_ground(250.5f);
    // A unit vector whose level part is 0.6. It is not stretched back to length 1 before use, so
    // the result is 0.6 * 0.015625 = 0.009375.
    slot().orientation = direction_to_world({0.6f, 0, 0.8f});
    slot().keys = KEY_BIT_FORWARD;
    ticks(1);
    EXPECT_FLOAT_EQ(protocol_velocity().x, 0.6f * 0.016666668f / 1.0666667f);
}

// --- climbing ---

// A one-voxel ledge starts at x 256, right in front of a player at 254.5.
class Climb : public Movement {
protected:
    // The base has to run first because it empties the map; the ledge laid before it would be
    // gone.
    void SetUp() override
    {
        Movement::SetUp();
        for (int x = 256; x < PATCH_HIGH; x++)
            for (int y = PATCH_LOW; y < PATCH_HIGH; y++)
                set_block(x, y, GROUND - 1);
    }
};

TEST_F(Climb, standing_walk_steps_up_one_voxel_halving_speed_and_lowering_the_view_for_a_quarter_second)
{
    stand_on_ground(254.5f);
    const float eye_before = protocol_position().z;
    slot().keys = KEY_BIT_FORWARD;
    int climbed_at = -1;
    float speed_before = 0;
    // Stops at the tick that lifts the eye by more than half a voxel. speed_before is read ahead
    // of each step and so ends up as the speed with which the climbing step began.
    for (int i = 0; i < 120 && climbed_at < 0; i++) {
        speed_before = protocol_velocity().x;
        ticks(1);
        if (protocol_position().z < eye_before - 0.5f)
            climbed_at = i;
    }
    ASSERT_GE(climbed_at, 0) << "never stepped up";
    EXPECT_NEAR(protocol_position().z, eye_before - 1.0f, 0.02f);
    // The body reaches 0.45 to each side of its centre, so the step-up may not come before its
    // front edge meets the ledge, at a centre of 255.55.
    EXPECT_GE(protocol_position().x + 0.45f, 256.0f);
    // The climbing step still accelerates and damps as usual, and the halving comes last.
    EXPECT_FLOAT_EQ(protocol_velocity().x, (speed_before + 0.016666668f) / 1.0666667f * 0.5f);
    // The view is exactly where the eye was before the step-up and catches up in 0.25 s.
    EXPECT_NEAR(slot().view_position.y, slot().position.y - 1.0f, 1e-4f);
    // Positions are in world space here, with y upward, so the lag is position minus view. About
    // half of the one voxel should be left after seven ticks.
    ticks(7);
    EXPECT_GT(slot().position.y - slot().view_position.y, 0.3f);
    EXPECT_LT(slot().position.y - slot().view_position.y, 0.7f);
    ticks(9);
    // Exact equality: the easing has to end on the position itself and not merely come close to
    // it.
    EXPECT_EQ(slot().view_position, slot().position);
}

TEST_F(Climb, sprinting_crouching_or_looking_down_stops_at_the_ledge)
{
    struct {
        const char* what;
        uint8_t keys;
        glm::vec3 orientation;  // protocol
    } cases[] = {
        {"sprinting", KEY_BIT_FORWARD | KEY_BIT_SPRINT, {1, 0, 0}},
        {"crouched", KEY_BIT_FORWARD | KEY_BIT_CROUCH, {1, 0, 0}},
        {"looking down", KEY_BIT_FORWARD, {0.8f, 0, 0.6f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Crouching is part of the settling again, so that eye_before is the height this case
        // should keep.
        stand_on_ground(254.5f, c.keys & KEY_BIT_CROUCH);
        const float eye_before = protocol_position().z;
        slot().orientation = direction_to_world(c.orientation);
        slot().keys = c.keys;
        ticks(120);
        EXPECT_NEAR(protocol_position().z, eye_before, 0.02f);
        // The two bounds on x belong together: the body stops short of the ledge, but it did walk
        // up to it and did not just stay at 254.5.
        EXPECT_LE(protocol_position().x, 256.0f - 0.45f);
        EXPECT_GT(protocol_position().x, 255.0f);
        EXPECT_EQ(protocol_velocity().x, 0.0f);
    }
}

TEST_F(Climb, a_wall_two_voxels_high_is_not_climbed)
{
    // One more voxel on top of the ledge's first row puts the top at level 48, two above the
    // ground's 50.
    for (int y = PATCH_LOW; y < PATCH_HIGH; y++)
        set_block(256, y, GROUND - 2);
    stand_on_ground(254.5f);
    const float eye_before = protocol_position().z;
    slot().keys = KEY_BIT_FORWARD;
    ticks(120);
    EXPECT_NEAR(protocol_position().z, eye_before, 0.02f);
    EXPECT_LE(protocol_position().x, 256.0f - 0.45f);
}

// --- falling and landing ---

TEST_F(Movement, the_bottom_layer_holds_a_player_wading_in_the_layer_above_it)
{
    // Off the patch the column is air down to layer 63. Levels from 63 up to 64 look at voxel 62,
    // which is air, and level 64 blocks, so the feet sink into the bottom layer and stop just
    // short of 64.
    place({100.5f, 100.5f, 55.0f});
    ticks(120);
    EXPECT_FALSE(slot().airborne);
    EXPECT_TRUE(slot().wading);
    // Feet just above level 64: the bottom layer itself is never tested.
    EXPECT_GT(protocol_position().z + 2.25f, 63.98f);
    EXPECT_LT(protocol_position().z + 2.25f, 64.0f);
}

TEST_F(Movement, landing_speed_picks_the_sound_and_a_loud_landing_halves_the_speed)
{
    // Resting eye heights for the patch and for the water. The drop is subtracted, since smaller z
    // is higher: 14 above the ground starts at 47.75 - 14 = 33.75.
    const float ground_eye = GROUND - 2.25f;
    const float water_eye = 64.0f - 2.25f;
    struct {
        const char* what;
        float x, drop;
        std::optional<sound_id> sound;
    } cases[] = {
        {"a short drop is silent", 250.5f, 1.0f, std::nullopt},
        {"three units land", 250.5f, 3.0f, SOUND_LAND},
        {"fourteen units hurt", 250.5f, 14.0f, SOUND_FALLHURT},
        {"into the water", 100.5f, 3.0f, SOUND_WATERLAND},
        {"into the water from high up still hurts", 100.5f, 14.0f, SOUND_FALLHURT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sounds.clear();
        const float rest = c.x < PATCH_LOW ? water_eye : ground_eye;
        place({c.x, 256.5f, rest - c.drop});
        // A small sideways speed with no keys held. Only damping and the landing can change it,
        // which makes the halving visible.
        slot().velocity.x = 0.05f;
        float speed_before = 0;
        for (int i = 0; i < 200 && slot().airborne; i++) {
            speed_before = slot().velocity.x;
            ticks(1);
        }
        ASSERT_FALSE(slot().airborne);
        // The landing step began in the air, so it uses the air's damping and not the ground's.
        const float damped = speed_before / 1.0166667f;
        if (c.sound) {
            // Exactly one sound: a hurtful landing replaces the ordinary one, in the water too.
            ASSERT_EQ(sounds.size(), 1u);
            EXPECT_EQ(sounds[0].id, *c.sound);
            EXPECT_FALSE(sounds[0].follow);
            EXPECT_FLOAT_EQ(slot().velocity.x, damped * 0.5f);
        } else {
            EXPECT_TRUE(sounds.empty());
            EXPECT_FLOAT_EQ(slot().velocity.x, damped);
        }
    }
}

TEST_F(Movement, a_jump_request_plays_its_sound_once_and_lifts_the_player)
{
    struct {
        const char* what;
        float x;
        sound_id sound;
    } cases[] = {{"on ground", 250.5f, SOUND_JUMP}, {"in water", 100.5f, SOUND_WATERJUMP}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        stand_on_ground(c.x);
        const float eye = protocol_position().z;
        // Set once and left for the step to clear. Ten ticks follow so that a request used twice
        // would show as a second sound.
        slot().jump_request = 1;
        ticks(10);
        ASSERT_EQ(sounds.size(), 1u);
        EXPECT_EQ(sounds[0].id, c.sound);
        EXPECT_FALSE(slot().jump_request);
        EXPECT_LT(protocol_position().z, eye - 1.0f);
    }
}

TEST_F(Movement, a_rising_head_stops_under_a_ceiling)
{
    stand_on_ground(250.5f);
    // Voxel 46 ends at level 47; the head, 0.45 above the eye, may rise to that level only.
    set_block(250, 256, GROUND - 4);
    const float eye = protocol_position().z;
    // The eye rests at 47.75 and the head at 47.3, so there are 0.3 units of room below level 47.
    // The body spans 250.05 to 250.95 in x and lies in one column, which is why a single voxel is
    // ceiling enough.
    slot().jump_request = 1;
    float highest = eye;
    for (int i = 0; i < 40; i++) {
        ticks(1);
        // The minimum, because z runs downward.
        highest = std::min(highest, protocol_position().z);
    }
    EXPECT_LT(highest, eye - 0.1f);
    EXPECT_GE(highest - 0.45f, GROUND - 3.0f);
    EXPECT_FALSE(slot().airborne);
}

// --- footsteps and the walk cycle ---

TEST_F(Movement, footsteps_sound_at_the_walking_or_sprinting_interval_and_only_when_audible)
{
    struct {
        const char* what;
        float x;
        uint8_t keys;
        double interval;
        std::vector<sound_id> family;
    } cases[] = {
        {"walking", 250.5f, KEY_BIT_FORWARD, 0.5, {SOUND_FOOTSTEP1, SOUND_FOOTSTEP2, SOUND_FOOTSTEP3, SOUND_FOOTSTEP4}},
        {"sprinting", 250.5f, KEY_BIT_FORWARD | KEY_BIT_SPRINT, 0.3846154,
         {SOUND_FOOTSTEP1, SOUND_FOOTSTEP2, SOUND_FOOTSTEP3, SOUND_FOOTSTEP4}},
        {"wading", 100.5f, KEY_BIT_RIGHT, 0.5, {SOUND_WADE1, SOUND_WADE2, SOUND_WADE3, SOUND_WADE4}},
        {"crouched", 250.5f, KEY_BIT_FORWARD | KEY_BIT_CROUCH, 0.5, {}},
        {"sneaking", 250.5f, KEY_BIT_FORWARD | KEY_BIT_SNEAK, 0.5, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        stand_on_ground(c.x, c.keys & KEY_BIT_CROUCH);
        slot().keys = c.keys;
        // Counted by comparing the phase across each tick, apart from the sounds, so that the
        // silent ways of walking are covered as well.
        int phase_flips = 0;
        for (int i = 0; i < 120; i++) {
            const uint8_t phase = slot().walk_phase;
            ticks(1);
            phase_flips += slot().walk_phase != phase;
        }
        EXPECT_GE(phase_flips, 4) << "the walk cycle runs whether or not the steps are heard";
        if (c.family.empty()) {
            EXPECT_TRUE(sounds.empty());
            continue;
        }
        ASSERT_GE(sounds.size(), 3u);
        for (size_t i = 0; i < sounds.size(); i++) {
            EXPECT_TRUE(std::count(c.family.begin(), c.family.end(), sounds[i].id)) << i;
            EXPECT_TRUE(sounds[i].follow);
            if (i > 0) {
                // A step can only sound on a tick, so it comes on the first one past the interval
                // and up to a tick late. The extra half tick leaves room for rounding. Sprinting
                // shortens the interval to 0.5 / 1.3.
                EXPECT_GT(sounds[i].time - sounds[i - 1].time, c.interval);
                EXPECT_LT(sounds[i].time - sounds[i - 1].time, c.interval + 1.5 * TICK);
            }
        }
    }
}

// --- who hears the steps ---

TEST_F(Movement, step_sounds_are_the_listeners_own_or_follow_the_slot_or_stay_where_they_were_made)
{
    struct {
        const char* what;
        movement_voice voice;
        bool jump;  // a jump stays where it was made; footsteps follow
        sound_place place;
        int player;
    } cases[] = {
        {"own jump", {1, true}, true, sound_place::local, -1},
        {"own footstep", {1, true}, false, sound_place::local, -1},
        {"another's jump", {1, false}, true, sound_place::at_position, -1},
        {"another's footstep", {1, false}, false, sound_place::sticky, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        stand_on_ground(250.5f);
        if (c.jump)
            slot().jump_request = 1;
        else
            slot().keys = KEY_BIT_FORWARD;
        const glm::vec3 start = slot().position;
        // ticks would fix the voice and empty the outbox, so this steps by hand and stops at the
        // first request, with its place, player and position still in it.
        world_outbox out;
        for (int i = 0; i < 60 && out.sounds.empty(); i++) {
            clock_now += TICK;
            player_move_step(slot(), game_map, float(clock_now), c.voice, out);
        }
        ASSERT_EQ(out.sounds.size(), 1u);
        EXPECT_EQ(out.sounds[0].place, c.place);
        EXPECT_EQ(out.sounds[0].player, c.player);
        if (c.place == sound_place::at_position) {
            EXPECT_EQ(out.sounds[0].position, start) << "heard where the jump began";
        }
    }
}

TEST_F(Movement, the_clients_tick_steps_connected_slots_and_hears_the_local_one_as_its_own_in_first_person)
{
    for (const bool first_person : {true, false}) {
        SCOPED_TRACE(first_person);
        stand_on_ground(250.5f);
        slot().jump_request = 1;
        // A free slot with a speed of its own: it would drift if the tick looked at the velocity
        // and not at whether the slot is connected.
        players[2] = player_record{};
        players[2].velocity = {0.1f, 0.0f, 0.0f};
        // A height no player here can have, so that the comparison below proves it was written.
        local_eye_height = -1.0f;
        world_outbox out;
        players_move_step(players, 1, first_person, game_map, out);
        ASSERT_EQ(out.sounds.size(), 1u);
        EXPECT_EQ(out.sounds[0].place, first_person ? sound_place::local : sound_place::at_position);
        EXPECT_EQ(local_eye_height, slot().view_position.y);
        EXPECT_EQ(players[2].position, glm::vec3(0.0f)) << "a free slot does not move";
    }
}

// --- dead bodies ---

TEST_F(Movement, a_dead_body_falls_and_bounces_with_a_third_of_its_speed_turned_upward)
{
    struct {
        const char* what;
        glm::vec3 start;  // world
        glm::vec3 velocity;
    } cases[] = {
        {"onto the ground", {250.5f, 63.0f - GROUND + 4.0f, 256.5f}, {0.02f, 0.0f, -0.01f}},
        {"into a wall", {254.0f, 63.0f - GROUND + 2.5f, 256.5f}, {0.3f, 0.0f, 0.0f}},
    };
    // A wall at x 255 from the ground up to level 45. The second body starts at x 254 and height
    // 47.5 in protocol terms and flies into it; the first starts further west and hardly moves
    // sideways.
    for (int y = PATCH_LOW; y < PATCH_HIGH; y++)
        for (int z = GROUND - 5; z < GROUND; z++)
            set_block(255, y, z);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Built from an empty record and not by place, which gives a living player.
        players[1] = player_record{};
        player_record& p = players[1];
        p.connected = 1;
        p.position = c.start;
        p.velocity = c.velocity;
        bool bounced = false;
        for (int i = 0; i < 200 && !bounced; i++) {
            const glm::vec3 position = p.position, velocity = p.velocity;
            ticks(1);
            // The bouncing step leaves the body where it was and only changes its velocity, which
            // is how a bounce is told from a flying step.
            if (p.position == position) {
                bounced = true;
                const glm::vec3 v = velocity - glm::vec3(0, MOVEMENT_GRAVITY, 0);
                // Only the vertical part turns round. Sideways speed keeps its direction even at
                // the wall: 0.3 becomes 0.108 and not -0.108.
                EXPECT_FLOAT_EQ(p.velocity.x, 0.36f * v.x);
                EXPECT_FLOAT_EQ(p.velocity.y, -0.36f * v.y);
                EXPECT_FLOAT_EQ(p.velocity.z, 0.36f * v.z);
            } else {
                EXPECT_EQ(p.position, position + (velocity - glm::vec3(0, MOVEMENT_GRAVITY, 0)) * MOVEMENT_STEP_SCALE);
            }
        }
        EXPECT_TRUE(bounced);
    }
}

// --- local input ---

TEST_F(Movement, crouch_drops_on_the_ground_and_standing_up_needs_room)
{
    struct {
        const char* what;
        bool ceiling, airborne;
        float rise;  // world height gained on release; NAN: stays crouched
    } cases[] = {
        {"open sky", false, false, 0.9f},
        {"low ceiling", true, false, NAN},
        {"in the air the legs extend", false, true, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Takes away the ceiling block and the state of the case before.
        SetUp();
        stand_on_ground(250.5f);
        const float standing = slot().position.y;
        input.held[BINDING_CROUCH] = 1;
        local_input();
        EXPECT_TRUE(slot().keys & KEY_BIT_CROUCH);
        // Crouching on the ground lowers the eye by 0.9 at once, from 47.75 to 48.65 in protocol
        // z, so the feet stay put. The camera sits 1.05 above the view here and 1.1 when standing.
        EXPECT_FLOAT_EQ(slot().position.y, standing - 0.9f);
        EXPECT_EQ(camera_position, slot().view_position + glm::vec3(0, 1.05f, 0));

        if (c.ceiling)
            set_block(250, 256, GROUND - 3);  // where the standing head would be
        // Raised by 3 so that there is room below: in the air the legs grow downward and the eye
        // keeps its height.
        if (c.airborne) {
            slot().airborne = 1;
            slot().position.y += 3.0f;
        }
        const float crouched = slot().position.y;
        input.held[BINDING_CROUCH] = 0;
        local_input();
        // NaN equals nothing, itself included, so the marker has to be asked for with isnan.
        if (std::isnan(c.rise)) {
            EXPECT_TRUE(slot().keys & KEY_BIT_CROUCH);
            EXPECT_FLOAT_EQ(slot().position.y, crouched);
        } else {
            EXPECT_FALSE(slot().keys & KEY_BIT_CROUCH);
            EXPECT_FLOAT_EQ(slot().position.y, crouched + c.rise);
        }
    }
}

TEST_F(Movement, local_input_takes_the_keys_turns_towards_the_camera_and_places_the_camera_at_the_eye)
{
    stand_on_ground(250.5f);
    input.held[BINDING_FORWARD] = 1;
    input.held[BINDING_SPRINT] = 1;
    input.held[BINDING_JUMP] = 1;
    camera_rot_x = 1.5707964f;
    camera_rot_y = 0.0f;  // facing world +z, protocol +y
    // One call turns the player only part of the way to the camera. Sixty bring it within the
    // tolerance below, and the length check shows the direction stays a unit vector on the way.
    for (int i = 0; i < 60; i++)
        local_input();
    // Released before the request is cleared further down, as a held key would raise it again in
    // the next local_input.
    input.held[BINDING_JUMP] = 0;
    EXPECT_EQ(slot().keys, KEY_BIT_FORWARD | KEY_BIT_SPRINT | KEY_BIT_JUMP);
    EXPECT_TRUE(slot().jump_request);
    slot().jump_request = 0;
    EXPECT_NEAR(glm::length(slot().orientation), 1.0f, 1e-5f);
    EXPECT_NEAR(slot().orientation.z, 1.0f, 1e-3f);
    EXPECT_EQ(camera_position, slot().view_position + glm::vec3(0, 1.1f, 0));
    EXPECT_EQ(camera_velocity, slot().velocity);

    // Walking then moves along protocol +y.
    slot().jump_request = 0;
    local_input();
    ticks(30);
    EXPECT_GT(protocol_position().y, 257.0f);

    // Forward and sprint are still held, so empty keys show that typing overrides them.
    input.chat_typing = true;
    local_input();
    EXPECT_EQ(slot().keys, 0);
}

TEST_F(Movement, remote_orientation_eases_towards_the_received_one_and_the_local_slot_is_left_alone)
{
    // Slot 0 is the local one, slot 1 a connected other and slot 2 is free, though all three get
    // the same pair of orientations.
    for (int s : {0, 1, 2}) {
        players[s].connected = 1;
        players[s].orientation = {0, 0, 1};
        players[s].shown_orientation = {1, 0, 0};
    }
    players[2].connected = 0;
    remote_orientation_smooth(players, 0, TICK);
    // One tick moves a tenth of the way: 0.9 of the old x and 0.1 of the new z.
    EXPECT_NEAR(players[1].shown_orientation.x, 0.9f, 1e-5f);
    EXPECT_NEAR(players[1].shown_orientation.z, 0.1f, 1e-5f);
    EXPECT_EQ(players[0].shown_orientation, glm::vec3(1, 0, 0));
    EXPECT_EQ(players[2].shown_orientation, glm::vec3(1, 0, 0));
}

} // namespace

namespace {

// Block edits land between the step's voxel queries; every query holds the reader side of
// map_lock on its own, so a writer editing next to the players is no data race.
TEST(MovementThreaded, steps_run_while_another_thread_edits_the_map)
{
    reset_game_map_empty();
    gamestate_reset();
    world_outbox out;
    for (int s = 0; s < 4; s++) {
        player_reset_slot(uint8_t(s));
        // World height 2 is protocol z 61, and world z 100.5 is protocol row 100, so the players
        // start in the very columns that the editor changes.
        players[s].position = players[s].view_position = {100.5f + s, 2.0f, 100.5f};
        players[s].orientation = {1, 0, 0};
        players[s].keys = KEY_BIT_FORWARD;
    }
    // One dead body among them, so that its falling and bouncing also runs against the edits.
    players[3].alive = 0;

    std::atomic<bool> done{false};
    std::thread editor([&done] {
        for (int i = 0; i < 4000 && !done; i++) {
            std::unique_lock hold(map_lock);
            // x and z repeat every 8 rounds and removal comes every third, so within 24 rounds
            // each of the eight voxels is both set and removed. The lock is taken anew in each
            // round, which lets steps in between.
            const int x = 100 + i % 8, z = 61 + i % 2;
            if (i % 3)
                voxel_map_set_block(&game_map, x, 100, z, 0x808080);
            else
                voxel_map_remove_block(&game_map, x, 100, z);
        }
    });
    for (int tick = 0; tick < 300; tick++)
        for (int s = 0; s < 4; s++)
            player_move_step(players[s], game_map, tick * TICK, {s, false}, out);
    done = true;
    // Needed before done goes out of scope, as the thread holds a reference to it. Where the
    // players end depends on how the threads interleave, so only finite positions are asked for.
    editor.join();
    for (int s = 0; s < 4; s++)
        EXPECT_TRUE(std::isfinite(players[s].position.x) && std::isfinite(players[s].position.y)) << s;
}

} // namespace
