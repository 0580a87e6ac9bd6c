// The state of a game as the server describes it: the 256 player slots, the local
// player's private counters, the teams, the game-mode objectives, the fog colour, the chat
// and kill-feed lines and the centre message; the clock and a random engine per thread.
// Main thread only, but for the clock and the engines; owns these records.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <string_view>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "protocol/packets.h"

// Protocol space uses the map's axes (x and y across, z downward from the sky); world space
// keeps the height second and upward: world (x, y, z) = protocol (x, 63 - z, y).
inline glm::vec3 world_from_protocol(glm::vec3 p)
{
    return {p.x, 63.0f - p.z, p.y};
}

inline glm::vec3 protocol_from_world(glm::vec3 w)
{
    return {w.x, w.z, 63.0f - w.y};
}

// Directions, orientations and velocities turn the same way, without the offset.
inline glm::vec3 world_direction_from_protocol(glm::vec3 p)
{
    return {p.x, -p.z, p.y};
}

inline glm::vec3 protocol_direction_from_world(glm::vec3 w)
{
    return {w.x, w.z, -w.y};
}

constexpr int PLAYER_COUNT = 256;

enum weapon_ids : uint8_t { WEAPON_RIFLE = 0, WEAPON_SMG = 1, WEAPON_SHOTGUN = 2 };
enum tool_ids : uint8_t { TOOL_SPADE = 0, TOOL_BLOCK = 1, TOOL_GUN = 2, TOOL_GRENADE = 3 };

// Bits of player_record::keys, as they travel in PacketKeys.
enum key_bits : uint8_t {
    KEY_BIT_FORWARD = 1 << 0,
    KEY_BIT_BACKWARD = 1 << 1,
    KEY_BIT_LEFT = 1 << 2,
    KEY_BIT_RIGHT = 1 << 3,
    KEY_BIT_JUMP = 1 << 4,
    KEY_BIT_CROUCH = 1 << 5,
    KEY_BIT_SNEAK = 1 << 6,
    KEY_BIT_SPRINT = 1 << 7,
};
enum button_bits : uint8_t { BUTTON_BIT_PRIMARY = 1 << 0, BUTTON_BIT_SECONDARY = 1 << 1 };

// Block colour of a freshly spawned player and of every slot after a map start.
constexpr std::array<uint8_t, 3> DEFAULT_BLOCK_COLOR = {111, 111, 111};

// Vectors are in world space (height upward), except inside the physics step.
struct player_record {
    std::array<char, 17> name{};
    glm::vec3 position;
    glm::vec3 orientation;
    glm::vec3 shown_orientation;  // smoothed for drawing remote players
    glm::vec3 muzzle_position;    // placed by the tool step while the player holds a gun
    glm::vec3 muzzle_direction;
    float shot_time = 0;
    int32_t clip = 0;
    int32_t reserve = 0;
    float tool_animation_time = 0;
    std::array<uint8_t, 2> tool_animation{};  // [1] names the animation kind
    int32_t score = 0;
    uint8_t team = 0;
    uint8_t weapon = 0;
    uint8_t tool = 0;
    uint8_t alive = 0;
    uint8_t connected = 0;
    float tool_use_time = 0;
    float tool_switch_time = 0;
    float raise_time = 0;
    uint8_t raising = 0;
    std::array<uint8_t, 3> block_color{};  // red, green, blue
    uint8_t keys = 0;
    uint8_t buttons = 0;
    float primary_time = 0;
    float secondary_time = 0;
    uint8_t jump_request = 0;
    uint8_t airborne = 0;
    uint8_t wading = 0;
    float landing_time = 0;
    glm::vec3 velocity;  // world units per 1/60 s tick
    glm::vec3 view_position;
    float footstep_time = 0;
    float walk_time = 0;
    uint8_t walk_phase = 0;
};

extern std::array<player_record, PLAYER_COUNT> players;
extern uint8_t local_player_id;

// The local player's private state, kept outside its slot.
struct local_counters_record {
    uint8_t health = 0;
    uint8_t blocks = 0;
    uint8_t grenades = 0;
    uint8_t clip = 0;
    uint8_t reserve = 0;
    uint8_t previous_tool = 0;
    bool reloading = false;
    float reload_start = 0;
    float damage_time = 0;
    glm::vec2 damage_source{};  // world x and z
    float death_time = 0;
    uint8_t respawn_delay = 0;
    uint8_t countdown_shown = 0;
};

extern local_counters_record local_counters;

// Time of the local player's last shot: the weapons set it, the first-person kick and the
// sight's zoom read it.
extern float local_last_shot_time;

// Weapon tables; any value other than 0, 1, 2 gives 0 (and "").
int weapon_magazine_size(int weapon);
int weapon_full_reserve(int weapon);
std::string_view weapon_name(int weapon);

struct team_record {
    std::array<char, 11> name{};
    std::array<uint8_t, 3> color{};  // red, green, blue
};

extern std::array<team_record, 2> teams;

// The team's name, or "Spectator" for any value other than 0 and 1.
std::string_view team_name(int team);

// Only the data of the current mode is meaningful; the other keeps whatever it last held.
struct game_mode_record {
    uint8_t mode = MODE_CTF;
    ctf_state ctf;
    tc_state tc;
};

extern game_mode_record game_mode_state;

struct capture_progress_record {
    uint8_t territory = 0;
    uint8_t team = 0;
    float progress = 0;
    float rate = 0;
    float receipt_time = 0;
};

extern capture_progress_record capture_progress;

constexpr glm::vec3 DEFAULT_FOG_COLOR = {0.5f, 0.9098f, 1.0f};

// Red, green, blue in 0..1; fog and sky.
extern glm::vec3 fog_color;

// --- text channels ---

enum text_channels { CHANNEL_CHAT = 0, CHANNEL_KILLFEED = 1, CHANNEL_COUNT = 2 };
constexpr int CHANNEL_LINES = 10;
constexpr std::size_t TEXT_LINE_MAX = 255;

// Colours of lines and the centre message: red in bits 0-7, green 8-15, blue 16-23.
constexpr uint32_t TEXT_RED = 0x0000FF;
constexpr uint32_t TEXT_YELLOW = 0x00FFFF;
constexpr uint32_t TEXT_WHITE = 0xFFFFFF;
constexpr uint32_t TEXT_BLACK = 0x000000;

struct text_line {
    std::array<char, TEXT_LINE_MAX + 1> text{};
    uint32_t color = 0;
    float time = 0;
};

// Slot 1 is the newest line, slot 9 the oldest; slot 0 is unused here.
extern std::array<std::array<text_line, CHANNEL_LINES>, CHANNEL_COUNT> text_channel;

struct centre_message_record {
    std::array<char, TEXT_LINE_MAX + 1> text{};
    uint32_t color = 0;
    float duration = 0;  // seconds; 0 hides it
    float start = 0;
};

extern centre_message_record centre_message;

// Moves the older lines down one slot (the oldest is lost) and puts the text, cut to 255
// characters, in slot 1 with the current time (or the time given). Chat lines are also logged.
void chat_add(int channel, uint32_t color, std::string_view text);
void chat_add_at(int channel, uint32_t color, std::string_view text, float time);

void centre_message_show(std::string_view text, uint32_t color, float seconds);

// --- slots ---

// Clears what moves a player: velocity, jump request, airborne, wading, keys and buttons.
void player_stop_motion(player_record& p);

// What a spawn and a PacketPlayerInfo both reset: the motion stopped, alive and connected set.
void player_reset(player_record& p);
void player_reset_slot(uint8_t player);

// Starts a new game: every slot free and reset, teams empty, mode 0, default fog, no lines.
void gamestate_reset();

// --- clock ---

// Seconds on the application clock, as the single-precision floats that time stamps are.
// The window library's timer once the window module sets it; until then a steady clock
// started with the program.
float gamestate_now();
using clock_function = double (*)();
void gamestate_set_clock(clock_function clock);

// --- chance ---

// The calling thread's engine for the world's random draws (effects, footsteps). Each thread
// starts from the same fixed seed; the seed call restarts only the calling thread's engine.
std::mt19937& gamestate_random();
void gamestate_seed_random(uint32_t seed);
