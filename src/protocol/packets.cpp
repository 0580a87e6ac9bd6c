/*
 * Turns message records into payload bytes and back. A packet_read overload tests the payload
 * before it touches its output record, so a refusal leaves that record as it was. Short records of
 * single bytes are picked by index; longer ones go through a packet_reader, whose position moves
 * on with the fields. Because the length is tested up front, the overloads do not ask the reader
 * for ok(). The matching packet_write appends the fields in the order they are read, so a layout
 * change has to touch the length test, the read and the write together.
 */
#include "protocol/packets.h"

#include <algorithm>
#include <bit>
#include <cstring>

// --- names ---

std::string_view packet_name(uint8_t id, bool from_client)
{
    // Ids 5 and 31 get one case label with a choice by direction, because two labels of equal
    // value do not compile.
    switch (id) {
    case PACKET_POSITION: return "PacketPosition";
    case PACKET_ORIENTATION: return "PacketOrientation";
    case PACKET_PLAYER_STATES: return "PacketPlayerStates";
    case PACKET_KEYS: return "PacketKeys";
    case PACKET_BUTTONS: return "PacketButtons";
    case PACKET_DAMAGE: return from_client ? "PacketShotHit" : "PacketDamage";
    case PACKET_GRENADE_THROWN: return "PacketGrenadeThrown";
    case PACKET_TOOL_SELECT: return "PacketToolSelect";
    case PACKET_BLOCK_COLOR: return "PacketBlockColor";
    case PACKET_PLAYER_INFO: return "PacketPlayerInfo";
    case PACKET_SHORT_PLAYER_DATA: return "ShortPlayerDataPacket";
    case PACKET_OBJECT_PLACE: return "PacketObjectPlace";
    case PACKET_SPAWN: return "PacketSpawn";
    case PACKET_BLOCK_EDIT: return "PacketBlockEdit";
    case PACKET_BLOCK_SEGMENT: return "PacketBlockSegment";
    case PACKET_STATE_DATA: return "PacketStateData";
    case PACKET_KILL: return "PacketKill";
    case PACKET_CHAT: return "PacketChat";
    case PACKET_MAP_START: return "PacketMapStart";
    case PACKET_MAP_CHUNK: return "PacketMapChunk";
    case PACKET_PLAYER_GONE: return "PacketPlayerGone";
    case PACKET_TERRITORY_WON: return "PacketTerritoryWon";
    case PACKET_CAPTURE_PROGRESS: return "PacketCaptureProgress";
    case PACKET_INTEL_SCORED: return "PacketIntelScored";
    case PACKET_INTEL_TAKEN: return "PacketIntelTaken";
    case PACKET_INTEL_DROPPED: return "PacketIntelDropped";
    case PACKET_RESUPPLY: return "PacketResupply";
    case PACKET_SKY_COLOR: return "PacketSkyColor";
    case PACKET_RELOAD: return "PacketReload";
    case PACKET_TEAM_CHANGE: return "PacketTeamChange";
    case PACKET_CHANGE_WEAPON: return "ChangeWeaponPacket";
    case PACKET_CHALLENGE: return from_client ? "PacketMapCached" : "PacketChallenge";
    case PACKET_CHALLENGE_REPLY: return "PacketChallengeReply";
    case PACKET_VERSION_QUERY: return "PacketVersionQuery";
    case PACKET_VERSION_INFO: return "PacketVersionInfo";
    case PACKET_EXTENSIONS: return "PacketExtensions";
    case PACKET_PLAYER_STATS: return "PacketPlayerStats";
    // Gaps in the numbering end up here as well, for example 35 to 59.
    default: return "";
    }
}

// --- reader and writer ---

bool packet_reader::take(std::size_t count)
{
    // Failure sticks: once ok_ is false, even a read that would fit is refused. With 3 bytes left
    // a u32 fails, and a u8 after it also yields 0. Comparing with remaining() avoids a sum of
    // position and count that could overflow. The position is left alone here; the caller advances
    // it after success.
    if (!ok_ || count > remaining()) {
        ok_ = false;
        return false;
    }
    return true;
}

uint8_t packet_reader::u8()
{
    // The byte is fetched and the position moved only when take succeeded.
    return take(1) ? data_[pos_++] : 0;
}

int8_t packet_reader::s8()
{
    // The same bits seen as signed: 0xFF becomes -1.
    return static_cast<int8_t>(u8());
}

uint32_t packet_reader::u32()
{
    if (!take(4))
        return 0;
    // Low byte first, whatever the machine's own order: 01 02 00 00 gives 1 + 2 * 256 = 513.
    // Widening before the shift keeps a top byte of 0x80 or more out of the sign bit of an int.
    const uint32_t v = uint32_t(data_[pos_]) | uint32_t(data_[pos_ + 1]) << 8 | uint32_t(data_[pos_ + 2]) << 16 |
                       uint32_t(data_[pos_ + 3]) << 24;
    pos_ += 4;
    return v;
}

int32_t packet_reader::i32()
{
    // Two's complement: FF FF FF FF gives -1.
    return static_cast<int32_t>(u32());
}

float packet_reader::f32()
{
    // Reuses the four bytes as float bits, with no numeric conversion: 00 00 80 3F is 1.0.
    return std::bit_cast<float>(u32());
}

glm::vec3 packet_reader::vec3()
{
    // Separate statements pin the order of the reads, since each one moves the position.
    const float x = f32();
    const float y = f32();
    const float z = f32();
    return {x, y, z};
}

std::array<uint8_t, 3> packet_reader::color()
{
    // Wire bytes 10, 20, 30 come back as {30, 20, 10}.
    const uint8_t blue = u8();
    const uint8_t green = u8();
    const uint8_t red = u8();
    return {red, green, blue};
}

std::span<const uint8_t> packet_reader::bytes(std::size_t count)
{
    // All or nothing: a count that does not fit gives an empty span and leaves the position where
    // it was.
    if (!take(count))
        return {};
    // A view into the payload, not a copy, so it lasts only as long as the payload's buffer.
    const auto s = data_.subspan(pos_, count);
    pos_ += count;
    return s;
}

std::span<const uint8_t> packet_reader::rest()
{
    // At the end of the data this is an empty span and no failure; after an earlier failed read it
    // is empty too, because take still refuses.
    return bytes(remaining());
}

static std::string text_until_nul(std::span<const uint8_t> s, std::size_t max)
{
    // Without a NUL, find returns the end and the whole span counts. The bytes 'a' 'b' 0 'c' with
    // a max of 10 give length 2; with a max of 1 they give "a".
    const auto end = std::find(s.begin(), s.end(), uint8_t{0});
    const std::size_t length = std::min<std::size_t>(end - s.begin(), max);
    return std::string(reinterpret_cast<const char*>(s.data()), length);
}

std::string packet_reader::text(std::size_t max)
{
    // Uses up the whole remainder, even the bytes behind the NUL or beyond max, so a text has to
    // be the last field read.
    return text_until_nul(rest(), max);
}

std::string packet_reader::fixed_text(std::size_t count)
{
    // Consumes the full width however short the text is, which keeps the next field at its fixed
    // offset. With fewer than count bytes left the result is empty and ok() turns false.
    return text_until_nul(bytes(count), count);
}

void packet_writer::u32(uint32_t v)
{
    // Mirror of packet_reader::u32, low byte first: 513 is appended as 01 02 00 00.
    for (int i = 0; i < 4; i++)
        bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void packet_writer::f32(float v)
{
    // Sends the float's bit pattern, so the reader gets back the identical value.
    u32(std::bit_cast<uint32_t>(v));
}

void packet_writer::vec3(const glm::vec3& v)
{
    f32(v.x);
    f32(v.y);
    f32(v.z);
}

void packet_writer::color(const std::array<uint8_t, 3>& rgb)
{
    // Stored red, green, blue; sent in reverse, as packet_reader::color expects.
    u8(rgb[2]);
    u8(rgb[1]);
    u8(rgb[0]);
}

void packet_writer::fixed_text(std::string_view s, std::size_t count)
{
    // n is at most count, so the padding below cannot go negative. "Blue" in a field of 10 becomes
    // 4 characters and 6 zeros; a text of 10 or more fills the field with no NUL, which the reader
    // accepts.
    const std::size_t n = std::min(s.size(), count);
    text(s.substr(0, n));
    bytes_.insert(bytes_.end(), count - n, 0);
}

// --- movement and look ---

bool packet_read(std::span<const uint8_t> p, packet_position& out)
{
    // Three floats of 4 bytes. Longer payloads pass and the surplus is ignored.
    if (p.size() < 12)
        return false;
    out.position = packet_reader(p).vec3();
    return true;
}

void packet_write(packet_writer& w, const packet_position& in)
{
    w.vec3(in.position);
}

bool packet_read(std::span<const uint8_t> p, packet_orientation& out)
{
    if (p.size() < 12)
        return false;
    out.orientation = packet_reader(p).vec3();
    return true;
}

void packet_write(packet_writer& w, const packet_orientation& in)
{
    w.vec3(in.orientation);
}

// The length decides the form; 24 wins when it divides both (600 bytes are 25 records of
// 24). Servers that send the 24-byte form fill one record per slot in slot order.
bool packet_read(std::span<const uint8_t> p, packet_player_states& out)
{
    // An empty payload also lands here, as 0 % 24 is 0, and gives zero records. 48 bytes are two
    // records without ids, 50 bytes two records with ids, and 49 bytes are refused.
    if (p.size() % 24 == 0)
        out.record_size = 24;
    else if (p.size() % 25 == 0)
        out.record_size = 25;
    else
        return false;
    const std::size_t count = p.size() / out.record_size;
    // Also drops surplus records when the caller reuses the same output for a shorter message.
    out.records.resize(count);
    packet_reader r(p);
    for (std::size_t i = 0; i < count; i++) {
        player_state_record& rec = out.records[i];
        // The short form carries no id, so the index stands in for it; reading a byte here would
        // shift the vectors that follow. The long form is 1 + 12 + 12 = 25 bytes.
        rec.player = out.record_size == 24 ? static_cast<uint8_t>(i) : r.u8();
        rec.position = r.vec3();
        rec.orientation = r.vec3();
    }
    return true;
}

void packet_write(packet_writer& w, const packet_player_states& in)
{
    for (const player_state_record& rec : in.records) {
        // Without the id byte a receiver takes the index as the player, so for the 24-byte form
        // the records must already be in slot order.
        if (in.record_size == 25)
            w.u8(rec.player);
        w.vec3(rec.position);
        w.vec3(rec.orientation);
    }
}

bool packet_read(std::span<const uint8_t> p, packet_keys& out)
{
    if (p.size() < 2)
        return false;
    // Assigns a whole new record; the length test above is what makes both indexes valid.
    out = {.player = p[0], .keys = p[1]};
    return true;
}

void packet_write(packet_writer& w, const packet_keys& in)
{
    w.u8(in.player);
    w.u8(in.keys);
}

bool packet_read(std::span<const uint8_t> p, packet_buttons& out)
{
    if (p.size() < 2)
        return false;
    out = {.player = p[0], .buttons = p[1]};
    return true;
}

void packet_write(packet_writer& w, const packet_buttons& in)
{
    w.u8(in.player);
    w.u8(in.buttons);
}

// --- health, hits and items ---

bool packet_read(std::span<const uint8_t> p, packet_damage& out)
{
    // Two single bytes and two floats: 2 + 8 = 10.
    if (p.size() < 10)
        return false;
    packet_reader r(p);
    out.health = r.u8();
    out.kind = r.u8();
    out.source_x = r.f32();
    out.source_y = r.f32();
    return true;
}

void packet_write(packet_writer& w, const packet_damage& in)
{
    w.u8(in.health);
    w.u8(in.kind);
    w.f32(in.source_x);
    w.f32(in.source_y);
}

bool packet_read(std::span<const uint8_t> p, packet_shot_hit& out)
{
    if (p.size() < 2)
        return false;
    out = {.target = p[0], .part = p[1]};
    return true;
}

void packet_write(packet_writer& w, const packet_shot_hit& in)
{
    w.u8(in.target);
    w.u8(in.part);
}

bool packet_read(std::span<const uint8_t> p, packet_grenade_thrown& out)
{
    // Player 1, fuse 4, position 12, velocity 12: 29 bytes.
    if (p.size() < 29)
        return false;
    packet_reader r(p);
    out.player = r.u8();
    out.fuse = r.f32();
    out.position = r.vec3();
    out.velocity = r.vec3();
    return true;
}

void packet_write(packet_writer& w, const packet_grenade_thrown& in)
{
    w.u8(in.player);
    w.f32(in.fuse);
    w.vec3(in.position);
    w.vec3(in.velocity);
}

bool packet_read(std::span<const uint8_t> p, packet_tool_select& out)
{
    if (p.size() < 2)
        return false;
    out = {.player = p[0], .tool = p[1]};
    return true;
}

void packet_write(packet_writer& w, const packet_tool_select& in)
{
    w.u8(in.player);
    w.u8(in.tool);
}

bool packet_read(std::span<const uint8_t> p, packet_block_color& out)
{
    // The player id and three colour bytes.
    if (p.size() < 4)
        return false;
    packet_reader r(p);
    out.player = r.u8();
    out.color = r.color();
    return true;
}

void packet_write(packet_writer& w, const packet_block_color& in)
{
    w.u8(in.player);
    w.color(in.color);
}

bool packet_read(std::span<const uint8_t> p, packet_reload& out)
{
    if (p.size() < 3)
        return false;
    out = {.player = p[0], .clip = p[1], .reserve = p[2]};
    return true;
}

void packet_write(packet_writer& w, const packet_reload& in)
{
    w.u8(in.player);
    w.u8(in.clip);
    w.u8(in.reserve);
}

bool packet_read(std::span<const uint8_t> p, packet_change_weapon& out)
{
    if (p.size() < 2)
        return false;
    out = {.player = p[0], .weapon = p[1]};
    return true;
}

void packet_write(packet_writer& w, const packet_change_weapon& in)
{
    w.u8(in.player);
    w.u8(in.weapon);
}

// No fields to read: the id alone is the message, and a payload of any length is accepted.
bool packet_read(std::span<const uint8_t>, packet_resupply&)
{
    return true;
}

// Empty but required: packet_payload and packet_encode call packet_write for whichever message
// they are given. Encoded, this message is just its id byte.
void packet_write(packet_writer&, const packet_resupply&) {}

// --- players ---

bool packet_read(std::span<const uint8_t> p, packet_player_info& out)
{
    // Four single bytes, a 4-byte score and 3 colour bytes make 11. The name may be missing
    // altogether and then reads as empty.
    if (p.size() < 11)
        return false;
    packet_reader r(p);
    out.player = r.u8();
    out.team = r.u8();
    out.weapon = r.u8();
    out.tool = r.u8();
    out.score = r.u32();
    out.color = r.color();
    // p.size() exceeds what is left, so this limit cuts nothing; only a NUL or the payload's end
    // does. PLAYER_NAME_MAX is not applied here.
    out.name = r.text(p.size());
    return true;
}

void packet_write(packet_writer& w, const packet_player_info& in)
{
    w.u8(in.player);
    w.u8(in.team);
    w.u8(in.weapon);
    w.u8(in.tool);
    w.u32(in.score);
    w.color(in.color);
    w.text(in.name);
    // packet_writer::text adds no terminator of its own.
    w.u8(0);
}

bool packet_read(std::span<const uint8_t> p, packet_spawn& out)
{
    // Three single bytes and a 12-byte position; the name after them is optional.
    if (p.size() < 15)
        return false;
    packet_reader r(p);
    out.player = r.u8();
    out.weapon = r.u8();
    // Signed here, while packet_player_info keeps its team unsigned: a byte of 255 reads as -1,
    // which does not compare equal to TEAM_SPECTATOR.
    out.team = r.s8();
    out.position = r.vec3();
    out.name = r.text(p.size());
    return true;
}

void packet_write(packet_writer& w, const packet_spawn& in)
{
    w.u8(in.player);
    w.u8(in.weapon);
    w.s8(in.team);
    w.vec3(in.position);
    w.text(in.name);
    w.u8(0);
}

bool packet_read(std::span<const uint8_t> p, packet_player_gone& out)
{
    // The empty test has to come before p[0].
    if (p.empty())
        return false;
    out.player = p[0];
    return true;
}

void packet_write(packet_writer& w, const packet_player_gone& in)
{
    w.u8(in.player);
}

bool packet_read(std::span<const uint8_t> p, packet_kill& out)
{
    if (p.size() < 4)
        return false;
    out = {.victim = p[0], .killer = p[1], .kind = p[2], .respawn = p[3]};
    return true;
}

void packet_write(packet_writer& w, const packet_kill& in)
{
    w.u8(in.victim);
    w.u8(in.killer);
    w.u8(in.kind);
    w.u8(in.respawn);
}

bool packet_read(std::span<const uint8_t> p, packet_team_change& out)
{
    if (p.size() < 2)
        return false;
    out = {.player = p[0], .team = p[1]};
    return true;
}

void packet_write(packet_writer& w, const packet_team_change& in)
{
    w.u8(in.player);
    w.u8(in.team);
}

bool packet_read(std::span<const uint8_t> p, packet_player_stats& out)
{
    // Seven single bytes and a 4-byte score need 11, so 10 is still too short.
    if (p.size() <= 10)
        return false;
    packet_reader r(p);
    out.subtype = r.u8();
    out.player = r.u8();
    out.health = r.u8();
    out.blocks = r.u8();
    out.grenades = r.u8();
    out.clip = r.u8();
    out.reserve = r.u8();
    out.score = r.u32();
    return true;
}

void packet_write(packet_writer& w, const packet_player_stats& in)
{
    w.u8(in.subtype);
    w.u8(in.player);
    w.u8(in.health);
    w.u8(in.blocks);
    w.u8(in.grenades);
    w.u8(in.clip);
    w.u8(in.reserve);
    w.u32(in.score);
}

// --- blocks ---

bool packet_read(std::span<const uint8_t> p, packet_block_edit& out)
{
    // Two single bytes and three 4-byte coordinates: 14.
    if (p.size() < 14)
        return false;
    packet_reader r(p);
    out.player = r.u8();
    out.action = r.u8();
    out.x = r.i32();
    out.y = r.i32();
    out.z = r.i32();
    return true;
}

void packet_write(packet_writer& w, const packet_block_edit& in)
{
    w.u8(in.player);
    w.u8(in.action);
    w.i32(in.x);
    w.i32(in.y);
    w.i32(in.z);
}

bool packet_read(std::span<const uint8_t> p, packet_block_segment& out)
{
    // One player byte and two points of 12 bytes: 25.
    if (p.size() < 25)
        return false;
    packet_reader r(p);
    out.player = r.u8();
    for (int32_t& v : out.start)
        v = r.i32();
    for (int32_t& v : out.end)
        v = r.i32();
    return true;
}

void packet_write(packet_writer& w, const packet_block_segment& in)
{
    w.u8(in.player);
    for (const int32_t v : in.start)
        w.i32(v);
    for (const int32_t v : in.end)
        w.i32(v);
}

// --- chat ---

bool packet_read(std::span<const uint8_t> p, packet_chat& out)
{
    // Exactly 2 bytes is a valid message with an empty text.
    if (p.size() < 2)
        return false;
    packet_reader r(p);
    out.player = r.u8();
    out.type = r.u8();
    out.text = r.text(p.size());
    return true;
}

void packet_write(packet_writer& w, const packet_chat& in)
{
    w.u8(in.player);
    w.u8(in.type);
    w.text(in.text);
    w.u8(0);
}

// --- game mode ---

bool packet_read(std::span<const uint8_t> p, packet_object_place& out)
{
    // The length is tested first, so p[0] is read only when it exists. An object of 15 passes and
    // 16 is refused.
    if (p.size() < 14 || p[0] >= TERRITORY_MAX)
        return false;
    packet_reader r(p);
    out.object = r.u8();
    out.team = r.u8();
    out.position = r.vec3();
    return true;
}

void packet_write(packet_writer& w, const packet_object_place& in)
{
    w.u8(in.object);
    w.u8(in.team);
    w.vec3(in.position);
}

bool packet_read(std::span<const uint8_t> p, packet_territory_won& out)
{
    if (p.size() < 3 || p[0] >= TERRITORY_MAX)
        return false;
    out = {.territory = p[0], .winning = p[1], .team = p[2]};
    return true;
}

void packet_write(packet_writer& w, const packet_territory_won& in)
{
    w.u8(in.territory);
    w.u8(in.winning);
    w.u8(in.team);
}

bool packet_read(std::span<const uint8_t> p, packet_capture_progress& out)
{
    // Three single bytes and a float make 7; the territory bound guards code that indexes by it.
    if (p.size() < 7 || p[0] >= TERRITORY_MAX)
        return false;
    packet_reader r(p);
    out.territory = r.u8();
    out.team = r.u8();
    // Signed, so a byte of 0xFF is a rate of -1.
    out.rate = r.s8();
    out.progress = r.f32();
    return true;
}

void packet_write(packet_writer& w, const packet_capture_progress& in)
{
    w.u8(in.territory);
    w.u8(in.team);
    w.s8(in.rate);
    w.f32(in.progress);
}

bool packet_read(std::span<const uint8_t> p, packet_intel_scored& out)
{
    if (p.size() < 2)
        return false;
    out = {.player = p[0], .winning = p[1]};
    return true;
}

void packet_write(packet_writer& w, const packet_intel_scored& in)
{
    w.u8(in.player);
    w.u8(in.winning);
}

bool packet_read(std::span<const uint8_t> p, packet_intel_taken& out)
{
    if (p.empty())
        return false;
    out.player = p[0];
    return true;
}

void packet_write(packet_writer& w, const packet_intel_taken& in)
{
    w.u8(in.player);
}

bool packet_read(std::span<const uint8_t> p, packet_intel_dropped& out)
{
    if (p.size() < 13)
        return false;
    packet_reader r(p);
    out.player = r.u8();
    out.position = r.vec3();
    return true;
}

void packet_write(packet_writer& w, const packet_intel_dropped& in)
{
    w.u8(in.player);
    w.vec3(in.position);
}

bool packet_read(std::span<const uint8_t> p, packet_sky_color& out)
{
    if (p.size() < 4)
        return false;
    packet_reader r(p);
    // Skips a leading byte whose value is dropped; without this the colour would start one byte
    // early.
    r.u8();
    out.color = r.color();
    return true;
}

void packet_write(packet_writer& w, const packet_sky_color& in)
{
    // Fills the byte the reader skips, which keeps the payload at the 4 bytes it demands.
    w.u8(0);
    w.color(in.color);
}

// --- world state and map transfer ---

static void read_ctf(packet_reader& r, ctf_state& ctf)
{
    // Layout: 4 single bytes, two intels of 12 and two bases of 12, together the 52 of
    // CTF_DATA_LENGTH.
    ctf.score[0] = r.u8();
    ctf.score[1] = r.u8();
    ctf.capture_limit = r.u8();
    ctf.intel_flags = r.u8();
    for (ctf_state::intel_record& intel : ctf.intel) {
        // Takes the 12 bytes as one block, so the outer reader moves on by the same amount whether
        // they hold a carrier or a position. Both readings are stored, and intel_flags tells which
        // one counts: for an intel not carried, carrier is merely the lowest byte of x.
        const auto raw = r.bytes(12);
        packet_reader inner(raw);
        // raw is empty if the read was refused, and indexing it would then be invalid.
        intel.carrier = raw.empty() ? 0 : raw[0];
        intel.position = inner.vec3();
    }
    for (glm::vec3& base : ctf.base)
        base = r.vec3();
}

static void write_ctf(packet_writer& w, const ctf_state& ctf)
{
    w.u8(ctf.score[0]);
    w.u8(ctf.score[1]);
    w.u8(ctf.capture_limit);
    w.u8(ctf.intel_flags);
    for (int team = 0; team < 2; team++) {
        // Both branches emit 12 bytes, 1 + 11 zeros or three floats, so the bases keep their
        // offset. Flags of 2 write a position for team 0 and a carrier for team 1.
        if (ctf.intel_flags & (1 << team)) {
            w.u8(ctf.intel[team].carrier);
            w.bytes(std::array<uint8_t, 11>{});
        } else {
            w.vec3(ctf.intel[team].position);
        }
    }
    for (const glm::vec3& base : ctf.base)
        w.vec3(base);
}

// The territory table always has 16 slots on the wire; count says how many are in use.
static void read_tc(packet_reader& r, tc_state& tc)
{
    // Stored as received; the loop runs over the table's fixed size and does not depend on it. 1 +
    // 16 * 13 gives the 209 of TC_DATA_LENGTH.
    tc.count = r.u8();
    for (tc_state::territory_record& t : tc.territories) {
        t.position = r.vec3();
        t.team = r.u8();
    }
}

static void write_tc(packet_writer& w, const tc_state& tc)
{
    w.u8(tc.count);
    // Unused slots are written too, since the reader demands the full length.
    for (const tc_state::territory_record& t : tc.territories) {
        w.vec3(t.position);
        w.u8(t.team);
    }
}

// The mode decides the fixed length (83 or 240); servers that pad the message are read
// for the layout's fields only. A territory count above 16 would index past the table,
// so such mode data is marked invalid rather than the whole message dropped: the message
// also ends the map transfer.
bool packet_read(std::span<const uint8_t> p, packet_state_data& out)
{
    // The header is 1 + 3 * 3 + 2 * 10 + 1 = 31 bytes, so past this test p[30], the mode byte,
    // exists.
    if (p.size() < STATE_DATA_HEADER)
        return false;
    // Looked up ahead of the sequential read, so a message too short for its mode is refused
    // before out changes.
    const uint8_t mode = p[30];
    if ((mode == MODE_CTF && p.size() < STATE_DATA_CTF_LENGTH) || (mode == MODE_TC && p.size() < STATE_DATA_TC_LENGTH))
        return false;
    packet_reader r(p);
    out.player = r.u8();
    out.fog = r.color();
    out.team_color[0] = r.color();
    out.team_color[1] = r.color();
    out.team_name[0] = r.fixed_text(TEAM_NAME_MAX);
    out.team_name[1] = r.fixed_text(TEAM_NAME_MAX);
    out.mode = r.u8();
    // Cleared first so that a reused record does not keep true from an earlier message. An unknown
    // mode leaves it false, and ctf and tc then still hold their former contents.
    out.mode_data_valid = false;
    if (mode == MODE_CTF) {
        read_ctf(r, out.ctf);
        out.mode_data_valid = true;
    } else if (mode == MODE_TC) {
        read_tc(r, out.tc);
        // A count of 16 passes and 17 does not; the table itself has been filled either way.
        out.mode_data_valid = out.tc.count <= TERRITORY_MAX;
    }
    return true;
}

void packet_write(packet_writer& w, const packet_state_data& in)
{
    w.u8(in.player);
    w.color(in.fog);
    w.color(in.team_color[0]);
    w.color(in.team_color[1]);
    w.fixed_text(in.team_name[0], TEAM_NAME_MAX);
    w.fixed_text(in.team_name[1], TEAM_NAME_MAX);
    w.u8(in.mode);
    // Any other mode writes the 31-byte header alone, which packet_read accepts with
    // mode_data_valid false.
    if (in.mode == MODE_CTF)
        write_ctf(w, in.ctf);
    else if (in.mode == MODE_TC)
        write_tc(w, in.tc);
}

// 4 bytes: the size only. The long form adds the CRC-32 that names the cache file and the
// map name; a payload between the two forms is read for the size alone.
bool packet_read(std::span<const uint8_t> p, packet_map_start& out)
{
    if (p.size() < 4)
        return false;
    packet_reader r(p);
    out.size = r.u32();
    // Lengths 4 to 7 are the short form; 8 bytes carry the checksum and an empty name.
    out.has_crc = p.size() >= 8;
    // Both fields are reset in the short form, so nothing from an earlier read lingers.
    out.crc = out.has_crc ? r.u32() : 0;
    out.name = out.has_crc ? r.text(MAP_NAME_MAX) : std::string();
    return true;
}

void packet_write(packet_writer& w, const packet_map_start& in)
{
    w.u32(in.size);
    // In the short form crc and name are left out even if they are set.
    if (in.has_crc) {
        w.u32(in.crc);
        w.text(in.name);
        w.u8(0);
    }
}

bool packet_read(std::span<const uint8_t> p, packet_map_chunk& out)
{
    // Any length is valid, empty included. Only the view is stored, so the data must be used or
    // copied before the payload's buffer goes away.
    out.data = p;
    return true;
}

void packet_write(packet_writer& w, const packet_map_chunk& in)
{
    w.bytes(in.data);
}

bool packet_read(std::span<const uint8_t> p, packet_map_cached& out)
{
    if (p.empty())
        return false;
    out.cached = p[0];
    return true;
}

void packet_write(packet_writer& w, const packet_map_cached& in)
{
    w.u8(in.cached);
}

// --- handshake and extensions ---

bool packet_read(std::span<const uint8_t> p, packet_challenge& out)
{
    // The content is opaque here and may be empty; like a map chunk, it borrows the payload's
    // memory.
    out.data = p;
    return true;
}

void packet_write(packet_writer& w, const packet_challenge& in)
{
    w.bytes(in.data);
}

bool packet_read(std::span<const uint8_t> p, packet_challenge_reply& out)
{
    // Borrowed as well: the record must not outlive the payload.
    out.data = p;
    return true;
}

void packet_write(packet_writer& w, const packet_challenge_reply& in)
{
    w.bytes(in.data);
}

bool packet_read(std::span<const uint8_t>, packet_version_query&)
{
    return true;
}

void packet_write(packet_writer&, const packet_version_query&) {}

bool packet_read(std::span<const uint8_t> p, packet_version_info& out)
{
    // Only the four version bytes are required; the platform may be empty.
    if (p.size() < 4)
        return false;
    packet_reader r(p);
    out.client = r.u8();
    out.major = r.u8();
    out.minor = r.u8();
    out.revision = r.u8();
    // Copied in full, without stopping at a NUL as text() would.
    const auto rest = r.rest();
    out.platform.assign(rest.begin(), rest.end());
    return true;
}

void packet_write(packet_writer& w, const packet_version_info& in)
{
    w.u8(in.client);
    w.u8(in.major);
    w.u8(in.minor);
    w.u8(in.revision);
    // No terminator, because the payload's end marks the end of the platform; a NUL would come
    // back as part of the string.
    w.text(in.platform);
}

bool packet_read(std::span<const uint8_t> p, packet_extensions& out)
{
    // The first byte counts the pairs that follow: 3 extensions need 1 + 2 * 3 = 7 bytes. The
    // empty test protects p[0].
    if (p.empty() || p.size() < 1 + 2 * std::size_t{p[0]})
        return false;
    packet_reader r(p);
    // Reads the same count again through the reader, which leaves it at the first pair.
    out.extensions.resize(r.u8());
    for (extension_record& e : out.extensions) {
        e.id = r.u8();
        e.version = r.u8();
    }
    return true;
}

void packet_write(packet_writer& w, const packet_extensions& in)
{
    w.u8(static_cast<uint8_t>(in.extensions.size()));
    // Id before version, matching the order packet_read takes them in.
    for (const extension_record& e : in.extensions) {
        w.u8(e.id);
        w.u8(e.version);
    }
}
