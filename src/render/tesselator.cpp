/*
 * Collects quads into growing CPU arrays and hands them to OpenGL, either straight from those
 * arrays or through a stored display list or buffer object. An append makes room, writes colours,
 * normals and coordinates into the slot at quad_count, and only then raises the count. Uploading
 * turns quads into vertices, four per quad, and replaces what the GPU object held. glx_init has to
 * run before buffer objects can be chosen; until then display lists are used. That choice is made
 * again at each create, upload and draw, so one object may come to hold a name of both sorts.
 */
#include "render/tesselator.h"

#include "base/config.h"
#include "base/log.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t COORDS_PER_QUAD = 12;
constexpr std::size_t COLORS_PER_QUAD = 4;
constexpr std::size_t NORMAL_BYTES_PER_QUAD = 12;

// The memory messages name fixed allocation sites, one per array, so that a report says
// which array could not be had.
constexpr int CREATE_VERTICES_SITE = 45;
constexpr int CREATE_COLORS_SITE = 47;
constexpr int CREATE_NORMALS_SITE = 51;
constexpr int GROW_VERTICES_SITE = 170;
constexpr int GROW_COLORS_SITE = 172;
constexpr int GROW_NORMALS_SITE = 176;

// Bytes per coordinate. Any type other than VERTEX_FLOAT counts as int16_t; store_coords and
// tesselator_draw make the same choice, and the three must agree or the arrays are overrun or
// misread.
std::size_t coordinate_size(int vertex_type)
{
    return vertex_type == VERTEX_FLOAT ? sizeof(float) : sizeof(int16_t);
}

// realloc() keeps the old block when it fails, so the owner stays valid up to the exit.
template <typename Pointer>
void resize_array(Pointer& array, std::size_t bytes, const char* function, int site)
{
    // With a null array realloc() acts as malloc(), so creation and growth share this function.
    void* grown = std::realloc(array.get(), bytes);
    if (!grown)
        log_memory_failure(function, site);
    (void)array.release();
    // The old block is already realloc()'s to free or move, hence the release first: reset() on a
    // pointer still owned would free it a second time.
    array.reset(static_cast<typename Pointer::pointer>(grown));
}

// Makes room for one more quad, doubling the space when full.
void tesselator_check_space(tesselator& t)
{
    if (t.quad_count < unsigned(t.quad_space))
        return;
    // A freed or never created tesselator starts over at the initial space.
    t.quad_space = std::max(t.quad_space * 2, TESSELATOR_INITIAL_QUADS);
    // When 128 quads are full the 129th raises the space to 256: 256 * 12 * 2 = 6144 bytes of
    // int16_t coordinates, 4096 of colours and 3072 of normals.
    const std::size_t quads = std::size_t(t.quad_space);
    resize_array(t.vertices, quads * COORDS_PER_QUAD * coordinate_size(t.vertex_type), "tesselator_check_space",
                 GROW_VERTICES_SITE);
    resize_array(t.colors, quads * COLORS_PER_QUAD * sizeof(uint32_t), "tesselator_check_space", GROW_COLORS_SITE);
    if (t.has_normals)
        resize_array(t.normals, quads * NORMAL_BYTES_PER_QUAD, "tesselator_check_space", GROW_NORMALS_SITE);
}

// Writes the 12 coordinates at the slot of the quad being added, so the space check must come
// before and the count's increment after. Float input to an int16_t tesselator loses its fraction
// towards zero (1.75 becomes 1, -1.75 becomes -1) and must lie within int16_t's range.
template <typename Coordinate>
void store_coords(tesselator& t, std::span<const Coordinate, 12> coords)
{
    const std::size_t first = std::size_t(t.quad_count) * COORDS_PER_QUAD;
    if (t.vertex_type == VERTEX_FLOAT) {
        float* out = static_cast<float*>(t.vertices.get()) + first;
        std::transform(coords.begin(), coords.end(), out, [](Coordinate c) { return static_cast<float>(c); });
    } else {
        int16_t* out = static_cast<int16_t*>(t.vertices.get()) + first;
        std::transform(coords.begin(), coords.end(), out, [](Coordinate c) { return static_cast<int16_t>(c); });
    }
}

void store_colors(tesselator& t, std::span<const uint32_t, 4> colors)
{
    std::copy(colors.begin(), colors.end(), t.colors.get() + std::size_t(t.quad_count) * COLORS_PER_QUAD);
}

// Call only when has_normals is set; otherwise there is no normals array to write into.
void store_normals(tesselator& t, std::span<const int8_t, 12> normals)
{
    std::copy(normals.begin(), normals.end(), t.normals.get() + std::size_t(t.quad_count) * NORMAL_BYTES_PER_QUAD);
}

// Repeats the current normal for the four vertices: bytes 0, 3, 6 and 9 get x, the next ones y,
// then z.
void store_current_normal(tesselator& t)
{
    std::array<int8_t, 12> replicated;
    for (std::size_t i = 0; i < replicated.size(); i++)
        replicated[i] = t.normal[i % 3];
    store_normals(t, replicated);
}

template <typename Coordinate>
void add_simple(tesselator& t, std::span<const Coordinate, 12> coords)
{
    tesselator_check_space(t);
    const std::array<uint32_t, 4> colors = {t.color, t.color, t.color, t.color};
    store_colors(t, colors);
    if (t.has_normals)
        store_current_normal(t);
    store_coords(t, coords);
    t.quad_count++;
}

} // namespace

// --- building quads ---

void tesselator_create(tesselator& t, int vertex_type, int has_normals)
{
    // Dropping the old arrays first saves realloc() from copying stale quads, and leaves no
    // normals array behind when the new format has none.
    tesselator_free(t);
    t.quad_count = 0;
    t.quad_space = TESSELATOR_INITIAL_QUADS;
    // Zero is transparent black, which the simple variants store until a colour is set.
    t.color = 0;
    t.normal = {};
    t.vertex_type = vertex_type;
    t.has_normals = has_normals ? 1 : 0;
    const std::size_t quads = TESSELATOR_INITIAL_QUADS;
    resize_array(t.vertices, quads * COORDS_PER_QUAD * coordinate_size(vertex_type), "tesselator_create",
                 CREATE_VERTICES_SITE);
    resize_array(t.colors, quads * COLORS_PER_QUAD * sizeof(uint32_t), "tesselator_create", CREATE_COLORS_SITE);
    if (t.has_normals)
        resize_array(t.normals, quads * NORMAL_BYTES_PER_QUAD, "tesselator_create", CREATE_NORMALS_SITE);
}

// Affects only quads appended later by the simple variants and the cube faces; stored quads keep
// their colours.
void tesselator_set_color(tesselator& t, uint32_t rgba)
{
    t.color = rgba;
}

void tesselator_set_normal(tesselator& t, int8_t x, int8_t y, int8_t z)
{
    t.normal = {x, y, z};
}

void tesselator_addi(tesselator& t, std::span<const int16_t, 12> coords, std::span<const uint32_t, 4> colors)
{
    tesselator_check_space(t);
    store_colors(t, colors);
    if (t.has_normals)
        store_current_normal(t);
    store_coords(t, coords);
    t.quad_count++;
}

// The given normals are ignored when the tesselator keeps none, and the current normal is left
// unchanged.
void tesselator_addi(tesselator& t, std::span<const int16_t, 12> coords, std::span<const uint32_t, 4> colors,
                     std::span<const int8_t, 12> normals)
{
    tesselator_check_space(t);
    store_colors(t, colors);
    if (t.has_normals)
        store_normals(t, normals);
    store_coords(t, coords);
    t.quad_count++;
}

void tesselator_addi_simple(tesselator& t, std::span<const int16_t, 12> coords)
{
    add_simple(t, coords);
}

void tesselator_addf_simple(tesselator& t, std::span<const float, 12> coords)
{
    add_simple(t, coords);
}

// The face's normal is not derived from face: a tesselator with normals stores the current one, so
// set it beforehand. The corner order gives the outward winding. The top of a unit cube at the
// origin runs (0,1,0), (0,1,1), (1,1,1), (1,1,0); its first two edges, +Z then +X, have the cross
// product +Y.
void tesselator_addf_cube_face(tesselator& t, int face, float x, float y, float z, float size)
{
    const float s = size;
    std::array<float, 12> v;
    switch (face) {
    case CUBE_FACE_RIGHT:
        v = {x + s, y, z, x + s, y + s, z, x + s, y + s, z + s, x + s, y, z + s};
        break;
    case CUBE_FACE_BOTTOM:
        v = {x, y, z, x + s, y, z, x + s, y, z + s, x, y, z + s};
        break;
    case CUBE_FACE_TOP:
        v = {x, y + s, z, x, y + s, z + s, x + s, y + s, z + s, x + s, y + s, z};
        break;
    case CUBE_FACE_BACK:
        v = {x, y, z, x, y + s, z, x + s, y + s, z, x + s, y, z};
        break;
    case CUBE_FACE_FRONT:
        v = {x, y, z + s, x + s, y, z + s, x + s, y + s, z + s, x, y + s, z + s};
        break;
    case CUBE_FACE_LEFT:
    default:
        v = {x, y, z, x, y, z + s, x, y + s, z + s, x, y + s, z};
        break;
    }
    tesselator_addf_simple(t, v);
}

void tesselator_clear(tesselator& t)
{
    t.quad_count = 0;
}

// The vertex type, normals flag, colour and normal stay, so a later append allocates again in the
// same format.
void tesselator_free(tesselator& t)
{
    t.quad_count = 0;
    t.quad_space = 0;
    t.vertices.reset();
    t.colors.reset();
    t.normals.reset();
}

// --- GPU objects ---

namespace {

bool vbo_supported = false;

// Decided afresh at every call: the setting may change while the game runs.
bool buffer_mode()
{
    return vbo_supported && !settings.force_displaylist;
}

// Bytes per vertex, not per coordinate: 6 for int16_t quads, 12 for float quads and points.
int coordinate_bytes(int kind)
{
    return kind == GLX_INT_QUADS ? 3 * int(sizeof(int16_t)) : 3 * int(sizeof(float));
}

GLenum coordinate_type(int kind)
{
    return kind == GLX_INT_QUADS ? GL_SHORT : GL_FLOAT;
}

GLenum primitive(int kind)
{
    return kind == GLX_FLOAT_POINTS ? GL_POINTS : GL_QUADS;
}

int color_bytes(const glx_displaylist& g)
{
    return g.has_colors ? 4 : 0;
}

int normal_bytes(const glx_displaylist& g)
{
    return g.has_normals ? 3 : 0;
}

// While a buffer is bound, the gl*Pointer calls read their pointer argument as a byte offset into
// it.
const void* buffer_offset(long bytes)
{
    return reinterpret_cast<const void*>(bytes);
}

// The flags fixed at creation decide which arrays are read, so a flagged array must not be null
// when size is above 0. Client array state is not recorded in a list; it is set here for the
// compile and needs no setup when the list is called.
void update_list(const glx_displaylist& g, int size, int kind, const void* colors, const void* vertices,
                 const void* normals)
{
    glEnableClientState(GL_VERTEX_ARRAY);
    if (g.has_colors)
        glEnableClientState(GL_COLOR_ARRAY);
    if (g.has_normals)
        glEnableClientState(GL_NORMAL_ARRAY);
    // Arrays are read while the list compiles, so the list keeps its own copy of the geometry.
    glNewList(g.list, GL_COMPILE);
    // An empty batch still compiles an empty list, which replaces the previous geometry.
    if (size > 0) {
        if (g.has_colors)
            glColorPointer(4, GL_UNSIGNED_BYTE, 0, colors);
        glVertexPointer(3, coordinate_type(kind), 0, vertices);
        if (g.has_normals)
            glNormalPointer(GL_BYTE, 0, normals);
        glDrawArrays(primitive(kind), 0, size);
    }
    glEndList();
    glDisableClientState(GL_VERTEX_ARRAY);
    if (g.has_colors)
        glDisableClientState(GL_COLOR_ARRAY);
    if (g.has_normals)
        glDisableClientState(GL_NORMAL_ARRAY);
}

void update_buffer(const glx_displaylist& g, int old_buffer_size, int size, int kind, const void* colors,
                   const void* vertices, const void* normals)
{
    // The blocks are packed for size, not for the capacity. Eight int16_t vertices with colours
    // and normals take 48 + 32 + 24 bytes: colours start at 48, normals at 80.
    const long coords = long(size) * coordinate_bytes(kind);
    const long color_block = long(size) * color_bytes(g);
    const long normal_block = long(size) * normal_bytes(g);
    glBindBuffer(GL_ARRAY_BUFFER, g.vbo);
    // A batch that fits overwrites the front of the existing storage. The capacity counts
    // vertices, not bytes, so it holds only while the object keeps one coordinate size.
    if (old_buffer_size < size)
        glBufferData(GL_ARRAY_BUFFER, coords + color_block + normal_block, nullptr, GL_STATIC_DRAW);
    glBufferSubData(GL_ARRAY_BUFFER, 0, coords, vertices);
    if (g.has_colors)
        glBufferSubData(GL_ARRAY_BUFFER, coords, color_block, colors);
    if (g.has_normals)
        glBufferSubData(GL_ARRAY_BUFFER, coords + color_block, normal_block, normals);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Points the client arrays into the batch's buffer: coordinates, then colours, then normals.
void bind_buffer_arrays(const glx_displaylist& g, int kind)
{
    // Must repeat the offsets of update_buffer, so kind has to be the one given at the upload.
    const long coords = long(g.size) * coordinate_bytes(kind);
    const long color_block = long(g.size) * color_bytes(g);
    glEnableClientState(GL_VERTEX_ARRAY);
    glBindBuffer(GL_ARRAY_BUFFER, g.vbo);
    glVertexPointer(3, coordinate_type(kind), 0, buffer_offset(0));
    if (g.has_colors) {
        glEnableClientState(GL_COLOR_ARRAY);
        glColorPointer(4, GL_UNSIGNED_BYTE, 0, buffer_offset(coords));
    }
    if (g.has_normals) {
        glEnableClientState(GL_NORMAL_ARRAY);
        glNormalPointer(GL_BYTE, 0, buffer_offset(coords + color_block));
    }
    // Each gl*Pointer call has already captured the buffer, so the draw still reads from it. Left
    // bound, it would turn the client pointers of tesselator_draw into offsets.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void unbind_buffer_arrays(const glx_displaylist& g)
{
    glDisableClientState(GL_VERTEX_ARRAY);
    if (g.has_colors)
        glDisableClientState(GL_COLOR_ARRAY);
    if (g.has_normals)
        glDisableClientState(GL_NORMAL_ARRAY);
}

void draw_buffer(const glx_displaylist& g, int kind)
{
    bind_buffer_arrays(g, kind);
    glDrawArrays(primitive(kind), 0, g.size);
    unbind_buffer_arrays(g);
}

} // namespace

glx_displaylist::glx_displaylist(glx_displaylist&& other) noexcept
    : list(other.list), vbo(other.vbo), size(other.size), buffer_size(other.buffer_size),
      has_normals(other.has_normals), has_colors(other.has_colors)
{
    // With its names cleared, the moved-from object deletes nothing when destroyed and draws
    // nothing.
    other.list = 0;
    other.vbo = 0;
}

glx_displaylist& glx_displaylist::operator=(glx_displaylist&& other) noexcept
{
    if (this != &other) {
        // Its own names go first or they would leak; the self-assignment test keeps this from
        // deleting the very names about to be taken.
        glx_displaylist_destroy(*this);
        list = other.list;
        vbo = other.vbo;
        size = other.size;
        buffer_size = other.buffer_size;
        has_normals = other.has_normals;
        has_colors = other.has_colors;
        other.list = 0;
        other.vbo = 0;
    }
    return *this;
}

glx_displaylist::~glx_displaylist()
{
    glx_displaylist_destroy(*this);
}

void glx_init()
{
    // The string is null without a current context, which counts as version 0. atoi() stops at the
    // dot: "2.1" gives 2 and allows buffers, "1.5" gives 1 and does not.
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    const int major = version ? std::atoi(version) : 0;
    // The buffer entry points come through GLEW; without them there is nothing to call.
    vbo_supported = major > 1 && glGenBuffers && glBindBuffer && glBufferData && glBufferSubData && glDeleteBuffers;
}

bool glx_has_vbo()
{
    return vbo_supported;
}

// The two flags set here hold for later uploads and draws. Only the current mode gets a name, and
// there is nothing to draw until an upload.
void glx_displaylist_create(glx_displaylist& g, int has_colors, int has_normals)
{
    glx_displaylist_destroy(g);
    g.has_colors = has_colors ? 1 : 0;
    g.has_normals = has_normals ? 1 : 0;
    g.size = 0;
    g.buffer_size = 0;
    if (buffer_mode())
        glGenBuffers(1, &g.vbo);
    else
        g.list = glGenLists(1);
}

// An object made before force_displaylist changed lacks the name of the other mode: it gets
// one at its next upload and draws nothing until then.
void glx_displaylist_update(glx_displaylist& g, int size, int kind, const void* colors, const void* vertices,
                            const void* normals)
{
    const bool buffers = buffer_mode();
    if (buffers && !g.vbo) {
        glGenBuffers(1, &g.vbo);
        // A new name has no storage, while buffer_size may carry a count from display-list
        // uploads; zero makes update_buffer allocate.
        g.buffer_size = 0;
    } else if (!buffers && !g.list) {
        g.list = glGenLists(1);
    }
    const int old_buffer_size = g.buffer_size;
    g.size = size;
    g.buffer_size = std::max(old_buffer_size, size);
    if (buffers)
        update_buffer(g, old_buffer_size, size, kind, colors, vertices, normals);
    else
        update_list(g, size, kind, colors, vertices, normals);
}

void glx_displaylist_draw(const glx_displaylist& g, int kind)
{
    if (buffer_mode()) {
        // Without a buffer the offsets would be taken as client pointers.
        if (g.vbo)
            draw_buffer(g, kind);
    } else if (g.list) {
        // Primitive and coordinate type were compiled into the list, so kind plays no part here.
        glCallList(g.list);
    }
}

void glx_displaylist_draw_runs(const glx_displaylist& g, int kind, std::span<const int> firsts,
                               std::span<const int> counts)
{
    if (!buffer_mode()) {
        glx_displaylist_draw(g, kind);
        return;
    }
    if (!g.vbo || firsts.empty())
        return;
    bind_buffer_arrays(g, kind);
    // Runs count vertices, not quads: quads 2 and 3 are first 8, count 8. They are not checked
    // against g.size, so they must lie within the batch. If the spans differ in length, the
    // surplus entries are ignored.
    glMultiDrawArrays(primitive(kind), firsts.data(), counts.data(), GLsizei(std::min(firsts.size(), counts.size())));
    unbind_buffer_arrays(g);
}

// Tests both names because a changed setting can leave an object with each. Zeroing them makes a
// second call, such as the destructor's, do nothing.
void glx_displaylist_destroy(glx_displaylist& g)
{
    if (g.list)
        glDeleteLists(g.list, 1);
    if (g.vbo)
        glDeleteBuffers(1, &g.vbo);
    g.list = 0;
    g.vbo = 0;
}

// Reads the tesselator's memory during the call, so no array buffer may be bound. An empty or
// freed tesselator has a count of 0 and draws nothing.
void tesselator_draw(const tesselator& t)
{
    glEnableClientState(GL_VERTEX_ARRAY);
    if (t.has_normals) {
        glEnableClientState(GL_NORMAL_ARRAY);
        glNormalPointer(GL_BYTE, 0, t.normals.get());
    }
    glVertexPointer(3, t.vertex_type == VERTEX_FLOAT ? GL_FLOAT : GL_SHORT, 0, t.vertices.get());
    glEnableClientState(GL_COLOR_ARRAY);
    glColorPointer(4, GL_UNSIGNED_BYTE, 0, t.colors.get());
    glDrawArrays(GL_QUADS, 0, GLsizei(t.quad_count * 4));
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    if (t.has_normals)
        glDisableClientState(GL_NORMAL_ARRAY);
}

// The geometry is copied in either mode, so t may be cleared or freed afterwards. If g was created
// with normals, t must keep them too.
void tesselator_glx(const tesselator& t, glx_displaylist& g)
{
    // vertex_type is passed as the glx_kind: VERTEX_INT and GLX_INT_QUADS are both 0, VERTEX_FLOAT
    // and GLX_FLOAT_QUADS both 1, and the two enums must stay matched.
    glx_displaylist_update(g, int(t.quad_count * 4), t.vertex_type, t.colors.get(), t.vertices.get(),
                           t.normals.get());
}
