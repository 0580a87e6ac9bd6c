// The demo file: a small header and the packets of a game with their arrival times, the
// whole one zlib stream that is flushed now and then so that a cut file stays readable up
// to its last flush. Writer and reader are pure file code, any thread, one object each;
// each owns its file handle and buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The first bytes of the inflated stream; the version that follows them changes with the
// layout of the header or the records.
inline constexpr std::string_view DEMO_MAGIC = "VXRDEMO\n";
constexpr uint16_t DEMO_FORMAT_VERSION = 2;

// No packet that a server sends or this client makes comes near it; a longer record is
// damage, not data.
constexpr uint32_t DEMO_PACKET_LIMIT = uint32_t{1} << 20;
// The inflated file as a whole: some hours of a full server. Past it the reader stops.
constexpr std::size_t DEMO_INFLATED_LIMIT = std::size_t{1} << 30;
constexpr std::size_t DEMO_TEXT_MAX = 255;  // the address and the name in the header

struct demo_header {
    uint16_t format_version = DEMO_FORMAT_VERSION;
    uint32_t protocol_version = 0;
    std::string server_address;  // at most DEMO_TEXT_MAX bytes are kept
    std::string server_name;
    uint32_t map_crc = 0;        // 0 when the server did not name it
    int64_t start_time = 0;      // seconds since 1970, UTC
    uint8_t local_player = 0;
};

enum demo_direction : uint8_t {
    DEMO_FROM_SERVER = 0,
    DEMO_SENT = 1,  // by the recording client
};

// Where a record's packet lies in the reader's inflated bytes.
struct demo_record {
    uint32_t time_ms = 0;
    demo_direction direction = DEMO_FROM_SERVER;
    uint32_t offset = 0;
    uint32_t length = 0;
};

enum demo_read_stop : uint8_t {
    DEMO_READ_COMPLETE,
    DEMO_READ_UNREADABLE,        // the file cannot be opened or read
    DEMO_READ_NOT_A_DEMO,        // no demo header
    DEMO_READ_UNKNOWN_VERSION,
    DEMO_READ_CUT_SHORT,
    DEMO_READ_CORRUPT,           // the compressed stream or a record's direction is damaged
    DEMO_READ_RECORD_TOO_LONG,
    DEMO_READ_TIME_BACKWARDS,
    DEMO_READ_TOO_LARGE,
};

// The whole of a demo as far as it reads well.
struct demo_contents {
    demo_header header;
    bool header_read = false;
    std::vector<demo_record> records;
    std::vector<uint8_t> bytes;  // the inflated stream with every packet restored; records point into it
    demo_read_stop stop = DEMO_READ_COMPLETE;

    std::span<const uint8_t> packet(const demo_record& r) const { return {bytes.data() + r.offset, r.length}; }
};

// Reads every good record of a demo held in memory; stops at the first damage and says why.
demo_contents demo_file_decode(std::span<const uint8_t> file);
demo_contents demo_file_read(const std::string& path);

// The player's words for a stop: "the file is cut short" and so on; "" for a complete file.
std::string_view demo_file_stop_text(demo_read_stop stop);

struct demo_stream;

class demo_writer {
public:
    demo_writer();
    ~demo_writer();
    demo_writer(const demo_writer&) = delete;
    demo_writer& operator=(const demo_writer&) = delete;

    // Creates path (never over an existing file) and writes the header. False with error()
    // set when the file cannot be made.
    bool open(const std::string& path, const demo_header& header);
    bool is_open() const;
    // A packet longer than DEMO_PACKET_LIMIT is left out (false); so is everything after a
    // write error.
    bool write(uint32_t time_ms, demo_direction direction, std::span<const uint8_t> packet);
    // Everything written so far reaches the file in a form that a reader can inflate.
    bool flush();
    // Ends the stream and closes the file; false when the end did not reach the disk.
    bool close();
    // Why the last open, write, flush or close failed; empty while all went well.
    const std::string& error() const;

private:
    bool deflate_pending(int mode);
    bool deflate_bytes(std::span<const uint8_t> bytes);
    bool write_check();
    bool fail(std::string why);

    std::unique_ptr<demo_stream> stream_;
    std::FILE* file_ = nullptr;
    std::string error_;
};

// The map transfer's own stream format, for the map that a recording started in a game
// carries: the bytes as one zlib stream, and the CRC-32 that names a map.
std::vector<uint8_t> demo_file_zlib(std::span<const uint8_t> bytes);
uint32_t demo_file_crc32(std::span<const uint8_t> bytes);
