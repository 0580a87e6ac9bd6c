#include "render/terrain_fog.h"

#include "world/camera.h"
#include "base/config.h"
#include "world/gamestate.h"
#include "render/matrix.h"
#include "render/render.h"

#include <GL/glew.h>

#include <glm/matrix.hpp>

namespace {

// Both programs blend as the fixed-function texture fog does, colour * (1 - g) + fog * g with
// the colour's alpha, g = min(1, horizontal distance / render_distance). ftransform() keeps
// the positions, and so the depths, exactly those of the fixed-function path, which the
// damage overlay's GL_EQUAL depth test relies on.

// Faces one unit wide (the per-block mesher): g at the vertices, baked into the colour. Flat
// shading then holds the provoking vertex's value over the face (smooth shading, with
// ambient occlusion, blends the corners'); g changes by 1 / render_distance per unit, so
// across a face's diagonal it is off by under 3 grey levels at 128. Nothing is left for the
// fragments to do, which is where a software rasteriser spends.
constexpr const char* VERTEX_FOG_SHADER = R"(#version 110
uniform vec4 fog_plane_x;
uniform vec4 fog_plane_z;
uniform vec3 fog_colour;
void main(void) {
    gl_Position = ftransform();
    vec4 eye = gl_ModelViewMatrix * gl_Vertex;
    float g = min(length(vec2(dot(fog_plane_x, eye), dot(fog_plane_z, eye))), 1.0);
    gl_FrontColor = vec4(mix(gl_Color.rgb, fog_colour, g), gl_Color.a);
}
)";

constexpr const char* COLOUR_FRAGMENT_SHADER = R"(#version 110
void main(void) {
    gl_FragColor = gl_Color;
}
)";

// Merged faces (the greedy mesher) span up to a chunk: the offset from the camera is linear
// in the vertex, so interpolating it is exact, and only its length is taken per fragment.
constexpr const char* OFFSET_VERTEX_SHADER = R"(#version 110
uniform vec4 fog_plane_x;
uniform vec4 fog_plane_z;
varying vec2 fog_offset;
void main(void) {
    gl_Position = ftransform();
    gl_FrontColor = gl_Color;
    vec4 eye = gl_ModelViewMatrix * gl_Vertex;
    fog_offset = vec2(dot(fog_plane_x, eye), dot(fog_plane_z, eye));
}
)";

constexpr const char* FRAGMENT_FOG_SHADER = R"(#version 110
uniform vec3 fog_colour;
varying vec2 fog_offset;
void main(void) {
    float g = min(length(fog_offset), 1.0);
    gl_FragColor = vec4(mix(gl_Color.rgb, fog_colour, g), gl_Color.a);
}
)";

struct fog_program {
    const char* name;
    const char* vertex_source;
    const char* fragment_source;
    GLuint program = 0;
    GLint plane_x = -1;
    GLint plane_z = -1;
    GLint colour = -1;
    bool tried = false;
};

fog_program vertex_fog = {"vertex", VERTEX_FOG_SHADER, COLOUR_FRAGMENT_SHADER};
fog_program fragment_fog = {"fragment", OFFSET_VERTEX_SHADER, FRAGMENT_FOG_SHADER};

// Once per process; a failure leaves program 0 and those chunks on the fog texture.
void build(fog_program& p)
{
    p.tried = true;
    // GLEW sets this only for version 2.0 or later with every 2.0 entry point loaded.
    if (!GLEW_VERSION_2_0)
        return;
    p.program = render_build_program(p.vertex_source, p.fragment_source, p.name);
    if (!p.program)
        return;
    p.plane_x = glGetUniformLocation(p.program, "fog_plane_x");
    p.plane_z = glGetUniformLocation(p.program, "fog_plane_z");
    p.colour = glGetUniformLocation(p.program, "fog_colour");
}

} // namespace

std::array<glm::vec4, 2> terrain_fog_eye_planes(const glm::mat4& modelview, glm::vec3 camera, float render_distance)
{
    const float scale = 1.0f / render_distance;
    const glm::vec4 world_x = {scale, 0.0f, 0.0f, -camera.x * scale};
    const glm::vec4 world_z = {0.0f, 0.0f, scale, -camera.z * scale};
    // A plane is a row vector: p . world = (p * inverse(modelview)) . eye.
    const glm::mat4 eye_to_world = glm::inverse(modelview);
    return {world_x * eye_to_world, world_z * eye_to_world};
}

bool terrain_fog_begin(bool merged_faces)
{
    fog_program& p = merged_faces ? fragment_fog : vertex_fog;
    if (!p.tried)
        build(p);
    if (!p.program)
        return false;
    const auto planes = terrain_fog_eye_planes(matrix_view * matrix_model, camera_position, settings.render_distance);
    glUseProgram(p.program);
    glUniform4f(p.plane_x, planes[0].x, planes[0].y, planes[0].z, planes[0].w);
    glUniform4f(p.plane_z, planes[1].x, planes[1].y, planes[1].z, planes[1].w);
    glUniform3f(p.colour, fog_color.r, fog_color.g, fog_color.b);
    return true;
}

void terrain_fog_end()
{
    glUseProgram(0);
}
