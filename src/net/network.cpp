#include "net/network.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include <enet/enet.h>
#include <glm/geometric.hpp>

#include "base/log.h"
#include "net/maptransfer.h"
#include "protocol/address.h"
#include "world/gamestate.h"
#include "world/plausible.h"
#include "world/weapons.h"

bool network_connected = false;
bool network_joined = false;
bool network_state_received = false;
std::array<traffic_entry, TRAFFIC_SECONDS> network_traffic;
network_hook_table network_hooks;

namespace {

struct host_deleter {
    void operator()(ENetHost* host) const { enet_host_destroy(host); }
};

std::unique_ptr<ENetHost, host_deleter> client_host;
ENetPeer* server_peer = nullptr;
std::array<packet_handler, 256> handlers{};
// What the handlers ask of the layers above, until the frame loop drains it.
world_outbox handler_outbox;
std::string disconnect_reason;
float statistics_time = 0;

// What the change-driven sends last reported to the current server. Every connection, spawn
// and map start starts afresh: the tool starts out of range and the colour unknown so that
// both are always sent, and the times far back so that no interval holds a report back.
struct last_sent_record {
    uint8_t keys = 0;
    uint8_t tool = 255;
    std::optional<std::array<uint8_t, 3>> color;
    glm::vec3 position{};
    float position_time = -1e30f;
    glm::vec3 orientation{};
    float orientation_time = -1e30f;
};
last_sent_record last_sent;

// One join: both protocol versions in turn, a step per frame.
struct connect_attempt {
    network_connect_phase phase = CONNECT_IDLE;
    std::string text;
    server_address address;
    std::size_t version = 0;       // index into PROTOCOL_VERSIONS
    float started = 0;             // the join
    float version_started = 0;     // the current version's request
    std::optional<float> answered; // when the server accepted the current version
    std::string reason;
};
connect_attempt attempt;

constexpr uint32_t PROTOCOL_VERSIONS[] = {3, 4};
constexpr std::size_t DISCONNECT_REASON_MAX = 16;
constexpr uint32_t CONNECT_WAIT_MS = 2500;
constexpr float FIRST_SERVICE_SECONDS = 1.0f;
constexpr uint32_t DISCONNECT_WAIT_MS = 3000;
constexpr float POSITION_INTERVAL = 1.0f;
constexpr float POSITION_MIN_DISTANCE_SQUARED = 0.01f;
constexpr float ORIENTATION_INTERVAL = 0.008333334f;  // 1/120 s
constexpr float ORIENTATION_MIN_ANGLE = 0.008726389f;  // half a degree

#if defined(_WIN32)
constexpr const char* PLATFORM_NAME = "Windows";
#elif defined(__APPLE__)
constexpr const char* PLATFORM_NAME = "macOS";
#elif defined(__linux__)
constexpr const char* PLATFORM_NAME = "Linux";
#else
constexpr const char* PLATFORM_NAME = "Unknown";
#endif

// The extensions this client implements, always announced in this order.
const packet_extensions CLIENT_EXTENSIONS = {{{0x00, 1}, {0xC0, 1}, {0xC1, 1}, {0xC2, 1}}};

}  // namespace

// --- reasons ---

std::string_view network_reason_text(uint32_t code)
{
    switch (code) {
    case 1: return "Banned";
    case 2: return "Connection limit";
    case 3: return "Wrong protocol";
    case 4: return "Server full";
    case 5: return "Server shutdown";
    case 10: return "Kicked";
    case 20: return "Invalid name";
    default: return "Unknown";
    }
}

void network_set_disconnect_reason(std::string_view text)
{
    disconnect_reason = std::string(text.substr(0, DISCONNECT_REASON_MAX));
}

std::string network_version_text()
{
    return std::string("Voxelrift (") + PLATFORM_NAME + ") " + VR_REVISION;
}

// --- sending ---

void network_send(uint8_t id, std::span<const uint8_t> payload)
{
    if (!network_connected || !server_peer)
        return;
    // The colour picker reports on its own; remembering it here sends one change once.
    if (id == PACKET_BLOCK_COLOR) {
        packet_block_color sent;
        if (packet_read(payload, sent))
            last_sent.color = sent.color;
    }
    network_traffic[0].outgoing += static_cast<int32_t>(payload.size() + 1);
    ENetPacket* packet = enet_packet_create(nullptr, payload.size() + 1, ENET_PACKET_FLAG_RELIABLE);
    if (!packet)
        log_memory_failure("network_send", __LINE__);
    packet->data[0] = id;
    std::copy(payload.begin(), payload.end(), packet->data + 1);
    if (enet_peer_send(server_peer, 0, packet) < 0)
        enet_packet_destroy(packet);
}

// Sends what changed of the local player since the last report, in a fixed order.
// Positions and orientations go out in protocol space.
static void send_changes(float now)
{
    const player_record& me = players[local_player_id];
    if (me.keys != last_sent.keys) {
        network_send_message(packet_keys{.player = local_player_id, .keys = me.keys});
        last_sent.keys = me.keys;
    }
    // While sprinting, button changes wait: the sprint key lowers the gun. Weapon use reports a
    // change right before its shot through the same last-sent record, so one change goes out once.
    if (!(me.keys & KEY_BIT_SPRINT) && reported_buttons_change(me.buttons))
        network_send_message(packet_buttons{.player = local_player_id, .buttons = uint8_t(me.buttons & 3)});
    if (me.tool != last_sent.tool) {
        network_send_message(packet_tool_select{.player = local_player_id, .tool = me.tool});
        last_sent.tool = me.tool;
    }
    if (last_sent.color != me.block_color)
        network_send_message(packet_block_color{.player = local_player_id, .color = me.block_color});
    const glm::vec3 moved = me.position - last_sent.position;
    if (now - last_sent.position_time > POSITION_INTERVAL && glm::dot(moved, moved) > POSITION_MIN_DISTANCE_SQUARED) {
        last_sent.position = me.position;
        last_sent.position_time = now;
        network_send_message(packet_position{.position = protocol_from_world(me.position)});
    }
    const float cosine = std::clamp(glm::dot(me.orientation, last_sent.orientation), -1.0f, 1.0f);
    if (now - last_sent.orientation_time > ORIENTATION_INTERVAL && std::acos(cosine) > ORIENTATION_MIN_ANGLE) {
        last_sent.orientation = me.orientation;
        last_sent.orientation_time = now;
        network_send_message(packet_orientation{.orientation = protocol_direction_from_world(me.orientation)});
    }
}

// --- receiving ---

void network_set_handler(uint8_t id, packet_handler handler)
{
    handlers[id] = handler;
}

world_outbox& network_outbox()
{
    return handler_outbox;
}

void network_dispatch(std::span<const uint8_t> packet)
{
    if (packet.empty()) {
        log_error_net("Empty packet dropped");
        return;
    }
    const uint8_t id = packet[0];
    if (!handlers[id]) {
        log_error_net("Invalid packet id %i, length: %i", id, int(packet.size() - 1));
        return;
    }
    log_debug("Packet id %i", id);
    handlers[id](packet.subspan(1));
}

static void update_statistics(float now)
{
    if (now - statistics_time < 1.0f)
        return;
    std::move_backward(network_traffic.begin(), network_traffic.end() - 1, network_traffic.end());
    network_traffic[0] = {.outgoing = 0, .incoming = 0, .ping = static_cast<int32_t>(server_peer->roundTripTime)};
    statistics_time = now;
}

void network_forget_sent()
{
    last_sent = {};
    reported_buttons = 0;
}

static std::string disconnect_reason_text(uint32_t code)
{
    return disconnect_reason.empty() ? std::string(network_reason_text(code)) : disconnect_reason;
}

// The connection is down before the server list opens: the list leaves any game still
// running, and a disconnect of this one would wait its whole timeout for no answer.
// A server that drops a join in progress fails that join; the browser reports it.
static void handle_server_disconnect(const ENetEvent& event)
{
    network_connected = false;
    network_joined = false;
    event.peer->data = nullptr;
    const std::string reason = disconnect_reason_text(event.data);
    if (attempt.phase == CONNECT_RUNNING) {
        attempt.reason = reason;
        log_warn("server refused the connection (protocol version %u): %s", PROTOCOL_VERSIONS[attempt.version],
                 reason.c_str());
        return;
    }
    if (network_hooks.show_server_list)
        network_hooks.show_server_list();
    centre_message_show(reason, TEXT_RED, 10.0f);
    log_error("server disconnected! reason: %s", reason.c_str());
}

// Drains every pending event without waiting; false when the server went away.
static bool drain_events()
{
    ENetEvent event;
    while (enet_host_service(client_host.get(), &event, 0) > 0) {
        if (event.type == ENET_EVENT_TYPE_RECEIVE) {
            network_traffic[0].incoming += static_cast<int32_t>(event.packet->dataLength);
            network_dispatch({event.packet->data, event.packet->dataLength});
            enet_packet_destroy(event.packet);
        } else if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
            handle_server_disconnect(event);
            return false;
        }
    }
    return true;
}

static int service_connection()
{
    const float now = gamestate_now();
    update_statistics(now);
    if (!drain_events())
        return 0;
    const player_record& me = players[local_player_id];
    if (network_joined && me.team != TEAM_SPECTATOR && me.alive)
        send_changes(now);
    return 1;
}

// --- connecting ---

static bool request_connection(const server_address& address, uint32_t version)
{
    ENetAddress target{};
    if (enet_address_set_host(&target, address.host.c_str()) < 0)
        return false;
    target.port = static_cast<enet_uint16>(address.port);
    server_peer = enet_host_connect(client_host.get(), &target, 1, version);
    network_joined = false;
    network_state_received = false;
    network_traffic.fill(traffic_entry{});
    network_forget_sent();
    disconnect_reason.clear();
    return server_peer != nullptr;
}

static void fail_join(std::string reason)
{
    attempt.phase = CONNECT_FAILED;
    attempt.reason = std::move(reason);
    log_error("Could not connect to %s: %s", attempt.text.c_str(), attempt.reason.c_str());
}

// The next protocol version, or the end of the join with this version's reason.
static void next_version_or_fail(std::string reason)
{
    if (server_peer)
        enet_peer_reset(server_peer);
    network_connected = false;
    attempt.answered.reset();
    attempt.version_started = gamestate_now();
    if (++attempt.version < std::size(PROTOCOL_VERSIONS) &&
        request_connection(attempt.address, PROTOCOL_VERSIONS[attempt.version]))
        return;
    fail_join(std::move(reason));
}

// Until the server accepts, only its answer counts; a request without one in time fails.
static void await_acceptance(float now)
{
    ENetEvent event;
    while (enet_host_service(client_host.get(), &event, 0) > 0) {
        if (event.type == ENET_EVENT_TYPE_CONNECT) {
            network_connected = true;
            statistics_time = now;
            attempt.answered = now;
            attempt.reason.clear();
            return;
        }
        if (event.type == ENET_EVENT_TYPE_RECEIVE) {
            enet_packet_destroy(event.packet);
        } else if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
            next_version_or_fail(disconnect_reason_text(event.data));
            return;
        }
    }
    if ((now - attempt.version_started) * 1000.0f >= CONNECT_WAIT_MS)
        next_version_or_fail(std::string(CONNECT_NO_RESPONSE));
}

// Once accepted, the server's first messages (challenge, version query, extensions, map
// start) are handled for a while before the join counts as made.
static void connect_step()
{
    const float now = gamestate_now();
    if (!attempt.answered) {
        await_acceptance(now);
        return;
    }
    if (!service_connection()) {
        next_version_or_fail(attempt.reason);
        return;
    }
    if (now - *attempt.answered >= FIRST_SERVICE_SECONDS)
        attempt.phase = CONNECT_SUCCEEDED;
}

int network_update()
{
    int result = 1;
    if (attempt.phase == CONNECT_RUNNING)
        connect_step();
    else if (network_connected)
        result = service_connection();
    if (network_hooks.queue_pending_chunks)
        network_hooks.queue_pending_chunks();
    return result;
}

bool network_connect_start(std::string_view text)
{
    server_address address;
    if (!address_parse(text, address))
        return false;
    network_connect_cancel();
    log_info("Connecting to %s at port %i", address.host.c_str(), address.port);
    if (network_connected)
        network_disconnect();
    attempt = {};
    attempt.phase = CONNECT_RUNNING;
    attempt.text = std::string(text);
    attempt.address = std::move(address);
    attempt.started = attempt.version_started = gamestate_now();
    // A host that does not resolve would not resolve for the other version either.
    if (!request_connection(attempt.address, PROTOCOL_VERSIONS[0]))
        fail_join(std::string(CONNECT_NO_RESPONSE));
    return true;
}

network_connect_report network_connect_progress()
{
    return {attempt.phase, attempt.text, gamestate_now() - attempt.started, attempt.reason};
}

void network_connect_cancel()
{
    // The server is told at once and not waited for: the player asked to stop waiting.
    if (attempt.phase == CONNECT_RUNNING) {
        log_info("Connecting to %s cancelled", attempt.text.c_str());
        if (server_peer)
            enet_peer_disconnect_now(server_peer, 0);
        network_connected = false;
        network_joined = false;
    }
    attempt.phase = CONNECT_IDLE;
}

int network_connect(std::string_view text)
{
    if (!network_connect_start(text))
        return 0;
    while (attempt.phase == CONNECT_RUNNING) {
        network_update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const bool made = attempt.phase == CONNECT_SUCCEEDED;
    attempt.phase = CONNECT_IDLE;
    return made ? 1 : 0;
}

void network_disconnect()
{
    if (!network_connected)
        return;
    enet_peer_disconnect(server_peer, 0);
    network_connected = false;
    network_joined = false;
    ENetEvent event;
    while (true) {
        if (enet_host_service(client_host.get(), &event, DISCONNECT_WAIT_MS) <= 0) {
            enet_peer_reset(server_peer);
            return;
        }
        if (event.type == ENET_EVENT_TYPE_RECEIVE)
            enet_packet_destroy(event.packet);
        else if (event.type == ENET_EVENT_TYPE_DISCONNECT)
            return;
    }
}

// --- handlers: handshake and extensions ---

static void read_PacketChallenge(std::span<const uint8_t> payload)
{
    network_send_message(packet_challenge_reply{.data = payload});
}

static void read_PacketVersionQuery(std::span<const uint8_t>)
{
    packet_version_info info;
    info.platform = network_version_text();
    network_send_message(info);
}

static void read_PacketExtensions(std::span<const uint8_t> payload)
{
    packet_extensions offered;
    if (!packet_read(payload, offered))
        return;
    if (offered.extensions.empty()) {
        log_info("Server does not support extensions");
    } else {
        log_info("Server supports the following extensions:");
        for (const extension_record& e : offered.extensions)
            log_info("Extension 0x%02X of version %i%s", e.id, e.version,
                     e.id >= EXTENSION_PACKETLESS_FIRST ? " (which is packetless)" : "");
    }
    network_send_message(CLIENT_EXTENSIONS);
}

// --- handlers: world state ---

// A carried intel's position bytes hold its carrier, not a place.
static bool ctf_positions_plausible(const ctf_state& ctf)
{
    for (int t = 0; t < 2; t++) {
        const bool carried = ctf.intel_flags & (1 << t);
        if ((!carried && !plausible_position(ctf.intel[t].position)) || !plausible_position(ctf.base[t]))
            return false;
    }
    return true;
}

static bool tc_positions_plausible(const tc_state& tc)
{
    for (int i = 0; i < tc.count && i < int(tc.territories.size()); i++)
        if (!plausible_position(tc.territories[i].position))
            return false;
    return true;
}

static bool mode_positions_plausible(const packet_state_data& s)
{
    if (s.mode == MODE_CTF)
        return ctf_positions_plausible(s.ctf);
    return s.mode != MODE_TC || tc_positions_plausible(s.tc);
}

static void apply_state_data(const packet_state_data& s)
{
    for (int t = 0; t < 2; t++) {
        const std::size_t n = s.team_name[t].copy(teams[t].name.data(), TEAM_NAME_MAX);
        teams[t].name[n] = '\0';
        teams[t].color = s.team_color[t];
    }
    // An unknown mode is stored but keeps the previous mode data; a territory table
    // with more than 16 entries in use is refused whole.
    if (s.mode == MODE_TC && !s.mode_data_valid) {
        log_error_net("Invalid territory count %i", s.tc.count);
    } else if (!mode_positions_plausible(s)) {
        log_warn_net("PacketStateData with a position off the map: the game mode data is ignored");
    } else {
        game_mode_state.mode = s.mode;
        if (s.mode == MODE_CTF)
            game_mode_state.ctf = s.ctf;
        else if (s.mode == MODE_TC)
            game_mode_state.tc = s.tc;
        else
            log_error_net("Unknown gamemode!");
    }
    fog_color = glm::vec3(s.fog[0], s.fog[1], s.fog[2]) / 255.0f;
    local_player_id = s.player;
    player_record& me = players[local_player_id];
    local_counters.health = 100;
    local_counters.blocks = 50;
    local_counters.grenades = 3;
    local_counters.clip = static_cast<uint8_t>(weapon_magazine_size(me.weapon));
    local_counters.reserve = static_cast<uint8_t>(weapon_full_reserve(me.weapon));
    local_counters.reloading = false;
    me.block_color = DEFAULT_BLOCK_COLOR;
    map_loading = false;
    centre_message.duration = 0;
}

void read_PacketStateData(std::span<const uint8_t> payload)
{
    packet_state_data state;
    if (!packet_read(payload, state))
        return;
    apply_state_data(state);
    network_state_received = true;
    if (network_hooks.state_data_received)
        network_hooks.state_data_received();
    maptransfer_finish();
}

// A new map means a new spawn on the server's side, which may forget the player's facing.
static void read_map_start(std::span<const uint8_t> payload)
{
    read_PacketMapStart(payload);
    network_state_received = false;
    network_forget_sent();
}

// --- start-up ---

void network_init()
{
    if (enet_initialize() != 0) {
        log_fatal("Could not initialise ENet");
        std::exit(1);
    }
    client_host.reset(enet_host_create(nullptr, 1, 1, 0, 0));
    if (!client_host) {
        log_fatal("Could not create the network host");
        std::exit(1);
    }
    enet_host_compress_with_range_coder(client_host.get());
    handlers.fill(nullptr);
    network_set_handler(PACKET_CHALLENGE, read_PacketChallenge);
    network_set_handler(PACKET_VERSION_QUERY, read_PacketVersionQuery);
    network_set_handler(PACKET_EXTENSIONS, read_PacketExtensions);
    network_set_handler(PACKET_STATE_DATA, read_PacketStateData);
    network_set_handler(PACKET_MAP_START, read_map_start);
    network_set_handler(PACKET_MAP_CHUNK, read_PacketMapChunk);
}

void network_shutdown()
{
    network_disconnect();
    client_host.reset();
    enet_deinitialize();
}
