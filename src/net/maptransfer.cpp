#include "net/maptransfer.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>

#include <libdeflate.h>

#include "base/config.h"
#include "base/file.h"
#include "world/gamestate.h"
#include "base/log.h"
#include "net/network.h"
#include "protocol/packets.h"
#include "world/voxelmap.h"

bool map_loading = false;

namespace {

bool map_from_cache = false;

// The zlib stream of the transfer in progress. Its capacity grows in MAP_BUFFER_STEP
// steps; a transfer that went past MAP_TRANSFER_LIMIT is dropped and ignores its chunks.
struct transfer_record {
    std::vector<uint8_t> compressed;
    uint32_t expected = 0;
    bool dropped = false;
    std::optional<uint32_t> crc;  // the announced CRC-32 that names the cache file
};
transfer_record transfer;

struct decompressor_deleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

void drop_transfer(const char* what)
{
    log_error("%s exceeds %zu bytes, map transfer dropped", what, MAP_TRANSFER_LIMIT);
    transfer.compressed = std::vector<uint8_t>();
    transfer.dropped = true;
}

}  // namespace

bool maptransfer_from_cache()
{
    return map_from_cache;
}

uint32_t maptransfer_received()
{
    return static_cast<uint32_t>(transfer.compressed.size());
}

uint32_t maptransfer_expected()
{
    return transfer.expected;
}

std::size_t maptransfer_capacity()
{
    return transfer.compressed.capacity();
}

std::string maptransfer_cache_name(uint32_t crc)
{
    char name[32];
    std::snprintf(name, sizeof name, "cache/%02X%02X%02X%02X.vxl", crc & 0xFF, crc >> 8 & 0xFF, crc >> 16 & 0xFF,
                  crc >> 24 & 0xFF);
    return name;
}

// --- cache ---

namespace fs = std::filesystem;

bool maptransfer_is_cache_file(std::string_view name)
{
    constexpr std::string_view SUFFIX = ".vxl";
    constexpr std::size_t DIGITS = 8;
    return name.size() == DIGITS + SUFFIX.size() && name.substr(DIGITS) == SUFFIX &&
           std::all_of(name.begin(), name.begin() + DIGITS,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

void maptransfer_cache_trim(const std::string& directory, std::size_t keep)
{
    std::error_code error;
    std::vector<std::pair<fs::file_time_type, fs::path>> maps;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory, error)) {
        if (!maptransfer_is_cache_file(entry.path().filename().string()) || !entry.is_regular_file(error))
            continue;
        const fs::file_time_type used = entry.last_write_time(error);
        if (!error)
            maps.emplace_back(used, entry.path());
    }
    if (maps.size() <= keep)
        return;
    std::sort(maps.begin(), maps.end());
    for (std::size_t i = 0; i < maps.size() - keep; i++)
        if (!fs::remove(maps[i].second, error))
            log_warn("The cached map '%s' could not be removed", maps[i].second.c_str());
}

// A cache hit counts as a use, so that a map played often outlives those seen once.
static void mark_cache_file_used(const std::string& path)
{
    std::error_code error;
    fs::last_write_time(path, fs::file_time_type::clock::now(), error);
}

// The bytes appear under path whole or not at all; a failure leaves no partial file behind.
static bool write_file_whole_or_not(const std::string& path, std::span<const uint8_t> bytes)
{
    const std::string partial = path + ".part";
    std::FILE* out = std::fopen(partial.c_str(), "wb");
    if (!out)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    std::error_code error;
    if (std::fclose(out) == 0 && written) {
        fs::rename(partial, path, error);
        if (!error)
            return true;
    }
    fs::remove(partial, error);
    return false;
}

bool maptransfer_cache_store(uint32_t crc, std::span<const uint8_t> vxl)
{
    const uint32_t actual = libdeflate_crc32(0, vxl.data(), vxl.size());
    if (actual != crc) {
        log_warn("The map's CRC-32 0x%08X differs from the announced 0x%08X; it is not cached", actual, crc);
        return false;
    }
    const std::string path = maptransfer_cache_name(crc);
    if (!write_file_whole_or_not(path, vxl)) {
        log_warn("The map could not be stored as '%s'", path.c_str());
        return false;
    }
    maptransfer_cache_trim(fs::path(path).parent_path().string(), MAP_CACHE_FILES);
    return true;
}

// --- decoding ---

// The first buffer holds any map up to MAP_INFLATE_FIRST_CAPACITY however well it packs;
// pages the inflate does not write are never touched, so its size costs address space only.
// Past it the output doubles, so even a large map is inflated only a few times.
bool maptransfer_inflate(std::span<const uint8_t> compressed, inflated_map& out)
{
    std::unique_ptr<libdeflate_decompressor, decompressor_deleter> d(libdeflate_alloc_decompressor());
    if (!d)
        log_memory_failure("read_PacketStateData", __LINE__);
    std::size_t capacity = MAP_INFLATE_FIRST_CAPACITY;
    while (capacity < MAP_TRANSFER_LIMIT && capacity < 4 * compressed.size())
        capacity *= 2;
    out = {};
    for (unsigned passes = 1;; ++passes) {
        out.passes = passes;
        out.data.reset(new (std::nothrow) uint8_t[capacity]);
        if (!out.data)
            log_memory_failure("read_PacketStateData", __LINE__);
        const libdeflate_result result = libdeflate_zlib_decompress(d.get(), compressed.data(), compressed.size(),
                                                                    out.data.get(), capacity, &out.size);
        if (result == LIBDEFLATE_SUCCESS)
            return true;
        out.data.reset();
        out.size = 0;
        if (result != LIBDEFLATE_INSUFFICIENT_SPACE)
            return false;
        if (capacity >= MAP_TRANSFER_LIMIT) {
            log_error("Inflated map exceeds %zu bytes, map transfer dropped", MAP_TRANSFER_LIMIT);
            return false;
        }
        capacity *= 2;
    }
}

// Builds a 512 x 512 x 64 map from VXL bytes and puts it in place of game_map; then every chunk
// is queued for rebuilding. The new map is built outside the lock; the writer side is held only
// to exchange it with the old one, so the mesh workers wait for a few pointer swaps, not for the
// whole build. Bytes that do not read as a whole map leave game_map as it was (false).
static bool maptransfer_replace_map(std::span<const uint8_t> vxl)
{
    voxel_map fresh;
    if (!voxel_map_create(&fresh, MAP_SIZE_X, MAP_SIZE_Y, MAP_SIZE_Z, vxl.data(), vxl.size())) {
        voxel_map_free(&fresh);
        return false;
    }
    {
        std::unique_lock lock(map_lock);
        voxel_map_swap(&game_map, &fresh);
    }
    voxel_map_free(&fresh);
    if (network_hooks.rebuild_all_chunks)
        network_hooks.rebuild_all_chunks();
    return true;
}

// The player is told in the chat, where the line stays in view over the game that goes on
// with the previous map.
static void report_unreadable_map(const char* why)
{
    log_error("The server's map could not be read (%s); the previous map stays", why);
    network_outbox().chat_line(CHANNEL_CHAT, TEXT_RED, std::string("The map could not be read: ") + why,
                               gamestate_now());
}

// --- handlers ---

static bool load_cached_map(const std::string& path)
{
    std::FILE* probe = std::fopen(path.c_str(), "rb");
    if (!probe)
        return false;
    std::fclose(probe);
    const file_contents file = file_load(path.c_str());
    if (maptransfer_replace_map(file.bytes())) {
        mark_cache_file_used(path);
        return true;
    }
    // The server sends the map again when the copy is not used.
    log_error("The cached map '%s' could not be read; it is downloaded again", path.c_str());
    return false;
}

// The players of the new game are announced again by the server.
static void reset_players_for_new_map()
{
    for (player_record& p : players) {
        p.connected = 0;
        p.alive = 0;
        player_stop_motion(p);
        p.score = 0;
        p.tool = TOOL_GUN;
        p.block_color = DEFAULT_BLOCK_COLOR;
    }
}

void read_PacketMapStart(std::span<const uint8_t> payload)
{
    packet_map_start start;
    if (!packet_read(payload, start))
        return;
    transfer.compressed = std::vector<uint8_t>();
    transfer.compressed.reserve(MAP_BUFFER_STEP);
    transfer.expected = start.size;
    transfer.dropped = false;
    transfer.crc.reset();
    network_joined = false;
    map_loading = true;
    map_from_cache = false;
    if (start.has_crc) {
        log_info("map name: %s", start.name.c_str());
        log_info("map crc32: 0x%08X", start.crc);
        const std::string cache = maptransfer_cache_name(start.crc);
        log_info("%s", cache.c_str());
        map_from_cache = load_cached_map(cache);
        transfer.crc = start.crc;
        network_send_message(packet_map_cached{.cached = uint8_t(map_from_cache ? 1 : 0)});
    }
    reset_players_for_new_map();
    if (network_hooks.map_started)
        network_hooks.map_started();
}

void read_PacketMapChunk(std::span<const uint8_t> payload)
{
    if (transfer.dropped)
        return;
    std::vector<uint8_t>& buffer = transfer.compressed;
    const std::size_t needed = buffer.size() + payload.size();
    if (needed > MAP_TRANSFER_LIMIT) {
        drop_transfer("Compressed map");
        return;
    }
    if (needed > buffer.capacity()) {
        std::size_t capacity = std::max(buffer.capacity(), MAP_BUFFER_STEP);
        while (capacity < needed)
            capacity += MAP_BUFFER_STEP;
        buffer.reserve(capacity);
    }
    buffer.insert(buffer.end(), payload.begin(), payload.end());
}

// The downloaded map in place of game_map, or the player told why not. No bytes at all mean
// that no map came (state data again in a running game): the map stays as it is.
static void replace_with_transfer()
{
    if (transfer.compressed.empty() && !transfer.dropped)
        return;
    if (transfer.dropped) {
        report_unreadable_map("it is larger than any map");
        return;
    }
    inflated_map vxl;
    if (!maptransfer_inflate(transfer.compressed, vxl))
        report_unreadable_map("the compressed data is corrupt, cut short or too large");
    else if (!maptransfer_replace_map(vxl.bytes()))
        report_unreadable_map("the map data ends early or holds a malformed column");
    else if (transfer.crc && settings.keep_received_maps)
        maptransfer_cache_store(*transfer.crc, vxl.bytes());
}

void maptransfer_finish()
{
    log_info("map data was %i bytes", int(transfer.compressed.size()));
    // A cached map is in place already; the chunks that came with it are not used.
    if (!map_from_cache)
        replace_with_transfer();
    transfer.compressed = std::vector<uint8_t>();
}
