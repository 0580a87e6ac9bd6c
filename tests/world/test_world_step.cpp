// The world's frame: the crosshair target (which players the world tests against the
// camera's ray, and which part it keeps), and a game stepped headless on a generated map
// through the world's own functions: walking and jumping, a head shot and its casing, a
// block built and dug with the server's answers, a grenade's flight.
#include "world/world_step.h"

#include "world/blockphysics.h"
#include "world/camera.h"
#include "world/effects.h"
#include "world/gamestate.h"
#include "world/movement.h"
#include "world/voxelmap.h"
#include "world/weapons.h"
#include "base/keybindings.h"
#include "protocol/packets.h"
#include "mapgen.h"
#include "test_world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

namespace {

double fixed_clock()
{
    return 100.0;
}

constexpr float FACING_PLUS_X = 1.5707964f;
const glm::vec3 EYE = {100.0f, 30.0f, 200.0f};

// The local player (slot 0) looks along +x from EYE; slot 1 stands 10 ahead with its head
// on the camera's ray.
class CrosshairTarget : public ::testing::Test {
protected:
    void SetUp() override
    {
        gamestate_set_clock(fixed_clock);
        gamestate_reset();
        local_player_id = 0;
        camera_mode = CAMERA_FIRST_PERSON;
        camera_rot_x = camera_rot_y = FACING_PLUS_X;
        camera_position = EYE;
        players[0].connected = players[0].alive = 1;
        stand(1, 10.0f);
        view = view_along(camera_direction());
    }
    void TearDown() override { gamestate_set_clock(nullptr); }

    static void stand(int id, float ahead)
    {
        player_record& p = players[id];
        p.connected = p.alive = 1;
        p.team = 1;
        p.position = p.view_position = EYE + glm::vec3(ahead, -1.1f, 0.0f);
        p.orientation = p.shown_orientation = {0.0f, 0.0f, 1.0f};
    }

    // The frame drawn from the camera looking along direction, as the game sets it up.
    static world_view view_along(glm::vec3 direction)
    {
        return {glm::perspectiveRH_NO(1.3f, 4.0f / 3.0f, 0.1f, 192.0f),
                glm::lookAtRH(EYE, EYE + direction, glm::vec3(0.0f, 1.0f, 0.0f)), 130.0f};
    }

    void step()
    {
        world_outbox out;
        world_tools_step(player_input{}, view, out);
    }

    world_view view{};
};

TEST_F(CrosshairTarget, only_players_the_frame_draws_are_tested)
{
    struct target_case {
        const char* name;
        std::function<void(world_view&)> change;
        int player;
    };
    const target_case cases[] = {
        {"in view, alive, in a team", [](world_view&) {}, 1},
        {"dead", [](world_view&) { players[1].alive = 0; }, -1},
        {"a spectator", [](world_view&) { players[1].team = 255; }, -1},
        {"gone", [](world_view&) { players[1].connected = 0; }, -1},
        {"beyond the drawing's reach", [](world_view& v) { v.reach = 9.0f; }, -1},
        {"outside the drawn view though under the ray",
         [](world_view& v) { v = view_along({-1.0f, 0.0f, 0.0f}); }, -1},
        {"the local player itself", [](world_view&) { local_player_id = 1; }, -1},
    };
    for (const target_case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.change(view);
        step();
        EXPECT_EQ(crosshair_target.player, c.player);
        if (c.player >= 0) {
            EXPECT_EQ(crosshair_target.part, BODY_HEAD);
            EXPECT_NEAR(crosshair_target.distance, 9.75f, 0.01f);
        }
    }
}

TEST_F(CrosshairTarget, the_nearest_player_is_kept_and_each_frame_starts_afresh)
{
    stand(2, 6.0f);
    step();
    EXPECT_EQ(crosshair_target.player, 2);
    players[2].alive = players[1].alive = 0;
    step();
    EXPECT_EQ(crosshair_target.player, -1);
}

// --- a game on a generated map ---

// The local player (slot 0) in first person on a generated map, stepped frame by frame as
// the frame loop steps it: the timed world step, then the tools. The frames run on a test
// clock, so every stage is a fixed count of 1/60 s frames.
constexpr uint32_t MAP_SEED = 5;
constexpr double FRAME = 1.0 / 60.0;
constexpr float FACING_STRAIGHT_AHEAD = 1.5707964f;
// A stretch of even ground this long (along +x) and three cells wide holds every stage.
constexpr int FLAT_LENGTH = 24;

// The action codes of a block edit on the wire.
enum edit_actions : uint8_t { EDIT_BUILD = 0, EDIT_DIG = 2 };

double scenario_now = 0;

double scenario_clock()
{
    return scenario_now;
}

// Map coordinates of the first cell of the flat stretch and of its ground's top voxel.
struct flat_ground {
    int x = -1, y = -1, z = -1;
};

int column_top(const voxel_map& map, int x, int y)
{
    for (int z = 0; z < static_cast<int>(MAP_SIZE_Z); ++z)
        if (voxel_map_is_solid(&map, x, y, z))
            return z;
    return static_cast<int>(MAP_SIZE_Z);
}

// Dry ground (well above the water in the bottom layers) with nothing overhead.
flat_ground flat_ground_find(const voxel_map& map)
{
    for (int y = 64; y < 448; ++y)
        for (int x = 64; x < 448 - FLAT_LENGTH; ++x) {
            const int z = column_top(map, x, y);
            if (z > 58)
                continue;
            bool flat = true;
            for (int dy = -1; dy <= 1 && flat; ++dy)
                for (int dx = 0; dx < FLAT_LENGTH && flat; ++dx)
                    flat = column_top(map, x + dx, y + dy) == z;
            if (flat)
                return {x, y, z};
        }
    return {};
}

// The one message of T's kind among the packets; nothing when there is none or more than one.
template <class T>
std::optional<T> sole_packet(const world_outbox& out)
{
    const auto kind = [](const packet_request& p) { return p.id == T::id; };
    const auto first = std::find_if(out.packets.begin(), out.packets.end(), kind);
    T message;
    if (first == out.packets.end() || std::find_if(first + 1, out.packets.end(), kind) != out.packets.end() ||
        !packet_read(first->payload, message))
        return std::nullopt;
    return message;
}

std::vector<sound_id> sound_ids(const std::vector<sound_request>& sounds)
{
    std::vector<sound_id> ids;
    for (const sound_request& s : sounds)
        ids.push_back(s.id);
    return ids;
}

bool heard(const std::vector<sound_request>& sounds, sound_id id)
{
    const std::vector<sound_id> ids = sound_ids(sounds);
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The camera turned to look from where it is at a world point.
void camera_look_at(glm::vec3 point)
{
    const glm::vec3 d = glm::normalize(point - camera_position);
    camera_rot_x = std::acos(d.y);
    camera_rot_y = std::atan2(d.x, d.z);
    if (camera_rot_y < 0)
        camera_rot_y += 6.2831855f;
}

class WorldScenario : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        voxel_map generated;
        mapgen_build(&generated, MAP_SEED);
        voxel_map_encode(&generated, map_bytes);
        ground = flat_ground_find(generated);
        voxel_map_free(&generated);
    }

    void SetUp() override
    {
        ASSERT_GE(ground.x, 0) << "the generated map has no even ground";
        {
            std::unique_lock hold(map_lock);
            voxel_map_free(&game_map);
            ASSERT_TRUE(voxel_map_create(&game_map, MAP_SIZE_X, MAP_SIZE_Y, MAP_SIZE_Z, map_bytes.data(),
                                         map_bytes.size()));
        }
        scenario_now = 100.0;
        gamestate_set_clock(scenario_clock);
        gamestate_reset();
        gamestate_seed_random(1);
        spread_seed(1);
        queues_clear();
        block_damage.remove_if([](const uint32_t&, const block_damage_entry&) { return true; });
        reported_buttons = 0;
        local_last_shot_time = -1000;
        block_drag = {};
        local_player_id = 0;
        camera_mode = CAMERA_FIRST_PERSON;
        weapons_action({players, game_map}, me(), player_input{}, true, false, out);  // lets go of a pin left pulled
        local_counters = {};
        local_counters.health = 100;
        local_counters.blocks = 10;
        local_counters.grenades = 3;
        local_counters.clip = 10;
        local_counters.reserve = 50;
        local_player_place(above_ground(2));
        me().team = 0;
        me().tool = TOOL_GUN;
        me().weapon = WEAPON_RIFLE;
        me().orientation = me().shown_orientation = {1.0f, 0.0f, 0.0f};
        camera_rot_x = camera_rot_y = FACING_STRAIGHT_AHEAD;
        in = {};
        in.connected = true;

        frames(60);  // dropped onto the ground
        ASSERT_FALSE(me().airborne) << "the player did not come to stand";
        out = {};
        queues_clear();
    }

    void TearDown() override
    {
        gamestate_set_clock(nullptr);
        queues_clear();
        reset_game_map_empty();
    }

    static void queues_clear()
    {
        empty_pool(grenade_pool);
        empty_pool(tracer_pool);
        empty_pool(particle_pool);
        empty_pool(falling_block_pool);
        while (block_physics_requests.count() > 0)
            block_physics_requests.take();
        while (block_physics_results.count() > 0)
            block_physics_results.take();
        stale_take();
        block_physics_outbox() = {};
    }

    static std::vector<stale_columns> stale_take()
    {
        std::vector<stale_columns> edits;
        block_stale_take(edits);
        return edits;
    }

    static player_record& me() { return players[local_player_id]; }

    // World point a little above the centre of the stretch's cell dx along it.
    static glm::vec3 above_ground(int dx)
    {
        return {static_cast<float>(ground.x + dx) + 0.5f, static_cast<float>(63 - ground.z) + 3.0f,
                static_cast<float>(ground.y) + 0.5f};
    }

    // World point at the centre of the top face of the ground cell dx along the stretch.
    static glm::vec3 ground_top(int dx)
    {
        return {static_cast<float>(ground.x + dx) + 0.5f, static_cast<float>(64 - ground.z),
                static_cast<float>(ground.y) + 0.5f};
    }

    // One frame in the frame loop's order: the clock moves on, the world steps, the tools act.
    void frame()
    {
        scenario_now += FRAME;
        world_advance(world_time, FRAME, in, out);
        const world_view view = {glm::perspectiveRH_NO(1.3f, 4.0f / 3.0f, 0.1f, 192.0f),
                                 glm::lookAtRH(camera_position, camera_position + camera_direction(),
                                               glm::vec3(0.0f, 1.0f, 0.0f)),
                                 130.0f};
        world_tools_step(in, view, out);
    }

    void frames(int count)
    {
        for (int i = 0; i < count; ++i)
            frame();
    }

    // A mouse button as the in-game screen's handler gives it: the input changes first.
    void click(bool primary, bool pressed)
    {
        (primary ? in.primary : in.secondary) = pressed;
        weapons_action({players, game_map}, me(), in, primary, pressed, out);
    }

    // The server's answer to a block edit: the request sent back to every client.
    static void server_echoes(const packet_block_edit& request)
    {
        block_edit_receive(packet_payload(request));
    }

    static bool solid(glm::ivec3 cell)
    {
        std::shared_lock hold(map_lock);
        return voxel_map_is_solid(&game_map, cell.x, cell.y, cell.z);
    }

    static inline std::vector<uint8_t> map_bytes;
    static inline flat_ground ground;
    world_clock world_time;
    player_input in;
    world_outbox out;
};

TEST_F(WorldScenario, the_player_walks_forward_and_jumps_and_lands)
{
    const glm::vec3 start = me().position;
    in.held[BINDING_FORWARD] = 1;
    frames(90);
    // Walking pace builds up to 8 units a second within a quarter of a second or so.
    const float walked = me().position.x - start.x;
    EXPECT_GT(walked, 8.5f);
    EXPECT_LT(walked, 11.0f);
    EXPECT_NEAR(me().position.z, start.z, 0.05f) << "straight ahead";
    EXPECT_NEAR(me().position.y, start.y, 0.05f) << "on even ground";
    EXPECT_FALSE(me().airborne);
    out.sounds.clear();

    in.held[BINDING_JUMP] = 1;
    frames(2);
    in.held[BINDING_JUMP] = 0;
    EXPECT_TRUE(me().airborne) << "left the ground";
    float highest = me().position.y;
    int landed_after = -1;
    for (int i = 0; i < 120 && landed_after < 0; ++i) {
        frame();
        highest = std::max(highest, me().position.y);
        if (!me().airborne)
            landed_after = i;
    }
    ASSERT_GE(landed_after, 0) << "never landed";
    EXPECT_GT(highest - start.y, 0.5f);
    EXPECT_NEAR(me().position.y, start.y, 0.05f) << "back on the same ground";
    const std::vector<sound_id> ids = sound_ids(out.sounds);
    const auto jump = std::find(ids.begin(), ids.end(), SOUND_JUMP);
    ASSERT_NE(jump, ids.end());
    EXPECT_NE(std::find(jump, ids.end(), SOUND_LAND), ids.end()) << "landing heard after the jump";
}

TEST_F(WorldScenario, a_rifle_shot_at_the_head_of_a_player_ahead_reports_the_head_hit)
{
    player_record& target = players[1];
    player_reset_slot(1);
    target.team = 1;
    target.position = target.view_position = above_ground(10);
    target.orientation = target.shown_orientation = {-1.0f, 0.0f, 0.0f};
    frames(60);  // the target comes to stand on the ground
    ASSERT_FALSE(target.airborne);

    camera_look_at(target.view_position + glm::vec3(0.0f, 1.1f, 0.0f));
    frames(60);  // the player's orientation eases onto the camera's
    const hit_result aimed = hit_scan({players, game_map}, local_player_id, camera_player_eye(me()), camera_direction(), PICK_RANGE);
    EXPECT_EQ(aimed.kind, HIT_PLAYER);
    EXPECT_EQ(aimed.player, 1);
    EXPECT_EQ(aimed.part, BODY_HEAD);
    EXPECT_EQ(crosshair_target.player, 1);
    EXPECT_EQ(crosshair_target.part, BODY_HEAD);

    out = {};
    in.primary = true;
    for (int i = 0; i < 30 && local_counters.clip == 10; ++i)
        frame();
    in.primary = false;
    ASSERT_EQ(local_counters.clip, 9) << "one shot";

    std::vector<uint8_t> ids;
    for (const packet_request& p : out.packets)
        ids.push_back(p.id);
    EXPECT_EQ(ids, (std::vector<uint8_t>{PACKET_BUTTONS, PACKET_ORIENTATION, PACKET_SHOT_HIT}));
    const auto hit = sole_packet<packet_shot_hit>(out);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->target, 1);
    EXPECT_EQ(hit->part, BODY_HEAD);
    EXPECT_TRUE(heard(out.sounds, SOUND_WHACK));
    EXPECT_TRUE(heard(out.sounds, SOUND_SEMISHOOT));

    // No frame has drawn the player here; its casing still leaves from the gun in its hands.
    const glm::vec3 eye = camera_player_eye(me());
    std::scoped_lock hold(particle_pool.lock);
    int casings = 0;
    for (uint32_t i = 0; i < particle_pool.count(); ++i) {
        if (particle_pool[i].kind != WEAPON_RIFLE)
            continue;
        ++casings;
        EXPECT_LT(glm::distance(particle_pool[i].position, eye), 1.0f);
    }
    EXPECT_EQ(casings, 1);
}

TEST_F(WorldScenario, a_block_built_and_dug_changes_the_map_only_when_the_server_answers)
{
    const glm::ivec3 free_cell = {ground.x + 5, ground.y, ground.z - 1};
    const glm::ivec3 ground_cell = {ground.x + 5, ground.y, ground.z};
    me().tool = TOOL_BLOCK;
    camera_look_at(ground_top(5));
    in.primary = true;
    frames(2);
    in.primary = false;

    const auto build = sole_packet<packet_block_edit>(out);
    ASSERT_TRUE(build) << "one request to build";
    EXPECT_EQ(build->action, EDIT_BUILD);
    EXPECT_EQ(glm::ivec3(build->x, build->y, build->z), free_cell);
    EXPECT_EQ(local_counters.blocks, 9);
    EXPECT_FALSE(solid(free_cell)) << "the map waits for the server";

    server_echoes(*build);
    EXPECT_TRUE(solid(free_cell));
    EXPECT_TRUE(heard(block_physics_outbox().sounds, SOUND_BUILD));
    auto stale = stale_take();
    ASSERT_EQ(stale.size(), 1u);
    EXPECT_EQ(stale[0].columns, (std::vector<std::array<int, 2>>{{free_cell.x, free_cell.y}}));

    out = {};
    me().tool = TOOL_SPADE;
    in.secondary = true;
    for (int i = 0; i < 90 && out.packets.empty(); ++i)
        frame();
    in.secondary = false;
    const auto dig = sole_packet<packet_block_edit>(out);
    ASSERT_TRUE(dig) << "one request to dig";
    EXPECT_EQ(dig->action, EDIT_DIG);
    EXPECT_EQ(glm::ivec3(dig->x, dig->y, dig->z), free_cell) << "the block built is in the way";
    EXPECT_TRUE(solid(free_cell));

    server_echoes(*dig);
    EXPECT_FALSE(solid(free_cell));
    EXPECT_FALSE(solid(ground_cell)) << "a dig takes the cell below too";
    stale = stale_take();
    ASSERT_FALSE(stale.empty());
    for (const stale_columns& edit : stale)
        EXPECT_EQ(edit.columns, (std::vector<std::array<int, 2>>{{free_cell.x, free_cell.y}}));
}

TEST_F(WorldScenario, a_thrown_grenade_bounces_and_explodes_at_its_fuse)
{
    me().tool = TOOL_GRENADE;
    camera_look_at(ground_top(8));
    frames(30);  // the aim settles
    click(true, true);
    EXPECT_TRUE(heard(out.sounds, SOUND_PIN));
    frames(30);
    click(true, false);
    const double thrown_at = scenario_now;

    const auto thrown = sole_packet<packet_grenade_thrown>(out);
    ASSERT_TRUE(thrown) << "one grenade thrown";
    EXPECT_NEAR(thrown->fuse, 2.5f, 0.02f);
    EXPECT_EQ(local_counters.grenades, 2);
    {
        std::scoped_lock hold(grenade_pool.lock);
        ASSERT_EQ(grenade_pool.count(), 1u);
    }

    out.sounds.clear();
    double exploded_at = -1;
    int bounces_before = 0;
    for (int i = 0; i < 240 && exploded_at < 0; ++i) {
        frame();
        const std::vector<sound_id> ids = sound_ids(out.sounds);
        if (std::find(ids.begin(), ids.end(), SOUND_EXPLODE) != ids.end())
            exploded_at = scenario_now;
        else
            bounces_before = static_cast<int>(std::count(ids.begin(), ids.end(), SOUND_GRENADEBOUNCE));
    }
    ASSERT_GE(exploded_at, 0) << "never went off";
    EXPECT_GT(bounces_before, 0) << "bounced off the ground first";
    EXPECT_NEAR(exploded_at - thrown_at, thrown->fuse, 2.5 * FRAME);
    std::scoped_lock hold(grenade_pool.lock);
    EXPECT_EQ(grenade_pool.count(), 0u);
}

}  // namespace
