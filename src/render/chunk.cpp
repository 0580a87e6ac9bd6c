#include "render/chunk.h"

#include "base/config.h"
#include "base/containers.h"
#include "base/log.h"
#include "render/matrix.h"
#include "render/texture.h"
#include "world/blockphysics.h"
#include "world/camera.h"
#include "world/voxelmap.h"

#include <GL/glew.h>

#include <algorithm>
#include <bitset>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <semaphore>
#include <shared_mutex>
#include <thread>

#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

// --- scheduling ---

std::vector<std::pair<int, int>> chunk_rebuild_order()
{
    std::vector<std::pair<int, int>> order;
    order.reserve(1088);
    for (int k = 1; k <= CHUNK_GRID / 2; k++) {
        const int low = CHUNK_GRID / 2 - k, high = CHUNK_GRID / 2 - 1 + k;
        for (int t = 0; t < 2 * k; t++) {
            order.emplace_back(low + t, low);
            order.emplace_back(low + t, high);
            order.emplace_back(low, low + t);
            order.emplace_back(high, low + t);
        }
    }
    return order;
}

// Calls mark(chunk x, chunk y) for every chunk that a change at column (x, y) makes stale,
// in marking order; batched edits use it without building a list per voxel.
template <class F>
static void for_each_affected(int x, int y, bool ambient_occlusion, F&& mark)
{
    const int cx = x / CHUNK_SIZE, cy = y / CHUNK_SIZE;
    const auto wrap_chunk = [](int c) { return (c + CHUNK_GRID) % CHUNK_GRID; };
    mark(cx, cy);
    const bool low_x = x % CHUNK_SIZE == 0, low_y = y % CHUNK_SIZE == 0;
    const bool high_x = x % CHUNK_SIZE == CHUNK_SIZE - 1, high_y = y % CHUNK_SIZE == CHUNK_SIZE - 1;
    if (low_x)
        mark(wrap_chunk(cx - 1), cy);
    if (low_y)
        mark(cx, wrap_chunk(cy - 1));
    if (high_x)
        mark(wrap_chunk(cx + 1), cy);
    if (high_y)
        mark(cx, wrap_chunk(cy + 1));
    // A voxel darkens the blocks up to nine rows towards +y below it (the overhang shade),
    // which may lie in the next chunk even when the voxel is not on its border.
    else if (y % CHUNK_SIZE >= CHUNK_SIZE - CHUNK_REACH_BEHIND)
        mark(cx, wrap_chunk(cy + 1));
    if (ambient_occlusion && (low_x || high_x) && (low_y || high_y)) {
        // The diagonal neighbour does not wrap.
        const int dx = cx + (low_x ? -1 : 1), dy = cy + (low_y ? -1 : 1);
        if (dx >= 0 && dx < CHUNK_GRID && dy >= 0 && dy < CHUNK_GRID)
            mark(dx, dy);
    }
}

std::vector<std::pair<int, int>> chunk_affected_by(int x, int y, bool ambient_occlusion)
{
    std::vector<std::pair<int, int>> out;
    for_each_affected(x, y, ambient_occlusion, [&out](int cx, int cy) { out.emplace_back(cx, cy); });
    return out;
}

// --- upload order and budget ---

namespace {

// The distance along one axis between a point and a chunk centre on a map that repeats
// every CHUNK_GRID chunks.
float wrapped_distance(float a, float b)
{
    constexpr float span = CHUNK_GRID * CHUNK_SIZE;
    const float d = std::fmod(std::fabs(a - b), span);
    return std::min(d, span - d);
}

} // namespace

void chunk_upload_order(std::span<int> grid_indices, float camera_x, float camera_z)
{
    const auto distance_squared = [camera_x, camera_z](int index) {
        const float dx = wrapped_distance(camera_x, (index % CHUNK_GRID + 0.5f) * CHUNK_SIZE);
        const float dz = wrapped_distance(camera_z, (index / CHUNK_GRID + 0.5f) * CHUNK_SIZE);
        return dx * dx + dz * dz;
    };
    std::sort(grid_indices.begin(), grid_indices.end(), [&distance_squared](int a, int b) {
        const float da = distance_squared(a), db = distance_squared(b);
        return da < db || (da == db && a < b);
    });
}

bool chunk_upload_fits(int uploaded, double spent_seconds, double budget_seconds)
{
    return uploaded == 0 || spent_seconds < budget_seconds;
}

// --- workers and the main-thread side ---

int chunk_workers_for(int processors)
{
    if (processors >= 32)
        return CHUNK_WORKERS_MAX;
    if (processors >= 4)
        return processors / 2;
    return CHUNK_WORKERS_MIN;
}

// A process held to a few CPUs (taskset, a container's cpuset) would only crowd them with
// workers that the machine's full count asks for, so the count follows the CPUs it may use.
int chunk_worker_count()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int processors = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                               ? CPU_COUNT(&allowed)
                               : static_cast<int>(std::thread::hardware_concurrency());
    return chunk_workers_for(processors);
}

namespace {

struct chunk_job {
    int x = 0, y = 0;
    chunk* target = nullptr;  // null ends the worker that takes it
    chunk_mesh_options options;
};

channel<chunk_job>* chunk_work_queue = nullptr;
channel<chunk_mesh_result>* chunk_result_queue = nullptr;

// Chunks touched by block edits since the last flush, so that a chunk edited many times in
// one frame is meshed once. Keyed by grid index; main thread.
hash_table<uint32_t, chunk_job>* chunk_pending = nullptr;

std::counting_semaphore<CHUNK_MESHES_WAITING_MAX>* mesh_slots = nullptr;

// Finished meshes not uploaded yet, by grid index (an empty slot has no target), and the
// indices of the filled slots. Main thread.
std::vector<chunk_mesh_result> waiting_meshes(CHUNK_GRID * CHUNK_GRID);
std::vector<int> waiting_indices;
// Uploads since the waiting list was last empty.
int uploads_in_burst = 0;

chunk_mesh_result mesh_job(const chunk_job& job)
{
    chunk_mesh_result result;
    result.target = job.target;
    result.top_colors = std::make_unique<chunk_top_colors>();
    tesselator_create(result.mesh, VERTEX_INT, 0);

    // Only the columns the meshers reach are copied, so the lock is held briefly.
    chunk_columns columns;
    {
        std::shared_lock hold(map_lock);
        chunk_columns_copy(game_map, job.x, job.y, columns);
    }
    result.max_height = chunk_mesh(columns, job.options, result.mesh);
    chunk_fill_top_colors(columns, *result.top_colors);
    return result;
}

// A worker at the frame's own priority would, on a machine with few cores, take half of
// every frame's time while a whole map is meshed; below it, meshing fills what the frame
// leaves. Linux gives each thread a niceness of its own.
constexpr int WORKER_NICENESS = 10;

void chunk_generate()
{
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), WORKER_NICENESS);
    for (;;) {
        const chunk_job job = chunk_work_queue->take();
        if (!job.target)
            return;
        mesh_slots->acquire();
        chunk_result_queue->put(mesh_job(job));
    }
}

// Read on the main thread when a job is made; the workers never read settings.
chunk_mesh_options options_now()
{
    return {settings.greedy_meshing != 0, settings.ambient_occlusion != 0};
}

void apply_result(chunk_mesh_result& result)
{
    chunk& c = *result.target;
    if (!c.created) {
        glx_displaylist_create(c.display, 1, 0);
        c.created = true;
    }
    c.max_height = result.max_height;
    tesselator_glx(result.mesh, c.display);
    glBindTexture(GL_TEXTURE_2D, map_overview_texture.name);
    glTexSubImage2D(GL_TEXTURE_2D, 0, c.x * CHUNK_SIZE, c.y * CHUNK_SIZE, CHUNK_SIZE, CHUNK_SIZE, GL_RGBA,
                    GL_UNSIGNED_BYTE, result.top_colors->data());
    glBindTexture(GL_TEXTURE_2D, 0);
}

int wrap_grid(int c)
{
    return ((c % CHUNK_GRID) + CHUNK_GRID) % CHUNK_GRID;
}

// Chunk positions beyond the map's edges draw the map again, shifted by one map size.
int tile_of(int c)
{
    return c < 0 ? -1 : c >= CHUNK_GRID ? 1 : 0;
}

struct draw_entry {
    chunk* target;
    int tile_x, tile_z;
    int order;  // squared distance of the untiled centre from the camera
};

} // namespace

std::array<chunk, CHUNK_GRID * CHUNK_GRID>& chunks = *new std::array<chunk, CHUNK_GRID * CHUNK_GRID>;

void chunk_init()
{
    for (int y = 0; y < CHUNK_GRID; y++)
        for (int x = 0; x < CHUNK_GRID; x++) {
            chunk& c = chunks[y * CHUNK_GRID + x];
            c.max_height = 1;
            c.created = false;
            c.x = x;
            c.y = y;
        }
    // The queues and workers live until the process ends; nothing joins them.
    chunk_work_queue = new channel<chunk_job>(1024);
    chunk_result_queue = new channel<chunk_mesh_result>(1024);
    chunk_pending = new hash_table<uint32_t, chunk_job>(64);
    mesh_slots = new std::counting_semaphore<CHUNK_MESHES_WAITING_MAX>(CHUNK_MESHES_WAITING_MAX);

    const int workers = chunk_worker_count();
    log_info("%i cores enabled for chunk generation", workers);
    for (int i = 0; i < workers; i++)
        std::thread(chunk_generate).detach();
}

void chunk_rebuild_all()
{
    chunk_work_queue->clear();
    const chunk_mesh_options options = options_now();
    for (const auto& [x, y] : chunk_rebuild_order())
        chunk_work_queue->put({x, y, &chunks[y * CHUNK_GRID + x], options});
}

static void mark_pending(int cx, int cy)
{
    const auto index = static_cast<uint32_t>(cy * CHUNK_GRID + cx);
    chunk_pending->insert(index, {cx, cy, &chunks[index], {}});
}

// A single edit marks its chunks in the order its column reaches them; a batch marks each of
// its chunks once, in grid order.
static void mark_stale(const stale_columns& edit, bool ambient_occlusion)
{
    if (!edit.batch) {
        for (const auto& [x, y] : edit.columns)
            for (const auto& [cx, cy] : chunk_affected_by(x, y, ambient_occlusion))
                mark_pending(cx, cy);
        return;
    }
    std::bitset<CHUNK_GRID * CHUNK_GRID> touched;
    for (const auto& [x, y] : edit.columns)
        for_each_affected(x, y, ambient_occlusion,
                          [&touched](int cx, int cy) { touched.set(static_cast<std::size_t>(cy * CHUNK_GRID + cx)); });
    for (int index = 0; index < CHUNK_GRID * CHUNK_GRID; index++)
        if (touched.test(static_cast<std::size_t>(index)))
            mark_pending(index % CHUNK_GRID, index / CHUNK_GRID);
}

void chunk_queue_pending()
{
    static std::vector<stale_columns> edits;
    edits.clear();
    block_stale_take(edits);
    const chunk_mesh_options options = options_now();
    for (const stale_columns& edit : edits)
        mark_stale(edit, options.ambient_occlusion);
    chunk_pending->remove_if([&options](const uint32_t&, chunk_job& job) {
        job.options = options;
        chunk_work_queue->put(job);
        return true;
    });
}

// A newer mesh of a chunk makes the waiting one stale; the queue hands them over in order.
static void collect_results()
{
    const uint32_t arrived = chunk_result_queue->count();
    for (uint32_t i = 0; i < arrived; i++) {
        chunk_mesh_result result = chunk_result_queue->take();
        const auto index = static_cast<int>(result.target - chunks.data());
        if (!waiting_meshes[index].target)
            waiting_indices.push_back(index);
        else
            mesh_slots->release();
        waiting_meshes[index] = std::move(result);
    }
}

// A mesh is made in a worker's malloc arena and freed here, after its upload; the arena keeps
// the freed pages, which no other thread's allocations reuse. Once a map's worth of meshes has
// gone up they are handed back, so that they do not stay resident for the rest of the game.
static void end_burst()
{
    if (uploads_in_burst >= CHUNK_MESHES_WAITING_MAX)
        malloc_trim(0);
    uploads_in_burst = 0;
}

// Each mesh's CPU copy is freed as soon as it is applied.
static int apply_waiting(const std::function<void(chunk_mesh_result&)>& apply, double budget_seconds)
{
    using clock = std::chrono::steady_clock;
    collect_results();
    chunk_upload_order(waiting_indices, camera_position.x, camera_position.z);
    const clock::time_point started = clock::now();
    int applied = 0;
    while (applied < static_cast<int>(waiting_indices.size()) &&
           chunk_upload_fits(applied, std::chrono::duration<double>(clock::now() - started).count(), budget_seconds)) {
        chunk_mesh_result& result = waiting_meshes[waiting_indices[applied]];
        apply(result);
        result = {};
        mesh_slots->release();
        applied++;
    }
    waiting_indices.erase(waiting_indices.begin(), waiting_indices.begin() + applied);
    uploads_in_burst += applied;
    if (waiting_indices.empty() && uploads_in_burst > 0)
        end_burst();
    return applied;
}

int chunk_take_results(const std::function<void(chunk_mesh_result&)>& apply)
{
    return apply_waiting(apply, std::numeric_limits<double>::infinity());
}

void chunk_update_all()
{
    apply_waiting(apply_result, CHUNK_UPLOAD_BUDGET_SECONDS);
}

void chunk_draw_visible()
{
    const float r = settings.render_distance;
    const int n = static_cast<int>((r + 15) / 16 + 1);
    const float reach = (r + 22.624f) * (r + 22.624f);
    const float cam_x = camera_position.x, cam_z = camera_position.z;

    static std::vector<draw_entry> visible;
    visible.clear();
    for (int j = -n; j < CHUNK_GRID + n; j++)
        for (int i = -n; i < CHUNK_GRID + n; i++) {
            const float centre_x = (i + 0.5f) * CHUNK_SIZE, centre_z = (j + 0.5f) * CHUNK_SIZE;
            const float dx = cam_x - centre_x, dz = cam_z - centre_z;
            if (dx * dx + dz * dz > reach)
                continue;
            chunk& c = chunks[wrap_grid(j) * CHUNK_GRID + wrap_grid(i)];
            if (!frustum_box_test(centre_x, 0, centre_z, 8, c.max_height))
                continue;
            const float ux = cam_x - (16 * c.x + 8), uz = cam_z - (16 * c.y + 8);
            visible.push_back({&c, tile_of(i), tile_of(j), static_cast<int>(ux * ux + uz * uz)});
        }
    std::sort(visible.begin(), visible.end(), [](const draw_entry& a, const draw_entry& b) { return a.order < b.order; });

    for (const draw_entry& e : visible) {
        if (!e.target->created)
            continue;
        matrix_push(matrix_model);
        matrix_translate(matrix_model, 512.0f * e.tile_x, 0, 512.0f * e.tile_z);
        matrix_upload();
        glx_displaylist_draw(e.target->display, GLX_INT_QUADS);
        matrix_pop(matrix_model);
    }
}
