#include "ui/hud_feedback.h"

#include <gtest/gtest.h>
#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>

// A camera at the origin looking along -z, 90 degrees high, drawing into 800 x 600.
TEST(HudFeedback, a_name_is_placed_where_the_point_shows_and_not_from_behind_the_camera)
{
    const glm::mat4 clip = glm::perspective(1.5707964f, 800.0f / 600.0f, 0.1f, 200.0f) *
                           glm::lookAt(glm::vec3(0), glm::vec3(0, 0, -1), glm::vec3(0, 1, 0));
    struct {
        const char* name;
        glm::vec3 point;
        std::optional<glm::vec2> at;
    } cases[] = {
        {"straight ahead: the centre", {0, 0, -10}, glm::vec2(400, 300)},
        {"above ahead: higher up (y grows upwards)", {0, 5, -10}, glm::vec2(400, 450)},
        {"behind the camera", {0, 0, 10}, std::nullopt},
        {"beside the view", {50, 0, -10}, std::nullopt},
        {"beyond the far plane", {0, 0, -500}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto at = hud_feedback_screen_point(clip, c.point, 800, 600);
        ASSERT_EQ(at.has_value(), c.at.has_value());
        if (at) {
            EXPECT_NEAR(at->x, c.at->x, 1e-3f);
            EXPECT_NEAR(at->y, c.at->y, 1e-3f);
        }
    }
}
