/*
 * Checks the rules that decide what on-screen feedback shows: the fading of marks, the visibility
 * of name tags and the strength of the low-health edge. Each is a plain function of its arguments,
 * so the tests need no clock, map or players.
 */
#include "world/feedback.h"

#include <gtest/gtest.h>

TEST(Feedback, marks_fade_over_their_length_and_show_nothing_outside_it)
{
    // Strength falls in a straight line, 1 - since / length: 0.2 of 0.4 seconds leaves 0.5.
    struct {
        float since;
        float strength;
    } cases[] = {
        {0.0f, 1.0f}, {0.2f, 0.5f}, {0.4f, 0.0f}, {1.0f, 0.0f},
        {-0.1f, 0.0f},  // a clock that went back
        {0.0f - FEEDBACK_NEVER, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.since);
        EXPECT_FLOAT_EQ(feedback_fade(c.since, 0.4f), c.strength);
    }
}

TEST(Feedback, names_show_for_living_teammates_nearby_and_for_anybody_under_the_crosshair)
{
    // A tag needs a living player who is either aimed at or a teammate closer than
    // NAME_TAG_DISTANCE; exactly that distance is already too far.
    struct {
        const char* name;
        name_tag_query q;
        bool shown;
    } cases[] = {
        {"a teammate nearby", {true, true, 10.0f, false}, true},
        {"a teammate far away", {true, true, NAME_TAG_DISTANCE, false}, false},
        {"a teammate far away, aimed at", {true, true, 100.0f, true}, true},
        {"an enemy nearby", {true, false, 5.0f, false}, false},
        {"an enemy aimed at", {true, false, 60.0f, true}, true},
        {"a dead teammate nearby", {false, true, 5.0f, false}, false},
        {"a dead enemy aimed at", {false, false, 5.0f, true}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(feedback_name_shown(c.q), c.shown);
    }
}

TEST(Feedback, low_health_edge_shows_below_the_red_figure_and_grows_as_health_falls)
{
    EXPECT_EQ(feedback_low_health_strength(LOW_HEALTH_EDGE_BELOW, true), 0.0f);
    EXPECT_EQ(feedback_low_health_strength(100, true), 0.0f);
    EXPECT_EQ(feedback_low_health_strength(10, false), 0.0f) << "the dead see no edge";
    // The strength does not start from zero: one point under the limit it jumps above 0.3.
    const float just_under = feedback_low_health_strength(LOW_HEALTH_EDGE_BELOW - 1, true);
    EXPECT_GT(just_under, 0.3f) << "plain to see from the first point under";
    EXPECT_GT(feedback_low_health_strength(5, true), just_under);
    EXPECT_LE(feedback_low_health_strength(0, true), 1.0f);
    // Health below zero must not push the strength past 1.
    EXPECT_LE(feedback_low_health_strength(-20, true), 1.0f);
}
