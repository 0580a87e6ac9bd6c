// testserver: the headless game server the end-to-end tests play against.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "mapgen.h"
#include "testserver.h"

namespace {

// Shared between the signal handlers and the loop at the end of main. A volatile sig_atomic_t is a
// type a handler may portably write, and volatile makes the loop read it afresh on every pass.
volatile std::sig_atomic_t stop_requested = 0;

void usage()
{
    std::fprintf(stderr,
                 "usage: testserver --port N [options]\n"
                 "  --log FILE            write every client packet (time id name hex) to FILE\n"
                 "  --duration SECONDS    exit after this long (default 120)\n"
                 "  --refuse CODE         disconnect version-3 clients with this reason\n"
                 "  --accept-version N    the one protocol version accepted (default 3)\n"
                 "  --opening LIST        steps in order, comma-separated from\n"
                 "                        version,extensions,challenge,map,state (default all in this order)\n"
                 "  --map FILE.vxl        the map to send\n"
                 "  --map-seed SEED       a map from the map generator\n"
                 "  --map-hills SEED      a plain heightfield map\n"
                 "  --map-name NAME       the name in the long map start\n"
                 "  --short-map-start     send the 4-byte PacketMapStart\n"
                 "  --chunk-size BYTES    size of each PacketMapChunk (default 8192)\n"
                 "  --mode ctf|tc         the game mode of the state data\n"
                 "  --state-length BYTES  pad the state data payload to this length\n"
                 "  --ctf-positions I0;I1;B0;B1  intels and bases, each x,y,z in map coordinates\n"
                 "  --player-id N         the client's player id\n"
                 "  --challenge HEX       the challenge bytes\n"
                 "  --scenario FILE       timed packets after the opening\n"
                 "  --port-file FILE      write the bound port to FILE\n"
                 "scenario packets: ");
    // The names come from the builder table in the scenario code, so a new entry there shows up
    // here by itself. The three kinds printed after the loop are not in that table and have to be
    // kept in step with parse_line by hand.
    for (const std::string& name : scenario_packet_names())
        std::fprintf(stderr, "%s ", name.c_str());
    std::fprintf(stderr, "raw disconnect map\n");
}

// Reads the whole file in binary mode, so map bytes are not altered by newline translation. When
// the file cannot be opened, out keeps its old content; an empty file counts as success.
bool read_file(const char* path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

std::vector<std::string> split_commas(const std::string& s)
{
    std::vector<std::string> parts;
    std::stringstream in(s);
    // Empty parts are dropped, so "map,,state," gives just map and state.
    for (std::string part; std::getline(in, part, ',');)
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

// Two digits make one byte, with no separators: "0aff" gives 10 and 255. An odd length is refused
// before out is touched, and an empty string succeeds with no bytes.
bool parse_hex(const std::string& s, std::vector<uint8_t>& out)
{
    if (s.size() % 2)
        return false;
    out.clear();
    for (std::size_t i = 0; i < s.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::strtoul(s.substr(i, 2).c_str(), nullptr, 16)));
    return true;
}

}  // namespace

// Exit status 2 means the command line was not understood, 1 that a map, a scenario or the port
// could not be had, and 0 that the server ran until its time was up or a signal came.
int main(int argc, char** argv)
{
    testserver_options options;
    double duration = 120;
    std::string port_file;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        const std::string value = has_value ? argv[i + 1] : "";
        // Steps over the value only once an option name has matched, because && calls it last. For
        // an option at the very end of the line it returns false, so no branch matches and the
        // chain ends in usage().
        auto take = [&] { return has_value ? (i++, true) : false; };
        // The only option without a value, so it must not call take(), which would swallow the
        // next option.
        if (arg == "--short-map-start") {
            options.long_map_start = false;
        } else if (arg == "--port" && take()) {
            options.port = std::atoi(value.c_str());
        } else if (arg == "--log" && take()) {
            options.log_path = value;
        } else if (arg == "--duration" && take()) {
            duration = std::atof(value.c_str());
        } else if (arg == "--refuse" && take()) {
            options.refuse_code = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        } else if (arg == "--accept-version" && take()) {
            options.accepted_version = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        } else if (arg == "--opening" && take()) {
            options.opening = split_commas(value);
        } else if (arg == "--map" && take()) {
            std::string bytes;
            if (!read_file(value.c_str(), bytes)) {
                std::fprintf(stderr, "testserver: cannot read %s\n", value.c_str());
                return 1;
            }
            // The three map options all write map_vxl, so the last one on the command line wins.
            options.map_vxl.assign(bytes.begin(), bytes.end());
        } else if (arg == "--map-seed" && take()) {
            options.map_vxl = mapgen_generate(static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10)));
        } else if (arg == "--map-hills" && take()) {
            options.map_vxl = testserver_hills_map(static_cast<unsigned>(std::atoi(value.c_str())));
        } else if (arg == "--map-name" && take()) {
            options.map_name = value;
        } else if (arg == "--chunk-size" && take()) {
            options.chunk_size = std::strtoul(value.c_str(), nullptr, 10);
        } else if (arg == "--mode" && take()) {
            options.mode = value == "tc" ? 1 : 0;
        } else if (arg == "--state-length" && take()) {
            options.state_length = std::strtoul(value.c_str(), nullptr, 10);
        } else if (arg == "--ctf-positions" && take()) {
            std::istringstream in(value);
            // Reading a char skips whatever mark stands between numbers, so ',' and ';' are
            // handled alike. For the last position there is no mark left, and that read sets both
            // fail and eof.
            for (auto& position : options.ctf_positions) {
                char separator = 0;
                in >> position[0] >> separator >> position[1] >> separator >> position[2];
                in >> separator;
            }
            // Running into the end of the text is normal after the last number, so fail counts as
            // an error only without eof, as when a letter stands where a number is due.
            if (in.fail() && !in.eof()) {
                usage();
                return 2;
            }
        } else if (arg == "--player-id" && take()) {
            options.player_id = static_cast<uint8_t>(std::atoi(value.c_str()));
        } else if (arg == "--challenge" && take()) {
            if (!parse_hex(value, options.challenge)) {
                usage();
                return 2;
            }
        } else if (arg == "--scenario" && take()) {
            std::string text, error;
            if (!read_file(value.c_str(), text) || !scenario_parse(text, options.scenario, error)) {
                // An empty error means read_file failed, since || then never calls scenario_parse,
                // which fills in error whenever it returns false.
                std::fprintf(stderr, "testserver: %s\n", error.empty() ? "cannot read the scenario" : error.c_str());
                return 1;
            }
        } else if (arg == "--port-file" && take()) {
            port_file = value;
        } else {
            usage();
            return 2;
        }
    }

    testserver server;
    // The options are moved into the server and must not be read after this line; duration and
    // port_file are separate locals and stay usable.
    if (!server.start(std::move(options))) {
        std::fprintf(stderr, "testserver: cannot bind 127.0.0.1\n");
        return 1;
    }
    if (!port_file.empty()) {
        // Written only after start() has succeeded, when the port is known. The stream closes at
        // the end of this block, so the number is on disk before the first poll.
        std::ofstream out(port_file);
        out << server.port() << "\n";
    }
    std::printf("testserver listening on 127.0.0.1:%d\n", server.port());
    // Output to a pipe is usually held in a buffer, so without the flush a parent process might
    // not see this line until exit.
    std::fflush(stdout);
    std::signal(SIGTERM, [](int) { stop_requested = 1; });
    std::signal(SIGINT, [](int) { stop_requested = 1; });
    // Both conditions are checked between polls, so a signal or the end of the duration takes
    // effect once the current poll returns.
    while (!stop_requested && server.now() < duration)
        server.poll(5);
    return 0;
}
