// The camera: its mode, position, angles and velocity, and whom it follows. Main thread
// only. Owns the camera state that the frame pass, the sound listener and the HUD read.
#pragma once

#include <glm/vec3.hpp>

// 0 overview, 1 first person, 2 spectator, 3 follow, 4 falling after death.
enum camera_modes { CAMERA_OVERVIEW = 0, CAMERA_FIRST_PERSON, CAMERA_SPECTATOR, CAMERA_FOLLOW, CAMERA_FALLING };

extern int camera_mode;
// Render space: X = map x, Y = height, Z = map y.
extern glm::vec3 camera_position;
extern glm::vec3 camera_velocity;
extern float camera_rot_x;  // angle from straight up, radians (0.005 .. 3.14)
extern float camera_rot_y;  // heading, radians (0 .. 6.283)
extern int followed_player;
extern bool follow_view;

// Builds matrix_view for the current camera mode (the caller starts from identity).
void camera_view_matrix();
