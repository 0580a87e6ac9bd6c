#include "net/demo_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include <glm/geometric.hpp>
#include <gtest/gtest.h>
#include <zlib.h>

#include "base/log.h"
#include "demogen.h"
#include "protocol/packets.h"
#include "world/voxelmap.h"

namespace {

using bytes = std::vector<uint8_t>;

struct sample_record {
    uint32_t time_ms;
    demo_direction direction;
    bytes packet;
};

const demo_header SAMPLE_HEADER = {
    .format_version = DEMO_FORMAT_VERSION,
    .protocol_version = 3,
    .server_address = "vxr://127.0.0.1:32887",
    .server_name = "Friday night",
    .map_crc = 0xCAFEF00D,
    .start_time = 1798761600,
    .local_player = 7,
};

const std::vector<sample_record> SAMPLE_RECORDS = {
    {0, DEMO_FROM_SERVER, {18, 1, 2, 3, 4}},
    {15, DEMO_SENT, {3, 7, 1}},
    {15, DEMO_FROM_SERVER, {17, 2, 0, 'h', 'i', 0}},
    {1200, DEMO_FROM_SERVER, {16, 1, 2, 0, 5}},
};

bytes floats(std::initializer_list<float> values)
{
    bytes out;
    for (float v : values) {
        uint32_t word = 0;
        std::memcpy(&word, &v, sizeof word);
        for (int shift = 0; shift < 32; shift += 8)
            out.push_back(uint8_t(word >> shift));
    }
    return out;
}

bytes with_id(uint8_t id, const bytes& body)
{
    bytes out{id};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Packets of one kind again and again, as a game sends them: a player running at a steady
// speed, then turning; lengths that change in between (no word, a part word, a word that
// wraps round), an empty record, and the same id in the other direction.
const std::vector<sample_record> REPEATED_RECORDS = {
    {0, DEMO_FROM_SERVER, with_id(2, floats({100.0f, 200.0f, 30.0f, 1.0f, 0.0f, 0.0f}))},
    {100, DEMO_FROM_SERVER, with_id(2, floats({100.5f, 200.0f, 30.0f, 1.0f, 0.0f, 0.0f}))},
    {200, DEMO_FROM_SERVER, with_id(2, floats({101.0f, 200.0f, 30.0f, 0.9f, 0.1f, 0.0f}))},
    {200, DEMO_SENT, with_id(2, floats({101.0f, 200.0f, 30.0f}))},
    {300, DEMO_FROM_SERVER, with_id(2, floats({101.5f, 200.0f, 30.0f, 0.8f, 0.2f, 0.0f}))},
    {300, DEMO_FROM_SERVER, {}},
    {400, DEMO_FROM_SERVER, {2}},
    {400, DEMO_FROM_SERVER, {2, 0xFF, 0xFF, 0xFF, 0xFF, 7, 1}},
    {500, DEMO_FROM_SERVER, {2, 0x00, 0x00, 0x00, 0x00, 9, 0}},
    {500, DEMO_FROM_SERVER, {2, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0xFF}},
    {600, DEMO_SENT, with_id(2, floats({101.5f, 200.0f, 30.0f}))},
    {600, DEMO_FROM_SERVER, with_id(2, floats({102.0f, 200.0f, 30.0f, 0.8f, 0.2f, 0.0f}))},
};

// Both streams that the damage tests below cut and flip: every kind once, and kinds repeated.
const std::vector<const std::vector<sample_record>*> SAMPLE_STREAMS = {&SAMPLE_RECORDS, &REPEATED_RECORDS};

std::string temp_path(const char* name)
{
    return (std::filesystem::path(testing::TempDir()) / name).string();
}

bytes load(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A demo written through the writer, flushed after every record, and its bytes.
bytes written_demo(const std::vector<sample_record>& records, bool finish = true)
{
    const std::string path = temp_path("sample.vxrdemo");
    std::filesystem::remove(path);
    demo_writer writer;
    EXPECT_TRUE(writer.open(path, SAMPLE_HEADER));
    for (const sample_record& r : records) {
        EXPECT_TRUE(writer.write(r.time_ms, r.direction, r.packet));
        EXPECT_TRUE(writer.flush());
    }
    if (finish) {
        EXPECT_TRUE(writer.close());
    }
    // Read before the writer goes: an unfinished file is what a crash leaves.
    return load(path);
}

// The inflated layout compressed in one go, for files that the writer would never make.
bytes compressed(const bytes& inflated)
{
    uLongf size = compressBound(inflated.size());
    bytes out(size);
    compress(out.data(), &size, inflated.data(), inflated.size());
    out.resize(size);
    return out;
}

// The stream as it is stored, before the reader restores any packet.
bytes inflated(const bytes& file)
{
    z_stream z{};
    inflateInit(&z);
    bytes out(std::size_t{1} << 16);
    z.next_in = const_cast<Bytef*>(file.data());
    z.avail_in = uInt(file.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(out.size() - z.avail_out);
    inflateEnd(&z);
    return out;
}

void expect_records(const demo_contents& demo, const std::vector<sample_record>& records, const std::string& name)
{
    ASSERT_EQ(demo.records.size(), records.size()) << name;
    for (std::size_t i = 0; i < records.size(); i++) {
        EXPECT_EQ(demo.records[i].time_ms, records[i].time_ms) << name << " record " << i;
        EXPECT_EQ(demo.records[i].direction, records[i].direction) << name << " record " << i;
        const auto packet = demo.packet(demo.records[i]);
        EXPECT_EQ(bytes(packet.begin(), packet.end()), records[i].packet) << name << " record " << i;
    }
}

void put_u32(bytes& out, uint32_t v)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(uint8_t(v >> shift));
}

void append_record(bytes& out, uint32_t time, uint8_t direction, uint32_t length)
{
    put_u32(out, time);
    out.push_back(direction);
    put_u32(out, length);
    out.insert(out.end(), std::min<uint32_t>(length, 64), 0x11);
}

}  // namespace

TEST(DemoFile, header_and_records_read_back_as_written)
{
    const demo_contents demo = demo_file_decode(written_demo(SAMPLE_RECORDS));
    ASSERT_TRUE(demo.header_read);
    EXPECT_EQ(demo.stop, DEMO_READ_COMPLETE);
    EXPECT_EQ(demo.header.format_version, SAMPLE_HEADER.format_version);
    EXPECT_EQ(demo.header.protocol_version, SAMPLE_HEADER.protocol_version);
    EXPECT_EQ(demo.header.server_address, SAMPLE_HEADER.server_address);
    EXPECT_EQ(demo.header.server_name, SAMPLE_HEADER.server_name);
    EXPECT_EQ(demo.header.map_crc, SAMPLE_HEADER.map_crc);
    EXPECT_EQ(demo.header.start_time, SAMPLE_HEADER.start_time);
    EXPECT_EQ(demo.header.local_player, SAMPLE_HEADER.local_player);
    expect_records(demo, SAMPLE_RECORDS, "every kind once");
    expect_records(demo_file_decode(written_demo(REPEATED_RECORDS)), REPEATED_RECORDS, "kinds repeated");
}

TEST(DemoFile, long_texts_are_cut_and_an_oversize_packet_is_left_out)
{
    demo_header header = SAMPLE_HEADER;
    header.server_name = std::string(300, 'n');
    const std::string path = temp_path("long.vxrdemo");
    std::filesystem::remove(path);
    demo_writer writer;
    ASSERT_TRUE(writer.open(path, header));
    EXPECT_FALSE(writer.write(0, DEMO_FROM_SERVER, bytes(DEMO_PACKET_LIMIT + 1)));
    EXPECT_TRUE(writer.write(0, DEMO_FROM_SERVER, bytes(DEMO_PACKET_LIMIT)));
    ASSERT_TRUE(writer.close());
    const demo_contents demo = demo_file_read(path);
    EXPECT_EQ(demo.stop, DEMO_READ_COMPLETE);
    EXPECT_EQ(demo.header.server_name, std::string(DEMO_TEXT_MAX, 'n'));
    ASSERT_EQ(demo.records.size(), 1u);
    EXPECT_EQ(demo.records[0].length, DEMO_PACKET_LIMIT);
}

TEST(DemoFile, writer_never_replaces_a_file_and_reports_a_full_disk)
{
    const std::string path = temp_path("taken.vxrdemo");
    std::ofstream(path) << "keep";
    demo_writer taken;
    EXPECT_FALSE(taken.open(path, SAMPLE_HEADER));
    EXPECT_FALSE(taken.error().empty());
    EXPECT_EQ(load(path), bytes({'k', 'e', 'e', 'p'}));

    // /dev/full takes the open and refuses every byte when they reach it.
    std::FILE* probe = std::fopen("/dev/full", "wb");
    if (!probe)
        GTEST_SKIP() << "no /dev/full";
    std::fclose(probe);
    demo_writer full;
    EXPECT_FALSE(full.open("/dev/full", SAMPLE_HEADER) && full.flush());
    EXPECT_FALSE(full.is_open());
    EXPECT_FALSE(full.error().empty());
    EXPECT_FALSE(full.write(0, DEMO_FROM_SERVER, bytes{1}));
}

// Every damaged file gives the records before the damage and says what the damage is.
TEST(DemoFile, damaged_files_read_up_to_their_last_good_record)
{
    const bytes good = written_demo(SAMPLE_RECORDS);
    const bytes good_inflated = inflated(good);
    const bytes unfinished = written_demo(SAMPLE_RECORDS, false);
    // The stream up to the third record's flush is the same in both files.
    const std::size_t third_flush =
        written_demo({SAMPLE_RECORDS.begin(), SAMPLE_RECORDS.begin() + 3}, false).size();

    auto with_record = [&](uint32_t time, uint8_t direction, uint32_t length) {
        bytes b = good_inflated;
        append_record(b, time, direction, length);
        return compressed(b);
    };
    // Damage that deflate cannot see until its checksum at the end, or not at all.
    auto with_third_packet_changed = [&] {
        bytes b = good_inflated;
        const bytes& third = SAMPLE_RECORDS[2].packet;
        const auto at = std::search(b.begin(), b.end(), third.begin(), third.end());
        EXPECT_NE(at, b.end());
        at[3] ^= 0x20;
        return compressed(b);
    };
    auto unchecked_record_then_bad_checksum = [&] {
        bytes b = good_inflated;
        append_record(b, 2000, DEMO_FROM_SERVER, 3);
        bytes file = compressed(b);
        file.back() ^= 0x01;
        return file;
    };
    auto with_version = [&](uint8_t version) {
        bytes b = good_inflated;
        b[DEMO_MAGIC.size()] = version;
        return compressed(b);
    };

    struct damage_case {
        const char* name;
        bytes file;
        bool header_read;
        std::size_t records;
        demo_read_stop stop;
    };
    const std::vector<damage_case> cases = {
        {"empty file", {}, false, 0, DEMO_READ_CUT_SHORT},
        {"zlib header only", bytes(good.begin(), good.begin() + 2), false, 0, DEMO_READ_CUT_SHORT},
        {"not zlib", bytes(40, 'x'), false, 0, DEMO_READ_CORRUPT},
        {"no demo inside", compressed(bytes(40, 'x')), false, 0, DEMO_READ_NOT_A_DEMO},
        {"the first version, which stored packets as they were", with_version(1), false, 0,
         DEMO_READ_UNKNOWN_VERSION},
        {"a later version", with_version(DEMO_FORMAT_VERSION + 1), false, 0, DEMO_READ_UNKNOWN_VERSION},
        {"crash after the last flush", unfinished, true, 4, DEMO_READ_CUT_SHORT},
        {"unfinished cut inside the last flush", bytes(unfinished.begin(), unfinished.begin() + third_flush + 2), true, 3,
         DEMO_READ_CUT_SHORT},
        {"finished stream cut in its end", bytes(good.begin(), good.end() - 2), true, 4, DEMO_READ_CUT_SHORT},
        {"record past the packet limit", with_record(2000, DEMO_FROM_SERVER, DEMO_PACKET_LIMIT + 1), true, 4,
         DEMO_READ_RECORD_TOO_LONG},
        {"time runs backwards", with_record(1199, DEMO_FROM_SERVER, 3), true, 4, DEMO_READ_TIME_BACKWARDS},
        {"unknown direction", with_record(2000, 3, 3), true, 4, DEMO_READ_CORRUPT},
        {"a check of the wrong length", with_record(2000, 2, 3), true, 4, DEMO_READ_CORRUPT},
        {"a packet changed inside a stream that inflates", with_third_packet_changed(), true, 2, DEMO_READ_CORRUPT},
        {"a record after the last check, then a bad stream checksum", unchecked_record_then_bad_checksum(), true, 4,
         DEMO_READ_CORRUPT},
        {"record cut inside a finished stream", with_record(2000, DEMO_FROM_SERVER, 100), true, 4,
         DEMO_READ_CUT_SHORT},
    };
    for (const damage_case& c : cases) {
        const demo_contents demo = demo_file_decode(c.file);
        EXPECT_EQ(demo.header_read, c.header_read) << c.name;
        EXPECT_EQ(demo.stop, c.stop) << c.name;
        EXPECT_EQ(demo.records.size(), c.records) << c.name;
        EXPECT_FALSE(demo_file_stop_text(demo.stop).empty()) << c.name;
        for (std::size_t i = 0; i < demo.records.size() && i < SAMPLE_RECORDS.size(); i++) {
            const auto packet = demo.packet(demo.records[i]);
            EXPECT_EQ(bytes(packet.begin(), packet.end()), SAMPLE_RECORDS[i].packet) << c.name << " record " << i;
        }
    }
}

// Wherever a file is cut, the reader keeps only whole records that were written.
TEST(DemoFile, a_cut_anywhere_keeps_a_prefix_of_the_records)
{
    for (const std::vector<sample_record>* records : SAMPLE_STREAMS) {
        const bytes good = written_demo(*records);
        for (std::size_t cut = 0; cut < good.size(); cut++) {
            const demo_contents demo = demo_file_decode(bytes(good.begin(), good.begin() + cut));
            ASSERT_NE(demo.stop, DEMO_READ_COMPLETE) << cut;
            ASSERT_LE(demo.records.size(), records->size()) << cut;
            for (std::size_t i = 0; i < demo.records.size(); i++) {
                const auto packet = demo.packet(demo.records[i]);
                ASSERT_EQ(bytes(packet.begin(), packet.end()), (*records)[i].packet) << cut;
            }
        }
    }
}

// The stream's checksum covers every byte, so a flip anywhere is either found or changes
// nothing that is read (padding bits); it never yields other records silently.
TEST(DemoFile, a_flipped_byte_is_found_or_changes_nothing)
{
    for (const std::vector<sample_record>* records : SAMPLE_STREAMS) {
        const bytes good = written_demo(*records);
        for (std::size_t at = 0; at < good.size(); at++) {
            bytes b = good;
            b[at] ^= 0x5A;
            const demo_contents demo = demo_file_decode(b);
            if (demo.stop != DEMO_READ_COMPLETE)
                continue;
            ASSERT_EQ(demo.records.size(), records->size()) << at;
            for (std::size_t i = 0; i < demo.records.size(); i++) {
                const auto packet = demo.packet(demo.records[i]);
                ASSERT_EQ(bytes(packet.begin(), packet.end()), (*records)[i].packet) << at;
            }
        }
    }
}

TEST(DemoFile, missing_file_is_unreadable)
{
    EXPECT_EQ(demo_file_read(temp_path("nowhere/none.vxrdemo")).stop, DEMO_READ_UNREADABLE);
}

// Whether every player's place in a player-states packet lies in the map and every look is a
// unit vector, as the game server's bots send them; a packet restored wrongly fails it.
bool player_states_are_sound(std::span<const uint8_t> packet)
{
    packet_player_states states;
    if (!packet_read(packet.subspan(1), states))
        return false;
    return std::all_of(states.records.begin(), states.records.end(), [](const player_state_record& r) {
        const bool inside = r.position.x >= 0 && r.position.x <= float(MAP_SIZE_X) && r.position.y >= 0 &&
                            r.position.y <= float(MAP_SIZE_Y) && std::abs(r.position.z) <= float(MAP_SIZE_Z);
        return inside && std::abs(glm::length(r.orientation) - 1.0f) < 1e-3f;
    });
}

// A minute of a full server as the game server's bots play it: read back exactly, written
// again exactly, and small. Without the map (deflated already, 1 MB) the minute takes
// 105 KiB; its packets stored as they are would take 233 KiB.
TEST(DemoFile, a_full_game_reads_back_exactly_and_packs_small)
{
    const std::string path = temp_path("bots.vxrdemo");
    std::filesystem::remove(path);
    const int level = log_level;
    log_level = LOG_WARN;  // the match logs every spawn and hit
    const bool made = demogen_write(path, {.seconds = 60, .bots = 32, .seed = 1});
    log_level = level;
    ASSERT_TRUE(made);
    const demo_contents game = demo_file_read(path);
    ASSERT_EQ(game.stop, DEMO_READ_COMPLETE);
    ASSERT_GT(game.records.size(), 600u);

    std::size_t map_bytes = 0;
    std::size_t player_states = 0;
    std::vector<sample_record> records;
    for (const demo_record& r : game.records) {
        const auto packet = game.packet(r);
        ASSERT_FALSE(packet.empty());
        if (packet[0] == PACKET_MAP_CHUNK)
            map_bytes += packet.size();
        if (packet[0] == PACKET_PLAYER_STATES) {
            player_states++;
            ASSERT_TRUE(player_states_are_sound(packet)) << "record at " << r.time_ms << " ms";
        }
        records.push_back({r.time_ms, r.direction, bytes(packet.begin(), packet.end())});
    }
    EXPECT_GE(player_states, 590u);
    expect_records(demo_file_decode(written_demo(records)), records, "the game written again");
    EXPECT_LT(std::filesystem::file_size(path) - map_bytes, std::size_t{140} << 10);
}
