// Quad batches collected on the CPU (chunk meshes, models, particles, overlays) and their
// GPU side, a display list or a vertex buffer object per batch (glx_displaylist).
// Tesselators are plain memory: any thread may fill one, one thread at a time. Drawing and
// every glx_displaylist operation run on the main thread. Each record owns its arrays or name.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

enum tesselator_vertex_type { VERTEX_INT = 0, VERTEX_FLOAT = 1 };

enum cube_face {
    CUBE_FACE_LEFT = 0,  // -X
    CUBE_FACE_RIGHT,     // +X
    CUBE_FACE_BOTTOM,    // -Y
    CUBE_FACE_TOP,       // +Y
    CUBE_FACE_BACK,      // -Z
    CUBE_FACE_FRONT,     // +Z
};

constexpr int TESSELATOR_INITIAL_QUADS = 128;

struct malloc_free {
    void operator()(void* p) const noexcept { std::free(p); }
};

// Per quad: 12 coordinates (4 vertices x, y, z), 4 colours and, when has_normals, 12 normal
// bytes. Colours are R, G, B, A bytes in memory (value A<<24 | B<<16 | G<<8 | R) and normals
// unit vectors times 128, so the arrays go to glColorPointer / glNormalPointer as they are.
// Front faces are counter-clockwise seen from outside.
struct tesselator {
    std::unique_ptr<void, malloc_free> vertices;  // int16_t or float according to vertex_type
    std::unique_ptr<int8_t[], malloc_free> normals;
    std::unique_ptr<uint32_t[], malloc_free> colors;
    unsigned quad_count = 0;
    int quad_space = 0;
    int has_normals = 0;
    uint32_t color = 0;
    std::array<int8_t, 3> normal{};
    int vertex_type = VERTEX_INT;
};

inline const int16_t* tesselator_vertices_int(const tesselator& t)
{
    return static_cast<const int16_t*>(t.vertices.get());
}

inline const float* tesselator_vertices_float(const tesselator& t)
{
    return static_cast<const float*>(t.vertices.get());
}

// Room for 128 quads; any earlier arrays of t are released.
void tesselator_create(tesselator& t, int vertex_type, int has_normals);
void tesselator_set_color(tesselator& t, uint32_t rgba);
void tesselator_set_normal(tesselator& t, int8_t x, int8_t y, int8_t z);

// Appends one quad with its own vertex colours. Without normals given, a tesselator that keeps
// normals stores the current normal for all four vertices.
void tesselator_addi(tesselator& t, std::span<const int16_t, 12> coords, std::span<const uint32_t, 4> colors);
void tesselator_addi(tesselator& t, std::span<const int16_t, 12> coords, std::span<const uint32_t, 4> colors,
                     std::span<const int8_t, 12> normals);
// Append one quad in the current colour (and normal). Coordinates are stored in the
// tesselator's own vertex type whichever variant is called.
void tesselator_addi_simple(tesselator& t, std::span<const int16_t, 12> coords);
void tesselator_addf_simple(tesselator& t, std::span<const float, 12> coords);
// One face of the cube (x, y, z) .. (x + size, y + size, z + size); unknown faces are -X.
void tesselator_addf_cube_face(tesselator& t, int face, float x, float y, float z, float size);

// Forgets the quads, keeps the arrays.
void tesselator_clear(tesselator& t);
void tesselator_free(tesselator& t);

// --- GPU side (main thread) ---

enum glx_kind { GLX_INT_QUADS = 0, GLX_FLOAT_QUADS = 1, GLX_FLOAT_POINTS = 2 };

// One batch on the GPU. In buffer mode the buffer holds three tightly packed blocks laid out
// for the current size: coordinates, then colours, then normals; it is reallocated only when
// a batch is larger than any earlier one. Move-only: the GL name has one owner.
struct glx_displaylist {
    unsigned int list = 0;  // display list name
    unsigned int vbo = 0;   // buffer name
    int size = 0;           // vertices stored
    int buffer_size = 0;    // the buffer's capacity in vertices
    uint8_t has_normals = 0;
    uint8_t has_colors = 0;

    glx_displaylist() = default;
    glx_displaylist(const glx_displaylist&) = delete;
    glx_displaylist& operator=(const glx_displaylist&) = delete;
    glx_displaylist(glx_displaylist&& other) noexcept;
    glx_displaylist& operator=(glx_displaylist&& other) noexcept;
    ~glx_displaylist();
};

// Start-up, with the context current: buffer objects are usable when the GL version's major
// number is above 1. The force_displaylist setting is read afresh by every call below.
void glx_init();
bool glx_has_vbo();

void glx_displaylist_create(glx_displaylist& g, int has_colors, int has_normals);
// Replaces the batch with size vertices of the given glx_kind.
void glx_displaylist_update(glx_displaylist& g, int size, int kind, const void* colors, const void* vertices,
                            const void* normals);
void glx_displaylist_draw(const glx_displaylist& g, int kind);
// Draws only the vertex runs [firsts[i], firsts[i] + counts[i]) of a buffer object, in one
// call; a display list is drawn whole.
void glx_displaylist_draw_runs(const glx_displaylist& g, int kind, std::span<const int> firsts,
                               std::span<const int> counts);
void glx_displaylist_destroy(glx_displaylist& g);

// Draws the quads straight from the tesselator's arrays (batches rebuilt every frame).
void tesselator_draw(const tesselator& t);
// Uploads the quads into g.
void tesselator_glx(const tesselator& t, glx_displaylist& g);
