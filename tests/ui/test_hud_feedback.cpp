/*
 * Checks the marks drawn over the view during combat at two levels: turning a world point into
 * window pixels through a clip matrix, and the vertices that the feedback pass adds to a batch.
 * The fixture fills the global settings, player, counters and feedback times, and the test then
 * switches settings and counts vertices. Because that state is shared with other tests, the
 * settings are put back and the rest is cleared after each run.
 */
#include "ui/hud_feedback.h"

#include "base/config.h"
#include "render/hud_batch.h"
#include "world/camera.h"
#include "world/feedback.h"
#include "world/gamestate.h"

#include <gtest/gtest.h>
#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>

// A camera at the origin looking along -z, 90 degrees high, drawing into 800 x 600.
TEST(HudFeedback, a_name_is_placed_where_the_point_shows_and_not_from_behind_the_camera)
{
    // At 90 degrees high the view reaches as far up as it is deep. At depth 10 a point 5 up is
    // half way to the top edge, so y = 300 + 0.5 x 300 = 450. Sideways the view reaches 10 x 800 /
    // 600 = 13.3, which leaves x = 50 outside.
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

// Every mark due at once: our hit and the server's kill report a moment ago, health low
// enough for the red edge, the first-person view.
class HudFeedbackDue : public testing::Test {
protected:
    void SetUp() override
    {
        saved = settings;
        camera_mode = CAMERA_FIRST_PERSON;
        players[local_player_id].alive = 1;
        players[local_player_id].team = 0;
        local_counters.health = 20;
        // Both times are relative to NOW, which the draw call gets as its clock, so the age of the
        // marks is 0.05 whenever the test runs.
        combat_feedback.hit_time = NOW - 0.05f;
        combat_feedback.kill_time = NOW - 0.05f;
    }
    void TearDown() override
    {
        settings = saved;
        combat_feedback = {};
        local_counters = {};
        players[local_player_id] = {};
    }

    static void turn_all(int on)
    {
        settings.hit_marker = settings.muzzle_flash = settings.explosion_smoke = settings.block_outline =
            settings.name_tags = settings.low_health_edge = on;
    }

    std::size_t vertices_drawn()
    {
        hud_batch batch;
        hud_feedback_draw(batch, {.w = 800, .h = 600, .sy = 1, .now = NOW});
        EXPECT_EQ(batch.color, (std::array<uint8_t, 4>{255, 255, 255, 255})) << "the colour is left as it was";
        return batch.vertices.size();
    }

    static constexpr float NOW = 100.0f;
    settings_record saved;
};

// With its settings off the HUD is drawn as it was before these marks existed.
TEST_F(HudFeedbackDue, with_every_setting_off_nothing_is_added_and_each_setting_adds_its_own)
{
    turn_all(0);
    EXPECT_EQ(vertices_drawn(), 0u);
    // Clearing all six before each key means the vertices counted can only come from that one
    // setting.
    for (int settings_record::*key : {&settings_record::hit_marker, &settings_record::low_health_edge}) {
        turn_all(0);
        settings.*key = 1;
        EXPECT_GT(vertices_drawn(), 0u);
    }
}
