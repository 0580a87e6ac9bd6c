// The chunk grid: the map is cut into 32 x 32 full-height chunks of 16 x 16 columns; mesh
// workers mesh private copies of them (render/chunk_mesh.h), and the main thread marks the
// chunks that map edits made stale, uploads the meshes and draws them. Main thread only,
// except for the workers. Owns the grid, the work and result channels, the pending set and
// the worker threads.
#pragma once

#include "render/chunk_mesh.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

struct chunk {
    glx_displaylist display{};
    int max_height = 1;  // one above the highest block top, in render Y
    bool created = false;
    int x = 0;
    int y = 0;
};

// Allocated once and never freed: GPU objects must not be destroyed after the context is gone.
extern std::array<chunk, CHUNK_GRID * CHUNK_GRID>& chunks;

// The 1088 (chunk x, chunk y) jobs of a full rebuild: square rings around the centre.
std::vector<std::pair<int, int>> chunk_rebuild_order();

// The chunks that a change of the voxel at map column (x, y) makes stale, in marking order.
std::vector<std::pair<int, int>> chunk_affected_by(int x, int y, bool ambient_occlusion);

// What a mesh worker hands back for one chunk.
struct chunk_mesh_result {
    chunk* target = nullptr;
    int max_height = 1;
    tesselator mesh;
    std::unique_ptr<chunk_top_colors> top_colors;
};

// The mesh workers for a number of processors: half of them, leaving room for the main
// thread and the driver, within 1 to 16.
constexpr int CHUNK_WORKERS_MIN = 1, CHUNK_WORKERS_MAX = 16;
int chunk_workers_for(int processors);
// The workers for the CPUs that this thread may run on.
int chunk_worker_count();

void chunk_init();
// Every chunk meshed again, in chunk_rebuild_order.
void chunk_rebuild_all();
// Marks the chunks of the map edits queued since the last call (block_stale_take) pending,
// then hands every pending chunk to the workers, each job with the settings it meshes by.
void chunk_queue_pending();
// A whole map's meshes uploaded in one frame would stall it for many milliseconds, so each
// frame uploads only what fits in this much time, the chunks nearest the camera first.
constexpr double CHUNK_UPLOAD_BUDGET_SECONDS = 0.002;

// Meshes made and not uploaded yet hold a slot each, and a worker waits for a free one:
// unbounded, the workers would mesh a whole map long before the budgeted uploads take it, and
// every mesh would wait in memory at once.
constexpr int CHUNK_MESHES_WAITING_MAX = 256;

// Sorts chunk grid indices nearest first: by the distance of the chunk's centre from the
// camera (x, z) across the map's wrap, since the map is drawn again beside each edge; ties
// by index.
void chunk_upload_order(std::span<int> grid_indices, float camera_x, float camera_z);
// Whether one more upload goes into this frame: the first always does, so that every frame
// makes progress, the others while the time spent on uploads is under the budget.
bool chunk_upload_fits(int uploaded, double spent_seconds, double budget_seconds);

// Takes the finished meshes off the result queue, each replacing any older mesh of its
// chunk still waiting, and hands apply every waiting mesh, nearest first; returns how many
// it applied. Main thread.
int chunk_take_results(const std::function<void(chunk_mesh_result&)>& apply);
// The same within CHUNK_UPLOAD_BUDGET_SECONDS, uploading; the rest waits for the next frame.
void chunk_update_all();
void chunk_draw_visible();
