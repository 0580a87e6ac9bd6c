// The frame pass: the world (chunks and, as they exist, everything drawn in it) for screens
// that show it, then the current screen's 3D overlay and its 2D interface. Main thread only.
// Owns the OpenGL state of a frame and its tesselators.
#pragma once

#include <glm/mat4x4.hpp>

// 1 while the fogged world objects are drawn; the model drawer reads it.
extern int world_pass;

// Start-up: the frame's tesselators for block-damage overlays and small models.
void render_init();

// The camera of a frame: taken once after the world's step and before its tools, so that a
// shot's recoil shows from the next frame on.
struct render_view {
    glm::mat4 projection{1.0f};
    glm::mat4 view{1.0f};
};
render_view render_view_from_camera();

// What the app's current screen asks of the frame.
struct render_frame_input {
    render_view view;
    bool world_shown = false;         // the screen shows the world
    bool map_loading = false;         // a black clear colour and no world pass
    bool local_player_shown = false;  // the local player's arms and tool, or its body
    void (*draw_3d)() = nullptr;      // the screen's 3D layer, with the world's matrices set
    void (*draw_2d)(float scale_x, float scale_y) = nullptr;  // the interface, at window / 800 x 600
};

// The world pass (when shown), the 3D layer and the 2D layer. Draws only: the world's step and
// tools have run for this frame already.
void render_frame(const render_frame_input& frame);

// The state of the frame's last pass: window pixels, origin bottom-left, no depth test.
void render_2d_projection();

// A GLSL program of a vertex and a fragment stage; 0, with the compiler's or linker's log
// written as a warning naming the program, where either fails. Needs OpenGL 2.0 (GLEW_VERSION_2_0).
unsigned int render_build_program(const char* vertex_source, const char* fragment_source, const char* name);
