/*
 * Checks the matrix helpers: the push and pop stack, the transforms that multiply into a matrix,
 * and the frustum box test. The helpers share global projection, view and model matrices and one
 * stack, so the base fixture resets them around each test. The frustum fixture builds on that
 * reset, sets a camera and then extracts the planes. Box tests use the planes of the last
 * extraction, so a matrix change counts only after another one.
 */
#include "render/matrix.h"

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

#include <cmath>
#include <string>

namespace {

void expect_near(const glm::mat4& a, const glm::mat4& b)
{
    for (int c = 0; c < 4; c++)
        for (int r = 0; r < 4; r++)
            EXPECT_NEAR(a[c][r], b[c][r], 1e-5f) << "column " << c << " row " << r;
}

// The tag sits in the x translation, since glm indexes column first, so one element tells which
// matrix a pop returned.
glm::mat4 numbered(float n)
{
    glm::mat4 m(1.0f);
    m[3][0] = n;
    return m;
}

class Matrix : public ::testing::Test {
protected:
    void SetUp() override { matrix_init(); }
    void TearDown() override { matrix_init(); }
};

TEST_F(Matrix, stack_holds_eight_and_logs_overflow_and_underflow_without_touching_matrices)
{
    for (int i = 0; i < MATRIX_STACK_SIZE; i++)
        matrix_push(numbered(float(i)));

    ::testing::internal::CaptureStderr();
    // This push must be dropped: the first pop below expects MATRIX_STACK_SIZE - 1, not 99.
    matrix_push(numbered(99.0f));
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("FATAL"), std::string::npos) << log;
    // The expected text includes the source position of the log call, so moving that call within
    // matrix.cpp fails this test even if the behaviour stays the same.
    EXPECT_NE(log.find("matrix.cpp:66: Matrix stack overflow!"), std::string::npos) << log;

    glm::mat4 m;
    for (int i = MATRIX_STACK_SIZE - 1; i >= 0; i--) {
        matrix_pop(m);
        EXPECT_EQ(m[3][0], float(i));
    }

    ::testing::internal::CaptureStderr();
    // The loop leaves tag 0 in m; a fresh tag shows whether the failed pop wrote anything.
    m = numbered(42.0f);
    matrix_pop(m);
    log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("matrix.cpp:75: Matrix stack underflow!"), std::string::npos) << log;
    EXPECT_EQ(m, numbered(42.0f));
}

TEST_F(Matrix, stack_is_untyped_so_a_pushed_projection_pops_into_the_model)
{
    matrix_perspective(matrix_projection, 1.0f, 4.0f / 3.0f, 0.1f, 192.0f);
    matrix_push(matrix_projection);
    matrix_pop(matrix_model);
    EXPECT_EQ(matrix_model, matrix_projection);
}

TEST_F(Matrix, rotation_takes_degrees_normalises_the_axis_and_post_multiplies)
{
    glm::mat4 m(1.0f);
    // The axis has length 5, so the result matches the unit-axis rotation only if it is normalised
    // first.
    matrix_rotate(m, 90.0f, 0.0f, 5.0f, 0.0f);
    expect_near(m, glm::rotate(glm::mat4(1.0f), 1.5707963f, glm::vec3(0, 1, 0)));

    // Translating after the rotation moves along the rotated axes: +X became -Z.
    matrix_translate(m, 2.0f, 0.0f, 0.0f);
    glm::vec4 origin(0.0f, 0.0f, 0.0f, 1.0f);
    matrix_vector(m, origin);
    EXPECT_NEAR(origin.x, 0.0f, 1e-5f);
    EXPECT_NEAR(origin.z, -2.0f, 1e-5f);

    matrix_scale(m, 1.0f, 3.0f, 1.0f);
    // With w = 0 the translation drops out and only rotation and scale act; the turn about y
    // leaves y alone, so 1 becomes 3.
    glm::vec4 up(0.0f, 1.0f, 0.0f, 0.0f);
    matrix_vector(m, up);
    EXPECT_NEAR(up.y, 3.0f, 1e-5f);
}

TEST_F(Matrix, perspective_is_right_handed_with_minus_one_in_the_w_row)
{
    glm::mat4 m;
    matrix_perspective(m, 1.2f, 1.5f, 0.1f, 192.0f);
    EXPECT_EQ(m[2][3], -1.0f);
    // The field of view is vertical and in radians, unlike the degrees of matrix_rotate: half of
    // 1.2 gives tan(0.6).
    EXPECT_NEAR(m[1][1], 1.0f / std::tan(0.6f), 1e-5f);
}

TEST_F(Matrix, point_at_turns_the_model_x_axis_onto_the_direction)
{
    struct point_case {
        glm::vec3 direction;
        glm::vec3 expected_x_axis;
    };
    // Opposite and zero directions are the edge cases: neither defines a unique turning axis, and
    // zero must keep +X.
    const point_case cases[] = {
        {{1, 0, 0}, {1, 0, 0}},     {{0, 0, 1}, {0, 0, 1}},   {{3, 4, 0}, {0.6f, 0.8f, 0}},
        {{-2, 0, 0}, {-1, 0, 0}},   {{0, -1, 0}, {0, -1, 0}}, {{1, 1, 1}, glm::vec3(0.57735027f)},
        {{0, 0, 0}, {1, 0, 0}},
    };
    for (const point_case& c : cases) {
        matrix_identity(matrix_model);
        matrix_point_at(c.direction.x, c.direction.y, c.direction.z);
        glm::vec4 axis(1, 0, 0, 0);
        matrix_vector(matrix_model, axis);
        EXPECT_NEAR(axis.x, c.expected_x_axis.x, 1e-5f) << c.direction.x << c.direction.y << c.direction.z;
        EXPECT_NEAR(axis.y, c.expected_x_axis.y, 1e-5f) << c.direction.x << c.direction.y << c.direction.z;
        EXPECT_NEAR(axis.z, c.expected_x_axis.z, 1e-5f) << c.direction.x << c.direction.y << c.direction.z;
    }

    matrix_identity(matrix_model);
    matrix_point_at(1, 0, 0);
    EXPECT_EQ(matrix_model, glm::mat4(1.0f));
    // No reset is needed here, because the check above proved the matrix is still exactly
    // identity.
    matrix_point_at(0, 0, 1);
    expect_near(matrix_model, glm::rotate(glm::mat4(1.0f), -1.5707963f, glm::vec3(0, 1, 0)));
}

// A camera at (100, 10, 50) looking down -Z, with the frustum of the 3D pass.
class Frustum : public Matrix {
protected:
    void SetUp() override
    {
        // The reset comes first because the translation multiplies into the view; the extraction
        // comes last because it reads the finished matrices.
        Matrix::SetUp();
        matrix_perspective(matrix_projection, 1.2217305f, 4.0f / 3.0f, 0.1f, 192.0f);
        matrix_translate(matrix_view, -100.0f, -10.0f, -50.0f);
        frustum_extract();
    }
};

TEST_F(Frustum, boxes_are_outside_intersecting_or_inside)
{
    struct box_case {
        const char* what;
        glm::vec3 centre;
        float size, height;
        int expected;
    };
    // Size reaches out both ways from the centre. The left edge case spans x 62 to 78 and z 22 to
    // 38; at its far side, 28 ahead, the view is 28 * tan(35 degrees) * 4/3, about 26, wide to
    // each side, so it starts near x 74 and cuts the box.
    const box_case cases[] = {
        {"behind the camera", {100, 10, 60}, 2, 2, FRUSTUM_OUTSIDE},
        {"far to the right", {200, 10, 30}, 2, 2, FRUSTUM_OUTSIDE},
        {"beyond the far plane", {100, 10, 50 - 300}, 2, 2, FRUSTUM_OUTSIDE},
        {"around the camera past the far plane", {100, 10, 50}, 250, 2, FRUSTUM_INTERSECTS},
        {"across the left edge", {70, 10, 30}, 8, 8, FRUSTUM_INTERSECTS},
        {"small in the middle", {100, 10, 30}, 1, 2, FRUSTUM_INSIDE},
        {"a chunk ahead on the ground", {104, 0, 8}, 8, 20, FRUSTUM_INSIDE},
    };
    for (const box_case& c : cases)
        EXPECT_EQ(frustum_box_test(c.centre.x, c.centre.y, c.centre.z, c.size, c.height), c.expected) << c.what;
}

TEST_F(Frustum, planes_follow_the_model_matrix_and_the_box_height_reaches_upward_only)
{
    // The box spans y - size .. y + height: reaching 100 up from far below the view
    // brings it in, reaching 100 down does not exist.
    EXPECT_EQ(frustum_box_test(100, -300, 0, 1, 300), FRUSTUM_INTERSECTS);
    EXPECT_EQ(frustum_box_test(100, 300, 0, 1, 1), FRUSTUM_OUTSIDE);

    // Boxes are now given in model space: z -470 lands at world z 30, in view, while z 30 lands at
    // 530, behind the camera.
    matrix_translate(matrix_model, 0.0f, 0.0f, 500.0f);
    frustum_extract();
    EXPECT_EQ(frustum_box_test(100, 10, 30 - 500, 1, 2), FRUSTUM_INSIDE);
    EXPECT_EQ(frustum_box_test(100, 10, 30, 1, 2), FRUSTUM_OUTSIDE);
}

} // namespace
