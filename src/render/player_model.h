// Players as rigs of voxel models: the third-person body, the first-person arms and held
// item and the name tags of the spectator view, placed with the rig of world/hitbox so that
// every model covers its hit box. Main thread only; owns nothing.
#pragma once

#include "world/gamestate.h"

// Draws P (slot id, or 256 for a record that is no slot) on top of matrix_model, which is
// unchanged afterwards.
void player_render(const player_record& p, int id);
