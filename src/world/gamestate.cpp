/*
 * Holds the state of the one running game as globals, with the few operations that keep it
 * consistent. Text is cut to fit its array and always ends in a zero byte. Time stamps come from
 * one replaceable clock, and random draws from an engine that belongs to the calling thread.
 */
#include "world/gamestate.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/log.h"

std::array<player_record, PLAYER_COUNT> players;
uint8_t local_player_id = 0;
local_counters_record local_counters;
float local_last_shot_time = 0;
std::array<team_record, 2> teams;
game_mode_record game_mode_state;
capture_progress_record capture_progress;
glm::vec3 fog_color = DEFAULT_FOG_COLOR;
std::array<std::array<text_line, CHANNEL_LINES>, CHANNEL_COUNT> text_channel;
centre_message_record centre_message;

// --- weapon tables ---

namespace {

struct weapon_entry {
    int magazine;
    int reserve;
    std::string_view name;
};

constexpr std::array<weapon_entry, 3> weapon_table = {{
    {10, 50, "Rifle"},
    {30, 120, "SMG"},
    {6, 48, "Shotgun"},
}};

// The one range check for the weapon tables: null for an unknown number, which the three lookups
// turn into 0 or an empty name.
const weapon_entry* weapon_find(int weapon)
{
    return weapon >= 0 && weapon < int(weapon_table.size()) ? &weapon_table[weapon] : nullptr;
}

}  // namespace

int weapon_magazine_size(int weapon)
{
    const weapon_entry* w = weapon_find(weapon);
    return w ? w->magazine : 0;
}

int weapon_full_reserve(int weapon)
{
    const weapon_entry* w = weapon_find(weapon);
    return w ? w->reserve : 0;
}

std::string_view weapon_name(int weapon)
{
    const weapon_entry* w = weapon_find(weapon);
    return w ? w->name : std::string_view();
}

std::string_view team_name(int team)
{
    // Taken through data() so that the view ends at the zero byte, not at the array's end. It
    // points into teams and follows later changes there.
    if (team == 0 || team == 1)
        return teams[team].name.data();
    return "Spectator";
}

// --- text channels ---

template <std::size_t N>
static void copy_text(std::array<char, N>& to, std::string_view from)
{
    // Leaves room for the zero byte: 300 characters into a 256-byte array keep the first 255.
    const std::size_t n = std::min(from.size(), N - 1);
    std::memcpy(to.data(), from.data(), n);
    to[n] = '\0';
}

void chat_add(int channel, uint32_t color, std::string_view text)
{
    chat_add_at(channel, color, text, gamestate_now());
}

void chat_add_at(int channel, uint32_t color, std::string_view text, float time)
{
    if (channel < 0 || channel >= CHANNEL_COUNT)
        return;
    auto& lines = text_channel[channel];
    // Slots 1 .. 8 move to 2 .. 9, starting from the last because the ranges overlap; a forward
    // copy would repeat slot 1 everywhere.
    std::move_backward(lines.begin() + 1, lines.end() - 1, lines.end());
    copy_text(lines[1].text, text);
    lines[1].color = color;
    lines[1].time = time;
    if (channel == CHANNEL_CHAT)
        log_info("%s", lines[1].text.data());
}

void centre_message_show(std::string_view text, uint32_t color, float seconds)
{
    copy_text(centre_message.text, text);
    centre_message.color = color;
    centre_message.duration = seconds;
    centre_message.start = gamestate_now();
}

// --- slots ---

void player_stop_motion(player_record& p)
{
    p.velocity = glm::vec3(0);
    p.jump_request = 0;
    p.airborne = 0;
    p.wading = 0;
    p.keys = 0;
    p.buttons = 0;
}

void player_reset(player_record& p)
{
    player_stop_motion(p);
    p.alive = 1;
    p.connected = 1;
}

void player_reset_slot(uint8_t player)
{
    player_reset(players[player]);
}

// The clock and the random engines are left running.
void gamestate_reset()
{
    players.fill(player_record{});
    local_player_id = 0;
    local_counters = {};
    teams.fill(team_record{});
    game_mode_state = {};
    capture_progress = {};
    fog_color = DEFAULT_FOG_COLOR;
    for (auto& lines : text_channel)
        lines.fill(text_line{});
    centre_message = {};
}

// --- clock ---

namespace {

double steady_seconds()
{
    // Set on the first call, so the count starts there.
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

clock_function game_clock = steady_seconds;

}  // namespace

float gamestate_now()
{
    return static_cast<float>(game_clock());
}

void gamestate_set_clock(clock_function clock)
{
    // Null brings back the steady clock. Stamps already taken are not converted, so ages measured
    // across a change mean nothing.
    game_clock = clock ? clock : steady_seconds;
}

// --- chance ---

namespace {

// One engine for each thread: draws need no lock, and one thread's draws do not disturb another's
// sequence.
thread_local std::mt19937 random_engine;

}  // namespace

std::mt19937& gamestate_random()
{
    return random_engine;
}

void gamestate_seed_random(uint32_t seed)
{
    random_engine.seed(seed);
}
