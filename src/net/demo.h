// Demos: recording every packet of a game to a file and playing it back later through the
// same handlers, with no server. Recording hooks into the network's receive and send paths;
// playback drives the world from the recorded packets at their recorded times. Main thread
// only.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// --- recording ---
struct demo_source {
    std::string server_address;  // as joined, e.g. "vxr://127.0.0.1:32887"
    std::string server_name;     // may be empty
};
// Opens demos/YYYY-MM-DD_HH-MM-SS_<safe map name>.vxrdemo (the folder is made when missing),
// writes the header and, when a game is already in progress, the map as it is now and a
// synthetic opening built from the game state. False (with a WARN and the reason in
// demo_record_error()) when the file cannot be made. Before the connect's first state data
// the file waits for it (it names the local player); during a later map transfer, for the
// game that the transfer brings, which demo_record_update then records as an opening.
bool demo_record_start(const demo_source& source);
void demo_record_stop();            // flushes and closes; nothing when not recording
bool demo_is_recording();
std::string demo_record_path();     // of the recording in progress or the last one
std::string demo_record_error();    // why the last recording stopped or failed; empty if none
// The network calls these for every packet received from the server (id byte first) and
// for every packet the client sends (the local player's own movement, look, tool, colour...)
// so that playback can show the recording player's view.
void demo_record_received(std::span<const uint8_t> packet);
void demo_record_sent(std::span<const uint8_t> packet);
// Once per frame: flushes at least once a second; a write error (a full disk) stops the
// recording and sets demo_record_error(); never throws, never stops the game.
void demo_record_update();

// --- playback ---
// Reads the whole file (up to its last good record), ends a live game and its recording,
// resets the game to a fresh state and starts playing at time 0. False with the reason in demo_play_stop_reason() when not even
// the header is readable.
bool demo_play_open(const std::string& path);
// The same for a demo file's bytes already in memory.
bool demo_play_open_bytes(std::span<const uint8_t> file);
bool demo_is_playing();
// Advances the demo clock by frame_seconds * speed (nothing while paused) and dispatches
// every record that falls due through the handlers; nothing is sent anywhere.
void demo_play_update(double frame_seconds);
void demo_play_set_paused(bool paused);
bool demo_play_paused();
void demo_play_set_speed(float speed);   // one of 0.25, 0.5, 1, 2, 4, 8
float demo_play_speed();
// Forwards: dispatches up to the target. Backwards: replays from the start with drawing off
// (the chunks are rebuilt once at the end) until the target, with every network hook off on
// the way. Either way the sounds on the way are dropped, of the chat and kill-feed lines only
// those that the channels still show are kept, and grenades that went off before the target
// are never thrown. A target past the end goes to the end.
void demo_play_seek(uint32_t target_ms);
uint32_t demo_play_time_ms();
uint32_t demo_play_length_ms();
std::vector<uint32_t> demo_play_kill_times_ms();  // times of PacketKillAction records
uint8_t demo_play_recording_player();             // the local player's id in the header
// Empty while the demo plays well; after a bad or cut record, why playback stopped there
// ("The demo ends early at 12.3 s: the file is cut short" etc.). The end of a good file is
// not a stop reason.
std::string demo_play_stop_reason();
void demo_play_close();

// A map name as a file name takes it: letters, digits and dashes, the rest as '_', at most
// 32 characters, "unnamed" when nothing is left.
std::string demo_safe_map_name(std::string_view name);
