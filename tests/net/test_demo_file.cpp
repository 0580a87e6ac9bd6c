#include "net/demo_file.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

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

bytes inflated(const bytes& file)
{
    return demo_file_decode(file).bytes;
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
    ASSERT_EQ(demo.records.size(), SAMPLE_RECORDS.size());
    for (std::size_t i = 0; i < SAMPLE_RECORDS.size(); i++) {
        EXPECT_EQ(demo.records[i].time_ms, SAMPLE_RECORDS[i].time_ms) << i;
        EXPECT_EQ(demo.records[i].direction, SAMPLE_RECORDS[i].direction) << i;
        const auto packet = demo.packet(demo.records[i]);
        EXPECT_EQ(bytes(packet.begin(), packet.end()), SAMPLE_RECORDS[i].packet) << i;
    }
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
    auto unknown_version = [&] {
        bytes b = good_inflated;
        b[DEMO_MAGIC.size()] = 2;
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
        {"unknown version", unknown_version(), false, 0, DEMO_READ_UNKNOWN_VERSION},
        {"crash after the last flush", unfinished, true, 4, DEMO_READ_CUT_SHORT},
        {"unfinished cut inside the last flush", bytes(unfinished.begin(), unfinished.begin() + third_flush + 2), true, 3,
         DEMO_READ_CUT_SHORT},
        {"finished stream cut in its end", bytes(good.begin(), good.end() - 2), true, 4, DEMO_READ_CUT_SHORT},
        {"record past the packet limit", with_record(2000, DEMO_FROM_SERVER, DEMO_PACKET_LIMIT + 1), true, 4,
         DEMO_READ_RECORD_TOO_LONG},
        {"time runs backwards", with_record(1199, DEMO_FROM_SERVER, 3), true, 4, DEMO_READ_TIME_BACKWARDS},
        {"unknown direction", with_record(2000, 2, 3), true, 4, DEMO_READ_CORRUPT},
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
    const bytes good = written_demo(SAMPLE_RECORDS);
    for (std::size_t cut = 0; cut < good.size(); cut++) {
        const demo_contents demo = demo_file_decode(bytes(good.begin(), good.begin() + cut));
        ASSERT_NE(demo.stop, DEMO_READ_COMPLETE) << cut;
        ASSERT_LE(demo.records.size(), SAMPLE_RECORDS.size()) << cut;
        for (std::size_t i = 0; i < demo.records.size(); i++) {
            const auto packet = demo.packet(demo.records[i]);
            ASSERT_EQ(bytes(packet.begin(), packet.end()), SAMPLE_RECORDS[i].packet) << cut;
        }
    }
}

// The stream's checksum covers every byte, so a flip anywhere is either found or changes
// nothing that is read (padding bits); it never yields other records silently.
TEST(DemoFile, a_flipped_byte_is_found_or_changes_nothing)
{
    const bytes good = written_demo(SAMPLE_RECORDS);
    for (std::size_t at = 0; at < good.size(); at++) {
        bytes b = good;
        b[at] ^= 0x5A;
        const demo_contents demo = demo_file_decode(b);
        if (demo.stop != DEMO_READ_COMPLETE)
            continue;
        ASSERT_EQ(demo.records.size(), SAMPLE_RECORDS.size()) << at;
        for (std::size_t i = 0; i < demo.records.size(); i++) {
            const auto packet = demo.packet(demo.records[i]);
            ASSERT_EQ(bytes(packet.begin(), packet.end()), SAMPLE_RECORDS[i].packet) << at;
        }
    }
}

TEST(DemoFile, missing_file_is_unreadable)
{
    EXPECT_EQ(demo_file_read(temp_path("nowhere/none.vxrdemo")).stop, DEMO_READ_UNREADABLE);
}
