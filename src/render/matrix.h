// The transformations of the fixed-function pipeline: projection, view and model matrices
// kept in memory, one eight-entry save stack shared by all three, their explicit upload to
// OpenGL, and view-frustum culling of boxes. Main thread only; owns the matrices, the stack
// and the frustum planes.
#pragma once

#include "world/frustum.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

// Column-major 4x4 (column c, row r at index c * 4 + r), the layout glLoadMatrixf takes.
// Vectors are columns multiplied on the right. Angles at this interface are in degrees.
extern glm::mat4 matrix_projection;
extern glm::mat4 matrix_view;
extern glm::mat4 matrix_model;

constexpr int MATRIX_STACK_SIZE = 8;

// Start-up: the three matrices become identity and the stack empty.
void matrix_init();

void matrix_identity(glm::mat4& m);
// m = m * T: the operation applies in m's local frame.
void matrix_translate(glm::mat4& m, float x, float y, float z);
// The axis is normalised first.
void matrix_rotate(glm::mat4& m, float degrees, float x, float y, float z);
void matrix_scale(glm::mat4& m, float x, float y, float z);
void matrix_scale_uniform(glm::mat4& m, float s);
// v = m * v in place.
void matrix_vector(const glm::mat4& m, glm::vec4& v);
// Turns matrix_model so that its +X axis (the way models face) points along (dx, dy, dz).
void matrix_point_at(float dx, float dy, float dz);
// Right-handed, depth -1..1 as OpenGL expects; fovy in radians.
void matrix_perspective(glm::mat4& m, float fovy, float aspect, float near, float far);
void matrix_ortho(glm::mat4& m, float left, float right, float bottom, float top, float near, float far);
void matrix_lookat(glm::vec3 eye, glm::vec3 center, glm::vec3 up, glm::mat4& m);

// The stack is untyped: pair each push with a pop into the same matrix. Overflow and
// underflow are logged at FATAL and otherwise ignored (the matrix keeps its value).
void matrix_push(const glm::mat4& m);
void matrix_pop(glm::mat4& m);

// Loads view * model as the modelview matrix.
void matrix_upload();
// Loads matrix_projection as the projection matrix.
void matrix_upload_p();

// Recomputes the six frustum planes from projection * view * model; once per frame after
// the 3D pass has set them up.
void frustum_extract();

// Tests the box x - size .. x + size, y - size .. y + height, z - size .. z + size against
// the planes of the last frustum_extract.
int frustum_box_test(float x, float y, float z, float size, float height);
