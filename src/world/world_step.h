// The world's part of a frame, before anything is drawn: the fixed 60 Hz ticks and the
// variable sub-steps that follow the frame's length, then the local player's tools, the
// other players' tools and the crosshair target. Main thread only. Owns the crosshair target.
#pragma once

#include "world/hitbox.h"
#include "world/input.h"
#include "world/outbox.h"

#include <glm/mat4x4.hpp>

// Time not yet stepped, carried from frame to frame.
struct world_clock {
    double tick_accumulator = 0;
    double step_accumulator = 0;
};

// Every tick due, then sub-steps of the frame's length (at most a tick) until the frame is
// used up, on the client's players and game_map; what the steps ask for goes into the
// outbox. The caller runs it only while the screen shows the world; menus freeze it.
void world_advance(world_clock& clock, double dt, const player_input& input, world_outbox& out);

// What the frame about to be drawn shows: the players drawn are those inside projection *
// view and within reach (horizontally) of the camera.
struct world_view {
    glm::mat4 projection;
    glm::mat4 view;
    float reach;
};

// Once a frame after world_advance while the world is shown and no map is loading: the local
// player's tools in first person, the hold after a tool switch, this frame's crosshair target
// among the players in view, every spade and the other players' gunfire (the local player's
// too while a demo plays it back). The muzzles of the players holding a gun are placed
// first, for the casings of the shots.
void world_tools_step(const player_input& input, const world_view& view, world_outbox& out);

// The nearest living player's part under the crosshair, from the last world_tools_step.
extern crosshair_target_record crosshair_target;
