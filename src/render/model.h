// Voxel models (KV6 files): loading, the two drawing styles (shaded cubes or one point per
// voxel), the light level at a model's position, and the drawers of grenades, tracers and
// particles. Main thread only (the pure loader and mesh builders may run anywhere). Owns the
// 21 models, their GPU geometry and the point shader.
#pragma once

#include "render/tesselator.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

struct particle_record;

constexpr uint32_t KV6_MAGIC = 0x6C78764B;  // "Kvxl"

// Visible-face bits of a voxel record.
enum kv6_visible_bits : uint8_t {
    KV6_VISIBLE_NEG_X = 1,
    KV6_VISIBLE_POS_X = 2,
    KV6_VISIBLE_NEG_Y = 4,
    KV6_VISIBLE_POS_Y = 8,
    KV6_VISIBLE_UP = 16,
    KV6_VISIBLE_DOWN = 32,
};

// z counts upward (0 the bottom layer). The colour word is blue in bits 0-7, green 8-15,
// red 16-23 and the normal index in 24-31; a 24-bit colour of 0 marks a team voxel.
struct kv6_voxel {
    uint16_t x = 0;
    uint16_t y = 0;
    uint16_t z = 0;
    uint8_t visfaces = 0;
    uint32_t color = 0;
};

// The six faces in the order they are meshed.
enum kv6_face_index { KV6_UP = 0, KV6_DOWN, KV6_NEG_Y, KV6_POS_Y, KV6_NEG_X, KV6_POS_X, KV6_FACE_COUNT };

// Which neighbouring faces (same direction, visible, side by side) grow into one rectangle.
// A model face's lit colour depends on nothing but its colour, shade and normal: light 0 is
// directional and models are drawn flat shaded. Fog is interpolated linearly across a plane.
// So a rectangle of faces that share colour and normal draws their pixels up to rounding.
enum kv6_merge_rule {
    KV6_MERGE_NONE,        // one quad per voxel face
    KV6_MERGE_SAME_LOOK,   // same colour and normal index: the very pixels of the separate faces
    KV6_MERGE_SAME_COLOR,  // same colour; the rectangle takes its first voxel's normal
};

// Where each face's quads start in a cube geometry that is ordered face by face, in vertices,
// with the end of the last face after them.
using kv6_face_runs = std::array<int, KV6_FACE_COUNT + 1>;

// The eight octants around a model: an eye that sees one face of each pair (-x or +x, -y or
// +y, up or down) lies in one of them.
constexpr int KV6_OCTANT_COUNT = 8;
// Where the point runs start, in points: every voxel, then for each octant the voxels with a
// visible face that can turn towards an eye there; the end of the last run after them.
using kv6_point_runs = std::array<int, KV6_OCTANT_COUNT + 2>;

// One part (coloured or team voxels) of a cube geometry in memory, ordered face by face as
// kv6_face_runs counts it: per vertex 3 coordinates in voxel units, a colour and 3 normal
// components times 128.
struct kv6_quads {
    std::vector<int16_t> coords;
    std::vector<uint32_t> colors;
    std::vector<int8_t> normals;
};

// One point per voxel at its scaled centre relative to the pivot; coloured voxels first
// (color_count of them), then team voxels.
struct kv6_points {
    std::unique_ptr<float[], malloc_free> positions;   // 3 per point
    std::unique_ptr<uint32_t[], malloc_free> colors;   // red, green, blue, 255 bytes
    std::unique_ptr<int8_t[], malloc_free> normals;    // 3 per point
    int color_count = 0;
    int team_count = 0;
};

struct kv6_model {
    uint16_t xsiz = 0;
    uint16_t ysiz = 0;
    uint16_t zsiz = 0;
    float xpivot = 0;
    float ypivot = 0;
    float zpivot = 0;  // measured upward from the bottom
    uint8_t has_display_list = 0;  // the geometry of the style in force is built
    uint8_t colorize = 0;  // coloured voxels drawn white and tinted with red, green, blue
    // The point geometry.
    glx_displaylist display_list;
    glx_displaylist display_list_team;
    // The cube geometry, kept in memory since the draws of a pass are batched on the CPU, with
    // where each face starts, so that the faces turned away from the eye are not drawn.
    kv6_quads quads;
    kv6_quads quads_team;
    kv6_face_runs face_runs{};
    kv6_face_runs face_runs_team{};
    // Of the point geometry; all zero when it holds the one run of every voxel (display lists).
    kv6_point_runs point_runs{};
    kv6_point_runs point_runs_team{};
    // The point geometry in memory, when the points of a pass are batched on the CPU (under
    // the point program) instead of drawn from display lists.
    kv6_points points;
    // Sorted by x, then y, then z descending, as the file stores them.
    std::unique_ptr<kv6_voxel[], malloc_free> voxels;
    int voxel_count = 0;  // 0 makes the model draw nothing
    float scale = 1.0f;   // world units per voxel
    float red = 1.0f;
    float green = 1.0f;
    float blue = 1.0f;
    // The same model at half the resolution, drawn where its voxels shrink below a pixel or
    // two; made on first need, null until then; empty for a model too large to halve.
    std::unique_ptr<kv6_model> coarse;
};

// The models in their loading order.
enum model_ids {
    MODEL_PLAYER_DEAD = 0,
    MODEL_PLAYER_HEAD,
    MODEL_PLAYER_TORSO,
    MODEL_PLAYER_TORSO_CROUCH,
    MODEL_PLAYER_ARMS,
    MODEL_PLAYER_LEG,
    MODEL_PLAYER_LEG_CROUCH,
    MODEL_INTEL,
    MODEL_COMMAND_POST,
    MODEL_SEMI,
    MODEL_SMG,
    MODEL_SHOTGUN,
    MODEL_SPADE,
    MODEL_BLOCK,
    MODEL_GRENADE,
    MODEL_SEMI_TRACER,
    MODEL_SMG_TRACER,
    MODEL_SHOTGUN_TRACER,
    MODEL_SEMI_CASING,
    MODEL_SMG_CASING,
    MODEL_SHOTGUN_CASING,
    MODEL_COUNT
};

extern std::array<kv6_model, MODEL_COUNT> models;

// Team value that draws team voxels black (no team applies).
constexpr int KV6_NO_TEAM = 255;

// Reads a KV6 file (a missing file is fatal) into model. Data in another format leaves the
// model empty with "Data not in kv6 format"; data that ends before its tables do, or that
// places a voxel outside the model's box, leaves it empty too.
void kv6_load(kv6_model& model, const char* path, float scale);
// The same from the bytes of a file already in memory.
void kv6_load_bytes(kv6_model& model, std::span<const uint8_t> data, float scale);
// Empties a model whose largest size, in world units, exceeds limit.
void kv6_check_size(kv6_model& model, float limit);

// Start-up, after the GL context: the 21 models with their scales and size limits.
void model_init();

// Draws the model at matrix_model, building its geometry first when needed: nothing when its
// box lies outside the view, its coarse level where its voxels are too small to tell apart
// (kv6_draw_coarse). Team voxels take the colour of team 0 or 1; any other team draws them
// black.
void kv6_render(kv6_model& model, int team);
// Around a run of kv6_render calls: the lighting, texture-stage or point-program state is
// switched on by the first draw and off at the end of the pass instead of around each model.
// Cube models of a pass are drawn at its end (or at kv6_state_off), coloured parts first and
// team parts grouped by team, each with the matrix and light it was given. Nothing else may
// draw or change GL state inside a pass. Passes nest.
void kv6_pass_begin();
void kv6_pass_end();
// Draws what the pass holds back and switches that state off now, inside a pass too, before
// something else is drawn; the next model draw switches it on again.
void kv6_state_off();
// The environment colour team voxels are multiplied by: the team's colour times 0.75 (a
// shade darker than its HUD colour) in 0..1, alpha 1; black for anything but team 0 or 1.
std::array<float, 4> kv6_team_tint(int team);
// Light level of models at world position (x, y, z), y upward, from the overhangs above it:
// 0.5 in the open or outside the map, darker under cover. Takes map_lock per cell.
float kv6_light_level(int x, int y, int z);
// Sets light 0 to kv6_light_level.
void kv6_calclight(int x, int y, int z);
// Frees every built geometry and coarse level so that the next draw rebuilds them with the
// settings then in force.
void kv6_release_all();
// Builds the cube geometry of the model and of its coarse level now with the given merge
// rule, replacing any geometry built before; kv6_render then draws them as long as the cube
// style is in force. kv6_render builds
// with SAME_COLOR under greedy_meshing and with SAME_LOOK otherwise.
void kv6_build_cube_geometry(kv6_model& model, kv6_merge_rule rule);

// --- mesh building (plain memory) ---


// Shaded quads of the visible faces in voxel units (X = voxel x, Y = voxel z, Z = voxel y):
// coloured voxels into colored (white when colorize is set), team voxels white into team,
// neighbouring faces merged by rule. Both tesselators must have been created with int16
// vertices and normals.
void kv6_build_cubes(const kv6_model& model, kv6_merge_rule rule, tesselator& colored, tesselator& team);
// The same quads ordered face by face (every up face, then every down face, and so on), with
// where each face's run starts in either tesselator.
void kv6_build_cubes_by_face(const kv6_model& model, kv6_merge_rule rule, tesselator& colored, tesselator& team,
                             kv6_face_runs& colored_runs, kv6_face_runs& team_runs);
// Bit f set for each face f (kv6_face_index) that can be turned towards an eye at eye, in the
// model's voxel units (X = voxel x, Y = voxel z, Z = voxel y); faces turned away are back
// faces, which culling would drop after transforming them.
uint8_t kv6_faces_toward(const kv6_model& model, glm::vec3 eye);
// The octant whose three faces are the faces of kv6_faces_toward, or -1 when both faces of a
// pair can turn towards the eye (it lies between their planes).
int kv6_octant_of(uint8_t faces);

// --- what to draw of a model ---

// The model's box in the space of matrix_model when the model is drawn: scaled by its voxel
// size, its pivot at the origin (X = voxel x, Y = voxel z, Z = voxel y).
struct kv6_box {
    glm::vec3 lo;
    glm::vec3 hi;
};
kv6_box kv6_box_of(const kv6_model& model);
// False when clip (projection * modelview of the box's space) puts the whole box behind one
// plane of the view frustum: nothing of it can reach the screen.
bool kv6_box_in_view(const glm::mat4& clip, const kv6_box& box);
// A model whose voxels are smaller than this many pixels on screen is drawn from its coarse
// level, whose voxels then cover at most twice that; and so on, up to KV6_MAX_HALVINGS times.
constexpr float KV6_COARSE_BELOW_PIXELS = 1.5f;
constexpr int KV6_MAX_HALVINGS = 3;
// Whether the model is drawn from its coarse level for an eye at eye (matrix_model space)
// and a projection that makes one unit at distance 1 span pixels_per_unit pixels: by the size
// of one voxel at the box's nearest point.
bool kv6_draw_coarse(const kv6_model& model, glm::vec3 eye, float pixels_per_unit);
// The model at half the resolution: each 2 x 2 x 2 block of voxels that holds any solid voxel
// becomes one, with the colour that covers most of the block's visible faces (team voxels
// staying team voxels) and faces visible where a neighbouring block is empty. The same
// pivot and size in world units. Empty when the box holds more than KV6_COARSE_MAX_CELLS.
constexpr long KV6_COARSE_MAX_CELLS = 1L << 21;
kv6_model kv6_coarsen(const kv6_model& model);

// Vertices of many cube draws taken into one space, drawn with one call: a draw costs the
// software renderer more than transforming the few hundred vertices of a model.
struct kv6_batch {
    std::vector<float> positions;  // 3 per vertex
    std::vector<float> normals;    // 3 per vertex, of any length
    std::vector<uint32_t> colors;
};
// Appends the quads of the faces in facing (bit f for kv6_face_index f), placed by matrix.
void kv6_batch_append(kv6_batch& batch, const kv6_quads& quads, const kv6_face_runs& runs, uint8_t facing,
                      const glm::mat4& matrix);

kv6_points kv6_build_points(const kv6_model& model);
// The same points followed by one run per octant: a voxel whose visible faces all turn away
// from every eye in an octant lies behind neighbours that hide it, so the octant's run leaves
// it out. Each part (coloured, team) holds its runs in kv6_point_runs order.
kv6_points kv6_build_points_by_octant(const kv6_model& model, kv6_point_runs& colored_runs,
                                      kv6_point_runs& team_runs);

// Points of many models taken into world space with their colour lit and fogged, drawn with
// one call: the point program then only projects them and sizes them by their distance.
struct kv6_point_batch {
    std::vector<float> positions;  // 3 per point
    std::vector<uint32_t> colors;  // red, green, blue, alpha bytes
    std::vector<float> sizes;      // the point's size at distance 1, in pixels
};
// How one model's points look: the light falls along (0, -1, 1) with half of it ambient, and
// fog takes over with the distance across the ground from the camera times fog_per_unit,
// completely from 1 on. A tint (alpha 1) replaces the points' own colours.
struct kv6_point_look {
    glm::mat4 matrix;  // model space to world space
    float size = 1.0f;
    std::optional<std::array<float, 4>> tint = std::nullopt;
    glm::vec3 fog_color{0.0f};
    glm::vec2 camera_ground{0.0f};  // the camera's x and z
    float fog_per_unit = 0.0f;
};
// Appends count points of points from first on, as look makes them.
void kv6_point_batch_append(kv6_point_batch& batch, const kv6_points& points, int first, int count,
                            const kv6_point_look& look);

// Render normal (x, height, z) times 128 of a normal index.
std::array<int8_t, 3> kv6_render_normal(uint8_t index);

// --- world objects ---

// What the drawers read of a grenade and a tracer (world coordinates).
struct grenade_draw {
    glm::vec3 position;
    glm::vec3 velocity;
    int team;  // of the thrower
};

struct tracer_draw {
    glm::vec3 position;
    glm::vec3 velocity;
    int weapon;  // 0 rifle, 1 SMG, 2 shotgun
};

void grenade_render(const grenade_draw& g);
void tracer_render(const tracer_draw& t);
// A cube fragment adds its six faces to cube_batch (a float tesselator drawn once after all
// particles); a casing is drawn as its model. Particles farther than the render distance
// horizontally are skipped.
void particle_render(const particle_record& p, tesselator& cube_batch);
