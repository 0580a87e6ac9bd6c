// The map download: PacketMapStart announces a map (and may find it in "cache/"), the
// PacketMapChunk pieces collect its zlib stream, and the map part of PacketStateData
// inflates it into game_map. Main thread only; owns the compressed buffer of the transfer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// No 512 x 512 x 64 map needs more (at most 512 bytes per column), so a transfer that
// grows past it, compressed or inflated, is dropped.
constexpr std::size_t MAP_TRANSFER_LIMIT = std::size_t{128} << 20;
constexpr std::size_t MAP_BUFFER_STEP = std::size_t{1} << 20;
// Room for the inflated map at the first try: maps pack 2:1 to 10:1 and more, so the
// compressed length says little about it, and a second pass costs a whole inflate.
constexpr std::size_t MAP_INFLATE_FIRST_CAPACITY = std::size_t{16} << 20;

extern bool map_loading;  // between PacketMapStart and PacketStateData; the loading screen

// The announced map came from the cache (so the chunks that follow are not used).
bool maptransfer_from_cache();

// Progress for the loading screen, in bytes.
uint32_t maptransfer_received();
uint32_t maptransfer_expected();
std::size_t maptransfer_capacity();

// "cache/%02X%02X%02X%02X.vxl" with the CRC's bytes from the lowest to the highest.
std::string maptransfer_cache_name(uint32_t crc);

// The received maps that cache/ keeps; past it the least recently used go.
constexpr std::size_t MAP_CACHE_FILES = 64;

// Whether a file name in the cache directory is one that the cache wrote: eight upper-case
// hexadecimal digits and ".vxl". Nothing else there is ever removed.
bool maptransfer_is_cache_file(std::string_view name);

// Stores vxl as the cache file of crc (the name built from the number alone), only when the
// bytes' CRC-32 is crc: written to a temporary file and renamed over, so that a crash or a
// full disk never leaves a cut map under a cache name. Then trims the directory to
// MAP_CACHE_FILES. True when stored.
bool maptransfer_cache_store(uint32_t crc, std::span<const uint8_t> vxl);

// Removes the least recently used cache files (oldest modification time first) until at
// most keep remain in directory.
void maptransfer_cache_trim(const std::string& directory, std::size_t keep);

struct inflated_map {
    std::unique_ptr<uint8_t[]> data;  // left uninitialised beyond size
    std::size_t size = 0;
    unsigned passes = 0;  // times the stream was inflated before it fitted (or failed)
    std::span<const uint8_t> bytes() const { return {data.get(), size}; }
};

// Inflates a whole zlib stream into out. The buffer starts at MAP_INFLATE_FIRST_CAPACITY
// (or four times the compressed size when that is more) and doubles while the stream does
// not fit, up to MAP_TRANSFER_LIMIT. False for bad data, a short stream or an oversized map.
bool maptransfer_inflate(std::span<const uint8_t> compressed, inflated_map& out);

void read_PacketMapStart(std::span<const uint8_t> payload);
void read_PacketMapChunk(std::span<const uint8_t> payload);

// The map part of PacketStateData, after its state part.
void maptransfer_finish();
