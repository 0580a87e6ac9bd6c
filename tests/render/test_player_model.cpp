// The hit test runs between the draws of a frame; the model matrix the drawing stands on
// must come out of it as it went in.
#include <gtest/gtest.h>

#include "world/camera.h"
#include "world/gamestate.h"
#include "world/hitbox.h"
#include "render/matrix.h"

namespace {

TEST(PlayerHitBetweenDraws, the_test_leaves_matrix_model_as_it_was)
{
    matrix_init();
    local_player_id = 5;
    camera_mode = CAMERA_FIRST_PERSON;
    const glm::vec3 view = {100.0f, 30.0f, 200.0f};
    player_record p{};
    p.position = p.view_position = view;
    p.orientation = p.shown_orientation = {1.0f, 0.0f, 0.0f};
    p.alive = 1;
    p.tool = TOOL_GUN;
    matrix_translate(matrix_model, 3.0f, 4.0f, 5.0f);
    const glm::mat4 before = matrix_model;
    player_hit_result result;
    player_hit_test(p, 1, {view + glm::vec3(-10.0f, 1.1f, 0.0f), {1.0f, 0.0f, 0.0f}}, result);
    EXPECT_TRUE(result.hit[HIT_HEAD]);
    EXPECT_EQ(matrix_model, before);
}

} // namespace
