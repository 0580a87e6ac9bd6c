#include "net/demo.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "net/demo_file.h"
#include "net/handlers.h"
#include "net/maptransfer.h"
#include "net/network.h"
#include "protocol/packets.h"
#include "testserver.h"
#include "world/blockphysics.h"
#include "world/camera.h"
#include "world/effects.h"
#include "world/gamestate.h"
#include "world/voxelmap.h"
#include "world/world_step.h"

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<uint8_t>;

// What a player sees of the game: the players present, the teams and objectives, the map.
struct player_view {
    int slot;
    std::string name;
    uint8_t team, weapon, tool, alive;
    std::array<uint8_t, 3> color;
    int32_t score;
    glm::ivec3 position_mm;  // of the living; the round trip through protocol space is not exact
    glm::ivec3 look_milli;
    bool operator==(const player_view&) const = default;
};

struct game_view {
    std::vector<player_view> players;
    uint8_t local_player;
    std::array<std::string, 2> team_names;
    std::array<std::array<uint8_t, 3>, 2> team_colors;
    uint8_t mode;
    std::array<uint8_t, 2> ctf_score;
    uint8_t intel_flags;
    glm::ivec3 fog_milli;
    uint32_t map_crc;
    bool operator==(const game_view&) const = default;
};

glm::ivec3 milli(glm::vec3 v)
{
    return glm::ivec3(glm::round(v * 1000.0f));
}

uint32_t game_map_crc()
{
    bytes vxl;
    std::shared_lock hold(map_lock);
    voxel_map_encode(&game_map, vxl);
    return demo_file_crc32(vxl);
}

game_view view_game()
{
    game_view v{.players = {}, .local_player = local_player_id, .team_names = {teams[0].name.data(), teams[1].name.data()},
                .team_colors = {teams[0].color, teams[1].color}, .mode = game_mode_state.mode,
                .ctf_score = game_mode_state.ctf.score, .intel_flags = game_mode_state.ctf.intel_flags,
                .fog_milli = milli(fog_color), .map_crc = game_map_crc()};
    for (int i = 0; i < PLAYER_COUNT; i++) {
        const player_record& p = players[i];
        if (!p.connected)
            continue;
        v.players.push_back({i, p.name.data(), p.team, p.weapon, p.tool, p.alive, p.block_color, p.score,
                             p.alive ? milli(p.position) : glm::ivec3{}, p.alive ? milli(p.orientation) : glm::ivec3{}});
    }
    return v;
}

void place(uint8_t slot, const char* name, uint8_t team, glm::vec3 world, glm::vec3 look)
{
    player_reset_slot(slot);
    player_record& p = players[slot];
    std::snprintf(p.name.data(), p.name.size(), "%s", name);
    p.team = team;
    p.position = world;
    p.orientation = look;
}

void empty_game_map()
{
    std::unique_lock hold(map_lock);
    voxel_map_free(&game_map);
    voxel_map_create(&game_map, MAP_SIZE_X, MAP_SIZE_Y, MAP_SIZE_Z, nullptr, 0);
}

// Every test runs in a folder of its own, where demos/ and cache/ are made, with the
// client's handler table as the game sets it up.
class DemoGame : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        network_init();
        handlers_init();
        network_set_handler(PACKET_BLOCK_EDIT, block_edit_receive);
        network_set_handler(PACKET_BLOCK_SEGMENT, block_segment_receive);
        network_set_handler(PACKET_GRENADE_THROWN, grenade_thrown_receive);
        block_physics_init();
    }
    static void TearDownTestSuite() { network_shutdown(); }

    void SetUp() override
    {
        previous_ = fs::current_path();
        folder_ = fs::path(testing::TempDir()) / ("demo_" + std::to_string(::getpid()) + "_" +
                                                 testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        fs::current_path(folder_);
        gamestate_reset();
        empty_game_map();
        network_state_received = false;
        map_loading = false;
    }
    void TearDown() override
    {
        demo_record_stop();
        demo_play_close();
        network_disconnect();
        network_state_received = false;
        fs::current_path(previous_);
        fs::remove_all(folder_);
    }

    fs::path previous_;
    fs::path folder_;
};

// A game in progress: a few blocks, two teams with scores, three players.
void set_up_game_in_progress()
{
    demo_record_received(packet_encode(packet_map_start{.size = 1, .has_crc = true, .crc = 7, .name = "Hill Top/2"}));
    {
        std::unique_lock hold(map_lock);
        voxel_map_set_block(&game_map, 100, 200, 40, 0x336699);
        voxel_map_set_block(&game_map, 101, 200, 40, 0x996633);
        voxel_map_remove_block(&game_map, 10, 10, 63);
    }
    teams[0] = {{"Red"}, {200, 30, 30}};
    teams[1] = {{"Gold"}, {220, 200, 20}};
    game_mode_state.mode = MODE_CTF;
    game_mode_state.ctf.score = {2, 3};
    game_mode_state.ctf.capture_limit = 10;
    game_mode_state.ctf.intel[0].position = {100, 256, 40};
    game_mode_state.ctf.intel[1].position = {412, 256, 40};
    game_mode_state.ctf.base = {glm::vec3{90, 256, 40}, glm::vec3{422, 256, 40}};
    fog_color = glm::vec3(20, 40, 60) / 255.0f;
    local_player_id = 3;
    place(3, "Me", 1, {300, 30, 250}, {0, 0, 1});
    players[3].tool = TOOL_BLOCK;
    players[3].block_color = {10, 20, 30};
    players[3].score = 4;
    place(5, "Alice", 0, {120.5f, 25.25f, 256}, {0.6f, 0, 0.8f});
    players[5].tool = TOOL_SPADE;
    players[5].weapon = WEAPON_SHOTGUN;
    players[5].score = 9;
    place(7, "Watcher", TEAM_SPECTATOR, {256, 50, 256}, {1, 0, 0});
    local_counters = {.health = 61, .blocks = 12, .grenades = 1, .clip = 4, .reserve = 20};
    network_state_received = true;
}

}  // namespace

// A recording begun in the middle of a game stands alone: played back, it starts with the
// map and the players as they were.
TEST_F(DemoGame, recording_started_mid_game_plays_back_to_the_same_game)
{
    set_up_game_in_progress();
    const game_view recorded = view_game();
    const local_counters_record counters = local_counters;
    ASSERT_TRUE(demo_record_start({.server_address = "vxr://10.0.0.1:32887", .server_name = "Evening"}));
    const std::string path = demo_record_path();
    EXPECT_TRUE(path.starts_with("demos/")) << path;
    EXPECT_TRUE(path.ends_with("_Hill_Top_2.vxrdemo")) << path;
    demo_record_stop();
    EXPECT_EQ(demo_record_error(), "");

    const demo_contents file = demo_file_read(path);
    EXPECT_EQ(file.stop, DEMO_READ_COMPLETE);
    EXPECT_EQ(file.header.server_address, "vxr://10.0.0.1:32887");
    EXPECT_EQ(file.header.server_name, "Evening");
    EXPECT_EQ(file.header.map_crc, recorded.map_crc);

    gamestate_reset();
    empty_game_map();
    ASSERT_TRUE(demo_play_open(path));
    EXPECT_EQ(demo_play_recording_player(), 3);
    EXPECT_EQ(view_game(), recorded);
    EXPECT_EQ(local_counters.health, counters.health);
    EXPECT_EQ(local_counters.blocks, counters.blocks);
    EXPECT_EQ(local_counters.grenades, counters.grenades);
    EXPECT_EQ(local_counters.clip, counters.clip);
    EXPECT_EQ(local_counters.reserve, counters.reserve);
    EXPECT_EQ(demo_play_stop_reason(), "");
}

// A map transfer in progress has lost its beginning: the recording starts with the game
// that the transfer brings, once it is there.
TEST_F(DemoGame, recording_started_while_a_map_loads_begins_with_the_loaded_game)
{
    set_up_game_in_progress();
    network_state_received = false;
    map_loading = true;
    ASSERT_TRUE(demo_record_start({}));
    demo_record_received(packet_encode(packet_map_chunk{.data = bytes(100, 7)}));
    demo_record_update();
    EXPECT_EQ(demo_record_path(), "");
    // The state data has been handled: the new map and its players are in place.
    map_loading = false;
    network_state_received = true;
    players[5].score = 11;
    demo_record_update();
    const std::string path = demo_record_path();
    EXPECT_NE(path, "");
    const game_view loaded = view_game();
    demo_record_stop();

    ASSERT_TRUE(demo_play_open(path));
    EXPECT_EQ(view_game(), loaded);
    const demo_contents file = demo_file_read(path);
    EXPECT_EQ(std::count_if(file.records.begin(), file.records.end(),
                            [&](const demo_record& r) { return file.packet(r).size() == 101; }),
              0)
        << "the chunk of the lost transfer";
}

TEST_F(DemoGame, map_names_become_safe_file_names)
{
    struct name_case {
        const char* map;
        const char* file;
    };
    for (const name_case& c : std::initializer_list<name_case>{
             {"hills", "hills"},
             {"../../etc/passwd", "______etc_passwd"},
             {"Big Map 2-b", "Big_Map_2-b"},
             {"", "unnamed"},
             {"a\\b:c*d?e\"f<g>h|i", "a_b_c_d_e_f_g_h_i"},
             {"0123456789012345678901234567890123456789", "01234567890123456789012345678901"},
         })
        EXPECT_EQ(demo_safe_map_name(c.map), c.file) << c.map;
}

// A full disk while recording stops the recording with the reason; the game goes on.
TEST_F(DemoGame, a_write_error_stops_the_recording_with_its_reason)
{
    set_up_game_in_progress();
    ASSERT_TRUE(demo_record_start({}));
    const auto written = static_cast<rlim_t>(fs::file_size(demo_record_path()));
    // The file may not grow much past what it holds: what a full disk does to it.
    rlimit previous{};
    getrlimit(RLIMIT_FSIZE, &previous);
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = previous;
    limit.rlim_cur = written + 1000;
    setrlimit(RLIMIT_FSIZE, &limit);
    std::mt19937 noise(1);
    bytes chunk(8000);
    for (int i = 0; i < 100 && demo_is_recording(); i++) {
        for (uint8_t& b : chunk)
            b = uint8_t(noise());
        chunk[0] = PACKET_MAP_CHUNK;
        demo_record_received(chunk);
    }
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previous_handler);
    EXPECT_FALSE(demo_is_recording());
    EXPECT_NE(demo_record_error().find("cannot be written"), std::string::npos) << demo_record_error();
    // What reached the disk still plays, up to where it was cut.
    ASSERT_TRUE(demo_play_open(demo_record_path()));
    EXPECT_EQ(view_game().players.size(), 3u);
}

TEST_F(DemoGame, a_file_without_a_demo_does_not_open_and_says_why)
{
    std::ofstream("junk.vxrdemo") << "not a demo at all";
    EXPECT_FALSE(demo_play_open("junk.vxrdemo"));
    EXPECT_FALSE(demo_is_playing());
    EXPECT_EQ(demo_play_stop_reason(), "The demo cannot be played: the file is corrupt");
    EXPECT_FALSE(demo_play_open("missing.vxrdemo"));
    EXPECT_EQ(demo_play_stop_reason(), "The demo cannot be played: the file cannot be read");
}

// --- a timed demo ---

namespace {

constexpr uint8_t ME = 2;
constexpr uint8_t FOE = 4;

// The empty map as a map transfer brings it.
bytes empty_map_stream()
{
    bytes vxl;
    voxel_map m;
    voxel_map_create(&m, MAP_SIZE_X, MAP_SIZE_Y, MAP_SIZE_Z, nullptr, 0);
    voxel_map_encode(&m, vxl);
    voxel_map_free(&m);
    return demo_file_zlib(vxl);
}

// A short game written straight to a file: the opening at 0, then a minute of moves, block
// edits, chat, our own keys and look, a kill at 20 s and a respawn. Cut after the kill, it
// ends as a crash would leave it: flushed there, never finished; its length is returned.
std::size_t write_timed_demo(const std::string& path, bool cut_after_kill = false)
{
    const bytes stream = empty_map_stream();
    demo_writer w;
    demo_header header;
    header.protocol_version = 4;
    header.local_player = ME;
    EXPECT_TRUE(w.open(path, header));
    auto server = [&](uint32_t t, const bytes& packet) { w.write(t, DEMO_FROM_SERVER, packet); };
    auto sent = [&](uint32_t t, const bytes& packet) { w.write(t, DEMO_SENT, packet); };
    packet_state_data state;
    state.player = ME;
    state.team_name = {"A", "B"};
    state.mode_data_valid = true;
    state.ctf.intel[0].position = {100, 256, 40};
    state.ctf.intel[1].position = {412, 256, 40};
    state.ctf.base = {glm::vec3{90, 256, 40}, glm::vec3{422, 256, 40}};
    server(0, packet_encode(packet_map_start{.size = uint32_t(stream.size()), .has_crc = false, .crc = 0, .name = ""}));
    server(0, packet_encode(packet_map_chunk{.data = stream}));
    server(0, packet_encode(state));
    server(100, packet_encode(packet_spawn{.player = ME, .weapon = 0, .team = 0, .position = {100, 100, 60}, .name = "Me"}));
    server(100, packet_encode(packet_spawn{.player = FOE, .weapon = 1, .team = 1, .position = {200, 200, 60}, .name = "Foe"}));
    for (uint32_t t = 1000; t <= 60000; t += 1000) {
        const float step = float(t / 1000);
        server(t, packet_encode(packet_player_states{.record_size = 25, .records = {{FOE, {200 + step, 200, 60}, {1, 0, 0}}}}));
        server(t, packet_encode(packet_block_edit{.player = FOE, .action = 0, .x = int32_t(t / 1000), .y = 5, .z = 62}));
        if (t % 3000 == 0)
            server(t, packet_encode(packet_block_edit{.player = FOE, .action = 1, .x = int32_t(t / 1000 - 1), .y = 5, .z = 62}));
        if (t == 5000 || t == 39000)
            server(t, packet_encode(packet_grenade_thrown{.player = FOE, .fuse = 3, .position = {200, 200, 50},
                                                          .velocity = {0, 0, 0}}));
        if (t == 20000) {
            server(t, packet_encode(packet_kill{.victim = ME, .killer = FOE, .kind = 0, .respawn = 5}));
            if (cut_after_kill) {
                w.flush();
                return fs::file_size(path);
            }
        }
        if (t == 25000)
            server(t, packet_encode(packet_spawn{.player = ME, .weapon = 0, .team = 0, .position = {110, 100, 60}, .name = "Me"}));
        sent(t, packet_encode(packet_keys{.player = ME, .keys = uint8_t(t / 1000 % 16)}));
        sent(t + 10, packet_encode(packet_orientation{.orientation = {std::cos(step), std::sin(step), 0}}));
        sent(t + 20, packet_encode(packet_position{.position = {100 + step, 100, 60}}));
        server(t + 30, packet_encode(packet_chat{.player = FOE, .type = CHAT_GLOBAL, .text = "line " + std::to_string(t)}));
    }
    w.close();
    return fs::file_size(path);
}

// The short-lived things in the air and the cracks shown, beside the game itself.
struct effects_view {
    uint32_t grenades, particles, tracers, explosions, falling_groups, groups_found, damaged_blocks;
    bool operator==(const effects_view&) const = default;
};

struct playback_view {
    game_view game;
    uint8_t local_keys;
    glm::ivec3 local_look;
    std::vector<std::string> last_lines;
    effects_view effects;
    bool operator==(const playback_view&) const = default;
};

// The counts, where a view of the game differs after a seek most often.
void PrintTo(const playback_view& v, std::ostream* os)
{
    const effects_view& e = v.effects;
    *os << "grenades " << e.grenades << ", particles " << e.particles << ", tracers " << e.tracers
        << ", explosions " << e.explosions << ", falling groups " << e.falling_groups << " and " << e.groups_found
        << " found, damaged blocks " << e.damaged_blocks << "; " << v.game.players.size() << " players, "
        << v.last_lines.size() << " chat lines";
}

template <typename T>
uint32_t count_of(object_pool<T>& pool)
{
    std::scoped_lock hold(pool.lock);
    return pool.count();
}

effects_view view_effects()
{
    return {count_of(grenade_pool),   count_of(particle_pool),      count_of(tracer_pool),
            count_of(explosion_pool), count_of(falling_block_pool), block_physics_results.count(),
            block_damage.count()};
}

// The game, our own view, the newest lines that the chat would show and the effects.
playback_view view_playback()
{
    std::vector<std::string> lines;
    const auto& queued = network_outbox().chat_lines;
    for (std::size_t i = queued.size() > 5 ? queued.size() - 5 : 0; i < queued.size(); i++)
        lines.push_back(queued[i].text);
    return {view_game(), players[local_player_id].keys, milli(players[local_player_id].orientation), lines,
            view_effects()};
}

// What the frame loop adds while one watches: a shot's tracer and debris, a grenade's
// explosion, a piece breaking off (falling, and one more found), a block cracked by our spade.
void watch_effects_happen()
{
    const world_scene scene{players, game_map};
    tracer_create(scene, WEAPON_RIFLE, {100, 30, 100}, {8, 0, 0});
    block_debris(0x808080, {120, 3, 100});
    {
        std::scoped_lock hold(explosion_pool.lock);
        explosion_pool.add({{130, 3, 100}, gamestate_now(), false});
    }
    {
        std::scoped_lock hold(falling_block_pool.lock);
        falling_block_pool.add(falling_block_group{});
    }
    block_physics_results.put(falling_block_group{});
    block_damage.insert(block_key(30, 2, 5), {.damage = 50, .last_hit = gamestate_now()});
}

}  // namespace

TEST_F(DemoGame, playback_keeps_the_clock_speed_and_kills_of_the_demo)
{
    write_timed_demo("timed.vxrdemo");
    ASSERT_TRUE(demo_play_open("timed.vxrdemo"));
    EXPECT_TRUE(demo_is_playing());
    EXPECT_EQ(demo_play_length_ms(), 60030u);
    EXPECT_EQ(demo_play_kill_times_ms(), std::vector<uint32_t>{20000});
    EXPECT_EQ(demo_play_time_ms(), 0u);
    EXPECT_EQ(players[ME].connected, 0);

    demo_play_set_speed(4);
    demo_play_update(0.5);
    EXPECT_EQ(demo_play_time_ms(), 2000u);
    EXPECT_EQ(players[FOE].position.x, 202.0f);
    EXPECT_EQ(players[ME].keys, 2);

    demo_play_set_paused(true);
    demo_play_update(10);
    EXPECT_EQ(demo_play_time_ms(), 2000u);
    demo_play_set_paused(false);
    demo_play_set_speed(3.5f);  // not offered: the nearest is
    EXPECT_EQ(demo_play_speed(), 4.0f);
    demo_play_set_speed(100);
    EXPECT_EQ(demo_play_speed(), 8.0f);
    demo_play_update(3600);
    EXPECT_EQ(demo_play_time_ms(), 60030u);
    EXPECT_EQ(demo_play_stop_reason(), "");
}

// Seeking back replays from the start: the game is as it would be after playing straight
// there, and what the hooks would draw or play happens once at the end.
TEST_F(DemoGame, seeking_back_gives_the_game_of_playing_straight_to_the_time)
{
    write_timed_demo("timed.vxrdemo");
    for (const uint32_t target : {0u, 15500u, 20000u, 22000u, 40000u}) {
        ASSERT_TRUE(demo_play_open("timed.vxrdemo"));
        demo_play_seek(target);
        const playback_view straight = view_playback();
        // Only the grenade thrown a second before 40 s is still in the air.
        EXPECT_EQ(straight.effects.grenades, target == 40000 ? 1u : 0u) << target;
        network_outbox() = {};

        static int rebuilds = 0, map_starts = 0;
        rebuilds = map_starts = 0;
        network_hooks.rebuild_all_chunks = [] { rebuilds++; };
        network_hooks.map_started = [] { map_starts++; };
        demo_play_seek(target + 15000);
        watch_effects_happen();
        demo_play_seek(target);
        network_hooks = {};
        EXPECT_EQ(demo_play_time_ms(), target);
        EXPECT_EQ(rebuilds, 1) << target;
        EXPECT_EQ(map_starts, 0) << target;
        EXPECT_EQ(view_playback(), straight) << target;
        EXPECT_TRUE(network_outbox().sounds.empty()) << target;
    }
}

TEST_F(DemoGame, a_cut_demo_plays_to_its_last_record_and_then_says_why)
{
    const std::size_t flushed = write_timed_demo("cut.vxrdemo", true);
    fs::resize_file("cut.vxrdemo", flushed);
    ASSERT_TRUE(demo_play_open("cut.vxrdemo"));
    demo_play_seek(19000);
    EXPECT_EQ(demo_play_stop_reason(), "");
    demo_play_update(5);
    EXPECT_EQ(demo_play_stop_reason(), "The demo ends early at 20.0 s: the file is cut short");
    EXPECT_EQ(players[ME].alive, 0);
}

// Cut or flipped anywhere, a real demo plays through the handlers to where it breaks and says
// why; nothing past the damage is dispatched.
TEST_F(DemoGame, damaged_demos_play_to_the_damage_and_say_why)
{
    write_timed_demo("timed.vxrdemo");
    bytes good;
    {
        std::ifstream in("timed.vxrdemo", std::ios::binary);
        good.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::mt19937 chance(5);
    for (int i = 0; i < 40; i++) {
        bytes damaged = good;
        const std::size_t at = chance() % good.size();
        if (i % 2 == 0)
            damaged.resize(at);
        else
            damaged[at] ^= uint8_t(1 + chance() % 255);
        if (!demo_play_open_bytes(damaged)) {
            EXPECT_NE(demo_play_stop_reason(), "") << at;
            continue;
        }
        demo_play_seek(demo_play_length_ms());
        demo_play_seek(demo_play_length_ms() / 2);
        demo_play_update(1000);
        EXPECT_LE(demo_play_length_ms(), 60030u) << at;
        const bool whole = demo_file_decode(damaged).stop == DEMO_READ_COMPLETE;
        EXPECT_EQ(demo_play_stop_reason().starts_with("The demo ends early at "), !whole) << at;
        demo_play_close();
    }
}

// --- our own gunfire in playback ---

namespace {

double gunfire_clock_now = 0;

double gunfire_clock()
{
    return gunfire_clock_now;
}

// The game's clock runs with the frames that the test plays.
class DemoGunfire : public DemoGame {
protected:
    void SetUp() override
    {
        DemoGame::SetUp();
        gunfire_clock_now = 1000;
        gamestate_set_clock(gunfire_clock);
        local_last_shot_time = -1000;
    }
    void TearDown() override
    {
        gamestate_set_clock(nullptr);
        DemoGame::TearDown();
    }
};

constexpr uint32_t TRIGGER_MS = 200;
constexpr uint32_t RELOAD_MS = 5000;

// We join with an SMG and hold the trigger from 0.2 s on, past the 30 rounds of the clip;
// at 5 s we reload. Our shots are in the demo only as the buttons and the reload we sent.
void write_trigger_held_demo(const std::string& path)
{
    const bytes stream = empty_map_stream();
    demo_writer w;
    demo_header header;
    header.local_player = ME;
    ASSERT_TRUE(w.open(path, header));
    packet_state_data state;
    state.player = ME;
    state.team_name = {"A", "B"};
    w.write(0, DEMO_FROM_SERVER,
            packet_encode(packet_map_start{.size = uint32_t(stream.size()), .has_crc = false, .crc = 0, .name = ""}));
    w.write(0, DEMO_FROM_SERVER, packet_encode(packet_map_chunk{.data = stream}));
    w.write(0, DEMO_FROM_SERVER, packet_encode(state));
    w.write(100, DEMO_FROM_SERVER,
            packet_encode(packet_spawn{.player = ME, .weapon = WEAPON_SMG, .team = 0, .position = {100, 100, 60}, .name = "Me"}));
    w.write(TRIGGER_MS, DEMO_SENT, packet_encode(packet_buttons{.player = ME, .buttons = BUTTON_BIT_PRIMARY}));
    w.write(RELOAD_MS, DEMO_SENT, packet_encode(packet_reload{.player = ME, .clip = 0, .reserve = 90}));
    w.write(10000, DEMO_SENT, packet_encode(packet_buttons{.player = ME, .buttons = 0}));
    ASSERT_TRUE(w.close());
}

// What the frame loop made of our own gun over a stretch of the demo.
struct gunfire_seen {
    int shots = 0;         // shot sounds that follow our player
    uint32_t tracers = 0;  // the most in the air at once
    bool casing = false;
    float last_shot = 0;
};

// Frames of 1/60 s in the frame loop's order while a demo plays: the world steps and the tools
// act on the demo's input, then the recorded packets of the frame's time are dispatched.
gunfire_seen play_frames(world_clock& clock, const player_input& input, double seconds)
{
    constexpr double FRAME = 1.0 / 60;
    const world_view view{glm::mat4(1.0f), glm::mat4(1.0f), 128.0f};
    gunfire_seen seen;
    for (double played = 0; played < seconds; played += FRAME) {
        gunfire_clock_now += FRAME;
        world_outbox out;
        world_advance(clock, FRAME, input, out);
        world_tools_step(input, view, out);
        seen.shots += int(std::count_if(out.sounds.begin(), out.sounds.end(), [](const sound_request& s) {
            return s.id == SOUND_SMGSHOOT && s.place == sound_place::sticky && s.player == ME;
        }));
        seen.tracers = std::max(seen.tracers, count_of(tracer_pool));
        {
            std::scoped_lock hold(particle_pool.lock);
            for (uint32_t i = 0; i < particle_pool.count(); i++)
                seen.casing = seen.casing || particle_pool[i].kind == WEAPON_SMG;
        }
        demo_play_update(FRAME);
    }
    seen.last_shot = local_last_shot_time;
    return seen;
}

}  // namespace

// Our own player's gun fires in playback from the buttons we sent, in our own view and from
// the viewer's free camera alike: it is heard, its tracers fly and its casings drop, and the
// first-person gun and its flash learn of each shot. The clip counts as the live gun's did:
// the held trigger goes quiet once it is empty and fires again after the recorded reload.
TEST_F(DemoGunfire, the_recording_players_held_trigger_fires_its_gun_in_playback)
{
    write_trigger_held_demo("trigger.vxrdemo");
    const struct {
        const char* view;
        uint8_t camera;
    } cases[] = {
        {"own view", CAMERA_FIRST_PERSON},
        {"free camera", CAMERA_SPECTATOR},
    };
    const int magazine = weapon_magazine_size(WEAPON_SMG);
    for (const auto& c : cases) {
        ASSERT_TRUE(demo_play_open("trigger.vxrdemo"));
        player_input input;
        input.local_played_back = true;
        world_clock clock;
        play_frames(clock, input, TRIGGER_MS / 1000.0);
        ASSERT_EQ(players[ME].buttons, BUTTON_BIT_PRIMARY) << c.view;
        camera_mode = c.camera;

        const gunfire_seen emptying = play_frames(clock, input, 4.5);
        EXPECT_EQ(emptying.shots, magazine) << c.view;
        EXPECT_GT(emptying.tracers, 0u) << c.view;
        EXPECT_TRUE(emptying.casing) << c.view;
        EXPECT_EQ(local_counters.clip, 0) << c.view;
        EXPECT_GT(emptying.last_shot, gunfire_clock_now - 2.0f) << c.view;

        // The reload is asked for at 5 s and takes its time; the trigger is still held.
        const gunfire_seen reloading = play_frames(clock, input, 2.0);
        EXPECT_EQ(reloading.shots, 0) << c.view;
        const gunfire_seen reloaded = play_frames(clock, input, 1.5);
        EXPECT_GT(reloaded.shots, 0) << c.view;
        EXPECT_EQ(local_counters.clip, magazine - reloaded.shots) << c.view;
        demo_play_close();
    }
}

// --- recording from the connect ---

namespace {

// The test server in a thread of its own, so that the blocking connect can reach it.
class served_game {
public:
    explicit served_game(const testserver_options& options)
    {
        started_ = server_.start(options);
        thread_ = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                {
                    std::lock_guard hold(lock_);
                    server_.poll(0);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    bool started() const { return started_; }
    std::string address() const { return "vxr://127.0.0.1:" + std::to_string(server_.port()); }

private:
    testserver server_;
    std::mutex lock_;
    bool started_ = false;
    std::jthread thread_;
};

}  // namespace

// Begun before the connect, a recording holds the whole game from the handshake on; it
// names the local player of the state data and the map of the map start.
TEST_F(DemoGame, recording_from_the_connect_plays_back_the_game_as_it_was)
{
    testserver_options options;
    options.map_vxl = testserver_hills_map(3);
    options.map_name = "hills";
    options.player_id = 6;
    std::string error;
    ASSERT_TRUE(scenario_parse(R"(0.05 PacketSpawn player=6 weapon=1 team=1 pos=200,200,30 name=Me
0.05 PacketSpawn player=9 weapon=0 team=0 pos=220,200,30 name=Other
0.1 PacketBlockEdit player=9 action=0 pos=220,201,30
0.15 PacketChat player=9 type=0 text="good luck"
0.2 PacketKill victim=9 killer=6 kind=1 respawn=5
)", options.scenario, error)) << error;
    served_game server(options);
    ASSERT_TRUE(server.started());

    ASSERT_TRUE(demo_record_start({.server_address = server.address(), .server_name = "Test"}));
    EXPECT_EQ(demo_record_path(), "");  // named when the map is known
    ASSERT_EQ(network_connect(server.address()), 1);
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
         std::chrono::steady_clock::now() < until;) {
        network_update();
        demo_record_update();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(players[9].alive, 0) << "the scenario did not run";
    const game_view live = view_game();
    const std::string path = demo_record_path();
    demo_record_stop();
    EXPECT_TRUE(path.ends_with("_hills.vxrdemo")) << path;

    const demo_contents file = demo_file_read(path);
    EXPECT_EQ(file.stop, DEMO_READ_COMPLETE);
    EXPECT_EQ(file.header.local_player, 6);
    EXPECT_EQ(file.header.protocol_version, 3u);
    EXPECT_EQ(file.header.map_crc, demo_file_crc32(options.map_vxl));
    EXPECT_TRUE(std::any_of(file.records.begin(), file.records.end(),
                            [](const demo_record& r) { return r.direction == DEMO_SENT; }));

    ASSERT_TRUE(demo_play_open(path));
    EXPECT_FALSE(network_connected);
    demo_play_seek(demo_play_length_ms());
    EXPECT_EQ(view_game(), live);
    EXPECT_EQ(demo_play_kill_times_ms().size(), 1u);
}
