// The server's bots: each bot picks an enemy in sight, turns to it and shoots through the
// match rules, walks (keys and orientation, which match_move turns into the client's own
// physics), digs and builds now and then, throws grenades and plays capture the flag.
// Server thread only; what the bots remember lives in the match (bot_memory), so a match
// with a given seed plays the same.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include <glm/vec3.hpp>

struct match_state;

// One mind per match slot (MATCH_PLAYERS; checked where both are known).
constexpr int BOT_SLOTS = 32;

struct bot_settings {
    // Scales every hit chance: 0 never hits, 1 hits as often as the weapon allows.
    float accuracy = 0.5f;
    // Where the first bot stands at its first spawn (protocol space, the eye); later spawns
    // are the match's own.
    std::optional<glm::vec3> first_place;
    // Bots stand still until a player who is not a bot is alive in the match.
    bool wait_for_players = false;
};

// What a bot remembers between steps. Times are on the bots' own clock (bot_memory::clock).
struct bot_mind {
    bool active = false;  // the slot was a living bot at the last step
    int target = -1;
    double target_since = 0;
    double next_think = 0;
    double next_shot = 0;
    double reload_done = 0;  // 0 while not reloading
    double next_grenade = 0;
    double next_build = 0;
    double next_edit = 0;     // digging or building to get through
    double stuck_for = 0;     // seconds without progress while walking
    glm::vec3 last_position{};
};

struct bot_memory {
    bot_settings settings;
    bool seeded = false;
    uint32_t random = 0;  // drawn from the match's generator at the first step
    double clock = 0;
    bool placed = false;   // settings.first_place was used
    // Rule calls that the match refused: a bot asks only for what the rules allow, so this
    // stays 0 unless the map changes under it within the same step.
    int refused = 0;
    std::array<bot_mind, BOT_SLOTS> minds{};
};

void bots_configure(match_state& match, const bot_settings& settings);

// Advances every bot by dt seconds: a decision every 0.1 s (keys, orientation, shots,
// edits, grenades). The server calls it before match_move in each of its ticks.
void bots_step(match_state& match, double dt);
