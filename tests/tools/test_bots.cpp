/*
 * Plays simulated matches and checks the bots through player state and the packets that pile up in
 * the match's outbox. A fixture builds a flat or generated map, initialises a match on it and
 * advances it in fixed ticks. Tests place bots, targets, walls and the enemy intel, run for some
 * simulated seconds, then look at the result. The map is a single global that the fixture replaces
 * and its destructor empties, so two fixtures must not exist at once.
 */
#include "bots.h"
#include "match.h"

#include "world/gamestate.h"
#include "mapgen.h"
#include "protocol/packets.h"
#include "world/voxelmap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double STEP = 1.0 / 30.0;  // the server's tick in these tests
constexpr int GROUND = 40;           // z of the flat maps' top layer
// Standing on the ground puts the eye 2.25 above it.
constexpr float EYE_Z = GROUND - 2.25f;

// Flat ground: every column one span from GROUND down, one colour on top.
std::vector<uint8_t> flat_vxl()
{
    std::vector<uint8_t> vxl;
    vxl.reserve(MAP_SIZE_X * MAP_SIZE_Y * 8);
    // Eight bytes a column: four describe the span, with GROUND as both first and last coloured
    // layer, and four hold that layer's colour.
    for (uint32_t i = 0; i < MAP_SIZE_X * MAP_SIZE_Y; ++i)
        vxl.insert(vxl.end(), {0, GROUND, GROUND, 0, 0x30, 0xA0, 0x40, 0x7F});
    return vxl;
}

// A match on game_map, which the physics and the voxel walk read; left empty afterwards.
struct match_fixture {
    // Refers to the global instead of copying it, so blocks a test sets through map are the ones
    // the match and the physics see.
    voxel_map& map = game_map;
    std::unique_ptr<match_state> match = std::make_unique<match_state>();

    explicit match_fixture(uint32_t seed, bool generated = false)
    {
        // The old map is released first, and the new one has to be complete before match_init
        // receives it.
        voxel_map_free(&map);
        if (generated) {
            mapgen_build(&map, seed);
        } else {
            const std::vector<uint8_t> vxl = flat_vxl();
            voxel_map_create(&map, MAP_SIZE_X, MAP_SIZE_Y, MAP_SIZE_Z, vxl.data(), vxl.size());
        }
        match_init(*match, &map, match_rules{}, seed);
    }
    ~match_fixture()
    {
        voxel_map_free(&map);
        voxel_map_create(&map, MAP_SIZE_X, MAP_SIZE_Y, MAP_SIZE_Z, nullptr, 0);
    }

    // One server tick, in the server's order.
    void step()
    {
        bots_step(*match, STEP);
        match_move(*match, STEP);
        match_tick(*match, STEP);
    }

    match_player& player(int slot) { return match->players[slot]; }

    void accuracy(float value)
    {
        bot_settings settings;
        settings.accuracy = value;
        bots_configure(*match, settings);
    }

    // Moves the bot well away from its base (no resupply there) and buries the enemy intel
    // under its feet, out of reach: with nothing to fetch, it stands and fights.
    glm::vec3 hold_still(int bot)
    {
        const int team = player(bot).team;
        const glm::vec3 at = {match->base[team].x + 0.5f, match->base[team].y + 60.5f, EYE_Z};
        player(bot).position = at;
        // z grows downwards: GROUND + 3 is layer 43, three below the surface, while the bot's eye
        // is at 37.75.
        match->intel[1 - team] = {at.x, at.y, GROUND + 3};
        return at;
    }

    // A player that nothing moves: joined, standing on the flat ground at (x, y).
    int add_target(int team, float x, float y)
    {
        const int slot = match_connect(*match);
        match_join(*match, slot, team, WEAPON_RIFLE, "Target", DEFAULT_BLOCK_COLOR);
        // Placed after joining, so that this position has the last word over the spawn point.
        match_set_position(*match, slot, {x, y, EYE_Z});
        return slot;
    }

    // Counts simulated time: 2 seconds are about 60 ticks, and a fraction of a tick is dropped.
    void run(double seconds)
    {
        for (int i = 0; i < static_cast<int>(seconds / STEP); ++i)
            step();
    }

    // Runs until done() or the time is up; whether done() came true.
    template <typename F> bool run_until(double seconds, F done)
    {
        for (int i = 0; i < static_cast<int>(seconds / STEP); ++i) {
            step();
            // Tested after the tick, so a condition that already holds still costs one.
            if (done())
                return true;
        }
        return false;
    }

    // Copies out the packets whose first byte is id. The fixture does not clear the outbox, so the
    // result reaches back to the start of the match and repeated calls return the earlier packets
    // again.
    std::vector<std::vector<uint8_t>> packets(uint8_t id) const
    {
        std::vector<std::vector<uint8_t>> found;
        for (const match_event& e : match->outbox)
            if (!e.packet.empty() && e.packet[0] == id)
                found.push_back(e.packet);
        return found;
    }
};

// Horizontal distance; height is left out, so eye level against ground level adds nothing.
float across(glm::vec3 a, glm::vec3 b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

// Skips the id byte and decodes the rest as T, so T must be the type that belongs to the packet's
// id. The check is an EXPECT because ASSERT cannot be used in a function that returns a value.
template <typename T> T read_payload(const std::vector<uint8_t>& packet)
{
    T message{};
    EXPECT_TRUE(packet_read(std::span<const uint8_t>(packet).subspan(1), message));
    return message;
}

// --- walking and the intel ---

TEST(BotsWalk, bot_on_flat_map_walks_to_the_enemy_intel_and_brings_it_home)
{
    match_fixture f(7);
    const int bot = match_add_bot(*f.match, "Walker", 0, WEAPON_RIFLE);
    ASSERT_GE(bot, 0);
    // The enemy intel 40 units east of the spawn, the base where it always is.
    f.match->intel[1] = f.match->intel_home[1] = {f.player(bot).position.x + 40, f.player(bot).position.y, GROUND};
    const float start = across(f.player(bot).position, f.match->intel[1]);

    f.run(2.0);
    EXPECT_LT(across(f.player(bot).position, f.match->intel[1]), start - 8) << "walking, not standing";
    EXPECT_NEAR(f.player(bot).position.z, EYE_Z, 0.05f) << "on the ground";

    ASSERT_TRUE(f.run_until(30.0, [&] { return f.match->intel_carrier[1] == bot; })) << "took the intel";
    ASSERT_TRUE(f.run_until(60.0, [&] { return f.match->team_score[0] == 1; })) << "captured it at the base";
    EXPECT_LT(across(f.player(bot).position, f.match->base[0]), f.match->rules.intel_radius + 1);
}

TEST(BotsWalk, bot_climbs_a_step_and_digs_through_a_wall)
{
    match_fixture f(8);
    const int bot = match_add_bot(*f.match, "Climber", 0, WEAPON_RIFLE);
    const glm::vec3 start = f.player(bot).position;
    f.match->intel[1] = f.match->intel_home[1] = {start.x + 30, start.y, GROUND};
    // A one-block step 6 units ahead, then a wall eight blocks high across the way.
    for (int y = -20; y <= 20; ++y) {
        // The ground rises by one layer from 6 to 29 units ahead, and on it stands a wall 3 thick,
        // 8 high and 41 wide, from z 31 to 38.
        const int cy = static_cast<int>(start.y) + y;
        for (int x = 6; x < 30; ++x)
            voxel_map_set_block(&f.map, static_cast<int>(start.x) + x, cy, GROUND - 1, 0x808080);
        for (int z = GROUND - 9; z < GROUND - 1; ++z)
            for (int x = 14; x < 17; ++x)
                voxel_map_set_block(&f.map, static_cast<int>(start.x) + x, cy, z, 0x808080);
    }
    ASSERT_TRUE(f.run_until(8.0, [&] { return f.player(bot).position.x > start.x + 8; }));
    EXPECT_NEAR(f.player(bot).position.z, EYE_Z - 1, 0.1f) << "stands on the step";

    ASSERT_TRUE(f.run_until(40.0, [&] { return f.match->intel_carrier[1] == bot; })) << "through the wall";
    // Reaching the intel could also mean walking around the wall, so the packets must show a dig.
    bool dug = false;
    for (const auto& packet : f.packets(PACKET_BLOCK_EDIT))
        dug |= read_payload<packet_block_edit>(packet).action == MATCH_DIG;
    EXPECT_TRUE(dug);
}

TEST(BotsWalk, scripted_start_places_the_first_bot_and_waits_for_a_player)
{
    match_fixture f(10);
    bot_settings settings;
    settings.first_place = glm::vec3(200.5f, 300.5f, EYE_Z);
    settings.wait_for_players = true;
    // Set before the bots are added, because first_place applies to the first of them.
    bots_configure(*f.match, settings);
    const int first = match_add_bot(*f.match, "First", 1, WEAPON_RIFLE);
    const int second = match_add_bot(*f.match, "Second", 1, WEAPON_RIFLE);
    const glm::vec3 second_spawn = f.player(second).position;

    f.run(3.0);
    EXPECT_LT(across(f.player(first).position, *settings.first_place), 0.01f) << "placed, and still";
    EXPECT_LT(across(f.player(second).position, second_spawn), 0.01f) << "spawned where the match put it";
    EXPECT_TRUE(f.packets(PACKET_KEYS).empty());

    f.add_target(0, 20.5f, 20.5f);  // far out of sight
    f.run(2.0);
    EXPECT_GT(across(f.player(first).position, *settings.first_place), 5.0f) << "off once a player is in";
}

// --- fighting ---

TEST(BotsFight, enemy_in_sight_is_shot_and_one_behind_a_wall_is_not)
{
    struct wall_case {
        const char* name;
        bool wall;
    };
    for (const wall_case c : {wall_case{"open ground", false}, wall_case{"wall between", true}}) {
        SCOPED_TRACE(c.name);
        match_fixture f(3);
        const int bot = match_add_bot(*f.match, "Shooter", 0, WEAPON_RIFLE);
        f.accuracy(1.0f);
        const glm::vec3 at = f.hold_still(bot);
        const int target = f.add_target(1, at.x + 20, at.y);
        // The wall stands halfway, 7 wide and 6 high. Its top layer is z 34, above both eyes at
        // 37.75, so the straight line between the players is blocked.
        if (c.wall)
            for (int y = -3; y <= 3; ++y)
                for (int z = GROUND - 6; z < GROUND; ++z)
                    voxel_map_set_block(&f.map, static_cast<int>(at.x) + 10, static_cast<int>(at.y) + y, z, 0x808080);

        f.run(3.0);
        // Checked twice, from the packets and from the player's own state; death counts as a hit
        // in both.
        const bool hurt = !f.packets(PACKET_DAMAGE).empty() || !f.player(target).alive;
        EXPECT_EQ(hurt, !c.wall);
        EXPECT_EQ(f.player(target).hp < MATCH_HEALTH || !f.player(target).alive, !c.wall);
        if (!c.wall) {
            EXPECT_LT(f.player(bot).clip, 10) << "the shots came out of the magazine";
            // The target stands due east, so a bot that aims at it faces close to +x.
            EXPECT_GT(f.player(bot).orientation.x, 0.95f) << "turned to the target";
        }
    }
}

TEST(BotsFight, fire_rate_follows_the_weapon_and_reloads_refill_the_clip)
{
    struct weapon_case {
        int weapon;
        // A window of one second can hold one shot more than the delay suggests: at 0.5 s apart,
        // shots at 0, 0.5 and 1.0 make 3.
        int max_shots_in_a_second;  // shot delay 0.5 s, 0.1 s, 1 s
    };
    for (const weapon_case c : {weapon_case{WEAPON_RIFLE, 3}, {WEAPON_SMG, 11}, {WEAPON_SHOTGUN, 2}}) {
        SCOPED_TRACE(c.weapon);
        match_fixture f(4);
        f.match->rules.damage = {};  // the target survives every shot
        const int bot = match_add_bot(*f.match, "Gunner", 0, c.weapon);
        f.accuracy(0.0f);
        const glm::vec3 at = f.hold_still(bot);
        f.add_target(1, at.x + 15, at.y);

        f.run(1.0);  // sees, turns, reacts
        const int before = f.player(bot).clip;
        f.run(1.0);
        // A reload inside the window would refill the clip and spoil this difference, so it is
        // taken early in the fight.
        const int shots = before - f.player(bot).clip;
        EXPECT_GE(shots, 1);
        EXPECT_LE(shots, c.max_shots_in_a_second);

        f.run(20.0);
        EXPECT_GT(f.player(bot).clip + f.player(bot).reserve, 0) << "still armed";
        EXPECT_FALSE(f.packets(PACKET_RELOAD).empty()) << "emptied the magazine and reloaded";
    }
}

TEST(BotsFight, grenade_thrown_at_an_enemy_in_range_goes_off_near_it)
{
    for (const float range : {12.0f, 20.0f, 30.0f}) {
        SCOPED_TRACE(range);
        match_fixture f(9);
        // Bullets and blasts do no harm here, so the target is still standing when the grenade
        // goes off.
        f.match->rules.damage = {};
        f.match->rules.grenade_damage = 0;
        const int bot = match_add_bot(*f.match, "Thrower", 0, WEAPON_RIFLE);
        const glm::vec3 at = f.hold_still(bot);
        const int target = f.add_target(1, at.x + range, at.y);

        ASSERT_TRUE(f.run_until(40.0, [&] { return !f.packets(PACKET_GRENADE_THROWN).empty(); }));
        std::vector<packet_block_edit> blasts;
        // The blast comes some ticks after the throw. The lambda scans the outbox from its start
        // and ends the run on the first tick that shows a blast, so blasts[0] is the earliest.
        ASSERT_TRUE(f.run_until(5.0, [&] {
            for (const auto& packet : f.packets(PACKET_BLOCK_EDIT))
                if (read_payload<packet_block_edit>(packet).action == MATCH_GRENADE_BLAST)
                    blasts.push_back(read_payload<packet_block_edit>(packet));
            return !blasts.empty();
        }));
        // Packets carry block coordinates; half a unit more gives the block's centre.
        const glm::vec3 blast = {blasts[0].x + 0.5f, blasts[0].y + 0.5f, blasts[0].z + 0.5f};
        EXPECT_LT(across(blast, f.player(target).position), 6.0f) << "thrown far enough, not too far";
    }
}

// --- block counts and the map's edges ---

TEST(BotsEdits, cover_is_built_only_with_blocks_to_spare)
{
    struct blocks_case {
        int blocks;
        int max_builds;
    };
    // Ten blocks are kept in reserve: with 0 or 10 none may be built, and 12 allows 12 - 10 = 2.
    for (const blocks_case c : {blocks_case{0, 0}, {10, 0}, {12, 2}}) {
        SCOPED_TRACE(c.blocks);
        match_fixture f(5);
        f.match->rules.damage = {};
        const int bot = match_add_bot(*f.match, "Builder", 0, WEAPON_RIFLE);
        f.player(bot).blocks = c.blocks;
        const glm::vec3 at = f.hold_still(bot);
        f.add_target(1, at.x + 20, at.y);

        f.run(60.0);
        int builds = 0;
        for (const auto& packet : f.packets(PACKET_BLOCK_EDIT))
            builds += read_payload<packet_block_edit>(packet).action == MATCH_BUILD;
        // An upper bound, because building cover is the bot's choice; the block count after it is
        // exact, at one block a build.
        EXPECT_LE(builds, c.max_builds);
        EXPECT_EQ(f.player(bot).blocks, c.blocks - builds);
        EXPECT_EQ(f.match->bots.refused, 0);
    }
}

TEST(BotsEdits, bot_walled_in_at_the_map_corner_digs_its_way_out_inside_the_map)
{
    match_fixture f(6);
    const int bot = match_add_bot(*f.match, "Corner", 0, WEAPON_RIFLE);
    f.player(bot).position = {0.5f, 0.5f, EYE_Z};
    // The goal across the corner, beyond walls on both open sides.
    f.match->intel[1] = {0.5f, 40.5f, GROUND};
    // Two walls 12 high, at x = 3 and y = 3, close off a space of 3 by 3 columns; the map's edges
    // form the other two sides.
    for (int i = 0; i < 4; ++i)
        for (int z = GROUND - 12; z < GROUND; ++z) {
            voxel_map_set_block(&f.map, i, 3, z, 0x808080);
            voxel_map_set_block(&f.map, 3, i, z, 0x808080);
        }

    ASSERT_TRUE(f.run_until(30.0, [&] { return f.player(bot).position.y > 5; })) << "out of the box";
    const auto edits = f.packets(PACKET_BLOCK_EDIT);
    EXPECT_FALSE(edits.empty()) << "stuck in the box, it digs";
    for (const auto& packet : edits) {
        const packet_block_edit e = read_payload<packet_block_edit>(packet);
        EXPECT_TRUE(e.x >= 0 && e.x < 512 && e.y >= 0 && e.y < 512 && e.z >= 1 && e.z <= 60)
            << e.x << "," << e.y << "," << e.z;
    }
    EXPECT_EQ(f.match->bots.refused, 0);
}

// --- many bots ---

struct soak_result {
    std::vector<uint8_t> outbox;  // every packet, concatenated
    int kills = 0;
    int edits = 0;
    int pickups = 0;
};

// 32 bots on a generated map; every tick checks the rules' limits and the map's bounds.
void soak(uint32_t seed, double seconds, soak_result& r)
{
    // Results go out through r because the ASSERT macros return from the function on failure,
    // which compiles only where it returns void.
    match_fixture f(seed, true);
    for (int i = 0; i < MATCH_PLAYERS; ++i)
        EXPECT_GE(match_add_bot(*f.match, "Bot" + std::to_string(i), -1, i % 3), 0);
    for (int step = 0; step < static_cast<int>(seconds / STEP); ++step) {
        f.step();
        for (const match_event& e : f.match->outbox) {
            // Saved before the outbox is cleared below, so that two runs can be compared as a
            // whole.
            r.outbox.insert(r.outbox.end(), e.packet.begin(), e.packet.end());
            r.kills += e.packet[0] == PACKET_KILL;
            r.pickups += e.packet[0] == PACKET_INTEL_TAKEN;
            if (e.packet[0] == PACKET_BLOCK_EDIT) {
                const packet_block_edit b = read_payload<packet_block_edit>(e.packet);
                r.edits++;
                EXPECT_TRUE(b.x >= 0 && b.x < 512 && b.y >= 0 && b.y < 512 && b.z >= 0 && b.z <= 63);
            }
        }
        // Emptied after the tick, so a packet is counted once and the outbox stays small over a
        // long run.
        f.match->outbox.clear();
        for (const match_player& p : f.match->players) {
            if (!p.alive)
                continue;
            const glm::vec3 at = p.position;
            ASSERT_TRUE(std::isfinite(at.x) && std::isfinite(at.y) && std::isfinite(at.z));
            // A negative z is above the map's top layer. Some of that is allowed, since the eye is
            // 2.25 above the block a player stands on.
            ASSERT_TRUE(at.x >= 0 && at.x < 512 && at.y >= 0 && at.y < 512 && at.z > -8 && at.z < 64)
                << p.name << " at " << at.x << "," << at.y << "," << at.z;
            ASSERT_TRUE(p.blocks >= 0 && p.blocks <= MATCH_BLOCKS && p.grenades >= 0 && p.clip >= 0 && p.reserve >= 0);
        }
    }
    EXPECT_EQ(f.match->bots.refused, 0);
}

TEST(BotsMatch, thirty_two_bots_stay_on_the_map_and_inside_the_rules_and_replay_alike)
{
    soak_result first, again;
    soak(11, 120.0, first);
    // These counts give the comparison below its meaning: two runs in which nothing happens would
    // also be equal.
    EXPECT_GT(first.kills, 5) << "they fight";
    EXPECT_GT(first.edits, 0);
    EXPECT_GT(first.pickups, 0) << "they go for the intel";

    // Nothing may carry over from the first run, as soak builds a new map and match from the seed.
    soak(11, 120.0, again);
    EXPECT_TRUE(first.outbox == again.outbox) << "the same seed plays the same match";
}

} // namespace
