// The map every benchmark runs on: the VXL file named by VR_BENCH_MAP when it is set, the
// generator's seeded map otherwise, so that any figure can be taken again on a map that the
// generator does not make. A file that cannot be read or is no 512 x 512 x 64 map ends the
// run with a message rather than leaving figures measured on something else.
// Main thread only; the bytes are read once per process and kept.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mapgen.h"
#include "world/voxelmap.h"

namespace bench_map {

// Resolved before main, since the benchmarks that draw frames change into the run folder.
inline const std::string file_path = [] {
    const char* named = std::getenv("VR_BENCH_MAP");
    if (!named || !*named)
        return std::string();
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(named, error);
    return error ? std::string(named) : absolute.string();
}();

[[noreturn]] inline void fail(const char* why)
{
    std::fprintf(stderr, "VR_BENCH_MAP='%s' %s\n", file_path.c_str(), why);
    std::exit(1);
}

inline std::vector<uint8_t> read_file()
{
    errno = 0;
    std::ifstream in(file_path, std::ios::binary);
    if (!in || std::filesystem::is_directory(file_path))
        fail((std::string("cannot be read: ") + std::strerror(errno ? errno : EISDIR)).c_str());
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || bytes.empty())
        fail("cannot be read: it is empty or the read failed");
    voxel_map probe;
    if (!voxel_map_create(&probe, MAP_SIZE_X, MAP_SIZE_Y, MAP_SIZE_Z, bytes.data(), bytes.size()))
        fail("is not a whole 512 x 512 x 64 VXL map");
    return bytes;
}

// The VXL bytes of the benchmark map; seed picks the generated map when no file is named.
inline const std::vector<uint8_t>& bytes(uint32_t seed)
{
    static const std::vector<uint8_t> map = file_path.empty() ? mapgen_generate(seed) : read_file();
    return map;
}

// Builds the benchmark map into map, replacing its content.
inline void build(voxel_map* map, uint32_t seed)
{
    const std::vector<uint8_t>& vxl = bytes(seed);
    if (!voxel_map_create(map, MAP_SIZE_X, MAP_SIZE_Y, MAP_SIZE_Z, vxl.data(), vxl.size()))
        std::abort();
}

// The map's name for a benchmark's label.
inline std::string name()
{
    return file_path.empty() ? "generated" : std::filesystem::path(file_path).filename().string();
}

} // namespace bench_map
