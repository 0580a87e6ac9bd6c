// The game server's network layer: an ENet host for up to 32 clients on one address, the
// handshake, the map transfer and the game's traffic, with the match rules deciding every
// change; answers the ping probe and the LAN query on its port. One thread services one
// server; owns its ENet host, the match and the map.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "match.h"

// The port the client assumes when an address names none; it is also one of the ports
// that the LAN query is broadcast to.
constexpr int SERVER_DEFAULT_PORT = 32887;

struct server_options {
    std::string address = "127.0.0.1";
    int port = SERVER_DEFAULT_PORT;  // 0: any free port
    std::string name = "Voxelrift local server";
    std::string map_name = "generated";
    std::vector<uint8_t> map_vxl;  // the map to play; it must read as a 512 x 512 x 64 VXL map
    match_rules rules;
    uint32_t seed = 1;  // spawn points and the challenges
};

class game_server {
public:
    game_server();
    ~game_server();
    game_server(const game_server&) = delete;
    game_server& operator=(const game_server&) = delete;

    // Reads the map and binds the address; false (logged) when either fails.
    bool start(server_options options);
    int port() const;
    // Services the host for up to timeout_ms, then advances the match to the present and
    // sends what it produced.
    void poll(int timeout_ms);
    // Disconnects every client with the shutdown reason and waits briefly for them to go.
    void stop();

    // The rules and the state, for adding bots and for tests.
    match_state& match();
    // Clients that have received the map and the state data.
    int clients_in_game() const;

    struct state;

private:
    std::unique_ptr<state> s_;
};
