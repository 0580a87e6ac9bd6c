// The arrival of a downloaded map: from the last chunk to the map in place (inflate, build,
// exchange under the lock, the old map freed) against inflating and building alone, on the
// benchmark map (generated, or the file VR_BENCH_MAP names). BM_map_inflate_plus_create pays
// for new memory each time as the arrival does; BM_InflateAndCreate reuses its output buffer.
#include <benchmark/benchmark.h>
#include <libdeflate.h>

#include <memory>

#include "world/gamestate.h"
#include "base/log.h"
#include "bench_map.h"
#include "page_faults.h"
#include "net/maptransfer.h"
#include "protocol/packets.h"
#include "world/voxelmap.h"

namespace {

// Keeps the plain bytes beside their zlib stream, because the benchmarks size their output buffers
// from the plain length.
struct map_fixture {
    std::vector<uint8_t> vxl;
    std::vector<uint8_t> compressed;

    map_fixture() : vxl(bench_map::bytes(7))
    {
        libdeflate_compressor* c = libdeflate_alloc_compressor(6);
        // The bound is the worst case for this input size, so the compression cannot run out of
        // room. On the next line the compressor runs before the outer resize, writing into the
        // full-size buffer, which is then cut to the returned length.
        compressed.resize(libdeflate_zlib_compress_bound(c, vxl.size()));
        compressed.resize(libdeflate_zlib_compress(c, vxl.data(), vxl.size(), compressed.data(), compressed.size()));
        libdeflate_free_compressor(c);
    }
};

const map_fixture& fixture()
{
    // Compressed on the first call; each benchmark calls this before its loop, so the compression
    // is never timed.
    static const map_fixture f;
    return f;
}

void feed_transfer(const map_fixture& f)
{
    // The size announced is that of the compressed stream, not of the map it unpacks to.
    packet_map_start start;
    start.size = uint32_t(f.compressed.size());
    read_PacketMapStart(packet_payload(start));
    // The last piece takes what is left: 20,000 bytes would go as 8192, 8192 and 3616.
    for (std::size_t at = 0; at < f.compressed.size(); at += 8192)
        read_PacketMapChunk(std::span(f.compressed).subspan(at, std::min<std::size_t>(8192, f.compressed.size() - at)));
}

void BM_map_arrival(benchmark::State& state)
{
    log_level = LOG_WARN;
    const map_fixture& f = fixture();
    const long faults = page_faults::now();
    for (auto _ : state) {
        // The chunks are fed off the clock, leaving maptransfer_finish as the only timed call.
        state.PauseTiming();
        feed_transfer(f);
        state.ResumeTiming();
        maptransfer_finish();
    }
    page_faults::count(state, faults);
    state.counters["vxl_bytes"] = double(f.vxl.size());
    state.counters["zlib_bytes"] = double(f.compressed.size());
}
BENCHMARK(BM_map_arrival)->Unit(benchmark::kMillisecond);

void BM_InflateAndCreate(benchmark::State& state)
{
    const map_fixture& f = fixture();
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    // The vector zero-fills itself, so its pages are already touched before the first timed
    // inflate.
    std::vector<uint8_t> out(f.vxl.size());
    for (auto _ : state) {
        std::size_t actual = 0;
        libdeflate_zlib_decompress(d, f.compressed.data(), f.compressed.size(), out.data(), out.size(), &actual);
        voxel_map m;
        voxel_map_create(&m, MAP_SIZE_X, MAP_SIZE_Y, MAP_SIZE_Z, out.data(), actual);
        benchmark::DoNotOptimize(m.solid.data());
        // Freeing is kept off the clock here, while BM_map_inflate_plus_create times it.
        state.PauseTiming();
        voxel_map_free(&m);
        state.ResumeTiming();
    }
    libdeflate_free_decompressor(d);
}
BENCHMARK(BM_InflateAndCreate)->Unit(benchmark::kMillisecond);

void BM_map_inflate_plus_create(benchmark::State& state)
{
    const map_fixture& f = fixture();
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    const long faults = page_faults::now();
    for (auto _ : state) {
        // Left uninitialised, so no zero-fill is timed and the inflate is the first to write to
        // the buffer.
        const auto out = std::make_unique_for_overwrite<uint8_t[]>(f.vxl.size());
        std::size_t actual = 0;
        if (libdeflate_zlib_decompress(d, f.compressed.data(), f.compressed.size(), out.get(), f.vxl.size(),
                                       &actual) != LIBDEFLATE_SUCCESS)
            std::abort();
        voxel_map m;
        if (!voxel_map_create(&m, MAP_SIZE_X, MAP_SIZE_Y, MAP_SIZE_Z, out.get(), actual))
            std::abort();
        benchmark::DoNotOptimize(m.solid.data());
        // Freed on the clock, and out goes at the end of the same iteration, so every pass
        // allocates anew.
        voxel_map_free(&m);
    }
    page_faults::count(state, faults);
    libdeflate_free_decompressor(d);
}
BENCHMARK(BM_map_inflate_plus_create)->Unit(benchmark::kMillisecond);

}  // namespace
