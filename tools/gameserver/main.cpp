// gameserver: the authoritative capture-the-flag server that ships with the client.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

#include <unistd.h>

#include "bots.h"
#include "base/log.h"
#include "mapgen.h"
#include "server.h"

namespace {

// Written by the signal handler and read by main; volatile sig_atomic_t is the kind of object the
// language lets a handler write while the main code reads it.
volatile std::sig_atomic_t stop_requested = 0;

// Only sets the flag, because logging, allocating or closing a socket inside a signal handler can
// deadlock or corrupt state. The loop in main sees the flag after its current poll and does the
// shutdown itself.
void on_signal(int)
{
    stop_requested = 1;
}

// The main loop waits at most this long for network traffic between two match steps.
constexpr int POLL_MS = 5;

void usage()
{
    // Only the port default is filled in from code. The other defaults in the text are typed by
    // hand, so a changed default has to be changed here as well.
    std::fprintf(stderr,
                 "usage: gameserver [--port N] [options]\n"
                 "  --port N                 UDP port (default %d; 0 picks a free one)\n"
                 "  --address A              address to listen on (default 127.0.0.1; 0.0.0.0 for the LAN)\n"
                 "  --name TEXT              the name that LAN queries hear\n"
                 "  --map FILE.vxl           the map to play\n"
                 "  --map-seed S             a generated map (the default, seed 1)\n"
                 "  --bots N                 add N bots\n"
                 "  --duration S             exit after S seconds (default: run until SIGINT or SIGTERM)\n"
                 "  --port-file FILE         write the bound port to FILE\n"
                 "  --spawn TEAM:X,Y,Z       team 0 or 1 always appears with its eye here (map coordinates)\n"
                 "  --ctf-positions I0;I1;B0;B1  intels and bases, each x,y,z in map coordinates\n"
                 "  --bot-accuracy F         how often bots hit, 0..1 (0.5)\n"
                 "  --bot-place X,Y,Z        where the first bot's eye is at its first spawn\n"
                 "  --bots-wait              bots stand still until a player is in the game\n"
                 "rules:\n"
                 "  --damage-rifle T,H,A,L   health a hit takes on torso, head, arms, legs (49,100,33,33)\n"
                 "  --damage-smg T,H,A,L     (29,75,18,18)\n"
                 "  --damage-shotgun T,H,A,L per pellet (27,37,16,16)\n"
                 "  --spade-damage N         (80)\n"
                 "  --grenade-damage N       at the centre of the blast (100)\n"
                 "  --grenade-radius R       where grenade damage falls to 0 (8)\n"
                 "  --friendly-fire          teammates can hurt each other\n"
                 "  --respawn-seconds S      (5)\n"
                 "  --resupply-radius R      distance from the own base that resupplies (3)\n"
                 "  --resupply-seconds S     at most one resupply per S seconds (3)\n"
                 "  --intel-radius R         distance at which intel is taken and captured (2.5)\n"
                 "  --capture-limit N        captures that win the game (10)\n",
                 SERVER_DEFAULT_PORT);
}

// Replaces out with the whole file. False means that the file could not be opened; an empty file
// counts as read and leaves out empty.
bool read_file(const char* path, std::vector<uint8_t>& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    // The streambuf iterators copy raw bytes. Formatted stream iterators would skip bytes that
    // look like white space and so damage a binary map.
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Reads "T,H,A,L" as four whole numbers of at least 0, the order in which match_hit indexes a row
// by body part. The row is only touched on success: "49,100,33" fails at the fourth number and
// leaves the old values.
bool parse_damage_row(const char* text, std::array<int, 4>& row)
{
    std::stringstream in(text);
    std::array<int, 4> parsed{};
    char comma = 0;
    for (int i = 0; i < 4; i++) {
        // A comma must follow each of the first three numbers; after the fourth none is read, so
        // the check below can refuse whatever comes next.
        if (!(in >> parsed[i]) || parsed[i] < 0 || (i < 3 && (!(in >> comma) || comma != ',')))
            return false;
    }
    // Anything after the fourth number spoils the row: "29,75,18,18x" stops at the x and is
    // refused.
    if (!in.eof() && in.peek() != EOF)
        return false;
    row = parsed;
    return true;
}

// "x,y,z" into a vector; false for anything else.
bool parse_vector(std::string_view text, glm::vec3& out)
{
    std::stringstream in{std::string(text)};
    char c1 = 0, c2 = 0;
    glm::vec3 v;
    // The peek refuses trailing text, so "1,2,3,4" is no vector. A missing number or separator
    // fails the reads, and out keeps its value in each of these cases.
    if (!(in >> v.x >> c1 >> v.y >> c2 >> v.z) || c1 != ',' || c2 != ',' || in.peek() != EOF)
        return false;
    out = v;
    return true;
}

// Splits at the semicolons into exactly four vectors, in the order intel 0, intel 1, base 0, base
// 1 that main relies on. A failure may leave the first entries written; the caller then gives up
// the whole command line.
bool parse_ctf_positions(std::string_view text, std::array<glm::vec3, 4>& out)
{
    for (int i = 0; i < 4; i++) {
        const std::size_t end = text.find(';');
        // A missing separator is right for the last piece and wrong for the others. Three pieces
        // fail at i = 2, where no semicolon is left, and five fail at i = 3, where one still is.
        if ((end == std::string_view::npos) != (i == 3) || !parse_vector(text.substr(0, end), out[i]))
            return false;
        text.remove_prefix(i < 3 ? end + 1 : text.size());
    }
    return true;
}

// "1:100.5,200,40" puts team 1's fixed eye position into places[1]. The length test comes first so
// that the two characters after it can be read; giving the option again for a team replaces the
// earlier place.
bool parse_spawn(std::string_view text, std::array<std::optional<glm::vec3>, 2>& places)
{
    glm::vec3 at;
    if (text.size() < 3 || (text[0] != '0' && text[0] != '1') || text[1] != ':' || !parse_vector(text.substr(2), at))
        return false;
    places[text[0] - '0'] = at;
    return true;
}

// What the command line asked for. main moves the server part into game_server::start, so nothing
// may read it afterwards; the other fields are applied to the running match or used by the loop.
struct command_line {
    server_options server;
    std::array<std::optional<glm::vec3>, 2> spawn_place;
    std::optional<std::array<glm::vec3, 4>> ctf_positions;
    bot_settings bots_set;
    std::string map_path;
    uint32_t map_seed = 1;
    int bots = 0;
    // Negative means no limit. 0 is a real limit and ends the loop after its first poll.
    double duration = -1;
    std::string port_file;
};

// A value option of the rules; false when the name is not one.
bool parse_rule(std::string_view name, const char* value, match_rules& rules)
{
    const double number = std::atof(value);
    // The damage options return their own parser's verdict; the number read above serves only the
    // single-value rules below.
    if (name == "--damage-rifle")
        return parse_damage_row(value, rules.damage[0]);
    if (name == "--damage-smg")
        return parse_damage_row(value, rules.damage[1]);
    if (name == "--damage-shotgun")
        return parse_damage_row(value, rules.damage[2]);
    if (name == "--spade-damage")
        rules.spade_damage = int(number);
    else if (name == "--grenade-damage")
        rules.grenade_damage = int(number);
    else if (name == "--grenade-radius")
        rules.grenade_radius = float(number);
    else if (name == "--respawn-seconds")
        rules.respawn_seconds = float(number);
    else if (name == "--resupply-radius")
        rules.resupply_radius = float(number);
    else if (name == "--resupply-seconds")
        rules.resupply_seconds = float(number);
    else if (name == "--intel-radius")
        rules.intel_radius = float(number);
    else if (name == "--capture-limit")
        rules.capture_limit = int(number);
    else
        return false;
    // A negative number is refused after its field was already written. That has no effect,
    // because the caller then fails and main exits before the rules are used.
    return number >= 0;
}

// Returns false so that callers can report and fail in one statement. The precision in the format
// is needed because a string_view carries a length and need not end in a null.
bool bad_value(std::string_view option, const char* value)
{
    std::fprintf(stderr, "unknown option or bad value: %.*s %s\n", int(option.size()), option.data(), value);
    return false;
}

// Options are taken from left to right, so a repeated one overrides the earlier. False makes main
// print the usage text and exit, which is also how --help works.
bool parse_arguments(int argc, char** argv, command_line& cl)
{
    for (int i = 1; i < argc; i++) {
        const std::string_view arg = argv[i];
        if (arg == "--help")
            return false;
        if (arg == "--friendly-fire") {
            cl.server.rules.friendly_fire = true;
            continue;
        }
        if (arg == "--bots-wait") {
            cl.bots_set.wait_for_players = true;
            continue;
        }
        // The options without a value have been handled above this check. One placed below it
        // would swallow the next argument, or be refused as the last one.
        if (i + 1 >= argc) {
            std::fprintf(stderr, "%s needs a value\n", argv[i]);
            return false;
        }
        // Advancing i here keeps the loop from reading the value as an option of its own.
        const char* value = argv[++i];
        if (arg == "--port")
            cl.server.port = std::atoi(value);
        else if (arg == "--address")
            cl.server.address = value;
        else if (arg == "--name")
            cl.server.name = value;
        else if (arg == "--map")
            cl.map_path = value;
        else if (arg == "--map-seed")
            cl.map_seed = uint32_t(std::strtoul(value, nullptr, 10));
        else if (arg == "--bots")
            cl.bots = std::atoi(value);
        else if (arg == "--duration")
            cl.duration = std::atof(value);
        else if (arg == "--port-file")
            cl.port_file = value;
        else if (arg == "--spawn") {
            if (!parse_spawn(value, cl.spawn_place))
                return bad_value(arg, value);
        } else if (arg == "--ctf-positions") {
            // The optional needs a value first, because the parser writes straight into the array.
            cl.ctf_positions.emplace();
            if (!parse_ctf_positions(value, *cl.ctf_positions))
                return bad_value(arg, value);
        } else if (arg == "--bot-accuracy")
            cl.bots_set.accuracy = std::clamp(float(std::atof(value)), 0.0f, 1.0f);
        else if (arg == "--bot-place") {
            glm::vec3 at;
            if (!parse_vector(value, at))
                return bad_value(arg, value);
            cl.bots_set.first_place = at;
        }
        else if (!parse_rule(arg, value, cl.server.rules))
            return bad_value(arg, value);
    }
    // Port 0 is accepted and means that the system picks a free one.
    return cl.server.port >= 0 && cl.server.port <= 65535 && cl.bots >= 0;
}

// Fills in the map bytes and the map's name, either from a file or from the generator. Only a
// generated map also sets the server's seed; with a file the seed keeps its default.
bool load_map(command_line& cl)
{
    if (cl.map_path.empty()) {
        cl.server.map_vxl = mapgen_generate(cl.map_seed);
        cl.server.map_name = "generated " + std::to_string(cl.map_seed);
        cl.server.seed = cl.map_seed;
        return true;
    }
    if (!read_file(cl.map_path.c_str(), cl.server.map_vxl)) {
        log_error("Cannot read the map %s", cl.map_path.c_str());
        return false;
    }
    // Without a slash find_last_of gives npos, and adding 1 wraps it to 0, so the whole path is
    // the name. "maps/island.vxl" becomes "island.vxl" here and "island" below.
    std::string name = cl.map_path.substr(cl.map_path.find_last_of('/') + 1);
    cl.server.map_name = name.substr(0, name.rfind(".vxl"));
    return true;
}

void add_bots(game_server& server, int count)
{
    for (int i = 0; i < count; i++) {
        const std::string name = "Bot " + std::to_string(i + 1);
        // Team -1 lets the match pick the smaller team, and the weapons go round 0, 1, 2, 0. The
        // first refusal ends the loop, since a full match would refuse the rest too.
        if (match_add_bot(server.match(), name, -1, i % 3) == MATCH_NOBODY) {
            log_warn("No slot left for %s", name.c_str());
            return;
        }
    }
}

}  // namespace

// Returns 0 after a requested stop or an elapsed duration, and 1 for bad arguments, an unreadable
// map or a server that does not start.
int main(int argc, char** argv)
{
    // The log writes to standard error; a server's operator reads standard output.
    dup2(STDOUT_FILENO, STDERR_FILENO);
    // Set before the map is generated, which takes seconds, so that a stop then is clean too.
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    command_line cl;
    if (!parse_arguments(argc, argv, cl)) {
        usage();
        return 1;
    }
    if (!load_map(cl))
        return 1;
    game_server server;
    // The flag is tested first, so a signal during map generation skips the start. It is tested
    // again for the result, so that a stop is not reported as a failure.
    if (stop_requested || !server.start(std::move(cl.server)))
        return stop_requested ? 0 : 1;
    // Written only after the start, when the port is known even for --port 0. The temporary stream
    // closes at the end of the statement, so the file is complete before the loop begins.
    if (!cl.port_file.empty())
        std::ofstream(cl.port_file) << server.port() << "\n";
    match_state& match = server.match();
    // match_init clears the spawn places and sets its own objects, so both overrides must follow
    // it. They must also precede add_bots, because a bot spawns as soon as it is added.
    match.spawn_place = cl.spawn_place;
    if (cl.ctf_positions) {
        const auto& at = *cl.ctf_positions;
        match_place_objects(match, {at[0], at[1]}, {at[2], at[3]});
    }
    bots_configure(match, cl.bots_set);
    add_bots(server, cl.bots);

    // A steady clock ignores changes to the system time, and starting it here leaves map
    // generation out of the duration.
    const auto started = std::chrono::steady_clock::now();
    while (!stop_requested) {
        server.poll(POLL_MS);
        const double running = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (cl.duration >= 0 && running >= cl.duration)
            break;
    }
    log_info("Shutting down");
    server.stop();
    return 0;
}
