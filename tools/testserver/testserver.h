// A headless game server for tests: accepts one client on 127.0.0.1, plays a configurable
// opening (version query, extensions, challenge, map transfer, state data) and then a
// scenario of timed packets, and logs every packet the client sends. Answers the UDP
// ping and LAN queries on its port. One thread drives one server; owns its ENet host.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// One timed action of a scenario: a packet (id byte first) or a disconnect.
struct scenario_event {
    double time = 0;  // seconds after the opening ended
    std::vector<uint8_t> packet;
    bool disconnect = false;
    uint32_t reason = 0;
    bool resend_map = false;  // play the map transfer and state data again
};

// Scenario text: one event per line, "#" starts a comment.
//   TIME PacketName key=value ...   fields by name; vectors "x,y,z", colours "r,g,b",
//                                   texts with spaces in double quotes
//   TIME raw ID BYTE...             hexadecimal bytes, the id first
//   TIME disconnect REASON
//   TIME map                        a new map transfer followed by state data
// False (and a message in error) for a line that cannot be read.
bool scenario_parse(std::string_view text, std::vector<scenario_event>& out, std::string& error);

// The packet names that scenario lines may use.
std::vector<std::string> scenario_packet_names();

struct testserver_options {
    int port = 0;  // 0: any free port
    std::string log_path;  // the client's packets, one line each; empty: none
    uint32_t refuse_code = 0;  // non-zero: disconnect every version-3 client with this reason
    uint32_t accepted_version = 3;  // other versions are refused as the wrong protocol
    // Steps in order, from "version", "extensions", "challenge", "map", "state".
    std::vector<std::string> opening = {"version", "extensions", "challenge", "map", "state"};
    std::vector<uint8_t> challenge = {0x5A, 0x11, 0x00, 0xC3};
    std::vector<std::pair<uint8_t, uint8_t>> extensions = {{0x00, 1}, {0xC0, 1}, {0xC1, 1}};
    std::vector<uint8_t> map_vxl;  // uncompressed VXL; empty: an empty map transfer
    std::string map_name = "testmap";
    bool long_map_start = true;  // false: the 4-byte form
    std::size_t chunk_size = 8192;
    uint8_t mode = 0;  // 0 capture the flag, 1 territory control
    // Capture-the-flag objects in map coordinates: team 0's intel, team 1's, then the bases.
    std::array<std::array<float, 3>, 4> ctf_positions = {{{100, 256, 40}, {412, 256, 40}, {90, 256, 40}, {422, 256, 40}}};
    std::size_t state_length = 0;  // pad state data to this many payload bytes; 0: its layout
    uint8_t player_id = 0;
    std::vector<scenario_event> scenario;
    std::string lan_reply = R"({"name":"Voxelrift test server","game_mode":"ctf","map":"testmap",)"
                            R"("players_current":0,"players_max":32})";
};

// A VXL map of rolling hills: grass over a few layers of earth, one span per column.
std::vector<uint8_t> testserver_hills_map(unsigned seed);

class testserver {
public:
    testserver();
    ~testserver();
    testserver(const testserver&) = delete;
    testserver& operator=(const testserver&) = delete;

    // Binds 127.0.0.1 on options.port; false when that fails.
    bool start(testserver_options options);
    int port() const;
    // Services the host for up to timeout_ms and runs whatever is due.
    void poll(int timeout_ms);
    bool client_connected() const;
    // Every client packet so far, id byte first.
    const std::vector<std::vector<uint8_t>>& received() const;
    // Seconds since start.
    double now() const;

    struct state;

private:
    std::unique_ptr<state> s_;
};
