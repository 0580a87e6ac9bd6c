// mapgen [--style seeded|hills|flat|wall] SEED OUT.vxl: writes the generated map of SEED as a
// VXL file, in the seeded style unless another is named.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mapgen.h"

namespace {

int usage(const char* program)
{
    std::fprintf(stderr, "usage: %s [--style seeded|hills|flat|wall] SEED OUT.vxl\n", program);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    mapgen_style style = mapgen_style::seeded;
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--style") == 0) {
        if (!mapgen_style_from_name(argv[2], &style)) {
            std::fprintf(stderr, "mapgen: no style '%s'\n", argv[2]);
            return usage(argv[0]);
        }
        first = 3;
    }
    if (argc - first != 2)
        return usage(argv[0]);
    char* end = nullptr;
    errno = 0;
    const unsigned long seed = std::strtoul(argv[first], &end, 0);
    if (errno != 0 || end == argv[first] || *end != '\0' || seed > UINT32_MAX) {
        std::fprintf(stderr, "mapgen: the seed must be a number below 2^32, not '%s'\n", argv[first]);
        return 1;
    }
    voxel_map map;
    mapgen_build_style(&map, style, static_cast<uint32_t>(seed));
    return voxel_map_write_file(&map, argv[first + 1]) > 0 ? 0 : 1;
}
