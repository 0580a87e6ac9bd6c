// The arrival of a downloaded map: from the last chunk to the map in place (inflate, build,
// exchange under the lock) against inflating and building alone, on the same map.
#include <benchmark/benchmark.h>
#include <libdeflate.h>

#include "world/gamestate.h"
#include "base/log.h"
#include "mapgen.h"
#include "net/maptransfer.h"
#include "protocol/packets.h"
#include "world/voxelmap.h"

namespace {

struct map_fixture {
    std::vector<uint8_t> vxl;
    std::vector<uint8_t> compressed;

    map_fixture() : vxl(mapgen_generate(7))
    {
        libdeflate_compressor* c = libdeflate_alloc_compressor(6);
        compressed.resize(libdeflate_zlib_compress_bound(c, vxl.size()));
        compressed.resize(libdeflate_zlib_compress(c, vxl.data(), vxl.size(), compressed.data(), compressed.size()));
        libdeflate_free_compressor(c);
    }
};

const map_fixture& fixture()
{
    static const map_fixture f;
    return f;
}

void feed_transfer(const map_fixture& f)
{
    packet_map_start start;
    start.size = uint32_t(f.compressed.size());
    read_PacketMapStart(packet_payload(start));
    for (std::size_t at = 0; at < f.compressed.size(); at += 8192)
        read_PacketMapChunk(std::span(f.compressed).subspan(at, std::min<std::size_t>(8192, f.compressed.size() - at)));
}

void BM_MapArrival(benchmark::State& state)
{
    log_level = LOG_WARN;
    const map_fixture& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        feed_transfer(f);
        state.ResumeTiming();
        maptransfer_finish();
    }
    state.counters["vxl_bytes"] = double(f.vxl.size());
    state.counters["zlib_bytes"] = double(f.compressed.size());
}
BENCHMARK(BM_MapArrival)->Unit(benchmark::kMillisecond);

void BM_InflateAndCreate(benchmark::State& state)
{
    const map_fixture& f = fixture();
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    std::vector<uint8_t> out(f.vxl.size());
    for (auto _ : state) {
        std::size_t actual = 0;
        libdeflate_zlib_decompress(d, f.compressed.data(), f.compressed.size(), out.data(), out.size(), &actual);
        voxel_map m;
        voxel_map_create(&m, MAP_SIZE_X, MAP_SIZE_Y, MAP_SIZE_Z, out.data(), actual);
        benchmark::DoNotOptimize(m.solid.data());
        state.PauseTiming();
        voxel_map_free(&m);
        state.ResumeTiming();
    }
    libdeflate_free_decompressor(d);
}
BENCHMARK(BM_InflateAndCreate)->Unit(benchmark::kMillisecond);

}  // namespace
