/*
 * Turns the payloads of server messages into changes of the shared game state, once handlers_init
 * has entered the functions in the network's table. A typical handler decodes into a local struct
 * with packet_read, drops the message if that or a range check fails, then writes the sender's
 * slot in players. What concerns the local player goes to local_counters and the camera as well.
 * Sounds and text lines are queued in the outbox, while centre messages and the disconnect reason
 * are set at once. Later messages lean on earlier ones: kill, intel and chat lines take names and
 * teams from slots that PacketPlayerInfo and PacketSpawn filled.
 */
#include "net/handlers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include <glm/geometric.hpp>

#include "base/log.h"
#include "net/network.h"
#include "protocol/packets.h"
#include "world/camera.h"
#include "world/feedback.h"
#include "world/gamestate.h"
#include "world/outbox.h"
#include "world/plausible.h"

namespace {

// A remote record this close to the stored position is jitter: keeping the stored one
// stops standing players from trembling.
constexpr float STATE_MOVE_MIN_SQUARED = 0.010000001f;
// Camera headings at a spawn: team 0 looks along +x, everyone else along -x.
constexpr float HEADING_TEAM0 = 1.57075f;
constexpr float HEADING_OTHER = 4.71225f;
constexpr float LEVEL_VIEW = 1.57075f;
constexpr float CENTRE_MESSAGE_SECONDS = 5.0f;
constexpr int SECTOR_SIZE = 64;
constexpr int SECTOR_COUNT = 8;
// Kinds 0 to 6 are accepted. kill_text has a case for 0 to 5 and lets its default speak for 6, so
// raising this needs a new case there.
constexpr uint8_t KILL_KIND_MAX = 6;
constexpr int INTEL_CAPTURE_SCORE = 10;
constexpr uint8_t LOCAL_FULL_HEALTH = 100;
constexpr uint8_t LOCAL_FULL_BLOCKS = 50;
constexpr uint8_t LOCAL_FULL_GRENADES = 3;
constexpr uint8_t COUNTDOWN_START = 255;

// Positions feed the map lookups of movement and drawing and the casts to cells there; a
// NaN, an infinity or a place far off the map has no meaning for any of them, so such a
// message is dropped.
bool refuse_position(glm::vec3 protocol, const char* message)
{
    if (plausible_position(protocol))
        return false;
    log_warn_net("%s with a position off the map ignored", message);
    return true;
}

// Like refuse_position, true means that the message or record must be skipped, and the warning has
// been logged already.
bool refuse_direction(glm::vec3 v, const char* message)
{
    if (plausible_direction(v))
        return false;
    log_warn_net("%s with an orientation out of range ignored", message);
    return true;
}

bool is_remote(uint8_t player)
{
    return player != local_player_id;
}

bool on_a_team(int team)
{
    return team == 0 || team == 1;
}

// Copies at most PLAYER_NAME_MAX bytes and ends them itself, because string_view::copy writes no
// terminator. The array therefore needs room for PLAYER_NAME_MAX + 1 characters; an empty name
// becomes just the terminator.
void store_name(player_record& p, std::string_view name)
{
    const std::size_t n = name.copy(p.name.data(), PLAYER_NAME_MAX);
    p.name[n] = '\0';
}

// A view into the slot, not a copy: it ends at the first zero byte and changes with the slot.
// Callers that format it make a std::string first.
std::string_view name_of(uint8_t player)
{
    return players[player].name.data();
}

// The arguments go through C varargs, so strings must be passed as c_str(). snprintf cuts a longer
// result to TEXT_LINE_MAX characters and still terminates it.
template <class... A>
std::string format(const char* pattern, A... args)
{
    std::array<char, TEXT_LINE_MAX + 1> buffer{};
    std::snprintf(buffer.data(), buffer.size(), pattern, args...);
    return buffer.data();
}

void play_at(sound_id id, glm::vec3 world)
{
    network_outbox().sound_at(id, world);
}

void play_local(sound_id id)
{
    network_outbox().sound_local(id);
}

// The line is stamped with the game time of this call, not with the time at which the outbox is
// emptied.
void add_line(int channel, uint32_t color, std::string text)
{
    network_outbox().chat_line(channel, color, std::move(text), gamestate_now());
}

// The local player's own counters, apart from the clip and reserve in its player_record. A local
// spawn fills both, here and through fill_magazine.
void fill_local_counters(uint8_t weapon)
{
    local_counters.health = LOCAL_FULL_HEALTH;
    local_counters.blocks = LOCAL_FULL_BLOCKS;
    local_counters.grenades = LOCAL_FULL_GRENADES;
    local_counters.clip = static_cast<uint8_t>(weapon_magazine_size(weapon));
    local_counters.reserve = static_cast<uint8_t>(weapon_full_reserve(weapon));
    local_counters.reloading = false;
}

// Takes its numbers from p.weapon, so the weapon has to be stored in the slot before this is
// called.
void fill_magazine(player_record& p)
{
    p.clip = weapon_magazine_size(p.weapon);
    p.reserve = weapon_full_reserve(p.weapon);
}

// The players listed before our own state data were there before us, and their team names
// are not known yet.
void announce_join(uint8_t player, std::string_view name, int team)
{
    if (players[player].connected || !network_state_received)
        return;
    // The view need not end in a zero byte, so it is copied for %s, and cut to the length that
    // store_name keeps.
    const std::string n(name.substr(0, PLAYER_NAME_MAX));
    add_line(CHANNEL_CHAT, TEXT_RED, format("%s joined the %s team", n.c_str(), std::string(team_name(team)).c_str()));
}

}  // namespace

std::array<char, 2> handlers_sector_name(float protocol_x, float protocol_y)
{
    // A NaN compares false both ways and lands in the first sector.
    auto index = [](float v) {
        // The limit is applied while the value is still a float, so a huge number or an infinity
        // never reaches the cast to int. For example 600 / 64 = 9.375 is cut to 9, limited to 7,
        // and gives 'H' or '8'; -100 gives -1 and so index 0.
        const float cell = std::trunc(v / SECTOR_SIZE);
        return cell >= 0.0f ? static_cast<int>(std::min(cell, float(SECTOR_COUNT - 1))) : 0;
    };
    return {static_cast<char>('A' + index(protocol_x)), static_cast<char>('1' + index(protocol_y))};
}

// A team's colour as the text channels take it (red in the low byte); 0 for other teams.
static uint32_t team_text_color(int team)
{
    if (!on_a_team(team))
        return 0;
    // Packs a colour of {255, 128, 0} as 255 + 128 * 256 = 33023, which is 0x0080FF.
    const auto& c = teams[team].color;
    return uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16;
}

// --- movement and look ---

static void read_PacketPosition(std::span<const uint8_t> payload)
{
    packet_position m;
    // The order matters: packet_read fills m, and the short circuit keeps the position check away
    // from a message that could not be read. The other handlers with a range check rely on the
    // same order.
    if (!packet_read(payload, m) || refuse_position(m.position, "PacketPosition"))
        return;
    players[local_player_id].position = world_from_protocol(m.position);
}

static void read_PacketOrientation(std::span<const uint8_t> payload)
{
    packet_orientation m;
    if (!packet_read(payload, m) || refuse_direction(m.orientation, "PacketOrientation"))
        return;
    players[local_player_id].orientation = world_direction_from_protocol(m.orientation);
}

static void read_PacketPlayerStates(std::span<const uint8_t> payload)
{
    packet_player_states m;
    if (!packet_read(payload, m))
        return;
    // A bad record is skipped by itself; the remaining players of the same message are still
    // updated. The local player's record is passed over, as are those of dead or unconnected
    // slots.
    for (const player_state_record& rec : m.records) {
        player_record& p = players[rec.player];
        if (!p.connected || !p.alive || !is_remote(rec.player))
            continue;
        if (refuse_position(rec.position, "PacketPlayerStates") ||
            refuse_direction(rec.orientation, "PacketPlayerStates"))
            continue;
        const glm::vec3 position = world_from_protocol(rec.position);
        const glm::vec3 offset = position - p.position;
        // The limit is a squared distance, about 0.1 units: a step of 0.05 gives 0.0025 and is
        // ignored, one of 0.2 gives 0.04 and is taken. The comparison is with the stored position,
        // so slow drift adds up until it passes the limit and is not lost.
        if (glm::dot(offset, offset) > STATE_MOVE_MIN_SQUARED)
            p.position = position;
        // Taken even when the position was kept, so a player turning on the spot still turns.
        p.orientation = world_direction_from_protocol(rec.orientation);
    }
}

static void read_PacketKeys(std::span<const uint8_t> payload)
{
    packet_keys m;
    if (!packet_read(payload, m))
        return;
    player_record& p = players[m.player];
    if (is_remote(m.player))
        p.keys = m.keys;
    // Set for the local player too, whose keys are left alone above. A message without the jump
    // bit clears the request.
    p.jump_request = (m.keys & KEY_BIT_JUMP) ? 1 : 0;
}

static void read_PacketButtons(std::span<const uint8_t> payload)
{
    packet_buttons m;
    if (!packet_read(payload, m) || !is_remote(m.player))
        return;
    player_record& p = players[m.player];
    constexpr uint8_t both = BUTTON_BIT_PRIMARY | BUTTON_BIT_SECONDARY;
    // Replaces just the primary and secondary bits; whatever else is set in p.buttons survives the
    // message.
    p.buttons = static_cast<uint8_t>((p.buttons & ~both) | (m.buttons & both));
    const float now = gamestate_now();
    // The time is renewed by every message that has the bit set, also when the button was down
    // already. A release leaves the last time standing.
    if (m.buttons & BUTTON_BIT_PRIMARY)
        p.primary_time = now;
    if (m.buttons & BUTTON_BIT_SECONDARY)
        p.secondary_time = now;
}

// --- health and items ---

static void read_PacketDamage(std::span<const uint8_t> payload)
{
    packet_damage m;
    // The message carries no height, so 0 takes its place for the check of the two ground
    // coordinates.
    if (!packet_read(payload, m) || refuse_position({m.source_x, m.source_y, 0.0f}, "PacketDamage"))
        return;
    local_counters.health = m.health;
    // Other kinds still change the health and the source below, but without the hit sound and
    // without a new damage_time.
    if (m.kind == 1) {
        local_counters.damage_time = gamestate_now();
        play_local(SOUND_HITPLAYER);
    }
    local_counters.damage_source = {m.source_x, m.source_y};
}

static void read_PacketToolSelect(std::span<const uint8_t> payload)
{
    packet_tool_select m;
    // Tools are numbered up to TOOL_GRENADE; a higher number is dropped before it reaches the
    // slot.
    if (!packet_read(payload, m) || m.tool > TOOL_GRENADE)
        return;
    players[m.player].tool = m.tool;
}

static void read_PacketBlockColor(std::span<const uint8_t> payload)
{
    packet_block_color m;
    if (!packet_read(payload, m))
        return;
    players[m.player].block_color = m.color;
}

static void read_ChangeWeaponPacket(std::span<const uint8_t> payload)
{
    packet_change_weapon m;
    if (!packet_read(payload, m))
        return;
    // Only other players' weapons change this way. Their clip and reserve stay as they are until a
    // reload, spawn, player info or stats message sets them.
    if (!is_remote(m.player)) {
        log_warn_net("Unexpected ChangeWeaponPacket");
        return;
    }
    players[m.player].weapon = m.weapon;
}

static void read_PacketReload(std::span<const uint8_t> payload)
{
    // Indexed by the weapon number, so the order must follow it: 0, 1 and 2. A weapon past the end
    // reloads silently in the code below.
    static constexpr std::array<sound_id, 3> reload_sounds = {SOUND_SEMIRELOAD, SOUND_SMGRELOAD, SOUND_SHOTGUNRELOAD};
    packet_reload m;
    if (!packet_read(payload, m))
        return;
    // For the local player the server's counts are final; they go to local_counters, and neither
    // the slot nor a sound is touched.
    if (!is_remote(m.player)) {
        local_counters.clip = m.clip;
        local_counters.reserve = m.reserve;
        return;
    }
    // Other players' counts are what a full reload gives; the server's numbers are not used.
    player_record& p = players[m.player];
    if (p.weapon < reload_sounds.size())
        play_at(reload_sounds[p.weapon], p.position);
    fill_magazine(p);
}

// The message has no content that is read: its arrival alone restores the full values. The clip is
// left as it is, only the reserve is refilled, and an unfinished reload is called off.
static void read_PacketResupply(std::span<const uint8_t>)
{
    local_counters.health = LOCAL_FULL_HEALTH;
    local_counters.blocks = LOCAL_FULL_BLOCKS;
    local_counters.grenades = LOCAL_FULL_GRENADES;
    local_counters.reserve = static_cast<uint8_t>(weapon_full_reserve(players[local_player_id].weapon));
    local_counters.reloading = false;
    play_local(SOUND_SWITCH);
}

static void read_PacketPlayerStats(std::span<const uint8_t> payload)
{
    packet_player_stats m;
    if (!packet_read(payload, m) || m.subtype != 0)
        return;
    player_record& p = players[m.player];
    p.clip = m.clip;
    p.reserve = m.reserve;
    p.score = static_cast<int32_t>(m.score);
    // The slot was updated for whoever the message names; the counters below belong to the local
    // player alone.
    if (is_remote(m.player))
        return;
    local_counters.health = m.health;
    local_counters.blocks = m.blocks;
    local_counters.grenades = m.grenades;
    local_counters.clip = m.clip;
    local_counters.reserve = m.reserve;
}

static void read_PacketSkyColor(std::span<const uint8_t> payload)
{
    packet_sky_color m;
    if (!packet_read(payload, m))
        return;
    // Scales bytes to the range 0 to 1, so 255 becomes 1.0 and 51 becomes 0.2.
    fog_color = glm::vec3(m.color[0], m.color[1], m.color[2]) / 255.0f;
}

static void read_ShortPlayerDataPacket(std::span<const uint8_t>)
{
    log_warn_net("Unexpected ShortPlayerDataPacket");
}

// --- players ---

static void read_PacketPlayerInfo(std::span<const uint8_t> payload)
{
    packet_player_info m;
    if (!packet_read(payload, m))
        return;
    // Must come before the reset: it reads the slot's old connected flag to tell a newcomer from a
    // player who is already listed.
    announce_join(m.player, m.name, m.team);
    player_reset_slot(m.player);
    player_record& p = players[m.player];
    p.team = m.team;
    p.weapon = m.weapon;
    p.tool = m.tool;
    p.score = static_cast<int32_t>(m.score);
    p.block_color = m.color;
    fill_magazine(p);
    store_name(p, m.name);
}

// Called last in read_PacketSpawn, because it reads the team, position and weapon just stored in
// the slot. Only a spectator gets camera_position here; a playing team gets the first-person mode
// and a heading.
static void spawn_local(const player_record& p)
{
    if (p.team == TEAM_SPECTATOR) {
        camera_mode = CAMERA_SPECTATOR;
        camera_position = p.position;
        camera_rot_y = HEADING_OTHER;
    } else {
        camera_mode = CAMERA_FIRST_PERSON;
        camera_rot_y = p.team == 0 ? HEADING_TEAM0 : HEADING_OTHER;
    }
    camera_rot_x = LEVEL_VIEW;
    network_joined = true;
    // The server resets what it knows of a spawned player; everything is reported again.
    network_forget_sent();
    fill_local_counters(p.weapon);
    local_counters.previous_tool = TOOL_GUN;
}

static void read_PacketSpawn(std::span<const uint8_t> payload)
{
    packet_spawn m;
    if (!packet_read(payload, m) || refuse_position(m.position, "PacketSpawn"))
        return;
    // The cast wraps modulo 256, so a team of -1 is stored as 255. From here on the code uses this
    // value and not m.team.
    const uint8_t team = static_cast<uint8_t>(m.team);
    announce_join(m.player, m.name, team);
    player_reset_slot(m.player);
    player_record& p = players[m.player];
    p.tool = TOOL_GUN;
    p.block_color = DEFAULT_BLOCK_COLOR;
    p.weapon = m.weapon;
    p.team = team;
    p.position = world_from_protocol(m.position);
    store_name(p, m.name);
    // Both orientations start out equal, so the shown one does not begin at a different angle. The
    // directions agree with the headings that spawn_local gives the camera.
    p.orientation = p.shown_orientation = glm::vec3(team == 0 ? 1.0f : -1.0f, 0.0f, 0.0f);
    fill_magazine(p);
    if (!is_remote(m.player))
        spawn_local(p);
}

static void read_PacketPlayerGone(std::span<const uint8_t> payload)
{
    packet_player_gone m;
    if (!packet_read(payload, m))
        return;
    player_record& p = players[m.player];
    p.alive = 0;
    p.connected = 0;
    p.score = 0;
    // The slot is not reset here, so the name is still there for the line. Name and team stay
    // until the next player takes the slot.
    add_line(CHANNEL_CHAT, TEXT_RED, format("%s disconnected", p.name.data()));
}

// Has to run while both slots still hold the names and the killer's weapon. Kinds 4 and up name
// the victim alone, whoever is given as killer.
static std::string kill_text(const packet_kill& m)
{
    const std::string killer(name_of(m.killer));
    const std::string victim(name_of(m.victim));
    switch (m.kind) {
    case 0:
        return format("%s killed %s (%s)", killer.c_str(), victim.c_str(),
                      std::string(weapon_name(players[m.killer].weapon)).c_str());
    case 1:
        return format("%s killed %s (Headshot)", killer.c_str(), victim.c_str());
    case 2:
        return format("%s killed %s (Spade)", killer.c_str(), victim.c_str());
    case 3:
        return format("%s killed %s (Grenade)", killer.c_str(), victim.c_str());
    case 4:
        return format("%s fell too far", victim.c_str());
    case 5:
        return format("%s changed teams", victim.c_str());
    default:
        return format("%s changed weapons", victim.c_str());
    }
}

static void local_death(const packet_kill& m)
{
    local_counters.countdown_shown = COUNTDOWN_START;
    local_counters.death_time = gamestate_now();
    local_counters.respawn_delay = m.respawn;
    play_local(SOUND_DEATH);
    camera_start_falling(players, m.killer);
    // A death by one's own doing, with killer and victim the same, leaves the last damage time and
    // source unchanged. Otherwise the mark points at the killer's position in world x and z, the
    // ground plane.
    if (m.killer != m.victim) {
        local_counters.damage_time = local_counters.death_time;
        const glm::vec3 killer = players[m.killer].position;
        local_counters.damage_source = {killer.x, killer.z};
    }
}

static void read_PacketKill(std::span<const uint8_t> payload)
{
    packet_kill m;
    if (!packet_read(payload, m) || m.kind > KILL_KIND_MAX)
        return;
    // Runs before the victim's slot is marked dead and its keys and buttons are cleared.
    if (m.victim == local_player_id)
        local_death(m);
    player_record& victim = players[m.victim];
    victim.alive = 0;
    victim.keys = 0;
    victim.buttons = 0;
    // A death with killer and victim the same, such as a fall or a team change reported that way,
    // earns no point.
    if (m.killer != m.victim)
        players[m.killer].score++;
    if (m.killer == local_player_id && m.victim != local_player_id)
        combat_feedback.kill_time = gamestate_now();
    const std::string text = kill_text(m);
    // Lines that involve the local player are red; the rest take the colour of the killer's team.
    // If the killer is on neither team, a kill between others gets no line.
    if (m.killer == local_player_id || m.victim == local_player_id)
        add_line(CHANNEL_KILLFEED, TEXT_RED, text);
    else if (on_a_team(players[m.killer].team))
        add_line(CHANNEL_KILLFEED, team_text_color(players[m.killer].team), text);
}

// --- chat ---

namespace {

// "name (team): " for a connected sender, ": " otherwise; nothing for system and unknown types.
std::string chat_prefix(uint8_t player, uint8_t type)
{
    if (type != CHAT_GLOBAL && type != CHAT_TEAM)
        return {};
    const player_record& p = players[player];
    if (!p.connected)
        return ": ";
    return std::string(p.name.data()) + " (" + std::string(team_name(p.team)) + "): ";
}

// The team colour comes from the sender's slot, or from the local player's team when the sender is
// not connected. Types other than team and system chat are white.
uint32_t chat_color(uint8_t player, uint8_t type)
{
    // Spectators' team chat is black: team_text_color gives 0 for them.
    if (type == CHAT_TEAM)
        return team_text_color(players[player].connected ? players[player].team : players[local_player_id].team);
    return type == CHAT_SYSTEM ? TEXT_RED : TEXT_WHITE;
}

}  // namespace

// The line is formed now, from the sender as the game knows it at this message; the
// reason and the centre message are set now, so that a disconnect or a win later in the
// same service shows over them as it would have.
void read_PacketChat(std::span<const uint8_t> payload)
{
    packet_chat m;
    if (!packet_read(payload, m))
        return;
    switch (m.type) {
    case CHAT_SYSTEM:
        // System text from the server's own number becomes the disconnect reason and is not shown
        // as chat. System text under any other number falls through to the chat line, red and
        // without a prefix.
        if (m.player == CHAT_SERVER_PLAYER) {
            network_set_disconnect_reason(m.text);
            return;
        }
        break;
    case CHAT_CENTRE_RED:
        centre_message_show(m.text, TEXT_RED, CENTRE_MESSAGE_SECONDS);
        return;
    case CHAT_CENTRE_WHITE:
        centre_message_show(m.text, TEXT_WHITE, CENTRE_MESSAGE_SECONDS);
        return;
    case CHAT_CENTRE_BEEP1:
        play_local(SOUND_BEEP1);
        centre_message_show(m.text, TEXT_YELLOW, CENTRE_MESSAGE_SECONDS);
        return;
    case CHAT_CENTRE_BEEP2:
        play_local(SOUND_BEEP2);
        centre_message_show(m.text, TEXT_RED, CENTRE_MESSAGE_SECONDS);
        return;
    default:
        break;
    }
    // chat_add cuts the whole line to the channel's 255 characters.
    add_line(CHANNEL_CHAT, chat_color(m.player, m.type), chat_prefix(m.player, m.type) + m.text);
}

// --- capture the flag ---

namespace {

bool capture_the_flag()
{
    return game_mode_state.mode == MODE_CTF;
}

// The intel a team goes for is the other team's.
uint8_t intel_bit(int intel)
{
    return static_cast<uint8_t>(1 << intel);
}

// The pattern must hold exactly two %s, first for the carrier's name, then for the team that owns
// the intel.
void announce_intel(const char* pattern, uint8_t carrier, int enemy)
{
    const std::string name(name_of(carrier));
    add_line(CHANNEL_CHAT, TEXT_RED, format(pattern, name.c_str(), std::string(team_name(enemy)).c_str()));
}

void announce_win(int team)
{
    centre_message_show(format("%s Team Wins!", std::string(team_name(team)).c_str()), TEXT_RED,
                        CENTRE_MESSAGE_SECONDS);
}

}  // namespace

static void read_PacketIntelTaken(std::span<const uint8_t> payload)
{
    packet_intel_taken m;
    if (!packet_read(payload, m) || !capture_the_flag())
        return;
    const int team = players[m.player].team;
    // A player of team 0 takes intel 1, which sets bit value 2; team 1 takes intel 0, bit value 1.
    // For a carrier on neither team nothing is recorded and only the sound plays.
    if (on_a_team(team)) {
        const int enemy = 1 - team;
        game_mode_state.ctf.intel_flags |= intel_bit(enemy);
        game_mode_state.ctf.intel[enemy].carrier = m.player;
        announce_intel("%s has the %s Intel", m.player, enemy);
    }
    play_local(SOUND_PICKUP);
}

static void read_PacketIntelDropped(std::span<const uint8_t> payload)
{
    packet_intel_dropped m;
    if (!packet_read(payload, m) || !capture_the_flag() || refuse_position(m.position, "PacketIntelDropped"))
        return;
    const int team = players[m.player].team;
    if (!on_a_team(team))
        return;
    const int enemy = 1 - team;
    // Clearing the bit is what marks the intel as lying on the ground; the carrier field keeps its
    // old value and counts only while the bit is set.
    game_mode_state.ctf.intel_flags &= static_cast<uint8_t>(~intel_bit(enemy));
    // Objectives keep protocol coordinates, unlike player positions, which are converted on
    // arrival. The same holds for bases and territories.
    game_mode_state.ctf.intel[enemy].position = m.position;
    announce_intel("%s has dropped the %s Intel", m.player, enemy);
}

static void read_PacketIntelScored(std::span<const uint8_t> payload)
{
    packet_intel_scored m;
    if (!packet_read(payload, m) || !capture_the_flag())
        return;
    play_local(m.winning ? SOUND_HORN : SOUND_PICKUP);
    player_record& carrier = players[m.player];
    // The carrier's points and the sound come before the team check, so they apply to any carrier;
    // the team score and the lines need team 0 or 1.
    carrier.score += INTEL_CAPTURE_SCORE;
    const int team = carrier.team;
    if (!on_a_team(team))
        return;
    game_mode_state.ctf.score[team]++;
    announce_intel("%s has captured the %s Intel", m.player, 1 - team);
    if (m.winning) {
        announce_win(team);
        // The winning capture ends the round, so both scores start again from zero.
        game_mode_state.ctf.score = {0, 0};
    }
}

// --- both modes ---

static void read_PacketObjectPlace(std::span<const uint8_t> payload)
{
    packet_object_place m;
    if (!packet_read(payload, m) || refuse_position(m.position, "PacketObjectPlace"))
        return;
    // In territory control the object number is a territory's index. In any other mode 0 and 1 are
    // the two intels, 2 and 3 the two bases, and higher numbers are ignored.
    if (game_mode_state.mode == MODE_TC) {
        if (m.object >= game_mode_state.tc.count)
            return;
        game_mode_state.tc.territories[m.object] = {m.position, m.team};
        return;
    }
    ctf_state& ctf = game_mode_state.ctf;
    switch (m.object) {
    case 0:
    case 1:
        ctf.intel[m.object].position = m.position;
        // An intel that is put somewhere is no longer carried.
        ctf.intel_flags &= static_cast<uint8_t>(~intel_bit(m.object));
        break;
    case 2:
    case 3:
        ctf.base[m.object - 2] = m.position;
        break;
    default:
        break;
    }
}

// --- territory control ---

static void read_PacketTerritoryWon(std::span<const uint8_t> payload)
{
    packet_territory_won m;
    // The mode is tested before the territory number, since tc.count has a meaning only in
    // territory control.
    if (!packet_read(payload, m) || game_mode_state.mode != MODE_TC || m.territory >= game_mode_state.tc.count)
        return;
    tc_state::territory_record& t = game_mode_state.tc.territories[m.territory];
    t.team = m.team;
    play_local(m.winning ? SOUND_HORN : SOUND_PICKUP);
    // A territory that goes to neither team still changes owner and plays its sound, but gets no
    // line and cannot announce a win.
    if (!on_a_team(m.team))
        return;
    // The stored position is already in protocol coordinates, as the sector grid expects.
    const auto sector = handlers_sector_name(t.position.x, t.position.y);
    add_line(CHANNEL_CHAT, TEXT_RED,
             format("%s have captured %c%c", std::string(team_name(m.team)).c_str(), sector[0], sector[1]));
    if (m.winning)
        announce_win(m.team);
}

// Replaces the whole progress record, so only the territory named last is followed. Progress is
// held to 0 to 1: 1.3 becomes 1 and -0.2 becomes 0. The receipt time says when that value held,
// which the rate needs as its starting point.
static void read_PacketCaptureProgress(std::span<const uint8_t> payload)
{
    packet_capture_progress m;
    if (!packet_read(payload, m) || game_mode_state.mode != MODE_TC || m.territory >= game_mode_state.tc.count)
        return;
    // fmax drops a NaN in favour of 0.
    capture_progress = {
        .territory = m.territory,
        .team = m.team,
        .progress = std::min(std::fmax(m.progress, 0.0f), 1.0f),
        .rate = static_cast<float>(m.rate),
        .receipt_time = gamestate_now(),
    };
}

// --- registration ---

void handlers_init()
{
    // The array size must match the number of entries. One entry too many does not compile, but
    // one too few leaves a zeroed pair at the end, and the loop would register an empty handler
    // for id 0.
    static constexpr std::array<std::pair<uint8_t, packet_handler>, 25> table = {{
        {PACKET_POSITION, read_PacketPosition},
        {PACKET_ORIENTATION, read_PacketOrientation},
        {PACKET_PLAYER_STATES, read_PacketPlayerStates},
        {PACKET_KEYS, read_PacketKeys},
        {PACKET_BUTTONS, read_PacketButtons},
        {PACKET_DAMAGE, read_PacketDamage},
        {PACKET_TOOL_SELECT, read_PacketToolSelect},
        {PACKET_BLOCK_COLOR, read_PacketBlockColor},
        {PACKET_CHANGE_WEAPON, read_ChangeWeaponPacket},
        {PACKET_RELOAD, read_PacketReload},
        {PACKET_RESUPPLY, read_PacketResupply},
        {PACKET_PLAYER_STATS, read_PacketPlayerStats},
        {PACKET_SKY_COLOR, read_PacketSkyColor},
        {PACKET_SHORT_PLAYER_DATA, read_ShortPlayerDataPacket},
        {PACKET_PLAYER_INFO, read_PacketPlayerInfo},
        {PACKET_SPAWN, read_PacketSpawn},
        {PACKET_PLAYER_GONE, read_PacketPlayerGone},
        {PACKET_KILL, read_PacketKill},
        {PACKET_CHAT, read_PacketChat},
        {PACKET_INTEL_TAKEN, read_PacketIntelTaken},
        {PACKET_INTEL_DROPPED, read_PacketIntelDropped},
        {PACKET_INTEL_SCORED, read_PacketIntelScored},
        {PACKET_OBJECT_PLACE, read_PacketObjectPlace},
        {PACKET_TERRITORY_WON, read_PacketTerritoryWon},
        {PACKET_CAPTURE_PROGRESS, read_PacketCaptureProgress},
    }};
    for (const auto& [id, handler] : table)
        network_set_handler(id, handler);
}
