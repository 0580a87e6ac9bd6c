/*
 * Creates, moves and retires the records of four pools: grenades, tracers, particles and
 * explosions. Creators stamp a record with gamestate_now and add it under its pool's lock; the
 * walks at the end hold that lock throughout and remove a record whose step returns true. A
 * grenade going off adds to the explosion and particle pools from inside the grenade walk, so the
 * grenade lock comes first, then one of those, and map_lock comes last. Grenades move in protocol
 * space, the rest in world space. Sounds leave through the outbox.
 */
#include "world/effects.h"

#include "base/cell.h"
#include "base/log.h"
#include "world/gamestate.h"
#include "world/plausible.h"
#include "world/voxelmap.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <shared_mutex>

#include <glm/geometric.hpp>

namespace {

// Starting sizes only; the limits passed to add_bounded are higher: 64 grenades, 512 tracers and
// 64 explosions.
constexpr uint32_t GRENADE_POOL_CAPACITY = 32;
constexpr uint32_t TRACER_POOL_CAPACITY = 256;
constexpr uint32_t EXPLOSION_POOL_CAPACITY = 8;

// The order add_bounded is given to choose which record gives way at the limit.
template <typename T>
bool created_earlier(const T& a, const T& b)
{
    return a.created < b.created;
}

}  // namespace

// Allocated once and never freed: the frame loop may still walk it while the process exits.
object_pool<particle_record>& particle_pool = *new object_pool<particle_record>(PARTICLE_POOL_CAPACITY);
object_pool<grenade_record>& grenade_pool = *new object_pool<grenade_record>(GRENADE_POOL_CAPACITY);
object_pool<tracer_record>& tracer_pool = *new object_pool<tracer_record>(TRACER_POOL_CAPACITY);
object_pool<explosion_record>& explosion_pool = *new object_pool<explosion_record>(EXPLOSION_POOL_CAPACITY);

namespace {

// Velocities move records by velocity * 32 per second: the protocol's unit of time is 1/32 s.
constexpr float UNITS_PER_SECOND = 32.0f;
constexpr float BOUNCE_KEEP = 0.36f;
constexpr float BOUNCE_LOUD = 0.1f;
constexpr int FRAGMENT_COUNT = 64;
constexpr float FRAGMENT_SPEED = 20.0f;
// Used twice: the fragments start this far above the grenade, and their vertical speed is
// multiplied by it.
constexpr float FRAGMENT_RISE = 1.5f;
constexpr uint32_t FRAGMENT_GREY = 0x505050;
constexpr float TRACER_LIFETIME = 0.5f;
// With a velocity of about 8, the tracer starts about 2 units ahead of the eye.
constexpr float TRACER_LEAD = 0.25f;
constexpr float DEBRIS_SPEED = 2.5f;
constexpr float CASING_SIZE = 0.1f;
constexpr uint32_t CASING_COLOR = 0xFFFF;
// Negative, so one multiplication both turns and damps: -10 becomes 6.
constexpr float PARTICLE_BOUNCE = -0.6f;
constexpr float PARTICLE_GRAVITY = 32.0f;

// The caller holds map_lock for reading.
bool world_cell_solid(const voxel_map& map, glm::vec3 p)
{
    const int x = cell_from_float(p.x), height = cell_from_float(p.y), z = cell_from_float(p.z);
    // Map z runs downward: height 0 is z 63 and height 63 is z 0.
    return voxel_map_is_solid(&map, x, z, 63 - height);
}

// Corrects by one map width at most: -1 becomes 511 and 512 becomes 0, but 1100 only comes down to
// 588.
int wrap_once(int v)
{
    if (v < 0)
        return v + 512;
    if (v > 511)
        return v - 512;
    return v;
}

glm::ivec3 floor_cell(glm::vec3 p)
{
    return {cell_floor(p.x), cell_floor(p.y), cell_floor(p.z)};
}

// Exactly one velocity component turns round, judged from which faces the grenade crossed:
// a component reverses when its axis changed cell alone, or when the cell reached by moving
// along the other axes only is open (the face crossed on that axis is the one that stopped it).
void bounce_reverse(const voxel_map& map, glm::vec3& v, glm::ivec3 n, glm::ivec3 o)
{
    // The vertical axis is asked first, then x, then y. Going from (10, 10, 60) to (11, 10, 61),
    // v.z reverses if (11, 10, 60) is open; if that is solid, v.x reverses when (10, 10, 61) is
    // open.
    if (n.z != o.z && ((n.x == o.x && n.y == o.y) || !grenade_is_solid(map, n.x, n.y, o.z)))
        v.z = -v.z;
    else if (n.x != o.x && ((n.y == o.y && n.z == o.z) || !grenade_is_solid(map, o.x, n.y, n.z)))
        v.x = -v.x;
    else if (n.y != o.y && ((n.x == o.x && n.z == o.z) || !grenade_is_solid(map, n.x, o.y, n.z)))
        v.y = -v.y;
}

// Runs under the grenade pool's lock, held by the walk. The explosion lock has its own scope, so
// it is released before map_lock and the particle lock are taken.
void grenade_explode(const grenade_record& g, const voxel_map& map, world_outbox& out)
{
    const bool in_water = g.position.y < 1.0f;
    out.sound_at(in_water ? SOUND_WATEREXPLODE : SOUND_EXPLODE, g.position);
    {
        std::scoped_lock hold(explosion_pool.lock);
        explosion_pool.add_bounded({g.position, gamestate_now(), in_water}, EXPLOSION_POOL_LIMIT,
                                   created_earlier<explosion_record>);
    }
    // Grey on land; in water the colour of the column's lowest voxel, z 63. It is read before the
    // particle lock is taken, as effects_voxel_color locks the map itself.
    uint32_t color = FRAGMENT_GREY;
    if (in_water)
        color = effects_voxel_color(map, cell_from_float(g.position.x), cell_from_float(g.position.z), 63);
    const glm::vec3 at = g.position + glm::vec3(0.0f, FRAGMENT_RISE, 0.0f);
    std::scoped_lock hold(particle_pool.lock);
    for (int i = 0; i < FRAGMENT_COUNT; ++i) {
        glm::vec3 velocity = effects_random_direction() * FRAGMENT_SPEED;
        // Stretches the burst upward and downward: at most 20 units per second sideways, but up to
        // 30 vertically.
        velocity.y *= FRAGMENT_RISE;
        particle_add(particle_cube(at, velocity, effects_random() * 0.4f + 0.1f, color));
    }
}

// In contact a fragment loses most of its speed within a fraction of a second, in the air a
// little drag; second-order fits of the per-step factor stand in for powers of the step.
float contact_friction(float step)
{
    // At a step of 1/60 s the factor is about 0.962, at 0.1 s about 0.795. The curve bottoms out
    // near 0.45 s and rises after that, so it describes a decay for short steps only.
    return (2.55114f * step - 2.30093f) * step + 0.999991f;
}
float air_drag(float step)
{
    // About 0.985 at a step of 1/60 s.
    return (0.413432f * step - 0.916185f) * step + 1.0f;
}

// Any magnitude under 1 stops the component: sliding ends instead of creeping forever.
float slide(float v, float k)
{
    const float moved = v * k;
    // The test truncates but the result keeps its fraction: with k at 0.96, 1.03 becomes 0.989 and
    // stops, while -3 becomes -2.88 and goes on.
    return std::trunc(moved) == 0.0f ? 0.0f : moved;
}

}  // namespace

// The map voxel's entry is blue in the low byte; the program keeps red there.
uint32_t effects_voxel_color(const voxel_map& map, int x, int y, int z)
{
    std::shared_lock hold(map_lock);
    const uint32_t c = voxel_map_get_color(&map, x, y, z);
    // Swaps the outer bytes and keeps the middle one: 0x112233 becomes 0x332211.
    return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

float effects_random()
{
    std::mt19937& engine = gamestate_random();
    // Divided in double because a float cannot hold every 32-bit draw. Both ends, 0 and 1, can
    // come up.
    return static_cast<float>(engine() / static_cast<double>(std::mt19937::max()));
}

glm::vec3 effects_random_direction()
{
    // Three separate statements fix the order of the draws; as constructor arguments their order
    // would be unspecified.
    const float x = 2 * effects_random() - 1;
    const float y = 2 * effects_random() - 1;
    const float z = 2 * effects_random() - 1;
    // The points fill a cube before they are scaled to length 1, so directions towards its corners
    // come up more often than those along the axes.
    return glm::normalize(glm::vec3(x, y, z));
}

void particle_add(const particle_record& p)
{
    particle_pool.add_bounded(p, PARTICLE_POOL_LIMIT, created_earlier<particle_record>);
}

particle_record particle_cube(glm::vec3 position, glm::vec3 velocity, float size, uint32_t color)
{
    particle_record p;
    p.position = position;
    p.velocity = velocity;
    p.kind = PARTICLE_CUBE;
    p.size = size;
    p.created = gamestate_now();
    p.color = color;
    return p;
}

void particle_burst(uint32_t color, glm::vec3 position, float speed, float max_size)
{
    std::scoped_lock hold(particle_pool.lock);
    for (int i = 0; i < 8; ++i) {
        const glm::vec3 velocity = effects_random_direction() * speed;
        // A max_size of 0.3 gives 0.1 .. 0.3; one below 0.1 turns the range round, to max_size ..
        // 0.1.
        const float size = effects_random() * (max_size - 0.1f) + 0.1f;
        particle_add(particle_cube(position, velocity, size, color));
    }
}

void block_debris(uint32_t color, glm::vec3 position)
{
    std::scoped_lock hold(particle_pool.lock);
    for (int i = 0; i < 4; ++i) {
        const glm::vec3 velocity = effects_random_direction() * DEBRIS_SPEED;
        particle_add(particle_cube(position, velocity, 0.1f + effects_random() * 0.15f, color));
    }
}

// Starts from a cube and overwrites kind, which is what makes it a casing. The record is complete
// before the lock is taken, so the hold covers only the add.
void casing_eject(int weapon, glm::vec3 position, glm::vec3 velocity, glm::vec3 orientation)
{
    particle_record p = particle_cube(position, velocity, CASING_SIZE, CASING_COLOR);
    p.orientation = orientation;
    p.kind = static_cast<uint8_t>(weapon);
    std::scoped_lock hold(particle_pool.lock);
    particle_add(p);
}

bool grenade_is_solid(const voxel_map& map, int x, int y, int z)
{
    x = wrap_once(x);
    y = wrap_once(y);
    if (z < 0)
        return false;
    if (z > 63)
        return true;
    // The bottom layer answers as the one above it, so where z 62 is open a grenade can sink on
    // until z 64, a world height of -1.
    if (z == 63)
        z = 62;
    // Held for this one query. A caller already holding map_lock would lock it twice, so
    // grenades_tick takes only the pool's lock.
    std::shared_lock hold(map_lock);
    return voxel_map_is_solid(&map, x, y, z);
}

bool grenade_step(grenade_record& g, float dt, const voxel_map& map, world_outbox& out)
{
    // Strictly greater, so a fuse of 0 goes off at the first tick whose clock has moved on from
    // the throw.
    if (gamestate_now() - g.created > g.fuse) {
        grenade_explode(g, map, out);
        return true;
    }
    // Worked in protocol space, whose axes are the map's: the floored position is directly the
    // cell to test.
    const glm::vec3 old_p = protocol_from_world(g.position);
    glm::vec3 v = protocol_direction_from_world(g.velocity);
    // Gravity: z points down, and a gain of 1 per second in units per 1/32 s is 32 units per
    // second squared.
    v.z += dt;
    const glm::vec3 p = old_p + v * (UNITS_PER_SECOND * dt);
    const glm::ivec3 n = floor_cell(p);
    if (!grenade_is_solid(map, n.x, n.y, n.z)) {
        g.position = world_from_protocol(p);
        g.velocity = world_direction_from_protocol(v);
        return false;
    }
    // Judged on the speed of impact, before BOUNCE_KEEP: a hit at 0.2 is heard although it leaves
    // at 0.072.
    const bool loud = std::fabs(v.x) > BOUNCE_LOUD || std::fabs(v.y) > BOUNCE_LOUD || std::fabs(v.z) > BOUNCE_LOUD;
    bounce_reverse(map, v, n, floor_cell(old_p));
    // The whole move of this tick is given up, so the grenade stays in the cell it came from and
    // never enters the solid one.
    g.position = world_from_protocol(old_p);
    g.velocity = world_direction_from_protocol(v * BOUNCE_KEEP);
    if (loud)
        out.sound_at(SOUND_GRENADEBOUNCE, g.position);
    return false;
}

bool grenade_add_thrown(const packet_grenade_thrown& packet, uint8_t team)
{
    // std::clamp passes NaN through, and no age is greater than NaN: without this check such a
    // grenade would never explode.
    if (!std::isfinite(packet.fuse) || !plausible_position(packet.position) ||
        !plausible_direction(packet.velocity)) {
        log_warn("Dropped a grenade of player %d with a fuse, position or velocity out of range", packet.player);
        return false;
    }
    grenade_record g;
    g.team = team;
    g.fuse = std::clamp(packet.fuse, 0.0f, GRENADE_FUSE_MAX);
    g.created = gamestate_now();
    g.position = world_from_protocol(packet.position);
    g.velocity = world_direction_from_protocol(packet.velocity);
    std::scoped_lock hold(grenade_pool.lock);
    grenade_pool.add_bounded(g, GRENADE_POOL_LIMIT, created_earlier<grenade_record>);
    return true;
}

void grenade_thrown_receive(std::span<const uint8_t> payload)
{
    packet_grenade_thrown packet;
    // The team is copied from the thrower's slot as the packet arrives; a later change of team
    // leaves the grenade as it was.
    if (packet_read(payload, packet))
        grenade_add_thrown(packet, players[packet.player].team);
}

void tracer_create(const world_scene& scene, int weapon, glm::vec3 position, glm::vec3 velocity)
{
    tracer_record t;
    t.start = position + velocity * TRACER_LEAD;
    // Scanned from start, not from the eye, because tracer_step compares this distance with the
    // way travelled from start. The velocity must not be zero, or it has no direction to
    // normalise.
    t.hit = hit_scan(scene, -1, t.start, glm::normalize(velocity), PICK_RANGE);
    t.position = t.start;
    t.velocity = velocity;
    t.weapon = weapon;
    t.created = gamestate_now();
    std::scoped_lock hold(tracer_pool.lock);
    tracer_pool.add_bounded(t, TRACER_POOL_LIMIT, created_earlier<tracer_record>);
}

bool tracer_step(tracer_record& t, float step, world_outbox& out)
{
    const bool strikes = t.hit.kind != HIT_NOTHING;
    const glm::vec3 travelled = t.position - t.start;
    // Compares squares to spare a root: a hit at distance 10 is reached once the squared way
    // exceeds 100. The test precedes the move, so a tracer that passes its hit is removed on the
    // following step.
    if (strikes && glm::dot(travelled, travelled) > t.hit.distance * t.hit.distance) {
        out.sound_at(SOUND_IMPACT, t.position);
        return true;
    }
    // A hit too far to reach in time still sounds, at the point the tracer got to: at a speed of 8
    // that is about 128 units from start.
    if (gamestate_now() - t.created > TRACER_LIFETIME) {
        if (strikes)
            out.sound_at(SOUND_IMPACT, t.position);
        return true;
    }
    t.position += t.velocity * (UNITS_PER_SECOND * step);
    return false;
}

bool particle_step(particle_record& p, float step, const voxel_map& map)
{
    const float age = gamestate_now() - p.created;
    // The edge shrinks linearly towards 0 at 2 s. A fragment of 0.1 goes after 1.8 s, one of 0.5
    // after 1.96 s.
    if (p.size * (1.0f - 0.5f * age) < 0.01f)
        return true;
    // Looks one step's fall and half an edge below the centre, so that a particle resting on a
    // block gathers no fall speed.
    const glm::vec3 below = {p.position.x, p.position.y - PARTICLE_GRAVITY * step * step - p.size / 2, p.position.z};
    if (!world_cell_solid(map, below) && p.position.y != 0.0f)
        p.velocity.y -= PARTICLE_GRAVITY * step;
    // Taken before any bounce: a reversed velocity first moves the particle in the next step.
    glm::vec3 d = p.velocity * step;
    bool contact = false;
    // The axes are tried in turn, each from where the accepted moves so far lead. A blocked axis
    // loses its share of d, so a particle slides along a wall and its centre is not carried into a
    // solid cell.
    if (world_cell_solid(map, {p.position.x + d.x, p.position.y, p.position.z})) {
        p.velocity.x *= PARTICLE_BOUNCE;
        d.x = 0;
        contact = true;
    }
    if (world_cell_solid(map, {p.position.x + d.x, p.position.y + d.y, p.position.z})) {
        p.velocity.y *= PARTICLE_BOUNCE;
        d.y = 0;
        contact = true;
    }
    if (world_cell_solid(map, p.position + d)) {
        p.velocity.z *= PARTICLE_BOUNCE;
        d.z = 0;
        contact = true;
    }
    if (contact) {
        const float k = contact_friction(step);
        // Bounce and friction add up: a fall at 10 units per second returns at 6, then about 5.77
        // at a step of 1/60 s. A fall at 1.5 returns at 0.9, which slide stops.
        p.velocity = {slide(p.velocity.x, k), slide(p.velocity.y, k), slide(p.velocity.z, k)};
    } else {
        p.velocity *= air_drag(step);
    }
    p.position += d;
    return false;
}

namespace {

template <typename T>
void clear_pool(object_pool<T>& pool)
{
    std::scoped_lock hold(pool.lock);
    pool.clear();
}

}  // namespace

void effects_clear()
{
    // Each lock is released before the next is taken, so this cannot deadlock with a grenade walk
    // that nests them.
    clear_pool(grenade_pool);
    clear_pool(tracer_pool);
    clear_pool(particle_pool);
    clear_pool(explosion_pool);
}

namespace {

// A removal moves the last record, not yet stepped in this pass, into slot i: step it next.
// The caller holds the pool's lock.
template <typename T, typename Step>
void step_records(object_pool<T>& pool, Step step)
{
    for (uint32_t i = 0; i < pool.count();) {
        // The step holds a reference into the pool, so it must not add to that same pool, where
        // growth could move the records. grenade_step adds only to other pools.
        if (step(pool[i]))
            pool.remove(i);
        else
            ++i;
    }
}

template <typename T, typename Step>
void step_pool(object_pool<T>& pool, Step step)
{
    std::scoped_lock hold(pool.lock);
    step_records(pool, step);
}

}  // namespace

void grenades_tick(float dt, const voxel_map& map, world_outbox& out)
{
    step_pool(grenade_pool, [dt, &map, &out](grenade_record& g) { return grenade_step(g, dt, map, out); });
}

void explosions_expire(float now)
{
    // Written as a negation so that a NaN age also removes the record; an age of exactly
    // EXPLOSION_SECONDS is over too.
    step_pool(explosion_pool, [now](const explosion_record& e) { return !(now - e.created < EXPLOSION_SECONDS); });
}

void tracers_step(float step, world_outbox& out)
{
    step_pool(tracer_pool, [step, &out](tracer_record& t) { return tracer_step(t, step, out); });
}

// One reader hold of map_lock for the whole walk: an explosion leaves thousands of
// fragments, each testing three or four cells a step, and a hold per test cost more than
// the tests. Writers (the block-physics worker, block edits) wait at most one walk. The
// order is pool lock, then map lock, as everywhere else.
void particles_step(float step, const voxel_map& map)
{
    std::scoped_lock hold(particle_pool.lock);
    std::shared_lock map_hold(map_lock);
    step_records(particle_pool, [step, &map](particle_record& p) { return particle_step(p, step, map); });
}
