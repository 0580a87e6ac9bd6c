/*
 * Pins down the arithmetic and the selection rules behind the HUD through plain function calls,
 * without drawing anything. Tables pair inputs with expected results, and a trace message names
 * the row that failed. Times are passed in as arguments, so no test waits for a clock. The
 * scoreboard tests fill a vector of player slots of their own and leave the game's players alone.
 */
#include "ui/hud_draw.h"

#include "world/gamestate.h"
#include "render/texture.h"

#include <gtest/gtest.h>

#include <vector>

TEST(HudDraw, map_progress_is_the_received_share_and_empty_without_a_size)
{
    struct row {
        uint32_t received, total;
        float expected;
    };
    // A total of zero gives 0 even with 500 bytes received, so nothing is divided by it, and 1200
    // of 1000 is capped at 1.
    for (const row& r : {row{0, 0, 0.0f}, row{500, 0, 0.0f}, row{0, 1000, 0.0f}, row{250, 1000, 0.25f},
                         row{1000, 1000, 1.0f}, row{1200, 1000, 1.0f}}) {
        SCOPED_TRACE(testing::Message() << r.received << "/" << r.total);
        EXPECT_FLOAT_EQ(hud_map_progress(r.received, r.total), r.expected);
    }
}

TEST(HudDraw, capture_progress_advances_by_the_rate_over_twenty_seconds)
{
    capture_progress_record capture{.territory = 2, .team = 1, .progress = 0.25f, .rate = 1.0f, .receipt_time = 10.0f};
    EXPECT_FLOAT_EQ(hud_capture_progress(capture, 10.0f), 0.25f);
    // Five seconds at rate 1 add 5 / 20 = 0.25 to the progress stored when the message came.
    EXPECT_FLOAT_EQ(hud_capture_progress(capture, 15.0f), 0.5f);
    capture.rate = -2.0f;
    // A negative rate runs the bar back: 0.25 - 2 x 2 / 20 = 0.05.
    EXPECT_FLOAT_EQ(hud_capture_progress(capture, 12.0f), 0.05f);
}

TEST(HudDraw, palette_row_one_runs_from_dark_to_pale_red_and_colours_are_found_by_cell)
{
    const std::array<std::array<uint8_t, 3>, 8> row1 = {{{31, 0, 0},
                                                         {95, 0, 0},
                                                         {159, 0, 0},
                                                         {223, 0, 0},
                                                         {255, 31, 31},
                                                         {255, 95, 95},
                                                         {255, 159, 159},
                                                         {255, 223, 223}}};
    for (int c = 0; c < 8; c++) {
        SCOPED_TRACE(c);
        const auto cell = hud_palette_find(row1[c]);
        ASSERT_TRUE(cell.has_value());
        // A cell is the column first and then the row.
        EXPECT_EQ((*cell)[0], c);
        EXPECT_EQ((*cell)[1], 1);
    }
    EXPECT_EQ(hud_palette_find({239, 239, 239}), (std::array<int, 2>{7, 0}));
    EXPECT_EQ(hud_palette_find(DEFAULT_BLOCK_COLOR), (std::array<int, 2>{3, 0}));
    EXPECT_FALSE(hud_palette_find({100, 100, 100}).has_value());
    // This is one step of red away from {31, 0, 0}, so only an exact match counts and no nearest
    // colour is chosen.
    EXPECT_FALSE(hud_palette_find({30, 0, 0}).has_value());
}

class HudScoreboard : public testing::Test {
protected:
    std::vector<player_record> slots = std::vector<player_record>(PLAYER_COUNT);

    void join(int id, uint8_t team, int score)
    {
        slots[id].connected = 1;
        slots[id].team = team;
        slots[id].score = score;
    }

    std::vector<int> column(int team)
    {
        // The ids go into a fixed array of which only the first count entries are filled. The rest
        // stay 0, which is also a valid player id, so the result must be cut at count.
        std::array<uint8_t, PLAYER_COUNT> ids{};
        const int count = hud_scoreboard_column(slots, team, ids);
        return {ids.begin(), ids.begin() + count};
    }
};

TEST_F(HudScoreboard, columns_hold_their_connected_players_highest_score_first)
{
    join(3, 0, 5);
    join(7, 0, 12);
    join(9, 1, 1);
    join(200, 0, -2);
    join(255, TEAM_SPECTATOR, 0);
    join(4, 1, 8);
    slots[10].team = 0;  // a free slot with stale data
    // A score of 99 would put this slot at the top of column 0 if the team alone decided who is
    // listed.
    slots[10].score = 99;
    EXPECT_EQ(column(0), (std::vector<int>{7, 3, 200}));
    EXPECT_EQ(column(1), (std::vector<int>{4, 9}));
    EXPECT_EQ(column(TEAM_SPECTATOR), (std::vector<int>{255}));
}

TEST_F(HudScoreboard, a_full_server_fits_one_column)
{
    for (int id = 0; id < PLAYER_COUNT; id++)
        join(id, 1, id % 17);
    const std::vector<int> ids = column(1);
    ASSERT_EQ(ids.size(), static_cast<std::size_t>(PLAYER_COUNT));
    // The scores repeat every 17 ids, so ties are common. The check asks only that scores never
    // rise and leaves the order among equals open.
    for (std::size_t k = 1; k < ids.size(); k++)
        EXPECT_GE(slots[ids[k - 1]].score, slots[ids[k]].score);
}

TEST(HudDraw, minimap_markers_clamp_to_the_window_and_players_outside_are_hidden)
{
    struct row {
        glm::vec2 offset, clamped;
        bool inside;
    };
    // The window spans 0 to 128 on both axes. A point exactly on an edge clamps to itself but
    // still counts as outside, so being inside cannot be worked out from an unchanged offset.
    for (const row& r : {row{{64, 64}, {64, 64}, true},
                         row{{-30, 50}, {0, 50}, false},
                         row{{50, 300}, {50, 128}, false},
                         row{{-1, -1}, {0, 0}, false},
                         row{{0, 64}, {0, 64}, false},
                         row{{128, 64}, {128, 64}, false},
                         row{{127.5f, 0.5f}, {127.5f, 0.5f}, true}}) {
        SCOPED_TRACE(testing::Message() << r.offset.x << "," << r.offset.y);
        EXPECT_EQ(hud_minimap_clamp(r.offset), r.clamped);
        EXPECT_EQ(hud_minimap_inside(r.offset), r.inside);
    }
}

TEST(HudDraw, sight_grows_a_quarter_after_a_shot_and_shrinks_back_within_the_delay)
{
    EXPECT_FLOAT_EQ(hud_sight_zoom(0.0f, 0.5f), 1.25f);
    // Half of the delay has passed, so half of the extra quarter is left. Once the delay is over
    // the zoom stays at 1, as the 30 s case shows.
    EXPECT_FLOAT_EQ(hud_sight_zoom(0.25f, 0.5f), 1.125f);
    EXPECT_FLOAT_EQ(hud_sight_zoom(0.5f, 0.5f), 1.0f);
    EXPECT_FLOAT_EQ(hud_sight_zoom(30.0f, 0.1f), 1.0f);
}

TEST(HudDraw, respawn_countdown_counts_whole_seconds_down_to_zero)
{
    struct row {
        float now;
        int expected;
    };
    // Died at 100 with a 5 s delay.
    for (const row& r : {row{100.0f, 5}, row{100.9f, 5}, row{101.0f, 4}, row{104.5f, 1}, row{105.0f, 0},
                         row{105.01f, -1}}) {
        SCOPED_TRACE(r.now);
        // The time left is rounded up: at 100.9 there are 4.1 s to go, shown as 5. Zero stands for
        // the exact moment of 105, and just past it the result is -1.
        EXPECT_EQ(hud_respawn_countdown(r.now, 100.0f, 5), r.expected);
    }
}

TEST(HudDraw, countdown_beeps_once_per_value_below_four_and_afresh_after_a_death)
{
    // A beep needs a value from 0 to 3 that differs from the one last shown. Of these only 1 has
    // beep 1, the others have beep 2. Values of 4 and more, and -1, leave the shown value alone.
    struct row {
        uint8_t shown;
        int n;
        int beep;
        uint8_t shown_after;
    };
    // 255 is what each death leaves; beep 1 is "wav/beep1.wav", 2 "wav/beep2.wav".
    for (const row& r : {row{255, 5, 0, 255}, row{255, 4, 0, 255}, row{255, 3, 2, 3}, row{3, 3, 0, 3},
                         row{3, 2, 2, 2}, row{2, 1, 1, 1}, row{1, 1, 0, 1}, row{1, 0, 2, 0}, row{255, 1, 1, 1},
                         row{255, -1, 0, 255}}) {
        SCOPED_TRACE(testing::Message() << int(r.shown) << " then " << r.n);
        // The function updates the shown value through its argument, so it gets a copy and the row
        // stays as written.
        uint8_t shown = r.shown;
        EXPECT_EQ(hud_countdown_beep(r.n, shown), r.beep);
        EXPECT_EQ(shown, r.shown_after);
    }
}
