/*
 * Checks the packet codec byte by byte: hand-built payloads go through packet_read, and structs go
 * through packet_encode, whose output starts with the packet id, or packet_payload, whose output
 * does not. Most reads pass through decode, which hands the reader a buffer of the exact size. The
 * length tests fix how short, long and oddly sized payloads are treated, and the round-trip test
 * feeds written messages back into the reader. The last tests cover the low-level reader's failure
 * state and the naming of ids per direction.
 */
#include "protocol/packets.h"

#include <functional>
#include <memory>

#include <gtest/gtest.h>

namespace {

using bytes = std::vector<uint8_t>;

// Little-endian bytes of the floats used in the vectors below.
constexpr uint8_t F1[] = {0x00, 0x00, 0x80, 0x3F};   // 1.0
constexpr uint8_t F2[] = {0x00, 0x00, 0x00, 0x40};   // 2.0
constexpr uint8_t FM1[] = {0x00, 0x00, 0x80, 0xBF};  // -1.0

// Overwrites bytes in place and never grows the vector, so b must already hold at least at +
// v.size() bytes.
void put(bytes& b, std::size_t at, std::span<const uint8_t> v)
{
    std::copy(v.begin(), v.end(), b.begin() + at);
}

// Decodes from a heap copy of exactly the payload's size, so that a read past its end is
// caught by the address sanitizer and not hidden by a larger buffer.
template <class T>
bool decode(const bytes& payload, T& out)
{
    // An empty payload still gets one allocated byte, but the span below keeps length 0, so the
    // reader sees no data.
    auto copy = std::make_unique<uint8_t[]>(payload.size() + (payload.empty() ? 1 : 0));
    std::copy(payload.begin(), payload.end(), copy.get());
    return packet_read(std::span<const uint8_t>(copy.get(), payload.size()), out);
}

TEST(Packets, join_request_for_three_character_name_is_sixteen_bytes)
{
    // Every field but the score has its own non-zero value or position in the expected bytes: id
    // 9, four single bytes, a four-byte score, three colour bytes and the name with its NUL, 1 + 4
    // + 4 + 3 + 4 = 16. The colour goes out blue first, so {0x11, 0x22, 0x33} becomes 0x33, 0x22,
    // 0x11.
    packet_player_info join;
    join.player = 5;
    join.team = 1;
    join.weapon = 2;
    join.tool = 2;
    join.score = 0;
    join.color = {0x11, 0x22, 0x33};  // red, green, blue
    join.name = "Bob";
    const bytes expected = {9, 5, 1, 2, 2, 0, 0, 0, 0, 0x33, 0x22, 0x11, 'B', 'o', 'b', 0};
    EXPECT_EQ(packet_encode(join), expected);
}

TEST(Packets, player_info_reads_colour_and_name_without_terminator)
{
    // The score is little-endian, 0x2710 = 10000, and the colour bytes 1, 2, 3 are blue, green,
    // red, which read back as {3, 2, 1}. The name simply runs to the end of the payload.
    const bytes payload = {7, 255, 1, 3, 0x10, 0x27, 0, 0, 1, 2, 3, 'A', 'l', 'i', 'c', 'e'};
    packet_player_info info;
    ASSERT_TRUE(decode(payload, info));
    EXPECT_EQ(info.player, 7);
    EXPECT_EQ(info.team, 255);
    EXPECT_EQ(info.score, 10000u);
    EXPECT_EQ(info.color, (std::array<uint8_t, 3>{3, 2, 1}));
    EXPECT_EQ(info.name, "Alice");
}

TEST(Packets, player_states_of_600_bytes_is_25_records_of_24)
{
    // 600 divides by both 24 and 25, so the length alone is ambiguous; the 24-byte form has to
    // win. Its records carry no player byte, and a record's index is the player number.
    bytes payload(600, 0);
    put(payload, 24 * 24 + 0, F1);   // record 24: x
    put(payload, 24 * 24 + 12, F2);  // record 24: ox
    packet_player_states states;
    ASSERT_TRUE(decode(payload, states));
    EXPECT_EQ(states.record_size, 24);
    ASSERT_EQ(states.records.size(), 25u);
    EXPECT_EQ(states.records[24].player, 24);
    EXPECT_EQ(states.records[24].position.x, 1.0f);
    EXPECT_EQ(states.records[24].orientation.x, 2.0f);
    EXPECT_EQ(states.records[3].player, 3);
}

TEST(Packets, player_states_of_50_bytes_is_two_named_records)
{
    // 50 is a multiple of 25 but not of 24, which selects the form where each record starts with
    // its player number. Position then begins at offset 1 and orientation at offset 13 of the
    // record.
    bytes payload(50, 0);
    payload[0] = 9;
    put(payload, 1 + 8, F1);  // z
    payload[25] = 200;
    put(payload, 25 + 13 + 4, FM1);  // oy
    packet_player_states states;
    ASSERT_TRUE(decode(payload, states));
    EXPECT_EQ(states.record_size, 25);
    ASSERT_EQ(states.records.size(), 2u);
    EXPECT_EQ(states.records[0].player, 9);
    EXPECT_EQ(states.records[0].position.z, 1.0f);
    EXPECT_EQ(states.records[1].player, 200);
    EXPECT_EQ(states.records[1].orientation.y, -1.0f);
}

TEST(Packets, player_states_of_other_lengths_are_ignored)
{
    // None of these lengths is a multiple of 24 or 25; 49 and 51 sit one byte past two records of
    // 24 and one byte past two of 25.
    for (const std::size_t length : {1u, 23u, 49u, 51u, 601u}) {
        packet_player_states states;
        EXPECT_FALSE(decode(bytes(length, 0), states)) << length;
    }
    // Zero bytes is a valid message with no records, not an error.
    packet_player_states empty;
    EXPECT_TRUE(decode(bytes{}, empty));
    EXPECT_TRUE(empty.records.empty());
}

TEST(Packets, extension_reply_is_the_nine_fixed_bytes)
{
    packet_extensions ours;
    // The payload is a count byte followed by id and version pairs: 1 + 4 * 2 = 9 bytes, without
    // the packet id in front.
    ours.extensions = {{0x00, 1}, {0xC0, 1}, {0xC1, 1}, {0xC2, 1}};
    const bytes expected = {0x04, 0x00, 0x01, 0xC0, 0x01, 0xC1, 0x01, 0xC2, 0x01};
    EXPECT_EQ(packet_payload(ours), expected);
}

TEST(Packets, extensions_need_two_bytes_per_announced_pair)
{
    packet_extensions ext;
    // A count of 2 needs 1 + 2 * 2 = 5 bytes, so three are refused, as is a payload without even
    // the count. A count of 0 is complete in one byte.
    EXPECT_FALSE(decode(bytes{2, 0xC0, 1}, ext));
    EXPECT_FALSE(decode(bytes{}, ext));
    ASSERT_TRUE(decode(bytes{0}, ext));
    EXPECT_TRUE(ext.extensions.empty());
    // The trailing 99 lies beyond the two announced pairs and is ignored.
    ASSERT_TRUE(decode(bytes{2, 0xBF, 3, 0xC0, 1, 99}, ext));
    ASSERT_EQ(ext.extensions.size(), 2u);
    EXPECT_EQ(ext.extensions[0].id, 0xBF);
    EXPECT_EQ(ext.extensions[0].version, 3);
    EXPECT_EQ(ext.extensions[1].id, 0xC0);
}

// Every fixed-layout message: one byte short is dropped, the exact length is read.
TEST(Packets, messages_shorter_than_their_layout_are_dropped)
{
    // The std::function hides the message type, so that one table can hold readers for different
    // packet structs.
    struct fixed_case {
        const char* name;
        std::size_t length;
        std::function<bool(const bytes&)> read;
    };
    // The returned lambda owns its message and is mutable because decode writes into it. The same
    // object serves all three reads of a case.
    auto reader = [](auto message) {
        return [message](const bytes& b) mutable { return decode(b, message); };
    };
    // For messages that end in text the length covers only the fixed part, as an empty string is
    // allowed: player info is 4 single bytes + 4 of score + 3 of colour = 11.
    const fixed_case cases[] = {
        {"PacketPosition", 12, reader(packet_position{})},
        {"PacketOrientation", 12, reader(packet_orientation{})},
        {"PacketKeys", 2, reader(packet_keys{})},
        {"PacketButtons", 2, reader(packet_buttons{})},
        {"PacketDamage", 10, reader(packet_damage{})},
        {"PacketShotHit", 2, reader(packet_shot_hit{})},
        {"PacketGrenadeThrown", 29, reader(packet_grenade_thrown{})},
        {"PacketToolSelect", 2, reader(packet_tool_select{})},
        {"PacketBlockColor", 4, reader(packet_block_color{})},
        {"PacketPlayerInfo", 11, reader(packet_player_info{})},
        {"PacketObjectPlace", 14, reader(packet_object_place{})},
        {"PacketSpawn", 15, reader(packet_spawn{})},
        {"PacketBlockEdit", 14, reader(packet_block_edit{})},
        {"PacketBlockSegment", 25, reader(packet_block_segment{})},
        {"PacketKill", 4, reader(packet_kill{})},
        {"PacketChat", 2, reader(packet_chat{})},
        {"PacketMapStart", 4, reader(packet_map_start{})},
        {"PacketPlayerGone", 1, reader(packet_player_gone{})},
        {"PacketTerritoryWon", 3, reader(packet_territory_won{})},
        {"PacketCaptureProgress", 7, reader(packet_capture_progress{})},
        {"PacketIntelScored", 2, reader(packet_intel_scored{})},
        {"PacketIntelTaken", 1, reader(packet_intel_taken{})},
        {"PacketIntelDropped", 13, reader(packet_intel_dropped{})},
        {"PacketSkyColor", 4, reader(packet_sky_color{})},
        {"PacketReload", 3, reader(packet_reload{})},
        {"PacketTeamChange", 2, reader(packet_team_change{})},
        {"ChangeWeaponPacket", 2, reader(packet_change_weapon{})},
        {"PacketMapCached", 1, reader(packet_map_cached{})},
        {"PacketVersionInfo", 4, reader(packet_version_info{})},
        {"PacketPlayerStats", 11, reader(packet_player_stats{})},
        {"PacketStateData (other mode)", 31, [](const bytes& b) {
             // Byte 30 holds the mode. Mode 7 has no mode data of its own, so 31 bytes are enough
             // here; a payload of zeros alone would leave the mode at 0.
             packet_state_data s;
             bytes c = b;
             // The 30-byte payload has no mode byte to set and must stay short to be refused.
             if (c.size() > 30)
                 c[30] = 7;
             return decode(c, s);
         }},
    };
    // The payloads are all zeros, so range checks, such as the one on territory indices, cannot
    // reject them and only the length decides.
    for (const fixed_case& c : cases) {
        EXPECT_FALSE(c.read(bytes(c.length - 1, 0))) << c.name;
        EXPECT_TRUE(c.read(bytes(c.length, 0))) << c.name;
        EXPECT_TRUE(c.read(bytes(c.length + 5, 0))) << c.name << " with extra bytes";
    }
}

// Fields as the tables place them, read from hand-made payloads.
TEST(Packets, fixed_layouts_read_their_fields_in_place)
{
    bytes grenade = {4, 0, 0, 0x40, 0x40};  // fuse 3.0
    // Player and fuse take 5 bytes and six floats take 24, which makes the 29 of the layout.
    // Position starts at 5 and velocity at 17; the two puts below then change one component of
    // each, so that a shifted read shows up.
    for (int i = 0; i < 6; i++)
        grenade.insert(grenade.end(), F1, F1 + 4);
    put(grenade, 5 + 4, F2);        // y
    put(grenade, 5 + 12 + 8, FM1);  // vz
    packet_grenade_thrown g;
    ASSERT_TRUE(decode(grenade, g));
    EXPECT_EQ(g.player, 4);
    EXPECT_EQ(g.fuse, 3.0f);
    EXPECT_EQ(g.position, glm::vec3(1, 2, 1));
    EXPECT_EQ(g.velocity, glm::vec3(1, 1, -1));

    // Coordinates are signed 32-bit little-endian values: four 0xFF bytes give -1, and 0x10, 0, 0,
    // 0 gives 16.
    const bytes edit = {3, 2, 0x10, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 63, 0, 0, 0};
    packet_block_edit e;
    ASSERT_TRUE(decode(edit, e));
    EXPECT_EQ(e.player, 3);
    EXPECT_EQ(e.action, 2);
    EXPECT_EQ(e.x, 16);
    EXPECT_EQ(e.y, -1);
    EXPECT_EQ(e.z, 63);

    // The team byte is signed in this message, so 0xFF reads as -1, whereas player info reports
    // the same byte as 255.
    bytes spawn = {1, 2, 0xFF};
    spawn.insert(spawn.end(), F1, F1 + 4);
    spawn.insert(spawn.end(), F2, F2 + 4);
    spawn.insert(spawn.end(), FM1, FM1 + 4);
    // The explicit length of 10 keeps the NUL and the characters after it in the view; the reader
    // must stop the name at that NUL.
    for (const char c : std::string_view("deuce\0junk", 10))
        spawn.push_back(static_cast<uint8_t>(c));
    packet_spawn s;
    ASSERT_TRUE(decode(spawn, s));
    EXPECT_EQ(s.team, -1);
    EXPECT_EQ(s.position, glm::vec3(1, 2, -1));
    EXPECT_EQ(s.name, "deuce");

    packet_capture_progress cp;
    // The rate is a signed byte: 0xFB is 251, and 251 - 256 = -5.
    bytes progress = {2, 1, 0xFB};
    progress.insert(progress.end(), F1, F1 + 4);
    ASSERT_TRUE(decode(progress, cp));
    EXPECT_EQ(cp.rate, -5);
    EXPECT_EQ(cp.progress, 1.0f);

    packet_sky_color sky;
    // The colour starts at offset 1 in the order blue, green, red, so 10, 20, 30 reads back as
    // {30, 20, 10}.
    ASSERT_TRUE(decode(bytes{0xAA, 10, 20, 30}, sky));
    EXPECT_EQ(sky.color, (std::array<uint8_t, 3>{30, 20, 10}));

    packet_player_stats stats;
    // The score fills the last four bytes: 0x012C = 300.
    ASSERT_TRUE(decode(bytes{0, 8, 90, 40, 2, 7, 30, 0x2C, 0x01, 0, 0}, stats));
    EXPECT_EQ(stats.player, 8);
    EXPECT_EQ(stats.health, 90);
    EXPECT_EQ(stats.reserve, 30);
    EXPECT_EQ(stats.score, 300u);
}

TEST(Packets, territory_indices_from_16_are_refused)
{
    // There are 16 territories, so 15 is the last index accepted. The index is the first byte in
    // all three messages, and 255 is refused like 16.
    packet_territory_won won;
    EXPECT_TRUE(decode(bytes{15, 0, 1}, won));
    EXPECT_FALSE(decode(bytes{16, 0, 1}, won));
    packet_capture_progress cp;
    EXPECT_TRUE(decode(bytes{15, 0, 1, 0, 0, 0, 0}, cp));
    EXPECT_FALSE(decode(bytes{255, 0, 1, 0, 0, 0, 0}, cp));
    packet_object_place place;
    EXPECT_TRUE(decode(bytes(14, 0), place));
    bytes far(14, 0);
    far[0] = 16;
    EXPECT_FALSE(decode(far, place));
}

// Builds the part of the state message shared by all modes, bytes 0 to 30, and zero-fills the rest
// up to length. The length must be at least 31, since the mode is written at byte 30.
bytes state_header(uint8_t mode, std::size_t length)
{
    bytes b(length, 0);
    b[0] = 12;                                       // player
    b[1] = 0xFF, b[2] = 0x80, b[3] = 0x00;           // fog blue, green, red
    b[4] = 1, b[5] = 2, b[6] = 3;                    // team 0 colour
    // A string_view made from a literal ends at the first NUL, so 15 characters are copied, to
    // bytes 10 to 24; bytes 25 to 29 are already zero. The first name fills its 10 bytes and has
    // no terminator, which the reader has to cope with.
    std::string_view names = "ABCDEFGHIJGreen\0\0\0\0\0";
    std::copy(names.begin(), names.end(), b.begin() + 10);
    b[30] = mode;
    return b;
}

TEST(Packets, state_data_reads_teams_and_capture_the_flag)
{
    // The layout after the mode byte is two scores, the limit and the flags at 31 to 34, then two
    // intel slots of 12 bytes at 35 and 47 and two bases at 59 and 71, ending at 83.
    bytes b = state_header(MODE_CTF, 83);
    b[31] = 2, b[32] = 3, b[33] = 10, b[34] = 0b10;
    put(b, 35, F1);  // team-0 intel x
    // Bit 1 of the flags is set, so slot 1 holds a carrier number in its first byte. Bit 0 is
    // clear, so slot 0 holds a position.
    b[47] = 77;      // team-1 intel carrier
    put(b, 71 + 8, F2);  // team-1 base z
    packet_state_data s;
    ASSERT_TRUE(decode(b, s));
    EXPECT_EQ(s.player, 12);
    EXPECT_EQ(s.fog, (std::array<uint8_t, 3>{0x00, 0x80, 0xFF}));
    EXPECT_EQ(s.team_color[0], (std::array<uint8_t, 3>{3, 2, 1}));
    EXPECT_EQ(s.team_name[0], "ABCDEFGHIJ");
    EXPECT_EQ(s.team_name[1], "Green");
    ASSERT_TRUE(s.mode_data_valid);
    EXPECT_EQ(s.ctf.score[1], 3);
    EXPECT_EQ(s.ctf.capture_limit, 10);
    EXPECT_EQ(s.ctf.intel_flags, 0b10);
    EXPECT_EQ(s.ctf.intel[0].position.x, 1.0f);
    EXPECT_EQ(s.ctf.intel[1].carrier, 77);
    EXPECT_EQ(s.ctf.base[1].z, 2.0f);
}

TEST(Packets, state_data_length_follows_the_mode)
{
    // Each known mode sets a minimum length, 83 for capture the flag and 240 for territories, and
    // longer data is accepted. An unknown mode such as 9 still decodes, with mode_data_valid
    // false.
    packet_state_data s;
    EXPECT_FALSE(decode(state_header(MODE_CTF, 82), s));
    EXPECT_TRUE(decode(state_header(MODE_CTF, 240), s)) << "padded capture-the-flag data";
    EXPECT_FALSE(decode(state_header(MODE_TC, 239), s));
    EXPECT_FALSE(decode(state_header(MODE_TC, 83), s));
    ASSERT_TRUE(decode(state_header(9, 31), s));
    EXPECT_FALSE(s.mode_data_valid);
    EXPECT_EQ(s.mode, 9);
}

TEST(Packets, state_data_territories_and_their_count)
{
    // A territory takes 13 bytes, three floats and a team, after the count at byte 31. Index 15
    // starts at 32 + 195 = 227 and its team is byte 239, the last of the 240.
    bytes b = state_header(MODE_TC, 240);
    b[31] = 16;
    put(b, 32 + 13 * 15, F2);  // territory 15 x
    b[32 + 13 * 15 + 12] = 1;
    packet_state_data s;
    ASSERT_TRUE(decode(b, s));
    ASSERT_TRUE(s.mode_data_valid);
    EXPECT_EQ(s.tc.count, 16);
    EXPECT_EQ(s.tc.territories[15].position.x, 2.0f);
    EXPECT_EQ(s.tc.territories[15].team, 1);

    // 17 is more than the 16 slots. The struct still holds the valid result from above, so this
    // also shows that a new read clears mode_data_valid.
    b[31] = 17;
    ASSERT_TRUE(decode(b, s)) << "the rest of the message stays good";
    EXPECT_FALSE(s.mode_data_valid);
    EXPECT_EQ(s.team_name[0], "ABCDEFGHIJ");
}

TEST(Packets, map_start_short_and_long_forms)
{
    // The size is bytes 0 to 3 and the CRC bytes 4 to 7, so a payload of 6 bytes counts as the
    // short form and its two extra bytes are ignored.
    packet_map_start m;
    ASSERT_TRUE(decode(bytes{0x10, 0x27, 0, 0}, m));
    EXPECT_EQ(m.size, 10000u);
    EXPECT_FALSE(m.has_crc);
    ASSERT_TRUE(decode(bytes{1, 0, 0, 0, 0x78, 0x56}, m));
    EXPECT_FALSE(m.has_crc) << "too short for the CRC";

    // The 70 characters after the CRC are cut to 63 when read; the message itself is not refused.
    bytes lng = {0, 0, 1, 0, 0x78, 0x56, 0x34, 0x12};
    lng.insert(lng.end(), 70, 'x');
    ASSERT_TRUE(decode(lng, m));
    EXPECT_EQ(m.size, 65536u);
    ASSERT_TRUE(m.has_crc);
    EXPECT_EQ(m.crc, 0x12345678u);
    EXPECT_EQ(m.name, std::string(63, 'x'));
}

TEST(Packets, chat_text_is_the_rest_up_to_a_nul)
{
    // The same struct is reused, so the empty second message must replace "Bye" and not leave it
    // behind. Encoding adds the terminating NUL that reading does not require.
    packet_chat c;
    ASSERT_TRUE(decode(bytes{255, 2, 'B', 'y', 'e', 0, 'x'}, c));
    EXPECT_EQ(c.player, 255);
    EXPECT_EQ(c.type, 2);
    EXPECT_EQ(c.text, "Bye");
    ASSERT_TRUE(decode(bytes{1, 0}, c));
    EXPECT_EQ(c.text, "");
    c.text = "hi";
    EXPECT_EQ(packet_encode(c), (bytes{17, 1, 0, 'h', 'i', 0}));
}

TEST(Packets, challenge_reply_carries_the_same_bytes)
{
    // The 0 inside the second challenge shows that this data is raw bytes and does not end at a
    // NUL; an empty challenge gives a reply of just the id.
    for (const bytes& challenge : {bytes{}, bytes{1, 2, 3, 0, 255}}) {
        packet_challenge in;
        ASSERT_TRUE(packet_read(challenge, in));
        bytes expected = {32};
        expected.insert(expected.end(), challenge.begin(), challenge.end());
        EXPECT_EQ(packet_encode(packet_challenge_reply{.data = in.data}), expected);
    }
}

TEST(Packets, version_info_layout)
{
    // Only the platform is set, so 'V' and 0, 1, 5 come from the struct's defaults. The platform
    // text is written without a NUL.
    packet_version_info v;
    v.platform = "Voxelrift (Linux) 1a2b3c4";
    bytes expected = {34, 'V', 0, 1, 5};
    expected.insert(expected.end(), v.platform.begin(), v.platform.end());
    EXPECT_EQ(packet_encode(v), expected);
}

TEST(Packets, client_messages_as_the_tables_lay_them_out)
{
    // Each expected list starts with the packet id, here 0, followed by the fields in wire order.
    EXPECT_EQ(packet_encode(packet_position{.position = {1, 2, -1}}),
              (bytes{0, 0, 0, 0x80, 0x3F, 0, 0, 0, 0x40, 0, 0, 0x80, 0xBF}));
    EXPECT_EQ(packet_encode(packet_map_cached{.cached = 1}), (bytes{31, 1}));
    EXPECT_EQ(packet_encode(packet_shot_hit{.target = 9, .part = 1}), (bytes{5, 9, 1}));
    EXPECT_EQ(packet_encode(packet_block_color{.player = 2, .color = {10, 20, 30}}), (bytes{8, 2, 30, 20, 10}));
    EXPECT_EQ(packet_encode(packet_team_change{.player = 2, .team = 255}), (bytes{29, 2, 255}));
}

// What the test server writes, the client reads back unchanged.
TEST(Packets, server_messages_survive_a_round_trip)
{
    // Only two territories are in use, yet the message has its full fixed length: the unused slots
    // are written too.
    packet_state_data tc;
    tc.player = 3;
    tc.fog = {1, 2, 3};
    tc.team_name = {"Blue", "Green"};
    tc.mode = MODE_TC;
    tc.tc.count = 2;
    tc.tc.territories[1] = {{100, 200, 30}, 1};
    const auto tc_bytes = packet_payload(tc);
    EXPECT_EQ(tc_bytes.size(), STATE_DATA_TC_LENGTH);
    packet_state_data back;
    ASSERT_TRUE(packet_read(tc_bytes, back));
    EXPECT_EQ(back.team_name[1], "Green");
    EXPECT_EQ(back.tc.territories[1].position, glm::vec3(100, 200, 30));

    packet_state_data ctf;
    ctf.mode = MODE_CTF;
    // Flag bit 0 makes the writer store a carrier for intel 0 and a position for intel 1, and the
    // reader has to make the same choice from the flags.
    ctf.ctf.intel_flags = 1;
    ctf.ctf.intel[0].carrier = 5;
    ctf.ctf.intel[1].position = {7, 8, 9};
    const auto ctf_bytes = packet_payload(ctf);
    EXPECT_EQ(ctf_bytes.size(), STATE_DATA_CTF_LENGTH);
    ASSERT_TRUE(packet_read(ctf_bytes, back));
    EXPECT_EQ(back.ctf.intel[0].carrier, 5);
    EXPECT_EQ(back.ctf.intel[1].position, glm::vec3(7, 8, 9));

    packet_map_start start{.size = 5, .has_crc = true, .crc = 0xDEADBEEF, .name = "hallway"};
    packet_map_start start_back;
    ASSERT_TRUE(packet_read(packet_payload(start), start_back));
    EXPECT_EQ(start_back.crc, 0xDEADBEEFu);
    EXPECT_EQ(start_back.name, "hallway");

    // The 25-byte form is needed to keep player 40; in the 24-byte form the only record would read
    // back as player 0.
    packet_player_states states{.record_size = 25, .records = {{.player = 40, .position = {1, 2, 3}, .orientation = {0, 0, 1}}}};
    packet_player_states states_back;
    ASSERT_TRUE(packet_read(packet_payload(states), states_back));
    ASSERT_EQ(states_back.records.size(), 1u);
    EXPECT_EQ(states_back.records[0].player, 40);
    EXPECT_EQ(states_back.records[0].position, glm::vec3(1, 2, 3));
}

TEST(Packets, reader_refuses_reads_past_the_end)
{
    // After the first byte two remain, too few for a u32, which returns 0 and marks the reader as
    // failed. From then on every read here gives zero or nothing, although bytes are left, so a
    // caller can read several fields and test ok() once at the end.
    const uint8_t data[] = {1, 2, 3};
    packet_reader r(data);
    EXPECT_EQ(r.u8(), 1);
    EXPECT_EQ(r.u32(), 0u);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.u8(), 0) << "stays failed";
    EXPECT_TRUE(r.bytes(1).empty());
}

TEST(Packets, names_depend_on_the_direction)
{
    // The flag is true for messages sent by the client. Ids are reused between directions, so the
    // number alone does not identify a message, and an unknown id gives an empty name.
    EXPECT_EQ(packet_name(5, false), "PacketDamage");
    EXPECT_EQ(packet_name(5, true), "PacketShotHit");
    EXPECT_EQ(packet_name(31, false), "PacketChallenge");
    EXPECT_EQ(packet_name(31, true), "PacketMapCached");
    EXPECT_EQ(packet_name(30, true), "ChangeWeaponPacket");
    EXPECT_EQ(packet_name(61, false), "");
}

}  // namespace
