// Feeds packets through the client's receive dispatch, as a server would send them, and lets
// the world run on what they left: the fixed ticks and sub-steps of world_advance (players,
// grenades, falling pieces, tracers, particles) and the frame's tools step. Positions, fuses
// and counts that pass a handler are thereby stepped, cast to cells and drawn from, as in a
// running game. Input framing: a length byte, then that many packet bytes (id first),
// repeated; a frame of length 0 is a frame of the world (a 1/30 s advance) at that point, and
// a few more frames follow the last packet.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/mat4x4.hpp>

#include "base/log.h"
#include "fuzz_client.h"
#include "net/handlers.h"
#include "net/network.h"
#include "protocol/packets.h"
#include "render/chunk.h"
#include "world/blockphysics.h"
#include "world/effects.h"
#include "world/gamestate.h"
#include "world/voxelmap.h"
#include "world/world_step.h"

namespace {

constexpr double FRAME_SECONDS = 1.0 / 30;
constexpr int FRAMES_AFTER = 8;

double world_time = 0;

double fuzz_clock()
{
    return world_time;
}

template <typename T>
void empty(object_pool<T>& pool)
{
    std::scoped_lock hold(pool.lock);
    while (pool.count() > 0)
        pool.remove(pool.count() - 1);
}

void reset_world()
{
    gamestate_reset();
    world_time = 0;
    empty(grenade_pool);
    empty(tracer_pool);
    empty(particle_pool);
    empty(falling_block_pool);
    // Nothing meshes or drains the outboxes here; each input starts with none of theirs.
    std::vector<stale_columns> stale;
    block_stale_take(stale);
    network_outbox() = {};
    block_physics_outbox() = {};
}

// The primary held on every other frame keeps the local tools firing, digging and throwing.
void run_frame(world_clock& clock, int frame)
{
    player_input input;
    input.primary = frame % 2 == 0;
    input.connected = true;
    world_outbox out;
    world_time += FRAME_SECONDS;
    world_advance(clock, FRAME_SECONDS, input, out);
    const world_view view{glm::perspective(1.2f, 4.0f / 3.0f, 0.1f, 192.0f), glm::mat4(1.0f), 130.0f};
    world_tools_step(input, view, out);
    network_outbox() = {};
    block_physics_outbox() = {};
}

}  // namespace

// The fuzz build lets undefined behaviour go on after its report, which libFuzzer would not
// count as a finding; an out-of-range cast here is exactly what this target looks for.
extern "C" const char* __ubsan_default_options()
{
    return "halt_on_error=1:print_stacktrace=1";
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    log_level = LOG_FATAL;
    gamestate_set_clock(fuzz_clock);
    fuzz_client_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    reset_world();
    world_clock clock;
    int frame = 0;
    std::span<const uint8_t> rest(data, size);
    while (!rest.empty()) {
        const std::size_t length = std::min<std::size_t>(rest[0], rest.size() - 1);
        const auto packet = rest.subspan(1, length);
        rest = rest.subspan(1 + length);
        if (packet.empty())
            run_frame(clock, frame++);
        else
            network_dispatch(packet);
    }
    for (int i = 0; i < FRAMES_AFTER; i++)
        run_frame(clock, frame++);
    return 0;
}
