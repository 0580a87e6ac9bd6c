// The crosshair target of a frame: which players the world tests against the camera's ray
// (those the frame draws) and which part of which player it keeps.
#include "world/world_step.h"

#include "world/camera.h"
#include "world/gamestate.h"

#include <gtest/gtest.h>

#include <functional>

#include <glm/gtc/matrix_transform.hpp>

namespace {

double fixed_clock()
{
    return 100.0;
}

constexpr float FACING_PLUS_X = 1.5707964f;
const glm::vec3 EYE = {100.0f, 30.0f, 200.0f};

// The local player (slot 0) looks along +x from EYE; slot 1 stands 10 ahead with its head
// on the camera's ray.
class CrosshairTarget : public ::testing::Test {
protected:
    void SetUp() override
    {
        gamestate_set_clock(fixed_clock);
        gamestate_reset();
        local_player_id = 0;
        camera_mode = CAMERA_FIRST_PERSON;
        camera_rot_x = camera_rot_y = FACING_PLUS_X;
        camera_position = EYE;
        players[0].connected = players[0].alive = 1;
        stand(1, 10.0f);
        view = view_along(camera_direction());
    }
    void TearDown() override { gamestate_set_clock(nullptr); }

    static void stand(int id, float ahead)
    {
        player_record& p = players[id];
        p.connected = p.alive = 1;
        p.team = 1;
        p.position = p.view_position = EYE + glm::vec3(ahead, -1.1f, 0.0f);
        p.orientation = p.shown_orientation = {0.0f, 0.0f, 1.0f};
    }

    // The frame drawn from the camera looking along direction, as the game sets it up.
    static world_view view_along(glm::vec3 direction)
    {
        return {glm::perspectiveRH_NO(1.3f, 4.0f / 3.0f, 0.1f, 192.0f),
                glm::lookAtRH(EYE, EYE + direction, glm::vec3(0.0f, 1.0f, 0.0f)), 130.0f};
    }

    void step()
    {
        world_outbox out;
        world_tools_step(player_input{}, view, out);
    }

    world_view view{};
};

TEST_F(CrosshairTarget, only_players_the_frame_draws_are_tested)
{
    struct target_case {
        const char* name;
        std::function<void(world_view&)> change;
        int player;
    };
    const target_case cases[] = {
        {"in view, alive, in a team", [](world_view&) {}, 1},
        {"dead", [](world_view&) { players[1].alive = 0; }, -1},
        {"a spectator", [](world_view&) { players[1].team = 255; }, -1},
        {"gone", [](world_view&) { players[1].connected = 0; }, -1},
        {"beyond the drawing's reach", [](world_view& v) { v.reach = 9.0f; }, -1},
        {"outside the drawn view though under the ray",
         [](world_view& v) { v = view_along({-1.0f, 0.0f, 0.0f}); }, -1},
        {"the local player itself", [](world_view&) { local_player_id = 1; }, -1},
    };
    for (const target_case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.change(view);
        step();
        EXPECT_EQ(crosshair_target.player, c.player);
        if (c.player >= 0) {
            EXPECT_EQ(crosshair_target.part, BODY_HEAD);
            EXPECT_NEAR(crosshair_target.distance, 9.75f, 0.01f);
        }
    }
}

TEST_F(CrosshairTarget, the_nearest_player_is_kept_and_each_frame_starts_afresh)
{
    stand(2, 6.0f);
    step();
    EXPECT_EQ(crosshair_target.player, 2);
    players[2].alive = players[1].alive = 0;
    step();
    EXPECT_EQ(crosshair_target.player, -1);
}

}  // namespace
