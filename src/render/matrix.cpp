/*
 * Keeps the projection, view and model transforms in memory as globals that callers change
 * directly or through the helpers here. The arithmetic helpers work on whichever matrix they are
 * handed, except the aiming one, which always turns the model matrix. Nothing reaches OpenGL until
 * an upload function is called, so a later change needs another upload. Culling likewise works
 * from a snapshot: box tests use the planes of the last extraction, not the current matrices.
 */
#include "render/matrix.h"

#include "base/log.h"

#include <GL/glew.h>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <array>
#include <cmath>

glm::mat4 matrix_projection{1.0f};
glm::mat4 matrix_view{1.0f};
glm::mat4 matrix_model{1.0f};

namespace {

constexpr double PI = 3.141592653589793;

// The stack messages keep fixed source lines so that logs from every build read alike.
constexpr int OVERFLOW_LOG_LINE = 66;
constexpr int UNDERFLOW_LOG_LINE = 75;

std::array<glm::mat4, MATRIX_STACK_SIZE> matrix_stack;
// Number of saved matrices and index of the next free slot, 0 to MATRIX_STACK_SIZE.
int matrix_stack_depth = 0;

// Planes in the order right, left, bottom, top, far, near; a point p is in front of plane
// (a, b, c, d) when a*x + b*y + c*z + d > 0.
frustum_planes last_frustum;

float degrees_to_radians(float degrees)
{
    return static_cast<float>(degrees / 180.0 * PI);
}

float radians_to_degrees(float radians)
{
    return static_cast<float>(radians * 180.0 / PI);
}

} // namespace

void matrix_init()
{
    matrix_projection = glm::mat4(1.0f);
    matrix_view = glm::mat4(1.0f);
    matrix_model = glm::mat4(1.0f);
    matrix_stack_depth = 0;
}

// --- arithmetic ---

void matrix_identity(glm::mat4& m)
{
    m = glm::mat4(1.0f);
}

void matrix_translate(glm::mat4& m, float x, float y, float z)
{
    m = glm::translate(m, glm::vec3(x, y, z));
}

void matrix_rotate(glm::mat4& m, float degrees, float x, float y, float z)
{
    m = glm::rotate(m, degrees_to_radians(degrees), glm::vec3(x, y, z));
}

void matrix_scale(glm::mat4& m, float x, float y, float z)
{
    m = glm::scale(m, glm::vec3(x, y, z));
}

void matrix_scale_uniform(glm::mat4& m, float s)
{
    matrix_scale(m, s, s, s);
}

void matrix_vector(const glm::mat4& m, glm::vec4& v)
{
    v = m * v;
}

// Yaws about Y, then pitches about the turned Z axis. For (0, 0, 1), atan2 gives 90 degrees, and
// the turn by -90 carries +X onto +Z; asin(0) adds no pitch.
void matrix_point_at(float dx, float dy, float dz)
{
    const float length = std::sqrt(dx * dx + dy * dy + dz * dz);
    // A zero direction skips the division, which would give NaN; both angles are then 0 and the
    // model matrix keeps its orientation.
    if (length != 0.0f) {
        dx /= length;
        dy /= length;
        dz /= length;
    }
    matrix_rotate(matrix_model, -radians_to_degrees(std::atan2(dz, dx)), 0.0f, 1.0f, 0.0f);
    if (dy != 0.0f)
        matrix_rotate(matrix_model, radians_to_degrees(std::asin(dy)), 0.0f, 0.0f, 1.0f);
}

void matrix_perspective(glm::mat4& m, float fovy, float aspect, float near, float far)
{
    m = glm::perspectiveRH_NO(fovy, aspect, near, far);
}

void matrix_ortho(glm::mat4& m, float left, float right, float bottom, float top, float near, float far)
{
    m = glm::orthoRH_NO(left, right, bottom, top, near, far);
}

void matrix_lookat(glm::vec3 eye, glm::vec3 center, glm::vec3 up, glm::mat4& m)
{
    m = glm::lookAtRH(eye, center, up);
}

// --- stack ---

void matrix_push(const glm::mat4& m)
{
    if (matrix_stack_depth >= MATRIX_STACK_SIZE) {
        log_write(LOG_FATAL, __FILE_NAME__, OVERFLOW_LOG_LINE, "Matrix stack overflow!");
        return;
    }
    matrix_stack[matrix_stack_depth++] = m;
}

void matrix_pop(glm::mat4& m)
{
    if (matrix_stack_depth <= 0) {
        log_write(LOG_FATAL, __FILE_NAME__, UNDERFLOW_LOG_LINE, "Matrix stack underflow!");
        return;
    }
    m = matrix_stack[--matrix_stack_depth];
}

// --- upload ---

void matrix_upload()
{
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(glm::value_ptr(matrix_view));
    // Multiplies on the right of the view, so vertices pass through the model matrix first.
    glMultMatrixf(glm::value_ptr(matrix_model));
}

void matrix_upload_p()
{
    // GL_PROJECTION stays the current matrix mode on return.
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(glm::value_ptr(matrix_projection));
}

// --- frustum culling ---

void frustum_extract()
{
    // With the model matrix included, the planes are in the space that matrix takes as input, and
    // boxes must be given in those coordinates.
    last_frustum = frustum_planes_of(matrix_projection * (matrix_view * matrix_model));
}

int frustum_box_test(float x, float y, float z, float size, float height)
{
    return frustum_box_classify(last_frustum, x, y, z, size, height);
}
