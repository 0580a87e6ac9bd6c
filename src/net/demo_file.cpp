#include "net/demo_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <zlib.h>


// Layout of the inflated stream, little-endian:
//   header: magic (8 bytes), format version u16, protocol version u32, address (u8 length,
//           bytes), server name (u8 length, bytes), map CRC-32 u32, start time i64 (seconds
//           since 1970), local player u8
//   record: time u32 (ms since the start, never decreasing), direction u8 (0 from the
//           server, 1 sent by us), length u32, the packet: its id byte as it is, the rest
//           as the difference from a guess (below)
//   check:  a record with direction 2, the time of the record before it and length 4: the
//           CRC-32 of the inflated bytes since the last check (or the start) up to its own
//           length field. Every flush writes one. Deflate's own checksum sits at the end of
//           the stream, so damage that still inflates would pass for records until then;
//           in a damaged stream only the records that a check vouches for are kept.
//
// Most of a game is the same packets again and again with slowly moving numbers in them (the
// player states, 10 a second, every player's place and look as floats), which deflate alone
// packs poorly. So a body is stored as the difference from a guess that the reader can make
// too: the body is read as little-endian u32 words (a last partial word byte by byte), and
// each is guessed from the earlier packets with the same direction and id when they have the
// same length: as the last one, or as the straight line through the last two. A player
// running at a steady speed then gives zeros, a slow turn small numbers.

namespace {

constexpr std::size_t RECORD_HEAD = 9;
// A check record: its direction, and its length (the CRC-32).
constexpr uint8_t CHECK_DIRECTION = 2;
constexpr uint32_t CHECK_LENGTH = 4;
constexpr std::size_t INFLATE_STEP = std::size_t{256} << 10;
constexpr std::size_t DEFLATE_BUFFER = std::size_t{64} << 10;
constexpr std::size_t DEMO_FILE_LIMIT = DEMO_INFLATED_LIMIT / 2;
// The stream is written once and read many times; the best level costs little at the rate
// of a game.
constexpr int DEMO_DEFLATE_LEVEL = Z_BEST_COMPRESSION;
constexpr std::size_t PACKET_KINDS = std::size_t{2} * 256;  // direction and id

std::size_t packet_kind(demo_direction direction, uint8_t id)
{
    return std::size_t{direction} * 256 + id;
}

// The packets that a guess draws on: the last of the kind and the one before it, each empty
// unless it has the length of the packet at hand (the one before only when the last has).
struct packet_guess {
    std::span<const uint8_t> last;
    std::span<const uint8_t> before;
};

packet_guess packet_guess_for(std::span<const uint8_t> last, std::span<const uint8_t> before, std::size_t length)
{
    if (last.size() != length)
        return {};
    return {last, before.size() == length ? before : std::span<const uint8_t>{}};
}

template <typename Word>
Word word_at(const uint8_t* p)
{
    Word v = 0;
    for (std::size_t i = 0; i < sizeof(Word); i++)
        v = Word(v | Word(Word(p[i]) << (8 * i)));
    return v;
}

template <typename Word>
void word_put(uint8_t* p, Word v)
{
    for (std::size_t i = 0; i < sizeof(Word); i++)
        p[i] = uint8_t(v >> (8 * i));
}

// Adds (sign +1) or takes away (sign -1) the guess for each whole Word of the packet from
// offset from on; returns where the words end. Unsigned words wrap, so each undoes the other
// exactly.
template <typename Word>
std::size_t words_apply_guess(std::span<uint8_t> packet, const packet_guess& guess, std::size_t from, int sign)
{
    std::size_t at = from;
    for (; packet.size() - at >= sizeof(Word); at += sizeof(Word)) {
        const Word last = word_at<Word>(guess.last.data() + at);
        Word guessed = last;
        if (!guess.before.empty())
            guessed = Word(Word(last + last) - word_at<Word>(guess.before.data() + at));
        const Word v = word_at<Word>(packet.data() + at);
        word_put<Word>(packet.data() + at, sign > 0 ? Word(v + guessed) : Word(v - guessed));
    }
    return at;
}

// Turns the packet's bytes after its id into what is stored (sign -1) or back (sign +1).
void packet_apply_guess(std::span<uint8_t> packet, const packet_guess& guess, int sign)
{
    if (guess.last.empty() || packet.size() < 2)
        return;
    const std::size_t tail = words_apply_guess<uint32_t>(packet, guess, 1, sign);
    words_apply_guess<uint8_t>(packet, guess, tail, sign);
}

void put_u16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void put_u32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(uint8_t(v >> shift));
}

void put_text(std::vector<uint8_t>& out, std::string_view text)
{
    const std::string_view kept = text.substr(0, DEMO_TEXT_MAX);
    out.push_back(uint8_t(kept.size()));
    out.insert(out.end(), kept.begin(), kept.end());
}

std::vector<uint8_t> record_head(uint32_t time_ms, uint8_t direction, std::size_t length)
{
    std::vector<uint8_t> head;
    head.reserve(RECORD_HEAD);
    put_u32(head, time_ms);
    head.push_back(direction);
    put_u32(head, uint32_t(length));
    return head;
}

std::vector<uint8_t> header_bytes(const demo_header& h)
{
    std::vector<uint8_t> out(DEMO_MAGIC.begin(), DEMO_MAGIC.end());
    put_u16(out, h.format_version);
    put_u32(out, h.protocol_version);
    put_text(out, h.server_address);
    put_text(out, h.server_name);
    put_u32(out, h.map_crc);
    const auto start = static_cast<uint64_t>(h.start_time);
    put_u32(out, uint32_t(start));
    put_u32(out, uint32_t(start >> 32));
    out.push_back(h.local_player);
    return out;
}

// A bounded cursor over the inflated bytes; a read past the end yields zeros and clears ok.
struct byte_cursor {
    std::span<const uint8_t> data;
    std::size_t pos = 0;
    bool ok = true;

    bool take(std::size_t n)
    {
        if (!ok || data.size() - pos < n) {
            ok = false;
            return false;
        }
        pos += n;
        return true;
    }
    uint64_t little(std::size_t n)
    {
        if (!take(n))
            return 0;
        uint64_t v = 0;
        for (std::size_t i = 0; i < n; i++)
            v |= uint64_t(data[pos - n + i]) << (8 * i);
        return v;
    }
    std::string text()
    {
        const std::size_t n = little(1);
        if (!take(n))
            return {};
        return {reinterpret_cast<const char*>(data.data() + pos - n), n};
    }
};

// The header, or the reason why there is none.
demo_read_stop read_header(byte_cursor& in, demo_header& h)
{
    if (in.data.size() < DEMO_MAGIC.size() + 2)
        return in.data.empty() || DEMO_MAGIC.starts_with(std::string_view(
                                      reinterpret_cast<const char*>(in.data.data()), in.data.size()))
                   ? DEMO_READ_CUT_SHORT
                   : DEMO_READ_NOT_A_DEMO;
    if (!std::equal(DEMO_MAGIC.begin(), DEMO_MAGIC.end(), in.data.begin()))
        return DEMO_READ_NOT_A_DEMO;
    in.take(DEMO_MAGIC.size());
    h.format_version = uint16_t(in.little(2));
    if (h.format_version != DEMO_FORMAT_VERSION)
        return DEMO_READ_UNKNOWN_VERSION;
    h.protocol_version = uint32_t(in.little(4));
    h.server_address = in.text();
    h.server_name = in.text();
    h.map_crc = uint32_t(in.little(4));
    h.start_time = static_cast<int64_t>(in.little(8));
    h.local_player = uint8_t(in.little(1));
    return in.ok ? DEMO_READ_COMPLETE : DEMO_READ_CUT_SHORT;
}

// The last two packets of a kind that the reader has restored, in its inflated bytes.
struct recent_packets {
    std::span<const uint8_t> last;
    std::span<const uint8_t> before;
};

// What the reader carries from record to record.
struct record_reading {
    std::vector<recent_packets> recent = std::vector<recent_packets>(PACKET_KINDS);
    uLong check = crc32(0, nullptr, 0);  // of the bytes since the last check record
    std::size_t checked_records = 0;     // the records that a check vouches for
};

// A check record's verdict on the bytes before it; head is its time, direction and length.
demo_read_stop read_check(byte_cursor& in, record_reading& reading, std::span<const uint8_t> head, uint32_t length,
                          std::size_t records)
{
    if (length != CHECK_LENGTH)
        return DEMO_READ_CORRUPT;
    const uint32_t value = uint32_t(in.little(CHECK_LENGTH));
    if (uint32_t(crc32(reading.check, head.data(), static_cast<uInt>(head.size()))) != value)
        return DEMO_READ_CORRUPT;
    reading.check = crc32(0, nullptr, 0);
    reading.checked_records = records;
    return DEMO_READ_COMPLETE;
}

// The next record, or why there is none; stream_stop is what the inflated bytes ended with.
// Its packet is restored in place, so that the record points at the packet as it was.
demo_read_stop read_record(byte_cursor& in, demo_contents& out, record_reading& reading, demo_read_stop stream_stop)
{
    const std::size_t start = in.pos;
    const auto time = uint32_t(in.little(4));
    const auto direction = uint8_t(in.little(1));
    const auto length = uint32_t(in.little(4));
    if (!in.ok)
        return stream_stop == DEMO_READ_COMPLETE ? DEMO_READ_CUT_SHORT : stream_stop;
    if (direction > CHECK_DIRECTION)
        return DEMO_READ_CORRUPT;
    if (length > DEMO_PACKET_LIMIT)
        return DEMO_READ_RECORD_TOO_LONG;
    if (!out.records.empty() && time < out.records.back().time_ms)
        return DEMO_READ_TIME_BACKWARDS;
    if (in.data.size() - in.pos < length) {
        in.pos = start;
        return stream_stop == DEMO_READ_COMPLETE ? DEMO_READ_CUT_SHORT : stream_stop;
    }
    if (direction == CHECK_DIRECTION)
        return read_check(in, reading, in.data.subspan(start, RECORD_HEAD), length, out.records.size());
    in.take(length);
    reading.check = crc32(reading.check, in.data.data() + start, static_cast<uInt>(RECORD_HEAD + length));
    const demo_record record{time, demo_direction(direction), uint32_t(start + RECORD_HEAD), length};
    if (length > 0) {
        const std::span<uint8_t> packet(out.bytes.data() + record.offset, length);
        recent_packets& kind = reading.recent[packet_kind(record.direction, packet[0])];
        packet_apply_guess(packet, packet_guess_for(kind.last, kind.before, length), +1);
        kind.before = kind.last;
        kind.last = packet;
    }
    out.records.push_back(record);
    return DEMO_READ_COMPLETE;
}

// Inflates as much of the stream as is good into out; the stop names what ended it.
demo_read_stop inflate_all(std::span<const uint8_t> file, std::vector<uint8_t>& out)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return DEMO_READ_UNREADABLE;
    z.next_in = const_cast<Bytef*>(file.data());
    z.avail_in = static_cast<uInt>(std::min<std::size_t>(file.size(), UINT32_MAX));
    demo_read_stop stop = DEMO_READ_CUT_SHORT;
    while (true) {
        if (out.size() >= DEMO_INFLATED_LIMIT) {
            stop = DEMO_READ_TOO_LARGE;
            break;
        }
        const std::size_t used = out.size();
        out.resize(std::min(used + INFLATE_STEP, DEMO_INFLATED_LIMIT));
        z.next_out = out.data() + used;
        z.avail_out = static_cast<uInt>(out.size() - used);
        const int result = inflate(&z, Z_NO_FLUSH);
        out.resize(out.size() - z.avail_out);
        if (result == Z_STREAM_END) {
            stop = DEMO_READ_COMPLETE;
            break;
        }
        if (result == Z_DATA_ERROR || result == Z_NEED_DICT || result == Z_MEM_ERROR) {
            stop = DEMO_READ_CORRUPT;
            break;
        }
        // Z_BUF_ERROR with input left means no progress is possible: the stream is cut.
        if (result == Z_BUF_ERROR || (z.avail_in == 0 && z.avail_out != 0))
            break;
    }
    inflateEnd(&z);
    return stop;
}

// The whole file; one larger than DEMO_FILE_LIMIT is refused before it fills the memory.
bool load_bounded(const std::string& path, std::vector<uint8_t>& out)
{
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in)
        return false;
    std::vector<uint8_t> piece(INFLATE_STEP);
    bool good = true;
    while (good) {
        const std::size_t n = std::fread(piece.data(), 1, piece.size(), in);
        out.insert(out.end(), piece.begin(), piece.begin() + n);
        good = out.size() <= DEMO_FILE_LIMIT && !std::ferror(in);
        if (n < piece.size())
            break;
    }
    std::fclose(in);
    return good;
}

// What the writer keeps of the last two packets of a kind.
struct recent_copies {
    std::vector<uint8_t> last;
    std::vector<uint8_t> before;
};

}  // namespace

std::string_view demo_file_stop_text(demo_read_stop stop)
{
    switch (stop) {
    case DEMO_READ_COMPLETE: return "";
    case DEMO_READ_UNREADABLE: return "the file cannot be read";
    case DEMO_READ_NOT_A_DEMO: return "the file is no demo";
    case DEMO_READ_UNKNOWN_VERSION: return "the demo was made by an unknown version";
    case DEMO_READ_CUT_SHORT: return "the file is cut short";
    case DEMO_READ_CORRUPT: return "the file is corrupt";
    case DEMO_READ_RECORD_TOO_LONG: return "a record is longer than any packet";
    case DEMO_READ_TIME_BACKWARDS: return "a record's time runs backwards";
    case DEMO_READ_TOO_LARGE: return "the demo is larger than any game";
    }
    return "the file is corrupt";
}

demo_contents demo_file_decode(std::span<const uint8_t> file)
{
    demo_contents out;
    const demo_read_stop stream_stop = inflate_all(file, out.bytes);
    byte_cursor in{.data = out.bytes};
    out.stop = read_header(in, out.header);
    if (out.stop != DEMO_READ_COMPLETE) {
        // A cut or damaged stream that did not even hold a header says so, rather than "no demo".
        if (out.stop == DEMO_READ_CUT_SHORT && stream_stop != DEMO_READ_COMPLETE)
            out.stop = stream_stop;
        return out;
    }
    out.header_read = true;
    record_reading reading;
    reading.check = crc32(reading.check, out.bytes.data(), static_cast<uInt>(in.pos));
    out.stop = DEMO_READ_COMPLETE;
    while (in.pos < out.bytes.size() && out.stop == DEMO_READ_COMPLETE)
        out.stop = read_record(in, out, reading, stream_stop);
    if (out.stop == DEMO_READ_COMPLETE)
        out.stop = stream_stop;
    // Damage: whatever came after the last good check may be its work.
    if (out.stop == DEMO_READ_CORRUPT || stream_stop == DEMO_READ_CORRUPT) {
        out.records.resize(reading.checked_records);
        out.stop = DEMO_READ_CORRUPT;
    }
    return out;
}

demo_contents demo_file_read(const std::string& path)
{
    std::vector<uint8_t> file;
    if (!load_bounded(path, file)) {
        demo_contents out;
        out.stop = DEMO_READ_UNREADABLE;
        return out;
    }
    return demo_file_decode(file);
}

// --- writing ---

struct demo_stream {
    z_stream z{};
    bool started = false;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(DEFLATE_BUFFER);
    // The last two packets of each kind as they were, and the one being stored.
    std::vector<recent_copies> recent = std::vector<recent_copies>(PACKET_KINDS);
    std::vector<uint8_t> stored;
    // The CRC-32 of what went in since the last check record.
    uLong check = crc32(0, nullptr, 0);
    bool unchecked = false;
    uint32_t last_time_ms = 0;
};

demo_writer::demo_writer() : stream_(std::make_unique<demo_stream>()) {}

demo_writer::~demo_writer()
{
    close();
}

const std::string& demo_writer::error() const
{
    return error_;
}

bool demo_writer::is_open() const
{
    return file_ != nullptr;
}

bool demo_writer::fail(std::string why)
{
    if (error_.empty())
        error_ = std::move(why);
    if (file_)
        std::fclose(file_);
    file_ = nullptr;
    if (stream_->started)
        deflateEnd(&stream_->z);
    stream_->started = false;
    return false;
}

// Runs deflate over the pending input with mode and writes every byte it makes.
bool demo_writer::deflate_pending(int mode)
{
    z_stream& z = stream_->z;
    while (true) {
        z.next_out = stream_->buffer.data();
        z.avail_out = static_cast<uInt>(stream_->buffer.size());
        const int result = deflate(&z, mode);
        if (result == Z_STREAM_ERROR)
            return fail("the compressor failed");
        const std::size_t made = stream_->buffer.size() - z.avail_out;
        if (made > 0 && std::fwrite(stream_->buffer.data(), 1, made, file_) != made)
            return fail(std::strerror(errno));
        if (mode == Z_FINISH ? result == Z_STREAM_END : z.avail_out != 0 && z.avail_in == 0)
            return true;
    }
}

bool demo_writer::deflate_bytes(std::span<const uint8_t> bytes)
{
    stream_->check = crc32(stream_->check, bytes.data(), static_cast<uInt>(bytes.size()));
    stream_->unchecked = true;
    stream_->z.next_in = const_cast<Bytef*>(bytes.data());
    stream_->z.avail_in = static_cast<uInt>(bytes.size());
    return deflate_pending(Z_NO_FLUSH);
}

bool demo_writer::write_check()
{
    if (!stream_->unchecked)
        return true;
    if (!deflate_bytes(record_head(stream_->last_time_ms, CHECK_DIRECTION, CHECK_LENGTH)))
        return false;
    std::vector<uint8_t> value;
    put_u32(value, uint32_t(stream_->check));
    if (!deflate_bytes(value))
        return false;
    stream_->check = crc32(0, nullptr, 0);
    stream_->unchecked = false;
    return true;
}

bool demo_writer::open(const std::string& path, const demo_header& header)
{
    close();
    error_.clear();
    // "x": a demo never replaces another file.
    file_ = std::fopen(path.c_str(), "wbx");
    if (!file_)
        return fail(std::strerror(errno));
    stream_->z = {};
    for (recent_copies& kind : stream_->recent)
        kind = {};
    stream_->check = crc32(0, nullptr, 0);
    stream_->unchecked = false;
    stream_->last_time_ms = 0;
    if (deflateInit(&stream_->z, DEMO_DEFLATE_LEVEL) != Z_OK)
        return fail("the compressor could not start");
    stream_->started = true;
    return deflate_bytes(header_bytes(header)) && flush();
}

bool demo_writer::write(uint32_t time_ms, demo_direction direction, std::span<const uint8_t> packet)
{
    if (!file_ || packet.size() > DEMO_PACKET_LIMIT)
        return false;
    if (!deflate_bytes(record_head(time_ms, direction, packet.size())))
        return false;
    stream_->last_time_ms = time_ms;
    std::vector<uint8_t>& stored = stream_->stored;
    stored.assign(packet.begin(), packet.end());
    if (!packet.empty()) {
        recent_copies& kind = stream_->recent[packet_kind(direction, packet[0])];
        packet_apply_guess(stored, packet_guess_for(kind.last, kind.before, packet.size()), -1);
        kind.before.swap(kind.last);
        kind.last.assign(packet.begin(), packet.end());
    }
    return deflate_bytes(stored);
}

bool demo_writer::flush()
{
    if (!file_)
        return false;
    if (!write_check() || !deflate_pending(Z_SYNC_FLUSH))
        return false;
    if (std::fflush(file_) != 0)
        return fail(std::strerror(errno));
    return true;
}

bool demo_writer::close()
{
    if (!file_)
        return false;
    if (!write_check())
        return false;
    stream_->z.avail_in = 0;
    if (!deflate_pending(Z_FINISH))
        return false;
    deflateEnd(&stream_->z);
    stream_->started = false;
    const int closed = std::fclose(file_);
    file_ = nullptr;
    if (closed != 0)
        return fail(std::strerror(errno));
    return true;
}

// --- the map's stream ---

std::vector<uint8_t> demo_file_zlib(std::span<const uint8_t> bytes)
{
    uLongf size = compressBound(bytes.size());
    std::vector<uint8_t> out(size);
    if (compress2(out.data(), &size, bytes.data(), bytes.size(), Z_DEFAULT_COMPRESSION) != Z_OK)
        return {};
    out.resize(size);
    return out;
}

uint32_t demo_file_crc32(std::span<const uint8_t> bytes)
{
    return static_cast<uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
}
