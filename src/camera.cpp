#include "camera.h"

#include "matrix.h"

int camera_mode = CAMERA_OVERVIEW;
glm::vec3 camera_position{256.0f, 79.0f, 256.0f};
glm::vec3 camera_velocity{0.0f};
float camera_rot_x = 1.57f;
float camera_rot_y = 0.0f;
int followed_player = 0;
bool follow_view = false;

void camera_view_matrix()
{
    if (camera_mode == CAMERA_OVERVIEW) {
        // Straight down on the map centre from 16 blocks above the highest layer.
        matrix_rotate(matrix_view, 90.0f, 1.0f, 0.0f, 0.0f);
        matrix_translate(matrix_view, -256.0f, -79.0f, -256.0f);
    }
}
