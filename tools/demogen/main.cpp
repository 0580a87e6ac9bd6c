// demogen OUT.vxrdemo [SECONDS] [BOTS]: a bots' match recorded as a demo, for benchmarks
// and for trying playback without a server.
#include <cstdlib>
#include <cstdio>

#include "base/log.h"
#include "demogen.h"

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: demogen OUT.vxrdemo [SECONDS] [BOTS]\n");
        return 2;
    }
    demogen_options options;
    if (argc > 2)
        options.seconds = std::atof(argv[2]);
    if (argc > 3)
        options.bots = std::atoi(argv[3]);
    if (!(options.seconds > 0 && options.seconds <= 24 * 3600) || options.bots < 1 || options.bots > 32) {
        std::fprintf(stderr, "demogen: SECONDS must lie in 0..86400 and BOTS in 1..32\n");
        return 2;
    }
    log_level = LOG_WARN;
    return demogen_write(argv[1], options) ? 0 : 1;
}
