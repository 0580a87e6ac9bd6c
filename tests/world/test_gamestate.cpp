/*
 * Checks the shared game state: text channels, the centre message, weapon tables, team names and
 * the reset of a player slot. These are globals, so the fixture resets them before each test and
 * installs a clock that reads fake_time, which the tests set to stamp lines and messages.
 */
#include "world/gamestate.h"

#include <string>

#include <gtest/gtest.h>

namespace {

double fake_time = 0;

class GameState : public ::testing::Test {
protected:
    void SetUp() override
    {
        gamestate_reset();
        gamestate_set_clock([] { return fake_time; });
    }
    void TearDown() override { gamestate_set_clock(nullptr); }
};

TEST_F(GameState, eleventh_line_drops_the_oldest_and_slot_one_is_newest)
{
    for (int i = 1; i <= 11; i++) {
        fake_time = i;
        // A different color and time for each line shows that they move between slots together
        // with the text.
        chat_add(CHANNEL_KILLFEED, TEXT_RED + i, "line " + std::to_string(i));
    }
    const auto& feed = text_channel[CHANNEL_KILLFEED];
    EXPECT_STREQ(feed[1].text.data(), "line 11");
    EXPECT_EQ(feed[1].color, TEXT_RED + 11);
    EXPECT_EQ(feed[1].time, 11.0f);
    EXPECT_STREQ(feed[9].text.data(), "line 3");
    EXPECT_STREQ(feed[0].text.data(), "") << "slot 0 is not used";
    EXPECT_STREQ(text_channel[CHANNEL_CHAT][1].text.data(), "") << "channels are separate";
}

TEST_F(GameState, lines_and_centre_message_are_cut_to_255_characters)
{
    const std::string longer(300, 'x');
    chat_add(CHANNEL_CHAT, TEXT_WHITE, longer);
    EXPECT_EQ(std::string(text_channel[CHANNEL_CHAT][1].text.data()), longer.substr(0, 255));
    fake_time = 4;
    centre_message_show(longer, TEXT_YELLOW, 3);
    EXPECT_EQ(std::string(centre_message.text.data()).size(), 255u);
    EXPECT_EQ(centre_message.start, 4.0f);
    EXPECT_EQ(centre_message.duration, 3.0f);
}

TEST_F(GameState, weapon_tables_give_zero_outside_the_three_weapons)
{
    struct row {
        int weapon, magazine, reserve;
        const char* name;
    };
    for (const row& r : {row{0, 10, 50, "Rifle"}, row{1, 30, 120, "SMG"}, row{2, 6, 48, "Shotgun"},
                         row{3, 0, 0, ""}, row{-1, 0, 0, ""}, row{255, 0, 0, ""}}) {
        EXPECT_EQ(weapon_magazine_size(r.weapon), r.magazine) << r.weapon;
        EXPECT_EQ(weapon_full_reserve(r.weapon), r.reserve) << r.weapon;
        EXPECT_EQ(weapon_name(r.weapon), r.name) << r.weapon;
    }
}

TEST_F(GameState, teams_other_than_zero_and_one_are_spectators)
{
    // copy writes no terminating zero, so the name reads as "Blue" only if the bytes after it are
    // already zero.
    std::string_view("Blue").copy(teams[0].name.data(), 4);
    EXPECT_EQ(team_name(0), "Blue");
    EXPECT_EQ(team_name(255), "Spectator");
    EXPECT_EQ(team_name(2), "Spectator");
}

TEST_F(GameState, reset_slot_revives_without_touching_identity)
{
    // Every field is given a value the reset would have to change or keep, so an untouched default
    // cannot pass for a correct result.
    player_record& p = players[7];
    p.velocity = {1, 2, 3};
    p.keys = 0xFF;
    p.airborne = 1;
    p.score = 12;
    p.team = 1;
    player_reset_slot(7);
    EXPECT_EQ(p.velocity, glm::vec3(0));
    EXPECT_EQ(p.keys, 0);
    EXPECT_EQ(p.airborne, 0);
    EXPECT_EQ(p.alive, 1);
    EXPECT_EQ(p.connected, 1);
    EXPECT_EQ(p.score, 12);
    EXPECT_EQ(p.team, 1);
}

}  // namespace
