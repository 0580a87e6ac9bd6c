// Short-lived world objects that move without the server's help: thrown grenades, tracers
// and particles (cube fragments of debris, blood and explosions; shell casings), how they
// are created and stepped, and the random draws they use; and the record of each explosion.
// Any thread may add to a pool with its lock held. Owns the grenade, tracer, particle and
// explosion pools.
#pragma once

#include "base/containers.h"
#include "protocol/packets.h"
#include "world/outbox.h"
#include "world/hitscan.h"

#include <cstdint>
#include <span>

#include <glm/vec3.hpp>

// particle_record::kind of a cube fragment; 0, 1 and 2 are casings of that weapon.
constexpr uint8_t PARTICLE_CUBE = 255;

// World coordinates (x, height, z); colours in the program's order (red in the low byte).
// The moves are declared noexcept so that the pool may relocate records: the glm vectors'
// own constructors are not marked noexcept under GLM_FORCE_CTOR_INIT.
struct particle_record {
    particle_record() = default;
    particle_record(const particle_record&) = default;
    particle_record(particle_record&&) noexcept = default;
    particle_record& operator=(const particle_record&) = default;
    particle_record& operator=(particle_record&&) noexcept = default;

    glm::vec3 position{};
    glm::vec3 velocity{};     // world units per second
    glm::vec3 orientation{};  // a casing's direction; zero for cubes
    uint8_t kind = PARTICLE_CUBE;
    float size = 0;  // edge length at creation
    float created = 0;
    uint32_t color = 0;
};

// The pool starts with room for this many particles and doubles when a burst needs more, up
// to the limit; past it the oldest give way (a few explosions and a collapse fit well within).
constexpr uint32_t PARTICLE_POOL_CAPACITY = 256;
constexpr uint32_t PARTICLE_POOL_LIMIT = 8192;
extern object_pool<particle_record>& particle_pool;

// Adds to particle_pool within its limit; the caller holds particle_pool.lock.
void particle_add(const particle_record& p);

// One fresh draw of the calling thread's engine (gamestate_random) scaled to 0 .. 1.
float effects_random();

// (2r - 1, 2r - 1, 2r - 1), drawn in the order x, height, z, over its length. The engine's
// range has an odd top, so no draw is exactly the middle; a zero vector needs all three
// to round to it at once.
glm::vec3 effects_random_direction();

// A cube fragment created now; the caller adds it under particle_pool.lock.
particle_record particle_cube(glm::vec3 position, glm::vec3 velocity, float size, uint32_t color);

// 8 cube fragments at position with speed along random directions and edge lengths of
// 0.1 .. max_size; takes particle_pool.lock itself.
void particle_burst(uint32_t color, glm::vec3 position, float speed, float max_size);

// --- grenades and tracers ---

// World coordinates; velocities in units per 1/32 s.
struct grenade_record {
    grenade_record() = default;
    grenade_record(const grenade_record&) = default;
    grenade_record(grenade_record&&) noexcept = default;
    grenade_record& operator=(const grenade_record&) = default;
    grenade_record& operator=(grenade_record&&) noexcept = default;

    uint8_t team = 0;
    float fuse = 0;
    float created = 0;
    glm::vec3 position{};
    glm::vec3 velocity{};
};

struct tracer_record {
    tracer_record() = default;
    tracer_record(const tracer_record&) = default;
    tracer_record(tracer_record&&) noexcept = default;
    tracer_record& operator=(const tracer_record&) = default;
    tracer_record& operator=(tracer_record&&) noexcept = default;

    hit_result hit;  // decided once at creation; the distance counts from start
    glm::vec3 start{};
    glm::vec3 position{};
    glm::vec3 velocity{};  // units per 1/32 s
    int weapon = 0;
    float created = 0;
};

// Past these the oldest give way: two grenades in the air for each of 32 players, more
// tracers than every player's fastest fire for their half-second life.
constexpr uint32_t GRENADE_POOL_LIMIT = 64;
constexpr uint32_t TRACER_POOL_LIMIT = 512;
// The longest fuse a throw can have: the pin is pulled this long before the grenade goes off.
constexpr float GRENADE_FUSE_MAX = 3.0f;

extern object_pool<grenade_record>& grenade_pool;
extern object_pool<tracer_record>& tracer_pool;

// A map voxel's colour (map coordinates) in the program's order, top byte dropped; takes
// map_lock for reading.
uint32_t effects_voxel_color(const voxel_map& map, int x, int y, int z);

// Map coordinates. Wraps x and y once, treats z = 63 as 62, below the map as air and above
// it as solid; takes map_lock for reading around the query.
bool grenade_is_solid(const voxel_map& map, int x, int y, int z);

// One fixed tick; true when the grenade exploded and is to be removed. Caller holds
// grenade_pool.lock; the explosion takes particle_pool.lock inside it. Bounces and the
// explosion are heard where they happen, through out.
bool grenade_step(grenade_record& g, float dt, const voxel_map& map, world_outbox& out);

// A thrown grenade as the packet gives it (protocol space) added to grenade_pool, of the
// thrower's team, its fuse held to 0 .. GRENADE_FUSE_MAX. A packet with a fuse that is not
// finite, a position off the map or a velocity out of range is dropped (false): such a
// grenade could never be stepped or drawn meaningfully.
bool grenade_add_thrown(const packet_grenade_thrown& packet, uint8_t team);

// The PacketGrenadeThrown handler, for the client's players: a payload that does not parse
// is ignored.
void grenade_thrown_receive(std::span<const uint8_t> payload);

// position: the shooter's eye; velocity: shot direction * 8 + the shooter's velocity. What
// the tracer strikes is scanned in scene.
void tracer_create(const world_scene& scene, int weapon, glm::vec3 position, glm::vec3 velocity);
// Variable step; true when finished, with its impact sound in out if it struck something.
// Caller holds tracer_pool.lock.
bool tracer_step(tracer_record& t, float step, world_outbox& out);

// 4 small fragments of a hit block; takes particle_pool.lock itself.
void block_debris(uint32_t color, glm::vec3 position);
// A shell casing of weapon ejected at position; takes particle_pool.lock itself.
void casing_eject(int weapon, glm::vec3 position, glm::vec3 velocity, glm::vec3 orientation);

// Variable step of a fragment or casing; true when it has shrunk away. Caller holds
// particle_pool.lock and then map_lock for reading.
bool particle_step(particle_record& p, float step, const voxel_map& map);

// --- explosions ---

// Where a grenade went off and when, for the flash and the smoke drawn over its fragments.
struct explosion_record {
    glm::vec3 position{};  // world coordinates of the grenade
    float created = 0;
    bool in_water = false;
};

// A flash this long, then a smoke cloud that rises and thins until the record goes.
constexpr float EXPLOSION_FLASH_SECONDS = 0.15f;
constexpr float EXPLOSION_SECONDS = 1.5f;
// As many as the grenade pool holds: every grenade in the air may go off at once.
constexpr uint32_t EXPLOSION_POOL_LIMIT = GRENADE_POOL_LIMIT;
extern object_pool<explosion_record>& explosion_pool;

// Empties the grenade, tracer, particle and explosion pools, each under its lock: a game
// started again from its beginning has nothing in the air.
void effects_clear();

// The frame loop's walks over the pools, each under its pool's lock.
void grenades_tick(float dt, const voxel_map& map, world_outbox& out);
void tracers_step(float step, world_outbox& out);
void particles_step(float step, const voxel_map& map);
// Removes the explosions older than EXPLOSION_SECONDS at now.
void explosions_expire(float now);
