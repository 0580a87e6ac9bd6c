// The one connection to a game server over ENet: connecting, the per-frame service that
// dispatches every received message to its handler and sends the local player's changed
// input, traffic statistics, disconnecting. Main thread only; owns the client host, the
// server peer, the handler table and the outbox the handlers fill.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "protocol/packets.h"
#include "world/outbox.h"

constexpr int TRAFFIC_SECONDS = 40;

struct traffic_entry {
    int32_t outgoing = 0;  // bytes
    int32_t incoming = 0;
    int32_t ping = 0;  // milliseconds
};

extern bool network_connected;
extern bool network_joined;  // set by the local spawn, cleared by a map start and a disconnect
// Our own state data arrived since the last connect or map start. Servers list the players
// already in the game before it, so only players after it are new arrivals.
extern bool network_state_received;
// Entry 0 is the second in progress, entry 1 the last complete one, 39 the oldest.
extern std::array<traffic_entry, TRAFFIC_SECONDS> network_traffic;

using packet_handler = void (*)(std::span<const uint8_t> payload);

// Calls into modules that come later; each may stay null.
struct network_hook_table {
    void (*queue_pending_chunks)();  // end of every update: hand marked chunks to the mesh workers
    void (*rebuild_all_chunks)();    // game_map was replaced
    void (*show_server_list)();      // the server dropped the connection
    void (*map_started)();           // PacketMapStart: the camera goes to the overview
    // After the state part of PacketStateData: intro sound, camera overview, team menu.
    void (*state_data_received)();
};
extern network_hook_table network_hooks;

// Initialises ENet, creates the client host (1 peer, 1 channel, range coder) and fills the
// handler table. Fatal when ENet cannot start.
void network_init();
void network_shutdown();

// 1 when the address parses (address_parse) and the server answers (protocol version
// 3, else 4), 0 otherwise. The server's first messages are handled before it returns.
// Blocks for the whole attempt; the command line uses it, before the first frame.
int network_connect(std::string_view address);

// The same connection made a step per frame, so that the window stays alive: the
// attempt advances inside network_update and is read with network_connect_progress.
enum network_connect_phase { CONNECT_IDLE, CONNECT_RUNNING, CONNECT_SUCCEEDED, CONNECT_FAILED };

struct network_connect_report {
    network_connect_phase phase = CONNECT_IDLE;
    std::string address;  // as the caller gave it
    float seconds = 0;    // since the attempt started, over both protocol versions
    std::string reason;   // CONNECT_FAILED: the reason text of the last version tried
};

// False, with nothing started, when the text is no server address. An existing connection
// is closed first.
bool network_connect_start(std::string_view address);
network_connect_report network_connect_progress();
// Drops the attempt in progress, or forgets a finished one's result.
void network_connect_cancel();
// The reason text of a failed attempt that never got a server's reason.
inline constexpr std::string_view CONNECT_NO_RESPONSE = "No response";

// What the handlers asked of the layers above (sounds, chat and kill-feed lines) since
// the frame loop last emptied it; the loop drains it after network_update.
world_outbox& network_outbox();

// Once per frame after drawing; 0 when the server disconnected during this call, else 1.
// Also advances a connection attempt; a server that drops an attempt fails the attempt
// (network_connect_progress) without opening the server list.
int network_update();

// Every change-driven report (keys, tool, position, orientation, colour) goes out again in
// the next frame: a server may reset what it knows of the player at a spawn or a map start.
void network_forget_sent();

void network_disconnect();

// Queues id + payload reliably on channel 0; nothing when not connected.
void network_send(uint8_t id, std::span<const uint8_t> payload);

template <class T>
void network_send_message(const T& message)
{
    network_send(T::id, packet_payload(message));
}

// A whole received packet (id byte first) through the handler table, as the service does.
void network_dispatch(std::span<const uint8_t> packet);
void network_set_handler(uint8_t id, packet_handler handler);

// The text of a disconnect event's reason code; "Unknown" for codes without one.
std::string_view network_reason_text(uint32_t code);

// Kept (cut to 16 characters) and shown instead of the code's text at the next disconnect;
// set by a system chat message from player 255.
void network_set_disconnect_reason(std::string_view text);

// The text of PacketVersionInfo: "Voxelrift (<platform>) <revision>".
std::string network_version_text();

// The state part of the world state: teams, mode, fog, the local player's slot and
// counters; then the map that the chunks carried is put in place.
void read_PacketStateData(std::span<const uint8_t> payload);
