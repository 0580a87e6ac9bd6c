// Feeds a demo file's bytes through the reader and, as playback does, every record it keeps
// through the handlers: played to the end, sought back to the middle (the silent replay
// from the start) and forward again. The input is played as it is, which tries the inflater,
// and compressed, as the inflated layout, which lets the mutations reach the header, the
// records and the handlers.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "base/log.h"
#include "fuzz_client.h"
#include "net/demo.h"
#include "net/demo_file.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    log_level = LOG_FATAL;
    fuzz_client_init();
    return 0;
}

namespace {

void play(std::span<const uint8_t> file)
{
    if (!demo_play_open_bytes(file))
        return;
    const uint32_t length = demo_play_length_ms();
    demo_play_seek(length);
    demo_play_seek(length / 2);
    demo_play_set_speed(8);
    demo_play_update(1.0);
    demo_play_kill_times_ms();
    demo_play_close();
    // Nothing meshes or drains here; what the records left behind is dropped.
    std::vector<stale_columns> stale;
    block_stale_take(stale);
    network_outbox() = {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> input(data, size);
    play(input);
    play(demo_file_zlib(input));
    return 0;
}
