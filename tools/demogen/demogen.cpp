/*
 * Plays a bots-only match in memory and records what one listening player would receive. The demo
 * opens at time 0 with the map, the match state and the players present; a loop then advances the
 * match in fixed ticks, writing the events that reach the listener and, less often, everyone's
 * states. Packet times come from match time rather than the wall clock, so the loop never has to
 * wait.
 */
#include "demogen.h"

#include <ctime>
#include <memory>

#include "base/log.h"
#include "mapgen.h"
#include "match.h"
#include "net/demo_file.h"
#include "serverkit.h"

namespace {

// The game server's own pace: physics and rules at 60 Hz, everyone's places every 0.1 s.
constexpr double TICK_SECONDS = 1.0 / 60.0;
constexpr double STATES_INTERVAL = 0.1;
constexpr std::size_t MAP_CHUNK_SIZE = 8192;
constexpr int LISTENER = 0;

bool reaches_listener(const match_state& match, const match_event& e)
{
    switch (e.audience) {
    case MATCH_TO_ALL:
        return true;
    case MATCH_TO_ALL_BUT:
        return e.player != LISTENER;
    case MATCH_TO_PLAYER:
        return e.player == LISTENER;
    case MATCH_TO_TEAM:
        // For a team event the player field holds a team number, not a slot.
        return match.players[LISTENER].team == e.player;
    }
    return false;
}

uint32_t match_ms(const match_state& match)
{
    // Fractions are cut off: 1.2345 s becomes 1234 ms.
    return static_cast<uint32_t>(match.now * 1000.0);
}

// As the server opens a game for a newcomer: the map, the state data, the players present.
void write_opening(demo_writer& out, const match_state& match, const std::string& map_name)
{
    std::vector<uint8_t> vxl;
    voxel_map_encode(match.map, vxl);
    const std::vector<uint8_t> stream = serverkit_zlib_compress(vxl);
    // The size counts the compressed bytes that follow in chunks, while the checksum covers the
    // uncompressed map.
    out.write(0, DEMO_FROM_SERVER,
              packet_encode(packet_map_start{.size = uint32_t(stream.size()), .has_crc = true,
                                             .crc = serverkit_map_crc(vxl), .name = map_name}));
    // The last chunk carries the remainder: 20000 bytes go out as 8192, 8192 and 3616.
    for (std::size_t at = 0; at < stream.size(); at += MAP_CHUNK_SIZE) {
        const std::size_t n = std::min(MAP_CHUNK_SIZE, stream.size() - at);
        out.write(0, DEMO_FROM_SERVER, packet_encode(packet_map_chunk{.data = std::span(stream).subspan(at, n)}));
    }
    out.write(0, DEMO_FROM_SERVER, packet_encode(match_state_packet(match, LISTENER)));
    for (const std::vector<uint8_t>& packet : match_existing_players(match, LISTENER))
        out.write(0, DEMO_FROM_SERVER, packet);
}

void write_outbox(demo_writer& out, match_state& match)
{
    for (const match_event& e : match.outbox)
        if (reaches_listener(match, e))
            out.write(match_ms(match), DEMO_FROM_SERVER, e.packet);
    // Events for other players are dropped here too; without the clear, the next tick would write
    // this tick's events again.
    match.outbox.clear();
}

}  // namespace

bool demogen_write(const std::string& path, const demogen_options& options)
{
    const std::vector<uint8_t> vxl = mapgen_generate(options.seed);
    voxel_map map;
    voxel_map_create(&map, MAP_SIZE_X, MAP_SIZE_Y, MAP_SIZE_Z, vxl.data(), vxl.size());
    auto match = std::make_unique<match_state>();
    match_init(*match, &map, match_rules{}, options.seed);
    bots_configure(*match, bot_settings{});
    for (int i = 0; i < options.bots && i < MATCH_PLAYERS; i++)
        match_add_bot(*match, "Bot " + std::to_string(i + 1), -1, i % 3);

    demo_writer out;
    demo_header header;
    header.protocol_version = 4;
    header.server_address = "vxr://127.0.0.1:32887";
    header.server_name = "demogen";
    header.map_crc = serverkit_map_crc(vxl);
    header.start_time = std::time(nullptr);
    header.local_player = LISTENER;
    if (!out.open(path, header)) {
        log_error("The demo %s cannot be made: %s", path.c_str(), out.error().c_str());
        voxel_map_free(&map);
        return false;
    }
    // Anything queued during set-up goes, since the opening describes the match as it stands now.
    match->outbox.clear();
    write_opening(out, *match, "generated");
    double next_states = 0;
    double next_flush = 1;
    while (match->now < options.seconds && out.is_open()) {
        // Bots act first, so the same tick's movement and rules see their new keys and shots
        // before the outbox is written.
        bots_step(*match, TICK_SECONDS);
        match_move(*match, TICK_SECONDS);
        match_tick(*match, TICK_SECONDS);
        write_outbox(out, *match);
        if (match->now >= next_states) {
            out.write(match_ms(*match), DEMO_FROM_SERVER, match_player_states(*match));
            // Advancing from the planned time, not from now, keeps a late tick from delaying all
            // later states.
            next_states += STATES_INTERVAL;
        }
        if (match->now >= next_flush) {
            out.flush();
            next_flush += 1;
        }
    }
    const bool written = out.close();
    if (!written)
        log_error("The demo %s cannot be written: %s", path.c_str(), out.error().c_str());
    voxel_map_free(&map);
    return written;
}
