#include "effects.h"

#include "gamestate.h"

#include <cstdlib>
#include <mutex>

#include <glm/geometric.hpp>

// Allocated once and never freed: the frame loop may still walk it while the process exits.
object_pool<particle_record>& particle_pool = *new object_pool<particle_record>(PARTICLE_POOL_CAPACITY);

// Over RAND_MAX rather than a fixed 32767: the C library's range is wider here.
float effects_random()
{
    return static_cast<float>(std::rand() / static_cast<double>(RAND_MAX));
}

glm::vec3 effects_random_direction()
{
    const float x = 2 * effects_random() - 1;
    const float y = 2 * effects_random() - 1;
    const float z = 2 * effects_random() - 1;
    return glm::normalize(glm::vec3(x, y, z));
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
        const float size = effects_random() * (max_size - 0.1f) + 0.1f;
        particle_pool.add(particle_cube(position, velocity, size, color));
    }
}
