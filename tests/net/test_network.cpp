/*
 * Runs the real client against a test server on the loopback address and compares the packets the
 * server recorded, often byte for byte. The server is polled by its own thread, while the client
 * advances only inside calls such as network_update, so waits keep servicing it until a packet
 * arrives or a deadline passes. Players, the joined flag, hooks, handlers and the clock are
 * global, so tests put back what they change and the fixture resets the game state. The last two
 * groups need no connection: they check the scenario text parser and the state data reader.
 */
#include "net/network.h"

#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "world/effects.h"
#include "world/gamestate.h"
#include "net/handlers.h"
#include "net/maptransfer.h"
#include "test_world.h"
#include "testserver.h"
#include "world/voxelmap.h"
#include "world/weapons.h"

namespace {

using bytes = std::vector<uint8_t>;

TEST(NetworkAddress, disconnect_reason_texts)
{
    // Codes without a text of their own, here 7 and the largest 32-bit value, fall back to the
    // same "Unknown" as code 0.
    const std::pair<uint32_t, const char*> rows[] = {
        {0, "Unknown"},        {1, "Banned"},           {2, "Connection limit"}, {3, "Wrong protocol"},
        {4, "Server full"},    {5, "Server shutdown"},  {7, "Unknown"},          {10, "Kicked"},
        {20, "Invalid name"},  {0xFFFFFFFF, "Unknown"},
    };
    for (const auto& [code, text] : rows)
        EXPECT_EQ(network_reason_text(code), text) << code;
}

TEST(NetworkAddress, version_text_names_platform_and_revision)
{
    const std::string text = network_version_text();
    ASSERT_EQ(text.rfind("Voxelrift (Linux) ", 0), 0u) << text;
    // The revision takes exactly seven characters after the platform, with nothing behind it.
    EXPECT_EQ(text.size(), std::string("Voxelrift (Linux) ").size() + 7) << text;
}

TEST(NetworkAddress, text_without_scheme_returns_zero)
{
    EXPECT_EQ(network_connect("127.0.0.1:1"), 0);
}

// A test server driven by its own thread; the test reads what it received.
class server_thread {
public:
    // The server is started before its thread exists, so this needs no lock and started_ is
    // settled by the time the constructor returns.
    explicit server_thread(const testserver_options& options)
    {
        started_ = server_.start(options);
        thread_ = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                {
                    // The lock covers the poll alone. Sleeping outside it lets received() get its
                    // turn.
                    std::lock_guard lock(mutex_);
                    server_.poll(0);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }

    bool started() const { return started_; }
    int port() const { return server_.port(); }
    std::string address() const { return "vxr://127.0.0.1:" + std::to_string(port()); }

    // Returns a copy made under the lock, so the caller can walk the packets while the server
    // thread goes on adding to its own list.
    std::vector<bytes> received()
    {
        std::lock_guard lock(mutex_);
        return server_.received();
    }

    // The packets with this id, after the client has been serviced until count arrived or
    // the wait ended. Checks that something is not sent use the short wait.
    std::vector<bytes> wait_for(uint8_t id, std::size_t count = 1, int milliseconds = 2000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        std::vector<bytes> found;
        while (std::chrono::steady_clock::now() < deadline) {
            network_update();
            // The list is rebuilt from everything the server has received since it started, not
            // since the last call. A test that expects one more packet therefore asks for the new
            // total, and asking for one too many makes the wait run its full length to prove that
            // nothing extra comes.
            found.clear();
            for (const bytes& p : received())
                if (p[0] == id)
                    found.push_back(p);
            if (found.size() >= count)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // After a timeout this holds fewer packets than asked for, possibly none, so callers check
        // the size before they index it.
        return found;
    }

private:
    testserver server_;
    bool started_ = false;
    std::mutex mutex_;
    // Declared last so that it is destroyed first: the jthread requests a stop and joins while the
    // server and the mutex it uses still exist.
    std::jthread thread_;
};

bytes vxl_with_marker()
{
    voxel_map m;
    voxel_map_create(&m, MAP_SIZE_X, MAP_SIZE_Y, MAP_SIZE_Z, nullptr, 0);
    voxel_map_set_block(&m, 100, 200, 20, 0x336699);
    bytes vxl;
    voxel_map_encode(&m, vxl);
    voxel_map_free(&m);
    return vxl;
}

// Kept at namespace scope so that the captureless lambdas given to gamestate_set_clock can read
// it. Tests move time by assigning to it.
double fake_now = 0;

class NetworkThreaded : public ::testing::Test {
protected:
    static void SetUpTestSuite() { network_init(); }
    static void TearDownTestSuite() { network_shutdown(); }
    void SetUp() override { gamestate_reset(); }
    void TearDown() override
    {
        gamestate_set_clock(nullptr);
        // Disconnects while the server thread is still polling and can answer; with the server
        // gone first, the client would wait for a reply that cannot come.
        network_disconnect();
        server_.reset();
    }

    // Stops any earlier server and joins its thread before the new one starts. The returned
    // reference holds until the next call or TearDown. The object is built in place because its
    // mutex makes it impossible to move.
    server_thread& serve(const testserver_options& options)
    {
        server_.reset();
        server_.emplace(options);
        return *server_;
    }

    // Not-sent checks wait this long for a packet that should not come.
    static constexpr int SHORT_WAIT_MS = 250;

private:
    std::optional<server_thread> server_;
};

TEST_F(NetworkThreaded, handshake_is_answered_and_the_map_arrives)
{
    testserver_options o;
    // The zero in the middle shows that the reply copies the challenge by length and does not stop
    // as a C string would.
    o.challenge = {9, 8, 7, 0, 6};
    o.map_vxl = vxl_with_marker();
    o.chunk_size = 1000;
    o.player_id = 3;
    server_thread& server = serve(o);
    ASSERT_TRUE(server.started());
    ASSERT_EQ(network_connect(server.address()), 1);
    EXPECT_TRUE(network_connected);

    const auto reply = server.wait_for(PACKET_CHALLENGE_REPLY);
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(reply[0], (bytes{32, 9, 8, 7, 0, 6}));

    const auto version = server.wait_for(PACKET_VERSION_INFO);
    ASSERT_EQ(version.size(), 1u);
    // The text starts after five bytes, the packet id, 'V' and three version numbers, and runs to
    // the end of the packet without a terminating zero.
    const std::string text(version[0].begin() + 5, version[0].end());
    EXPECT_EQ(bytes(version[0].begin(), version[0].begin() + 5), (bytes{34, 'V', 0, 1, 5}));
    EXPECT_EQ(text, network_version_text());

    const auto ext = server.wait_for(PACKET_EXTENSIONS);
    ASSERT_EQ(ext.size(), 1u);
    // After the id comes the count, 4, then that many pairs of extension id and version.
    EXPECT_EQ(ext[0], (bytes{60, 4, 0x00, 1, 0xC0, 1, 0xC1, 1, 0xC2, 1}));

    const auto cached = server.wait_for(PACKET_MAP_CACHED);
    ASSERT_EQ(cached.size(), 1u);
    EXPECT_EQ(cached[0], (bytes{31, 0}));

    // The state data ends the transfer: the server's map is in place.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // The map comes in through chunks of 1000 bytes, so the client has to be serviced until the
    // loading flag clears; the deadline keeps a lost packet from hanging the test.
    while (map_loading && std::chrono::steady_clock::now() < deadline)
        network_update();
    EXPECT_FALSE(map_loading);
    EXPECT_EQ(local_player_id, 3);
    EXPECT_STREQ(teams[1].name.data(), "Green");
    std::shared_lock lock(map_lock);
    EXPECT_EQ(voxel_map_get_color(&game_map, 100, 200, 20) & 0xFFFFFF, 0x336699u);
}

TEST_F(NetworkThreaded, extension_list_too_short_for_its_count_is_not_answered)
{
    testserver_options o;
    // With an empty opening the server sends no extension list of its own, so the replies counted
    // below come only from the two lists dispatched here.
    o.opening = {};
    server_thread& server = serve(o);
    ASSERT_EQ(network_connect(server.address()), 1);
    // A count of 2 needs four bytes of pairs, but only two follow.
    network_dispatch(bytes{60, 2, 0xC0, 1});
    network_dispatch(bytes{60, 0});
    const auto replies = server.wait_for(PACKET_EXTENSIONS, 2, SHORT_WAIT_MS);
    EXPECT_EQ(replies.size(), 1u) << "only the empty list is answered";
}

// A disconnect shows the code's text, or the reason a system chat message from the server
// player left before it, even when both arrive within one service.
TEST_F(NetworkThreaded, server_disconnect_shows_its_reason)
{
    struct row {
        const char* scenario;
        const char* shown;
    };
    // The chat and the disconnect share the time 1.2, so they can arrive in one service. The 18
    // characters of "Go away now please" are cut to 16. In the last row the message comes from
    // player 7, not 255, so the code's own text is shown.
    const row rows[] = {
        {"1.2 disconnect 4\n", "Server full"},
        {"1.2 PacketChat player=255 type=2 text=\"Go away now please\"\n1.2 disconnect 4\n", "Go away now plea"},
        {"1.2 PacketChat player=7 type=2 text=\"Not the server\"\n1.2 disconnect 4\n", "Server full"},
    };
    // The fixture installs no packet handlers, so the chat reader is set by hand and taken out
    // again after the loop.
    network_set_handler(PACKET_CHAT, read_PacketChat);
    for (const row& r : rows) {
        SCOPED_TRACE(r.scenario);
        testserver_options o;
        o.opening = {};
        std::string error;
        ASSERT_TRUE(scenario_parse(r.scenario, o.scenario, error)) << error;
        server_thread& server = serve(o);
        ASSERT_EQ(network_connect(server.address()), 1);
        int result = 1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        // network_update returns 0 once the server has dropped the connection, which ends the loop
        // before the deadline.
        while (result && std::chrono::steady_clock::now() < deadline)
            result = network_update();
        EXPECT_EQ(result, 0);
        EXPECT_FALSE(network_connected);
        EXPECT_STREQ(centre_message.text.data(), r.shown);
        EXPECT_EQ(centre_message.duration, 10.0f);
    }
    network_set_handler(PACKET_CHAT, nullptr);
    // The chat lines of the scenarios would otherwise stay in the shared outbox for later tests.
    network_outbox() = {};
}

// The browser that the hook opens leaves any game it finds running; the connection the
// server dropped must already be down by then, or leaving it waits out the whole
// disconnect timeout for an answer that cannot come.
TEST_F(NetworkThreaded, server_disconnect_hands_the_browser_a_closed_connection)
{
    static bool connected_in_hook;
    // Set apart from the declaration, since a static is initialised only once. Starting at true
    // makes the test fail if the hook is never called.
    connected_in_hook = true;
    network_hooks.show_server_list = [] {
        connected_in_hook = network_connected;
        network_disconnect();
    };
    testserver_options o;
    o.opening = {};
    std::string error;
    ASSERT_TRUE(scenario_parse("1.2 disconnect 4\n", o.scenario, error));
    server_thread& server = serve(o);
    ASSERT_EQ(network_connect(server.address()), 1);
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::seconds(3);
    auto slowest = clock::duration::zero();
    int result = 1;
    while (result && clock::now() < deadline) {
        const auto start = clock::now();
        result = network_update();
        // The hook runs inside network_update, so a disconnect that waited there would show up as
        // one long update.
        slowest = std::max(slowest, clock::now() - start);
    }
    network_hooks.show_server_list = nullptr;
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(connected_in_hook);
    EXPECT_LT(slowest, std::chrono::milliseconds(500));
    EXPECT_STREQ(centre_message.text.data(), "Server full");
}

// A join made a step per frame: no step waits, a server that refuses a version is never a
// disconnect from a game (no server list, no centre message), and the other version is tried.
TEST_F(NetworkThreaded, join_steps_through_both_versions_without_waiting)
{
    struct row {
        const char* name;
        uint32_t refuse_code;
        uint32_t accepted_version;
        network_connect_phase ends;
        const char* reason;
    };
    // Code 1 alone reads "Banned", but the last row expects the text of code 3: the report keeps
    // the reason of the later attempt, not the first.
    const row rows[] = {
        {"version 3 accepted", 0, 3, CONNECT_SUCCEEDED, ""},
        {"version 3 refused, 4 accepted", 0, 4, CONNECT_SUCCEEDED, ""},
        {"both refused, the last reason stays", 1, 3, CONNECT_FAILED, "Wrong protocol"},
    };
    static int lists_shown;
    network_hooks.show_server_list = [] { lists_shown++; };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        lists_shown = 0;
        // Cleared for each row, so a duration still at 0 afterwards proves that no centre message
        // was shown for this join.
        centre_message = {};
        testserver_options o;
        o.opening = {};
        o.refuse_code = r.refuse_code;
        o.accepted_version = r.accepted_version;
        server_thread& server = serve(o);
        ASSERT_TRUE(network_connect_start(server.address()));
        using clock = std::chrono::steady_clock;
        const auto deadline = clock::now() + std::chrono::seconds(8);
        auto slowest = clock::duration::zero();
        while (network_connect_progress().phase == CONNECT_RUNNING && clock::now() < deadline) {
            const auto start = clock::now();
            network_update();
            // Only the update is timed, not the sleep, so the bound below applies to one step of
            // the join.
            slowest = std::max(slowest, clock::now() - start);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const network_connect_report report = network_connect_progress();
        EXPECT_EQ(report.phase, r.ends);
        EXPECT_EQ(report.reason, r.reason);
        EXPECT_EQ(report.address, server.address());
        EXPECT_EQ(network_connected, r.ends == CONNECT_SUCCEEDED);
        EXPECT_LT(slowest, std::chrono::milliseconds(100));
        EXPECT_EQ(lists_shown, 0);
        EXPECT_EQ(centre_message.duration, 0.0f);
        // Both calls run however the join ended, so the next row starts idle and without a
        // connection.
        network_connect_cancel();
        network_disconnect();
    }
    network_hooks.show_server_list = nullptr;
}

TEST_F(NetworkThreaded, a_cancelled_join_leaves_nothing_running)
{
    testserver_options o;
    o.opening = {};
    server_thread& server = serve(o);
    ASSERT_TRUE(network_connect_start(server.address()));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // Stops at the connected flag and not at CONNECT_SUCCEEDED, so the cancel below hits a join
    // that is still in progress.
    while (!network_connected && std::chrono::steady_clock::now() < deadline)
        network_update();
    ASSERT_TRUE(network_connected) << "accepted, still in its first second";
    network_connect_cancel();
    EXPECT_EQ(network_connect_progress().phase, CONNECT_IDLE);
    EXPECT_FALSE(network_connected);
    // Fifty further updates give a leftover join step the chance to run, if the cancel had missed
    // one.
    for (int i = 0; i < 50; i++)
        network_update();
    EXPECT_EQ(network_connect_progress().phase, CONNECT_IDLE) << "no later step revives it";
    EXPECT_FALSE(network_connect_start("127.0.0.1:1")) << "no address, nothing started";
    EXPECT_EQ(network_connect_progress().phase, CONNECT_IDLE);
}

// Keys, buttons, tool, position and orientation go out only on change and only once joined.
TEST_F(NetworkThreaded, changes_are_sent_once_joined_within_their_limits)
{
    testserver_options o;
    o.opening = {};
    server_thread& server = serve(o);
    ASSERT_EQ(network_connect(server.address()), 1);
    gamestate_set_clock([] { return fake_now; });
    fake_now = 100;
    player_record& me = players[local_player_id];
    me.team = 0;
    me.alive = 1;
    me.tool = TOOL_GUN;
    me.keys = KEY_BIT_FORWARD;
    me.position = {10, 20, 30};
    me.orientation = {1, 0, 0};
    network_update();
    // The player is alive with a key held, so the missing joined flag is what keeps the packet
    // back.
    EXPECT_TRUE(server.wait_for(PACKET_KEYS, 1, SHORT_WAIT_MS).empty()) << "not joined yet";

    network_joined = true;
    const auto keys = server.wait_for(PACKET_KEYS);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0], (bytes{3, local_player_id, KEY_BIT_FORWARD}));
    ASSERT_EQ(server.wait_for(PACKET_TOOL_SELECT).size(), 1u);
    const auto position = server.wait_for(PACKET_POSITION);
    ASSERT_EQ(position.size(), 1u);
    // The two last axes change places and the height is turned over: {10, 20, 30} goes out with 30
    // second and 63 - 20 = 43 third.
    EXPECT_EQ(position[0], packet_encode(packet_position{.position = {10, 30, 43}}));
    const auto orientation = server.wait_for(PACKET_ORIENTATION);
    ASSERT_EQ(orientation.size(), 1u);

    // Sprinting holds the button change back until sprint is released.
    me.keys = KEY_BIT_SPRINT;
    me.buttons = BUTTON_BIT_PRIMARY;
    me.position = {10.05f, 20, 30};  // moved less than 0.1
    fake_now = 102;
    network_update();
    EXPECT_TRUE(server.wait_for(PACKET_BUTTONS, 1, SHORT_WAIT_MS).empty());
    // Releasing sprint is enough: the button has been down since the earlier step, and its change
    // goes out with the next update.
    me.keys = 0;
    const auto buttons = server.wait_for(PACKET_BUTTONS);
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_EQ(buttons[0], (bytes{4, local_player_id, BUTTON_BIT_PRIMARY}));
    // The one packet found is the report from time 100; a second would mean that the move of 0.05
    // was sent.
    EXPECT_EQ(server.wait_for(PACKET_POSITION, 2, SHORT_WAIT_MS).size(), 1u) << "a small move is not sent";

    // A quarter-degree turn is too small; a one-degree turn after 1/120 s goes out.
    me.orientation = {std::cos(0.0044f), std::sin(0.0044f), 0};
    fake_now = 102.1;
    EXPECT_EQ(server.wait_for(PACKET_ORIENTATION, 2, SHORT_WAIT_MS).size(), 1u);
    me.orientation = {std::cos(0.0175f), std::sin(0.0175f), 0};
    EXPECT_EQ(server.wait_for(PACKET_ORIENTATION, 2).size(), 2u);
}

// A server may forget the player's facing, place and tool at a spawn or a new map: after
// either, every report goes out again although nothing changed on our side.
TEST_F(NetworkThreaded, spawn_and_map_start_report_everything_again)
{
    testserver_options o;
    o.opening = {};
    server_thread& server = serve(o);
    ASSERT_EQ(network_connect(server.address()), 1);
    // network_dispatch needs the spawn and map start handlers in place for the packets below to
    // have an effect.
    handlers_init();
    gamestate_set_clock([] { return fake_now; });
    fake_now = 100;
    const packet_spawn spawn{.player = local_player_id, .weapon = WEAPON_RIFLE, .team = 0, .position = {256, 256, 30},
                             .name = "Me"};
    // Gives the totals for position, orientation, tool and block colour, in that order. They count
    // from the start of the server, so going from {1, 1, 1, 1} to {2, 2, 2, 2} means one new
    // report of each kind.
    const auto reports = [&](std::size_t count) {
        std::vector<std::size_t> seen;
        for (uint8_t id : {PACKET_POSITION, PACKET_ORIENTATION, PACKET_TOOL_SELECT, PACKET_BLOCK_COLOR})
            seen.push_back(server.wait_for(id, count, 1000).size());
        return seen;
    };
    network_dispatch(packet_encode(spawn));
    players[local_player_id].alive = 1;
    ASSERT_EQ(reports(1), (std::vector<std::size_t>{1, 1, 1, 1}));
    fake_now = 100.5;  // within the position interval of the last report
    network_dispatch(packet_encode(spawn));
    EXPECT_EQ(reports(2), (std::vector<std::size_t>{2, 2, 2, 2})) << "after the second spawn";
    // A map start frees all player slots and clears the joined flag, so both are set again by hand
    // below before anything can be reported.
    network_dispatch(packet_encode(packet_map_start{.size = 0, .has_crc = false, .crc = 0, .name = ""}));
    // As the next spawn would, without resetting the record itself.
    network_joined = true;
    players[local_player_id].alive = 1;
    EXPECT_EQ(reports(3), (std::vector<std::size_t>{3, 3, 3, 3})) << "after a map start";
    // Asking for a fourth packet keeps the client running for the whole short wait, which would
    // expose a report that repeats.
    EXPECT_EQ(server.wait_for(PACKET_ORIENTATION, 4, SHORT_WAIT_MS).size(), 3u) << "and only once";
}

// A shot reports a button change right before it, and the frame's sends that follow share
// the last-sent value: the server hears each change once.
TEST_F(NetworkThreaded, a_shot_and_the_frame_report_one_button_change_once)
{
    testserver_options o;
    o.opening = {};
    server_thread& server = serve(o);
    ASSERT_EQ(network_connect(server.address()), 1);
    // The shot is worked out against game_map, so the map is emptied to keep blocks left by an
    // earlier test out of its way.
    reset_game_map_empty();
    gamestate_set_clock([] { return fake_now; });
    fake_now = 100;
    player_record& me = players[local_player_id];
    me.connected = me.alive = 1;
    me.team = 0;
    me.tool = TOOL_GUN;
    me.weapon = WEAPON_RIFLE;
    me.position = me.view_position = {256, 30, 256};
    me.orientation = {1, 0, 0};
    network_joined = true;
    // Waits until the first reports are out, so the button press that follows is a change of its
    // own.
    ASSERT_EQ(server.wait_for(PACKET_ORIENTATION).size(), 1u);

    me.buttons = BUTTON_BIT_PRIMARY;
    player_input in;
    in.connected = true;
    world_outbox out;
    // The shot sends nothing itself: it leaves its packets in the outbox, and the loop below
    // passes them on in order. That puts the button change ahead of the frame's own sends, which
    // start with the next network_update.
    weapons_shoot({players, game_map}, me, in, out);
    for (const packet_request& p : out.packets)
        network_send(p.id, p.payload);
    // Two are asked for although one is expected, so the frame's sends run for the whole short
    // wait and a repeated press would be caught.
    const auto pressed = server.wait_for(PACKET_BUTTONS, 2, SHORT_WAIT_MS);
    ASSERT_EQ(pressed.size(), 1u);
    EXPECT_EQ(pressed[0], (bytes{PACKET_BUTTONS, local_player_id, BUTTON_BIT_PRIMARY}));
    me.buttons = 0;
    // The total of two is the press from before plus this release; a third would be a duplicate.
    const auto released = server.wait_for(PACKET_BUTTONS, 3, SHORT_WAIT_MS);
    ASSERT_EQ(released.size(), 2u);
    EXPECT_EQ(released[1], (bytes{PACKET_BUTTONS, local_player_id, 0}));
    // Tracers and particles live in global pools, so what the shot left there is cleared for later
    // tests.
    empty_pool(tracer_pool);
    empty_pool(particle_pool);
}

// A second server knows nothing of what the first was told.
TEST_F(NetworkThreaded, a_new_connection_hears_the_keys_again)
{
    player_record& me = players[local_player_id];
    for (int connection = 0; connection < 2; connection++) {
        testserver_options o;
        o.opening = {};
        // A fresh server starts with an empty record, so one keys packet is expected in both
        // rounds. The key bits do not change between them, so the second round passes only if the
        // last-sent values are forgotten with the old connection.
        server_thread& server = serve(o);
        ASSERT_EQ(network_connect(server.address()), 1);
        me.team = 0;
        me.alive = 1;
        me.keys = KEY_BIT_FORWARD;
        network_joined = true;
        EXPECT_EQ(server.wait_for(PACKET_KEYS).size(), 1u) << "connection " << connection;
        network_disconnect();
    }
}

}  // namespace

namespace {

TEST(TestServerScenario, lines_become_timed_packets)
{
    // Five lines give four events, since the comment line yields none. They come out sorted by
    // time, so the disconnect at 2.0 moves from first to last, and its \r\n ending is accepted.
    std::vector<scenario_event> events;
    std::string error;
    ASSERT_TRUE(scenario_parse("# opening done\n"
                               "2.0 disconnect 4\r\n"
                               "0.5 PacketChat player=255 type=2 text=\"two words\"\n"
                               "1 raw 1b 00 ff 80 00\n"
                               "1.5 map\n",
                               events, error))
        << error;
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].time, 0.5);
    // The fields follow the packet id 17, and the text is closed by a zero byte.
    EXPECT_EQ(events[0].packet, (bytes{17, 255, 2, 't', 'w', 'o', ' ', 'w', 'o', 'r', 'd', 's', 0}));
    // The raw digits are the whole packet, id included: 1b is 27.
    EXPECT_EQ(events[1].packet, (bytes{27, 0, 0xFF, 0x80, 0}));
    EXPECT_TRUE(events[2].resend_map);
    EXPECT_TRUE(events[3].disconnect);
    EXPECT_EQ(events[3].reason, 4u);

    // The faults are, in turn, an unknown packet name, a time that is not a number, an odd count
    // of hex digits, and a field without a value.
    for (const char* bad : {"1.0 PacketNoSuch a=1\n", "soon PacketChat\n", "1 raw 1ff\n", "1 PacketChat text\n"}) {
        std::vector<scenario_event> none;
        EXPECT_FALSE(scenario_parse(bad, none, error)) << bad;
    }
}

}  // namespace

namespace {

// Feeds encoded state data straight to its reader, with the game state reset before each test. The
// packet builder makes payloads of a chosen length, so a message can be cut short or padded as a
// case needs.
class StateDataHandler : public ::testing::Test {
protected:
    void SetUp() override { gamestate_reset(); }

    // The reader expects the payload alone, so the id byte at the front is skipped.
    static void receive(const bytes& packet) { read_PacketStateData(std::span(packet).subspan(1)); }

    static bytes state(uint8_t mode, std::size_t length)
    {
        packet_state_data s;
        s.player = 9;
        s.fog = {255, 0, 51};
        s.team_color = {{{1, 2, 3}, {4, 5, 6}}};
        s.team_name = {"ABCDEFGHIJ", "Green"};
        s.mode = mode;
        s.ctf.capture_limit = 7;
        s.tc.count = 2;
        bytes b = packet_encode(s);
        // length counts the payload and the extra one is the id byte. Resizing cuts a longer
        // encoding or pads a shorter one with zeros.
        b.resize(length + 1, 0);
        return b;
    }
};

TEST_F(StateDataHandler, sets_teams_fog_player_and_counters)
{
    // The clip of 30 and the reserve of 120 expected below follow from this weapon, so it has to
    // be in the slot before the message arrives.
    players[9].weapon = WEAPON_SMG;
    players[9].block_color = {1, 1, 1};
    // These flags and the message time start out set, so the checks below show that the handler
    // clears them.
    local_counters.reloading = true;
    map_loading = true;
    centre_message.duration = 5;
    receive(state(MODE_CTF, 83));
    EXPECT_STREQ(teams[0].name.data(), "ABCDEFGHIJ") << "ten characters kept whole";
    EXPECT_EQ(teams[1].color, (std::array<uint8_t, 3>{4, 5, 6}));
    EXPECT_EQ(local_player_id, 9);
    EXPECT_FLOAT_EQ(fog_color.r, 1.0f);
    // The fog bytes are scaled to the range 0 to 1: 255 becomes 1.0 and 51 / 255 is 0.2.
    EXPECT_FLOAT_EQ(fog_color.b, 0.2f);
    EXPECT_EQ(game_mode_state.ctf.capture_limit, 7);
    EXPECT_EQ(local_counters.health, 100);
    EXPECT_EQ(local_counters.blocks, 50);
    EXPECT_EQ(local_counters.grenades, 3);
    EXPECT_EQ(local_counters.clip, 30);
    EXPECT_EQ(local_counters.reserve, 120);
    EXPECT_FALSE(local_counters.reloading);
    EXPECT_EQ(players[9].block_color, DEFAULT_BLOCK_COLOR);
    EXPECT_FALSE(map_loading);
    EXPECT_EQ(centre_message.duration, 0.0f);
}

TEST_F(StateDataHandler, unknown_mode_and_oversized_territory_table_keep_the_mode_data)
{
    receive(state(MODE_CTF, 83));
    receive(state(5, 83));
    EXPECT_EQ(game_mode_state.mode, 5) << "the mode byte is stored";
    EXPECT_EQ(game_mode_state.ctf.capture_limit, 7) << "the previous data stays";

    receive(state(MODE_CTF, 83));
    bytes tc = state(MODE_TC, 240);
    // The payload offset 31 is the territory count: 1 byte of player id, 3 of fog, 6 of team
    // colours, 20 of names and 1 of mode come before it. The added 1 is for the packet id. A count
    // of 17 is more than the handler takes.
    tc[1 + 31] = 17;
    receive(tc);
    EXPECT_EQ(game_mode_state.mode, MODE_CTF) << "refused whole";
    EXPECT_EQ(local_player_id, 9) << "the rest of the message still applies";

    // The count here is the valid 2, so it is the payload of 83 bytes that cannot hold the
    // territory data.
    receive(state(MODE_TC, 83));
    EXPECT_EQ(game_mode_state.mode, MODE_CTF) << "too short for territory control: dropped";
}

}  // namespace
