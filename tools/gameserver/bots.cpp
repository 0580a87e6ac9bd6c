#include "bots.h"

#include "match.h"

#include "world/gamestate.h"
#include "world/movement.h"
#include "world/voxelmap.h"
#include "world/weapons.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

static_assert(BOT_SLOTS == MATCH_PLAYERS, "one bot mind per match slot");

namespace {

constexpr double THINK_SECONDS = 0.1;
constexpr double MAX_STEP_SECONDS = 0.25;

// Enemies further than this (horizontally) are not looked for; the client's fog hides them
// at about the same distance.
constexpr float SIGHT_RANGE = 96.0f;
// A bot turns at most this fast, and fires once its aim is this close to the target.
constexpr float TURN_RADIANS_PER_SECOND = 6.0f;
constexpr float AIM_TOLERANCE = 0.12f;
// From first sight to the first shot.
constexpr double REACTION_SECONDS = 0.4;
constexpr double RELOAD_SECONDS = 2.5;
// The eye is 0.45 below the top of the head; the chest about 0.6 below the eye.
constexpr float CHEST_BELOW_EYE = 0.6f;
constexpr float FEET_BELOW_EYE = 2.25f;

// Without a target a bot stops this close to its goal.
constexpr float ARRIVED = 1.0f;
// Progress per decision below this while walking counts as being stuck.
constexpr float STUCK_PROGRESS = 0.1f;
constexpr double JUMP_AFTER_STUCK = 0.3;
constexpr double DIG_AFTER_STUCK = 1.5;
constexpr double EDIT_INTERVAL = 1.0;

constexpr float GRENADE_MIN_RANGE = 10.0f;
constexpr float GRENADE_MAX_RANGE = 35.0f;
constexpr double GRENADE_INTERVAL = 8.0;
constexpr float GRENADE_CHANCE = 0.15f;  // per decision while a target is in range
// A grenade flies 32 units per second per unit of velocity; gravity adds one unit of
// velocity per second, so a 45-degree throw of speed v lands 32 v^2 units away after
// sqrt(2) v seconds.
constexpr float GRENADE_UNITS = 32.0f;
constexpr float GRENADE_ROLL_SECONDS = 0.5f;

// Cover: a block in front of the feet now and then during a fight.
constexpr double BUILD_INTERVAL = 4.0;
constexpr float BUILD_CHANCE = 0.05f;
constexpr int BLOCKS_KEPT = 10;  // for digging out of trouble, never spent on cover

// Hit chance of one shot (one pellet for the shotgun) at point-blank range, and the
// distance at which it has fallen to nothing.
struct aim_row {
    float point_blank;
    float range;
    float head_share;  // of hits
};
constexpr aim_row AIM[3] = {
    {0.9f, 160.0f, 0.2f},   // rifle
    {0.75f, 90.0f, 0.12f},  // SMG
    {0.6f, 40.0f, 0.08f},   // shotgun, per pellet
};
constexpr float ARMS_SHARE = 0.15f;
constexpr float LEGS_SHARE = 0.2f;

// --- random numbers ---

// xorshift32: small, and the same sequence on every platform.
float next_random(bot_memory& memory)
{
    uint32_t x = memory.random;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    memory.random = x;
    return static_cast<float>(x >> 8) / 16777216.0f;
}

// --- spaces ---

float horizontal_distance(glm::vec3 a, glm::vec3 b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

// The rules keep the two bottom layers; a dig also takes the cells above and below its own.
constexpr int LOWEST_EDITABLE = static_cast<int>(MAP_SIZE_Z) - 3;

bool editable(int action, glm::ivec3 c)
{
    const int reach = action == MATCH_DIG ? 1 : 0;
    return c.x >= 0 && c.x < static_cast<int>(MAP_SIZE_X) && c.y >= 0 && c.y < static_cast<int>(MAP_SIZE_Y) &&
           c.z - reach >= 0 && c.z + reach <= LOWEST_EDITABLE;
}

// --- movement ---

// The movement keys that walk along a horizontal direction while facing another.
uint8_t keys_towards(glm::vec3 facing, glm::vec2 direction)
{
    const glm::vec2 flat = {facing.x, facing.y};
    // Looking straight up or down gives no heading; such a bot first turns.
    if (glm::length(flat) < 1e-3f)
        return 0;
    const glm::vec2 forward = glm::normalize(flat);
    const glm::vec2 left = {forward.y, -forward.x};
    // cos 67.5 degrees: eight sectors, so diagonals get two keys.
    constexpr float SECTOR = 0.38f;
    const float ahead = glm::dot(direction, forward);
    const float side = glm::dot(direction, left);
    uint8_t keys = 0;
    if (ahead > SECTOR)
        keys |= KEY_BIT_FORWARD;
    else if (ahead < -SECTOR)
        keys |= KEY_BIT_BACKWARD;
    if (side > SECTOR)
        keys |= KEY_BIT_LEFT;
    else if (side < -SECTOR)
        keys |= KEY_BIT_RIGHT;
    return keys;
}

// Turns the orientation towards a direction by at most the bot's turn rate.
glm::vec3 turn_towards(glm::vec3 from, glm::vec3 to, float seconds)
{
    if (!(glm::length(from) > 0.0f))
        return to;
    from = glm::normalize(from);
    const float limit = TURN_RADIANS_PER_SECOND * seconds;
    const float angle = std::acos(std::clamp(glm::dot(from, to), -1.0f, 1.0f));
    if (angle <= limit)
        return to;
    // Past a half turn the plane of from and to is ill-defined; turn about the vertical.
    glm::vec3 side = to - from * glm::dot(from, to);
    if (glm::length(side) < 1e-4f)
        side = {-from.y, from.x, 0.0f};
    side = glm::normalize(side);
    return glm::normalize(from * std::cos(limit) + side * std::sin(limit));
}

// --- what a bot wants ---

// Nothing solid on the line between the two eyes.
bool in_sight(const voxel_map& map, glm::vec3 from, glm::vec3 to)
{
    const glm::vec3 start = world_from_protocol(from);
    const glm::vec3 offset = world_from_protocol(to) - start;
    const float distance = glm::length(offset);
    if (distance < 1e-3f)
        return true;
    const std::optional<ray_pick_result> hit = ray_pick(start, offset / distance, PICK_SOLID, map);
    if (!hit)
        return true;
    const glm::vec3 centre = glm::vec3(hit->voxel) + glm::vec3(0.5f);
    return glm::length(centre - from) >= distance;
}

int pick_target(const match_state& match, int slot)
{
    const match_player& self = match.players[slot];
    int best = -1;
    float best_distance = SIGHT_RANGE;
    for (int i = 0; i < MATCH_PLAYERS; ++i) {
        const match_player& other = match.players[i];
        if (i == slot || !other.connected || !other.alive || other.team > 1 || other.team == self.team)
            continue;
        const float d = horizontal_distance(other.position, self.position);
        if (d < best_distance && in_sight(*match.map, self.position, other.position)) {
            best = i;
            best_distance = d;
        }
    }
    return best;
}

// Capture the flag: fetch the enemy intel, bring it home, hunt whoever took ours.
glm::vec3 goal_of(const match_state& match, int slot)
{
    const int team = match.players[slot].team;
    const int enemy = 1 - team;
    if (match.intel_carrier[enemy] == slot)
        return match.base[team];
    if (const int thief = match.intel_carrier[team]; thief != MATCH_NOBODY)
        return match.players[thief].position;
    if (match.intel_carrier[enemy] == MATCH_NOBODY)
        return match.intel[enemy];
    return match.base[team];
}

// --- actions ---

void set_tool(match_state& match, bot_memory& memory, int slot, int tool)
{
    if (match.players[slot].tool != tool && !match_set_tool(match, slot, tool))
        memory.refused++;
}

void set_buttons(match_state& match, bot_memory& memory, int slot, uint8_t buttons)
{
    if (match.players[slot].buttons != buttons && !match_set_buttons(match, slot, buttons))
        memory.refused++;
}

int hit_part(bot_memory& memory, int weapon)
{
    const float r = next_random(memory);
    if (r < AIM[weapon].head_share)
        return MATCH_PART_HEAD;
    if (r < AIM[weapon].head_share + ARMS_SHARE)
        return MATCH_PART_ARMS;
    if (r < AIM[weapon].head_share + ARMS_SHARE + LEGS_SHARE)
        return MATCH_PART_LEGS;
    return MATCH_PART_TORSO;
}

float hit_chance(const bot_memory& memory, int weapon, float distance)
{
    const aim_row& row = AIM[weapon];
    return memory.settings.accuracy * row.point_blank * std::max(0.0f, 1.0f - distance / row.range);
}

// Reloading takes its time; the match moves the rounds when it is over.
bool ready_to_fire(match_state& match, bot_memory& memory, int slot, bot_mind& mind)
{
    match_player& p = match.players[slot];
    if (mind.reload_done > 0) {
        if (memory.clock < mind.reload_done)
            return false;
        mind.reload_done = 0;
        if (!match_reload(match, slot))
            memory.refused++;
    }
    if (p.clip > 0)
        return true;
    if (p.reserve > 0)
        mind.reload_done = memory.clock + RELOAD_SECONDS;
    return false;
}

void fire(match_state& match, bot_memory& memory, int slot, bot_mind& mind, glm::vec3 aim)
{
    match_player& p = match.players[slot];
    const int weapon = std::min<int>(p.weapon, 2);
    set_tool(match, memory, slot, TOOL_GUN);
    const bool loaded = ready_to_fire(match, memory, slot, mind);
    const bool on_target = glm::dot(p.orientation, aim) > std::cos(AIM_TOLERANCE);
    set_buttons(match, memory, slot, on_target && loaded ? BUTTON_BIT_PRIMARY : 0);
    if (!loaded || !on_target || memory.clock - mind.target_since < REACTION_SECONDS || memory.clock < mind.next_shot)
        return;

    const weapon_stats stats = weapon_table(weapon);
    p.clip--;
    mind.next_shot = memory.clock + stats.shot_delay;
    const float distance = glm::length(match.players[mind.target].position - p.position);
    for (int pellet = 0; pellet < stats.pellets && match.players[mind.target].alive; ++pellet)
        if (next_random(memory) < hit_chance(memory, weapon, distance))
            if (!match_hit(match, slot, mind.target, hit_part(memory, weapon)))
                memory.refused++;
}

void throw_grenade(match_state& match, bot_memory& memory, int slot, bot_mind& mind, glm::vec3 target)
{
    match_player& p = match.players[slot];
    const float distance = horizontal_distance(target, p.position);
    if (p.grenades <= 0 || memory.clock < mind.next_grenade || distance < GRENADE_MIN_RANGE ||
        distance > GRENADE_MAX_RANGE || next_random(memory) >= GRENADE_CHANCE)
        return;
    const float speed = std::sqrt(distance / GRENADE_UNITS);
    const glm::vec2 across = glm::normalize(glm::vec2(target.x - p.position.x, target.y - p.position.y));
    const float component = speed * std::sqrt(0.5f);
    const glm::vec3 velocity = {across.x * component, across.y * component, -component};
    const float fuse = std::sqrt(2.0f) * speed + GRENADE_ROLL_SECONDS;
    set_tool(match, memory, slot, TOOL_GRENADE);
    if (!match_grenade(match, slot, fuse, p.position, velocity))
        memory.refused++;
    mind.next_grenade = memory.clock + GRENADE_INTERVAL;
}

// The cells in front of the bot that its body's width covers (one, or two side by side),
// counted upward from the cell it stands on (1 is the lowest cell of the body). Meaningful
// while the bot stands: its feet are then on a cell's top.
std::array<glm::ivec3, 2> cells_ahead(const match_player& p, glm::vec2 direction, int above_ground)
{
    const glm::vec2 ahead = glm::vec2(p.position) + direction * 1.2f;
    const glm::vec2 side = glm::vec2(-direction.y, direction.x) * MOVEMENT_HALF_WIDTH;
    const int z = static_cast<int>(std::lround(p.position.z + FEET_BELOW_EYE)) - above_ground;
    const auto cell = [z](glm::vec2 at) {
        return glm::ivec3(static_cast<int>(std::floor(at.x)), static_cast<int>(std::floor(at.y)), z);
    };
    return {cell(ahead - side), cell(ahead + side)};
}

void edit(match_state& match, bot_memory& memory, int slot, int action, glm::ivec3 at)
{
    match_player& p = match.players[slot];
    if (!editable(action, at) || (action == MATCH_BUILD && p.blocks <= 0))
        return;
    set_tool(match, memory, slot, action == MATCH_BUILD ? TOOL_BLOCK : TOOL_SPADE);
    if (!match_block_edit(match, slot, action, at))
        memory.refused++;
}

// Stuck against a wall: a dig centred on the body's middle cell opens a tunnel; one cell
// higher it leaves the lowest cell as a step, which the physics climbs (a staircase up to a
// higher goal). Only from the ground, where the body's cells are known.
void dig_through(match_state& match, bot_memory& memory, int slot, bot_mind& mind, glm::vec2 direction,
                 glm::vec3 goal)
{
    if (memory.clock < mind.next_edit || match.bodies[slot].airborne)
        return;
    mind.next_edit = memory.clock + EDIT_INTERVAL;
    const match_player& p = match.players[slot];
    // The goal lies on the ground; more than a step above the bot's own ground is uphill.
    const bool uphill = goal.z < p.position.z + FEET_BELOW_EYE - 1.5f;
    std::array<glm::ivec3, 2> cells = cells_ahead(p, direction, uphill ? 3 : 2);
    for (glm::ivec3& at : cells)
        // Wading, the tunnel would reach into the bottom layers: dig what the rules allow,
        // and the jumps do the rest.
        at.z = std::clamp(at.z, 1, LOWEST_EDITABLE - 1);
    edit(match, memory, slot, MATCH_DIG, cells[0]);
    if (cells[1] != cells[0])
        edit(match, memory, slot, MATCH_DIG, cells[1]);
}

// A block in front of the feet: cover that the bot can still step over.
void build_cover(match_state& match, bot_memory& memory, int slot, bot_mind& mind, glm::vec2 direction)
{
    const match_player& p = match.players[slot];
    if (p.blocks <= BLOCKS_KEPT || memory.clock < mind.next_build || next_random(memory) >= BUILD_CHANCE)
        return;
    mind.next_build = memory.clock + BUILD_INTERVAL;
    const glm::ivec3 at = cells_ahead(p, direction, 1)[0];
    if (!voxel_map_is_solid(match.map, at.x, at.y, at.z) && voxel_map_is_solid(match.map, at.x, at.y, at.z + 1))
        edit(match, memory, slot, MATCH_BUILD, at);
}

// --- one decision ---

void update_progress(const match_player& p, bot_mind& mind, bool walking)
{
    const bool moved = horizontal_distance(p.position, mind.last_position) >= STUCK_PROGRESS;
    mind.stuck_for = walking && !moved ? mind.stuck_for + THINK_SECONDS : 0.0;
    mind.last_position = p.position;
}

void think(match_state& match, bot_memory& memory, int slot, bot_mind& mind)
{
    match_player& p = match.players[slot];
    const int target = pick_target(match, slot);
    if (target != mind.target) {
        mind.target = target;
        mind.target_since = memory.clock;
    }

    const glm::vec3 goal = goal_of(match, slot);
    glm::vec2 to_goal = {goal.x - p.position.x, goal.y - p.position.y};
    const bool walking = glm::length(to_goal) > ARRIVED;
    to_goal = walking ? glm::normalize(to_goal) : glm::vec2(0.0f);
    update_progress(p, mind, walking);

    glm::vec3 look = glm::normalize(glm::vec3(walking ? to_goal : glm::vec2(p.orientation), 0.0f));
    if (target >= 0) {
        glm::vec3 chest = match.players[target].position;
        chest.z += CHEST_BELOW_EYE;
        look = glm::normalize(chest - p.position);
    }
    if (!std::isfinite(look.x))
        look = p.orientation;
    p.orientation = turn_towards(p.orientation, look, static_cast<float>(THINK_SECONDS));

    if (target >= 0) {
        fire(match, memory, slot, mind, look);
        throw_grenade(match, memory, slot, mind, match.players[target].position);
        build_cover(match, memory, slot, mind, to_goal);
    } else {
        set_buttons(match, memory, slot, 0);
        set_tool(match, memory, slot, TOOL_GUN);
    }

    uint8_t keys = walking ? keys_towards(p.orientation, to_goal) : 0;
    // The jump bit makes match_move jump once from the ground; the next decision clears it.
    if (walking && mind.stuck_for >= JUMP_AFTER_STUCK && !match.bodies[slot].airborne)
        keys |= KEY_BIT_JUMP;
    if (walking && mind.stuck_for >= DIG_AFTER_STUCK)
        dig_through(match, memory, slot, mind, to_goal, goal);
    if (keys != p.keys && !match_set_keys(match, slot, keys))
        memory.refused++;
}

// A bot that has just come alive starts afresh where the match put it (or where the test
// asked the first bot to stand).
void wake(match_state& match, bot_memory& memory, int slot, bot_mind& mind)
{
    match_player& p = match.players[slot];
    if (memory.settings.first_place && !memory.placed) {
        p.position = *memory.settings.first_place;
        memory.placed = true;
    }
    mind = bot_mind{};
    mind.active = true;
    mind.last_position = p.position;
    // Spread the decisions of many bots over the tenth of a second.
    mind.next_think = memory.clock + THINK_SECONDS * slot / BOT_SLOTS;
}

bool player_in_game(const match_state& match)
{
    return std::any_of(match.players.begin(), match.players.end(),
                       [](const match_player& p) { return p.connected && !p.is_bot && p.alive; });
}

void decide(match_state& match, bot_memory& memory)
{
    const bool waiting = memory.settings.wait_for_players && !player_in_game(match);
    for (int slot = 0; slot < MATCH_PLAYERS; ++slot) {
        const match_player& p = match.players[slot];
        bot_mind& mind = memory.minds[slot];
        if (!p.connected || !p.is_bot || !p.alive) {
            mind.active = false;
            continue;
        }
        if (!mind.active)
            wake(match, memory, slot, mind);
        if (waiting) {
            // Whoever they aimed at is gone; whoever comes next is seen afresh.
            mind.target = -1;
            continue;
        }
        if (memory.clock < mind.next_think)
            continue;
        mind.next_think += THINK_SECONDS;
        // A server that ticks slower than the bots think lets them think at its pace.
        if (mind.next_think < memory.clock)
            mind.next_think = memory.clock + THINK_SECONDS;
        think(match, memory, slot, mind);
    }
}

} // namespace

void bots_configure(match_state& match, const bot_settings& settings)
{
    match.bots.settings = settings;
    match.bots.settings.accuracy = std::clamp(settings.accuracy, 0.0f, 1.0f);
}

void bots_step(match_state& match, double dt)
{
    bot_memory& memory = match.bots;
    if (!memory.seeded) {
        // xorshift never leaves 0, so 0 is not a seed.
        memory.random = static_cast<uint32_t>(match.random()) | 1u;
        memory.seeded = true;
    }
    if (!match.map || !(dt > 0))
        return;
    // A server that stalled catches up by a bounded amount rather than all at once.
    memory.clock += std::min(dt, MAX_STEP_SECONDS);
    decide(match, memory);
}
