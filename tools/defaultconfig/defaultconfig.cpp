// defaultconfig PATH: writes a config.ini holding every setting and key binding at its
// default, exactly as the client would save it after a fresh start.
#include "base/config.h"
#include "base/keybindings.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: defaultconfig PATH\n");
        return 1;
    }
    settings_set_defaults(settings);
    key_bindings_create();
    config_save(argv[1]);
    // config_save stays silent when it cannot write; a build must not.
    std::FILE* written = std::fopen(argv[1], "rb");
    if (!written) {
        std::fprintf(stderr, "defaultconfig: could not write %s\n", argv[1]);
        return 1;
    }
    std::fclose(written);
    return 0;
}
