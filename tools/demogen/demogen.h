// A demo made without a network: the game server's match rules and bots play on a generated
// map, and everything the server would send to the bot in slot 0 is written through the demo
// writer at the match time it would go out. Any one thread; owns nothing past the call.
#pragma once

#include <cstdint>
#include <string>

struct demogen_options {
    double seconds = 600;
    int bots = 32;
    uint32_t seed = 1;  // the map and the match
};

// False (logged) when the file cannot be written.
bool demogen_write(const std::string& path, const demogen_options& options);
