// View-frustum culling as geometry: the six planes of a clip matrix and the test of an upright
// box against them. Pure functions, any thread. Owns nothing.
#pragma once

#include <array>

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

// Right, left, bottom, top, far, near, each normalised; a point (x, y, z) is in front of plane
// (a, b, c, d) when a*x + b*y + c*z + d > 0.
using frustum_planes = std::array<glm::vec4, 6>;

frustum_planes frustum_planes_of(const glm::mat4& clip);

enum frustum_result { FRUSTUM_OUTSIDE = 0, FRUSTUM_INTERSECTS = 1, FRUSTUM_INSIDE = 2 };

// The box x - size .. x + size, y - size .. y + height, z - size .. z + size: outside when all
// its corners lie behind one plane, inside when all lie in front of every plane.
frustum_result frustum_box_classify(const frustum_planes& planes, float x, float y, float z, float size, float height);
