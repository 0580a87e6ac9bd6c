/*
 * Keeps the rules of a two-team capture-the-flag match: calls made for a slot check their input,
 * change match_state and, where clients must hear of it, queue encoded packets in match.outbox.
 * match_init must run first, as it surveys the map and places bases and intel; a player then needs
 * match_connect and match_join. match_tick advances the clock, grenades, respawns, intel and
 * resupply, while match_move runs the physics in ticks of its own. Hits and explosions both go
 * through damage into match_kill, which drops carried intel and sets the respawn time. z grows
 * downward, so smaller values are higher.
 */
#include "match.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <queue>
#include <unordered_map>

#include <glm/geometric.hpp>
#include <glm/vec2.hpp>

#include "world/blockphysics.h"
#include "world/gamestate.h"
#include "base/log.h"
#include "world/movement.h"

namespace {

// The two bottom layers hold the water and can never be built on or removed.
constexpr int LOWEST_EDITABLE_Z = static_cast<int>(MAP_SIZE_Z) - 3;
// Added to z, since z grows downward: an eye at z 37.75 has its feet at 40.
constexpr float FEET_BELOW_EYE = 2.25f;
// Spawned eyes stand a little higher than the feet need, so nobody starts inside the ground.
constexpr float SPAWN_EYE_ABOVE_GROUND = 2.4f;
// Applied to x and y separately, so spawns fall in a square around the base and not in a circle.
constexpr float SPAWN_SPREAD = 12.0f;
// Bases sit this far in from the west and east edges, each team's intel further in.
constexpr float BASE_INSET = 64.0f;
constexpr float INTEL_INSET = 112.0f;
// Grenades fly in the client's fixed tick, gravity in units per 1/32 s per second.
constexpr double GRENADE_TICK = 1.0 / 60.0;
// Applies at each bounce, so speed 1 becomes 0.36 and then about 0.13, and a grenade soon comes to
// rest.
constexpr float GRENADE_BOUNCE_KEEP = 0.36f;
// The six cells that share a face; cells that touch only at an edge or corner neither support each
// other nor join walkable ground.
constexpr std::array<glm::ivec3, 6> NEIGHBOURS = {{{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}}};

// --- helpers ---

bool slot_in_range(int slot)
{
    return slot >= 0 && slot < MATCH_PLAYERS;
}

// The gate for most actions of a slot: the dead, spectators and clients that have not joined fail
// it, and an index out of range is refused before it is used.
bool is_playing(const match_state& match, int slot)
{
    if (!slot_in_range(slot))
        return false;
    const match_player& p = match.players[slot];
    return p.connected && p.joined && p.alive && p.team < 2;
}

// Encodes at once, so the packet keeps the values of this moment even if the match changes before
// it is sent. The player argument depends on the audience: a slot for one player or for all but
// one, but a team number for MATCH_TO_TEAM.
template <class T>
void emit(match_state& match, match_audience audience, int player, const T& message)
{
    match.outbox.push_back({audience, player, packet_encode(message)});
}

template <class T>
void emit_all(match_state& match, const T& message)
{
    emit(match, MATCH_TO_ALL, MATCH_NOBODY, message);
}

bool finite(glm::vec3 v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// lowest_z is inclusive. Callers pass LOWEST_EDITABLE_Z for cells that may change and MAP_SIZE_Z -
// 1 where the water layers count too.
bool in_map(glm::ivec3 at, int lowest_z)
{
    return at.x >= 0 && at.x < int(MAP_SIZE_X) && at.y >= 0 && at.y < int(MAP_SIZE_Y) && at.z >= 0 &&
           at.z <= lowest_z;
}

// The z of the topmost solid voxel of a column (63 when only the bottom layer is there).
int ground_z(const match_state& match, int x, int y)
{
    // Scans from the sky down, so a roof or bridge counts as the ground of its column and whatever
    // lies beneath it is not seen.
    for (int z = 0; z < int(MAP_SIZE_Z); z++)
        if (voxel_map_is_solid(match.map, x, y, z))
            return z;
    return int(MAP_SIZE_Z) - 1;
}

// The voxel's z is also its upper face, so an object placed here has the same z as the feet of a
// player standing beside it. x and y must lie inside the map.
glm::vec3 on_ground(const match_state& match, float x, float y)
{
    return {x, y, float(ground_z(match, int(x), int(y)))};
}

glm::vec3 feet(const match_player& p)
{
    return p.position + glm::vec3(0, 0, FEET_BELOW_EYE);
}

// Measured in three dimensions from the feet, so height counts as well. The comparison is strict,
// which means that a radius of 0 is never reached.
bool touches(const match_player& p, glm::vec3 object, float radius)
{
    return glm::distance(feet(p), object) < radius;
}

uint32_t map_color(std::array<uint8_t, 3> rgb)
{
    return uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
}

// Counts dead players and bots too, but not a slot that is connected and has not joined.
// match_add_bot relies on that, since its new slot is already connected when it compares the
// teams.
int team_size(const match_state& match, int team)
{
    return int(std::count_if(match.players.begin(), match.players.end(),
                             [team](const match_player& p) { return p.connected && p.joined && p.team == team; }));
}

// --- where the bases go ---

// A standing player reaches this many voxels above the ground it stands on.
constexpr int PLAYER_HEADROOM = 3;
// A player climbs one voxel without jumping, so such steps join ground into one stretch.
constexpr int WALK_STEP = 1;
// Smaller stretches are islets, rooftops or tree crowns, no place for a team to start from.
constexpr int WALK_REGION_MIN_COLUMNS = 64 * 64;
// Around a base the ground is level and walkable for this many columns on each side.
constexpr int BASE_OPEN_RADIUS = 2;
// Random tries for a spawn column on the base's ground before the last try is taken as it is.
constexpr int SPAWN_TRIES = 32;

// Row by row; survey_ground turns an index back into a column with % and / by the map's width.
int column_index(int x, int y)
{
    return x + y * int(MAP_SIZE_X);
}

// Dry (above the water layers, which cannot be built on) with room to stand above.
bool can_stand_on(int ground)
{
    // With 64 layers this allows 3 to 61: ground at 62 or 63 is water, and ground at 2 leaves
    // fewer than three voxels of room below the top of the map.
    return ground <= LOWEST_EDITABLE_Z && ground >= PLAYER_HEADROOM;
}

// The heights of every column and the walkable stretches of ground, as the map is at the
// start of the match.
struct ground_survey {
    std::vector<int> ground;  // ground_z by column_index
    std::vector<int> region;  // the stretch of each column, -1 for none
};

int region_of(const std::vector<int>& regions, int x, int y)
{
    // Columns outside the map belong to no stretch, so callers may probe past an edge. The same
    // answer covers a match whose regions have not been found yet.
    if (x < 0 || x >= int(MAP_SIZE_X) || y < 0 || y >= int(MAP_SIZE_Y) || regions.empty())
        return -1;
    return regions[column_index(x, y)];
}

// Joins neighbouring columns that a player can stand on and step between into stretches; the
// stretches smaller than WALK_REGION_MIN_COLUMNS count as none.
ground_survey survey_ground(const match_state& match)
{
    const int sx = int(MAP_SIZE_X), sy = int(MAP_SIZE_Y);
    // UNSEEN equals the final value for "no stretch", so water columns need no further work.
    // TOO_SMALL has to differ during the scan, or each column of a small stretch would start the
    // same search again.
    constexpr int UNSEEN = -1, TOO_SMALL = -2;
    ground_survey survey{std::vector<int>(std::size_t(sx) * sy), std::vector<int>(std::size_t(sx) * sy, UNSEEN)};
    std::vector<int>& ground = survey.ground;
    std::vector<int>& region = survey.region;
    for (int y = 0; y < sy; y++)
        for (int x = 0; x < sx; x++)
            ground[column_index(x, y)] = ground_z(match, x, y);
    std::vector<int> stretch;
    int next = 0;
    for (int start = 0; start < sx * sy; start++) {
        if (region[start] != UNSEEN || !can_stand_on(ground[start]))
            continue;
        stretch.assign(1, start);
        region[start] = next;
        // The list is both the queue and the record of the stretch. It grows while it is read, so
        // the loop uses an index and copies the column out; push_back may move the storage and
        // would break an iterator or reference.
        for (std::size_t i = 0; i < stretch.size(); i++) {
            const int at = stretch[i];
            for (const glm::ivec3& d : NEIGHBOURS) {
                const int nx = at % sx + d.x, ny = at / sx + d.y;
                if (d.z != 0 || nx < 0 || nx >= sx || ny < 0 || ny >= sy)
                    continue;
                const int n = column_index(nx, ny);
                // Heights are compared between neighbours only, so a slope of 40, 39, 38 is one
                // stretch although its ends differ by two. Marking the column here, not when it is
                // read, keeps it from being queued twice.
                if (region[n] == UNSEEN && can_stand_on(ground[n]) && std::abs(ground[n] - ground[at]) <= WALK_STEP) {
                    region[n] = next;
                    stretch.push_back(n);
                }
            }
        }
        // The number is used up only by a stretch that is kept, so region numbers run from 0
        // without gaps. The loss of a small stretch needs the full list, since its columns were
        // already marked with that number.
        if (int(stretch.size()) >= WALK_REGION_MIN_COLUMNS)
            next++;
        else
            for (int at : stretch)
                region[at] = TOO_SMALL;
    }
    std::replace(region.begin(), region.end(), TOO_SMALL, UNSEEN);
    return survey;
}

// Level ground of one large stretch all around (x, y), so that the spawn area is no ledge.
bool is_open_ground(const ground_survey& survey, int x, int y)
{
    const int region = region_of(survey.region, x, y);
    if (region < 0)
        return false;
    // The 25 columns of the square are each compared with the middle one, so two opposite corners
    // may still differ by two. region_of is asked first and fails outside the map, which keeps the
    // height lookup within its vector.
    const int ground = survey.ground[column_index(x, y)];
    for (int dy = -BASE_OPEN_RADIUS; dy <= BASE_OPEN_RADIUS; dy++)
        for (int dx = -BASE_OPEN_RADIUS; dx <= BASE_OPEN_RADIUS; dx++)
            if (region_of(survey.region, x + dx, y + dy) != region ||
                std::abs(survey.ground[column_index(x + dx, y + dy)] - ground) > WALK_STEP)
                return false;
    return true;
}

// The open ground nearest to the intended column among the columns x_low <= x < x_high, or the
// intended column itself when there is none (a map of open sea).
glm::vec3 nearest_open_ground(const ground_survey& survey, glm::ivec2 intended, int x_low, int x_high)
{
    // -1 stands for nothing found yet, and then the first open column is taken at any distance.
    long best_distance = -1;
    glm::ivec2 best = intended;
    for (int y = 0; y < int(MAP_SIZE_Y); y++)
        for (int x = x_low; x < x_high; x++) {
            const long dx = x - intended.x, dy = y - intended.y, distance = dx * dx + dy * dy;
            // The cheap distance test comes first, so the 25-column test runs only for a column
            // that would become the best. Equal distances keep the earlier column, the one with
            // the lower y and then the lower x.
            if ((best_distance < 0 || distance < best_distance) && is_open_ground(survey, x, y)) {
                best_distance = distance;
                best = {x, y};
            }
        }
    return {float(best.x), float(best.y), float(survey.ground[column_index(best.x, best.y)])};
}

// --- spawning ---

void fill_counts(match_player& p)
{
    // Reads the weapon, so that must be set before: match_join sets it ahead of spawn, and a
    // changed weapon gets its ammunition at the next spawn.
    p.hp = MATCH_HEALTH;
    p.blocks = MATCH_BLOCKS;
    p.grenades = MATCH_GRENADES;
    p.clip = weapon_magazine_size(p.weapon);
    p.reserve = weapon_full_reserve(p.weapon);
}

// Puts a slot into the game afresh, on joining, on respawning and on becoming a spectator.
// Position, tool and supplies start over, while score, name, team and weapon stay.
void spawn(match_state& match, int slot)
{
    match_player& p = match.players[slot];
    // A spectator is never alive, which keeps it out of is_playing and so out of the rules that
    // need a playing slot.
    p.alive = p.team < 2;
    p.tool = TOOL_GUN;
    p.keys = 0;
    p.buttons = 0;
    p.velocity = {};
    // Each spawn brings back the default colour, so match_join applies a player's own colour after
    // this call.
    p.block_color = DEFAULT_BLOCK_COLOR;
    fill_counts(p);
    if (p.team < 2) {
        p.position = match_spawn_point(match, p.team);
        // Team 0 starts in the west and team 1 in the east, so each faces the other's half.
        p.orientation = {p.team == 0 ? 1.0f : -1.0f, 0, 0};
    } else {
        p.position = {256, 256, 0};
    }
    log_info("Spawn: player %d team %d at %.2f %.2f %.2f", slot, int(p.team), p.position.x, p.position.y,
             p.position.z);
    emit_all(match, packet_spawn{.player = uint8_t(slot),
                                 .weapon = p.weapon,
                                 .team = int8_t(p.team),
                                 .position = p.position,
                                 .name = p.name});
}

// --- capture the flag ---

int carried_intel(const match_state& match, int slot)
{
    // Returns the team that owns the intel, not the carrier's team, or -1 when the slot carries
    // none. A team can be the owner of 0, so callers compare with < 0.
    for (int team = 0; team < 2; team++)
        if (match.intel_carrier[team] == slot)
            return team;
    return -1;
}

void drop_intel(match_state& match, int slot)
{
    // A slot without intel returns here, which lets match_kill and match_disconnect call this for
    // any player. It needs the player's position, so it has to run before the record is cleared.
    const int team = carried_intel(match, slot);
    if (team < 0)
        return;
    const match_player& p = match.players[slot];
    // A reported position or a move may sit at the map's edge, and the ground lookup needs a
    // column inside it. The intel comes to lie on the topmost ground of that column, not at the
    // carrier's height.
    match.intel[team] = on_ground(match, std::clamp(p.position.x, 0.0f, float(MAP_SIZE_X - 1)),
                                  std::clamp(p.position.y, 0.0f, float(MAP_SIZE_Y - 1)));
    match.intel_carrier[team] = MATCH_NOBODY;
    log_info("Intel: team %d's intel dropped by player %d at %.2f %.2f %.2f", team, slot, match.intel[team].x,
             match.intel[team].y, match.intel[team].z);
    emit_all(match, packet_intel_dropped{.player = uint8_t(slot), .position = match.intel[team]});
}

void return_intel(match_state& match, int team)
{
    match.intel[team] = match.intel_home[team];
    match.intel_carrier[team] = MATCH_NOBODY;
    // The object number of a team's intel is the team number, so one value fills both fields.
    emit_all(match, packet_object_place{.object = uint8_t(team), .team = uint8_t(team), .position = match.intel[team]});
}

// Expects a playing slot that carries the enemy's intel, as intel_step has checked. It scores,
// announces, sends the intel home and, at the limit, starts the scores over for the next game.
void capture(match_state& match, int slot)
{
    match_player& p = match.players[slot];
    const int enemy = 1 - p.team;
    match.team_score[p.team]++;
    p.score += 10;
    // With a limit of 10, the capture that lifts a team from 9 to 10 wins. This is fixed before
    // the scores are reset, because both the log and the packet need the result.
    const bool winning = match.team_score[p.team] >= match.rules.capture_limit;
    log_info("Intel: team %d's intel captured by player %d; score %d:%d%s", enemy, slot, match.team_score[0],
             match.team_score[1], winning ? ", the game is won" : "");
    emit_all(match, packet_intel_scored{.player = uint8_t(slot), .winning = uint8_t(winning)});
    return_intel(match, enemy);
    if (winning) {
        match.team_score = {0, 0};
        // The enemy's intel went home just above. The winner's own needs a packet only when it is
        // carried or lies somewhere else.
        if (match.intel_carrier[p.team] != MATCH_NOBODY || match.intel[p.team] != match.intel_home[p.team])
            return_intel(match, p.team);
    }
}

void intel_step(match_state& match)
{
    for (int slot = 0; slot < MATCH_PLAYERS; slot++) {
        if (!is_playing(match, slot))
            continue;
        const match_player& p = match.players[slot];
        const int enemy = 1 - p.team;
        // Only the enemy's intel is tested, so touching the own one does nothing. When two players
        // reach it in the same step, the lower slot gets it because slots are visited in order.
        if (match.intel_carrier[enemy] == MATCH_NOBODY && touches(p, match.intel[enemy], match.rules.intel_radius)) {
            match.intel_carrier[enemy] = slot;
            log_info("Intel: team %d's intel taken by player %d", enemy, slot);
            emit_all(match, packet_intel_taken{.player = uint8_t(slot)});
        }
        // Not an else: a player who stands within reach of both the intel and the base takes and
        // captures it in one step.
        if (match.intel_carrier[enemy] == slot && touches(p, match.base[p.team], match.rules.intel_radius))
            capture(match, slot);
    }
}

void resupply_step(match_state& match)
{
    for (int slot = 0; slot < MATCH_PLAYERS; slot++) {
        if (!is_playing(match, slot))
            continue;
        match_player& p = match.players[slot];
        // The clip is left out here and in the refill below, so a half-empty magazine alone brings
        // no resupply and still has to be reloaded from the reserve.
        const bool wanting = p.hp < MATCH_HEALTH || p.blocks < MATCH_BLOCKS || p.grenades < MATCH_GRENADES ||
                             p.reserve < weapon_full_reserve(p.weapon);
        // The time is stamped only when supplies are handed out, so a fully supplied player
        // waiting at the base does not use up the interval.
        if (!wanting || match.now - p.resupply_time < match.rules.resupply_seconds ||
            !touches(p, match.base[p.team], match.rules.resupply_radius))
            continue;
        p.hp = MATCH_HEALTH;
        p.blocks = MATCH_BLOCKS;
        p.grenades = MATCH_GRENADES;
        p.reserve = weapon_full_reserve(p.weapon);
        p.resupply_time = match.now;
        emit(match, MATCH_TO_PLAYER, slot, packet_resupply{});
    }
}

void respawn_step(match_state& match)
{
    for (int slot = 0; slot < MATCH_PLAYERS; slot++) {
        const match_player& p = match.players[slot];
        // Spectators are left out, since they are never alive and would otherwise spawn again at
        // each step.
        if (p.connected && p.joined && !p.alive && p.team < 2 && match.now >= p.respawn_time)
            spawn(match, slot);
    }
}

// --- damage ---

void damage(match_state& match, int target, int source, int amount, int kind)
{
    match_player& p = match.players[target];
    // Health stops at 0, so 20 less 49 gives 0. The packet carries health as one unsigned byte,
    // where a negative value would wrap to a large one.
    p.hp = std::max(0, p.hp - amount);
    log_info("Hit: player %d hurt by %d for %d (kind %d), health %d", target, source, amount, kind, p.hp);
    // With no valid source the target's own position is sent, which keeps the lookup inside the
    // players array.
    const glm::vec3 from = slot_in_range(source) ? match.players[source].position : p.position;
    emit(match, MATCH_TO_PLAYER, target,
         packet_damage{.health = uint8_t(p.hp), .kind = 1, .source_x = from.x, .source_y = from.y});
    // Callers have made sure that the target is alive, so one death leads to one kill. The damage
    // packet is queued first and the kill follows it.
    if (p.hp == 0)
        match_kill(match, target, source, kind);
}

// Whether shooter may hurt target: both playing, and on different teams unless friendly
// fire is on. Hurting oneself (a grenade at the feet) is always possible.
bool may_hurt(const match_state& match, int shooter, int target)
{
    if (!is_playing(match, target))
        return false;
    if (shooter == target || !slot_in_range(shooter))
        return true;
    const match_player& s = match.players[shooter];
    // A thrower may have left while the grenade was in the air. Its emptied record says nothing
    // about its old team, so such a grenade can hurt both teams.
    return match.rules.friendly_fire || !s.connected || s.team != match.players[target].team;
}

// --- map edits ---

void remove_block(match_state& match, glm::ivec3 at)
{
    // Cells outside the map and in the water layers are skipped without a word, so the loops over
    // a crater or a dug shaft need no checks of their own.
    if (in_map(at, LOWEST_EDITABLE_Z))
        voxel_map_remove_block(match.map, at.x, at.y, at.z);
}

// Whether the solid voxel at start reaches the two bottom layers through solid voxels (no
// wrapping, as the clients search); when it does not, its whole piece leaves the map, as
// every client lets such a piece fall. Deepest cells are visited first, so a voxel of solid
// ground finds the bottom in a few dozen steps.
void drop_if_floating(match_state& match, glm::ivec3 start)
{
    // Packs a cell into one number: z in the low 6 bits, x in the next 9, y above. Cell (1, 2, 3)
    // becomes 65536 + 64 + 3 = 65603. The keys stay distinct only while z is below 64 and x below
    // 512.
    const auto key = [](glm::ivec3 c) { return uint32_t(c.y) << 15 | uint32_t(c.x) << 6 | uint32_t(c.z); };
    // A priority queue hands out the largest pair first, and the largest z is the deepest cell.
    // The key is there to find the cell again in piece.
    std::priority_queue<std::pair<int, uint32_t>> frontier;
    std::unordered_map<uint32_t, glm::ivec3> piece;
    frontier.push({start.z, key(start)});
    piece.emplace(key(start), start);
    while (!frontier.empty()) {
        const glm::ivec3 c = piece.at(frontier.top().second);
        frontier.pop();
        // Reaching a water layer proves support for the start and all that hangs on it, so the
        // search ends with the map unchanged.
        if (c.z > LOWEST_EDITABLE_Z)
            return;
        for (const glm::ivec3& side : NEIGHBOURS) {
            const glm::ivec3 n = c + side;
            // emplace reports whether the cell is new, so each voxel enters the queue once and the
            // search ends even in a closed ring. The water layers are allowed here, or the bottom
            // could never be reached.
            if (in_map(n, int(MAP_SIZE_Z) - 1) && voxel_map_is_solid(match.map, n.x, n.y, n.z) &&
                piece.emplace(key(n), n).second)
                frontier.push({n.z, key(n)});
        }
    }
    // The queue ran dry, so piece now holds the whole loose part. No packet is queued for it,
    // because the clients work out the same fall from the edit itself.
    for (const auto& [k, c] : piece)
        voxel_map_remove_block(match.map, c.x, c.y, c.z);
}

void drop_floating_around(match_state& match, glm::ivec3 removed)
{
    // Only the six neighbours can have lost their support directly. If two of them belong to one
    // loose piece, the first search removes it and the second finds no solid voxel there.
    for (const glm::ivec3& side : NEIGHBOURS) {
        const glm::ivec3 n = removed + side;
        if (in_map(n, LOWEST_EDITABLE_Z) && voxel_map_is_solid(match.map, n.x, n.y, n.z))
            drop_if_floating(match, n);
    }
}

void emit_block_edit(match_state& match, int slot, int action, glm::ivec3 at)
{
    emit_all(match, packet_block_edit{.player = uint8_t(slot), .action = uint8_t(action), .x = at.x, .y = at.y, .z = at.z});
}

void blast(match_state& match, int thrower, glm::ivec3 centre)
{
    // All 27 cells go before any support is checked, so each search sees the finished crater and
    // not blocks that are about to vanish.
    for (int dz = -1; dz <= 1; dz++)
        for (int dy = -1; dy <= 1; dy++)
            for (int dx = -1; dx <= 1; dx++)
                remove_block(match, centre + glm::ivec3(dx, dy, dz));
    for (int dz = -1; dz <= 1; dz++)
        for (int dy = -1; dy <= 1; dy++)
            for (int dx = -1; dx <= 1; dx++)
                drop_floating_around(match, centre + glm::ivec3(dx, dy, dz));
    // The packet's player field is unsigned, so a negative thrower is sent as 0.
    emit_block_edit(match, std::max(thrower, 0), MATCH_GRENADE_BLAST, centre);
}

bool build(match_state& match, match_player& p, glm::ivec3 at)
{
    // Both refusals come before the count is lowered, so a refused build costs nothing.
    if (p.blocks <= 0 || voxel_map_is_solid(match.map, at.x, at.y, at.z))
        return false;
    p.blocks--;
    voxel_map_set_block(match.map, at.x, at.y, at.z, map_color(p.block_color));
    return true;
}

bool destroy(match_state& match, match_player& p, glm::ivec3 at)
{
    if (!voxel_map_is_solid(match.map, at.x, at.y, at.z))
        return false;
    // Only the spade earns a block; shooting one away does not. Taking the minimum with one less
    // than full before adding keeps a full stock at MATCH_BLOCKS.
    if (p.tool == TOOL_SPADE)
        p.blocks = std::min(p.blocks, MATCH_BLOCKS - 1) + 1;
    remove_block(match, at);
    drop_floating_around(match, at);
    return true;
}

bool edit_map(match_state& match, int slot, int action, glm::ivec3 at)
{
    if (!is_playing(match, slot))
        return false;
    // Handled before the stricter range check below, because a blast may be centred in the water
    // layers while the other edits may not. blast queues its own packet, hence the early return.
    if (action == MATCH_GRENADE_BLAST) {
        if (!in_map(at, int(MAP_SIZE_Z) - 1))
            return false;
        blast(match, slot, at);
        return true;
    }
    if (!in_map(at, LOWEST_EDITABLE_Z))
        return false;
    match_player& p = match.players[slot];
    bool changed = false;
    switch (action) {
    case MATCH_BUILD:
        changed = build(match, p, at);
        break;
    case MATCH_DESTROY:
        changed = destroy(match, p, at);
        break;
    case MATCH_DIG:
        // Digs three cells in a column around the given one. At the lowest editable layer the cell
        // below is water and remove_block leaves it alone. As in blast, the removals are finished
        // before support is checked.
        for (int dz = -1; dz <= 1; dz++)
            remove_block(match, at + glm::ivec3(0, 0, dz));
        for (int dz = -1; dz <= 1; dz++)
            drop_floating_around(match, at + glm::ivec3(0, 0, dz));
        changed = true;
        break;
    default:
        return false;
    }
    // A refused edit is not announced, so the clients hear only of edits that the server has made.
    if (changed)
        emit_block_edit(match, slot, action, at);
    return changed;
}

bool build_line(match_state& match, int slot, glm::ivec3 start, glm::ivec3 end)
{
    if (!is_playing(match, slot) || !in_map(start, LOWEST_EDITABLE_Z) || !in_map(end, LOWEST_EDITABLE_Z))
        return false;
    match_player& p = match.players[slot];
    std::array<glm::ivec3, BLOCK_LINE_MAX> cells;
    const int count = block_line(start, end, cells);
    // All or nothing: a line that costs more blocks than the player has is refused before anything
    // changes.
    if (count > p.blocks)
        return false;
    // The price is the full length. A line of 5 cells that crosses 2 solid ones costs 5 blocks and
    // sets 3.
    p.blocks -= count;
    const uint32_t color = map_color(p.block_color);
    // Solid cells within a line keep their colour, but a line of a single cell is set even where
    // the map is solid.
    for (int i = 0; i < count; i++)
        if (start == end || !voxel_map_is_solid(match.map, cells[i].x, cells[i].y, cells[i].z))
            voxel_map_set_block(match.map, cells[i].x, cells[i].y, cells[i].z, color);
    emit_all(match, packet_block_segment{.player = uint8_t(slot),
                                         .start = {start.x, start.y, start.z},
                                         .end = {end.x, end.y, end.z}});
    return true;
}

// --- grenades ---

bool grenade_solid(const match_state& match, glm::ivec3 cell)
{
    // Above the map is open sky. Below it the bottom layer answers instead, so a cell at z 70 is
    // looked up at 63.
    if (cell.z < 0)
        return false;
    return voxel_map_is_solid(match.map, cell.x, cell.y, std::min(cell.z, int(MAP_SIZE_Z) - 1));
}

// One fixed tick of flight: gravity, then a move; a move into a solid cell reverses the
// velocity along the axis whose cell boundary it crossed and loses most of the speed.
void grenade_fly(const match_state& match, match_grenade_record& g, float dt)
{
    const glm::vec3 old = g.position;
    // Gravity is added because z grows downward. A velocity of 1 means one voxel per 1/32 s, so
    // the next line moves it 32 voxels in a second, or about 0.53 in a tick of 1/60 s.
    g.velocity.z += dt;
    g.position += g.velocity * (32.0f * dt);
    const glm::ivec3 n = glm::ivec3(glm::floor(g.position));
    if (!grenade_solid(match, n))
        return;
    const glm::ivec3 o = glm::ivec3(glm::floor(old));
    // One axis is reversed at most, and z goes first: a move that crosses both a floor and a wall
    // boundary bounces off the floor. If no boundary was crossed, because a block now fills the
    // grenade's own cell, it only slows down.
    if (n.z != o.z)
        g.velocity.z = -g.velocity.z;
    else if (n.x != o.x)
        g.velocity.x = -g.velocity.x;
    else if (n.y != o.y)
        g.velocity.y = -g.velocity.y;
    // Going back to the old position keeps the grenade out of the solid cell it ran into.
    g.position = old;
    g.velocity *= GRENADE_BOUNCE_KEEP;
}

void explode(match_state& match, const match_grenade_record& g)
{
    const float radius = match.rules.grenade_radius;
    for (int slot = 0; slot < MATCH_PLAYERS; slot++) {
        if (!may_hurt(match, g.thrower, slot))
            continue;
        const match_player& p = match.players[slot];
        // Measured to a point halfway between eye and feet, 1.125 below the eye.
        const float d = glm::distance(p.position + glm::vec3(0, 0, FEET_BELOW_EYE / 2), g.position);
        // Damage falls in a straight line from the centre to the radius. With 100 damage and
        // radius 8, a distance of 2 gives 75 and 6 gives 25; near the rim it can round to 0, and
        // then no hit is made.
        const int amount = int(std::lround(match.rules.grenade_damage * (1.0f - d / radius)));
        if (d < radius && amount > 0)
            damage(match, slot, g.thrower, amount, MATCH_KILL_GRENADE);
    }
    // A grenade that bursts outside the map can still hurt players, but has no voxels to remove.
    const glm::ivec3 centre = glm::ivec3(glm::floor(g.position));
    if (in_map(centre, int(MAP_SIZE_Z) - 1))
        blast(match, g.thrower, centre);
}

void grenades_step(match_state& match, double dt)
{
    // Splits dt into equal parts no longer than a tick: 0.04 s is 2.4 ticks and becomes 3 steps.
    // The small subtraction keeps rounding from turning exactly one tick into two, and the maximum
    // avoids a division by zero when dt is 0.
    const int steps = std::max(1, int(std::ceil(dt / GRENADE_TICK - 1e-6)));
    const float step = float(dt / steps);
    for (std::size_t i = 0; i < match.grenades.size();) {
        match_grenade_record& g = match.grenades[i];
        for (int s = 0; s < steps; s++)
            grenade_fly(match, g, step);
        if (match.now >= g.explode_time) {
            // Copied because erasing invalidates the reference, and explode still needs the
            // record. The next grenade moves into index i, so i advances only in the other branch.
            const match_grenade_record done = g;
            match.grenades.erase(match.grenades.begin() + std::ptrdiff_t(i));
            explode(match, done);
        } else {
            i++;
        }
    }
}

// --- movement ---

// One physics tick of a slot through its body, which keeps the state that the match does
// not. A body that was dead or is found elsewhere (a spawn, a reported position) starts
// afresh. Nobody listens to the server's steps: their sounds go to a scratch outbox.
void move_one(match_state& match, int slot, world_outbox& unheard)
{
    match_player& p = match.players[slot];
    player_record& r = match.bodies[slot];
    const glm::vec3 world = world_from_protocol(p.position);
    // The small tolerance absorbs rounding from converting the position back and forth, so an
    // ordinary step keeps the body's state while a spawn or reported position resets it.
    if (!r.connected || !r.alive || glm::distance(r.position, world) > 1e-3f) {
        player_reset(r);
        r.view_position = world;
    }
    // The match is the authority for these values, so they are copied in at each tick, after a
    // possible reset that could otherwise wipe them.
    r.position = world;
    r.velocity = world_direction_from_protocol(p.velocity);
    r.orientation = world_direction_from_protocol(p.orientation);
    r.keys = p.keys;
    r.buttons = p.buttons;
    r.tool = p.tool;
    r.team = p.team;
    // A held key asks for a new jump only once the body is on the ground again.
    if ((p.keys & KEY_BIT_JUMP) && !r.airborne)
        r.jump_request = 1;
    player_move_step(r, *match.map, float(match.now), {slot, false}, unheard);
    // Position and velocity alone flow back to the match; the rest of the result stays in the body
    // for the next tick.
    p.position = protocol_from_world(r.position);
    p.velocity = protocol_direction_from_world(r.velocity);
}

}  // namespace

// --- set-up ---

void match_init(match_state& match, voxel_map* map, const match_rules& rules, uint32_t seed)
{
    // Everything below works on the caller's map through this pointer and edits it in place, so
    // the map must outlive the match. The pointer must be set before the survey, which reads it.
    match.rules = rules;
    match.map = map;
    match.now = 0;
    match.players = {};
    match.bodies = {};
    match.grenades.clear();
    match.outbox.clear();
    match.random.seed(seed);
    match.spawn_place = {};
    ground_survey survey = survey_ground(match);
    const float middle_y = MAP_SIZE_Y / 2.0f;
    const int half = int(MAP_SIZE_X) / 2;
    std::array<glm::vec3, 2> intel, base;
    for (int team = 0; team < 2; team++) {
        const glm::ivec2 intended(team == 0 ? BASE_INSET : MAP_SIZE_X - BASE_INSET, middle_y);
        // Each team searches only its own half, so the bases cannot end up on the same side even
        // if the other half has nearer open ground.
        base[team] = nearest_open_ground(survey, intended, team == 0 ? 0 : half, team == 0 ? half : int(MAP_SIZE_X));
        // The intel stays in its intended column and only takes that column's height; it is not
        // moved to open ground as the base is.
        intel[team] = on_ground(match, team == 0 ? INTEL_INSET : MAP_SIZE_X - INTEL_INSET, middle_y);
    }
    match_place_objects(match, intel, base);
    // Moved only after both searches, which still read it. match_spawn_point keeps using the
    // regions for the rest of the match, while the heights are dropped because digging and
    // building make them stale.
    match.walk_region = std::move(survey.region);
    match.team_score = {0, 0};
}

// Sets the home positions and brings both intels back to them without a carrier. No packet is
// queued; match_state_packet carries the new places to clients that are sent one later.
void match_place_objects(match_state& match, std::array<glm::vec3, 2> intel, std::array<glm::vec3, 2> base)
{
    match.base = base;
    match.intel_home = intel;
    match.intel = intel;
    match.intel_carrier = {MATCH_NOBODY, MATCH_NOBODY};
}

glm::vec3 match_spawn_point(match_state& match, int team)
{
    // A fixed place is returned as it is, without a look at the ground and without drawing random
    // numbers.
    if (team >= 0 && team < 2 && match.spawn_place[team])
        return *match.spawn_place[team];
    std::uniform_real_distribution<float> spread(-SPAWN_SPREAD, SPAWN_SPREAD);
    const glm::vec3 base = match.base[std::clamp(team, 0, 1)];
    // On a map where the base found no open ground this can be -1. Then columns without a stretch
    // match it, and can_stand_on alone decides.
    const int base_region = region_of(match.walk_region, int(base.x), int(base.y));
    float x = 0, y = 0;
    int ground = 0;
    for (int attempt = 0; attempt < SPAWN_TRIES; attempt++) {
        // Rounded down, kept inside the map and then moved to the middle of the column: base 64
        // with a spread of 3.7 gives 67.7, then 67, then 67.5.
        x = std::clamp(std::floor(base.x + spread(match.random)), 0.0f, float(MAP_SIZE_X - 1)) + 0.5f;
        y = std::clamp(std::floor(base.y + spread(match.random)), 0.0f, float(MAP_SIZE_Y - 1)) + 0.5f;
        ground = ground_z(match, int(x), int(y));
        // The ground may have been dug away or built over since the regions were found.
        if (can_stand_on(ground) && region_of(match.walk_region, int(x), int(y)) == base_region)
            break;
    }
    // Reached after a good column or after the last try. Ground at 40 puts the eye at 37.6 and the
    // feet at 39.85, a little above the surface.
    return {x, y, float(ground) - SPAWN_EYE_ABOVE_GROUND};
}

// --- players ---

int match_connect(match_state& match)
{
    // Takes the lowest free slot and clears its record, so nothing of a former player remains. The
    // slot is only reserved: until match_join it is not playing and nobody is told of it.
    for (int slot = 0; slot < MATCH_PLAYERS; slot++) {
        if (!match.players[slot].connected) {
            match.players[slot] = {};
            match.players[slot].connected = true;
            return slot;
        }
    }
    return MATCH_NOBODY;
}

void match_disconnect(match_state& match, int slot)
{
    if (!slot_in_range(slot) || !match.players[slot].connected)
        return;
    // The intel must be dropped while the record still holds the position, and whether the player
    // had joined must be noted before it is cleared. Others are told only of a player whose
    // joining was announced.
    drop_intel(match, slot);
    const bool announced = match.players[slot].joined;
    match.players[slot] = {};
    if (announced)
        emit_all(match, packet_player_gone{.player = uint8_t(slot)});
}

bool match_join(match_state& match, int slot, int team, int weapon, std::string_view name,
                std::array<uint8_t, 3> block_color)
{
    // A slot joins once per connection; later changes go through match_change_team and
    // match_change_weapon.
    if (!slot_in_range(slot) || !match.players[slot].connected || match.players[slot].joined)
        return false;
    if ((team != 0 && team != 1 && team != TEAM_SPECTATOR) || weapon < 0 || weapon > 2)
        return false;
    match_player& p = match.players[slot];
    p.joined = true;
    p.team = uint8_t(team);
    p.weapon = uint8_t(weapon);
    p.name = name.empty() ? "Player" : std::string(name.substr(0, PLAYER_NAME_MAX));
    p.score = 0;
    log_info("Join: player %d (%s%s) team %d weapon %d", slot, p.name.c_str(), p.is_bot ? ", a bot" : "", team, weapon);
    spawn(match, slot);
    // Comes after spawn, which resets the colour, and sends a packet only when the choice differs
    // from the default.
    if (block_color != DEFAULT_BLOCK_COLOR) {
        p.block_color = block_color;
        emit_all(match, packet_block_color{.player = uint8_t(slot), .color = block_color});
    }
    return true;
}

int match_add_bot(match_state& match, std::string_view name, int team, int weapon)
{
    const int slot = match_connect(match);
    if (slot == MATCH_NOBODY)
        return MATCH_NOBODY;
    // Equal teams give team 0, so bots added to an empty match go to 0, 1, 0, 1.
    if (team < 0)
        team = team_size(match, 0) <= team_size(match, 1) ? 0 : 1;
    match.players[slot].is_bot = true;
    if (!match_join(match, slot, team, weapon, name, DEFAULT_BLOCK_COLOR)) {
        // Gives the reserved slot back. match_join refuses before it announces anything, so no
        // packet has to be taken back.
        match.players[slot] = {};
        return MATCH_NOBODY;
    }
    return slot;
}

bool match_set_position(match_state& match, int slot, glm::vec3 position)
{
    if (!is_playing(match, slot) || !finite(position))
        return false;
    // The finite check above is needed as well: comparisons with NaN are false, so NaN would pass
    // these limits.
    if (position.x < 0 || position.x >= MAP_SIZE_X || position.y < 0 || position.y >= MAP_SIZE_Y)
        return false;
    match.players[slot].position = position;
    return true;
}

bool match_set_orientation(match_state& match, int slot, glm::vec3 orientation)
{
    // A vector of almost no length has no direction and would make normalize divide by zero. What
    // is stored has length 1.
    if (!is_playing(match, slot) || !finite(orientation) || glm::length(orientation) < 1e-6f)
        return false;
    match.players[slot].orientation = glm::normalize(orientation);
    return true;
}

bool match_set_keys(match_state& match, int slot, uint8_t keys)
{
    if (!is_playing(match, slot))
        return false;
    // Relayed to everybody else, since the player's own client already knows its keys. move_one
    // feeds the stored value to the physics.
    match.players[slot].keys = keys;
    emit(match, MATCH_TO_ALL_BUT, slot, packet_keys{.player = uint8_t(slot), .keys = keys});
    return true;
}

bool match_set_buttons(match_state& match, int slot, uint8_t buttons)
{
    if (!is_playing(match, slot))
        return false;
    // Bits other than the two buttons are dropped, and the packet below passes on the reduced
    // value.
    match.players[slot].buttons = buttons & (BUTTON_BIT_PRIMARY | BUTTON_BIT_SECONDARY);
    emit(match, MATCH_TO_ALL_BUT, slot, packet_buttons{.player = uint8_t(slot), .buttons = match.players[slot].buttons});
    return true;
}

bool match_set_tool(match_state& match, int slot, int tool)
{
    if (!is_playing(match, slot) || tool < TOOL_SPADE || tool > TOOL_GRENADE)
        return false;
    // This is the tool that match_hit and destroy go by, so it has to be up to date before a hit
    // or an edit is judged.
    match.players[slot].tool = uint8_t(tool);
    emit(match, MATCH_TO_ALL_BUT, slot, packet_tool_select{.player = uint8_t(slot), .tool = uint8_t(tool)});
    return true;
}

bool match_set_block_color(match_state& match, int slot, std::array<uint8_t, 3> color)
{
    // Joining is enough here, so the dead may change colour too, although the next spawn sets the
    // default again.
    if (!slot_in_range(slot) || !match.players[slot].joined)
        return false;
    match.players[slot].block_color = color;
    emit(match, MATCH_TO_ALL_BUT, slot, packet_block_color{.player = uint8_t(slot), .color = color});
    return true;
}

bool match_change_weapon(match_state& match, int slot, int weapon)
{
    if (!slot_in_range(slot) || !match.players[slot].joined || weapon < 0 || weapon > 2)
        return false;
    match_player& p = match.players[slot];
    if (p.weapon == weapon)
        return true;
    // Changing weapon costs a living player a life, with itself as the killer so that nobody
    // scores. The new weapon is stored after that, and its ammunition comes with the respawn.
    if (p.alive)
        match_kill(match, slot, slot, MATCH_KILL_WEAPON_CHANGE);
    p.weapon = uint8_t(weapon);
    emit(match, MATCH_TO_ALL_BUT, slot, packet_change_weapon{.player = uint8_t(slot), .weapon = uint8_t(weapon)});
    return true;
}

bool match_change_team(match_state& match, int slot, int team)
{
    if (!slot_in_range(slot) || !match.players[slot].joined)
        return false;
    if (team != 0 && team != 1 && team != TEAM_SPECTATOR)
        return false;
    match_player& p = match.players[slot];
    if (p.team == team)
        return true;
    // A living player dies and waits the normal time. One who is not alive, such as a spectator,
    // becomes due at once and is spawned by the next respawn_step.
    if (p.alive)
        match_kill(match, slot, slot, MATCH_KILL_TEAM_CHANGE);
    else
        p.respawn_time = match.now;
    p.team = uint8_t(team);
    // respawn_step passes over spectators, so this move has to spawn here.
    if (team == TEAM_SPECTATOR)
        spawn(match, slot);
    return true;
}

bool match_reload(match_state& match, int slot)
{
    if (!is_playing(match, slot))
        return false;
    match_player& p = match.players[slot];
    // Moves what the magazine lacks or what the reserve still has, whichever is less: magazine 10,
    // clip 4 and reserve 3 give clip 7 and reserve 0. The maximum keeps an overfull clip from
    // flowing back.
    const int moved = std::max(0, std::min(p.reserve, weapon_magazine_size(p.weapon) - p.clip));
    p.clip += moved;
    p.reserve -= moved;
    emit(match, MATCH_TO_ALL_BUT, slot,
         packet_reload{.player = uint8_t(slot), .clip = uint8_t(p.clip), .reserve = uint8_t(p.reserve)});
    return true;
}

bool match_chat(match_state& match, int slot, int type, std::string_view text)
{
    if (!slot_in_range(slot) || !match.players[slot].joined || (type != 0 && type != 1))
        return false;
    const packet_chat chat{.player = uint8_t(slot), .type = uint8_t(type), .text = std::string(text)};
    if (type == 0)
        emit_all(match, chat);
    else
        emit(match, MATCH_TO_TEAM, match.players[slot].team, chat);
    return true;
}

// --- combat and the map ---

bool match_hit(match_state& match, int shooter, int target, int part)
{
    // may_hurt allows hurting oneself, for grenades, so a shot at oneself is refused separately
    // here.
    if (!is_playing(match, shooter) || shooter == target || !may_hurt(match, shooter, target))
        return false;
    const match_player& s = match.players[shooter];
    int amount = 0;
    int kind = MATCH_KILL_WEAPON;
    if (part == MATCH_PART_SPADE) {
        if (s.tool != TOOL_SPADE)
            return false;
        amount = match.rules.spade_damage;
        kind = MATCH_KILL_SPADE;
    } else {
        // These limits also guard the damage table below, whose rows are the three weapons and
        // whose columns are the body parts. The stored tool has to be the gun.
        if (part < MATCH_PART_TORSO || part > MATCH_PART_LEGS || s.tool != TOOL_GUN || s.weapon > 2)
            return false;
        amount = match.rules.damage[s.weapon][part];
        kind = part == MATCH_PART_HEAD ? MATCH_KILL_HEADSHOT : MATCH_KILL_WEAPON;
    }
    damage(match, target, shooter, amount, kind);
    return true;
}

void match_kill(match_state& match, int victim, int killer, int kind)
{
    if (!slot_in_range(victim))
        return;
    match_player& p = match.players[victim];
    // Intel is dropped first, so clients hear of the drop before the kill.
    drop_intel(match, victim);
    p.alive = false;
    p.hp = 0;
    p.keys = 0;
    p.buttons = 0;
    p.respawn_time = match.now + match.rules.respawn_seconds;
    // A killer that is no valid slot counts as the victim itself, and a death by one's own hand
    // scores nothing.
    if (!slot_in_range(killer))
        killer = victim;
    // The killer may have left since throwing the grenade; an empty slot gets no point.
    if (killer != victim && match.players[killer].connected)
        match.players[killer].score++;
    // Whole seconds for the clients, rounded up: 4.2 s is announced as 5. The clamp below keeps
    // 300 at 255, where a plain byte would wrap to 44.
    const int respawn = int(std::ceil(match.rules.respawn_seconds));
    log_info("Kill: player %d killed by %d (kind %d)", victim, killer, kind);
    emit_all(match, packet_kill{.victim = uint8_t(victim),
                                .killer = uint8_t(killer),
                                .kind = uint8_t(kind),
                                .respawn = uint8_t(std::clamp(respawn, 0, 255))});
}

bool match_block_edit(match_state& match, int slot, int action, glm::ivec3 at)
{
    // The work is done in edit_map so that each request is logged once, with its outcome,
    // whichever way it returns.
    const bool accepted = edit_map(match, slot, action, at);
    log_info("Block edit: player %d action %d at %d %d %d %s", slot, action, at.x, at.y, at.z,
             accepted ? "accepted" : "refused");
    return accepted;
}

bool match_block_line(match_state& match, int slot, glm::ivec3 start, glm::ivec3 end)
{
    const bool accepted = build_line(match, slot, start, end);
    log_info("Block line: player %d from %d %d %d to %d %d %d %s", slot, start.x, start.y, start.z, end.x, end.y,
             end.z, accepted ? "accepted" : "refused");
    return accepted;
}

bool match_grenade(match_state& match, int slot, float fuse, glm::vec3 position, glm::vec3 velocity)
{
    if (!is_playing(match, slot) || match.players[slot].grenades <= 0)
        return false;
    if (!std::isfinite(fuse) || fuse < 0 || !finite(position) || !finite(velocity))
        return false;
    match.players[slot].grenades--;
    // The fuse becomes a time on the match clock. The grenade is taken from the stock only after
    // all checks, so a refused throw costs nothing.
    match.grenades.push_back({slot, match.now + fuse, position, velocity});
    emit(match, MATCH_TO_ALL_BUT, slot,
         packet_grenade_thrown{.player = uint8_t(slot), .fuse = fuse, .position = position, .velocity = velocity});
    return true;
}

void match_move(match_state& match, double dt)
{
    world_outbox unheard;
    match.move_time += dt;
    // Time short of a full tick stays in move_time. If each call brings one and a half ticks, the
    // first runs one and the second two, so the physics keeps its fixed step whatever dt is.
    while (match.move_time >= MOVEMENT_TICK_SECONDS) {
        match.move_time -= MOVEMENT_TICK_SECONDS;
        for (int slot = 0; slot < MATCH_PLAYERS; slot++)
            if (is_playing(match, slot))
                move_one(match, slot, unheard);
        unheard.sounds.clear();
    }
    // Marks the body as dead, so that the next spawn resets it even if it happens at the very
    // place of the death.
    for (int slot = 0; slot < MATCH_PLAYERS; slot++)
        if (!is_playing(match, slot))
            match.bodies[slot].alive = 0;
}

void match_tick(match_state& match, double dt)
{
    // The clock moves first, because the fuses, respawns and resupply below compare with it.
    // Grenades come before respawns, so a player killed in this tick already has a respawn time
    // when that step looks at it.
    match.now += dt;
    grenades_step(match, dt);
    respawn_step(match);
    intel_step(match);
    resupply_step(match);
}

// --- what the server sends ---

packet_state_data match_state_packet(const match_state& match, int slot)
{
    packet_state_data s;
    s.player = uint8_t(slot);
    s.fog = match.fog;
    s.team_color = match.team_color;
    s.team_name = match.team_name;
    s.mode = MODE_CTF;
    s.mode_data_valid = true;
    s.ctf.score = {uint8_t(match.team_score[0]), uint8_t(match.team_score[1])};
    s.ctf.capture_limit = uint8_t(std::clamp(match.rules.capture_limit, 0, 255));
    for (int team = 0; team < 2; team++) {
        // Each intel is described either by its carrier or by its position, and a bit in the flags
        // tells which: bit 0 for team 0's, bit 1 for team 1's. Both intels being carried gives 3.
        if (match.intel_carrier[team] != MATCH_NOBODY) {
            s.ctf.intel_flags |= uint8_t(1 << team);
            s.ctf.intel[team].carrier = uint8_t(match.intel_carrier[team]);
        } else {
            s.ctf.intel[team].position = match.intel[team];
        }
        s.ctf.base[team] = match.base[team];
    }
    return s;
}

std::vector<std::vector<uint8_t>> match_existing_players(const match_state& match, int slot)
{
    std::vector<std::vector<uint8_t>> out;
    for (int i = 0; i < MATCH_PLAYERS; i++) {
        const match_player& p = match.players[i];
        // Leaves out the slot that will receive the list and those that have not joined. Dead
        // players and spectators are included.
        if (i == slot || !p.connected || !p.joined)
            continue;
        // The score is cut off at 0 before it becomes unsigned, where a negative one would turn
        // huge.
        out.push_back(packet_encode(packet_player_info{.player = uint8_t(i),
                                                       .team = p.team,
                                                       .weapon = p.weapon,
                                                       .tool = p.tool,
                                                       .score = uint32_t(std::max(p.score, 0)),
                                                       .color = p.block_color,
                                                       .name = p.name}));
    }
    return out;
}

std::vector<uint8_t> match_player_states(const match_state& match)
{
    // The 24-byte form, record i for slot i: a 25-byte form of 24 records would be 600 bytes,
    // which the client reads as the 24-byte form.
    packet_player_states states;
    states.record_size = 24;
    int last = -1;
    for (int i = 0; i < MATCH_PLAYERS; i++)
        if (is_playing(match, i))
            last = i;
    // Since position in the list stands for the slot, gaps must be filled: with slots 0 and 3
    // playing, four records go out, and 1 and 2 carry whatever their records hold. With nobody
    // playing the list is empty.
    for (int i = 0; i <= last; i++)
        states.records.push_back({uint8_t(i), match.players[i].position, match.players[i].orientation});
    return packet_encode(states);
}
