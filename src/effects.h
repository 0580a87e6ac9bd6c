// Short-lived world objects that move without the server's help: the particle record and
// its pool (cube fragments of debris, blood and explosions; shell casings), the bursts that
// create fragments and the random draws they use. Any thread may add to particle_pool with
// its lock held. Owns the particle pool.
#pragma once

#include "containers.h"

#include <cstdint>

#include <glm/vec3.hpp>

// particle_record::kind of a cube fragment; 0, 1 and 2 are casings of that weapon.
constexpr uint8_t PARTICLE_CUBE = 255;
constexpr uint32_t PARTICLE_POOL_CAPACITY = 256;

// World coordinates (x, height, z); colours in the program's order (red in the low byte).
// The moves are declared noexcept so that the pool may relocate records: the glm vectors'
// own constructors carry no exception specification under GLM_FORCE_CTOR_INIT.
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

extern object_pool<particle_record>& particle_pool;

// One fresh rand() draw scaled to 0 .. 1.
float effects_random();

// (2r - 1, 2r - 1, 2r - 1), drawn in the order x, height, z, over its length. Never zero
// length: RAND_MAX is odd, so 2r - 1 cannot be exactly 0 for an integer draw.
glm::vec3 effects_random_direction();

// A cube fragment created now; the caller adds it under particle_pool.lock.
particle_record particle_cube(glm::vec3 position, glm::vec3 velocity, float size, uint32_t color);

// 8 cube fragments at position with speed along random directions and edge lengths of
// 0.1 .. max_size; takes particle_pool.lock itself.
void particle_burst(uint32_t color, glm::vec3 position, float speed, float max_size);
