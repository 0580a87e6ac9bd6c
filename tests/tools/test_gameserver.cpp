/*
 * Checks the match rules by calling the match functions directly, then checks a running server
 * through ENet clients on loopback. The rule tests set up player fields, make a match call or tick
 * the clock, and read the result from the match state and from its outbox of encoded packets.
 * Their fixture rebuilds the global game_map and the match before each test, so edits don't carry
 * over. The place and movement tests give the match a map of its own. The loopback tests run
 * server and clients in turns on one thread, so nothing arrives unless their polling loop is
 * running.
 */
#include "match.h"
#include "server.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>

#include <enet/enet.h>
#include <gtest/gtest.h>
#include <libdeflate.h>

#include "mapgen.h"
#include "world/gamestate.h"
#include "world/voxelmap.h"

namespace {

using bytes = std::vector<uint8_t>;

// Height grows downward: GROUND_Z - 1 is the air cell resting on the surface, and GROUND_Z + 1 is
// already buried.
constexpr int GROUND_Z = 40;
constexpr uint8_t RED = 0, BLUE = 1;

// A flat VXL map: every column solid from z = GROUND_Z down, one coloured top voxel.
bytes flat_map_vxl()
{
    bytes vxl;
    vxl.reserve(MAP_SIZE_X * MAP_SIZE_Y * 8);
    // Each column takes eight bytes, a four-byte span header and one colour, which is what the
    // reserve above counts on. The span starts and ends at GROUND_Z, so just that voxel carries a
    // colour, and the ground below it is solid without one.
    for (uint32_t i = 0; i < MAP_SIZE_X * MAP_SIZE_Y; i++)
        vxl.insert(vxl.end(), {0, GROUND_Z, GROUND_Z, 0, 0x40, 0x80, 0x40, 0x7F});
    return vxl;
}

void load_flat_map()
{
    // Built on the first call and reused, because the map is loaded again for each test and for
    // each row of one table.
    static const bytes vxl = flat_map_vxl();
    // The previous map has to be released before game_map is filled again. A failed assertion
    // below leaves just this helper, not the test that called it.
    voxel_map_free(&game_map);
    ASSERT_TRUE(voxel_map_create(&game_map, MAP_SIZE_X, MAP_SIZE_Y, MAP_SIZE_Z, vxl.data(), vxl.size()));
}

// The events of one packet id in the outbox, decoded.
template <class T>
std::vector<T> events_of(const match_state& m)
{
    // Packets with another id, and packets whose payload doesn't decode, are left out. A size
    // check on the result therefore also shows that the packets could be read. The first byte is
    // the id, so decoding starts at the second.
    std::vector<T> out;
    for (const match_event& e : m.outbox)
        if (!e.packet.empty() && e.packet[0] == T::id)
            if (T value; packet_read(std::span(e.packet).subspan(1), value))
                out.push_back(value);
    return out;
}

// Two players on a flat map: a rifleman of team 0 and a target of team 1 standing apart.
class MatchRules : public ::testing::Test {
protected:
    void SetUp() override
    {
        gamestate_reset();
        load_flat_map();
        // The match works on game_map through this pointer, so tests may edit or reload the global
        // map afterwards and the match sees the change. The fixed seed keeps the places the same
        // from run to run.
        match_init(m, &game_map, match_rules{}, 7);
        shooter = join(RED, WEAPON_RIFLE);
        target = join(BLUE, WEAPON_RIFLE);
        // Joining produces events of its own. Clearing them lets a test count just what it caused.
        m.outbox.clear();
    }

    int join(int team, int weapon)
    {
        // The check below is EXPECT rather than ASSERT because a fatal assertion can't be used in
        // a function that returns a value.
        const int slot = match_connect(m);
        EXPECT_TRUE(match_join(m, slot, team, weapon, "p" + std::to_string(slot), DEFAULT_BLOCK_COLOR));
        return slot;
    }

    // Puts a player's feet on the ground at (x, y).
    void stand(int slot, float x, float y)
    {
        // A position is the eye, 2.25 above the feet, so standing on z = 40 means a position of
        // 37.75.
        m.players[slot].position = {x, y, GROUND_Z - 2.25f};
    }

    // Runs the match in ticks of 0.05 seconds. The small tolerance keeps rounding in the running
    // sum from adding a tick: 0.2 seconds gives exactly four, and 4.9 gives 98.
    void advance(double seconds)
    {
        for (double t = 0; t < seconds - 1e-9; t += 0.05)
            match_tick(m, 0.05);
    }

    // GoogleTest builds a new fixture object for each test, so changed rules, scores and slots end
    // with the test that set them.
    match_state m;
    int shooter = -1;
    int target = -1;
};

// --- damage and death ---

TEST_F(MatchRules, damage_by_weapon_and_part)
{
    // One hit and its expected outcome. The health is what remains of 100, so a rifle shot to the
    // torso, leaving 51, costs 49.
    struct row {
        int weapon;
        int tool;
        int part;
        bool accepted;
        int health;
    };
    // No accepted row costs the full 100, so the target stays alive for the next one. The rifle
    // headshot kills and is tested separately.
    const row rows[] = {
        {WEAPON_RIFLE, TOOL_GUN, MATCH_PART_TORSO, true, 51},
        {WEAPON_RIFLE, TOOL_GUN, MATCH_PART_ARMS, true, 67},
        {WEAPON_RIFLE, TOOL_GUN, MATCH_PART_LEGS, true, 67},
        {WEAPON_SMG, TOOL_GUN, MATCH_PART_TORSO, true, 71},
        {WEAPON_SMG, TOOL_GUN, MATCH_PART_HEAD, true, 25},
        {WEAPON_SHOTGUN, TOOL_GUN, MATCH_PART_TORSO, true, 73},
        {WEAPON_SHOTGUN, TOOL_GUN, MATCH_PART_LEGS, true, 84},
        {WEAPON_SMG, TOOL_SPADE, MATCH_PART_SPADE, true, 20},
        {WEAPON_RIFLE, TOOL_GUN, MATCH_PART_SPADE, false, 100},   // a spade blow needs the spade
        {WEAPON_RIFLE, TOOL_SPADE, MATCH_PART_TORSO, false, 100},  // a shot needs the gun
        {WEAPON_RIFLE, TOOL_GUN, 5, false, 100},
    };
    for (const row& r : rows) {
        // Restoring full health makes the rows independent of their order.
        m.players[target].hp = 100;
        m.players[shooter].weapon = uint8_t(r.weapon);
        m.players[shooter].tool = uint8_t(r.tool);
        m.outbox.clear();
        EXPECT_EQ(match_hit(m, shooter, target, r.part), r.accepted) << r.weapon << " " << r.part;
        EXPECT_EQ(m.players[target].hp, r.health) << r.weapon << " " << r.part;
        const auto damage = events_of<packet_damage>(m);
        // Stops the test on a wrong count, since damage[0] is read just below.
        ASSERT_EQ(damage.size(), r.accepted ? 1u : 0u);
        if (r.accepted) {
            EXPECT_EQ(damage[0].health, r.health);
            // The damage packet goes to the victim alone, and it is the first event the hit puts
            // out.
            EXPECT_EQ(m.outbox[0].audience, MATCH_TO_PLAYER);
            EXPECT_EQ(m.outbox[0].player, target);
        }
    }
}

TEST_F(MatchRules, teammates_and_the_dead_are_not_hurt)
{
    const int mate = join(RED, WEAPON_RIFLE);
    EXPECT_FALSE(match_hit(m, shooter, mate, MATCH_PART_HEAD));
    EXPECT_EQ(m.players[mate].hp, 100);
    // The rule is consulted at each hit, so changing it in the middle of a match takes effect at
    // once.
    m.rules.friendly_fire = true;
    EXPECT_TRUE(match_hit(m, shooter, mate, MATCH_PART_TORSO));
    match_kill(m, target, target, MATCH_KILL_FALL);
    // Death blocks both directions: a dead player can't be hit, and can't hit either.
    EXPECT_FALSE(match_hit(m, shooter, target, MATCH_PART_TORSO));
    EXPECT_FALSE(match_hit(m, target, shooter, MATCH_PART_TORSO));
}

TEST_F(MatchRules, a_kill_scores_and_the_victim_respawns_after_the_delay)
{
    ASSERT_TRUE(match_hit(m, shooter, target, MATCH_PART_HEAD));
    const auto kills = events_of<packet_kill>(m);
    ASSERT_EQ(kills.size(), 1u);
    EXPECT_EQ(kills[0].victim, target);
    EXPECT_EQ(kills[0].killer, shooter);
    EXPECT_EQ(kills[0].kind, MATCH_KILL_HEADSHOT);
    EXPECT_EQ(kills[0].respawn, 5);
    EXPECT_EQ(m.players[shooter].score, 1);
    EXPECT_FALSE(m.players[target].alive);

    m.outbox.clear();
    // The two advances bracket the five-second delay: at 4.9 seconds the victim is still dead, at
    // 5.1 it has respawned.
    advance(4.9);
    EXPECT_FALSE(m.players[target].alive);
    EXPECT_TRUE(events_of<packet_spawn>(m).empty());
    advance(0.2);
    ASSERT_TRUE(m.players[target].alive);
    EXPECT_EQ(m.players[target].hp, 100);
    const auto spawns = events_of<packet_spawn>(m);
    ASSERT_EQ(spawns.size(), 1u);
    EXPECT_EQ(spawns[0].player, target);
    EXPECT_EQ(spawns[0].team, BLUE);
    // In the team's own area, standing on the ground.
    EXPECT_LT(std::abs(spawns[0].position.x - m.base[BLUE].x), 14.0f);
    // The spawn height is 40 - 2.4 = 37.6, slightly above the standing eye height of 37.75.
    EXPECT_FLOAT_EQ(spawns[0].position.z, GROUND_Z - 2.4f);
}

// --- capture the flag ---

TEST_F(MatchRules, intel_is_taken_by_touch_and_captured_at_the_own_base)
{
    // A copy of the starting place, kept to show later that the capture puts the intel back there.
    const glm::vec3 enemy_intel = m.intel[BLUE];
    stand(shooter, enemy_intel.x, enemy_intel.y);
    match_tick(m, 0.05);
    EXPECT_EQ(m.intel_carrier[BLUE], shooter);
    ASSERT_EQ(events_of<packet_intel_taken>(m).size(), 1u);
    // The flag bit belongs to the team whose intel is being carried, not to the carrier's team:
    // team 1's intel gives 1 << 1 = 2.
    EXPECT_EQ(match_state_packet(m, target).ctf.intel_flags, 1 << BLUE);

    m.outbox.clear();
    stand(shooter, m.base[RED].x, m.base[RED].y);
    match_tick(m, 0.05);
    EXPECT_EQ(m.team_score[RED], 1);
    // A capture is worth one point to the team but ten to the player.
    EXPECT_EQ(m.players[shooter].score, 10);
    EXPECT_EQ(m.intel_carrier[BLUE], MATCH_NOBODY);
    EXPECT_EQ(m.intel[BLUE], enemy_intel);
    const auto scored = events_of<packet_intel_scored>(m);
    ASSERT_EQ(scored.size(), 1u);
    EXPECT_EQ(scored[0].winning, 0);
    const auto placed = events_of<packet_object_place>(m);
    ASSERT_EQ(placed.size(), 1u);
    // The object number of an intel is the index of the team that owns it.
    EXPECT_EQ(placed[0].object, BLUE);
}

TEST_F(MatchRules, own_intel_is_not_taken_and_a_carrier_drops_it_on_death)
{
    stand(target, m.intel[BLUE].x, m.intel[BLUE].y);
    match_tick(m, 0.05);
    EXPECT_EQ(m.intel_carrier[BLUE], MATCH_NOBODY);

    stand(shooter, m.intel[BLUE].x, m.intel[BLUE].y);
    match_tick(m, 0.05);
    ASSERT_EQ(m.intel_carrier[BLUE], shooter);
    // Moves the carrier without a tick, so that the drop point can't be mistaken for the place
    // where the intel was taken.
    stand(shooter, 300.5f, 200.5f);
    m.outbox.clear();
    m.players[target].tool = TOOL_SPADE;
    // A spade blow costs 80, so the first leaves 20 health and the second kills.
    match_hit(m, target, shooter, MATCH_PART_SPADE);
    match_hit(m, target, shooter, MATCH_PART_SPADE);
    EXPECT_EQ(m.intel_carrier[BLUE], MATCH_NOBODY);
    const auto dropped = events_of<packet_intel_dropped>(m);
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].player, shooter);
    // The intel lands at ground height, z = 40, below the dead carrier's feet column, not at the
    // eye height of 37.75.
    EXPECT_EQ(dropped[0].position, glm::vec3(300.5f, 200.5f, GROUND_Z));
    EXPECT_EQ(m.intel[BLUE], dropped[0].position);
}

TEST_F(MatchRules, the_winning_capture_resets_scores_and_intel)
{
    // With a limit of two and one point already scored, the next capture wins.
    m.rules.capture_limit = 2;
    m.team_score[RED] = 1;
    // Team 1 holds team 0's intel somewhere in the field while team 0 captures.
    stand(target, m.intel[RED].x, m.intel[RED].y);
    match_tick(m, 0.05);
    // Takes the carrier away from the bases, so its intel is still held when the other team wins.
    stand(target, 200.5f, 256.5f);
    stand(shooter, m.intel[BLUE].x, m.intel[BLUE].y);
    match_tick(m, 0.05);
    stand(shooter, m.base[RED].x, m.base[RED].y);
    m.outbox.clear();
    match_tick(m, 0.05);
    const auto scored = events_of<packet_intel_scored>(m);
    ASSERT_EQ(scored.size(), 1u);
    EXPECT_EQ(scored[0].winning, 1);
    // The winning point doesn't remain visible: the score goes from 1 back to 0 within the same
    // tick, and the scored packet is what reports the win.
    EXPECT_EQ(m.team_score, (std::array<int, 2>{0, 0}));
    EXPECT_EQ(m.intel_carrier, (std::array<int, 2>{MATCH_NOBODY, MATCH_NOBODY}));
    EXPECT_EQ(m.intel, m.intel_home);
    // Both intels are placed again, including the one that was still being carried.
    EXPECT_EQ(events_of<packet_object_place>(m).size(), 2u);
}

TEST_F(MatchRules, resupply_at_the_own_base_at_most_once_per_interval)
{
    // A reference to the live player, so the checks below read what each tick has just written.
    match_player& p = m.players[shooter];
    p.hp = 40;
    p.blocks = 3;
    p.grenades = 0;
    p.reserve = 0;
    stand(shooter, m.base[BLUE].x, m.base[BLUE].y);
    match_tick(m, 0.05);
    EXPECT_EQ(p.hp, 40);  // the enemy base gives nothing

    stand(shooter, m.base[RED].x, m.base[RED].y);
    match_tick(m, 0.05);
    EXPECT_EQ(p.hp, 100);
    EXPECT_EQ(p.blocks, 50);
    EXPECT_EQ(p.grenades, 3);
    EXPECT_EQ(p.reserve, 50);
    ASSERT_EQ(events_of<packet_resupply>(m).size(), 1u);

    // The player stays at its base from here on. Two seconds after the resupply the next one is
    // still withheld, and after three and a half it has been given.
    m.outbox.clear();
    p.hp = 40;
    advance(2.0);
    EXPECT_EQ(p.hp, 40);
    advance(1.5);
    EXPECT_EQ(p.hp, 100);
}

// --- the map ---

TEST_F(MatchRules, block_counts_per_action)
{
    struct row {
        int action;
        int tool;
        int blocks_before;
        int z;  // the cell edited at (100, 100, z)
        bool accepted;
        int blocks_after;
    };
    // Building costs one block. Breaking with the spade earns one back up to the limit of 50,
    // while breaking with the gun or digging earns none. A refused action leaves the count alone.
    const row rows[] = {
        {MATCH_BUILD, TOOL_BLOCK, 50, GROUND_Z - 1, true, 49},
        {MATCH_BUILD, TOOL_BLOCK, 0, GROUND_Z - 1, false, 0},
        {MATCH_BUILD, TOOL_BLOCK, 10, GROUND_Z, false, 10},  // already solid
        {MATCH_DESTROY, TOOL_SPADE, 49, GROUND_Z, true, 50},
        {MATCH_DESTROY, TOOL_SPADE, 50, GROUND_Z, true, 50},
        {MATCH_DESTROY, TOOL_GUN, 20, GROUND_Z, true, 20},
        {MATCH_DESTROY, TOOL_SPADE, 20, GROUND_Z - 1, false, 20},  // air
        {MATCH_DIG, TOOL_SPADE, 20, GROUND_Z + 1, true, 20},
    };
    for (const row& r : rows) {
        // Every row edits the same column, so each needs an untouched map.
        load_flat_map();
        match_player& p = m.players[shooter];
        p.blocks = r.blocks_before;
        p.tool = uint8_t(r.tool);
        m.outbox.clear();
        EXPECT_EQ(match_block_edit(m, shooter, r.action, {100, 100, r.z}), r.accepted) << r.action << " " << r.z;
        EXPECT_EQ(p.blocks, r.blocks_after) << r.action;
        EXPECT_EQ(events_of<packet_block_edit>(m).size(), r.accepted ? 1u : 0u);
    }
    // The last dig took the three voxels of its column.
    for (int z = GROUND_Z; z <= GROUND_Z + 2; z++)
        EXPECT_FALSE(voxel_map_is_solid(&game_map, 100, 100, z)) << z;
    // The dig was centred on z = 41 and cleared 40 to 42, one voxel above and one below the
    // centre, so 43 is the first left standing.
    EXPECT_TRUE(voxel_map_is_solid(&game_map, 100, 100, GROUND_Z + 3));
}

TEST_F(MatchRules, a_piece_cut_off_from_the_ground_leaves_the_map)
{
    // A post on the ground carrying an arm, and a second post that stays connected.
    const uint32_t grey = 0x808080;
    // Placed straight on the map rather than through the match, so these blocks cost nothing and
    // leave no events.
    voxel_map_set_block(&game_map, 50, 50, GROUND_Z - 1, grey);
    voxel_map_set_block(&game_map, 50, 50, GROUND_Z - 2, grey);
    voxel_map_set_block(&game_map, 51, 50, GROUND_Z - 2, grey);
    voxel_map_set_block(&game_map, 60, 50, GROUND_Z - 1, grey);
    voxel_map_set_block(&game_map, 60, 50, GROUND_Z - 2, grey);
    m.players[shooter].tool = TOOL_GUN;
    // Removing the foot of the first post leaves its top at z = 38 and the arm beside it held by
    // nothing. The edit must remove both, and must leave the second post and the ground.
    ASSERT_TRUE(match_block_edit(m, shooter, MATCH_DESTROY, {50, 50, GROUND_Z - 1}));
    EXPECT_FALSE(voxel_map_is_solid(&game_map, 50, 50, GROUND_Z - 2));
    EXPECT_FALSE(voxel_map_is_solid(&game_map, 51, 50, GROUND_Z - 2));
    EXPECT_TRUE(voxel_map_is_solid(&game_map, 60, 50, GROUND_Z - 2));
    EXPECT_TRUE(voxel_map_is_solid(&game_map, 50, 50, GROUND_Z));
}

TEST_F(MatchRules, edits_outside_the_map_or_on_the_bottom_layers_are_refused)
{
    // Each cell lies outside one limit: x and y run from 0 to 511, and the deepest layer open to
    // edits is z = 61.
    const glm::ivec3 cells[] = {{-1, 10, 30}, {512, 10, 30}, {10, -1, 30}, {10, 512, 30}, {10, 10, -1}, {10, 10, 62}, {10, 10, 63}, {10, 10, 64}};
    for (const glm::ivec3& at : cells)
        for (const int action : {MATCH_BUILD, MATCH_DESTROY, MATCH_DIG}) {
            m.players[shooter].tool = TOOL_SPADE;
            EXPECT_FALSE(match_block_edit(m, shooter, action, at)) << action << " " << at.x << "," << at.y << "," << at.z;
        }
    // A refused edit is announced to nobody and costs no blocks.
    EXPECT_TRUE(m.outbox.empty());
    EXPECT_EQ(m.players[shooter].blocks, 50);
    // Digging just above the bottom layers leaves them in place.
    for (int z = GROUND_Z; z < 62; z++)
        voxel_map_remove_block(&game_map, 20, 20, z);
    // The column now starts at z = 62, and this puts one voxel back on top of it. A dig centred on
    // 61 spans 60 to 62, so it must take 61 and spare 62.
    voxel_map_set_block(&game_map, 20, 20, 61, 0x808080);
    EXPECT_TRUE(match_block_edit(m, shooter, MATCH_DIG, {20, 20, 61}));
    EXPECT_FALSE(voxel_map_is_solid(&game_map, 20, 20, 61));
    EXPECT_TRUE(voxel_map_is_solid(&game_map, 20, 20, 62));
}

TEST_F(MatchRules, a_block_line_costs_its_cells_and_needs_enough_blocks)
{
    match_player& p = m.players[shooter];
    p.blocks = 4;
    // Both ends count, so x from 10 to 14 is five cells. With four blocks the whole line is
    // refused instead of being built in part.
    EXPECT_FALSE(match_block_line(m, shooter, {10, 10, GROUND_Z - 1}, {14, 10, GROUND_Z - 1}));  // five cells
    EXPECT_EQ(p.blocks, 4);
    EXPECT_FALSE(voxel_map_is_solid(&game_map, 10, 10, GROUND_Z - 1));
    // Three cells would be affordable with four blocks, so it is the depth that refuses this line.
    EXPECT_FALSE(match_block_line(m, shooter, {10, 10, 62}, {12, 10, 62}));
    EXPECT_TRUE(m.outbox.empty());

    EXPECT_TRUE(match_block_line(m, shooter, {10, 10, GROUND_Z - 1}, {13, 10, GROUND_Z - 1}));
    EXPECT_EQ(p.blocks, 0);
    for (int x = 10; x <= 13; x++)
        EXPECT_TRUE(voxel_map_is_solid(&game_map, x, 10, GROUND_Z - 1)) << x;
    // The line is sent as one packet, not as one per cell.
    EXPECT_EQ(events_of<packet_block_segment>(m).size(), 1u);
}

// --- grenades ---

TEST_F(MatchRules, a_grenade_explodes_after_its_fuse_with_damage_and_a_blast)
{
    stand(target, 300.5f, 300.5f);
    stand(shooter, 310.5f, 300.5f);
    // Thrown with no velocity half a unit above the surface at the target's feet, while the
    // thrower stands ten units away.
    const glm::vec3 at = {300.5f, 300.5f, GROUND_Z - 0.5f};
    ASSERT_TRUE(match_grenade(m, shooter, 1.0f, at, {0, 0, 0}));
    EXPECT_EQ(m.players[shooter].grenades, 2);
    const auto thrown = events_of<packet_grenade_thrown>(m);
    ASSERT_EQ(thrown.size(), 1u);
    // The throw is announced to everyone except one player.
    EXPECT_EQ(m.outbox[0].audience, MATCH_TO_ALL_BUT);

    m.outbox.clear();
    // The fuse is one second: nothing has happened after 0.9 seconds, and the grenade has gone off
    // by 1.1.
    advance(0.9);
    EXPECT_EQ(m.players[target].hp, 100);
    EXPECT_TRUE(voxel_map_is_solid(&game_map, 300, 300, GROUND_Z));
    advance(0.2);
    EXPECT_LT(m.players[target].hp, 100);
    EXPECT_EQ(m.players[shooter].hp, 100);  // beyond the radius
    const auto blasts = events_of<packet_block_edit>(m);
    ASSERT_EQ(blasts.size(), 1u);
    EXPECT_EQ(blasts[0].action, MATCH_GRENADE_BLAST);
    // The blast opens the surface in a square of three by three columns around the cell named in
    // its packet.
    for (int dx = -1; dx <= 1; dx++)
        for (int dy = -1; dy <= 1; dy++)
            EXPECT_FALSE(voxel_map_is_solid(&game_map, blasts[0].x + dx, blasts[0].y + dy, GROUND_Z)) << dx << dy;
    EXPECT_TRUE(m.grenades.empty());
}

TEST_F(MatchRules, grenades_need_stock_and_a_sane_throw)
{
    m.players[shooter].grenades = 0;
    EXPECT_FALSE(match_grenade(m, shooter, 2.0f, {100, 100, 30}, {0, 0, 0}));
    m.players[shooter].grenades = 3;
    // A fuse that isn't a number and a position that isn't finite are refused before the stock is
    // charged.
    EXPECT_FALSE(match_grenade(m, shooter, NAN, {100, 100, 30}, {0, 0, 0}));
    EXPECT_FALSE(match_grenade(m, shooter, 2.0f, {100, INFINITY, 30}, {0, 0, 0}));
    EXPECT_EQ(m.players[shooter].grenades, 3);
    EXPECT_TRUE(m.outbox.empty());
}

// --- movement ---

TEST_F(MatchRules, walking_forward_moves_along_the_orientation_on_the_ground)
{
    stand(shooter, 200.5f, 200.5f);
    m.players[shooter].orientation = {0, 1, 0};
    match_set_keys(m, shooter, KEY_BIT_FORWARD);
    // Sixty steps of a sixtieth make one second of movement, run without the rest of the match
    // tick.
    for (int i = 0; i < 60; i++)
        match_move(m, 1.0 / 60);
    const glm::vec3 p = m.players[shooter].position;
    EXPECT_NEAR(p.x, 200.5f, 0.01f);
    EXPECT_GT(p.y, 203.0f);
    // Adding 2.25 turns the eye position back into the feet, which should still be at ground
    // height.
    EXPECT_NEAR(p.z + 2.25f, GROUND_Z, 0.2f);
}

// Whether a player with its feet at `feet` (the eye 2.25 above them) stands on solid ground
// above the two water layers with the 2.7 units of its body clear above; empty when it does.
std::string standing_fault(const voxel_map& map, glm::vec3 feet)
{
    // Rounding the feet's height up finds the voxel that carries them, even when they float
    // slightly: a spawn eye at 37.6 puts the feet at 39.85, which gives 40.
    const int x = int(std::floor(feet.x)), y = int(std::floor(feet.y)), ground = int(std::ceil(feet.z));
    // The lower bound of 3 keeps the headroom loop below from reading above the top of the map.
    if (x < 0 || x >= int(MAP_SIZE_X) || y < 0 || y >= int(MAP_SIZE_Y) || ground < 3)
        return "outside the map";
    if (!voxel_map_is_solid(&map, x, y, ground))
        return "no ground under the feet";
    if (ground >= int(MAP_SIZE_Z) - 2)
        return "in the water";
    // A body of 2.7 units needs three free cells: for ground at 40 these are 37, 38 and 39.
    for (int z = ground - 3; z < ground; z++)
        if (voxel_map_is_solid(&map, x, y, z))
            return "no room to stand";
    return "";
}

// On seeds whose fixed base places lie in the sea (4242, 777 and 30000 among them) both bases
// and every spawn of both teams stand on dry land, each base on its own team's half.
TEST(MatchPlaces, bases_and_spawns_stand_on_dry_land_whatever_the_seed)
{
    constexpr uint32_t SEEDS[] = {4242, 777, 30000, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 1000, 9999,
                                  12345, 65535, 424242};
    for (const uint32_t seed : SEEDS) {
        // Each seed gets a map and a match of its own. The checks in the loop are non-fatal, so
        // every round reaches the release at its end.
        voxel_map map{};
        mapgen_build(&map, seed);
        match_state m;
        match_init(m, &map, match_rules{}, seed);
        for (int team = 0; team < 2; team++) {
            const glm::vec3 base = m.base[team];
            EXPECT_EQ(standing_fault(map, base), "") << "seed " << seed << " team " << team << " base";
            EXPECT_EQ(base.x < MAP_SIZE_X / 2.0f, team == 0) << "seed " << seed << " base on the other half";
            for (int spawn = 0; spawn < 40; spawn++) {
                const glm::vec3 eye = match_spawn_point(m, team);
                // A spawn point is an eye position, so it is lowered to the feet first. A base is
                // already given at ground height and is passed as it is.
                EXPECT_EQ(standing_fault(map, eye + glm::vec3(0, 0, 2.25f)), "")
                    << "seed " << seed << " team " << team << " spawn at " << eye.x << " " << eye.y;
            }
        }
        voxel_map_free(&map);
    }
}

// A server and a client may share a process (the tests do): the match walks its own map and
// keeps its own records, whatever the client's game map and players hold.
TEST(MatchMove, steps_on_the_matchs_own_map_and_leaves_the_clients_records_alone)
{
    gamestate_reset();
    voxel_map_free(&game_map);
    // Created without data, the global map has no ground, so a match that walked on it by mistake
    // would let its player fall.
    ASSERT_TRUE(voxel_map_create(&game_map, MAP_SIZE_X, MAP_SIZE_Y, MAP_SIZE_Z, nullptr, 0));
    const bytes vxl = flat_map_vxl();
    voxel_map own;
    ASSERT_TRUE(voxel_map_create(&own, MAP_SIZE_X, MAP_SIZE_Y, MAP_SIZE_Z, vxl.data(), vxl.size()));
    match_state m;
    match_init(m, &own, match_rules{}, 7);
    const int slot = match_connect(m);
    ASSERT_TRUE(match_join(m, slot, RED, WEAPON_RIFLE, "walker", DEFAULT_BLOCK_COLOR));
    m.players[slot].position = {200.5f, 200.5f, GROUND_Z - 2.25f};
    m.players[slot].orientation = {0, 1, 0};
    match_set_keys(m, slot, KEY_BIT_FORWARD);
    const glm::vec3 client_position = {1, 2, 3};
    // The same slot number is used in the global player records, where a write to the wrong array
    // would show.
    players[slot].position = client_position;

    for (int i = 0; i < 60; i++)
        match_move(m, 1.0 / 60);
    const glm::vec3 p = m.players[slot].position;
    EXPECT_GT(p.y, 203.0f);
    EXPECT_NEAR(p.z + 2.25f, GROUND_Z, 0.2f) << "on the match's ground, not the client's empty map";
    EXPECT_FALSE(m.bodies[slot].airborne);
    EXPECT_EQ(players[slot].position, client_position);
    // Joining the match must not mark the client's record of that slot as connected.
    EXPECT_FALSE(players[slot].connected);
}

// --- the server over loopback ---

// A bare ENet client speaking the protocol, enough to follow one server's traffic.
class raw_client {
public:
    raw_client()
    {
        // ENet has to be initialised before a host can be created.
        enet_initialize();
        host_ = enet_host_create(nullptr, 1, 1, 0, 0);
        // ENet reads compressed traffic only when the receiving host has a matching compressor
        // set.
        enet_host_compress_with_range_coder(host_);
    }
    ~raw_client() { enet_host_destroy(host_); }

    void connect(int port, uint32_t version = 3)
    {
        ENetAddress a{};
        enet_address_set_host(&a, "127.0.0.1");
        a.port = enet_uint16(port);
        // This only starts the connection, which completes while service() runs. The version
        // travels as the connect data, so the server can judge it before any packet is exchanged.
        peer_ = enet_host_connect(host_, &a, 1, version);
    }

    void send(const bytes& packet)
    {
        // ENet copies the bytes and takes over the packet once it is queued. A reliable packet on
        // the single channel arrives in order.
        enet_peer_send(peer_, 0, enet_packet_create(packet.data(), packet.size(), ENET_PACKET_FLAG_RELIABLE));
    }

    // Answers the handshake like the client and keeps every packet.
    void service()
    {
        ENetEvent e;
        // A timeout of zero takes what is waiting and returns, so the server gets its turn on the
        // same thread.
        while (enet_host_service(host_, &e, 0) > 0) {
            if (e.type == ENET_EVENT_TYPE_DISCONNECT)
                disconnect_reason = e.data;
            if (e.type != ENET_EVENT_TYPE_RECEIVE)
                continue;
            // The bytes are copied out because the packet is destroyed on the next line.
            const bytes p(e.packet->data, e.packet->data + e.packet->dataLength);
            enet_packet_destroy(e.packet);
            received.push_back(p);
            if (p[0] == PACKET_CHALLENGE) {
                // The reply is the challenge itself with only its id byte changed.
                bytes reply = p;
                reply[0] = PACKET_CHALLENGE_REPLY;
                send(reply);
            } else if (p[0] == PACKET_MAP_START) {
                // Claims to have no cached copy, so that the map is actually sent.
                send(packet_encode(packet_map_cached{.cached = 0}));
            } else if (p[0] == PACKET_MAP_CHUNK) {
                // Chunks carry no position that is used here. They are joined in order of arrival,
                // without their id byte.
                map.insert(map.end(), p.begin() + 1, p.end());
            }
        }
    }

    // Searches from the newest packet back and returns the first that decodes, or nothing.
    // Received packets are never discarded, so once a type has arrived, waiting for its mere
    // presence succeeds at once.
    template <class T>
    std::optional<T> last()
    {
        for (auto it = received.rbegin(); it != received.rend(); ++it)
            if ((*it)[0] == T::id)
                if (T value; packet_read(std::span(*it).subspan(1), value))
                    return value;
        return std::nullopt;
    }

    std::vector<bytes> received;
    bytes map;
    std::optional<uint32_t> disconnect_reason;

private:
    ENetHost* host_ = nullptr;
    ENetPeer* peer_ = nullptr;
};

class GameServerLoopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        gamestate_reset();
        server_options options;
        // Port 0 lets the system choose a free one, which the tests then ask the server for.
        options.port = 0;
        options.map_vxl = flat_map_vxl();
        ASSERT_TRUE(server.start(std::move(options)));
    }

    // Runs server and clients until done() holds, for at most ten seconds.
    template <class F>
    bool run_until(F done)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            // Server first, then both clients, and only then the condition, so each check sees the
            // replies of its own round.
            server.poll(2);
            a.service();
            b.service();
            if (done())
                return true;
        }
        return false;
    }

    game_server server;
    raw_client a;
    raw_client b;
};

TEST_F(GameServerLoopback, a_client_joins_gets_the_map_and_sees_another_players_build)
{
    a.connect(server.port());
    ASSERT_TRUE(run_until([&] { return a.last<packet_state_data>().has_value(); }));
    const auto start = a.last<packet_map_start>();
    ASSERT_TRUE(start.has_value());
    // The announced size is that of the compressed map, the form in which the chunks arrive.
    ASSERT_EQ(a.map.size(), start->size);
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    bytes inflated(flat_map_vxl().size());
    std::size_t inflated_size = 0;
    EXPECT_EQ(libdeflate_zlib_decompress(d, a.map.data(), a.map.size(), inflated.data(), inflated.size(), &inflated_size),
              LIBDEFLATE_SUCCESS);
    libdeflate_free_decompressor(d);
    EXPECT_EQ(inflated, flat_map_vxl());
    const packet_state_data state = *a.last<packet_state_data>();
    EXPECT_EQ(state.mode, MODE_CTF);
    EXPECT_EQ(state.ctf.capture_limit, 10);

    // A client must join under the player number the server assigned to it in the state packet.
    a.send(packet_encode(packet_player_info{.player = state.player, .team = 0, .weapon = 1, .tool = 2, .name = "alpha"}));
    ASSERT_TRUE(run_until([&] { return a.last<packet_spawn>().has_value(); }));
    EXPECT_EQ(a.last<packet_spawn>()->player, state.player);
    EXPECT_EQ(a.last<packet_spawn>()->name, "alpha");

    b.connect(server.port());
    ASSERT_TRUE(run_until([&] { return b.last<packet_state_data>().has_value(); }));
    const uint8_t b_id = b.last<packet_state_data>()->player;
    ASSERT_NE(b_id, state.player);
    // The newcomer hears of the player already there.
    ASSERT_TRUE(b.last<packet_player_info>().has_value());
    EXPECT_EQ(b.last<packet_player_info>()->name, "alpha");
    b.send(packet_encode(packet_player_info{.player = b_id, .team = 1, .weapon = 0, .tool = 2, .name = "beta"}));
    // The first client already holds its own spawn packet, so the wait has to look at whose spawn
    // is the latest.
    ASSERT_TRUE(run_until([&] { return a.last<packet_spawn>()->player == b_id; }));

    // The position is read from the server's own match, so the build lands in the builder's
    // column, in the cell resting on the ground.
    const glm::vec3 at = server.match().players[b_id].position;
    const packet_block_edit build{.player = b_id, .action = 0, .x = int(at.x), .y = int(at.y), .z = GROUND_Z - 1};
    b.send(packet_encode(build));
    ASSERT_TRUE(run_until([&] { return a.last<packet_block_edit>().has_value(); }));
    const packet_block_edit seen = *a.last<packet_block_edit>();
    EXPECT_EQ(seen.player, b_id);
    EXPECT_EQ(seen.action, 0);
    EXPECT_EQ(seen.z, GROUND_Z - 1);
    EXPECT_TRUE(run_until([&] { return a.last<packet_player_states>().has_value(); }));
}

TEST_F(GameServerLoopback, a_client_of_another_protocol_version_is_refused)
{
    a.connect(server.port(), 4);
    ASSERT_TRUE(run_until([&] { return a.disconnect_reason.has_value(); }));
    EXPECT_EQ(*a.disconnect_reason, 3u);  // "Wrong protocol"
    // The refusal comes before the challenge, so the client receives no packet, only the reason
    // attached to the disconnect.
    EXPECT_TRUE(a.received.empty());
    EXPECT_FALSE(server.match().players[0].connected);
}

}  // namespace
