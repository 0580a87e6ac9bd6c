#include "render/model.h"

#include "base/cell.h"
#include "world/camera.h"
#include "base/config.h"
#include "world/effects.h"
#include "world/frustum.h"
#include "base/file.h"
#include "world/gamestate.h"
#include "base/log.h"
#include "render/matrix.h"
#include "render/render.h"
#include "render/texture.h"
#include "world/voxelmap.h"

#include <GL/glew.h>

#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>
#include <glm/matrix.hpp>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

std::array<kv6_model, MODEL_COUNT> models;

namespace {

// --- loading ---

constexpr std::size_t KV6_HEADER_BYTES = 32;
constexpr std::size_t KV6_RECORD_BYTES = 8;

uint32_t read_u32(std::span<const uint8_t> data, std::size_t at)
{
    return data[at] | data[at + 1] << 8 | data[at + 2] << 16 | static_cast<uint32_t>(data[at + 3]) << 24;
}

float read_f32(std::span<const uint8_t> data, std::size_t at)
{
    const uint32_t bits = read_u32(data, at);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void make_empty(kv6_model& model)
{
    model.xsiz = model.ysiz = model.zsiz = 0;
    model.voxel_count = 0;
    model.voxels.reset();
}

// The file's voxel records and tables must all be there before any is read: the sizes come
// from the file, and a short or hostile file must not make us read past its end.
bool tables_fit(std::span<const uint8_t> data, uint32_t xsiz, uint32_t ysiz, uint32_t count)
{
    // Two sizes near 2^32 would carry the column table's bytes past 64 bits.
    const uint64_t columns = uint64_t{xsiz} * ysiz;
    if (columns > data.size() / 2)
        return false;
    const uint64_t needed = KV6_HEADER_BYTES + uint64_t{KV6_RECORD_BYTES} * count + 4ull * xsiz + 2 * columns;
    return data.size() >= needed;
}

bool voxels_inside_box(const kv6_model& model)
{
    for (int i = 0; i < model.voxel_count; i++) {
        const kv6_voxel& v = model.voxels[i];
        if (v.x >= model.xsiz || v.y >= model.ysiz || v.z >= model.zsiz)
            return false;
    }
    return true;
}

// --- mesh building ---

// Shade of each face, in kv6_face_index order.
constexpr std::array<float, KV6_FACE_COUNT> FACE_SHADE = {1.0f, 0.6f, 0.95f, 0.9f, 0.85f, 0.8f};
constexpr std::array<uint8_t, KV6_FACE_COUNT> FACE_BIT = {KV6_VISIBLE_UP,    KV6_VISIBLE_DOWN,  KV6_VISIBLE_NEG_Y,
                                                          KV6_VISIBLE_POS_Y, KV6_VISIBLE_NEG_X, KV6_VISIBLE_POS_X};

struct cell {
    int x, y, z;  // voxel coordinates, z upward
};

constexpr cell cell_add(cell a, cell b, int times)
{
    return {a.x + b.x * times, a.y + b.y * times, a.z + b.z * times};
}

// The two directions a face grows along when merging.
struct growth {
    cell first;
    cell second;
};

constexpr cell PLUS_X = {1, 0, 0};
constexpr cell PLUS_Y = {0, 1, 0};
constexpr cell DOWN_Z = {0, 0, -1};
constexpr std::array<growth, KV6_FACE_COUNT> FACE_GROWTH = {{
    {PLUS_Y, PLUS_X},
    {PLUS_Y, PLUS_X},
    {DOWN_Z, PLUS_X},
    {DOWN_Z, PLUS_X},
    {PLUS_Y, DOWN_Z},
    {PLUS_Y, DOWN_Z},
}};

// Corners of each face in model space (X = voxel x, Y = voxel z, Z = voxel y), 1 selecting
// the box's high side on that axis: the vertex orders of the cube faces top, bottom, back,
// front, left and right, so that front faces stay counter-clockwise.
constexpr std::array<std::array<std::array<uint8_t, 3>, 4>, KV6_FACE_COUNT> FACE_CORNERS = {{
    {{{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}}},
    {{{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}},
    {{{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}},
    {{{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}},
    {{{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}}},
    {{{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}},
}};

bool is_team_voxel(const kv6_voxel& v)
{
    return (v.color & 0xFFFFFF) == 0;
}

// Looks the voxels of one model up by position; the array's order (x, then y ascending,
// z descending) makes a binary search possible.
class voxel_index {
public:
    explicit voxel_index(const kv6_model& model)
        : voxels_(model.voxels.get(), static_cast<std::size_t>(model.voxel_count))
    {
    }

    // Index of the voxel at c, or -1.
    int find(cell c) const
    {
        if (c.x < 0 || c.y < 0 || c.z < 0)
            return -1;
        const auto before = [](const kv6_voxel& v, cell k) {
            if (v.x != k.x)
                return v.x < k.x;
            if (v.y != k.y)
                return v.y < k.y;
            return v.z > k.z;
        };
        const auto it = std::lower_bound(voxels_.begin(), voxels_.end(), c, before);
        if (it == voxels_.end() || it->x != c.x || it->y != c.y || it->z != c.z)
            return -1;
        return static_cast<int>(it - voxels_.begin());
    }

    const kv6_voxel& operator[](int i) const { return voxels_[static_cast<std::size_t>(i)]; }
    int size() const { return static_cast<int>(voxels_.size()); }

private:
    std::span<const kv6_voxel> voxels_;
};

// Builds one tesselator pair; covered_ records, per voxel, the faces already in a quad.
class cube_mesher {
public:
    cube_mesher(const kv6_model& model, kv6_merge_rule rule, tesselator& colored, tesselator& team)
        : model_(model), index_(model), rule_(rule), join_key_(JOIN_KEY[rule]), colored_(colored), team_(team),
          covered_(static_cast<std::size_t>(model.voxel_count), 0)
    {
    }

    // Voxel after voxel, each with its visible faces among those in face_mask. A face's
    // merging marks are its own, so meshing one face at a time gives the same quads.
    void run(uint8_t face_mask = ALL_FACES)
    {
        for (int i = 0; i < index_.size(); i++) {
            const kv6_voxel& v = index_[i];
            if (!(v.visfaces & face_mask))
                continue;
            tesselator& t = is_team_voxel(v) ? team_ : colored_;
            const auto n = kv6_render_normal(static_cast<uint8_t>(v.color >> 24));
            tesselator_set_normal(t, n[0], n[1], n[2]);
            for (int face = 0; face < KV6_FACE_COUNT; face++)
                if (v.visfaces & face_mask & FACE_BIT[face])
                    add_face(t, i, face);
        }
    }

    static constexpr uint8_t ALL_FACES = 63;

private:
    // The bits of the colour word (normal index and colour) two faces must share to join one
    // quad, by kv6_merge_rule. The quad is drawn with its first voxel's colour and normal.
    static constexpr std::array<uint32_t, 3> JOIN_KEY = {0, 0xFFFFFFFF, 0x00FFFFFF};

    // Index of the voxel at c when it can join a quad of this face whose colour word is key, else -1.
    int joinable(cell c, int face, uint32_t key) const
    {
        const int i = index_.find(c);
        if (i < 0)
            return -1;
        const kv6_voxel& v = index_[i];
        const bool ok =
            (v.visfaces & FACE_BIT[face]) && (v.color & join_key_) == key && !(covered_[i] & FACE_BIT[face]);
        return ok ? i : -1;
    }

    void add_face(tesselator& t, int start_index, int face)
    {
        const uint8_t bit = FACE_BIT[face];
        if (covered_[start_index] & bit)
            return;
        const kv6_voxel& v = index_[start_index];
        const cell start = {v.x, v.y, v.z};
        int run = 1;
        int rows = 1;
        if (rule_ != KV6_MERGE_NONE) {
            const growth g = FACE_GROWTH[face];
            const uint32_t key = v.color & join_key_;
            covered_[start_index] |= bit;
            for (int i; (i = joinable(cell_add(start, g.first, run), face, key)) >= 0; run++)
                covered_[i] |= bit;
            while (mark_row(cell_add(start, g.second, rows), g.first, run, face, key))
                rows++;
        }
        emit(t, v, face, start, run, rows);
    }

    // Marks a whole row of run faces or, when one of them does not match, none.
    bool mark_row(cell row_start, cell along, int run, int face, uint32_t key)
    {
        std::vector<int>& marked = row_scratch_;
        marked.clear();
        for (int k = 0; k < run; k++) {
            const int i = joinable(cell_add(row_start, along, k), face, key);
            if (i < 0) {
                for (const int m : marked)
                    covered_[m] &= static_cast<uint8_t>(~FACE_BIT[face]);
                return false;
            }
            covered_[i] |= FACE_BIT[face];
            marked.push_back(i);
        }
        return true;
    }

    void emit(tesselator& t, const kv6_voxel& v, int face, cell start, int run, int rows) const
    {
        const growth g = FACE_GROWTH[face];
        const cell end = cell_add(cell_add(start, g.first, run - 1), g.second, rows - 1);
        // The rectangle's box in model space: X = voxel x, Y = voxel z, Z = voxel y.
        const std::array<int, 3> lo = {std::min(start.x, end.x), std::min(start.z, end.z), std::min(start.y, end.y)};
        const std::array<int, 3> hi = {std::max(start.x, end.x) + 1, std::max(start.z, end.z) + 1,
                                       std::max(start.y, end.y) + 1};
        std::array<int16_t, 12> coords;
        for (int corner = 0; corner < 4; corner++)
            for (int axis = 0; axis < 3; axis++)
                coords[corner * 3 + axis] =
                    static_cast<int16_t>(FACE_CORNERS[face][corner][axis] ? hi[axis] : lo[axis]);

        const bool white = is_team_voxel(v) || model_.colorize;
        const uint32_t r = white ? 255 : (v.color >> 16) & 0xFF;
        const uint32_t gr = white ? 255 : (v.color >> 8) & 0xFF;
        const uint32_t b = white ? 255 : v.color & 0xFF;
        const float shade = FACE_SHADE[face];
        const auto shaded = [shade](uint32_t channel) { return static_cast<uint32_t>(channel * shade); };
        tesselator_set_color(t, shaded(r) | shaded(gr) << 8 | shaded(b) << 16);
        tesselator_addi_simple(t, coords);
    }

    const kv6_model& model_;
    voxel_index index_;
    kv6_merge_rule rule_;
    uint32_t join_key_;
    tesselator& colored_;
    tesselator& team_;
    std::vector<uint8_t> covered_;
    std::vector<int> row_scratch_;
};

// --- the coarse level ---

// Solid cells of a model's box, x outermost, then y, then z upward. A file stores the surface
// voxels only: below a voxel whose down face is hidden the column stays solid down to the
// next stored voxel.
class solid_grid {
public:
    solid_grid(int xsiz, int ysiz, int zsiz)
        : xsiz_(xsiz), ysiz_(ysiz), zsiz_(zsiz), cells_(static_cast<std::size_t>(xsiz) * ysiz * zsiz, 0)
    {
    }

    static solid_grid of(const kv6_model& model)
    {
        solid_grid g(model.xsiz, model.ysiz, model.zsiz);
        const kv6_voxel* above = nullptr;
        for (int i = 0; i < model.voxel_count; i++) {
            const kv6_voxel& v = model.voxels[static_cast<std::size_t>(i)];
            const bool same_column = above && above->x == v.x && above->y == v.y;
            if (same_column && !(above->visfaces & KV6_VISIBLE_DOWN))
                for (int z = v.z + 1; z < above->z; z++)
                    g.set(v.x, v.y, z);
            g.set(v.x, v.y, v.z);
            above = &v;
        }
        return g;
    }

    bool solid(int x, int y, int z) const
    {
        if (x < 0 || y < 0 || z < 0 || x >= xsiz_ || y >= ysiz_ || z >= zsiz_)
            return false;
        return cells_[index(x, y, z)] != 0;
    }

    void set(int x, int y, int z) { cells_[index(x, y, z)] = 1; }

private:
    std::size_t index(int x, int y, int z) const
    {
        return (static_cast<std::size_t>(x) * ysiz_ + static_cast<std::size_t>(y)) * zsiz_ + static_cast<std::size_t>(z);
    }

    int xsiz_, ysiz_, zsiz_;
    std::vector<uint8_t> cells_;
};

constexpr int half_up(int size)
{
    return (size + 1) / 2;
}

// The colour word of a coarse voxel from the stored voxels of its block: the 24-bit colour
// with the most visible faces among them, with the normal of its first voxel.
uint32_t block_color(std::span<const kv6_voxel* const> block, uint32_t fallback)
{
    uint32_t best = fallback;
    int best_faces = -1;
    for (const kv6_voxel* candidate : block) {
        const uint32_t rgb = candidate->color & 0xFFFFFF;
        int faces = 0;
        for (const kv6_voxel* v : block)
            if ((v->color & 0xFFFFFF) == rgb)
                faces += std::popcount(v->visfaces);
        if (faces > best_faces) {
            best = candidate->color;
            best_faces = faces;
        }
    }
    return best;
}

// Faces of coarse cell (x, y, z) that border an empty coarse cell or the box's outside.
uint8_t coarse_faces(const solid_grid& coarse, int x, int y, int z)
{
    const std::array<std::pair<cell, uint8_t>, KV6_FACE_COUNT> sides = {{{{-1, 0, 0}, KV6_VISIBLE_NEG_X},
                                                                         {{1, 0, 0}, KV6_VISIBLE_POS_X},
                                                                         {{0, -1, 0}, KV6_VISIBLE_NEG_Y},
                                                                         {{0, 1, 0}, KV6_VISIBLE_POS_Y},
                                                                         {{0, 0, 1}, KV6_VISIBLE_UP},
                                                                         {{0, 0, -1}, KV6_VISIBLE_DOWN}}};
    uint8_t faces = 0;
    for (const auto& [d, bit] : sides)
        if (!coarse.solid(x + d.x, y + d.y, z + d.z))
            faces |= bit;
    return faces;
}

// --- GPU geometry ---

// The points arrive in world space with their colour lit and fogged (kv6_point_batch_append);
// texture coordinate 0 carries each one's size at distance 1.
constexpr const char* POINT_VERTEX_SHADER =
    "void main(void) {\n\tgl_Position = gl_ModelViewProjectionMatrix*gl_Vertex;\n\tgl_FrontColor = "
    "gl_Color;\n\tgl_PointSize = gl_MultiTexCoord0.x/gl_Position.w;\n}\n";
constexpr const char* POINT_FRAGMENT_SHADER = "void main(void) {\n\tgl_FragColor = gl_Color;\n}\n";

// Compiled when the first point-style model is built, once for the program's lifetime.
// Results are not examined: 0 (no shaders) selects the fixed-function points.
GLuint point_program = 0;
bool point_program_tried = false;

bool shaders_available()
{
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    return version && std::atoi(version) > 1 && glCreateShader && glCreateProgram;
}

void compile_point_program()
{
    point_program_tried = true;
    if (!shaders_available())
        return;
    const GLuint vertex = glCreateShader(GL_VERTEX_SHADER);
    glShaderSource(vertex, 1, &POINT_VERTEX_SHADER, nullptr);
    glCompileShader(vertex);
    const GLuint fragment = glCreateShader(GL_FRAGMENT_SHADER);
    glShaderSource(fragment, 1, &POINT_FRAGMENT_SHADER, nullptr);
    glCompileShader(fragment);
    point_program = glCreateProgram();
    glAttachShader(point_program, vertex);
    glAttachShader(point_program, fragment);
    glLinkProgram(point_program);
}

// Runs of a geometry can be drawn alone only from a buffer object; a display list draws whole,
// so it gets no copies of its faces or voxels.
bool buffer_objects_drawn()
{
    return glx_has_vbo() && !settings.force_displaylist;
}

// The coarse level goes with the geometry: it is made again, cheaply, when next needed.
void release_geometry(kv6_model& model)
{
    model.coarse.reset();
    if (!model.has_display_list)
        return;
    glx_displaylist_destroy(model.display_list);
    glx_displaylist_destroy(model.display_list_team);
    model.points = {};
    model.quads = {};
    model.quads_team = {};
    model.has_display_list = 0;
}

kv6_quads quads_of(const tesselator& t)
{
    const std::size_t vertices = t.quad_count * 4;
    kv6_quads q;
    q.coords.assign(tesselator_vertices_int(t), tesselator_vertices_int(t) + 3 * vertices);
    q.colors.assign(t.colors.get(), t.colors.get() + vertices);
    q.normals.assign(t.normals.get(), t.normals.get() + 3 * vertices);
    return q;
}

void build_cubes(kv6_model& model, kv6_merge_rule rule)
{
    tesselator colored;
    tesselator team;
    tesselator_create(colored, VERTEX_INT, 1);
    tesselator_create(team, VERTEX_INT, 1);
    kv6_build_cubes_by_face(model, rule, colored, team, model.face_runs, model.face_runs_team);
    model.quads = quads_of(colored);
    model.quads_team = quads_of(team);
    tesselator_free(colored);
    tesselator_free(team);
}

// Under the point program the points stay in memory, to be batched with the pass's others.
// A display list is always drawn whole, so it gets the run of every voxel alone.
void build_points(kv6_model& model)
{
    if (!point_program_tried)
        compile_point_program();
    model.point_runs = {};
    model.point_runs_team = {};
    if (point_program != 0) {
        model.points = kv6_build_points_by_octant(model, model.point_runs, model.point_runs_team);
        return;
    }
    const kv6_points p = buffer_objects_drawn() ? kv6_build_points_by_octant(model, model.point_runs, model.point_runs_team)
                              : kv6_build_points(model);
    glx_displaylist_create(model.display_list, model.colorize ? 0 : 1, 1);
    glx_displaylist_create(model.display_list_team, 0, 1);
    glx_displaylist_update(model.display_list, p.color_count, GLX_FLOAT_POINTS, p.colors.get(), p.positions.get(),
                           p.normals.get());
    const std::size_t team_start = static_cast<std::size_t>(p.color_count);
    glx_displaylist_update(model.display_list_team, p.team_count, GLX_FLOAT_POINTS, nullptr,
                           p.positions.get() + 3 * team_start, p.normals.get() + 3 * team_start);
}

// --- drawing ---

void lighting_on()
{
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glEnable(GL_COLOR_MATERIAL);
    glColorMaterial(GL_FRONT, GL_AMBIENT_AND_DIFFUSE);
    glEnable(GL_NORMALIZE);
}

void lighting_off()
{
    glDisable(GL_NORMALIZE);
    glDisable(GL_COLOR_MATERIAL);
    glDisable(GL_LIGHT0);
    glDisable(GL_LIGHTING);
}

// Texture stage 0 multiplies the lit vertex colour by the environment colour: the tint of
// colorized models and of team voxels, so no mesh is rebuilt per team or block colour. The
// bound 1 x 1 texture only makes the stage run; its texel is not used.
void combine_stage_on()
{
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_MODULATE);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_MODULATE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, GL_CONSTANT);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, GL_PREVIOUS);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA, GL_CONSTANT);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_ALPHA, GL_PREVIOUS);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA, GL_SRC_ALPHA);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_ALPHA, GL_SRC_ALPHA);
    glBindTexture(GL_TEXTURE_2D, texture_model_combine.name);
}

// --- shared drawing state ---

// The state a model draw needs is switched on by the first draw and left on while a pass
// (kv6_pass_begin .. kv6_pass_end) lasts, so that a player's six parts or a frame's players
// switch lighting, the texture stage or the point program once rather than per model.
enum draw_style { STYLE_NONE, STYLE_CUBES, STYLE_POINTS };

// What a cube draw needs once its moment has passed: the model matrix with the model's scale
// and pivot applied, the faces turned to the eye, the light and the tints of that moment.
struct cube_draw {
    const kv6_model* model;
    glm::mat4 matrix;
    uint8_t facing;
    float light;
    int team;
    std::array<float, 4> colorize_tint;
};

// A run of one model's points waiting for the end of the pass, with how they look.
struct point_draw {
    const kv6_points* points;
    int first;
    int count;
    kv6_point_look look;
};

struct draw_state {
    int pass_depth = 0;
    draw_style style = STYLE_NONE;
    bool texturing = false;  // GL_TEXTURE_2D, while the cube state is on
    float light = 0.5f;      // the level kv6_calclight last gave light 0
    // Cube draws of the pass not yet made. llvmpipe prepares its sampler state afresh at
    // every draw that follows a change of the texture stage (about 22,000 instructions each),
    // and each part switches the stage on for its team voxels and off again; so a pass draws
    // every coloured part first and then the team parts team by team, as few batches.
    // Opaque and depth-tested, they make the same picture in any order.
    std::vector<cube_draw> deferred;
    kv6_batch batch;  // kept for its capacity
    // Point runs of the pass not yet drawn, under the point program: a draw costs the software
    // renderer more than lighting and placing the few hundred points of a model on the CPU.
    std::vector<point_draw> deferred_points;
    kv6_point_batch point_batch;  // kept for its capacity
};
draw_state state;

void set_texturing(bool on)
{
    if (state.texturing == on)
        return;
    if (on)
        glEnable(GL_TEXTURE_2D);
    else
        glDisable(GL_TEXTURE_2D);
    state.texturing = on;
}

void cube_state_on()
{
    lighting_on();
    combine_stage_on();
    glDisable(GL_TEXTURE_2D);
    state.texturing = false;
}

void cube_state_off()
{
    glBindTexture(GL_TEXTURE_2D, 0);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glDisable(GL_TEXTURE_2D);
    state.texturing = false;
    lighting_off();
}

void point_state_on()
{
    if (point_program != 0) {
        glEnable(GL_VERTEX_PROGRAM_POINT_SIZE);
        glUseProgram(point_program);
    } else {
        const float attenuation[3] = {0.0f, 0.0f, 1.0f};
        glPointParameterfv(GL_POINT_DISTANCE_ATTENUATION, attenuation);
        lighting_on();
    }
    if (settings.multisamples > 0)
        glDisable(GL_MULTISAMPLE);
}

void point_state_off()
{
    if (settings.multisamples > 0)
        glEnable(GL_MULTISAMPLE);
    if (point_program != 0) {
        glUseProgram(0);
        glDisable(GL_VERTEX_PROGRAM_POINT_SIZE);
    } else {
        lighting_off();
    }
}

void leave_style()
{
    if (state.style == STYLE_CUBES)
        cube_state_off();
    else if (state.style == STYLE_POINTS)
        point_state_off();
    state.style = STYLE_NONE;
}

void enter_style(draw_style style)
{
    if (state.style == style)
        return;
    leave_style();
    if (style == STYLE_CUBES)
        cube_state_on();
    else
        point_state_on();
    state.style = style;
}

// Outside a pass every draw leaves the state as it found it.
void finish_draw()
{
    if (state.pass_depth == 0)
        leave_style();
}

// --- drawing ---

// What the transform GL holds now makes of the space of matrix_model: read back from GL so
// that it is the projection in force whoever set it.
struct model_view {
    glm::mat4 clip;  // projection * modelview
    // The centre of projection: the point that clip maps to x = y = w = 0 (the generalised
    // cross product of those three rows). Nothing for a parallel projection, whose eye lies
    // at infinity.
    std::optional<glm::vec3> eye;
    float pixels_per_unit;  // pixels spanned by one unit across the view at distance 1
};

std::optional<glm::vec3> centre_of_projection(const glm::dmat4& c)
{
    const auto row = [&c](int i) { return glm::dvec4(c[0][i], c[1][i], c[2][i], c[3][i]); };
    const glm::dvec4 a = row(0), b = row(1), d = row(3);
    const auto minor = [&](int skip) {
        std::array<glm::dvec3, 3> m;
        for (int r = 0; r < 3; r++) {
            const glm::dvec4 v = r == 0 ? a : r == 1 ? b : d;
            int k = 0;
            for (int col = 0; col < 4; col++)
                if (col != skip)
                    m[static_cast<std::size_t>(r)][k++] = v[col];
        }
        return glm::dot(m[0], glm::cross(m[1], m[2]));
    };
    const glm::dvec4 e(minor(0), -minor(1), minor(2), -minor(3));
    if (std::abs(e.w) <= 1e-9 * glm::length(e))
        return std::nullopt;
    return glm::vec3(glm::dvec3(e) / e.w);
}

model_view view_in_force()
{
    glm::mat4 projection, modelview;
    glGetFloatv(GL_PROJECTION_MATRIX, &projection[0][0]);
    glGetFloatv(GL_MODELVIEW_MATRIX, &modelview[0][0]);
    const glm::dmat4 c = glm::dmat4(projection) * glm::dmat4(modelview);
    return {glm::mat4(c), centre_of_projection(c), settings.yres * projection[1][1] / 2.0f};
}

// The eye in the model's voxel units (X = voxel x, Y = voxel z, Z = voxel y).
std::optional<glm::vec3> eye_in_voxels(const kv6_model& model, const model_view& view)
{
    if (!view.eye)
        return std::nullopt;
    return *view.eye / model.scale + glm::vec3(model.xpivot, model.zpivot, model.ypivot);
}

// The model itself, or the first of its coarser levels whose voxels do not shrink below
// KV6_COARSE_BELOW_PIXELS (none under a parallel projection, whose scale the eye's distance
// does not tell).
kv6_model& level_to_draw(kv6_model& model, const model_view& view)
{
    if (!view.eye)
        return model;
    kv6_model* level = &model;
    for (int halvings = 0; halvings < KV6_MAX_HALVINGS && kv6_draw_coarse(*level, *view.eye, view.pixels_per_unit);
         halvings++) {
        if (!level->coarse)
            level->coarse = std::make_unique<kv6_model>(kv6_coarsen(*level));
        if (level->coarse->voxel_count == 0)
            break;
        level = level->coarse.get();
    }
    return *level;
}

void load_light(float level)
{
    const float light[4] = {level, level, level, 1.0f};
    glLightfv(GL_LIGHT0, GL_AMBIENT, light);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, light);
}

void load_matrix(const glm::mat4& m)
{
    matrix_push(matrix_model);
    matrix_model = m;
    matrix_upload();
    matrix_pop(matrix_model);
}

// A batch already placed in world space is drawn from client memory: matrix_model is set
// aside and no buffer object is bound while it is drawn.
void begin_world_space_arrays()
{
    load_matrix(glm::mat4(1.0f));
    if (glx_has_vbo())
        glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// What the draws of one batch share.
struct batch_look {
    bool textured;
    std::array<float, 4> tint;
    float light;
    bool operator==(const batch_look&) const = default;
};

// The batch's quads lie in world space: matrix_model is set aside while they are drawn.
void draw_batch(kv6_batch& b, const batch_look& look, float& light)
{
    if (b.colors.empty())
        return;
    if (look.light != light)
        load_light(light = look.light);
    set_texturing(look.textured);
    if (look.textured)
        glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, look.tint.data());
    begin_world_space_arrays();
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, b.positions.data());
    glNormalPointer(GL_FLOAT, 0, b.normals.data());
    glColorPointer(4, GL_UNSIGNED_BYTE, 0, b.colors.data());
    glDrawArrays(GL_QUADS, 0, static_cast<GLsizei>(b.colors.size()));
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    b.positions.clear();
    b.normals.clear();
    b.colors.clear();
}

// The deferred draws in few batches, coloured parts (plain ones, then tinted ones) before
// team parts, each with the light and matrix it was given; a batch ends where the light or
// the tint changes. Light 0 is left as kv6_calclight last set it.
void draw_deferred()
{
    std::vector<cube_draw>& draws = state.deferred;
    if (draws.empty())
        return;
    enter_style(STYLE_CUBES);
    float light = state.light;
    kv6_batch& batch = state.batch;
    std::optional<batch_look> look;
    const auto add = [&](const cube_draw& d, const kv6_quads& quads, const kv6_face_runs& runs, const batch_look& l) {
        if (quads.colors.empty())
            return;
        if (look && !(*look == l))
            draw_batch(batch, *look, light);
        look = l;
        kv6_batch_append(batch, quads, runs, d.facing, d.matrix);
    };
    std::stable_sort(draws.begin(), draws.end(),
                     [](const cube_draw& a, const cube_draw& b) { return a.model->colorize < b.model->colorize; });
    for (const cube_draw& d : draws) {
        const bool tinted = d.model->colorize != 0;
        add(d, d.model->quads, d.model->face_runs,
            {tinted, tinted ? d.colorize_tint : std::array<float, 4>{}, d.light});
    }
    std::stable_sort(draws.begin(), draws.end(), [](const cube_draw& a, const cube_draw& b) { return a.team < b.team; });
    for (const cube_draw& d : draws)
        add(d, d.model->quads_team, d.model->face_runs_team, {true, kv6_team_tint(d.team), d.light});
    if (look)
        draw_batch(batch, *look, light);
    matrix_upload();
    if (light != state.light)
        load_light(state.light);
    draws.clear();
}

void render_cubes(const kv6_model& model, const std::array<float, 4>& colorize_tint, int team,
                  const model_view& view)
{
    matrix_push(matrix_model);
    matrix_scale_uniform(matrix_model, model.scale);
    matrix_translate(matrix_model, -model.xpivot, -model.zpivot, -model.ypivot);
    const std::optional<glm::vec3> eye = eye_in_voxels(model, view);
    const cube_draw d{&model, matrix_model, eye ? kv6_faces_toward(model, *eye) : cube_mesher::ALL_FACES, state.light,
                      team, colorize_tint};
    matrix_pop(matrix_model);
    state.deferred.push_back(d);
    if (state.pass_depth == 0) {
        draw_deferred();
        finish_draw();
    }
}

// A point covers about one voxel on screen: pixels per world unit at distance 1, times the
// voxel's diagonal (1.414 voxel edges) in world units, times the scale matrix_model applies.
float point_size(const kv6_model& model)
{
    const float pixels_per_unit = settings.yres * matrix_projection[1][1] / 2.0f;
    float scale_sum = 0.0f;
    for (int row = 0; row < 3; row++)
        scale_sum += std::sqrt(matrix_model[0][row] * matrix_model[0][row] +
                               matrix_model[1][row] * matrix_model[1][row] +
                               matrix_model[2][row] * matrix_model[2][row]);
    return pixels_per_unit * 1.414f * model.scale * scale_sum / 3.0f;
}

// The run of every voxel (0), or of the octant the eye lies in (1 + octant).
int point_run_toward_eye(const kv6_model& model, const model_view& view)
{
    if (model.point_runs.back() == 0 && model.point_runs_team.back() == 0)
        return 0;
    const std::optional<glm::vec3> eye = eye_in_voxels(model, view);
    if (!eye)
        return 0;
    const int octant = kv6_octant_of(kv6_faces_toward(model, *eye));
    return octant < 0 ? 0 : 1 + octant;
}

void draw_point_run(const glx_displaylist& g, const kv6_point_runs& runs, int run)
{
    if (runs.back() == 0) {
        glx_displaylist_draw(g, GLX_FLOAT_POINTS);
        return;
    }
    const int first = runs[static_cast<std::size_t>(run)];
    const int count = runs[static_cast<std::size_t>(run) + 1] - first;
    if (count > 0)
        glx_displaylist_draw_runs(g, GLX_FLOAT_POINTS, std::span(&first, 1), std::span(&count, 1));
}

// The points of one run of a part, first and count within the part's runs.
struct run_span {
    int first;
    int count;
};

run_span run_of(const kv6_point_runs& runs, int run, int part_start)
{
    const auto r = static_cast<std::size_t>(run);
    return {part_start + runs[r], runs[r + 1] - runs[r]};
}

void defer_points(const kv6_model& model, const std::array<float, 4>& colorize_tint, int team, int run)
{
    kv6_point_look look;
    look.matrix = matrix_model;
    look.size = point_size(model);
    look.fog_color = fog_color;
    look.camera_ground = {camera_position.x, camera_position.z};
    look.fog_per_unit = world_pass ? 1.0f / settings.render_distance : 0.0f;
    const kv6_points& p = model.points;
    const run_span colored = run_of(model.point_runs, run, 0);
    const run_span team_part = run_of(model.point_runs_team, run, p.color_count);
    if (colored.count > 0) {
        if (model.colorize)
            look.tint = colorize_tint;
        state.deferred_points.push_back({&p, colored.first, colored.count, look});
    }
    if (team_part.count > 0) {
        look.tint = kv6_team_tint(team);
        state.deferred_points.push_back({&p, team_part.first, team_part.count, look});
    }
}

// The batch's points lie in world space: matrix_model is set aside while they are drawn.
void draw_deferred_points()
{
    if (state.deferred_points.empty())
        return;
    kv6_point_batch& b = state.point_batch;
    for (const point_draw& d : state.deferred_points)
        kv6_point_batch_append(b, *d.points, d.first, d.count, d.look);
    state.deferred_points.clear();
    enter_style(STYLE_POINTS);
    begin_world_space_arrays();
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, b.positions.data());
    glColorPointer(4, GL_UNSIGNED_BYTE, 0, b.colors.data());
    glTexCoordPointer(1, GL_FLOAT, 0, b.sizes.data());
    glDrawArrays(GL_POINTS, 0, static_cast<GLsizei>(b.sizes.size()));
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    matrix_upload();
    b.positions.clear();
    b.colors.clear();
    b.sizes.clear();
}

// Under the point program a model's points wait for the end of the pass; without it each
// model is drawn at once, lit by the fixed-function light.
void render_points(const kv6_model& model, const std::array<float, 4>& colorize_tint, int team,
                   const model_view& view)
{
    const int run = point_run_toward_eye(model, view);
    if (point_program != 0) {
        defer_points(model, colorize_tint, team, run);
        if (state.pass_depth == 0) {
            draw_deferred_points();
            finish_draw();
        }
        return;
    }
    enter_style(STYLE_POINTS);
    glPointSize(point_size(model));
    if (model.display_list.size > 0) {
        if (model.colorize)
            glColor3f(colorize_tint[0], colorize_tint[1], colorize_tint[2]);
        draw_point_run(model.display_list, model.point_runs, run);
    }
    if (model.display_list_team.size > 0) {
        const auto tint = kv6_team_tint(team);
        glColor3f(tint[0], tint[1], tint[2]);
        draw_point_run(model.display_list_team, model.point_runs_team, run);
    }
    finish_draw();
}

// --- normals ---

// Points spread evenly over the sphere along a golden-angle spiral, rounded to 5 decimals
// as the table of the model format is published; entry 255 points straight down the file's z.
std::array<std::array<int8_t, 3>, 256> make_normal_table()
{
    constexpr double PI = 3.141592653589793;
    const auto round5 = [](double v) { return std::round(v * 100000.0) / 100000.0; };
    const auto to_byte = [](double c) { return static_cast<int8_t>(std::clamp(std::trunc(128.0 * c), -128.0, 127.0)); };
    std::array<std::array<int8_t, 3>, 256> table{};
    for (int i = 0; i < 256; i++) {
        double x = 0.0, y = 0.0, z = 1.0;
        if (i < 255) {
            z = round5((2.0 * i + 1.0) / 255.0 - 1.0);
            const double radius = std::sqrt(1.0 - z * z);
            const double angle = i * PI * (3.0 - std::sqrt(5.0));
            x = round5(radius * std::cos(angle));
            y = round5(radius * std::sin(angle));
        }
        // The file's z points down and its y across: render space is (x, -z, y).
        table[static_cast<std::size_t>(i)] = {to_byte(x), to_byte(-z), to_byte(y)};
    }
    return table;
}

// The voxels of each run, as indices into the voxel array: run 0 holds every voxel, run
// 1 + o those that can show a face to an eye in octant o.
struct point_selection {
    std::vector<int> colored;
    std::vector<int> team;
};

// Of the face pair along axis 0 (up, down), 1 (-y, +y) or 2 (-x, +x), the one an eye in the
// octant sees: bit axis of the octant picks the second.
std::size_t octant_face(int octant, int axis)
{
    return static_cast<std::size_t>(2 * axis + (octant >> axis & 1));
}

uint8_t octant_visible_bits(int octant)
{
    uint8_t bits = 0;
    for (int axis = 0; axis < 3; axis++)
        bits |= FACE_BIT[octant_face(octant, axis)];
    return bits;
}

point_selection select_point_runs(const kv6_model& model, int runs, kv6_point_runs& colored_runs,
                                  kv6_point_runs& team_runs)
{
    point_selection s;
    const std::span<const kv6_voxel> voxels(model.voxels.get(), static_cast<std::size_t>(model.voxel_count));
    for (int run = 0; run < runs; run++) {
        colored_runs[static_cast<std::size_t>(run)] = static_cast<int>(s.colored.size());
        team_runs[static_cast<std::size_t>(run)] = static_cast<int>(s.team.size());
        const uint8_t shown = run == 0 ? 63 : octant_visible_bits(run - 1);
        for (std::size_t i = 0; i < voxels.size(); i++)
            if (voxels[i].visfaces & shown)
                (is_team_voxel(voxels[i]) ? s.team : s.colored).push_back(static_cast<int>(i));
    }
    colored_runs[static_cast<std::size_t>(runs)] = static_cast<int>(s.colored.size());
    team_runs[static_cast<std::size_t>(runs)] = static_cast<int>(s.team.size());
    return s;
}

void put_point(const kv6_model& model, const kv6_voxel& v, kv6_points& p, std::size_t at)
{
    p.positions[at * 3 + 0] = model.scale * (v.x - model.xpivot + 0.5f);
    p.positions[at * 3 + 1] = model.scale * (v.z - model.zpivot + 0.5f);
    p.positions[at * 3 + 2] = model.scale * (v.y - model.ypivot + 0.5f);
    p.colors[at] = 0xFF000000u | (v.color & 0xFF) << 16 | (v.color & 0xFF00) | (v.color >> 16 & 0xFF);
    const auto normal = kv6_render_normal(static_cast<uint8_t>(v.color >> 24));
    std::copy(normal.begin(), normal.end(), p.normals.get() + at * 3);
}

// Coloured points of every run first, then the team points of every run.
kv6_points build_point_runs(const kv6_model& model, int runs, kv6_point_runs& colored_runs,
                            kv6_point_runs& team_runs)
{
    const point_selection s = select_point_runs(model, runs, colored_runs, team_runs);
    const std::size_t n = std::max<std::size_t>(s.colored.size() + s.team.size(), 1);
    kv6_points p;
    p.positions.reset(static_cast<float*>(std::malloc(n * 3 * sizeof(float))));
    p.colors.reset(static_cast<uint32_t*>(std::malloc(n * sizeof(uint32_t))));
    p.normals.reset(static_cast<int8_t*>(std::malloc(n * 3)));
    if (!p.positions || !p.colors || !p.normals)
        log_memory_failure("kv6_build_points", __LINE__);
    p.color_count = static_cast<int>(s.colored.size());
    p.team_count = static_cast<int>(s.team.size());
    std::size_t at = 0;
    for (const std::vector<int>* part : {&s.colored, &s.team})
        for (const int i : *part)
            put_point(model, model.voxels[static_cast<std::size_t>(i)], p, at++);
    return p;
}

// Faces that look alike merge even without greedy_meshing: the picture of one quad per voxel
// face from far fewer triangles. greedy_meshing accepts a slightly different shading for
// fewer still, and so does the coarse level, whose faces are too small on screen for the
// shading of each to show.
kv6_merge_rule cube_merge_rule(bool coarse)
{
    return settings.greedy_meshing || coarse ? KV6_MERGE_SAME_COLOR : KV6_MERGE_SAME_LOOK;
}

} // namespace

// --- loading ---

void kv6_load_bytes(kv6_model& model, std::span<const uint8_t> data, float scale)
{
    model.has_display_list = 0;
    model.coarse.reset();
    model.colorize = 0;
    model.scale = scale;
    if (data.size() < 4 || read_u32(data, 0) != KV6_MAGIC) {
        log_error("Data not in kv6 format");
        make_empty(model);
        return;
    }
    if (data.size() < KV6_HEADER_BYTES || !tables_fit(data, read_u32(data, 4), read_u32(data, 8), read_u32(data, 28))) {
        log_error("kv6 data ends before its voxel tables");
        make_empty(model);
        return;
    }
    const uint32_t file_xsiz = read_u32(data, 4);
    const uint32_t file_ysiz = read_u32(data, 8);
    // Only the low 16 bits of each size are kept.
    model.xsiz = static_cast<uint16_t>(file_xsiz);
    model.ysiz = static_cast<uint16_t>(file_ysiz);
    model.zsiz = static_cast<uint16_t>(read_u32(data, 12));
    model.xpivot = read_f32(data, 16);
    model.ypivot = read_f32(data, 20);
    model.zpivot = model.zsiz - read_f32(data, 24);
    const uint32_t count = read_u32(data, 28);

    model.voxels.reset(static_cast<kv6_voxel*>(std::calloc(std::max<uint32_t>(count, 1), sizeof(kv6_voxel))));
    if (!model.voxels)
        log_memory_failure("kv6_load", __LINE__);
    model.voxel_count = static_cast<int>(count);
    for (uint32_t i = 0; i < count; i++) {
        const std::size_t at = KV6_HEADER_BYTES + KV6_RECORD_BYTES * i;
        const auto file_z = static_cast<uint16_t>(data[at + 4] | data[at + 5] << 8);
        kv6_voxel& v = model.voxels[i];
        v.z = static_cast<uint16_t>(model.zsiz - 1 - file_z);
        v.color = static_cast<uint32_t>(data[at + 2]) << 16 | data[at + 1] << 8 | data[at] |
                  static_cast<uint32_t>(data[at + 7]) << 24;
        v.visfaces = data[at + 6];
    }

    // The xlen table repeats what ylen says; ylen gives each column's voxel count, x outer.
    std::size_t at = KV6_HEADER_BYTES + KV6_RECORD_BYTES * count + 4ull * file_xsiz;
    uint32_t next = 0;
    for (uint32_t x = 0; x < file_xsiz; x++) {
        for (uint32_t y = 0; y < file_ysiz; y++, at += 2) {
            const uint32_t in_column = data[at] | data[at + 1] << 8;
            // Columns claiming more voxels than the file holds stop at its last record.
            for (uint32_t k = 0; k < in_column && next < count; k++, next++) {
                model.voxels[next].x = static_cast<uint16_t>(x);
                model.voxels[next].y = static_cast<uint16_t>(y);
            }
        }
    }
    // The size limits and the drawing trust the box, so a voxel outside it spoils the model.
    if (!voxels_inside_box(model)) {
        log_error("kv6 data places a voxel outside its %u x %u x %u box", model.xsiz, model.ysiz, model.zsiz);
        make_empty(model);
    }
}

void kv6_load(kv6_model& model, const char* path, float scale)
{
    const file_contents file = file_load(path);
    kv6_load_bytes(model, file.bytes(), scale);
}

void kv6_check_size(kv6_model& model, float limit)
{
    if (std::max({model.xsiz, model.ysiz, model.zsiz}) * model.scale > limit) {
        log_error("Model dimensions too large");
        model.voxel_count = 0;
    }
}

void model_init()
{
    struct model_file {
        const char* path;
        float scale;
        float limit;  // 0: no size check
    };
    static constexpr std::array<model_file, MODEL_COUNT> FILES = {{
        {"kv6/playerdead.kv6", 0.1f, 0.0f},
        {"kv6/playerhead.kv6", 0.1f, 1.2f},
        {"kv6/playertorso.kv6", 0.1f, 1.8f},
        {"kv6/playertorsoc.kv6", 0.1f, 1.6f},
        {"kv6/playerarms.kv6", 0.1f, 2.0f},
        {"kv6/playerleg.kv6", 0.1f, 2.0f},
        {"kv6/playerlegc.kv6", 0.1f, 1.6f},
        {"kv6/intel.kv6", 0.2f, 0.0f},
        {"kv6/cp.kv6", 0.278f, 0.0f},
        {"kv6/semi.kv6", 0.05f, 2.25f},
        {"kv6/smg.kv6", 0.05f, 2.25f},
        {"kv6/shotgun.kv6", 0.05f, 2.25f},
        {"kv6/spade.kv6", 0.05f, 2.25f},
        {"kv6/block.kv6", 0.05f, 2.25f},
        {"kv6/grenade.kv6", 0.05f, 2.25f},
        {"kv6/semitracer.kv6", 0.05f, 0.0f},
        {"kv6/smgtracer.kv6", 0.05f, 0.0f},
        {"kv6/shotguntracer.kv6", 0.05f, 0.0f},
        {"kv6/semicasing.kv6", 0.0125f, 0.0f},
        {"kv6/smgcasing.kv6", 0.0125f, 0.0f},
        {"kv6/shotguncasing.kv6", 0.0125f, 0.0f},
    }};
    for (std::size_t i = 0; i < FILES.size(); i++) {
        kv6_load(models[i], FILES[i].path, FILES[i].scale);
        if (FILES[i].limit > 0.0f)
            kv6_check_size(models[i], FILES[i].limit);
    }
    models[MODEL_BLOCK].colorize = 1;
}

// --- meshes ---

std::array<int8_t, 3> kv6_render_normal(uint8_t index)
{
    static const auto table = make_normal_table();
    return table[index];
}

void kv6_build_cubes(const kv6_model& model, kv6_merge_rule rule, tesselator& colored, tesselator& team)
{
    cube_mesher(model, rule, colored, team).run();
}

void kv6_build_cubes_by_face(const kv6_model& model, kv6_merge_rule rule, tesselator& colored, tesselator& team,
                             kv6_face_runs& colored_runs, kv6_face_runs& team_runs)
{
    cube_mesher mesher(model, rule, colored, team);
    for (int face = 0; face <= KV6_FACE_COUNT; face++) {
        colored_runs[static_cast<std::size_t>(face)] = static_cast<int>(colored.quad_count * 4);
        team_runs[static_cast<std::size_t>(face)] = static_cast<int>(team.quad_count * 4);
        if (face < KV6_FACE_COUNT)
            mesher.run(FACE_BIT[static_cast<std::size_t>(face)]);
    }
}

// A face at plane p along an axis faces the eye when the eye lies beyond p on the face's
// side. Up, +y and +x faces lie at 1 .. size on their axis, the others at 0 .. size - 1.
uint8_t kv6_faces_toward(const kv6_model& model, glm::vec3 eye)
{
    const float x = static_cast<float>(model.xsiz), y = static_cast<float>(model.ysiz);
    const float z = static_cast<float>(model.zsiz);
    const std::array<bool, KV6_FACE_COUNT> toward = {eye.y > 1.0f,     eye.y < z - 1.0f, eye.z < y - 1.0f,
                                                     eye.z > 1.0f,     eye.x < x - 1.0f, eye.x > 1.0f};
    uint8_t mask = 0;
    for (int face = 0; face < KV6_FACE_COUNT; face++)
        if (toward[static_cast<std::size_t>(face)])
            mask |= static_cast<uint8_t>(1 << face);
    return mask;
}

int kv6_octant_of(uint8_t faces)
{
    int octant = 0;
    for (int axis = 0; axis < 3; axis++) {
        const int pair = faces >> (2 * axis) & 3;
        if (pair != 1 && pair != 2)
            return -1;
        octant |= (pair >> 1) << axis;
    }
    return octant;
}

kv6_model kv6_coarsen(const kv6_model& model)
{
    kv6_model out;
    const long cells = long{model.xsiz} * model.ysiz * model.zsiz;
    if (model.voxel_count == 0 || cells > KV6_COARSE_MAX_CELLS)
        return out;
    out.xsiz = static_cast<uint16_t>(half_up(model.xsiz));
    out.ysiz = static_cast<uint16_t>(half_up(model.ysiz));
    out.zsiz = static_cast<uint16_t>(half_up(model.zsiz));
    out.xpivot = model.xpivot / 2.0f;
    out.ypivot = model.ypivot / 2.0f;
    out.zpivot = model.zpivot / 2.0f;
    out.scale = model.scale * 2.0f;
    out.colorize = model.colorize;

    const solid_grid fine = solid_grid::of(model);
    solid_grid coarse(out.xsiz, out.ysiz, out.zsiz);
    // The stored voxels of each block, in the file's order, so that ties keep the first.
    std::vector<std::vector<const kv6_voxel*>> stored(static_cast<std::size_t>(out.xsiz) * out.ysiz * out.zsiz);
    const auto block_of = [&out](int x, int y, int z) {
        return (static_cast<std::size_t>(x / 2) * out.ysiz + static_cast<std::size_t>(y / 2)) * out.zsiz +
               static_cast<std::size_t>(z / 2);
    };
    for (int x = 0; x < model.xsiz; x++)
        for (int y = 0; y < model.ysiz; y++)
            for (int z = 0; z < model.zsiz; z++)
                if (fine.solid(x, y, z))
                    coarse.set(x / 2, y / 2, z / 2);
    for (int i = 0; i < model.voxel_count; i++) {
        const kv6_voxel& v = model.voxels[static_cast<std::size_t>(i)];
        stored[block_of(v.x, v.y, v.z)].push_back(&v);
    }

    std::vector<kv6_voxel> voxels;
    uint32_t last_color = 0x808080;
    for (int x = 0; x < out.xsiz; x++)
        for (int y = 0; y < out.ysiz; y++)
            for (int z = out.zsiz - 1; z >= 0; z--) {
                if (!coarse.solid(x, y, z))
                    continue;
                const uint8_t faces = coarse_faces(coarse, x, y, z);
                if (faces == 0)
                    continue;
                last_color = block_color(stored[block_of(2 * x, 2 * y, 2 * z)], last_color);
                voxels.push_back({static_cast<uint16_t>(x), static_cast<uint16_t>(y), static_cast<uint16_t>(z), faces,
                                  last_color});
            }
    out.voxels.reset(static_cast<kv6_voxel*>(std::calloc(std::max<std::size_t>(voxels.size(), 1), sizeof(kv6_voxel))));
    if (!out.voxels)
        log_memory_failure("kv6_coarsen", __LINE__);
    std::copy(voxels.begin(), voxels.end(), out.voxels.get());
    out.voxel_count = static_cast<int>(voxels.size());
    return out;
}

void kv6_batch_append(kv6_batch& batch, const kv6_quads& quads, const kv6_face_runs& runs, uint8_t facing,
                      const glm::mat4& matrix)
{
    std::size_t added = 0;
    for (int face = 0; face < KV6_FACE_COUNT; face++)
        if (facing & 1 << face)
            added += static_cast<std::size_t>(runs[static_cast<std::size_t>(face) + 1] - runs[static_cast<std::size_t>(face)]);
    const std::size_t start = batch.colors.size();
    batch.positions.resize(3 * (start + added));
    batch.normals.resize(3 * (start + added));
    batch.colors.resize(start + added);
    float* position = batch.positions.data() + 3 * start;
    float* normal = batch.normals.data() + 3 * start;
    uint32_t* color = batch.colors.data() + start;
    // Normals go by the inverse transpose, which keeps them square to their faces under any
    // scaling; their length does not matter.
    const glm::mat3 normal_matrix = glm::transpose(glm::inverse(glm::mat3(matrix)));
    for (int face = 0; face < KV6_FACE_COUNT; face++) {
        if (!(facing & 1 << face))
            continue;
        const auto first = static_cast<std::size_t>(runs[static_cast<std::size_t>(face)]);
        const auto end = static_cast<std::size_t>(runs[static_cast<std::size_t>(face) + 1]);
        for (std::size_t v = first; v < end; v++, position += 3, normal += 3) {
            const int16_t* c = &quads.coords[3 * v];
            const glm::vec4 p = matrix * glm::vec4(c[0], c[1], c[2], 1.0f);
            const int8_t* n = &quads.normals[3 * v];
            const glm::vec3 m = normal_matrix * glm::vec3(n[0], n[1], n[2]);
            position[0] = p.x;
            position[1] = p.y;
            position[2] = p.z;
            normal[0] = m.x;
            normal[1] = m.y;
            normal[2] = m.z;
            *color++ = quads.colors[v];
        }
    }
}

kv6_box kv6_box_of(const kv6_model& model)
{
    const glm::vec3 pivot(model.xpivot, model.zpivot, model.ypivot);
    const glm::vec3 size(model.xsiz, model.zsiz, model.ysiz);
    return {-pivot * model.scale, (size - pivot) * model.scale};
}

bool kv6_box_in_view(const glm::mat4& clip, const kv6_box& box)
{
    for (const glm::vec4& plane : frustum_planes_of(clip)) {
        bool any_in_front = false;
        for (int corner = 0; corner < 8 && !any_in_front; corner++) {
            const glm::vec3 c(corner & 1 ? box.hi.x : box.lo.x, corner & 2 ? box.hi.y : box.lo.y,
                              corner & 4 ? box.hi.z : box.lo.z);
            // A plane made of NaNs (a degenerate matrix) culls nothing.
            any_in_front = !(glm::dot(glm::vec3(plane), c) + plane.w <= 0.0f);
        }
        if (!any_in_front)
            return false;
    }
    return true;
}

bool kv6_draw_coarse(const kv6_model& model, glm::vec3 eye, float pixels_per_unit)
{
    const kv6_box box = kv6_box_of(model);
    const float distance = glm::length(eye - glm::clamp(eye, box.lo, box.hi));
    return model.scale * pixels_per_unit < KV6_COARSE_BELOW_PIXELS * distance;
}

kv6_points kv6_build_points(const kv6_model& model)
{
    kv6_point_runs colored_runs{}, team_runs{};
    return build_point_runs(model, 1, colored_runs, team_runs);
}

kv6_points kv6_build_points_by_octant(const kv6_model& model, kv6_point_runs& colored_runs,
                                      kv6_point_runs& team_runs)
{
    return build_point_runs(model, KV6_OCTANT_COUNT + 1, colored_runs, team_runs);
}

namespace {

// How much of the light reaches a point whose normal, turned into world space, is n: half of
// it always, the other half by how squarely the point faces it. A normal of length 0 faces
// nothing.
float point_light(glm::vec3 n)
{
    static const glm::vec3 LIGHT = glm::normalize(glm::vec3(0.0f, -1.0f, 1.0f));
    const float length_squared = glm::dot(n, n);
    const float facing = length_squared > 0.0f ? glm::dot(n, LIGHT) / std::sqrt(length_squared) : 0.0f;
    return std::clamp(facing, 0.0f, 1.0f) * 0.5f + 0.5f;
}

// Rounded to the nearest byte, as GL stores a colour it is given in floats.
uint32_t color_byte(float v)
{
    return static_cast<uint32_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
}

} // namespace

void kv6_point_batch_append(kv6_point_batch& batch, const kv6_points& points, int first, int count,
                            const kv6_point_look& look)
{
    if (count <= 0)
        return;
    const std::size_t start = batch.sizes.size();
    const auto added = static_cast<std::size_t>(count);
    batch.positions.resize(3 * (start + added));
    batch.colors.resize(start + added);
    batch.sizes.resize(start + added, look.size);
    float* position = batch.positions.data() + 3 * start;
    uint32_t* color = batch.colors.data() + start;
    const glm::mat3 turn(look.matrix);
    const std::optional<glm::vec4> tint =
        look.tint ? std::optional(glm::vec4((*look.tint)[0], (*look.tint)[1], (*look.tint)[2], (*look.tint)[3]))
                  : std::nullopt;
    for (auto at = static_cast<std::size_t>(first); at < static_cast<std::size_t>(first) + added; at++) {
        const float* p = &points.positions[3 * at];
        const glm::vec4 w = look.matrix * glm::vec4(p[0], p[1], p[2], 1.0f);
        const float fog = std::min(glm::length(glm::vec2(w.x, w.z) - look.camera_ground) * look.fog_per_unit, 1.0f);
        const int8_t* n = &points.normals[3 * at];
        const float light = point_light(turn * glm::vec3(n[0], n[1], n[2]));
        const uint32_t own = points.colors[at];
        const glm::vec4 base =
            tint ? *tint : glm::vec4(own & 0xFF, own >> 8 & 0xFF, own >> 16 & 0xFF, own >> 24) / 255.0f;
        const glm::vec3 c = glm::mix(glm::vec3(base) * light, look.fog_color, fog);
        const float alpha = base.a + (1.0f - base.a) * fog;
        *color++ = color_byte(c.r) | color_byte(c.g) << 8 | color_byte(c.b) << 16 | color_byte(alpha) << 24;
        position[0] = w.x;
        position[1] = w.y;
        position[2] = w.z;
        position += 3;
    }
}

// --- drawing ---

std::array<float, 4> kv6_team_tint(int team)
{
    if (team != 0 && team != 1)
        return {0.0f, 0.0f, 0.0f, 1.0f};
    const auto& c = teams[static_cast<std::size_t>(team)].color;
    return {c[0] * 0.75f / 255.0f, c[1] * 0.75f / 255.0f, c[2] * 0.75f / 255.0f, 1.0f};
}

void kv6_render(kv6_model& model, int team)
{
    if (model.voxel_count == 0)
        return;
    const model_view view = view_in_force();
    if (!kv6_box_in_view(view.clip, kv6_box_of(model)))
        return;
    kv6_model& level = level_to_draw(model, view);
    // The style in force when the geometry is built stays baked into it; a changed setting
    // reaches the models through kv6_release_all, which the app runs at every settings save.
    const bool points = settings.voxlap_models != 0;
    if (!level.has_display_list) {
        if (points)
            build_points(level);
        else
            build_cubes(level, cube_merge_rule(&level != &model));
        level.has_display_list = 1;
    }
    const std::array<float, 4> colorize_tint = {model.red, model.green, model.blue, 1.0f};
    if (points)
        render_points(level, colorize_tint, team, view);
    else
        render_cubes(level, colorize_tint, team, view);
}

void kv6_pass_begin()
{
    // Deferred draws restore light 0 to this level unless kv6_calclight sets another.
    if (state.pass_depth++ == 0) {
        float light[4];
        glGetLightfv(GL_LIGHT0, GL_DIFFUSE, light);
        state.light = light[0];
    }
}

void kv6_pass_end()
{
    if (state.pass_depth > 0 && --state.pass_depth == 0)
        kv6_state_off();
}

void kv6_state_off()
{
    draw_deferred();
    draw_deferred_points();
    leave_style();
}

float kv6_light_level(int x, int y, int z)
{
    if (x < 0 || y < 0 || z < 0 || y >= 64)
        return 0.5f;
    // Each solid cell of the nine above-and-behind the model darkens it, nearer ones more,
    // like the terrain's own sunlight shade.
    int s = 127;
    for (int k = 1; k <= 9; k++) {
        std::shared_lock hold(map_lock);
        if (voxel_map_is_solid(&game_map, x, z - k, 63 - y - k))
            s -= 20 - 2 * k;
    }
    return s / 127.0f * 0.5f;
}

void kv6_calclight(int x, int y, int z)
{
    state.light = kv6_light_level(x, y, z);
    load_light(state.light);
}

void kv6_release_all()
{
    for (kv6_model& model : models)
        release_geometry(model);
}

void kv6_build_cube_geometry(kv6_model& model, kv6_merge_rule rule)
{
    release_geometry(model);
    build_cubes(model, rule);
    model.has_display_list = 1;
    model.coarse = std::make_unique<kv6_model>(kv6_coarsen(model));
    if (model.coarse->voxel_count > 0) {
        build_cubes(*model.coarse, rule);
        model.coarse->has_display_list = 1;
    }
}

// --- world objects ---

void grenade_render(const grenade_draw& g)
{
    const kv6_model& model = models[MODEL_GRENADE];
    matrix_push(matrix_model);
    matrix_translate(matrix_model, g.position.x, g.position.y + (2.0f * model.zsiz + model.zpivot) * model.scale,
                     g.position.z);
    const glm::vec3 v = g.velocity;
    if (std::abs(v.x) > 0.05f || std::abs(v.y) > 0.05f || std::abs(v.z) > 0.05f)
        matrix_rotate(matrix_model, gamestate_now() * -720.0f, -v.z, 0.0f, v.x);
    matrix_upload();
    kv6_calclight(cell_from_float(g.position.x), cell_from_float(g.position.y), cell_from_float(g.position.z));
    kv6_render(models[MODEL_GRENADE], g.team);
    matrix_pop(matrix_model);
}

void tracer_render(const tracer_draw& t)
{
    if (t.weapon < 0 || t.weapon > 2)
        return;
    matrix_push(matrix_model);
    matrix_translate(matrix_model, t.position.x, t.position.y, t.position.z);
    matrix_point_at(t.velocity.x, t.velocity.y, t.velocity.z);
    matrix_rotate(matrix_model, 90.0f, 0.0f, 1.0f, 0.0f);
    matrix_upload();
    kv6_render(models[MODEL_SEMI_TRACER + t.weapon], KV6_NO_TEAM);
    matrix_pop(matrix_model);
}

void particle_render(const particle_record& p, tesselator& cube_batch)
{
    const float dx = p.position.x - camera_position.x;
    const float dz = p.position.z - camera_position.z;
    if (dx * dx + dz * dz > settings.render_distance * settings.render_distance)
        return;
    const float age = gamestate_now() - p.created;
    if (p.kind == PARTICLE_CUBE) {
        // Fragments shrink to half their size over a second.
        const float h = (1.0f - 0.5f * age) * p.size / 2.0f;
        tesselator_set_color(cube_batch, p.color);
        for (int face = CUBE_FACE_LEFT; face <= CUBE_FACE_FRONT; face++)
            tesselator_addf_cube_face(cube_batch, face, p.position.x - h, p.position.y - h, p.position.z - h, 2.0f * h);
        return;
    }
    if (p.kind > 2)
        return;
    // A casing tumbles flat within half a second of leaving the gun.
    const float f = std::max(0.0f, 1.0f - 2.0f * age);
    matrix_push(matrix_model);
    matrix_identity(matrix_model);
    matrix_translate(matrix_model, p.position.x, p.position.y, p.position.z);
    matrix_point_at(p.orientation.x, p.orientation.y * f, p.orientation.z);
    matrix_rotate(matrix_model, 90.0f, 0.0f, 1.0f, 0.0f);
    matrix_upload();
    kv6_render(models[MODEL_SEMI_CASING + p.kind], KV6_NO_TEAM);
    matrix_pop(matrix_model);
}
