#include "render/terrain_fog.h"

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

#include <vector>

namespace {

struct view_case {
    const char* name;
    glm::vec3 camera;  // where the fog is centred
    glm::mat4 view;    // world to eye; its eye need not be the camera (third person, overview)
};

std::vector<view_case> views()
{
    const glm::vec3 up = {0.0f, 1.0f, 0.0f};
    return {
        {"identity", {0.0f, 0.0f, 0.0f}, glm::mat4(1.0f)},
        {"looking along +x", {256.0f, 40.0f, 100.0f}, glm::lookAt(glm::vec3{256.0f, 40.0f, 100.0f}, {300.0f, 38.0f, 100.0f}, up)},
        {"looking down and back", {10.0f, 60.0f, 500.0f}, glm::lookAt(glm::vec3{10.0f, 60.0f, 500.0f}, {4.0f, 20.0f, 480.0f}, up)},
        {"eye behind the camera", {128.0f, 30.0f, 128.0f}, glm::lookAt(glm::vec3{120.0f, 34.0f, 121.0f}, {128.0f, 30.0f, 128.0f}, up)},
    };
}

glm::vec2 offset_of(const std::array<glm::vec4, 2>& planes, const glm::mat4& modelview, glm::vec3 vertex)
{
    const glm::vec4 eye = modelview * glm::vec4(vertex, 1.0f);
    return {glm::dot(planes[0], eye), glm::dot(planes[1], eye)};
}

TEST(TerrainFog, eye_planes_give_the_world_offset_from_the_camera_over_the_render_distance)
{
    constexpr float RENDER_DISTANCE = 128.0f;
    const std::vector<glm::vec3> points = {{0.0f, 0.0f, 0.0f}, {300.0f, 12.0f, 90.0f}, {-40.0f, 63.0f, 511.0f}};
    for (const view_case& v : views())
        for (const glm::vec3& p : points) {
            SCOPED_TRACE(v.name);
            const auto planes = terrain_fog_eye_planes(v.view, v.camera, RENDER_DISTANCE);
            const glm::vec2 got = offset_of(planes, v.view, p);
            EXPECT_NEAR(got.x, (p.x - v.camera.x) / RENDER_DISTANCE, 1e-4f);
            EXPECT_NEAR(got.y, (p.z - v.camera.z) / RENDER_DISTANCE, 1e-4f);
        }
}

// Chunks beyond the map's edge are drawn with a model translation after the planes were set:
// they are fogged where they are drawn, not where their map copy lies.
TEST(TerrainFog, a_tile_drawn_with_its_own_model_translation_is_fogged_where_it_is_drawn)
{
    const view_case v = views()[1];
    const auto planes = terrain_fog_eye_planes(v.view, v.camera, 64.0f);
    const glm::mat4 tile = glm::translate(v.view, glm::vec3{512.0f, 0.0f, -512.0f});
    const glm::vec2 got = offset_of(planes, tile, {8.0f, 30.0f, 600.0f});
    EXPECT_NEAR(got.x, (520.0f - v.camera.x) / 64.0f, 1e-4f);
    EXPECT_NEAR(got.y, (88.0f - v.camera.z) / 64.0f, 1e-4f);
}

} // namespace
