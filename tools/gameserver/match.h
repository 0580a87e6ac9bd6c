// The game server's rules: the match state (32 player slots, the map, capture-the-flag
// objectives and scores) and the rule functions that the network layer calls for clients
// and the bots call for bots. Pure and single-threaded: no sockets; every outcome that
// players must hear about is queued in the outbox as a wire packet for the server to send.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <glm/vec3.hpp>

#include "bots.h"
#include "protocol/packets.h"
#include "world/gamestate.h"
#include "world/voxelmap.h"

constexpr int MATCH_PLAYERS = 32;
constexpr int MATCH_NOBODY = -1;

// Counts a player starts with and a resupply restores.
constexpr int MATCH_HEALTH = 100;
constexpr int MATCH_BLOCKS = 50;
constexpr int MATCH_GRENADES = 3;

// Hit parts as PacketShotHit names them; the spade blow counts as a part of its own.
enum match_hit_part : uint8_t {
    MATCH_PART_TORSO = 0,
    MATCH_PART_HEAD = 1,
    MATCH_PART_ARMS = 2,
    MATCH_PART_LEGS = 3,
    MATCH_PART_SPADE = 4,
};

// PacketBlockEdit actions.
enum match_block_action : uint8_t {
    MATCH_BUILD = 0,
    MATCH_DESTROY = 1,
    MATCH_DIG = 2,
    MATCH_GRENADE_BLAST = 3,
};

// PacketKill kinds.
enum match_kill_kind : uint8_t {
    MATCH_KILL_WEAPON = 0,
    MATCH_KILL_HEADSHOT = 1,
    MATCH_KILL_SPADE = 2,
    MATCH_KILL_GRENADE = 3,
    MATCH_KILL_FALL = 4,
    MATCH_KILL_TEAM_CHANGE = 5,
    MATCH_KILL_WEAPON_CHANGE = 6,
};

// The tunable rules; every field has a command-line option of the same name (with dashes).
struct match_rules {
    // Health taken by one hit, by weapon (rifle, SMG, shotgun pellet) and part (torso,
    // head, arms, legs).
    std::array<std::array<int, 4>, 3> damage = {{
        {49, 100, 33, 33},
        {29, 75, 18, 18},
        {27, 37, 16, 16},
    }};
    int spade_damage = 80;
    // A grenade takes grenade_damage at its centre, falling linearly to 0 at the radius.
    int grenade_damage = 100;
    float grenade_radius = 8.0f;
    bool friendly_fire = false;
    float respawn_seconds = 5.0f;
    // Standing this close to the own base refills health, blocks, grenades and the reserve,
    // at most once per resupply_seconds.
    float resupply_radius = 3.0f;
    float resupply_seconds = 3.0f;
    // Touching an intel or reaching the base with it within this distance.
    float intel_radius = 2.5f;
    int capture_limit = 10;
};

// Protocol space throughout: x, y across the ground, z downward (63 the bottom layer).
// A position is the eye; the feet are 2.25 below it (larger z).
struct match_player {
    bool connected = false;
    bool is_bot = false;
    bool joined = false;  // has chosen a team and a weapon
    std::string name;
    uint8_t team = TEAM_SPECTATOR;
    uint8_t weapon = 0;
    uint8_t tool = 2;
    bool alive = false;
    int hp = 0;
    glm::vec3 position{};
    glm::vec3 orientation{1, 0, 0};
    glm::vec3 velocity{};  // units per 1/60 s physics tick
    uint8_t keys = 0;
    uint8_t buttons = 0;
    std::array<uint8_t, 3> block_color{111, 111, 111};  // red, green, blue
    int blocks = 0;
    int grenades = 0;
    int clip = 0;
    int reserve = 0;
    int score = 0;
    double respawn_time = 0;  // match time of the next spawn while dead
    double resupply_time = -1e9;  // match time of the last resupply
};

// A grenade in flight, simulated until it explodes.
struct match_grenade_record {
    int thrower = MATCH_NOBODY;
    double explode_time = 0;
    glm::vec3 position{};
    glm::vec3 velocity{};  // units per 1/32 s, as PacketGrenadeThrown carries it
};

enum match_audience : uint8_t {
    MATCH_TO_ALL = 0,
    MATCH_TO_ALL_BUT,  // everyone except event.player
    MATCH_TO_PLAYER,   // only event.player
    MATCH_TO_TEAM,     // the players of team event.player
};

// One packet for the server to send: id byte first, as it travels.
struct match_event {
    match_audience audience = MATCH_TO_ALL;
    int player = MATCH_NOBODY;
    std::vector<uint8_t> packet;
};

struct match_state {
    match_rules rules;
    voxel_map* map = nullptr;  // not owned
    double now = 0;            // seconds since the match began
    double move_time = 0;      // physics time not yet stepped (under one tick)
    std::array<match_player, MATCH_PLAYERS> players;
    // What the client's physics keeps of each slot between its ticks and the match does not
    // (airborne, wading, the view's step-up), in the client's own record.
    std::array<player_record, MATCH_PLAYERS> bodies;
    std::vector<match_grenade_record> grenades;

    std::array<std::string, 2> team_name = {"Blue", "Green"};
    std::array<std::array<uint8_t, 3>, 2> team_color = {{{44, 117, 179}, {137, 179, 44}}};
    std::array<uint8_t, 3> fog = {128, 232, 255};

    // Capture the flag: where each team's intel rests (its home while not carried),
    // who carries it, the bases and the scores.
    std::array<glm::vec3, 2> intel{};
    std::array<glm::vec3, 2> intel_home{};
    std::array<int, 2> intel_carrier = {MATCH_NOBODY, MATCH_NOBODY};
    std::array<glm::vec3, 2> base{};
    std::array<int, 2> team_score{};
    // Where each team's players appear (the eye) when set, instead of a random place near
    // the base.
    std::array<std::optional<glm::vec3>, 2> spawn_place;
    // For every column (x + y * MAP_SIZE_X), the stretch of ground a player can walk on that
    // it belongs to as the map was at match_init, or -1: under water or no room to stand.
    std::vector<int> walk_region;

    std::mt19937 random;  // spawn points; seeded by match_init
    std::vector<match_event> outbox;
    bot_memory bots;  // what the bots remember between their steps (bots.h)
};

// Puts the intel of both teams (home and where it rests) and the bases at these places.
void match_place_objects(match_state& match, std::array<glm::vec3, 2> intel, std::array<glm::vec3, 2> base);

// A fresh match on map (kept by the caller, edited by the rules): empty slots, bases and
// intel on the ground of each team's side, scores 0. Each base stands on the dry, open ground
// of a large walkable stretch nearest to its intended place on its team's half.
void match_init(match_state& match, voxel_map* map, const match_rules& rules, uint32_t seed);

// Where a team's players appear: its spawn place, else a random standing place on the
// ground near its base, on the stretch of ground the base stands on.
glm::vec3 match_spawn_point(match_state& match, int team);

// --- players ---

// Takes a free slot for a connecting client (connected, not yet joined); -1 when full.
int match_connect(match_state& match);
// Frees the slot: the intel it carried is dropped, and everyone hears PacketPlayerGone.
void match_disconnect(match_state& match, int slot);
// The join request: team 0, 1 or 255 (spectator), weapon 0..2, name (cut to 16, "Player"
// when empty). Spawns at once in the team's area and announces the player with PacketSpawn.
// False for a free slot or values outside their lists.
bool match_join(match_state& match, int slot, int team, int weapon, std::string_view name,
                std::array<uint8_t, 3> block_color);
// A bot joins: a free slot with is_bot set; team -1 picks the smaller team. The slot or -1.
int match_add_bot(match_state& match, std::string_view name, int team, int weapon);

// What a player reports; each change is relayed to the others. False when refused (free
// slot, dead player, a value outside its list or not finite).
bool match_set_position(match_state& match, int slot, glm::vec3 position);
bool match_set_orientation(match_state& match, int slot, glm::vec3 orientation);
bool match_set_keys(match_state& match, int slot, uint8_t keys);
bool match_set_buttons(match_state& match, int slot, uint8_t buttons);
bool match_set_tool(match_state& match, int slot, int tool);
bool match_set_block_color(match_state& match, int slot, std::array<uint8_t, 3> color);
// A new weapon or team takes effect at the next spawn; a living player dies for it.
bool match_change_weapon(match_state& match, int slot, int weapon);
bool match_change_team(match_state& match, int slot, int team);
// Moves rounds from the reserve into the clip and tells the others.
bool match_reload(match_state& match, int slot);
// Type 0 to everyone, 1 to the sender's team.
bool match_chat(match_state& match, int slot, int type, std::string_view text);

// --- combat and the map ---

// A hit reported by the shooter (part 0..3 with the gun, 4 with the spade): damage from the
// rules' table; the target dies at 0 health (kill, score, respawn after the delay).
bool match_hit(match_state& match, int shooter, int target, int part);
// Ends a life: PacketKill, the killer's score, a dropped intel, the respawn time.
void match_kill(match_state& match, int victim, int killer, int kind);
// A map edit by a player: build costs one block (refused without any), a spade destroy
// gives one back (at most 50), dig and the others cost nothing. Refused outside the map, on
// the two bottom layers, and for a dead or free slot. Action 3 (a grenade's blast) is what
// an explosion uses; the network layer never passes it from a client.
bool match_block_edit(match_state& match, int slot, int action, glm::ivec3 at);
// A line of blocks built in the player's colour; costs as many blocks as the line has
// cells, refused when the player holds fewer or an end lies outside the buildable map.
bool match_block_line(match_state& match, int slot, glm::ivec3 start, glm::ivec3 end);
// A thrown grenade (costs one; refused without any): relayed to the others and flown by
// match_tick until it explodes with damage and a 3 x 3 x 3 blast.
bool match_grenade(match_state& match, int slot, float fuse, glm::vec3 position, glm::vec3 velocity);

// Moves every living player, bots included, by dt seconds of the client's own physics in
// its fixed ticks on match.map, from their keys and orientation, so that the positions the
// server sends agree with what clients simulate; each slot's physics state is kept in
// match.bodies. Bots set keys and orientation and leave the moving to this.
void match_move(match_state& match, double dt);

// Advances the match by dt seconds: grenades, respawns, intel pickup and capture, resupply.
// The server calls match_move first.
void match_tick(match_state& match, double dt);

// --- what the server sends ---

// The state data that ends a map transfer for this slot.
packet_state_data match_state_packet(const match_state& match, int slot);
// PacketPlayerInfo of every joined player but slot, for a newcomer.
std::vector<std::vector<uint8_t>> match_existing_players(const match_state& match, int slot);
// PacketPlayerStates (25-byte records) of every living joined player.
std::vector<uint8_t> match_player_states(const match_state& match);
