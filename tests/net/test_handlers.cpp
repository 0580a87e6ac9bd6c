/*
 * Feeds encoded packets to the client's message dispatcher and checks what they leave in the
 * global game state, the text channels and the outbox. Handlers write players, counters, camera
 * and mode state directly, but only queue chat lines and sounds; the receive helper then drains
 * the lines into the channels, while tests about queueing dispatch by hand and look at the outbox
 * first. Since this state is global, the fixture rebuilds it before each of its tests and puts
 * time under a fake clock. The scenario parser test stands apart and needs no game state.
 */
#include "net/handlers.h"

#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "world/camera.h"
#include "world/feedback.h"
#include "world/gamestate.h"
#include "base/log.h"
#include "net/network.h"
#include "protocol/packets.h"
#include "testserver.h"
#include "ui/chat.h"

namespace {

// Lives at namespace scope so that the clock lambda in SetUp can read it without a capture. A test
// moves time simply by assigning to it.
double fake_time = 0;
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr uint32_t BLUE_TEXT = 0xB3752C;   // teams[0].color (44, 117, 179), red in the low byte
constexpr uint32_t GREEN_TEXT = 0x2CB389;  // teams[1].color (137, 179, 44)

// Two teams, the local player in slot 0 on team 0 and three remote players.
class Handlers : public ::testing::Test {
protected:
    // The reset has to come first: the teams, names and slots written below are built on the state
    // it leaves. The clock is installed before time is set to 10, so a receipt time of 0 in a test
    // means that nothing was stamped.
    void SetUp() override
    {
        gamestate_reset();
        gamestate_set_clock([] { return fake_time; });
        fake_time = 10;
        camera_mode = CAMERA_OVERVIEW;
        network_joined = false;
        network_state_received = true;  // a game in progress: arrivals are announced
        handlers_init();
        teams[0] = {{"Blue"}, {44, 117, 179}};
        teams[1] = {{"Green"}, {137, 179, 44}};
        local_player_id = 0;
        place(0, "Me", 0);
        place(1, "Alice", 0);
        place(2, "Bob", 1);
        place(3, "Watcher", TEAM_SPECTATOR);
        // Emptied last, so that lines or sounds left queued by an earlier test cannot be drained
        // into this one's channels.
        network_outbox() = {};
    }
    void TearDown() override
    {
        gamestate_set_clock(nullptr);
        network_set_disconnect_reason("");  // a reason left behind would show at another test's disconnect
    }

    // Name and team must be written after the slot reset, which would otherwise be free to
    // overwrite them. The alive flag is not set here: tests such as kill_kind_above_six_is_ignored
    // count on the reset leaving the slot alive. A name too long for its array is cut and still
    // terminated by snprintf.
    static void place(uint8_t slot, const char* name, uint8_t team)
    {
        player_reset_slot(slot);
        std::snprintf(players[slot].name.data(), players[slot].name.size(), "%s", name);
        players[slot].team = team;
    }

    // As the frame loop does it: the message, then the lines it queued into the channels.
    template <class T>
    static void receive(const T& message)
    {
        // The encoded form is one id byte followed by the payload, so this takes the same route
        // through the dispatcher as bytes from a connection.
        network_dispatch(packet_encode(message));
        chat_add_all(network_outbox().chat_lines);
    }

    // Entry 1 is the newest line of a channel and entry 2 the one before it, so this sees only the
    // last line added. A channel that was cleared or never written gives an empty string.
    static std::string line(int channel) { return text_channel[channel][1].text.data(); }
    static uint32_t line_color(int channel) { return text_channel[channel][1].color; }
};

// --- kills ---

TEST_F(Handlers, kill_feed_text_and_colour_by_kind_and_team)
{
    // Kinds 0 to 3 name both players and a cause, while 4 to 6 are things a player does to himself
    // and name only him. The colour follows the killer's team unless the local player is killer or
    // victim, which gives red.
    struct kill_case {
        uint8_t killer, victim, kind;
        const char* text;  // nullptr: no line
        uint32_t color;
    } cases[] = {
        {1, 2, 0, "Alice killed Bob (Rifle)", BLUE_TEXT},
        {2, 1, 1, "Bob killed Alice (Headshot)", GREEN_TEXT},
        {1, 2, 2, "Alice killed Bob (Spade)", BLUE_TEXT},
        {2, 1, 3, "Bob killed Alice (Grenade)", GREEN_TEXT},
        {1, 1, 4, "Alice fell too far", BLUE_TEXT},
        {2, 2, 5, "Bob changed teams", GREEN_TEXT},
        {1, 1, 6, "Alice changed weapons", BLUE_TEXT},
        {0, 2, 0, "Me killed Bob (SMG)", TEXT_RED},  // the local killer wins over the team colour
        {2, 0, 1, "Bob killed Me (Headshot)", TEXT_RED},
        {3, 1, 0, nullptr, 0},  // a spectator's kill is not shown
    };
    for (const kill_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "killer " << int(c.killer) << " kind " << int(c.kind));
        // Without this the row that expects no line would find the line of the row before it.
        text_channel[CHANNEL_KILLFEED].fill(text_line{});
        // Kind 0 takes its cause from the killer's weapon: Alice still has the rifle and gives
        // "(Rifle)", while slot 0 with this weapon gives "(SMG)".
        players[0].weapon = WEAPON_SMG;
        receive(packet_kill{.victim = c.victim, .killer = c.killer, .kind = c.kind, .respawn = 5});
        EXPECT_EQ(line(CHANNEL_KILLFEED), c.text ? c.text : "");
        if (c.text) {
            EXPECT_EQ(line_color(CHANNEL_KILLFEED), c.color);
        }
        EXPECT_EQ(line(CHANNEL_CHAT), "") << "kills stay out of the chat";
    }
}

TEST_F(Handlers, kill_clears_the_victim_and_scores_only_a_different_killer)
{
    // Keys and buttons start out held, so the zeros checked below can only come from the kill.
    players[2].keys = KEY_BIT_FORWARD;
    players[2].buttons = BUTTON_BIT_PRIMARY;
    receive(packet_kill{.victim = 2, .killer = 1, .kind = 0, .respawn = 5});
    EXPECT_EQ(players[2].alive, 0);
    EXPECT_EQ(players[2].keys, 0);
    EXPECT_EQ(players[2].buttons, 0);
    EXPECT_EQ(players[1].score, 1);
    // Killer and victim are the same slot here, so the score must stay at the 1 earned by the kill
    // before.
    receive(packet_kill{.victim = 1, .killer = 1, .kind = 4, .respawn = 5});
    EXPECT_EQ(players[1].score, 1) << "a fall is not a point";
}

TEST_F(Handlers, kill_kind_above_six_is_ignored)
{
    // Seven is the first kind past the known ones. The whole message has to be dropped, not just
    // its text: the victim lives, the killer scores nothing and the feed stays empty.
    receive(packet_kill{.victim = 2, .killer = 1, .kind = 7, .respawn = 5});
    EXPECT_EQ(players[2].alive, 1);
    EXPECT_EQ(players[1].score, 0);
    EXPECT_EQ(line(CHANNEL_KILLFEED), "");
}

// The kill marker shows when the server says that we killed somebody else, at that moment.
TEST_F(Handlers, only_our_kill_of_another_player_times_the_kill_marker)
{
    struct {
        uint8_t killer, victim, kind;
        bool ours;
    } cases[] = {
        {0, 2, 0, true},
        {0, 1, 3, true},    // a grenade kill counts too
        {2, 1, 0, false},   // somebody else's kill
        {2, 0, 1, false},   // our death
        {0, 0, 4, false},   // our fall
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "killer " << int(c.killer) << " victim " << int(c.victim));
        // Each row starts from the defaults, which must hold FEEDBACK_NEVER in both times.
        // Otherwise the 50 stamped by the first row would still be there when a row that is not
        // ours is checked.
        combat_feedback = {};
        fake_time = 50;
        receive(packet_kill{.victim = c.victim, .killer = c.killer, .kind = c.kind, .respawn = 5});
        EXPECT_EQ(combat_feedback.kill_time, c.ours ? 50.0f : FEEDBACK_NEVER);
        EXPECT_EQ(combat_feedback.hit_time, FEEDBACK_NEVER) << "the hit marker follows our own reports only";
    }
}

TEST_F(Handlers, local_death_starts_the_falling_camera_away_from_the_killer)
{
    // Killer and camera differ only in x, 100 against 110, so "away from the killer" means a
    // positive x velocity. The camera position is set by hand because it stands for where the
    // victim was.
    players[2].position = {100, 30, 200};
    camera_mode = CAMERA_FIRST_PERSON;
    camera_position = {110, 30, 200};
    fake_time = 42;
    receive(packet_kill{.victim = 0, .killer = 2, .kind = 1, .respawn = 7});
    EXPECT_EQ(camera_mode, CAMERA_FALLING);
    EXPECT_GT(death_velocity.x, 0.0f) << "flies away from the killer";
    EXPECT_EQ(local_counters.countdown_shown, 255);
    EXPECT_EQ(local_counters.respawn_delay, 7);
    EXPECT_EQ(local_counters.death_time, 42.0f);
    EXPECT_EQ(local_counters.damage_time, 42.0f);
    // The two values are the killer's x and z in world space, where y is the height. They match
    // the ground plane x and y that a damage message carries in protocol space.
    EXPECT_EQ(local_counters.damage_source, glm::vec2(100, 200)) << "the killer's world x and z";
    EXPECT_EQ(players[0].alive, 0);
}

TEST_F(Handlers, kills_of_free_slots_write_the_fields_without_harm)
{
    // Neither slot was placed by the fixture. The handler does not ask whether a slot is in use,
    // so the player array must have an element for slot numbers this high.
    receive(packet_kill{.victim = 250, .killer = 251, .kind = 0, .respawn = 0});
    EXPECT_EQ(players[250].alive, 0);
    EXPECT_EQ(players[251].score, 1);
    // A free slot as the killer must not stop the local death: the camera still has to change to
    // falling.
    receive(packet_kill{.victim = 0, .killer = 252, .kind = 0, .respawn = 0});
    EXPECT_EQ(camera_mode, CAMERA_FALLING);
}

// --- slots ---

TEST_F(Handlers, spawn_announces_a_new_player_once)
{
    // Protocol space has z pointing down and world space has y pointing up, with world y = 63 - z.
    // The position {10, 20, 33} therefore becomes (10, 63 - 33, 20) = (10, 30, 20) below.
    receive(packet_spawn{.player = 9, .weapon = WEAPON_SHOTGUN, .team = 1, .position = {10, 20, 33}, .name = "Newcomer"});
    EXPECT_EQ(line(CHANNEL_CHAT), "Newcomer joined the Green team");
    EXPECT_EQ(line_color(CHANNEL_CHAT), TEXT_RED);
    const player_record& p = players[9];
    EXPECT_EQ(p.position, glm::vec3(10, 30, 20));
    // A fresh spawn gets its facing from its team: team 1 looks towards negative x.
    EXPECT_EQ(p.orientation, glm::vec3(-1, 0, 0));
    EXPECT_EQ(p.tool, TOOL_GUN);
    // The spawn message carries no ammunition, so clip and reserve come from the weapon: 6 and 48
    // for the shotgun.
    EXPECT_EQ(p.clip, 6);
    EXPECT_EQ(p.reserve, 48);
    EXPECT_EQ(p.block_color, DEFAULT_BLOCK_COLOR);
    text_channel[CHANNEL_CHAT].fill(text_line{});
    // A death leaves the slot occupied, unlike a disconnect. That is the difference that keeps the
    // second spawn from being announced as an arrival.
    receive(packet_kill{.victim = 9, .killer = 9, .kind = 4, .respawn = 5});
    receive(packet_spawn{.player = 9, .weapon = WEAPON_SHOTGUN, .team = 1, .position = {10, 20, 33}, .name = "Newcomer"});
    EXPECT_EQ(line(CHANNEL_CHAT), "") << "a respawn is not a join";
    EXPECT_EQ(players[9].alive, 1);
}

// A server lists the players already in the game before our own state data; they are not
// arrivals, and their team names are not known yet. Players after it are.
TEST_F(Handlers, players_listed_before_the_state_data_are_not_announced)
{
    network_state_received = false;
    receive(packet_player_info{.player = 12, .team = 0, .weapon = WEAPON_SMG, .name = "Veteran"});
    receive(packet_spawn{.player = 13, .weapon = WEAPON_RIFLE, .team = 1, .position = {10, 20, 33}, .name = "Old"});
    EXPECT_EQ(line(CHANNEL_CHAT), "");
    EXPECT_STREQ(players[12].name.data(), "Veteran") << "the slot is still filled";
    network_state_received = true;
    receive(packet_spawn{.player = 14, .weapon = WEAPON_RIFLE, .team = 1, .position = {10, 20, 33}, .name = "Late"});
    EXPECT_EQ(line(CHANNEL_CHAT), "Late joined the Green team");
}

TEST_F(Handlers, local_spawn_picks_the_camera_by_team)
{
    // The team is signed here because the spawn message sends a spectator as -1. The headings are
    // about a quarter and three quarters of a turn in radians (4.71225 is 3 times 1.57075), so the
    // two teams face each other.
    struct spawn_case {
        int8_t team;
        int mode;
        float heading;
    } cases[] = {{0, CAMERA_FIRST_PERSON, 1.57075f}, {1, CAMERA_FIRST_PERSON, 4.71225f}, {-1, CAMERA_SPECTATOR, 4.71225f}};
    for (const spawn_case& c : cases) {
        SCOPED_TRACE(int(c.team));
        // These are put back in each round, since the values left by one spawn would let the next
        // row pass without its handler doing anything.
        camera_mode = CAMERA_OVERVIEW;
        camera_rot_x = 0;
        network_joined = false;
        local_counters = {};
        receive(packet_spawn{.player = 0, .weapon = WEAPON_RIFLE, .team = c.team, .position = {256, 100, 20}, .name = "Me"});
        EXPECT_EQ(camera_mode, c.mode);
        EXPECT_EQ(camera_rot_y, c.heading);
        EXPECT_EQ(camera_rot_x, 1.57075f);
        EXPECT_TRUE(network_joined);
        EXPECT_EQ(local_counters.health, 100);
        EXPECT_EQ(local_counters.clip, 10);
        EXPECT_EQ(local_counters.reserve, 50);
        EXPECT_EQ(local_counters.previous_tool, TOOL_GUN);
    }
    // This runs after the loop and so sees the last row, which has to stay the spectator's. Its
    // height is 63 - 20 = 43, and protocol y = 100 ends up as world z.
    EXPECT_EQ(camera_position, glm::vec3(256, 43, 100)) << "the spectator starts at the spawn";
}

TEST_F(Handlers, player_info_resets_the_slot_from_the_packet)
{
    // Leftovers of a former occupant: the message carries neither velocity nor keys, so only a
    // full reset of the slot can clear them.
    players[12].velocity = {1, 1, 1};
    players[12].keys = KEY_BIT_SPRINT;
    // The name has 19 characters and a slot keeps 16, so "AVeryLongNameIndeed" loses its last
    // three. The chat line must show the cut form as well.
    receive(packet_player_info{.player = 12, .team = 0, .weapon = WEAPON_SMG, .tool = TOOL_SPADE, .score = 17,
                               .color = {1, 2, 3}, .name = "AVeryLongNameIndeed"});
    const player_record& p = players[12];
    EXPECT_EQ(line(CHANNEL_CHAT), "AVeryLongNameInd joined the Blue team");
    EXPECT_STREQ(p.name.data(), "AVeryLongNameInd");
    EXPECT_EQ(p.velocity, glm::vec3(0));
    EXPECT_EQ(p.keys, 0);
    EXPECT_EQ(p.score, 17);
    EXPECT_EQ(p.tool, TOOL_SPADE);
    EXPECT_EQ(p.block_color, (std::array<uint8_t, 3>{1, 2, 3}));
    // Ammunition is not in this message either; 30 is the SMG's full clip.
    EXPECT_EQ(p.clip, 30);
    EXPECT_TRUE(p.alive && p.connected);
}

TEST_F(Handlers, player_gone_frees_the_slot_and_says_so)
{
    players[2].score = 5;
    receive(packet_player_gone{.player = 2});
    EXPECT_EQ(line(CHANNEL_CHAT), "Bob disconnected");
    EXPECT_FALSE(players[2].alive || players[2].connected);
    EXPECT_EQ(players[2].score, 0);
}

// --- movement ---

std::vector<uint8_t> states_packet(int record_size, const std::vector<player_state_record>& records)
{
    // The record size chooses the layout but is not itself sent; the receiver has to work it out
    // from the payload length. A 24-byte record is six floats and takes its slot from its place in
    // the list, while the 25-byte one puts a slot byte in front.
    packet_player_states m;
    m.record_size = record_size;
    m.records = records;
    return packet_encode(m);
}

TEST_F(Handlers, player_states_of_600_bytes_are_25_records_by_slot)
{
    // 600 divides by both sizes; the 24-byte form wins, so record i is slot i.
    std::vector<player_state_record> records(25);
    // With z = 60 the world height is 63 - 60 = 3, so slot i should end at (i, 3, 50). The
    // protocol orientation {0, 1, 0} likewise becomes world (0, 0, 1).
    for (int i = 0; i < 25; i++)
        records[i] = {uint8_t(i), {float(i), 50, 60}, {0, 1, 0}};
    // Known starting points let the checks tell a slot that was moved from one that was skipped.
    // Slot 24 is also marked as not connected, to be passed over although the message has a record
    // for it.
    players[2].position = {0, 0, 0};
    players[24].position = {0, 0, 0};
    players[24].connected = 0;
    players[0].position = {7, 7, 7};
    const auto packet = states_packet(24, records);
    // One id byte plus 25 records of 24 bytes. The 600 bytes could equally be 24 records of 25,
    // and the test only means something at such a length, so it stops here if the size is
    // different.
    ASSERT_EQ(packet.size(), 601u);
    network_dispatch(packet);
    EXPECT_EQ(players[2].position, glm::vec3(2, 3, 50));
    EXPECT_EQ(players[2].orientation, glm::vec3(0, 0, 1));
    EXPECT_EQ(players[1].position, glm::vec3(1, 3, 50));
    EXPECT_EQ(players[0].position, glm::vec3(7, 7, 7)) << "the local player moves itself";
    EXPECT_EQ(players[24].position, glm::vec3(0)) << "a free slot is skipped";
}

TEST_F(Handlers, player_states_25_byte_records_name_their_slot)
{
    players[2].position = {0, 0, 0};
    players[1].alive = 0;
    // Two named records make 50 bytes, which 24 does not divide, so the length alone settles the
    // form. Slot 2 comes before slot 1 to show that the byte counts and not the order. Its z = 7
    // gives the height 63 - 7 = 56.
    network_dispatch(states_packet(25, {{2, {5, 6, 7}, {1, 0, 0}}, {1, {9, 9, 9}, {1, 0, 0}}}));
    EXPECT_EQ(players[2].position, glm::vec3(5, 56, 6));
    EXPECT_EQ(players[1].position, glm::vec3(0)) << "the dead are skipped";
}

TEST_F(Handlers, player_state_within_a_tenth_changes_only_the_orientation)
{
    players[2].position = {10, 40, 20};
    // The two empty records are there only to bring the third to index 2, its slot in this form.
    // Its position is (10.05, 40, 20) in world space, 0.05 from where Bob stands, so the position
    // is left alone and only the facing changes.
    network_dispatch(states_packet(24, {{0, {}, {}}, {1, {}, {}}, {2, {10.05f, 20, 23}, {0, 0, -1}}}));
    EXPECT_EQ(players[2].position, glm::vec3(10, 40, 20));
    // Protocol z points down, so a direction of -1 along it is straight up in world space.
    EXPECT_EQ(players[2].orientation, glm::vec3(0, 1, 0));
    // Now x is 0.2 away, beyond the tenth, and the position is taken over.
    network_dispatch(states_packet(24, {{0, {}, {}}, {1, {}, {}}, {2, {10.2f, 20, 23}, {0, 0, -1}}}));
    EXPECT_FLOAT_EQ(players[2].position.x, 10.2f);
}

TEST_F(Handlers, keys_and_buttons_of_remote_players_and_the_local_jump)
{
    fake_time = 3;
    receive(packet_keys{.player = 2, .keys = KEY_BIT_FORWARD | KEY_BIT_JUMP});
    EXPECT_EQ(players[2].keys, KEY_BIT_FORWARD | KEY_BIT_JUMP);
    EXPECT_EQ(players[2].jump_request, 1);
    // The jump bit still raises the local player's jump request, although the keys as a whole are
    // not taken over.
    receive(packet_keys{.player = 0, .keys = KEY_BIT_JUMP | KEY_BIT_LEFT});
    EXPECT_EQ(players[0].keys, 0) << "the local keys are the local player's own";
    EXPECT_EQ(players[0].jump_request, 1);
    // Six of these eight bits mean nothing here. Only the two known buttons may be stored, and
    // each newly pressed one gets the current time.
    receive(packet_buttons{.player = 2, .buttons = 0xFF});
    EXPECT_EQ(players[2].buttons, BUTTON_BIT_PRIMARY | BUTTON_BIT_SECONDARY);
    EXPECT_EQ(players[2].primary_time, 3.0f);
    EXPECT_EQ(players[2].secondary_time, 3.0f);
    receive(packet_buttons{.player = 0, .buttons = 1});
    EXPECT_EQ(players[0].buttons, 0);
}

TEST(ScenarioPlayerStates, both_record_forms_carry_the_named_slots)
{
    std::vector<scenario_event> events;
    std::string error;
    // A record reads slot:position:orientation, and semicolons separate records. The test stops if
    // parsing fails, because the events are indexed below.
    ASSERT_TRUE(scenario_parse("0 PacketPlayerStates form=24 records=2:1,2,3:0,1,0\n"
                               "1 PacketPlayerStates form=25 records=7:4,5,6:1,0,0;9:1,1,1:0,0,1\n",
                               events, error))
        << error;
    packet_player_states by_slot, named;
    // The reader expects the payload alone, so the id byte at the front is skipped.
    ASSERT_TRUE(packet_read(std::span(events[0].packet).subspan(1), by_slot));
    ASSERT_TRUE(packet_read(std::span(events[1].packet).subspan(1), named));
    // Form 24 has no slot field, so a record for slot 2 must be preceded by records for 0 and 1.
    // The count is asserted before index 2 is read.
    ASSERT_EQ(by_slot.records.size(), 3u) << "slots 0 and 1 travel as zeros";
    EXPECT_EQ(by_slot.records[2].position, glm::vec3(1, 2, 3));
    EXPECT_EQ(by_slot.records[2].orientation, glm::vec3(0, 1, 0));
    ASSERT_EQ(named.record_size, 25);
    ASSERT_EQ(named.records.size(), 2u);
    // Named records keep the order in which the text lists them, and no gaps are filled in between
    // 7 and 9.
    EXPECT_EQ(named.records[1].player, 9);
    EXPECT_EQ(named.records[0].position, glm::vec3(4, 5, 6));
}

// --- objectives ---

TEST_F(Handlers, sector_names_on_the_8_by_8_grid)
{
    // The map is 512 units wide, so a sector is 64: x = 130 falls in column 2, which is C, and y =
    // 260 in row 4, written as 5. The rows at 63.9 and 64 sit on either side of a boundary. NaN
    // and huge values must be dealt with before any conversion to an integer, which C++ leaves
    // undefined for them.
    struct sector_case {
        float x, y;
        const char* name;
    } cases[] = {
        {130, 260, "C5"}, {0, 0, "A1"}, {63.9f, 64, "A2"}, {511.9f, 511.9f, "H8"},
        {-5, 900, "A8"},  // off the map: the edge sector
        {NaN, 1e30f, "A8"},
    };
    for (const sector_case& c : cases) {
        const auto s = handlers_sector_name(c.x, c.y);
        // The result is exactly two characters with no terminator, so the string is built from the
        // range and not from a pointer.
        EXPECT_EQ(std::string(s.begin(), s.end()), c.name) << c.x << ", " << c.y;
    }
}

// A territory control game with two territories, of which index 1 lies in sector C5 and belongs to
// no team. A count of 2 makes index 2 the first one that handlers must refuse.
class TerritoryHandlers : public Handlers {
protected:
    void SetUp() override
    {
        // GoogleTest calls only the overriding SetUp, so the base one has to be called here. It
        // must run first, since its reset would undo the mode and the territories set below.
        Handlers::SetUp();
        game_mode_state.mode = MODE_TC;
        game_mode_state.tc.count = 2;
        game_mode_state.tc.territories[1] = {{130, 260, 40}, TEAM_SPECTATOR};
    }
};

TEST_F(TerritoryHandlers, won_territory_names_its_sector_and_a_win)
{
    receive(packet_territory_won{.territory = 1, .winning = 0, .team = 1});
    EXPECT_EQ(game_mode_state.tc.territories[1].team, 1);
    EXPECT_EQ(line(CHANNEL_CHAT), "Green have captured C5");
    // An ordinary capture writes a chat line only; the centre message is kept for the one that
    // wins the game.
    EXPECT_EQ(centre_message.duration, 0.0f);
    receive(packet_territory_won{.territory = 1, .winning = 1, .team = 0});
    EXPECT_STREQ(centre_message.text.data(), "Blue Team Wins!");
    EXPECT_EQ(centre_message.color, TEXT_RED);
    EXPECT_EQ(centre_message.duration, 5.0f);
}

TEST_F(TerritoryHandlers, indices_at_the_count_and_other_modes_are_refused)
{
    // Taken before the messages, so that the entry just past the count can be compared afterwards.
    const auto before = game_mode_state.tc;
    receive(packet_territory_won{.territory = 2, .winning = 1, .team = 0});
    receive(packet_object_place{.object = 2, .team = 0, .position = {1, 2, 3}});
    receive(packet_capture_progress{.territory = 2, .team = 0, .rate = 1, .progress = 0.5f});
    EXPECT_EQ(line(CHANNEL_CHAT), "");
    EXPECT_EQ(centre_message.duration, 0.0f);
    // An accepted message would have stamped the fixture's time of 10 here.
    EXPECT_EQ(capture_progress.receipt_time, 0.0f);
    EXPECT_EQ(game_mode_state.tc.territories[2].position, before.territories[2].position);
    // Index 1 is within the count, so from here on it is the mode alone that refuses the message.
    game_mode_state.mode = MODE_CTF;
    receive(packet_territory_won{.territory = 1, .winning = 0, .team = 1});
    EXPECT_EQ(game_mode_state.tc.territories[1].team, TEAM_SPECTATOR);
}

TEST_F(TerritoryHandlers, object_place_and_capture_progress_within_the_count)
{
    fake_time = 8;
    receive(packet_object_place{.object = 0, .team = 1, .position = {300, 20, 50}});
    // Territories stay in protocol space: the position is stored as sent, without the swap and
    // height change that players get.
    EXPECT_EQ(game_mode_state.tc.territories[0].position, glm::vec3(300, 20, 50));
    EXPECT_EQ(game_mode_state.tc.territories[0].team, 1);
    // The progress of 1.5 is limited to 1, but a negative rate is valid and kept as it is.
    receive(packet_capture_progress{.territory = 1, .team = 0, .rate = -2, .progress = 1.5f});
    EXPECT_EQ(capture_progress.territory, 1);
    EXPECT_EQ(capture_progress.progress, 1.0f) << "clamped";
    EXPECT_EQ(capture_progress.rate, -2.0f);
    EXPECT_EQ(capture_progress.receipt_time, 8.0f);
    // NaN passes through ordinary comparisons unnoticed, so it needs a defined result of its own:
    // 0.
    receive(packet_capture_progress{.territory = 1, .team = 0, .rate = 0, .progress = NaN});
    EXPECT_EQ(capture_progress.progress, 0.0f);
}

TEST_F(Handlers, intel_taken_dropped_and_scored_by_each_team)
{
    ctf_state& ctf = game_mode_state.ctf;
    receive(packet_intel_taken{.player = 2});  // Bob, team 1, takes the team-0 intel
    // Bit i of the flags says that intel i is being carried. Bob's team 1 takes intel 0, giving 1;
    // later Alice's team 0 takes intel 1, giving 2.
    EXPECT_EQ(ctf.intel_flags, 1);
    EXPECT_EQ(ctf.intel[0].carrier, 2);
    EXPECT_EQ(line(CHANNEL_CHAT), "Bob has the Blue Intel");
    receive(packet_intel_dropped{.player = 2, .position = {100, 200, 30}});
    EXPECT_EQ(ctf.intel_flags, 0);
    EXPECT_EQ(ctf.intel[0].position, glm::vec3(100, 200, 30)) << "kept in protocol space";
    EXPECT_EQ(line(CHANNEL_CHAT), "Bob has dropped the Blue Intel");
    receive(packet_intel_taken{.player = 1});
    EXPECT_EQ(ctf.intel_flags, 2);
    EXPECT_EQ(ctf.intel[1].carrier, 1);
    receive(packet_intel_scored{.player = 1, .winning = 0});
    // The point goes to the carrier's team and ten points to the player, while the intel named in
    // the line is the other team's.
    EXPECT_EQ(ctf.score, (std::array<uint8_t, 2>{1, 0}));
    EXPECT_EQ(players[1].score, 10);
    EXPECT_EQ(line(CHANNEL_CHAT), "Alice has captured the Green Intel");
    EXPECT_EQ(line_color(CHANNEL_CHAT), TEXT_RED);
    EXPECT_EQ(centre_message.duration, 0.0f);
}

TEST_F(Handlers, winning_capture_shows_the_winner_and_resets_both_scores)
{
    // Both scores start above zero so that the reset shows. The winner comes from the scoring
    // player's team, not from comparing the scores, in which Green is behind.
    game_mode_state.ctf.score = {9, 4};
    receive(packet_intel_scored{.player = 2, .winning = 1});
    EXPECT_STREQ(centre_message.text.data(), "Green Team Wins!");
    EXPECT_EQ(centre_message.duration, 5.0f);
    EXPECT_EQ(game_mode_state.ctf.score, (std::array<uint8_t, 2>{0, 0}));
}

TEST_F(Handlers, intel_events_of_a_spectator_or_in_territory_control_change_nothing)
{
    // Scores above zero and a winning flag make a wrongly accepted capture visible, because it
    // would reset them both. A spectator has no opposing intel to take, so the team must be
    // checked before it is used as an index.
    game_mode_state.ctf.score = {3, 4};
    receive(packet_intel_taken{.player = 3});
    receive(packet_intel_scored{.player = 3, .winning = 1});
    EXPECT_EQ(game_mode_state.ctf.intel_flags, 0);
    EXPECT_EQ(game_mode_state.ctf.score, (std::array<uint8_t, 2>{3, 4}));
    EXPECT_EQ(line(CHANNEL_CHAT), "");
    EXPECT_EQ(centre_message.duration, 0.0f);
    game_mode_state.mode = MODE_TC;
    receive(packet_intel_taken{.player = 1});
    EXPECT_EQ(game_mode_state.ctf.intel_flags, 0);
}

TEST_F(Handlers, ctf_object_place_moves_intel_and_bases)
{
    // Both intels start as carried. Placing intel 1 on the ground has to clear its bit and no
    // other, which takes 3 to 1.
    game_mode_state.ctf.intel_flags = 3;
    receive(packet_object_place{.object = 1, .team = 0, .position = {1, 2, 3}});
    receive(packet_object_place{.object = 2, .team = 0, .position = {4, 5, 6}});
    // The object number alone picks the target: 1 is the second intel and 2 the first base,
    // whatever the team field says. Number 5 is past the bases and must not be used as an index.
    receive(packet_object_place{.object = 5, .team = 0, .position = {7, 8, 9}});
    EXPECT_EQ(game_mode_state.ctf.intel[1].position, glm::vec3(1, 2, 3));
    EXPECT_EQ(game_mode_state.ctf.intel_flags, 1);
    EXPECT_EQ(game_mode_state.ctf.base[0], glm::vec3(4, 5, 6));
}

// --- items ---

TEST_F(Handlers, resupply_stats_and_reload_fill_the_right_counters)
{
    players[0].weapon = WEAPON_SHOTGUN;
    local_counters.clip = 2;
    local_counters.reloading = true;
    receive(packet_resupply{});
    EXPECT_EQ(local_counters.health, 100);
    EXPECT_EQ(local_counters.grenades, 3);
    // The refill comes from the weapon held: 48 is the shotgun's full reserve. A reload in
    // progress is ended, but the shells already loaded stay at 2.
    EXPECT_EQ(local_counters.reserve, 48);
    EXPECT_EQ(local_counters.clip, 2) << "the clip is unchanged";
    EXPECT_FALSE(local_counters.reloading);
    receive(packet_player_stats{.subtype = 0, .player = 0, .health = 40, .blocks = 9, .grenades = 1, .clip = 4,
                                .reserve = 20, .score = 77});
    EXPECT_EQ(local_counters.health, 40);
    EXPECT_EQ(local_counters.blocks, 9);
    EXPECT_EQ(players[0].score, 77);
    receive(packet_player_stats{.subtype = 1, .player = 0, .health = 1});
    EXPECT_EQ(local_counters.health, 40) << "other sub-types are ignored";
    players[2].weapon = WEAPON_SMG;
    // For a remote player the numbers in the message are not used: 1 and 1 are sent, and the SMG's
    // full 30 and 120 are stored. For the local player the sent numbers are the ones that count.
    receive(packet_reload{.player = 2, .clip = 1, .reserve = 1});
    EXPECT_EQ(players[2].clip, 30);
    EXPECT_EQ(players[2].reserve, 120);
    receive(packet_reload{.player = 0, .clip = 5, .reserve = 6});
    EXPECT_EQ(local_counters.clip, 5);
    EXPECT_EQ(local_counters.reserve, 6);
}

TEST_F(Handlers, tool_colour_weapon_sky_and_damage)
{
    receive(packet_tool_select{.player = 0, .tool = TOOL_BLOCK});
    // An unknown tool number leaves the tool selected just before in place.
    receive(packet_tool_select{.player = 0, .tool = 4});
    EXPECT_EQ(players[0].tool, TOOL_BLOCK);
    receive(packet_block_color{.player = 2, .color = {10, 20, 30}});
    EXPECT_EQ(players[2].block_color, (std::array<uint8_t, 3>{10, 20, 30}));
    receive(packet_change_weapon{.player = 2, .weapon = WEAPON_SHOTGUN});
    // The local player's weapon does not change on this message; it remains the rifle, while the
    // remote player's changes at once.
    receive(packet_change_weapon{.player = 0, .weapon = WEAPON_SHOTGUN});
    EXPECT_EQ(players[2].weapon, WEAPON_SHOTGUN);
    EXPECT_EQ(players[0].weapon, WEAPON_RIFLE);
    receive(packet_sky_color{.color = {255, 0, 51}});
    // Each channel is divided by 255, and 51 / 255 is 0.2, so an exact comparison works.
    EXPECT_EQ(fog_color, glm::vec3(1, 0, 0.2f));
    fake_time = 4;
    receive(packet_damage{.health = 60, .kind = 1, .source_x = 11, .source_y = 22});
    EXPECT_EQ(local_counters.health, 60);
    EXPECT_EQ(local_counters.damage_time, 4.0f);
    EXPECT_EQ(local_counters.damage_source, glm::vec2(11, 22));
}

// --- sounds ---

// The handlers only queue their sounds; the frame loop plays them. A remote player's
// reload sounds where that player stands, everything else at the listener.
TEST_F(Handlers, messages_queue_their_sounds)
{
    game_mode_state.mode = MODE_CTF;
    players[2].weapon = WEAPON_SMG;
    players[2].position = {5, 6, 7};
    // Packets are encoded while the table is built, because the message types differ and only
    // their bytes fit in one column.
    struct sound_case {
        const char* what;
        std::vector<uint8_t> packet;
        std::vector<sound_request> sounds;
    } cases[] = {
        {"hit", packet_encode(packet_damage{.health = 80, .kind = 1}), {{SOUND_HITPLAYER, sound_place::local}}},
        {"fall damage", packet_encode(packet_damage{.health = 80, .kind = 0}), {}},
        {"resupply", packet_encode(packet_resupply{}), {{SOUND_SWITCH, sound_place::local}}},
        {"own death", packet_encode(packet_kill{.victim = 0, .killer = 2, .kind = 0, .respawn = 5}),
         {{SOUND_DEATH, sound_place::local}}},
        {"other's death", packet_encode(packet_kill{.victim = 1, .killer = 2, .kind = 0, .respawn = 5}), {}},
        {"remote reload", packet_encode(packet_reload{.player = 2, .clip = 1, .reserve = 1}),
         {{SOUND_SMGRELOAD, sound_place::at_position, -1, {5, 6, 7}}}},
        {"own reload", packet_encode(packet_reload{.player = 0, .clip = 1, .reserve = 1}), {}},
        {"intel taken", packet_encode(packet_intel_taken{.player = 1}), {{SOUND_PICKUP, sound_place::local}}},
        {"intel scored", packet_encode(packet_intel_scored{.player = 1, .winning = 0}), {{SOUND_PICKUP, sound_place::local}}},
        {"game won", packet_encode(packet_intel_scored{.player = 1, .winning = 1}), {{SOUND_HORN, sound_place::local}}},
    };
    for (const sound_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Emptied for each row, but the game state is not reset: by the time the intel rows run,
        // player 1 has already been killed by an earlier row. The order of rows therefore matters
        // when one is added.
        network_outbox().sounds.clear();
        network_dispatch(c.packet);
        const std::vector<sound_request>& queued = network_outbox().sounds;
        // The sizes must agree before the loop uses one index for both lists.
        ASSERT_EQ(queued.size(), c.sounds.size());
        for (std::size_t i = 0; i < queued.size(); i++) {
            EXPECT_EQ(queued[i].id, c.sounds[i].id);
            EXPECT_EQ(queued[i].place, c.sounds[i].place);
            EXPECT_EQ(queued[i].player, -1);
            // For the remote reload this is the player's world position, unchanged. The other
            // sounds leave it at its default.
            EXPECT_EQ(queued[i].position, c.sounds[i].position);
        }
    }
}

// --- chat ---

TEST_F(Handlers, chat_lines_get_their_sender_prefix_and_colour)
{
    // Types 0 and 1 get the sender's name and team in front, with type 1 coloured by team. Type 2
    // is a red line without a sender, and an unknown type such as 9 is shown plain in white. Slot
    // 99 was never placed, so its name and team come out empty and only the colon remains.
    struct chat_case {
        uint8_t player, type;
        const char* line;
        uint32_t color;
    } cases[] = {
        {2, 0, "Bob (Green): hello", TEXT_WHITE},
        {2, 1, "Bob (Green): hello", GREEN_TEXT},
        {3, 1, "Watcher (Spectator): hello", TEXT_BLACK},
        {99, 0, ": hello", TEXT_WHITE},
        {99, 1, ": hello", BLUE_TEXT},  // an unknown sender's team chat takes the local team's colour
        {2, 2, "hello", TEXT_RED},
        {2, 9, "hello", TEXT_WHITE},
    };
    for (const chat_case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.player) << " type " << int(c.type));
        receive(packet_chat{.player = c.player, .type = c.type, .text = "hello"});
        EXPECT_EQ(line(CHANNEL_CHAT), c.line);
        EXPECT_EQ(line_color(CHANNEL_CHAT), c.color);
    }
}

TEST_F(Handlers, chat_centre_messages_and_the_server_reason_add_no_line)
{
    struct centre_case {
        uint8_t type;
        uint32_t color;
        std::vector<sound_id> sounds;
    } cases[] = {
        {3, TEXT_RED, {}},
        {4, TEXT_WHITE, {}},
        {5, TEXT_YELLOW, {SOUND_BEEP1}},
        {6, TEXT_RED, {SOUND_BEEP2}},
    };
    for (const centre_case& c : cases) {
        SCOPED_TRACE(int(c.type));
        network_outbox().sounds.clear();
        // The number makes each text different, so a message left by the row before cannot pass
        // for this one.
        const std::string text = "notice " + std::to_string(c.type);
        receive(packet_chat{.player = 2, .type = c.type, .text = text});
        EXPECT_STREQ(centre_message.text.data(), text.c_str());
        EXPECT_EQ(centre_message.color, c.color);
        EXPECT_EQ(centre_message.duration, 5.0f);
        std::vector<sound_id> queued;
        for (const sound_request& r : network_outbox().sounds)
            queued.push_back(r.id);
        EXPECT_EQ(queued, c.sounds);
    }
    // The same type 2 from sender 2 is a red chat line in the test above. Sender 255 is what marks
    // it as the disconnect reason, which TearDown clears again.
    receive(packet_chat{.player = 255, .type = 2, .text = "Banned"});
    EXPECT_STREQ(centre_message.text.data(), "notice 6") << "a disconnect reason is kept, not shown";
    EXPECT_EQ(line(CHANNEL_CHAT), "");
}

TEST_F(Handlers, long_chat_lines_are_cut_to_the_channel)
{
    receive(packet_chat{.player = 2, .type = 0, .text = std::string(300, 'x')});
    // The limit covers the whole line, prefix included: 13 characters of "Bob (Green): " leave
    // that much less room for the text. It does not count the terminator.
    EXPECT_EQ(line(CHANNEL_CHAT).size(), TEXT_LINE_MAX);
}

// The lines reach the channels only at the frame's drain; a sender who leaves within the
// same service must still be named in the line he sent.
TEST_F(Handlers, chat_line_names_its_sender_as_at_its_arrival)
{
    network_dispatch(packet_encode(packet_chat{.player = 2, .type = 0, .text = "bye"}));
    network_dispatch(packet_encode(packet_player_gone{.player = 2}));
    // This is a reference to the live queue and not a copy, so the entries have to be read before
    // chat_add_all empties it.
    const std::vector<chat_line_request>& queued = network_outbox().chat_lines;
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[0].text, "Bob (Green): bye");
    EXPECT_EQ(queued[1].text, "Bob disconnected");
    chat_add_all(network_outbox().chat_lines);
    EXPECT_EQ(line(CHANNEL_CHAT), "Bob disconnected");
    EXPECT_STREQ(text_channel[CHANNEL_CHAT][2].text.data(), "Bob (Green): bye");
    EXPECT_TRUE(network_outbox().chat_lines.empty());
}

// A line drained a while after it arrived (a slow frame, the connect's first second) still
// shows for its full time from its arrival.
TEST_F(Handlers, chat_line_keeps_the_time_it_arrived)
{
    // Arrives at the fixture's time of 10 and is drained at 11. The stored time must be 10, so the
    // arrival time has to travel with the queued line.
    network_dispatch(packet_encode(packet_chat{.player = 2, .type = 0, .text = "early"}));
    fake_time = 11;
    chat_add_all(network_outbox().chat_lines);
    EXPECT_EQ(line(CHANNEL_CHAT), "Bob (Green): early");
    EXPECT_EQ(text_channel[CHANNEL_CHAT][1].time, 10.0f);
}

// --- bad input ---

// Every message that carries a position or an orientation, with one hostile component in
// turn: nothing it carries may land in the game state.
TEST_F(Handlers, hostile_vectors_are_dropped_at_every_handler)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    // Besides NaN and the infinities there are finite values far off the map, and 577 and -65,
    // each one unit past the accepted edges of 576 and -64.
    const float hostile_positions[] = {NaN, inf, -inf, 1e10f, -1e10f, 3e38f, 577.0f, -65.0f};
    // Height has limits of its own, which is why it needs a separate list: 257 is a good x or y
    // but not a good z, and -193 is one past the accepted -192.
    const float hostile_heights[] = {NaN, 1e10f, -1e10f, 257.0f, -193.0f};
    const float hostile_directions[] = {NaN, inf, 1e10f, -65.0f};
    const glm::vec3 home = {100, 200, 30};
    // The loops send a long run of bad messages, so logging is turned down for them. The old level
    // is put back before the checks, since it is global and would carry over into later tests.
    const int level = log_level;
    log_level = LOG_FATAL;
    game_mode_state.mode = MODE_CTF;
    // Movement records skip slots that are free or dead. Bob has to be neither, or his position
    // would stay at zero for the wrong reason.
    players[2].connected = players[2].alive = 1;
    auto send_position = [&](glm::vec3 v, int axis) {
        packet_state_data state;
        state.mode = MODE_CTF;
        state.mode_data_valid = true;
        state.ctf.intel_flags = 1;  // a carried intel's bytes are no place and are not checked
        state.ctf.intel[0].position = glm::vec3(NaN);
        state.ctf.intel[1].position = home;
        state.ctf.base = {home, v};
        // Called directly with the payload instead of going through the dispatcher. Only the
        // second base holds the value under test, while intel 1 is valid, so the check on intel 1
        // shows that one bad vector rejects the whole message.
        read_PacketStateData(packet_payload(state));
        receive(packet_position{v});
        // The form with slot numbers allows a single record for slot 2 with no fillers before it.
        network_dispatch(states_packet(25, {{2, v, {1, 0, 0}}}));
        receive(packet_spawn{.player = 1, .weapon = 0, .team = 0, .position = v, .name = "Alice"});
        receive(packet_intel_dropped{.player = 2, .position = v});
        receive(packet_object_place{.object = 3, .team = 1, .position = v});
        // When the height is the bad component, x and y are still those of home. The damage
        // message would then be valid and would set the source that is expected to stay at zero.
        if (axis < 2)  // the damage source is a place on the ground
            receive(packet_damage{.health = 50, .kind = 0, .source_x = v.x, .source_y = v.y});
    };
    auto send_direction = [&](glm::vec3 v) {
        receive(packet_orientation{v});
        // The position is good and only the direction is bad. Bob's position must still be zero at
        // the end, so a record is taken or refused as a whole.
        network_dispatch(states_packet(25, {{2, home, v}}));
    };
    for (int axis = 0; axis < 3; axis++) {
        for (const float value : axis == 2 ? std::span<const float>(hostile_heights) : hostile_positions) {
            glm::vec3 v = home;
            // Only one component is replaced at a time, so a refusal can be traced to that axis
            // alone.
            v[axis] = value;
            send_position(v, axis);
        }
        for (const float value : hostile_directions) {
            glm::vec3 v = {0, 1, 0};
            v[axis] = value;
            send_direction(v);
        }
    }
    log_level = level;
    // Zero is what these fields held before the loops. As home has no zero component, even a
    // message accepted with one bad value would leave a trace in the others.
    EXPECT_EQ(players[0].position, glm::vec3(0)) << "PacketPosition";
    EXPECT_EQ(players[0].orientation, glm::vec3(0)) << "PacketOrientation";
    EXPECT_EQ(players[2].position, glm::vec3(0)) << "PacketPlayerStates position";
    EXPECT_EQ(players[2].orientation, glm::vec3(0)) << "PacketPlayerStates orientation";
    EXPECT_EQ(players[1].position, glm::vec3(0)) << "PacketSpawn";
    EXPECT_EQ(game_mode_state.ctf.intel[0].position, glm::vec3(0)) << "PacketIntelDropped";
    EXPECT_EQ(game_mode_state.ctf.base[1], glm::vec3(0)) << "PacketObjectPlace";
    EXPECT_EQ(local_counters.damage_source, glm::vec2(0)) << "PacketDamage";
    EXPECT_EQ(game_mode_state.ctf.intel[1].position, glm::vec3(0)) << "PacketStateData";

    // The edges of the margins still count as on the map.
    const glm::vec3 edge = {-64, 576, -192};
    // Axis 0 makes the lambda send the damage message too. In world space this corner is (-64,
    // 255, 576), the height being 63 + 192.
    send_position(edge, 0);
    EXPECT_EQ(game_mode_state.ctf.base[1], edge);
    // Only the state data message writes this intel, so it shows that the same message refused
    // above is accepted once its base is in range.
    EXPECT_EQ(game_mode_state.ctf.intel[1].position, home);
    EXPECT_EQ(players[1].position, world_from_protocol(edge));
    EXPECT_EQ(local_counters.damage_source, glm::vec2(edge.x, edge.y));
}

TEST_F(Handlers, truncated_and_garbage_payloads_of_every_id_are_survived)
{
    // Every length up to a little past the longest fixed layout, with bytes that make
    // every slot, team, index and float field an extreme.
    const int level = log_level;
    log_level = LOG_FATAL;
    // As a slot the fills are 0, 255 and 127. As a float, four bytes of 0xFF are NaN and four of
    // 0x7F are a finite number near the top of the range, so both kinds of bad value are covered.
    for (const uint8_t fill : {0x00, 0xFF, 0x7F}) {
        for (int id = 0; id < 256; id++) {
            if (id == PACKET_STATE_DATA || id == PACKET_MAP_START || id == PACKET_MAP_CHUNK)
                continue;  // those start the map transfer, tested with it
            // The length counts the payload without the id, so the first round sends a bare id
            // byte.
            for (std::size_t length = 0; length < 40; length++) {
                std::vector<uint8_t> packet(length + 1, fill);
                packet[0] = static_cast<uint8_t>(id);
                network_dispatch(packet);
            }
        }
    }
    log_level = level;
    // Looks at every slot, since the fill also decides which one a message names. It is the 0xFF
    // fill that would leave a NaN behind if a handler stored it.
    for (const player_record& p : players)
        for (int axis = 0; axis < 3; axis++)
            EXPECT_TRUE(std::isfinite(p.position[axis]));
}

}  // namespace
