// mapgen SEED OUT.vxl: writes the generated map of SEED as a VXL file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "mapgen.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SEED OUT.vxl\n", argv[0]);
        return 1;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long seed = std::strtoul(argv[1], &end, 0);
    if (errno != 0 || end == argv[1] || *end != '\0' || seed > UINT32_MAX) {
        std::fprintf(stderr, "mapgen: the seed must be a number below 2^32, not '%s'\n", argv[1]);
        return 1;
    }
    voxel_map map;
    mapgen_build(&map, static_cast<uint32_t>(seed));
    return voxel_map_write_file(&map, argv[2]) > 0 ? 0 : 1;
}
