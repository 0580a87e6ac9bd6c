// Feeds a sequence of packets through the client's receive dispatch, as a server would send
// them, and each payload through every message reader. Input framing: a length byte, then
// that many packet bytes (id first), repeated.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>

#include "base/log.h"
#include "fuzz_client.h"

namespace {

template <class... T>
void read_every_message(std::span<const uint8_t> payload)
{
    (
        [&] {
            T message;
            packet_read(payload, message);
        }(),
        ...);
}

void read_all(std::span<const uint8_t> payload)
{
    read_every_message<packet_position, packet_orientation, packet_player_states, packet_keys, packet_buttons,
                       packet_damage, packet_shot_hit, packet_grenade_thrown, packet_tool_select, packet_block_color,
                       packet_player_info, packet_object_place, packet_spawn, packet_block_edit, packet_block_segment,
                       packet_state_data, packet_kill, packet_chat, packet_map_start, packet_map_chunk,
                       packet_player_gone, packet_territory_won, packet_capture_progress, packet_intel_scored,
                       packet_intel_taken, packet_intel_dropped, packet_resupply, packet_sky_color, packet_reload,
                       packet_team_change, packet_change_weapon, packet_challenge, packet_challenge_reply,
                       packet_map_cached, packet_version_query, packet_version_info, packet_extensions,
                       packet_player_stats>(payload);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    log_level = LOG_FATAL;
    fuzz_client_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    gamestate_reset();
    // Nothing meshes here either; the columns that edits made stale are dropped.
    std::vector<stale_columns> stale;
    block_stale_take(stale);
    // Nothing drains the handlers' sounds and lines here, so each input starts with none.
    network_outbox() = {};
    {
        // Nothing steps the grenades here; each input starts with none.
        std::scoped_lock hold(grenade_pool.lock);
        while (grenade_pool.count() > 0)
            grenade_pool.remove(grenade_pool.count() - 1);
    }
    std::span<const uint8_t> rest(data, size);
    while (!rest.empty()) {
        const std::size_t length = std::min<std::size_t>(rest[0], rest.size() - 1);
        const auto packet = rest.subspan(1, length);
        rest = rest.subspan(1 + length);
        network_dispatch(packet);
        if (!packet.empty())
            read_all(packet.subspan(1));
    }
    return 0;
}
