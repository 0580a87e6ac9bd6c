/*
 * Drives map downloads by calling the packet readers directly, without a connection: a map start,
 * slices of a zlib stream, then maptransfer_finish, after which a colour lookup in game_map tells
 * which map is in place. Test maps are an empty map plus one coloured block, encoded as VXL. The
 * cache is reached through the relative path cache/, so the fixture moves the process into a
 * scratch directory of its own. game_map is shared state under map_lock, replaced here under the
 * exclusive lock and read under the shared one. The remaining cases cover cache trimming, buffer
 * growth, size limits and data that cannot be read.
 */
#include "net/maptransfer.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>
#include <libdeflate.h>

#include "base/config.h"
#include "world/gamestate.h"
#include "net/network.h"
#include "protocol/packets.h"
#include "world/voxelmap.h"

namespace {

using bytes = std::vector<uint8_t>;

// The output is first sized to libdeflate's worst-case bound for this input, so compression cannot
// run out of room, and is then cut to the length the compressor reports.
bytes zlib(const bytes& data)
{
    libdeflate_compressor* c = libdeflate_alloc_compressor(1);
    bytes out(libdeflate_zlib_compress_bound(c, data.size()));
    out.resize(libdeflate_zlib_compress(c, data.data(), data.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

// The empty map with one marker block, as VXL; the marker tells maps apart.
bytes marked_map(int x, int y, int z, uint32_t color)
{
    voxel_map m;
    voxel_map_create(&m, MAP_SIZE_X, MAP_SIZE_Y, MAP_SIZE_Z, nullptr, 0);
    voxel_map_set_block(&m, x, y, z, color);
    bytes vxl;
    voxel_map_encode(&m, vxl);
    // The map is a local one that this function owns, so no lock is needed, but its storage must
    // be released by hand once the encoded copy exists.
    voxel_map_free(&m);
    return vxl;
}

// Takes map_lock itself, so a caller must not already hold it. The mask drops the top byte, which
// leaves the 24 colour bits that the tests compare.
uint32_t game_map_color(int x, int y, int z)
{
    std::shared_lock lock(map_lock);
    return voxel_map_get_color(&game_map, x, y, z) & 0xFFFFFF;
}

// A missing CRC clears has_crc and leaves 0 in the field. The size is only what the server
// announces: tests also pass 0, or a number that matches no stream.
bytes map_start(uint32_t size, std::optional<uint32_t> crc)
{
    packet_map_start m{.size = size, .has_crc = crc.has_value(), .crc = crc.value_or(0), .name = "hills"};
    return packet_payload(m);
}

// The last slice is whatever remains: 2500 bytes in steps of 1000 go out as 1000, 1000 and 500. An
// empty stream sends nothing, and size must not be 0 or the loop would never advance.
void send_chunks(const bytes& stream, std::size_t size)
{
    for (std::size_t at = 0; at < stream.size(); at += size)
        read_PacketMapChunk(std::span(stream).subspan(at, std::min(size, stream.size() - at)));
}

// Runs each test in a scratch working directory with an empty cache/ and a fresh map.
class MapTransfer : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous_ = std::filesystem::current_path();
        // The process id and the test name together keep test processes that run at the same time
        // out of each other's cache.
        dir_ = std::filesystem::temp_directory_path() /
               ("vr_maptransfer_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_ / "cache");
        std::filesystem::current_path(dir_);
        gamestate_reset();
        // Held to the end of SetUp, so no reader that takes the lock can meet game_map between the
        // free and the create.
        std::unique_lock lock(map_lock);
        voxel_map_free(&game_map);
        voxel_map_create(&game_map, MAP_SIZE_X, MAP_SIZE_Y, MAP_SIZE_Z, nullptr, 0);
    }
    void TearDown() override
    {
        // The working directory belongs to the whole process, so it is put back before the scratch
        // directory is deleted; the next SetUp then records a directory that still exists.
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(dir_);
    }
    std::filesystem::path previous_, dir_;
};

TEST_F(MapTransfer, cache_name_takes_the_crc_bytes_lowest_first)
{
    // The lowest byte of 0x12345678 is 78, so the name runs 78, 56, 34, 12. The second value shows
    // that zero bytes keep both digits and that letters are upper case.
    EXPECT_EQ(maptransfer_cache_name(0x12345678), "cache/78563412.vxl");
    EXPECT_EQ(maptransfer_cache_name(0x000000AB), "cache/AB000000.vxl");
}

TEST_F(MapTransfer, short_map_start_then_chunks_deliver_the_map)
{
    const bytes stream = zlib(marked_map(10, 20, 30, 0x123456));
    read_PacketMapStart(map_start(uint32_t(stream.size()), std::nullopt));
    EXPECT_TRUE(map_loading);
    EXPECT_FALSE(maptransfer_from_cache());
    EXPECT_EQ(maptransfer_expected(), stream.size());
    send_chunks(stream, 1000);
    EXPECT_EQ(maptransfer_received(), stream.size());
    maptransfer_finish();
    EXPECT_EQ(game_map_color(10, 20, 30), 0x123456u);
}

TEST_F(MapTransfer, map_start_frees_every_slot_for_the_new_game)
{
    // Each field gets a value other than its default, so the expectations below can only hold if
    // the map start really resets the slot.
    players[3].connected = 1;
    players[3].alive = 1;
    players[3].score = 9;
    players[3].tool = TOOL_SPADE;
    players[3].keys = 5;
    network_joined = true;
    read_PacketMapStart(map_start(0, std::nullopt));
    EXPECT_EQ(players[3].connected, 0);
    EXPECT_EQ(players[3].alive, 0);
    EXPECT_EQ(players[3].score, 0);
    EXPECT_EQ(players[3].tool, TOOL_GUN);
    EXPECT_EQ(players[3].keys, 0);
    EXPECT_EQ(players[3].block_color, DEFAULT_BLOCK_COLOR);
    EXPECT_FALSE(network_joined);
}

TEST_F(MapTransfer, cached_map_needs_no_chunks_and_is_kept)
{
    const bytes vxl = marked_map(1, 2, 40, 0xABCDEF);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the map start looks for it.
    std::ofstream(maptransfer_cache_name(0xCAFE0001), std::ios::binary)
        .write(reinterpret_cast<const char*>(vxl.data()), std::streamsize(vxl.size()));
    // The announced size of 5000 matches nothing, and no chunk follows: on a hit the file alone
    // supplies the map.
    read_PacketMapStart(map_start(5000, 0xCAFE0001));
    EXPECT_TRUE(maptransfer_from_cache());
    EXPECT_EQ(game_map_color(1, 2, 40), 0xABCDEFu) << "in place at the map start";
    maptransfer_finish();
    EXPECT_EQ(maptransfer_received(), 0u);
    EXPECT_EQ(game_map_color(1, 2, 40), 0xABCDEFu);
}

TEST_F(MapTransfer, cache_miss_downloads)
{
    const bytes stream = zlib(marked_map(7, 7, 50, 0x00FF00));
    // SetUp left cache/ empty, so an announced CRC finds no file and the chunks are needed.
    read_PacketMapStart(map_start(uint32_t(stream.size()), 0x0BADF00D));
    EXPECT_FALSE(maptransfer_from_cache());
    send_chunks(stream, 4096);
    maptransfer_finish();
    EXPECT_EQ(game_map_color(7, 7, 50), 0x00FF00u);
}

// A downloaded map is kept under the name of the announced CRC-32 only when its bytes carry
// that CRC, and only while the setting asks for it; the next start of the same map then
// needs no chunks.
TEST_F(MapTransfer, a_downloaded_map_is_cached_only_when_its_crc_matches_the_announced_one)
{
    const bytes vxl = marked_map(3, 4, 45, 0x405060);
    // The CRC covers the uncompressed VXL bytes, not the zlib stream that travels in the chunks.
    const uint32_t crc = libdeflate_crc32(0, vxl.data(), vxl.size());
    const bytes stream = zlib(vxl);
    // Flipping the lowest bit gives a CRC that cannot match. The case that stores the file has to
    // stay last, because the check after the loop starts the same map from it.
    const struct {
        uint32_t announced;
        int keep;
        bool cached;
    } cases[] = {{crc ^ 1, 1, false}, {crc, 0, false}, {crc, 1, true}};
    for (const auto& c : cases) {
        std::filesystem::remove_all("cache");
        std::filesystem::create_directory("cache");
        settings.keep_received_maps = c.keep;
        read_PacketMapStart(map_start(uint32_t(stream.size()), c.announced));
        send_chunks(stream, 4096);
        maptransfer_finish();
        EXPECT_EQ(game_map_color(3, 4, 45), 0x405060u) << "played either way";
        EXPECT_EQ(std::filesystem::exists(maptransfer_cache_name(c.announced)), c.cached) << c.announced;
        // A default-constructed directory iterator is the end, so the distance counts the entries
        // in cache/, including any file under an unexpected name.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator("cache"), {}), c.cached ? 1 : 0)
            << "no partial file is left behind";
    }

    // The last case kept it.
    read_PacketMapStart(map_start(uint32_t(stream.size()), crc));
    EXPECT_TRUE(maptransfer_from_cache());
    EXPECT_EQ(game_map_color(3, 4, 45), 0x405060u);
}

// Each store trims cache/ to the newest MAP_CACHE_FILES maps, a hit counting as a use; other
// files there, a name that only looks alike, or a directory, stay whatever their age.
TEST_F(MapTransfer, the_cache_keeps_the_most_recently_used_maps_and_nothing_else_is_removed)
{
    namespace fs = std::filesystem;
    const auto age = [](const std::string& path, int minutes) {
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(minutes));
    };
    const bytes vxl = marked_map(0, 0, 50, 0x010203);
    for (uint32_t i = 0; i < MAP_CACHE_FILES; i++) {
        const std::string name = maptransfer_cache_name(0x1000 + i);
        // Only the map that is played again needs to be whole.
        const std::size_t size = i == 0 ? vxl.size() : 8;
        std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(vxl.data()), std::streamsize(size));
        // Index 0 is 1000 minutes old, index 1 is 999, and so on, so a higher index means more
        // recent use.
        age(name, 1000 - int(i));  // 0x1000 the least recently used
    }
    // Each name misses the cache pattern in one way: a letter that is not hexadecimal, lower-case
    // digits, an extra suffix, too few digits, or no likeness at all. At 100000 minutes they would
    // be first to go if age alone decided.
    const std::string strangers[] = {"cache/notes.txt", "cache/0000000G.vxl", "cache/abcdef01.vxl",
                                     "cache/00000000.vxl.bak", "cache/123.vxl"};
    for (const std::string& name : strangers) {
        std::ofstream(name) << "mine";
        age(name, 100000);
    }
    // Here the name fits the pattern exactly, so only the check for a regular file can spare it.
    fs::create_directory("cache/FFFFFFFF.vxl");
    age("cache/FFFFFFFF.vxl", 100000);

    // The oldest map is played again, so the second oldest is the one to go.
    read_PacketMapStart(map_start(100, 0x1000));
    maptransfer_finish();
    const uint32_t crc = libdeflate_crc32(0, vxl.data(), vxl.size());
    // The cache was exactly full, so this store brings it one over the limit. The hit just
    // refreshed 0x1000, which leaves 0x1001 as the oldest.
    ASSERT_TRUE(maptransfer_cache_store(crc, vxl));

    EXPECT_TRUE(fs::exists(maptransfer_cache_name(crc)));
    EXPECT_TRUE(fs::exists(maptransfer_cache_name(0x1000)));
    EXPECT_FALSE(fs::exists(maptransfer_cache_name(0x1001)));
    for (uint32_t i = 2; i < MAP_CACHE_FILES; i++)
        EXPECT_TRUE(fs::exists(maptransfer_cache_name(0x1000 + i))) << i;
    for (const std::string& name : strangers)
        EXPECT_TRUE(fs::exists(name)) << name;
    EXPECT_TRUE(fs::is_directory("cache/FFFFFFFF.vxl"));
}

TEST_F(MapTransfer, chunk_larger_than_a_mebibyte_grows_the_buffer_in_steps)
{
    read_PacketMapStart(map_start(0, std::nullopt));
    EXPECT_EQ(maptransfer_capacity(), MAP_BUFFER_STEP);
    // Ten bytes more than one step do not fit the first buffer, so a second whole step is added,
    // while the received count stays at the exact chunk length.
    const bytes chunk(MAP_BUFFER_STEP + 10, 0x55);
    read_PacketMapChunk(chunk);
    EXPECT_EQ(maptransfer_capacity(), 2 * MAP_BUFFER_STEP);
    EXPECT_EQ(maptransfer_received(), chunk.size());
}

TEST_F(MapTransfer, corrupt_stream_keeps_the_previous_map)
{
    bytes stream = zlib(marked_map(3, 3, 3, 0x0000FF));
    stream[stream.size() / 2] ^= 0xFF;
    // Six bytes are more than the four-byte checksum that ends a zlib stream, so the compressed
    // data itself loses its end too. The announced size below is that of the damaged stream, so
    // the length gives nothing away.
    stream.resize(stream.size() - 6);
    read_PacketMapStart(map_start(uint32_t(stream.size()), std::nullopt));
    send_chunks(stream, 8192);
    maptransfer_finish();
    EXPECT_EQ(game_map_color(3, 3, 3), 0u) << "still the empty start-up map";
    EXPECT_EQ(game_map_color(3, 3, 63), VOXEL_DEFAULT_COLOR);
}

// A fixed seed makes the noise the same on each run, so a failure can be repeated; the low eight
// bits of each engine value are kept.
bytes random_bytes(std::size_t size, uint32_t seed)
{
    std::mt19937 engine(seed);
    bytes out(size);
    for (uint8_t& b : out)
        b = uint8_t(engine());
    return out;
}

// Whatever is wrong with the map, the game goes on with the previous one, the log has an
// ERROR that says what, and the player reads in the chat that the map could not be read.
TEST_F(MapTransfer, unreadable_maps_keep_the_previous_map_and_say_so)
{
    // A good map is installed first through a normal transfer, so its block shows that the
    // previous map survived and was not swapped for an empty one.
    const bytes previous = zlib(marked_map(5, 6, 40, 0x445566));
    read_PacketMapStart(map_start(uint32_t(previous.size()), std::nullopt));
    send_chunks(previous, 8192);
    maptransfer_finish();
    ASSERT_EQ(game_map_color(5, 6, 40), 0x445566u);

    bytes zlib_header_then_noise = random_bytes(5000, 2);
    // 0x78 0x9C is a valid zlib header, so the decoder gets past it and has to fail in the data
    // that follows.
    zlib_header_then_noise[0] = 0x78;
    zlib_header_then_noise[1] = 0x9C;
    const bytes whole = marked_map(7, 8, 50, 0x112233);
    // The last field tells the two stages apart: "compressed data" for a stream that does not
    // inflate, "map data" for one that inflates but does not decode as a map.
    const struct {
        const char* name;
        bytes stream;
        const char* why;
    } cases[] = {
        {"random bytes", random_bytes(5000, 1), "compressed data"},
        {"a zlib header, then random bytes", zlib_header_then_noise, "compressed data"},
        {"a map cut short", zlib(bytes(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() / 2))), "map data"},
        {"random bytes, compressed", zlib(random_bytes(200000, 3)), "map data"},
    };
    for (const auto& c : cases) {
        // Emptied per case, so the single chat line expected below belongs to this transfer.
        network_outbox() = {};
        read_PacketMapStart(map_start(uint32_t(c.stream.size()), std::nullopt));
        send_chunks(c.stream, 8192);
        ::testing::internal::CaptureStderr();
        maptransfer_finish();
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(game_map_color(5, 6, 40), 0x445566u) << c.name;
        EXPECT_EQ(game_map_color(7, 8, 50), 0u) << c.name;
        EXPECT_NE(log.find("ERROR"), std::string::npos) << c.name << ": " << log;
        EXPECT_NE(log.find(c.why), std::string::npos) << c.name << ": " << log;
        const auto& lines = network_outbox().chat_lines;
        ASSERT_EQ(lines.size(), 1u) << c.name;
        // rfind from position 0 can match only at the start, so this checks the prefix and leaves
        // the rest of the line free.
        EXPECT_EQ(lines[0].text.rfind("The map could not be read", 0), 0u) << c.name << ": " << lines[0].text;
        EXPECT_EQ(lines[0].color, TEXT_RED) << c.name;
    }
}

TEST_F(MapTransfer, inflate_grows_past_the_first_mebibyte_and_fits_it_exactly)
{
    // The first size fills one step to the last byte; the second ends seven bytes into its fourth
    // step.
    for (const std::size_t size : {MAP_BUFFER_STEP, 3 * MAP_BUFFER_STEP + 7}) {
        bytes data(size);
        for (std::size_t i = 0; i < size; i++)
            data[i] = uint8_t(i * 31 >> 3);
        inflated_map out;
        ASSERT_TRUE(maptransfer_inflate(zlib(data), out)) << size;
        EXPECT_EQ(bytes(out.bytes().begin(), out.bytes().end()), data) << size;
    }
}

// However well a map packs, one pass inflates it up to 16 MiB; past that the buffer doubles.
TEST_F(MapTransfer, inflate_passes_over_the_stream_once_up_to_16_mib)
{
    // With a start at 16 MiB and doubling, 40 MiB is tried at 16, 32 and 64 MiB, hence three
    // passes.
    const struct {
        std::size_t size;
        unsigned most_passes;
    } cases[] = {{(2u << 20) + 4096, 1}, {16u << 20, 1}, {40u << 20, 3}};
    for (const auto& c : cases) {
        bytes data(c.size);
        // Runs of 4096 equal bytes pack very tightly, so the compressed length says little about
        // the size needed.
        for (std::size_t i = 0; i < c.size; i++)
            data[i] = uint8_t(i / 4096);
        inflated_map out;
        ASSERT_TRUE(maptransfer_inflate(zlib(data), out)) << c.size;
        EXPECT_LE(out.passes, c.most_passes) << c.size;
        EXPECT_TRUE(std::equal(data.begin(), data.end(), out.bytes().begin(), out.bytes().end())) << c.size;
    }
}

TEST_F(MapTransfer, oversized_transfers_are_dropped)
{
    inflated_map out;
    // Zeros compress to a small fraction of their size, so the limit has to act on the output, not
    // on the input.
    EXPECT_FALSE(maptransfer_inflate(zlib(bytes(MAP_TRANSFER_LIMIT + 1, 0)), out)) << "inflated size";
    EXPECT_EQ(out.size, 0u);

    // Compressed size: 30 MiB pieces, ENet's default largest packet, until past the limit.
    read_PacketMapStart(map_start(0, std::nullopt));
    const bytes piece(30 << 20, 0x78);
    for (int i = 0; i < 5; i++)
        read_PacketMapChunk(piece);
    EXPECT_EQ(maptransfer_received(), 0u) << "the transfer's bytes are released";
    read_PacketMapChunk(bytes(10, 1));
    EXPECT_EQ(maptransfer_received(), 0u) << "later chunks of the dropped transfer are ignored";
    // Finishing a dropped transfer must leave the current map alone; the default-coloured block of
    // the empty map shows that it did.
    maptransfer_finish();
    EXPECT_EQ(game_map_color(3, 3, 63), VOXEL_DEFAULT_COLOR);
}

}  // namespace
