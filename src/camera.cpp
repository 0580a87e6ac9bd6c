#include "camera.h"

int camera_mode = CAMERA_OVERVIEW;
glm::vec3 camera_position{256.0f, 79.0f, 256.0f};
glm::vec3 camera_velocity{0.0f};
float camera_rot_x = 1.57f;
float camera_rot_y = 0.0f;
int followed_player = 0;
bool follow_view = false;
