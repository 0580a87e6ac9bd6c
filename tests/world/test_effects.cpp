/*
 * Tests the short-lived effects of the world: grenades, tracers, particles and explosion records,
 * each kind in a global pool with its own lock. The fixture empties the map and the pools and
 * installs a clock that moves only when a test adds to clock_now, so ages and fuses are under the
 * test's control. Some tests step a single record by hand and compare its position, velocity and
 * sounds with worked figures; others go through the pool-wide steps or the packet handler. Packets
 * and map cells use protocol axes with z downward, while records use y as height, so expected
 * values change axes between the two.
 */
#include "world/effects.h"
#include "world/gamestate.h"
#include "world/voxelmap.h"
#include "test_world.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

namespace {

// In seconds. Records store their creation time as a float, which near 100 still resolves far less
// than the 1 ms steps some tests add.
double clock_now = 0;

double test_clock()
{
    return clock_now;
}

// Map coordinates (z downward).
void set_block(int x, int y, int z, uint32_t color = 0x808080)
{
    // Takes the writer hold for this one call, so a caller must not already hold map_lock on the
    // same thread.
    std::unique_lock hold(map_lock);
    voxel_map_set_block(&game_map, x, y, z, color);
}

// One step of a particle with the reader hold its caller keeps.
bool step_particle(particle_record& p, float step)
{
    std::shared_lock hold(map_lock);
    return particle_step(p, step, game_map);
}

// An empty map (only its bottom layer), a stopped clock and the sounds collected.
class Effects : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_game_map_empty();
        clock_now = 100;
        gamestate_set_clock(test_clock);
        // The pools outlive a test, so records left by one would be counted by the next in the
        // same process.
        empty_pool(grenade_pool);
        empty_pool(tracer_pool);
        empty_pool(particle_pool);
        empty_pool(explosion_pool);
    }
    void TearDown() override { gamestate_set_clock(nullptr); }

    world_outbox out;
    std::vector<sound_request>& sounds = out.sounds;

    static grenade_record grenade(glm::vec3 protocol_position, glm::vec3 protocol_velocity, float fuse = 100)
    {
        grenade_record g;
        g.fuse = fuse;
        g.created = gamestate_now();
        // Height is 63 minus protocol z, and protocol y becomes the record's z: (30.5, 40.5, 53)
        // turns into (30.5, 10, 40.5). A velocity has no offset, so its z only changes sign.
        g.position = {protocol_position.x, 63 - protocol_position.z, protocol_position.y};
        g.velocity = {protocol_velocity.x, -protocol_velocity.z, protocol_velocity.y};
        return g;
    }
};

constexpr float TICK = 1.0f / 60;

TEST_F(Effects, GrenadeSolidityWrapsOnceAndClampsDepth)
{
    // The blocks at x 5 and x 0 are reached again one map width away: 517 and -507 both come back
    // to 5, and -512 to 0. Depth does not wrap: -1 is open and 64 is solid.
    set_block(5, 5, 20);
    set_block(0, 7, 20);
    struct {
        int x, y, z;
        bool solid;
    } cases[] = {
        {5, 5, 20, true},   {5 + 512, 5, 20, true}, {5, 5 - 512, 20, true}, {-512, 7, 20, true},
        {5, 5, 21, false},  {5, 5, -1, false},      {5, 5, 64, true},       {5, 5, 62, false},
        {5, 5, 63, false},  // the bottom layer counts as the free layer above it
    };
    for (const auto& c : cases)
        EXPECT_EQ(grenade_is_solid(game_map, c.x, c.y, c.z), c.solid) << c.x << "," << c.y << "," << c.z;

    voxel_map own;  // empty: the query reads the map it is given, not the client's
    voxel_map_create(&own, MAP_SIZE_X, MAP_SIZE_Y, MAP_SIZE_Z, nullptr, 0);
    EXPECT_FALSE(grenade_is_solid(own, 5, 5, 20));
    voxel_map_free(&own);
}

TEST_F(Effects, ZeroFuseExplodesInFirstTickWithFragmentsAboveIt)
{
    // The grenade at (30.5, 40.5) is over this cell, and the water case expects its color with the
    // outer bytes swapped, 0x112233 becoming 0x332211.
    set_block(30, 40, 63, 0x112233);  // map order: blue in the low byte
    struct {
        float height;
        sound_id sound;
        uint32_t fragment_color;
    } cases[] = {
        {10.0f, SOUND_EXPLODE, 0x505050},
        {0.5f, SOUND_WATEREXPLODE, 0x332211},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.height);
        sounds.clear();
        empty_pool(particle_pool);
        grenade_record g = grenade({30.5f, 40.5f, 63 - c.height}, {1, 0, 0}, 0);
        // One millisecond makes the grenade's age greater than its fuse of 0 before the step looks
        // at it.
        clock_now += 0.001;
        {
            std::scoped_lock hold(grenade_pool.lock);
            EXPECT_TRUE(grenade_step(g, TICK, game_map, out));
        }
        ASSERT_EQ(sounds.size(), 1u);
        EXPECT_EQ(sounds[0].id, c.sound);
        EXPECT_EQ(sounds[0].place, sound_place::at_position);
        std::scoped_lock hold(particle_pool.lock);
        ASSERT_EQ(particle_pool.count(), 64u);
        for (uint32_t i = 0; i < particle_pool.count(); ++i) {
            const particle_record& p = particle_pool[i];
            // Fragments start 1.5 above the grenade, at 11.5 and 2.0 in the two cases. Size and
            // speed are checked only against their bounds.
            EXPECT_FLOAT_EQ(p.position.y, c.height + 1.5f);
            EXPECT_FLOAT_EQ(p.position.x, 30.5f);
            EXPECT_EQ(p.color, c.fragment_color);
            EXPECT_EQ(p.kind, PARTICLE_CUBE);
            EXPECT_GE(p.size, 0.1f);
            EXPECT_LE(p.size, 0.5f);
            EXPECT_LE(glm::length(p.velocity), 20 * 1.5f + 1e-3f);
        }
    }
}

TEST_F(Effects, GrenadeOnFlatGroundBouncesUntilQuiet)
{
    for (int x = 0; x < 20; ++x)
        for (int y = 0; y < 20; ++y)
            set_block(x, y, 50);
    grenade_record g = grenade({10.5f, 10.5f, 45.0f}, {0, 0, 0});
    int bounces = 0, loud_bounces = 0;
    // The clock stands still here, so the grenade's age stays 0 and its fuse of 100 cannot end the
    // flight during the 3000 ticks.
    for (int tick = 0; tick < 3000; ++tick) {
        const glm::vec3 before = g.position;
        // Must be read before the step, which overwrites the velocity. Gravity adds one TICK to
        // the downward speed each step.
        const float fall = -g.velocity.y + TICK;  // protocol z speed after gravity
        const size_t heard_before = sounds.size();
        ASSERT_FALSE(grenade_step(g, TICK, game_map, out));
        // A blocked move leaves the position as it was, which is how a bounce is recognised.
        // Asking for a downward speed leaves out a tick in which the grenade merely hangs still at
        // the top of its arc.
        if (g.position == before && fall > 0) {
            ++bounces;
            // The speed turns round and keeps 0.36 of itself: falling at 0.5 it leaves upward at
            // 0.18.
            EXPECT_NEAR(-g.velocity.y, -fall * 0.36f, 1e-6f);
            const bool loud = fall > 0.1f;
            EXPECT_EQ(sounds.size() - heard_before, loud ? 1u : 0u) << "bounce " << bounces;
            loud_bounces += loud;
        }
        EXPECT_GT(g.position.y, 13.0f);  // never sinks into the ground cell (heights 12 .. 13)
    }
    EXPECT_GE(loud_bounces, 2);
    // At least one bounce has to be too slow to be heard, or the quiet branch above was never
    // exercised.
    EXPECT_GT(bounces, loud_bounces);
}

TEST_F(Effects, BounceReversesTheComponentOfTheFaceCrossed)
{
    // The first two cases share their start and velocity, and only the block at (10, 11) differs.
    // With that cell open the x component turns round; with it solid the y component does. In the
    // last case the grenade is already inside the block and crosses no face, so all components are
    // damped and none is reversed.
    struct {
        const char* name;
        std::vector<glm::ivec3> solid;
        glm::vec3 position, velocity;  // protocol space
        glm::vec3 sign;                // expected sign of each component after the bounce
    } cases[] = {
        {"diagonal into a corner, open beside it in x", {{11, 11, 50}}, {10.9f, 10.9f, 50.5f}, {0.5f, 0.5f, 0}, {-1, 1, 1}},
        {"diagonal into a corner, open beside it in y", {{11, 11, 50}, {10, 11, 50}}, {10.9f, 10.9f, 50.5f},
         {0.5f, 0.5f, 0}, {1, -1, 1}},
        {"straight down onto a floor", {{10, 10, 51}}, {10.5f, 10.5f, 50.9f}, {0, 0, 0.5f}, {1, 1, -1}},
        {"a block placed on it", {{10, 10, 50}}, {10.5f, 10.5f, 50.2f}, {0.2f, 0.2f, 0}, {1, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Blocks of the previous case would change which face is hit.
        reset_game_map_empty();
        for (const glm::ivec3& cell : c.solid)
            set_block(cell.x, cell.y, cell.z);
        grenade_record g = grenade(c.position, c.velocity);
        const grenade_record before = g;
        ASSERT_FALSE(grenade_step(g, TICK, game_map, out));
        EXPECT_EQ(g.position, before.position);
        // Gravity acts before the bounce, so it is damped too: straight down, 0.5 + 1/60 is about
        // 0.517, and the bounce leaves about -0.186.
        const glm::vec3 v = {c.velocity.x, c.velocity.y, c.velocity.z + TICK};
        const glm::vec3 got = {g.velocity.x, g.velocity.z, -g.velocity.y};
        for (int axis = 0; axis < 3; ++axis)
            EXPECT_NEAR(got[axis], v[axis] * 0.36f * c.sign[axis], 1e-6f) << "axis " << axis;
    }
}

TEST_F(Effects, ThrownGrenadeWithValuesThatAreNotNumbersIsDropped)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    packet_grenade_thrown good;
    good.player = 3;
    good.fuse = 2.5f;
    good.position = {100, 200, 30};
    good.velocity = {0.5f, 0.25f, -0.5f};
    // Seven copies of a valid packet, each spoiled in one field below, so a refusal can only come
    // from that field.
    std::vector<packet_grenade_thrown> bad(7, good);
    bad[0].fuse = nan;
    bad[1].fuse = inf;
    bad[2].position.x = nan;
    bad[3].position.z = -inf;
    bad[4].velocity.y = nan;
    bad[5].velocity.z = inf;
    bad[6].position.y = nan;
    for (const auto& packet : bad) {
        EXPECT_FALSE(grenade_add_thrown(packet, players[packet.player].team));
        grenade_thrown_receive(packet_payload(packet));  // the handler's way in
    }
    const std::vector<uint8_t> whole = packet_payload(good);
    grenade_thrown_receive(std::span(whole).first(10));  // cut short
    // Set just before the valid throw, so that the record's team can be traced to the player who
    // threw.
    players[3].team = 1;
    EXPECT_TRUE(grenade_add_thrown(good, players[good.player].team));
    std::scoped_lock hold(grenade_pool.lock);
    // The count of one also covers the handler calls above, which return nothing to check: neither
    // the spoiled packets nor the one cut to 10 bytes left a record.
    ASSERT_EQ(grenade_pool.count(), 1u);
    const grenade_record& g = grenade_pool[0];
    EXPECT_EQ(g.team, 1);
    // Protocol z 30 becomes height 63 - 30 = 33, and the upward protocol speed -0.5 becomes +0.5.
    EXPECT_EQ(g.position, glm::vec3(100, 33, 200));
    EXPECT_EQ(g.velocity, glm::vec3(0.5f, 0.5f, 0.25f));
    EXPECT_FLOAT_EQ(g.created, 100.0f);
}

// A server's grenade is kept only where a throw can be: on or near the map, at a thrown
// speed, with at most a throw's fuse.
TEST_F(Effects, ThrownGrenadeOffTheMapIsDroppedAndItsFuseHeldToAThrow)
{
    packet_grenade_thrown good;
    good.position = {100, 200, 30};
    good.velocity = {0.5f, 0.25f, -0.5f};
    // Every value here is finite, so a check for NaN and infinity alone would let them through.
    // Each row spoils either the position or the velocity and takes the other from the valid
    // packet.
    const struct {
        glm::vec3 position, velocity;
    } hostile[] = {
        {{1e10f, 200, 30}, good.velocity}, {{100, -3e38f, 30}, good.velocity}, {{100, 200, 1e30f}, good.velocity},
        {{600, 200, 30}, good.velocity},   {good.position, {3e38f, 0, 0}},      {good.position, {0, 0, -100}},
    };
    for (const auto& c : hostile) {
        packet_grenade_thrown packet = good;
        packet.position = c.position;
        packet.velocity = c.velocity;
        EXPECT_FALSE(grenade_add_thrown(packet, 0)) << c.position.x << " " << c.velocity.x;
    }
    // A fuse out of range does not refuse the grenade; it is held between 0 and GRENADE_FUSE_MAX.
    const struct {
        float fuse, kept;
    } fuses[] = {{1e9f, GRENADE_FUSE_MAX}, {3.0f, 3.0f}, {0.5f, 0.5f}, {-1e9f, 0.0f}};
    for (const auto& c : fuses) {
        // Leaves this case's grenade as the only record, so index 0 below is the right one.
        empty_pool(grenade_pool);
        packet_grenade_thrown packet = good;
        packet.fuse = c.fuse;
        ASSERT_TRUE(grenade_add_thrown(packet, 0));
        std::scoped_lock hold(grenade_pool.lock);
        EXPECT_EQ(grenade_pool[0].fuse, c.kept) << c.fuse;
    }
}

// Records far outside the map (no handler lets them in, but the casts must hold for any
// finite value): stepping them stays defined and ends.
TEST_F(Effects, HugeGrenadeStillFliesAndExplodes)
{
    {
        std::scoped_lock hold(grenade_pool.lock);
        grenade_record g = grenade({3e38f, -3e38f, 1e30f}, {3e38f, 3e38f, -3e38f}, 1.0f);
        // Added to the pool directly, because grenade_add_thrown would refuse such a position.
        grenade_pool.add(g);
    }
    // 70 ticks are about 1.17 seconds, past the fuse of 1. The particles are stepped as well, so
    // fragments of the far explosion go through the same casts.
    for (int tick = 0; tick < 70; ++tick) {
        clock_now += TICK;
        grenades_tick(TICK, game_map, out);
        particles_step(TICK, game_map);
    }
    std::scoped_lock hold(grenade_pool.lock);
    EXPECT_EQ(grenade_pool.count(), 0u);
}

// A flood fills each pool to its limit and no further; the newest records are the ones kept.
TEST_F(Effects, FloodedPoolsStayWithinTheirLimitsAndTheOldestGiveWay)
{
    packet_grenade_thrown packet;
    packet.fuse = 1e9f;
    packet.position = {100, 200, 30};
    // The passes cover 10 seconds of clock time, 1 ms each, with a grenade exploding in every
    // tenth.
    for (int i = 0; i < 10000; ++i) {
        clock_now += 0.001;
        grenade_add_thrown(packet, 0);
        particle_burst(0x808080, {10, 10, 10}, 1, 0.5f);
        tracer_create(world_scene{{}, game_map}, 0, {100, 30, 100}, {1, 0, 0});
        if (i % 10 == 9) {
            grenade_record g = grenade({100, 200, 30}, {0, 0, 0}, 0);
            // A creation time of -1 with a fuse of 0 makes it explode in this very step.
            g.created = -1;
            std::scoped_lock hold(grenade_pool.lock);
            grenade_step(g, TICK, game_map, out);
        }
    }
    // The last pass, i = 9999, is also one that explodes a grenade, so each of the four pools
    // received a record at this time. The clock has not moved since, which makes the exact
    // comparison in the check valid.
    const float newest = gamestate_now();
    auto check = [newest](auto& pool, uint32_t limit, const char* name) {
        std::scoped_lock hold(pool.lock);
        EXPECT_LE(pool.count(), limit) << name;
        // A full pool may drop up to an eighth of its records at once to make room: with a limit
        // of 64, from 56 to 64 may be present.
        EXPECT_GE(pool.count(), limit - limit / 8) << name;
        float oldest = newest;
        bool newest_kept = false;
        for (uint32_t i = 0; i < pool.count(); ++i) {
            oldest = std::min(oldest, pool[i].created);
            newest_kept |= pool[i].created == newest;
        }
        EXPECT_TRUE(newest_kept) << name;
        EXPECT_GT(oldest, newest - 1.0f) << name << ": only recent records are left";
    };
    check(grenade_pool, GRENADE_POOL_LIMIT, "grenades");
    check(particle_pool, PARTICLE_POOL_LIMIT, "particles");
    check(tracer_pool, TRACER_POOL_LIMIT, "tracers");
    check(explosion_pool, EXPLOSION_POOL_LIMIT, "explosions");
}

// Each explosion leaves a record of where and when, in water or not, for its flash and
// smoke; the record goes once the smoke has cleared.
TEST_F(Effects, ExplosionIsRecordedUntilItsSmokeHasCleared)
{
    for (const float height : {10.0f, 0.5f}) {
        grenade_record g = grenade({30.5f, 40.5f, 63 - height}, {1, 0, 0}, 0);
        // Sets the two explosions 0.1 seconds apart, so that they expire separately below.
        clock_now += 0.1;
        std::scoped_lock hold(grenade_pool.lock);
        ASSERT_TRUE(grenade_step(g, TICK, game_map, out));
    }
    {
        std::scoped_lock hold(explosion_pool.lock);
        ASSERT_EQ(explosion_pool.count(), 2u);
        EXPECT_EQ(explosion_pool[0].position, glm::vec3(30.5f, 10.0f, 40.5f));
        EXPECT_FALSE(explosion_pool[0].in_water);
        EXPECT_TRUE(explosion_pool[1].in_water);
        EXPECT_FLOAT_EQ(explosion_pool[1].created, gamestate_now());
    }
    const float last = gamestate_now();
    // The second record is now 0.01 short of EXPLOSION_SECONDS old and stays; the first is 0.09
    // past it and goes.
    explosions_expire(last + EXPLOSION_SECONDS - 0.01f);
    {
        std::scoped_lock hold(explosion_pool.lock);
        EXPECT_EQ(explosion_pool.count(), 1u) << "the earlier one has cleared";
    }
    // An age of exactly EXPLOSION_SECONDS already counts as cleared.
    explosions_expire(last + EXPLOSION_SECONDS);
    std::scoped_lock hold(explosion_pool.lock);
    EXPECT_EQ(explosion_pool.count(), 0u);
}

TEST_F(Effects, TracerEndsWithImpactOncePastItsHit)
{
    for (int y = 90; y < 110; ++y)
        for (int z = 20; z < 40; ++z)
            set_block(22, y, z);  // a wall whose face is at x = 22, heights 24 .. 43
    // Starts 0.25 * velocity ahead of the eye: at x = 12, 10 units before the wall.
    tracer_create({players, game_map}, WEAPON_RIFLE, {10.0f, 30.5f, 100.5f}, {8, 0, 0});
    std::scoped_lock hold(tracer_pool.lock);
    ASSERT_EQ(tracer_pool.count(), 1u);
    tracer_record& t = tracer_pool[0];
    ASSERT_EQ(t.hit.kind, HIT_BLOCK);
    EXPECT_NEAR(t.hit.distance, 10.0f, 1e-4f);
    // A tracer covers velocity * 32 units a second, here 256, so a step of 1/256 second moves it
    // one unit.
    const float one_unit = 1.0f / (8 * 32);
    int steps = 0;
    while (!tracer_step(t, one_unit, out) && steps < 100)
        ++steps;
    EXPECT_EQ(steps, 11);  // ten units is not yet past it; the step after eleven is
    ASSERT_EQ(sounds.size(), 1u);
    EXPECT_EQ(sounds[0].id, SOUND_IMPACT);
    // The sound comes from where the tracer has got to, 12 + 11 = 23, not from the wall's face at
    // 22.
    EXPECT_NEAR(sounds[0].position.x, 23.0f, 1e-3f);
}

TEST_F(Effects, TracerThatHitsNothingEndsSilentlyAfterHalfASecond)
{
    tracer_create({players, game_map}, WEAPON_SMG, {100.0f, 40.0f, 100.0f}, {0, 8, 0});
    std::scoped_lock hold(tracer_pool.lock);
    tracer_record& t = tracer_pool[0];
    EXPECT_EQ(t.hit.kind, HIT_NOTHING);
    // The limit is measured on the clock, not by adding up steps: at exactly 0.5 seconds the
    // tracer lives on, at 0.51 it ends.
    clock_now += 0.5;
    EXPECT_FALSE(tracer_step(t, 0.01f, out));
    clock_now += 0.01;
    EXPECT_TRUE(tracer_step(t, 0.01f, out));
    EXPECT_TRUE(sounds.empty());
}

// Ground at map z 50: the cell of heights 13 .. 14.
TEST_F(Effects, ParticleOnTheGroundSlidesOnlyWhileFastEnough)
{
    for (int x = 0; x < 20; ++x)
        for (int y = 0; y < 20; ++y)
            set_block(x, y, 50);
    const float step = 1.0f / 60;
    // About 0.9624 for this step. 1.5 * k is 1.444 and goes on sliding, while 1.03 * k is 0.991
    // and is set to 0.
    const float k = (2.55114f * step - 2.30093f) * step + 0.999991f;
    struct {
        float vx;
        float expected;
    } cases[] = {{1.5f, 1.5f * k}, {1.03f, 0.0f}, {-1.03f, 0.0f}, {-2.0f, -2.0f * k}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vx);
        // Pressed into the ground, so the downward move finds the solid cell: in contact.
        particle_record p = particle_cube({10.5f, 14.01f, 10.5f}, {c.vx, -2.0f, 0}, 0.1f, 0);
        EXPECT_FALSE(step_particle(p, step));
        EXPECT_FLOAT_EQ(p.velocity.x, c.expected);
        // The fall of 2.0 turns round at 0.6 of its speed, giving 1.2, and is then slowed by the
        // same k to about 1.155.
        EXPECT_NEAR(p.velocity.y, 1.2f * k, 1e-5f);  // bounced, no gravity while supported
        EXPECT_FLOAT_EQ(p.position.y, 14.01f);
    }
}

TEST_F(Effects, ParticleInTheAirFallsWithDrag)
{
    const float step = 1.0f / 60;
    // About 0.9848 for this step.
    const float k = (0.413432f * step - 0.916185f) * step + 1.0f;
    particle_record p = particle_cube({10.5f, 30.0f, 10.5f}, {3.0f, 0, 0}, 0.2f, 0);
    EXPECT_FALSE(step_particle(p, step));
    EXPECT_FLOAT_EQ(p.velocity.x, 3.0f * k);
    EXPECT_FLOAT_EQ(p.velocity.y, -32 * step * k);
    // The move uses the speed after gravity but before drag: 32 / 60 is 0.533 a second, or 0.0089
    // in this step. Applying drag first would fail here and in x below.
    EXPECT_FLOAT_EQ(p.position.y, 30.0f - 32 * step * step);
    EXPECT_FLOAT_EQ(p.position.x, 10.5f + 3.0f * step);
}

TEST_F(Effects, ParticleShrinksAway)
{
    // The pairs bracket the end of life: about 1.80 seconds at size 0.1 and 1.95 at size 0.4, so
    // larger cubes last longer.
    struct {
        float size, age;
        bool finished;
    } cases[] = {{0.1f, 1.79f, false}, {0.1f, 1.81f, true}, {0.4f, 1.94f, false}, {0.4f, 1.96f, true}};
    for (const auto& c : cases) {
        particle_record p = particle_cube({10.5f, 30.0f, 10.5f}, {}, c.size, 0);
        // Backdates the particle instead of moving the clock, which keeps the cases independent of
        // each other.
        p.created = static_cast<float>(clock_now) - c.age;
        EXPECT_EQ(step_particle(p, 0.01f), c.finished) << c.size << " at " << c.age;
    }
}

TEST_F(Effects, PoolStepsRemoveFinishedRecordsAndKeepTheRest)
{
    {
        std::scoped_lock hold(grenade_pool.lock);
        // The finished grenades stand on both sides of the one to keep, so a removal that skips or
        // loses a neighbour while walking the pool shows up.
        grenade_pool.add(grenade({10, 10, 10}, {}, 0));
        grenade_pool.add(grenade({20, 20, 10}, {}, 5));
        grenade_pool.add(grenade({30, 30, 10}, {}, 0));
    }
    clock_now += 0.01;
    grenades_tick(TICK, game_map, out);
    {
        std::scoped_lock hold(grenade_pool.lock);
        ASSERT_EQ(grenade_pool.count(), 1u);
        EXPECT_FLOAT_EQ(grenade_pool[0].fuse, 5.0f);
    }
    std::scoped_lock hold(particle_pool.lock);
    // Two explosions of 64 fragments each.
    EXPECT_EQ(particle_pool.count(), 128u);
}

TEST_F(Effects, DebrisAndCasings)
{
    // The order matters: the four pieces of debris take indices 0 to 3 and the casing index 4.
    block_debris(0x123456, {1, 2, 3});
    casing_eject(WEAPON_SHOTGUN, {4, 5, 6}, {0, 3.5f, 0}, {1, 0, 0});
    std::scoped_lock hold(particle_pool.lock);
    ASSERT_EQ(particle_pool.count(), 5u);
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(particle_pool[i].color, 0x123456u);
        EXPECT_NEAR(glm::length(particle_pool[i].velocity), 2.5f, 1e-4f);
        EXPECT_GE(particle_pool[i].size, 0.1f);
        EXPECT_LE(particle_pool[i].size, 0.25f);
    }
    const particle_record& casing = particle_pool[4];
    // For a casing, kind holds the weapon's number, where a cube holds PARTICLE_CUBE.
    EXPECT_EQ(casing.kind, WEAPON_SHOTGUN);
    EXPECT_EQ(casing.color, 0xFFFFu);
    EXPECT_FLOAT_EQ(casing.size, 0.1f);
    EXPECT_EQ(casing.orientation, glm::vec3(1, 0, 0));
}

}  // namespace
