/*
 * Derives six planes from a clip matrix and classifies boxes by counting the corners in front of
 * each.
 */
#include "world/frustum.h"

#include <cmath>

frustum_planes frustum_planes_of(const glm::mat4& clip)
{
    // glm indexes the column first, so a row is gathered across the four columns.
    const auto row = [&clip](int i) { return glm::vec4(clip[0][i], clip[1][i], clip[2][i], clip[3][i]); };
    frustum_planes planes = {row(3) - row(0), row(3) + row(0), row(3) + row(1),
                             row(3) - row(1), row(3) - row(2), row(3) + row(2)};
    // Divides by the normal's length, making the plane's value a true distance; the sign is
    // unchanged.
    for (glm::vec4& plane : planes)
        plane /= std::sqrt(plane.x * plane.x + plane.y * plane.y + plane.z * plane.z);
    return planes;
}

frustum_result frustum_box_classify(const frustum_planes& planes, float x, float y, float z, float size, float height)
{
    const std::array<float, 2> xs = {x - size, x + size};
    const std::array<float, 2> ys = {y - size, y + height};
    const std::array<float, 2> zs = {z - size, z + size};
    int planes_fully_in_front = 0;
    for (const glm::vec4& plane : planes) {
        int corners_in_front = 0;
        for (float cx : xs)
            for (float cy : ys)
                for (float cz : zs)
                    if (plane.x * cx + plane.y * cy + plane.z * cz + plane.w > 0.0f)
                        corners_in_front++;
        if (corners_in_front == 0)
            return FRUSTUM_OUTSIDE;
        if (corners_in_front == 8)
            planes_fully_in_front++;
    }
    // A box near a frustum corner can miss it without lying behind one single plane; it counts as
    // intersecting, never as outside.
    return planes_fully_in_front == 6 ? FRUSTUM_INSIDE : FRUSTUM_INTERSECTS;
}
