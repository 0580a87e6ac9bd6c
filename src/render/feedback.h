// The world's feedback drawn into the 3D view: the outline of the block a left click works
// on, the flash and smoke of each explosion and the flash at the muzzles of the guns that
// just fired. Each follows its setting; with a setting off its part draws nothing and
// changes no state. Main thread, inside the world pass.
#pragma once

// Allocates the batch the flashes and smoke are drawn with; called once from render_init.
void feedback_init();

// After the players: the outline, the explosions and the other players' muzzle flashes, each
// tested against the depth of the world drawn so far.
void feedback_draw_world();

// The local player's own muzzle flash, in the depth range its gun was drawn in.
void feedback_draw_local_flash();
