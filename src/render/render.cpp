#include "render/render.h"

#include "base/cell.h"
#include "render/falling_render.h"
#include "render/feedback.h"
#include "world/camera.h"
#include "render/chunk.h"
#include "base/config.h"
#include "world/effects.h"
#include "world/gamestate.h"
#include "base/log.h"
#include "render/matrix.h"
#include "render/model.h"
#include "world/hitbox.h"
#include "render/player_model.h"
#include "render/terrain_fog.h"
#include "render/tesselator.h"
#include "render/texture.h"
#include "world/voxelmap.h"
#include "world/weapons.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <shared_mutex>
#include <string>

int world_pass = 0;

namespace {

// The map-wide tesselator (block-damage overlays) and the shared one for small models.
tesselator map_tesselator;
tesselator model_tesselator;

// Shader objects and programs report their state and log through look-alike entry points.
bool built(GLuint object, GLenum status, PFNGLGETSHADERIVPROC read_status, PFNGLGETSHADERINFOLOGPROC read_log,
           const char* step, const char* program_name)
{
    GLint ok = GL_FALSE;
    read_status(object, status, &ok);
    if (ok == GL_TRUE)
        return true;
    std::string info(1024, '\0');
    read_log(object, GLsizei(info.size()), nullptr, info.data());
    log_warn("Shader program (%s): %s failed: %s", program_name, step, info.c_str());
    return false;
}

GLuint compile_stage(GLenum kind, const char* source, const char* program_name)
{
    const GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    if (built(shader, GL_COMPILE_STATUS, glGetShaderiv, glGetShaderInfoLog, "compiling", program_name))
        return shader;
    glDeleteShader(shader);
    return 0;
}

GLuint link_program(GLuint vertex, GLuint fragment, const char* program_name)
{
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    if (built(program, GL_LINK_STATUS, glGetProgramiv, glGetProgramInfoLog, "linking", program_name))
        return program;
    glDeleteProgram(program);
    return 0;
}

} // namespace

unsigned int render_build_program(const char* vertex_source, const char* fragment_source, const char* name)
{
    const GLuint vertex = compile_stage(GL_VERTEX_SHADER, vertex_source, name);
    const GLuint fragment = compile_stage(GL_FRAGMENT_SHADER, fragment_source, name);
    GLuint program = 0;
    if (vertex && fragment)
        program = link_program(vertex, fragment, name);
    // Attached stages are only flagged for deletion and go with their program.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    return program;
}

namespace {

constexpr float NEAR_PLANE = 0.1f;
constexpr double PI = 3.141592653589793;
constexpr float SPOT_CUTOFF = 14.6304455f;
constexpr float FOG_DENSITY = 0.015f;

float field_of_view()
{
    return static_cast<float>(settings.camera_fov / 180.0 * PI);
}

void set_projection_and_view(const render_view& view)
{
    matrix_projection = view.projection;
    matrix_upload_p();
    matrix_view = view.view;
    matrix_identity(matrix_model);
    matrix_upload();

    const float light[4] = {0.0f, -1.0f, 1.0f, 0.0f};
    glLightfv(GL_LIGHT0, GL_POSITION, light);
    frustum_extract();
}

// Near geometry is lit by a spot straight above the camera and keeps its colour; farther
// away it falls outside the cone and takes the ambient fog colour.
void light_fog_begin()
{
    matrix_push(matrix_model);
    matrix_identity(matrix_model);
    matrix_upload();
    matrix_pop(matrix_model);

    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT1);
    glEnable(GL_COLOR_MATERIAL);
    glColorMaterial(GL_FRONT, GL_DIFFUSE);
    const float ambient[4] = {fog_color.r, fog_color.g, fog_color.b, 1.0f};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
    const float position[4] = {camera_position.x, 4.0f * settings.render_distance, camera_position.z, 1.0f};
    const float direction[3] = {0.0f, -1.0f, 0.0f};
    const float diffuse[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    const float spot_ambient[4] = {-fog_color.r, -fog_color.g, -fog_color.b, 1.0f};
    glLightfv(GL_LIGHT1, GL_POSITION, position);
    glLightfv(GL_LIGHT1, GL_SPOT_DIRECTION, direction);
    glLightfv(GL_LIGHT1, GL_DIFFUSE, diffuse);
    glLightfv(GL_LIGHT1, GL_AMBIENT, spot_ambient);
    glLightf(GL_LIGHT1, GL_SPOT_CUTOFF, SPOT_CUTOFF);
    glLightf(GL_LIGHT1, GL_SPOT_EXPONENT, 128.0f);
    glNormal3f(0.0f, 1.0f, 0.0f);
}

// Every fragment is blended towards the fog colour by the fog texture's value at its
// horizontal offset from the camera; eye-linear planes given in world coordinates.
void texture_fog_begin()
{
    glActiveTexture(GL_TEXTURE1);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture_fog.name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_BLEND);
    const float colour[4] = {fog_color.r, fog_color.g, fog_color.b, 1.0f};
    glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, colour);

    const float span = 2.0f * settings.render_distance;
    const float t_plane[4] = {1.0f / span, 0.0f, 0.0f, -camera_position.x / span + 0.5f};
    const float s_plane[4] = {0.0f, 0.0f, 1.0f / span, -camera_position.z / span + 0.5f};
    glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
    glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
    glTexGenfv(GL_T, GL_EYE_PLANE, t_plane);
    glTexGenfv(GL_S, GL_EYE_PLANE, s_plane);
    glEnable(GL_TEXTURE_GEN_S);
    glEnable(GL_TEXTURE_GEN_T);
    glActiveTexture(GL_TEXTURE0);
}

void fog_begin()
{
    // Eye planes are transformed by the modelview in force: load world coordinates.
    matrix_upload();
    if (settings.smooth_fog)
        light_fog_begin();
    else
        texture_fog_begin();
}

void fog_end()
{
    if (settings.smooth_fog) {
        glDisable(GL_COLOR_MATERIAL);
        glDisable(GL_LIGHT1);
        glDisable(GL_LIGHTING);
        const float ambient[4] = {0.2f, 0.2f, 0.2f, 1.0f};
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
        glDisable(GL_FOG);
    } else {
        glActiveTexture(GL_TEXTURE1);
        glDisable(GL_TEXTURE_GEN_S);
        glDisable(GL_TEXTURE_GEN_T);
        glBindTexture(GL_TEXTURE_2D, 0);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glDisable(GL_TEXTURE_2D);
        glActiveTexture(GL_TEXTURE0);
    }
}

// Cube fragments go into one batch drawn with a single call; casings draw as models.
void draw_particles()
{
    tesselator_clear(model_tesselator);
    {
        std::scoped_lock hold(particle_pool.lock);
        for (uint32_t i = 0; i < particle_pool.count(); i++)
            particle_render(particle_pool[i], model_tesselator);
    }
    matrix_upload();
    tesselator_draw(model_tesselator);
}

void draw_tracers()
{
    std::scoped_lock hold(tracer_pool.lock);
    for (uint32_t i = 0; i < tracer_pool.count(); i++)
        tracer_render({tracer_pool[i].position, tracer_pool[i].velocity, tracer_pool[i].weapon});
}

void draw_grenades()
{
    std::scoped_lock hold(grenade_pool.lock);
    for (uint32_t i = 0; i < grenade_pool.count(); i++)
        grenade_render({grenade_pool[i].position, grenade_pool[i].velocity, grenade_pool[i].team});
}

// The chunks make most of the fragments, and sampling the fog texture for each is most of
// the pass's cost on a software rasteriser; where shaders exist, a program works out the
// same blend for them. Everything else keeps the texture fog, as does the light fog. Chunks
// meshed before a change of greedy_meshing are drawn with the other mesher's program until
// their new meshes arrive.
void draw_chunks()
{
    glShadeModel(settings.ambient_occlusion ? GL_SMOOTH : GL_FLAT);
    matrix_upload();
    const bool shaded = !settings.smooth_fog && terrain_fog_begin(settings.greedy_meshing != 0);
    chunk_draw_visible();
    if (shaded)
        terrain_fog_end();
}

void draw_world_objects()
{
    draw_chunks();

    if (settings.smooth_fog) {
        glEnable(GL_FOG);
        glFogi(GL_FOG_MODE, GL_EXP2);
        glFogf(GL_FOG_DENSITY, FOG_DENSITY);
        const float colour[4] = {fog_color.r, fog_color.g, fog_color.b, 1.0f};
        glFogfv(GL_FOG_COLOR, colour);
    }
    glShadeModel(GL_FLAT);
    const float half[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    glLightfv(GL_LIGHT0, GL_AMBIENT, half);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, half);
    matrix_upload();
    draw_particles();
    draw_tracers();
    draw_grenades();
    falling_render_damage_all(map_tesselator, settings.greedy_meshing != 0);
}

// Intel, bases and territories stand at their map voxel (z downward), lit by the light there.
void draw_objective(int model, glm::vec3 map_position, int team)
{
    const glm::vec3 at = {map_position.x, 64.0f - map_position.z, map_position.y};
    kv6_calclight(cell_from_float(at.x), cell_from_float(at.y), cell_from_float(at.z));
    matrix_push(matrix_model);
    matrix_translate(matrix_model, at.x, at.y, at.z);
    matrix_upload();
    kv6_render(models[model], team);
    matrix_pop(matrix_model);
}

void draw_game_mode_objects()
{
    matrix_identity(matrix_model);
    if (game_mode_state.mode == MODE_CTF) {
        const ctf_state& ctf = game_mode_state.ctf;
        for (int team = 0; team < 2; team++)
            if (!(ctf.intel_flags & (1 << team)))
                draw_objective(MODEL_INTEL, ctf.intel[team].position, team);
        for (int team = 0; team < 2; team++)
            draw_objective(MODEL_COMMAND_POST, ctf.base[team], team);
    } else if (game_mode_state.mode == MODE_TC) {
        const tc_state& tc = game_mode_state.tc;
        // Owners above 2 are drawn as neutral (2), which kv6_render shows black.
        for (int i = 0; i < std::min<int>(tc.count, TERRITORY_MAX); i++)
            draw_objective(MODEL_COMMAND_POST, tc.territories[i].position, std::min<int>(tc.territories[i].team, 2));
    }
    matrix_upload();
}

// The local player's arms and tool (or its body in the other camera modes), drawn in front
// of everything in first person and a little lower on the screen. Right after a tool switch
// nothing is drawn while the new tool comes up.
void draw_local_player(bool shown)
{
    const player_record& p = players[local_player_id];
    if (gamestate_now() - p.tool_switch_time < TOOL_SWITCH_SECONDS || !shown)
        return;
    if (camera_mode == CAMERA_FIRST_PERSON)
        glDepthRange(0.0, 0.05);
    matrix_push(matrix_projection);
    matrix_translate(matrix_projection, 0.0f, -0.25f, 0.0f);
    matrix_upload_p();
    player_render(rig_local_shown(p), local_player_id);
    matrix_pop(matrix_projection);
    matrix_upload_p();
    feedback_draw_local_flash();
    glDepthRange(0.0, 1.0);
}

bool in_a_team(const player_record& p)
{
    return p.team == 0 || p.team == 1;
}

// Every other player in view and within reach is drawn; the world's crosshair test takes the
// same players.
void draw_players()
{
    matrix_upload_p();
    matrix_upload();
    const float reach = settings.render_distance + 2.0f;
    kv6_pass_begin();
    for (int id = 0; id < PLAYER_COUNT; id++) {
        const player_record& p = players[id];
        if (!p.connected || !in_a_team(p) || id == local_player_id)
            continue;
        if (frustum_box_test(p.position.x, p.position.y, p.position.z, 1.0f, 2.0f) == FRUSTUM_OUTSIDE)
            continue;
        const float dx = p.position.x - camera_position.x;
        const float dz = p.position.z - camera_position.z;
        if (dx * dx + dz * dz > reach * reach)
            continue;
        player_render(p, id);
    }
    kv6_pass_end();
}

// A camera inside terrain would see the insides of the map; it sees the clear colour.
void clear_when_camera_in_solid()
{
    bool solid = false;
    {
        std::shared_lock hold(map_lock);
        solid = voxel_map_is_solid(&game_map, cell_from_float(camera_position.x),
                                   cell_from_float(camera_position.z), 63 - cell_from_float(camera_position.y));
    }
    if (solid)
        glClear(GL_COLOR_BUFFER_BIT);
}

void world_pass_draw(bool local_player_shown)
{
    fog_begin();
    world_pass = 1;
    draw_world_objects();
    draw_game_mode_objects();
    draw_local_player(local_player_shown);
    draw_players();
    feedback_draw_world();
    falling_render_groups();
    clear_when_camera_in_solid();
    fog_end();
    world_pass = 0;
}

void two_d_pass(void (*draw_2d)(float scale_x, float scale_y))
{
    render_2d_projection();
    draw_2d(settings.xres / 800.0f, settings.yres / 600.0f);
}

} // namespace

void render_2d_projection()
{
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_MULTISAMPLE);
    matrix_ortho(matrix_projection, 0.0f, static_cast<float>(settings.xres), 0.0f, static_cast<float>(settings.yres),
                 -1.0f, 1.0f);
    matrix_identity(matrix_view);
    matrix_identity(matrix_model);
    matrix_upload_p();
    matrix_upload();
}

void render_init()
{
    tesselator_create(map_tesselator, VERTEX_FLOAT, 0);
    tesselator_create(model_tesselator, VERTEX_FLOAT, 0);
    feedback_init();
}

render_view render_view_from_camera()
{
    render_view view;
    matrix_perspective(view.projection, field_of_view(), static_cast<float>(settings.xres) / settings.yres,
                       NEAR_PLANE, settings.render_distance + 64.0f);
    view.view = camera_view_matrix(players);
    return view;
}

void render_frame(const render_frame_input& frame)
{
    if (frame.map_loading)
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    else
        glClearColor(fog_color.r, fog_color.g, fog_color.b, 1.0f);

    if (frame.world_shown) {
        glEnable(GL_DEPTH_TEST);
        glDepthRange(0.0, 1.0);
        chunk_update_all();
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        set_projection_and_view(frame.view);
        if (!frame.map_loading)
            world_pass_draw(frame.local_player_shown);
    } else {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    if (frame.draw_3d)
        frame.draw_3d();
    two_d_pass(frame.draw_2d);
    if (settings.multisamples >= 1)
        glEnable(GL_MULTISAMPLE);
}
