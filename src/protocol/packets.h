// The game-server wire protocol: packet ids, one record per message and its codec in
// both directions, over a bounds-checked reader and writer. Pure code, any thread;
// owns nothing beyond the records it fills.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/vec3.hpp>

// Byte 0 of every packet. Ids 5 and 31 carry different messages in the two directions.
enum packet_ids : uint8_t {
    PACKET_POSITION = 0,
    PACKET_ORIENTATION = 1,
    PACKET_PLAYER_STATES = 2,
    PACKET_KEYS = 3,
    PACKET_BUTTONS = 4,
    PACKET_DAMAGE = 5,    // server -> client
    PACKET_SHOT_HIT = 5,  // client -> server
    PACKET_GRENADE_THROWN = 6,
    PACKET_TOOL_SELECT = 7,
    PACKET_BLOCK_COLOR = 8,
    PACKET_PLAYER_INFO = 9,
    PACKET_SHORT_PLAYER_DATA = 10,
    PACKET_OBJECT_PLACE = 11,
    PACKET_SPAWN = 12,
    PACKET_BLOCK_EDIT = 13,
    PACKET_BLOCK_SEGMENT = 14,
    PACKET_STATE_DATA = 15,
    PACKET_KILL = 16,
    PACKET_CHAT = 17,
    PACKET_MAP_START = 18,
    PACKET_MAP_CHUNK = 19,
    PACKET_PLAYER_GONE = 20,
    PACKET_TERRITORY_WON = 21,
    PACKET_CAPTURE_PROGRESS = 22,
    PACKET_INTEL_SCORED = 23,
    PACKET_INTEL_TAKEN = 24,
    PACKET_INTEL_DROPPED = 25,
    PACKET_RESUPPLY = 26,
    PACKET_SKY_COLOR = 27,
    PACKET_RELOAD = 28,
    PACKET_TEAM_CHANGE = 29,
    PACKET_CHANGE_WEAPON = 30,
    PACKET_CHALLENGE = 31,   // server -> client
    PACKET_MAP_CACHED = 31,  // client -> server
    PACKET_CHALLENGE_REPLY = 32,
    PACKET_VERSION_QUERY = 33,
    PACKET_VERSION_INFO = 34,
    PACKET_EXTENSIONS = 60,
    PACKET_PLAYER_STATS = 64,
};

// The message name of an id as it travels in one direction; "" for ids without a message.
std::string_view packet_name(uint8_t id, bool from_client);

constexpr int TERRITORY_MAX = 16;
constexpr uint8_t TEAM_SPECTATOR = 255;
constexpr std::size_t PLAYER_NAME_MAX = 16;
constexpr std::size_t TEAM_NAME_MAX = 10;
constexpr std::size_t MAP_NAME_MAX = 63;

// Refuses to read past the end: a read that does not fit yields zeros and clears ok().
class packet_reader {
public:
    explicit packet_reader(std::span<const uint8_t> data) : data_(data) {}

    uint8_t u8();
    int8_t s8();
    uint32_t u32();
    int32_t i32();
    float f32();
    glm::vec3 vec3();
    // A colour travels blue, green, red; returned as red, green, blue.
    std::array<uint8_t, 3> color();
    std::span<const uint8_t> bytes(std::size_t count);
    std::span<const uint8_t> rest();
    // The rest of the message up to its first NUL, cut to max characters.
    std::string text(std::size_t max);
    // Exactly count bytes, cut at the first NUL.
    std::string fixed_text(std::size_t count);

    std::size_t remaining() const { return data_.size() - pos_; }
    bool ok() const { return ok_; }

private:
    bool take(std::size_t count);

    std::span<const uint8_t> data_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

class packet_writer {
public:
    void u8(uint8_t v) { bytes_.push_back(v); }
    void s8(int8_t v) { bytes_.push_back(static_cast<uint8_t>(v)); }
    void u32(uint32_t v);
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    void f32(float v);
    void vec3(const glm::vec3& v);
    void color(const std::array<uint8_t, 3>& rgb);
    void bytes(std::span<const uint8_t> data) { bytes_.insert(bytes_.end(), data.begin(), data.end()); }
    void text(std::string_view s) { bytes_.insert(bytes_.end(), s.begin(), s.end()); }
    // count bytes: the text cut to count, NUL-padded.
    void fixed_text(std::string_view s, std::size_t count);

    const std::vector<uint8_t>& data() const { return bytes_; }
    std::vector<uint8_t> take() { return std::move(bytes_); }

private:
    std::vector<uint8_t> bytes_;
};

// --- messages ---
// Every record names its id; packet_read fills it from a payload (the packet minus its id
// byte) and returns false when the payload is shorter than the layout or otherwise refused;
// packet_write appends the payload. Vectors are in protocol space, colours red, green, blue.

struct packet_position {
    static constexpr uint8_t id = PACKET_POSITION;
    glm::vec3 position;
};

struct packet_orientation {
    static constexpr uint8_t id = PACKET_ORIENTATION;
    glm::vec3 orientation;
};

struct player_state_record {
    uint8_t player = 0;
    glm::vec3 position;
    glm::vec3 orientation;
};

struct packet_player_states {
    static constexpr uint8_t id = PACKET_PLAYER_STATES;
    // 24: record i is player i; 25: each record names its player.
    int record_size = 24;
    std::vector<player_state_record> records;
};

struct packet_keys {
    static constexpr uint8_t id = PACKET_KEYS;
    uint8_t player = 0;
    uint8_t keys = 0;
};

struct packet_buttons {
    static constexpr uint8_t id = PACKET_BUTTONS;
    uint8_t player = 0;
    uint8_t buttons = 0;
};

struct packet_damage {
    static constexpr uint8_t id = PACKET_DAMAGE;
    uint8_t health = 0;
    uint8_t kind = 0;
    float source_x = 0;
    float source_y = 0;
};

struct packet_shot_hit {
    static constexpr uint8_t id = PACKET_SHOT_HIT;
    uint8_t target = 0;
    uint8_t part = 0;
};

struct packet_grenade_thrown {
    static constexpr uint8_t id = PACKET_GRENADE_THROWN;
    uint8_t player = 0;
    float fuse = 0;
    glm::vec3 position;
    glm::vec3 velocity;
};

struct packet_tool_select {
    static constexpr uint8_t id = PACKET_TOOL_SELECT;
    uint8_t player = 0;
    uint8_t tool = 0;
};

struct packet_block_color {
    static constexpr uint8_t id = PACKET_BLOCK_COLOR;
    uint8_t player = 0;
    std::array<uint8_t, 3> color{};
};

struct packet_player_info {
    static constexpr uint8_t id = PACKET_PLAYER_INFO;
    uint8_t player = 0;
    uint8_t team = 0;
    uint8_t weapon = 0;
    uint8_t tool = 0;
    uint32_t score = 0;
    std::array<uint8_t, 3> color{};
    std::string name;  // as received (up to a NUL); written with a terminating NUL
};

struct packet_object_place {
    static constexpr uint8_t id = PACKET_OBJECT_PLACE;
    uint8_t object = 0;  // refused at TERRITORY_MAX and above
    uint8_t team = 0;
    glm::vec3 position;
};

struct packet_spawn {
    static constexpr uint8_t id = PACKET_SPAWN;
    uint8_t player = 0;
    uint8_t weapon = 0;
    int8_t team = 0;
    glm::vec3 position;
    std::string name;
};

struct packet_block_edit {
    static constexpr uint8_t id = PACKET_BLOCK_EDIT;
    uint8_t player = 0;
    uint8_t action = 0;
    int32_t x = 0, y = 0, z = 0;
};

struct packet_block_segment {
    static constexpr uint8_t id = PACKET_BLOCK_SEGMENT;
    uint8_t player = 0;
    std::array<int32_t, 3> start{};
    std::array<int32_t, 3> end{};
};

// Capture-the-flag mode data, offsets 31..82 of the state data.
struct ctf_state {
    std::array<uint8_t, 2> score{};
    uint8_t capture_limit = 0;
    uint8_t intel_flags = 0;  // bit 0: team-0 intel carried, bit 1: team-1 intel carried
    // While carried an intel's 12 bytes hold only the carrier id (byte 0); otherwise x, y, z.
    struct intel_record {
        glm::vec3 position;
        uint8_t carrier = 0;
    };
    std::array<intel_record, 2> intel{};
    std::array<glm::vec3, 2> base{};
};

// Territory-control mode data, offsets 31..239 of the state data.
struct tc_state {
    uint8_t count = 0;
    struct territory_record {
        glm::vec3 position;
        uint8_t team = 0;
    };
    std::array<territory_record, TERRITORY_MAX> territories{};
};

constexpr uint8_t MODE_CTF = 0;
constexpr uint8_t MODE_TC = 1;
constexpr std::size_t STATE_DATA_HEADER = 31;
constexpr std::size_t STATE_DATA_CTF_LENGTH = 83;
constexpr std::size_t STATE_DATA_TC_LENGTH = 240;
constexpr std::size_t CTF_DATA_LENGTH = STATE_DATA_CTF_LENGTH - STATE_DATA_HEADER;  // 52
constexpr std::size_t TC_DATA_LENGTH = STATE_DATA_TC_LENGTH - STATE_DATA_HEADER;    // 209

struct packet_state_data {
    static constexpr uint8_t id = PACKET_STATE_DATA;
    uint8_t player = 0;
    std::array<uint8_t, 3> fog{};
    std::array<std::array<uint8_t, 3>, 2> team_color{};
    std::array<std::string, 2> team_name;
    uint8_t mode = 0;
    // False for an unknown mode, and for territory control with a count above
    // TERRITORY_MAX; the rest of the message is still good.
    bool mode_data_valid = false;
    ctf_state ctf;
    tc_state tc;
};

struct packet_kill {
    static constexpr uint8_t id = PACKET_KILL;
    uint8_t victim = 0;
    uint8_t killer = 0;
    uint8_t kind = 0;
    uint8_t respawn = 0;
};

// The type byte of PacketChat.
enum chat_types : uint8_t {
    CHAT_GLOBAL = 0,
    CHAT_TEAM = 1,
    CHAT_SYSTEM = 2,
    CHAT_CENTRE_RED = 3,
    CHAT_CENTRE_WHITE = 4,
    CHAT_CENTRE_BEEP1 = 5,
    CHAT_CENTRE_BEEP2 = 6,
};

// The server player id that system messages about the connection come from.
constexpr uint8_t CHAT_SERVER_PLAYER = 255;

struct packet_chat {
    static constexpr uint8_t id = PACKET_CHAT;
    uint8_t player = 0;
    uint8_t type = 0;
    std::string text;  // the length - 2 bytes up to a NUL; written with a terminating NUL
};

struct packet_map_start {
    static constexpr uint8_t id = PACKET_MAP_START;
    uint32_t size = 0;
    // Payloads shorter than 8 bytes are the short form: size only.
    bool has_crc = false;
    uint32_t crc = 0;
    std::string name;  // at most MAP_NAME_MAX characters
};

struct packet_map_chunk {
    static constexpr uint8_t id = PACKET_MAP_CHUNK;
    std::span<const uint8_t> data;  // points into the payload it was read from
};

struct packet_player_gone {
    static constexpr uint8_t id = PACKET_PLAYER_GONE;
    uint8_t player = 0;
};

struct packet_territory_won {
    static constexpr uint8_t id = PACKET_TERRITORY_WON;
    uint8_t territory = 0;  // refused at TERRITORY_MAX and above
    uint8_t winning = 0;
    uint8_t team = 0;
};

struct packet_capture_progress {
    static constexpr uint8_t id = PACKET_CAPTURE_PROGRESS;
    uint8_t territory = 0;  // refused at TERRITORY_MAX and above
    uint8_t team = 0;
    int8_t rate = 0;
    float progress = 0;
};

struct packet_intel_scored {
    static constexpr uint8_t id = PACKET_INTEL_SCORED;
    uint8_t player = 0;
    uint8_t winning = 0;
};

struct packet_intel_taken {
    static constexpr uint8_t id = PACKET_INTEL_TAKEN;
    uint8_t player = 0;
};

struct packet_intel_dropped {
    static constexpr uint8_t id = PACKET_INTEL_DROPPED;
    uint8_t player = 0;
    glm::vec3 position;
};

struct packet_resupply {
    static constexpr uint8_t id = PACKET_RESUPPLY;
};

struct packet_sky_color {
    static constexpr uint8_t id = PACKET_SKY_COLOR;
    std::array<uint8_t, 3> color{};
};

struct packet_reload {
    static constexpr uint8_t id = PACKET_RELOAD;
    uint8_t player = 0;
    uint8_t clip = 0;
    uint8_t reserve = 0;
};

struct packet_team_change {
    static constexpr uint8_t id = PACKET_TEAM_CHANGE;
    uint8_t player = 0;
    uint8_t team = 0;
};

struct packet_change_weapon {
    static constexpr uint8_t id = PACKET_CHANGE_WEAPON;
    uint8_t player = 0;
    uint8_t weapon = 0;
};

struct packet_challenge {
    static constexpr uint8_t id = PACKET_CHALLENGE;
    std::span<const uint8_t> data;
};

struct packet_challenge_reply {
    static constexpr uint8_t id = PACKET_CHALLENGE_REPLY;
    std::span<const uint8_t> data;
};

struct packet_map_cached {
    static constexpr uint8_t id = PACKET_MAP_CACHED;
    uint8_t cached = 0;
};

struct packet_version_query {
    static constexpr uint8_t id = PACKET_VERSION_QUERY;
};

struct packet_version_info {
    static constexpr uint8_t id = PACKET_VERSION_INFO;
    uint8_t client = 'V';
    uint8_t major = 0;
    uint8_t minor = 1;
    uint8_t revision = 5;
    std::string platform;  // written without a NUL
};

struct extension_record {
    uint8_t id = 0;
    uint8_t version = 0;
};

// Ids from here on change existing messages and bring no packets of their own.
constexpr uint8_t EXTENSION_PACKETLESS_FIRST = 0xC0;

struct packet_extensions {
    static constexpr uint8_t id = PACKET_EXTENSIONS;
    std::vector<extension_record> extensions;
};

struct packet_player_stats {
    static constexpr uint8_t id = PACKET_PLAYER_STATS;
    uint8_t subtype = 0;
    uint8_t player = 0;
    uint8_t health = 0;
    uint8_t blocks = 0;
    uint8_t grenades = 0;
    uint8_t clip = 0;
    uint8_t reserve = 0;
    uint32_t score = 0;
};

#define VR_PACKET_MESSAGES(X)                                                                                    \
    X(packet_position) X(packet_orientation) X(packet_player_states) X(packet_keys) X(packet_buttons)           \
    X(packet_damage) X(packet_shot_hit) X(packet_grenade_thrown) X(packet_tool_select) X(packet_block_color)    \
    X(packet_player_info) X(packet_object_place) X(packet_spawn) X(packet_block_edit) X(packet_block_segment)   \
    X(packet_state_data) X(packet_kill) X(packet_chat) X(packet_map_start) X(packet_map_chunk)                  \
    X(packet_player_gone) X(packet_territory_won) X(packet_capture_progress) X(packet_intel_scored)             \
    X(packet_intel_taken) X(packet_intel_dropped) X(packet_resupply) X(packet_sky_color) X(packet_reload)       \
    X(packet_team_change) X(packet_change_weapon) X(packet_challenge) X(packet_challenge_reply)                 \
    X(packet_map_cached) X(packet_version_query) X(packet_version_info) X(packet_extensions)                    \
    X(packet_player_stats)

#define VR_DECLARE_CODEC(T)                                   \
    bool packet_read(std::span<const uint8_t> payload, T& out); \
    void packet_write(packet_writer& w, const T& in);
VR_PACKET_MESSAGES(VR_DECLARE_CODEC)
#undef VR_DECLARE_CODEC

// The payload of a message (without the id byte).
template <class T>
std::vector<uint8_t> packet_payload(const T& message)
{
    packet_writer w;
    packet_write(w, message);
    return w.take();
}

// A whole packet: id byte, then the payload.
template <class T>
std::vector<uint8_t> packet_encode(const T& message)
{
    packet_writer w;
    w.u8(T::id);
    packet_write(w, message);
    return w.take();
}
