#include "net/demo.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "base/log.h"
#include "net/demo_file.h"
#include "net/maptransfer.h"
#include "net/network.h"
#include "protocol/packets.h"
#include "world/blockphysics.h"
#include "world/effects.h"
#include "world/gamestate.h"
#include "world/plausible.h"
#include "world/voxelmap.h"

namespace {

using steady = std::chrono::steady_clock;

constexpr const char* DEMO_FOLDER = "demos";
constexpr std::size_t SAFE_NAME_MAX = 32;
constexpr int NAME_TRIES = 100;
constexpr std::size_t MAP_CHUNK_BYTES = 8192;
constexpr auto FLUSH_INTERVAL = std::chrono::milliseconds(500);
// What a recording holds back until the game's own state data arrives: the handshake and the
// whole map transfer.
constexpr std::size_t HELD_BYTES_LIMIT = MAP_TRANSFER_LIMIT + (std::size_t{1} << 20);

// The current map as the network last announced it, kept whether or not a recording runs:
// a recording started later names its file and header after it.
struct announced_map {
    std::string name;
    uint32_t crc = 0;
};
announced_map current_map;

struct held_record {
    uint32_t time_ms;
    demo_direction direction;
    std::vector<uint8_t> packet;
};

struct recording_state {
    demo_writer writer;
    bool active = false;
    // Started before the connect's first map start: the records wait in held, because the
    // header names the local player, whom only the state data tells.
    bool waiting_for_state = false;
    // Started during a map transfer, whose beginning is gone: once the game is there, the
    // recording begins with an opening built from it.
    bool waiting_for_game = false;
    std::vector<held_record> held;
    std::size_t held_bytes = 0;
    demo_source source;
    steady::time_point started;
    std::time_t start_time = 0;
    steady::time_point last_flush;
    std::string path;
    std::string error;
    uint32_t left_out = 0;  // packets too long to record
};
recording_state recording;

uint32_t recording_ms()
{
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - recording.started);
    return static_cast<uint32_t>(std::min<int64_t>(elapsed.count(), UINT32_MAX));
}

}  // namespace

// --- recording: the file ---

std::string demo_safe_map_name(std::string_view name)
{
    std::string safe;
    for (const char c : name.substr(0, SAFE_NAME_MAX)) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        safe.push_back(kept ? c : '_');
    }
    return safe.empty() ? "unnamed" : safe;
}

static std::string demo_file_name(std::time_t start, std::string_view map_name, int attempt)
{
    std::tm local{};
    localtime_r(&start, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local);
    std::string name = std::string(DEMO_FOLDER) + "/" + stamp + "_" + demo_safe_map_name(map_name);
    if (attempt > 0)
        name += "_" + std::to_string(attempt + 1);
    return name + ".vxrdemo";
}

static void record_fail(std::string why)
{
    recording.error = std::move(why);
    log_warn("The demo recording stopped: %s", recording.error.c_str());
    recording.active = false;
    recording.waiting_for_state = false;
    recording.waiting_for_game = false;
    recording.held = {};
    recording.held_bytes = 0;
    recording.writer.close();
}

// A second recording within the same second gets a number rather than replacing the first.
static bool record_open_file(uint8_t local_player, uint32_t map_crc)
{
    const demo_header header = {
        .format_version = DEMO_FORMAT_VERSION,
        .protocol_version = network_protocol_version(),
        .server_address = recording.source.server_address,
        .server_name = recording.source.server_name,
        .map_crc = map_crc,
        .start_time = static_cast<int64_t>(recording.start_time),
        .local_player = local_player,
    };
    for (int attempt = 0; attempt < NAME_TRIES; attempt++) {
        recording.path = demo_file_name(recording.start_time, current_map.name, attempt);
        std::error_code exists;
        if (std::filesystem::exists(recording.path, exists))
            continue;
        if (recording.writer.open(recording.path, header)) {
            recording.last_flush = steady::now();
            log_info("Recording the game to %s", recording.path.c_str());
            return true;
        }
        record_fail("the file " + recording.path + " cannot be made: " + recording.writer.error());
        return false;
    }
    record_fail("every file name for this second is taken");
    return false;
}

// False when the recording stopped for it.
static bool record_write(uint32_t time_ms, demo_direction direction, std::span<const uint8_t> packet)
{
    if (packet.size() > DEMO_PACKET_LIMIT) {
        if (recording.left_out++ == 0)
            log_warn("A packet of %zu bytes is too long for the demo and left out", packet.size());
        return true;
    }
    if (recording.writer.write(time_ms, direction, packet))
        return true;
    record_fail("the file cannot be written: " + recording.writer.error());
    return false;
}

static void record_hold(uint32_t time_ms, demo_direction direction, std::span<const uint8_t> packet)
{
    recording.held_bytes += packet.size();
    if (recording.held_bytes > HELD_BYTES_LIMIT) {
        record_fail("the game's opening is larger than any map");
        return;
    }
    recording.held.push_back({time_ms, direction, {packet.begin(), packet.end()}});
}

// Our own state data has come: the file can name the local player, and what waited goes in.
static void record_release_held(std::span<const uint8_t> state_packet)
{
    packet_state_data state;
    if (!packet_read(state_packet.subspan(1), state))
        return;
    recording.waiting_for_state = false;
    const std::vector<held_record> held = std::move(recording.held);
    recording.held = {};
    recording.held_bytes = 0;
    if (!record_open_file(state.player, current_map.crc))
        return;
    for (const held_record& r : held)
        if (!record_write(r.time_ms, r.direction, r.packet))
            return;
}

// --- recording: the opening of a game in progress ---

namespace {

template <class T>
void add_packet(std::vector<std::vector<uint8_t>>& out, const T& message)
{
    out.push_back(packet_encode(message));
}

uint8_t fog_byte(float channel)
{
    return static_cast<uint8_t>(std::clamp(std::lround(channel * 255.0f), 0L, 255L));
}

packet_state_data state_from_game()
{
    packet_state_data s;
    s.player = local_player_id;
    s.fog = {fog_byte(fog_color.r), fog_byte(fog_color.g), fog_byte(fog_color.b)};
    for (int t = 0; t < 2; t++) {
        s.team_color[t] = teams[t].color;
        s.team_name[t] = teams[t].name.data();
    }
    s.mode = game_mode_state.mode;
    s.mode_data_valid = true;
    s.ctf = game_mode_state.ctf;
    s.tc = game_mode_state.tc;
    return s;
}

// The map as the chunks of a transfer would bring it; its CRC-32 is that of the VXL bytes.
uint32_t add_map(std::vector<std::vector<uint8_t>>& out)
{
    std::vector<uint8_t> vxl;
    {
        std::shared_lock hold(map_lock);
        voxel_map_encode(&game_map, vxl);
    }
    const std::vector<uint8_t> stream = demo_file_zlib(vxl);
    const uint32_t crc = demo_file_crc32(vxl);
    add_packet(out, packet_map_start{.size = uint32_t(stream.size()), .has_crc = true, .crc = crc,
                                     .name = current_map.name.substr(0, MAP_NAME_MAX)});
    for (std::size_t at = 0; at < stream.size(); at += MAP_CHUNK_BYTES) {
        const std::size_t n = std::min(MAP_CHUNK_BYTES, stream.size() - at);
        add_packet(out, packet_map_chunk{.data = std::span(stream).subspan(at, n)});
    }
    return crc;
}

// A server lists the players already there before the state data; the map start before it
// has cleared every slot.
void add_players_present(std::vector<std::vector<uint8_t>>& out)
{
    for (int i = 0; i < PLAYER_COUNT; i++) {
        const player_record& p = players[i];
        if (!p.connected)
            continue;
        add_packet(out, packet_player_info{.player = uint8_t(i), .team = p.team, .weapon = p.weapon, .tool = p.tool,
                                           .score = static_cast<uint32_t>(p.score), .color = p.block_color,
                                           .name = p.name.data()});
    }
}

// The living are spawned where they stand, with what they hold, looking where they look. The
// listing has made the dead alive, as it does for a newcomer; they at least stand where they
// fell until they spawn again.
void add_player_places(std::vector<std::vector<uint8_t>>& out)
{
    packet_player_states states{.record_size = 25, .records = {}};
    for (int i = 0; i < PLAYER_COUNT; i++) {
        const player_record& p = players[i];
        if (!p.connected)
            continue;
        const auto slot = uint8_t(i);
        const glm::vec3 look = protocol_direction_from_world(p.orientation);
        if (slot != local_player_id)
            states.records.push_back({slot, protocol_from_world(p.position), look});
        if (!p.alive)
            continue;
        add_packet(out, packet_spawn{.player = slot, .weapon = p.weapon, .team = static_cast<int8_t>(p.team),
                                     .position = protocol_from_world(p.position), .name = p.name.data()});
        add_packet(out, packet_tool_select{.player = slot, .tool = p.tool});
        add_packet(out, packet_block_color{.player = slot, .color = p.block_color});
        if (slot == local_player_id)
            add_packet(out, packet_orientation{.orientation = look});
    }
    if (!states.records.empty())
        add_packet(out, states);
}

void add_local_counters(std::vector<std::vector<uint8_t>>& out)
{
    const player_record& me = players[local_player_id];
    add_packet(out, packet_player_stats{.subtype = 0, .player = local_player_id, .health = local_counters.health,
                                        .blocks = local_counters.blocks, .grenades = local_counters.grenades,
                                        .clip = local_counters.clip, .reserve = local_counters.reserve,
                                        .score = static_cast<uint32_t>(me.score)});
}

// What a server would send a newcomer to bring it to the game as the game state has it now.
std::vector<std::vector<uint8_t>> opening_packets(uint32_t& map_crc)
{
    std::vector<std::vector<uint8_t>> out;
    map_crc = add_map(out);
    add_players_present(out);
    add_packet(out, state_from_game());
    add_player_places(out);
    add_local_counters(out);
    return out;
}

}  // namespace

static void record_opening()
{
    uint32_t crc = 0;
    const std::vector<std::vector<uint8_t>> opening = opening_packets(crc);
    if (!record_open_file(local_player_id, crc))
        return;
    for (const std::vector<uint8_t>& packet : opening)
        if (!record_write(0, DEMO_FROM_SERVER, packet))
            return;
    if (!recording.writer.flush())
        record_fail("the file cannot be written: " + recording.writer.error());
}

// --- recording: the calls ---

bool demo_record_start(const demo_source& source)
{
    if (recording.active)
        return true;
    recording.error.clear();
    recording.path.clear();
    std::error_code error;
    std::filesystem::create_directories(DEMO_FOLDER, error);
    if (error) {
        recording.error = "the folder " + std::string(DEMO_FOLDER) + " cannot be made: " + error.message();
        log_warn("No demo is recorded: %s", recording.error.c_str());
        return false;
    }
    recording.active = true;
    recording.source = source;
    recording.started = steady::now();
    recording.start_time = std::time(nullptr);
    recording.left_out = 0;
    recording.waiting_for_game = !network_state_received && map_loading;
    recording.waiting_for_state = !network_state_received && !map_loading;
    if (!recording.waiting_for_state && !recording.waiting_for_game)
        record_opening();
    return recording.active;
}

void demo_record_stop()
{
    if (!recording.active)
        return;
    recording.active = false;
    if (recording.waiting_for_state || recording.waiting_for_game) {
        // No game came, so there is nothing to keep.
        recording.waiting_for_state = recording.waiting_for_game = false;
        recording.held = {};
        recording.held_bytes = 0;
        return;
    }
    if (!recording.writer.close())
        recording.error = "the file cannot be written: " + recording.writer.error();
    log_info("The demo %s is complete", recording.path.c_str());
    if (recording.left_out > 0)
        log_warn("%u packets were too long for the demo and are not in it", recording.left_out);
}

bool demo_is_recording()
{
    return recording.active;
}

std::string demo_record_path()
{
    return recording.path;
}

std::string demo_record_error()
{
    return recording.error;
}

static void note_map_start(std::span<const uint8_t> packet)
{
    packet_map_start start;
    if (!packet_read(packet.subspan(1), start))
        return;
    current_map.name = start.name;
    current_map.crc = start.crc;
}

static void record_packet(demo_direction direction, std::span<const uint8_t> packet)
{
    if (!recording.active || recording.waiting_for_game || packet.empty())
        return;
    const uint32_t now = recording_ms();
    if (!recording.waiting_for_state) {
        record_write(now, direction, packet);
        return;
    }
    record_hold(now, direction, packet);
    if (recording.active && direction == DEMO_FROM_SERVER && packet[0] == PACKET_STATE_DATA)
        record_release_held(packet);
}

void demo_record_received(std::span<const uint8_t> packet)
{
    if (!packet.empty() && packet[0] == PACKET_MAP_START)
        note_map_start(packet);
    record_packet(DEMO_FROM_SERVER, packet);
}

void demo_record_sent(std::span<const uint8_t> packet)
{
    record_packet(DEMO_SENT, packet);
}

// The game that a transfer brought is in place once its state data has been handled; the
// demo's clock starts with the opening made from it.
static void record_game_when_ready()
{
    if (!network_state_received)
        return;
    recording.waiting_for_game = false;
    recording.started = steady::now();
    recording.start_time = std::time(nullptr);
    record_opening();
}

void demo_record_update()
{
    if (recording.active && recording.waiting_for_game)
        record_game_when_ready();
    if (!recording.active || recording.waiting_for_state || recording.waiting_for_game ||
        steady::now() - recording.last_flush < FLUSH_INTERVAL)
        return;
    recording.last_flush = steady::now();
    if (!recording.writer.flush())
        record_fail("the file cannot be written: " + recording.writer.error());
}

// --- playback ---

namespace {

constexpr float SPEEDS[] = {0.25f, 0.5f, 1.0f, 2.0f, 4.0f, 8.0f};

struct playback_state {
    bool open = false;
    demo_contents demo;
    std::size_t next = 0;  // the first record not yet dispatched
    double clock_ms = 0;
    bool paused = false;
    float speed = 1.0f;
    std::string stop_reason;
    std::vector<uint32_t> kill_times;
};
playback_state playback;

// Our own reports of the recording player's movement, look and hands, as the live game had
// them in its record of the local player. A reload went out as the live gun began it; a server
// passes it on to the other players only, so ours is known from our own report alone.
void apply_sent(std::span<const uint8_t> packet)
{
    player_record& me = players[local_player_id];
    const auto payload = packet.subspan(1);
    switch (packet[0]) {
    case PACKET_POSITION: {
        packet_position m;
        if (packet_read(payload, m) && plausible_position(m.position))
            me.position = world_from_protocol(m.position);
        break;
    }
    case PACKET_ORIENTATION: {
        packet_orientation m;
        if (packet_read(payload, m) && plausible_direction(m.orientation))
            me.orientation = world_direction_from_protocol(m.orientation);
        break;
    }
    case PACKET_KEYS: {
        packet_keys m;
        if (packet_read(payload, m))
            me.keys = m.keys;
        break;
    }
    case PACKET_BUTTONS: {
        packet_buttons m;
        if (packet_read(payload, m))
            me.buttons = m.buttons & (BUTTON_BIT_PRIMARY | BUTTON_BIT_SECONDARY);
        break;
    }
    case PACKET_TOOL_SELECT: {
        packet_tool_select m;
        if (packet_read(payload, m) && m.tool <= TOOL_GRENADE)
            me.tool = m.tool;
        break;
    }
    case PACKET_BLOCK_COLOR: {
        packet_block_color m;
        if (packet_read(payload, m))
            me.block_color = m.color;
        break;
    }
    case PACKET_RELOAD: {
        packet_reload m;
        if (packet_read(payload, m)) {
            local_counters.reloading = true;
            local_counters.reload_start = gamestate_now();
        }
        break;
    }
    default:
        break;
    }
}

// A grenade thrown long before a seek's target went off long ago; in steady play none is.
bool grenade_long_gone(const demo_record& r, std::span<const uint8_t> packet, double target_ms)
{
    return packet[0] == PACKET_GRENADE_THROWN && r.time_ms + GRENADE_FUSE_MAX * 1000.0 < target_ms;
}

void dispatch_until(double target_ms)
{
    const std::vector<demo_record>& records = playback.demo.records;
    while (playback.next < records.size() && records[playback.next].time_ms <= target_ms) {
        const demo_record& r = records[playback.next++];
        const std::span<const uint8_t> packet = playback.demo.packet(r);
        if (packet.empty() || grenade_long_gone(r, packet, target_ms))
            continue;
        if (r.direction == DEMO_FROM_SERVER)
            network_dispatch(packet);
        else
            apply_sent(packet);
    }
    if (playback.next == records.size() && playback.demo.stop != DEMO_READ_COMPLETE && playback.stop_reason.empty()) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", (records.empty() ? 0 : records.back().time_ms) / 1000.0);
        playback.stop_reason = std::string("The demo ends early at ") + seconds +
                               " s: " + std::string(demo_file_stop_text(playback.demo.stop));
        log_warn("%s", playback.stop_reason.c_str());
    }
}

// A game as a fresh client has it before it connects: the demo's own opening builds the rest.
void reset_game()
{
    gamestate_reset();
    network_joined = false;
    network_state_received = false;
    network_forget_sent();
    network_outbox() = {};
    map_loading = false;
    effects_clear();
    block_physics_clear();
    playback.next = 0;
    playback.clock_ms = 0;
    playback.stop_reason.clear();
}

// What a seek's handlers asked for that the player would have seen and heard before the
// target: the sounds go, the lines that still fit in each channel stay.
void trim_outbox_after_seek()
{
    world_outbox& out = network_outbox();
    out.sounds.clear();
    std::vector<chat_line_request> kept;
    std::array<int, CHANNEL_COUNT> room{};
    room.fill(CHANNEL_LINES - 1);
    for (auto line = out.chat_lines.rbegin(); line != out.chat_lines.rend(); ++line)
        if (line->channel >= 0 && line->channel < CHANNEL_COUNT && room[line->channel]-- > 0)
            kept.push_back(std::move(*line));
    out.chat_lines.assign(std::make_move_iterator(kept.rbegin()), std::make_move_iterator(kept.rend()));
}

// From the start to target with every hook off, so that nothing is drawn, heard or rebuilt on
// the way; the chunks are rebuilt once for the map as it is at the end.
void replay_silently_to(double target_ms)
{
    const network_hook_table hooks = network_hooks;
    network_hooks = {};
    reset_game();
    dispatch_until(target_ms);
    network_hooks = hooks;
    if (network_hooks.rebuild_all_chunks)
        network_hooks.rebuild_all_chunks();
}

std::vector<uint32_t> kill_times(const demo_contents& demo)
{
    std::vector<uint32_t> times;
    for (const demo_record& r : demo.records)
        if (r.direction == DEMO_FROM_SERVER && r.length > 0 && demo.bytes[r.offset] == PACKET_KILL)
            times.push_back(r.time_ms);
    return times;
}

double length_ms()
{
    return playback.demo.records.empty() ? 0 : playback.demo.records.back().time_ms;
}

}  // namespace

// Nothing is sent while a demo plays: a live game and its recording end first.
static bool play_contents(demo_contents demo, const std::string& name)
{
    demo_play_close();
    demo_record_stop();
    if (network_connected)
        network_disconnect();
    playback.demo = std::move(demo);
    if (!playback.demo.header_read) {
        playback.stop_reason = "The demo cannot be played: " + std::string(demo_file_stop_text(playback.demo.stop));
        log_warn("%s (%s)", playback.stop_reason.c_str(), name.c_str());
        playback.demo = {};
        return false;
    }
    log_info("Playing the demo %s: %zu records, %.1f s", name.c_str(), playback.demo.records.size(),
             length_ms() / 1000.0);
    playback.open = true;
    playback.kill_times = kill_times(playback.demo);
    playback.paused = false;
    playback.speed = 1.0f;
    reset_game();
    dispatch_until(0);
    return true;
}

bool demo_play_open(const std::string& path)
{
    return play_contents(demo_file_read(path), path);
}

bool demo_play_open_bytes(std::span<const uint8_t> file)
{
    return play_contents(demo_file_decode(file), "in memory");
}

bool demo_is_playing()
{
    return playback.open;
}

void demo_play_update(double frame_seconds)
{
    if (!playback.open || playback.paused || !(frame_seconds > 0))
        return;
    playback.clock_ms = std::min(playback.clock_ms + frame_seconds * playback.speed * 1000.0, length_ms());
    dispatch_until(playback.clock_ms);
}

void demo_play_set_paused(bool paused)
{
    playback.paused = paused;
}

bool demo_play_paused()
{
    return playback.paused;
}

// Speeds between the offered ones take the nearest of them.
void demo_play_set_speed(float speed)
{
    const float* nearest = std::min_element(std::begin(SPEEDS), std::end(SPEEDS), [speed](float a, float b) {
        return std::fabs(a - speed) < std::fabs(b - speed);
    });
    playback.speed = std::isfinite(speed) ? *nearest : 1.0f;
}

float demo_play_speed()
{
    return playback.speed;
}

void demo_play_seek(uint32_t target_ms)
{
    if (!playback.open)
        return;
    const double target = std::min<double>(target_ms, length_ms());
    if (target < playback.clock_ms)
        replay_silently_to(target);
    else
        dispatch_until(target);
    trim_outbox_after_seek();
    playback.clock_ms = target;
}

uint32_t demo_play_time_ms()
{
    return static_cast<uint32_t>(playback.clock_ms);
}

uint32_t demo_play_length_ms()
{
    return static_cast<uint32_t>(length_ms());
}

std::vector<uint32_t> demo_play_kill_times_ms()
{
    return playback.kill_times;
}

uint8_t demo_play_recording_player()
{
    return playback.demo.header.local_player;
}

std::string demo_play_stop_reason()
{
    return playback.stop_reason;
}

void demo_play_close()
{
    playback = {};
}
