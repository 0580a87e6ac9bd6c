// Reads any bytes as a KV6 model, then builds every geometry the client draws models with
// (cubes merged each way, face runs, points) from what was read and from its coarse level.
// A model that loads must keep its voxels inside its own sizes and every run inside its
// geometry, and so must its coarse level.
#include <cstdio>
#include <cstdlib>
#include <span>

#include "base/log.h"
#include "render/model.h"
#include "render/tesselator.h"

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "kv6 model: %s\n", what);
    std::abort();
}

void check_voxels(const kv6_model& model)
{
    if (model.voxel_count < 0)
        fail("a negative voxel count");
    for (int i = 0; i < model.voxel_count; i++) {
        const kv6_voxel& v = model.voxels[i];
        if (v.x >= model.xsiz || v.y >= model.ysiz || v.z >= model.zsiz)
            fail("a voxel outside the model's sizes");
    }
}

template <class Runs>
void check_runs(const Runs& runs, int end)
{
    for (std::size_t i = 1; i < runs.size(); i++)
        if (runs[i] < runs[i - 1] || runs[i] > end)
            fail("runs that do not ascend inside their geometry");
}

void build_cubes(const kv6_model& model)
{
    for (const kv6_merge_rule rule : {KV6_MERGE_NONE, KV6_MERGE_SAME_LOOK, KV6_MERGE_SAME_COLOR}) {
        tesselator colored, team;
        tesselator_create(colored, VERTEX_INT, 1);
        tesselator_create(team, VERTEX_INT, 1);
        kv6_face_runs colored_runs{}, team_runs{};
        kv6_build_cubes_by_face(model, rule, colored, team, colored_runs, team_runs);
        check_runs(colored_runs, int(colored.quad_count * 4));
        check_runs(team_runs, int(team.quad_count * 4));
        tesselator_free(colored);
        tesselator_free(team);
    }
}

void build_points(const kv6_model& model)
{
    kv6_point_runs colored_runs{}, team_runs{};
    const kv6_points points = kv6_build_points_by_octant(model, colored_runs, team_runs);
    if (points.color_count < 0 || points.team_count < 0)
        fail("a negative point count");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    log_level = LOG_FATAL;
    kv6_model model;
    kv6_load_bytes(model, std::span(data, size), 0.1f);
    check_voxels(model);
    if (model.voxel_count == 0)
        return 0;
    build_cubes(model);
    build_points(model);
    const kv6_model coarse = kv6_coarsen(model);
    check_voxels(coarse);
    if (coarse.voxel_count > 0) {
        build_cubes(coarse);
        build_points(coarse);
    }
    return 0;
}
