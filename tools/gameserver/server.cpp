/*
 * Runs the networked side of a match on one ENet host. Each accepted peer gets a slot that indexes
 * both the peer table and the match's players, and its stage moves from challenge to map transfer
 * to in game. Received packets are decoded and turned into calls on the match, whose resulting
 * events collect in its outbox; a flush then sends them to the slots they are meant for, or holds
 * block edits back for clients still waiting for the map. A successful start comes first, then
 * poll is called repeatedly: it handles network events, checks deadlines, advances the match and
 * sends. All times are seconds on a steady clock that starts when the server object is
 * constructed.
 */
#include "server.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

#include <enet/enet.h>
#include <nlohmann/json.hpp>

#include "bots.h"
#include "base/log.h"
#include "serverkit.h"

namespace {

// The client connects with protocol version 3 first and falls back to 4; this server
// speaks 3.
constexpr uint32_t ACCEPTED_VERSION = 3;
// Disconnect reasons as the client names them.
constexpr uint32_t REASON_WRONG_PROTOCOL = 3;
constexpr uint32_t REASON_SERVER_FULL = 4;
constexpr uint32_t REASON_SHUTDOWN = 5;
constexpr uint32_t REASON_KICKED = 10;

constexpr double HANDSHAKE_SECONDS = 10.0;
// How long a long map start waits for the client's PacketMapCached before the chunks go.
constexpr double MAP_CACHED_WAIT = 5.0;
constexpr std::size_t MAP_CHUNK_SIZE = 8192;
constexpr double STATES_INTERVAL = 0.1;
constexpr int STOP_WAIT_MS = 500;
// A spare peer, so that a client arriving at a full server hears "Server full".
constexpr std::size_t PEER_SLACK = 1;
constexpr std::size_t LAN_NAME_MAX = 31;
constexpr std::size_t LAN_MAP_MAX = 20;

// The extensions this server offers: 0x00 brings PacketPlayerStats; 0xC0 and 0xC1 change
// existing messages.
constexpr std::array<extension_record, 3> OFFERED_EXTENSIONS = {{{0x00, 1}, {0xC0, 1}, {0xC1, 1}}};

// An accepted client goes from CHALLENGE to MAP_CACHED to IN_GAME. FREE marks an unused slot and
// also a client that has been told to leave but whose disconnect event has not come yet.
enum peer_stage { STAGE_FREE, STAGE_CHALLENGE, STAGE_MAP_CACHED, STAGE_IN_GAME };

// One per player slot. The peer pointer stays set from the accepted connect until the disconnect
// event, whatever the stage, so test it, not the stage, to learn whether a connection is still
// there.
struct peer_record {
    ENetPeer* peer = nullptr;
    peer_stage stage = STAGE_FREE;
    std::vector<uint8_t> challenge;
    // Belongs to the current stage: the limit for the challenge reply, then for the map-cached
    // answer. It is not looked at in the other stages.
    double deadline = 0;
    // Filled when the map is announced and kept until it is known whether the client needs the
    // chunks.
    std::vector<uint8_t> compressed_map;
    // Block edits made after this client's copy of the map was taken; replayed once the
    // client holds the map, which replaces whatever it had when the state data arrives.
    std::vector<std::vector<uint8_t>> backlog;
};

void enet_ready()
{
    // The static initialiser runs enet_initialize once per process, however many servers are
    // started; a failure is logged again at each start.
    static const bool ready = enet_initialize() == 0;
    if (!ready)
        log_error("ENet could not be initialised");
}

void send_bytes(ENetPeer* peer, const std::vector<uint8_t>& packet, bool reliable = true)
{
    // ENet copies the bytes here, so the caller's vector may be a temporary. Everything goes out
    // on channel 0, which keeps reliable packets in the order they were sent; the map transfer
    // depends on that.
    ENetPacket* p = enet_packet_create(packet.data(), packet.size(), reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
    // ENet takes over the packet only when the send succeeds; after a failure it is still ours to
    // destroy.
    if (p && enet_peer_send(peer, 0, p) != 0)
        enet_packet_destroy(p);
}

template <class T>
void send_message(ENetPeer* peer, const T& message)
{
    send_bytes(peer, packet_encode(message));
}

// The first byte of an encoded packet is its message id. These two kinds change the map, so a
// client that is still waiting for its map must not miss them.
bool is_block_edit(const std::vector<uint8_t>& packet)
{
    return !packet.empty() && (packet[0] == PACKET_BLOCK_EDIT || packet[0] == PACKET_BLOCK_SEGMENT);
}

}  // namespace

// Slot numbers are shared: peers[i] and match.players[i] are the same client. The match keeps a
// pointer to the map in this struct, and the LAN callback keeps one to the struct itself, so it
// has to stay at one address.
struct game_server::state {
    server_options options;
    ENetHost* host = nullptr;
    voxel_map map;  // the match plays on it and edits it
    match_state match;
    std::array<peer_record, MATCH_PLAYERS> peers;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    double last_tick = 0;
    double next_states = 0;
    std::mt19937 random;

    double now() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }

    // Gives MATCH_NOBODY for a peer that was refused in on_connect, since such a peer never enters
    // the table. Callers use that to ignore its later events.
    int slot_of(const ENetPeer* peer) const
    {
        for (int slot = 0; slot < MATCH_PLAYERS; slot++)
            if (peers[slot].peer == peer)
                return slot;
        return MATCH_NOBODY;
    }

    std::string lan_reply() const
    {
        int current = 0;
        for (const match_player& p : match.players)
            current += p.connected ? 1 : 0;
        // The client keeps 31 characters of the name and 20 of the map's; the answer must fit
        // one 512-byte datagram.
        const nlohmann::json reply = {{"name", options.name.substr(0, LAN_NAME_MAX)},
                                      {"game_mode", "ctf"},
                                      {"map", options.map_name.substr(0, LAN_MAP_MAX)},
                                      {"players_current", current},
                                      {"players_max", MATCH_PLAYERS}};
        // The cuts above count bytes and may split a UTF-8 character; the replace handler
        // substitutes the broken part, where the default one would throw.
        return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }

    // --- the opening: handshake, map, state ---

    void on_connect(ENetPeer* peer)
    {
        if (peer->eventData != ACCEPTED_VERSION) {
            log_info("Refusing a client of protocol version %u", peer->eventData);
            // The later form lets queued packets go out before the disconnect. The peer has no
            // slot, so nothing has to be undone when its disconnect event arrives.
            enet_peer_disconnect_later(peer, REASON_WRONG_PROTOCOL);
            return;
        }
        // The match hands out the slot, and it is given back only in on_disconnect, so a client
        // that was kicked holds its slot until ENet reports it gone.
        const int slot = match_connect(match);
        if (slot == MATCH_NOBODY) {
            enet_peer_disconnect_later(peer, REASON_SERVER_FULL);
            return;
        }
        peer_record& r = peers[slot];
        r = {};
        r.peer = peer;
        r.stage = STAGE_CHALLENGE;
        r.deadline = now() + HANDSHAKE_SECONDS;
        for (int i = 0; i < 4; i++)
            r.challenge.push_back(uint8_t(random()));
        log_info("Client %d connected", slot);
        send_message(peer, packet_version_query{});
        send_message(peer, packet_extensions{.extensions = {OFFERED_EXTENSIONS.begin(), OFFERED_EXTENSIONS.end()}});
        send_message(peer, packet_challenge{.data = r.challenge});
    }

    // Takes a snapshot of the map as it is now and announces it. The backlog starts empty at the
    // same moment, so the snapshot plus the backlog always adds up to the current map. The
    // announced size is that of the compressed stream, while the CRC covers the uncompressed
    // bytes.
    void start_map(int slot)
    {
        peer_record& r = peers[slot];
        std::vector<uint8_t> vxl;
        voxel_map_encode(match.map, vxl);
        r.compressed_map = serverkit_zlib_compress(vxl);
        r.backlog.clear();
        r.stage = STAGE_MAP_CACHED;
        r.deadline = now() + MAP_CACHED_WAIT;
        send_message(r.peer, packet_map_start{.size = uint32_t(r.compressed_map.size()),
                                              .has_crc = true,
                                              .crc = serverkit_map_crc(vxl),
                                              .name = options.map_name});
    }

    // Ends the transfer, with the chunks or without them when the client already holds the map.
    // The order matters: chunks, state data, existing players, then the held-back edits, which
    // must land on the finished map.
    void finish_map(int slot, bool send_chunks)
    {
        peer_record& r = peers[slot];
        // The last chunk carries the remainder: 20000 compressed bytes go out as 8192, 8192 and
        // 3616.
        if (send_chunks)
            for (std::size_t at = 0; at < r.compressed_map.size(); at += MAP_CHUNK_SIZE) {
                const std::size_t n = std::min(MAP_CHUNK_SIZE, r.compressed_map.size() - at);
                send_message(r.peer, packet_map_chunk{.data = std::span(r.compressed_map).subspan(at, n)});
            }
        r.compressed_map = {};
        send_message(r.peer, match_state_packet(match, slot));
        for (const std::vector<uint8_t>& packet : match_existing_players(match, slot))
            send_bytes(r.peer, packet);
        for (const std::vector<uint8_t>& packet : r.backlog)
            send_bytes(r.peer, packet);
        r.backlog = {};
        // From here on flush_outbox sends to this client directly instead of filling the backlog.
        r.stage = STAGE_IN_GAME;
        log_info("Client %d has the map", slot);
    }

    void check_deadlines()
    {
        const double t = now();
        for (int slot = 0; slot < MATCH_PLAYERS; slot++) {
            peer_record& r = peers[slot];
            // The stage is set to FREE but the record keeps its peer. That stops a second kick on
            // the next poll, makes further handshake replies count for nothing, and still lets
            // on_disconnect find the slot.
            if (r.stage == STAGE_CHALLENGE && t > r.deadline) {
                log_warn("Client %d did not answer the challenge", slot);
                enet_peer_disconnect_later(r.peer, REASON_KICKED);
                r.stage = STAGE_FREE;
            } else if (r.stage == STAGE_MAP_CACHED && t > r.deadline) {
                finish_map(slot, true);
            }
        }
    }

    void on_disconnect(ENetPeer* peer)
    {
        const int slot = slot_of(peer);
        if (slot == MATCH_NOBODY)
            return;
        log_info("Client %d disconnected", slot);
        // Clearing the record before the match is told means the messages about this departure are
        // not sent to the peer that left.
        peers[slot] = {};
        match_disconnect(match, slot);
    }

    // --- received messages ---

    void on_handshake(int slot, uint8_t id, std::span<const uint8_t> payload)
    {
        peer_record& r = peers[slot];
        if (id == PACKET_CHALLENGE_REPLY && r.stage == STAGE_CHALLENGE) {
            // Compares length as well as content, so a reply that is too short or too long fails
            // too.
            if (std::ranges::equal(payload, r.challenge)) {
                start_map(slot);
            } else {
                log_warn("Client %d answered the challenge wrongly", slot);
                enet_peer_disconnect_later(r.peer, REASON_WRONG_PROTOCOL);
                r.stage = STAGE_FREE;
            }
        } else if (id == PACKET_MAP_CACHED && r.stage == STAGE_MAP_CACHED) {
            packet_map_cached cached;
            // An unreadable answer changes nothing; the deadline then sends the chunks.
            if (packet_read(payload, cached))
                finish_map(slot, cached.cached == 0);
        } else if (id == PACKET_VERSION_INFO) {
            packet_version_info info;
            if (packet_read(payload, info))
                log_info("Client %d runs %c %u.%u.%u on %s", slot, info.client, info.major, info.minor, info.revision,
                         info.platform.c_str());
        }
    }

    // Game messages name their player; the slot of the peer is used whatever they say.
    void on_game(int slot, uint8_t id, std::span<const uint8_t> payload)
    {
        switch (id) {
        case PACKET_POSITION:
            if (packet_position m; packet_read(payload, m))
                match_set_position(match, slot, m.position);
            break;
        case PACKET_ORIENTATION:
            if (packet_orientation m; packet_read(payload, m))
                match_set_orientation(match, slot, m.orientation);
            break;
        case PACKET_KEYS:
            if (packet_keys m; packet_read(payload, m))
                match_set_keys(match, slot, m.keys);
            break;
        case PACKET_BUTTONS:
            if (packet_buttons m; packet_read(payload, m))
                match_set_buttons(match, slot, m.buttons);
            break;
        case PACKET_SHOT_HIT:
            if (packet_shot_hit m; packet_read(payload, m))
                match_hit(match, slot, m.target, m.part);
            break;
        case PACKET_GRENADE_THROWN:
            if (packet_grenade_thrown m; packet_read(payload, m))
                match_grenade(match, slot, m.fuse, m.position, m.velocity);
            break;
        case PACKET_TOOL_SELECT:
            if (packet_tool_select m; packet_read(payload, m))
                match_set_tool(match, slot, m.tool);
            break;
        case PACKET_BLOCK_COLOR:
            if (packet_block_color m; packet_read(payload, m))
                match_set_block_color(match, slot, m.color);
            break;
        default:
            on_game_rest(slot, id, payload);
            break;
        }
    }

    void on_game_rest(int slot, uint8_t id, std::span<const uint8_t> payload)
    {
        switch (id) {
        case PACKET_PLAYER_INFO:
            if (packet_player_info m; packet_read(payload, m))
                match_join(match, slot, m.team, m.weapon, m.name, m.color);
            break;
        case PACKET_BLOCK_EDIT:
            // Blasts come from grenades that the server itself explodes.
            if (packet_block_edit m; packet_read(payload, m) && m.action != MATCH_GRENADE_BLAST)
                match_block_edit(match, slot, m.action, {m.x, m.y, m.z});
            break;
        case PACKET_BLOCK_SEGMENT:
            if (packet_block_segment m; packet_read(payload, m))
                match_block_line(match, slot, {m.start[0], m.start[1], m.start[2]}, {m.end[0], m.end[1], m.end[2]});
            break;
        case PACKET_CHAT:
            if (packet_chat m; packet_read(payload, m))
                match_chat(match, slot, m.type, m.text);
            break;
        case PACKET_RELOAD:
            match_reload(match, slot);
            break;
        case PACKET_TEAM_CHANGE:
            if (packet_team_change m; packet_read(payload, m))
                match_change_team(match, slot, m.team);
            break;
        case PACKET_CHANGE_WEAPON:
            if (packet_change_weapon m; packet_read(payload, m))
                match_change_weapon(match, slot, m.weapon);
            break;
        default:
            on_handshake(slot, id, payload);
            break;
        }
    }

    void on_receive(const ENetEvent& event)
    {
        const int slot = slot_of(event.peer);
        // The length check has to come before the first byte is read as the message id.
        if (slot == MATCH_NOBODY || event.packet->dataLength == 0)
            return;
        const std::span<const uint8_t> bytes(event.packet->data, event.packet->dataLength);
        // Before the client is in game only handshake messages are looked at, so it cannot act in
        // the match while the map is on its way.
        if (peers[slot].stage == STAGE_IN_GAME)
            on_game(slot, bytes[0], bytes.subspan(1));
        else
            on_handshake(slot, bytes[0], bytes.subspan(1));
    }

    // --- sending what the rules produced ---

    bool reaches(const match_event& e, int slot) const
    {
        switch (e.audience) {
        case MATCH_TO_ALL:
            return true;
        case MATCH_TO_ALL_BUT:
            return slot != e.player;
        case MATCH_TO_PLAYER:
            return slot == e.player;
        case MATCH_TO_TEAM:
            return match.players[slot].joined && match.players[slot].team == e.player;
        }
        return false;
    }

    // Sends each event in the order the match produced it. Clients waiting for the map get block
    // edits put aside; other events are dropped for them, because the state data sent at the end
    // of the transfer describes the match as it is then.
    void flush_outbox()
    {
        for (const match_event& e : match.outbox) {
            for (int slot = 0; slot < MATCH_PLAYERS; slot++) {
                peer_record& r = peers[slot];
                if (r.stage == STAGE_IN_GAME && reaches(e, slot))
                    send_bytes(r.peer, e.packet);
                else if (r.stage == STAGE_MAP_CACHED && is_block_edit(e.packet))
                    r.backlog.push_back(e.packet);
            }
        }
        match.outbox.clear();
    }

    // One encoded packet serves all clients. It is sent unreliably, since a lost one is soon
    // replaced by the next.
    void send_states()
    {
        const std::vector<uint8_t> states = match_player_states(match);
        for (const peer_record& r : peers)
            if (r.stage == STAGE_IN_GAME)
                send_bytes(r.peer, states, false);
    }

    void advance()
    {
        const double t = now();
        const double dt = t - last_tick;
        last_tick = t;
        // The outbox is flushed after all three steps, so what they produce goes out in the same
        // poll.
        bots_step(match, dt);
        match_move(match, dt);
        match_tick(match, dt);
        flush_outbox();
        if (t >= next_states) {
            send_states();
            // Keeps a steady 0.1 s rhythm without piling up missed sends: if one was due at 1.0, a
            // poll at 1.03 sets the next to 1.1, but a poll at 1.5 sets it to 1.5.
            next_states = std::max(next_states + STATES_INTERVAL, t);
        }
    }
};

game_server::game_server() : s_(std::make_unique<state>()) {}

game_server::~game_server()
{
    // There is no host if start was never called or failed.
    if (!s_->host)
        return;
    // Must precede the destruction of the host, and also ends the use of the callback that points
    // into the state.
    serverkit_forget_host(s_->host);
    enet_host_destroy(s_->host);
}

bool game_server::start(server_options options)
{
    enet_ready();
    s_->options = std::move(options);
    voxel_map_free(&s_->map);
    if (!voxel_map_create(&s_->map, MAP_SIZE_X, MAP_SIZE_Y, MAP_SIZE_Z, s_->options.map_vxl.data(),
                          s_->options.map_vxl.size())) {
        log_error("The map could not be read as a %ux%ux%u VXL map", MAP_SIZE_X, MAP_SIZE_Y, MAP_SIZE_Z);
        return false;
    }
    s_->options.map_vxl = {};
    // The match gets the address of the map, so the map has to be loaded first.
    match_init(s_->match, &s_->map, s_->options.rules, s_->options.seed);
    s_->random.seed(s_->options.seed);

    ENetAddress address{};
    if (enet_address_set_host(&address, s_->options.address.c_str()) != 0) {
        log_error("Cannot resolve the address %s", s_->options.address.c_str());
        return false;
    }
    address.port = enet_uint16(s_->options.port);
    // One channel, and zero for both bandwidths, which means no limit.
    s_->host = enet_host_create(&address, MATCH_PLAYERS + PEER_SLACK, 1, 0, 0);
    if (!s_->host) {
        log_error("Cannot listen on %s port %d", s_->options.address.c_str(), s_->options.port);
        return false;
    }
    // The client must use the same range coder, or neither side can read the other's packets.
    enet_host_compress_with_range_coder(s_->host);
    state* s = s_.get();
    serverkit_answer_queries(s_->host, [s] { return s->lan_reply(); });
    // The clock has been running since construction; without this the first advance would step the
    // match over all the time spent before now.
    s_->last_tick = s_->now();
    s_->next_states = s_->last_tick;
    log_info("Listening on %s port %d", s_->options.address.c_str(), port());
    return true;
}

int game_server::port() const
{
    // Taken from the host, not from the options, because the port asked for may be 0.
    return s_->host ? s_->host->address.port : 0;
}

// Call only after start has returned true; the host is used without a check.
void game_server::poll(int timeout_ms)
{
    ENetEvent event;
    int wait = timeout_ms;
    while (enet_host_service(s_->host, &event, enet_uint32(wait)) > 0) {
        // Only the first call may wait. The rest drain what has already arrived, so the match is
        // not held up by a steady flow of packets trickling in.
        wait = 0;
        switch (event.type) {
        case ENET_EVENT_TYPE_CONNECT:
            s_->on_connect(event.peer);
            break;
        case ENET_EVENT_TYPE_RECEIVE:
            s_->on_receive(event);
            // ENet hands received packets over to the caller. The handlers read straight from its
            // bytes, so it is destroyed only after they return.
            enet_packet_destroy(event.packet);
            // Flushing before the next event keeps edits and map copies apart: a copy taken in a
            // later event already contains this edit, and the edit does not also end up in that
            // client's backlog.
            s_->flush_outbox();
            break;
        case ENET_EVENT_TYPE_DISCONNECT:
            s_->on_disconnect(event.peer);
            s_->flush_outbox();
            break;
        default:
            break;
        }
    }
    // Runs before the match advances, so a client whose transfer ends here already receives this
    // step's events directly.
    s_->check_deadlines();
    s_->advance();
    // Sends the queued packets now rather than at the next poll.
    enet_host_flush(s_->host);
}

void game_server::stop()
{
    if (!s_->host)
        return;
    bool any = false;
    for (peer_record& r : s_->peers) {
        if (r.peer) {
            // Unlike the later form, this discards packets still queued for the peer, so the
            // goodbye is not delayed by an unfinished map transfer.
            enet_peer_disconnect(r.peer, REASON_SHUTDOWN);
            any = true;
        }
    }
    ENetEvent event;
    const double until = s_->now() + STOP_WAIT_MS / 1000.0;
    // Ends when every slot is empty, after half a second, or on an ENet error. A quiet 50 ms
    // returns 0 with an event of type none, and the loop goes on.
    while (any && s_->now() < until && enet_host_service(s_->host, &event, 50) >= 0) {
        if (event.type == ENET_EVENT_TYPE_RECEIVE)
            enet_packet_destroy(event.packet);
        // Clears the record, which is what lets the check below see that the client has gone.
        if (event.type == ENET_EVENT_TYPE_DISCONNECT)
            s_->on_disconnect(event.peer);
        any = std::ranges::any_of(s_->peers, [](const peer_record& r) { return r.peer != nullptr; });
    }
}

// Events that a caller's changes leave in the outbox are sent by the next flush inside poll.
match_state& game_server::match()
{
    return s_->match;
}

int game_server::clients_in_game() const
{
    return int(std::ranges::count_if(s_->peers, [](const peer_record& r) { return r.stage == STAGE_IN_GAME; }));
}
