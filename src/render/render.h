// The frame pass: the world (chunks and, as they exist, everything drawn in it) for screens
// that show it, then the current screen's 3D overlay and its 2D interface. Main thread only.
// Owns the OpenGL state of a frame and the shared tesselators.
#pragma once

#include "render/tesselator.h"

// 1 while the fogged world objects are drawn; the model drawer reads it.
extern int world_pass;

// The map-wide tesselator (block-damage overlays) and the shared one for small models.
extern tesselator map_tesselator;
extern tesselator model_tesselator;

// Start-up: the two shared tesselators.
void render_init();

void render_frame();

// The state of the frame's last pass: window pixels, origin bottom-left, no depth test.
void render_2d_projection();

// A GLSL program of a vertex and a fragment stage; 0, with the compiler's or linker's log
// written as a warning naming the program, where either fails. Needs OpenGL 2.0 (GLEW_VERSION_2_0).
unsigned int render_build_program(const char* vertex_source, const char* fragment_source, const char* name);
