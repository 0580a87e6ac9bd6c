// The map store on the benchmark map (a generated one with terrain, tunnels, houses and
// bridges unless VR_BENCH_MAP names a file), next to the work that always comes right before
// creation: inflating the map as it arrives, zlib-packed. The _fresh and BM_map_inflate figures
// are what the client pays: a new map record and a new output buffer for every map; BM_create
// and BM_inflate_reference reuse theirs, so they run on memory already touched.
#include <benchmark/benchmark.h>
#include <libdeflate.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench_map.h"
#include "page_faults.h"
#include "world/voxelmap.h"

namespace {

constexpr uint32_t SEED = 1;
constexpr size_t QUERIES = 4096;

const std::vector<uint8_t>& map_bytes()
{
    return bench_map::bytes(SEED);
}

// The map as it arrives: zlib at the level servers use.
const std::vector<uint8_t>& packed_bytes()
{
    static const std::vector<uint8_t> packed = [] {
        const std::vector<uint8_t>& raw = map_bytes();
        libdeflate_compressor* packer = libdeflate_alloc_compressor(6);
        std::vector<uint8_t> out(libdeflate_zlib_compress_bound(packer, raw.size()));
        out.resize(libdeflate_zlib_compress(packer, raw.data(), raw.size(), out.data(), out.size()));
        libdeflate_free_compressor(packer);
        return out;
    }();
    return packed;
}


const voxel_map& loaded_map()
{
    // The flag's initializer fills the map exactly once, and later calls only test the flag. A
    // refused map aborts, since queries on it would give meaningless timings.
    static voxel_map map;
    static const bool loaded =
        voxel_map_create(&map, 512, 512, 64, map_bytes().data(), map_bytes().size());
    if (!loaded)
        std::abort();
    return map;
}

struct coordinate {
    int x, y, z;
};

std::vector<coordinate> random_coordinates()
{
    std::vector<coordinate> out(QUERIES);
    uint32_t state = 12345;
    // The fixed start value repeats the same coordinates in every run. Callers drop the low 8 bits
    // because, with arithmetic modulo 2^32, the lowest bits of such a generator repeat after very
    // few steps.
    auto next = [&] { return state = state * 1664525u + 1013904223u; };
    for (coordinate& c : out)
        c = {int(next() >> 8 & 511), int(next() >> 8 & 511), int(next() >> 8 & 63)};
    return out;
}

// Voxels that carry a colour: what rendering, particles and the HUD ask about.
std::vector<coordinate> stored_coordinates()
{
    const voxel_map& map = loaded_map();
    std::vector<coordinate> out;
    uint32_t state = 777;
    // Jumping 97 lists at a time keeps successive queries from landing in neighbouring lists. The
    // entry index is taken modulo the list's count, so each list visited must hold at least one
    // entry.
    for (size_t list = 0; out.size() < QUERIES; list = (list + 97) % map.chunks.size()) {
        state = state * 1664525u + 1013904223u;
        const voxel_chunk_list& l = map.chunks[list];
        const uint32_t key = l.entries[(state >> 8) % l.count].key;
        // A key holds y from bit 20 up, x in bits 8 to 19 and z in the low 8 bits: 0x00302005
        // gives x 32, y 3, z 5.
        out.push_back({int(key >> 8 & 0xFFF), int(key >> 20), int(key & 0xFF)});
    }
    return out;
}

// The empty map as the client makes it at start-up: in memory never touched before. Each
// record is kept until the end, so that no later one reuses its memory; first in the file,
// so that no map built before it has left touched memory behind.
void BM_map_create_empty_at_start_up(benchmark::State& state)
{
    std::vector<std::unique_ptr<voxel_map>> kept;
    const long faults = page_faults::now();
    for (auto _ : state) {
        kept.push_back(std::make_unique<voxel_map>());
        voxel_map_create(kept.back().get(), 512, 512, 64, nullptr, 0);
        benchmark::ClobberMemory();
    }
    page_faults::count(state, faults);
}
BENCHMARK(BM_map_create_empty_at_start_up)->Unit(benchmark::kMillisecond)->Iterations(16);

void BM_inflate_reference(benchmark::State& state)
{
    const std::vector<uint8_t>& raw = map_bytes();
    const std::vector<uint8_t>& packed = packed_bytes();
    libdeflate_decompressor* unpacker = libdeflate_alloc_decompressor();
    std::vector<uint8_t> out(raw.size());
    for (auto _ : state) {
        size_t got = 0;
        if (libdeflate_zlib_decompress(unpacker, packed.data(), packed.size(), out.data(), out.size(), &got) !=
            LIBDEFLATE_SUCCESS)
            std::abort();
        benchmark::DoNotOptimize(out.data());
    }
    libdeflate_free_decompressor(unpacker);
    state.counters["packed_bytes"] = double(packed.size());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(raw.size()));
}
BENCHMARK(BM_inflate_reference)->Unit(benchmark::kMillisecond);

// Into a new buffer for every map, as the transfer inflates each one.
void BM_map_inflate(benchmark::State& state)
{
    const std::vector<uint8_t>& raw = map_bytes();
    const std::vector<uint8_t>& packed = packed_bytes();
    libdeflate_decompressor* unpacker = libdeflate_alloc_decompressor();
    const long faults = page_faults::now();
    for (auto _ : state) {
        const auto out = std::make_unique_for_overwrite<uint8_t[]>(raw.size());
        size_t got = 0;
        if (libdeflate_zlib_decompress(unpacker, packed.data(), packed.size(), out.get(), raw.size(), &got) !=
            LIBDEFLATE_SUCCESS)
            std::abort();
        benchmark::DoNotOptimize(out.get());
    }
    page_faults::count(state, faults);
    libdeflate_free_decompressor(unpacker);
    state.counters["zlib_ratio"] = double(raw.size()) / double(packed.size());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(raw.size()));
}
BENCHMARK(BM_map_inflate)->Unit(benchmark::kMillisecond);

void BM_create(benchmark::State& state)
{
    const std::vector<uint8_t>& raw = map_bytes();
    // Declared outside the loop, so from the second iteration on each creation runs over a map
    // that is already filled.
    voxel_map map;
    for (auto _ : state) {
        if (!voxel_map_create(&map, 512, 512, 64, raw.data(), raw.size()))
            std::abort();
        benchmark::ClobberMemory();
    }
    state.counters["vxl_bytes"] = double(raw.size());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(raw.size()));
}
BENCHMARK(BM_create)->Unit(benchmark::kMillisecond);

// A new map record for every map, freed when the next one is in place, as the client does.
void BM_map_create_fresh(benchmark::State& state)
{
    const std::vector<uint8_t>& raw = map_bytes();
    const long faults = page_faults::now();
    for (auto _ : state) {
        voxel_map map;
        if (!voxel_map_create(&map, 512, 512, 64, raw.data(), raw.size()))
            std::abort();
        benchmark::ClobberMemory();
        voxel_map_free(&map);
    }
    page_faults::count(state, faults);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(raw.size()));
}
BENCHMARK(BM_map_create_fresh)->Unit(benchmark::kMillisecond);

void BM_create_empty(benchmark::State& state)
{
    voxel_map map;
    for (auto _ : state) {
        voxel_map_create(&map, 512, 512, 64, nullptr, 0);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_create_empty)->Unit(benchmark::kMillisecond);

void BM_encode(benchmark::State& state)
{
    const voxel_map& map = loaded_map();
    std::vector<uint8_t> out;
    for (auto _ : state)
        benchmark::DoNotOptimize(voxel_map_encode(&map, out));
    // The size is read after the loop because the encoder sets it.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}
BENCHMARK(BM_encode)->Unit(benchmark::kMillisecond);

// The list must hold at least QUERIES coordinates, as the index wraps there and not at the list's
// own size. The map is loaded before timing starts.
template <typename Query>
void run_queries(benchmark::State& state, const std::vector<coordinate>& at, Query query)
{
    const voxel_map& map = loaded_map();
    size_t i = 0;
    for (auto _ : state) {
        const coordinate& c = at[i++ % QUERIES];
        benchmark::DoNotOptimize(query(&map, c.x, c.y, c.z));
    }
}

void BM_is_solid_random(benchmark::State& state)
{
    run_queries(state, random_coordinates(), voxel_map_is_solid);
}
BENCHMARK(BM_is_solid_random);

void BM_get_color_random(benchmark::State& state)
{
    run_queries(state, random_coordinates(), voxel_map_get_color);
}
BENCHMARK(BM_get_color_random);

void BM_get_color_stored(benchmark::State& state)
{
    // Each coordinate comes from a colour list, so these lookups find an entry, while a random
    // voxel may have none.
    run_queries(state, stored_coordinates(), voxel_map_get_color);
}
BENCHMARK(BM_get_color_stored);

void BM_view_chunk(benchmark::State& state)
{
    const voxel_map& map = loaded_map();
    voxel_chunk_view view;
    int chunk = 0;
    for (auto _ : state) {
        // Walks the map in rows of 32 chunks, 16 columns apart, and starts over after 1024: chunk
        // 33 gives x 16, y 16.
        voxel_map_view_chunk(&map, &view, (chunk % 32) * 16, (chunk / 32 % 32) * 16);
        ++chunk;
        benchmark::DoNotOptimize(view.entries.data());
    }
}
BENCHMARK(BM_view_chunk)->Unit(benchmark::kMicrosecond);

}  // namespace
