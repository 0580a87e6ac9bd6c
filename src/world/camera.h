// The camera: its mode, position, angles and velocity, whom it follows, the step of each
// mode and the view matrix. Main thread only. Owns the camera state that the frame pass,
// the sound listener and the HUD read.
#pragma once

#include <span>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

struct player_input;
struct player_record;
struct voxel_map;

// 0 overview, 1 first person, 2 spectator, 3 follow, 4 falling after death.
enum camera_modes { CAMERA_OVERVIEW = 0, CAMERA_FIRST_PERSON, CAMERA_SPECTATOR, CAMERA_FOLLOW, CAMERA_FALLING };

extern int camera_mode;
// Render space: X = map x, Y = height, Z = map y.
extern glm::vec3 camera_position;
// What the audio listener is told; a displacement per step for the free camera.
extern glm::vec3 camera_velocity;
extern float camera_rot_x;  // angle from straight up, radians (0.005 .. 3.14)
extern float camera_rot_y;  // heading, radians (0 .. 6.283)
extern int followed_player;
extern bool follow_view;
extern glm::vec3 spectator_velocity;  // world units per step
extern glm::vec3 death_velocity;      // world units per second
extern float follow_distance;         // negative: in front of the target, looking back

// Unit view direction from the two angles.
glm::vec3 camera_direction();
// A player's eye: the view position raised by 1.1, by 1.05 while crouching.
glm::vec3 camera_player_eye(const player_record& player);

// The functions below take every player slot, indexed by player id; the client passes its
// players.

// One variable step of the current mode: the keys steer the local player or the free
// camera, the map stops the camera's box.
void camera_update(float step, const player_input& input, std::span<player_record> slots, const voxel_map& map);

// From followed_player on, the first connected player of the local player's team (any
// team for a spectator); unchanged when nobody qualifies.
void follow_target_update(std::span<const player_record> slots);

// The local player died: the camera tumbles away from the killer, then follows the body.
void camera_start_falling(std::span<const player_record> slots, int killer);

// The current mode's view: world space to eye space, looking down the eye's -z.
glm::mat4 camera_view_matrix(std::span<const player_record> slots);
