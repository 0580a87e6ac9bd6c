/*
 * Checks what a switch of the active screen resets, and how menu text and control sizes follow the
 * window height. Screens are built as locals and handed to hud_change, with a fake text measure
 * and an init hook that notes what it saw in variables of this namespace. The settings, the key
 * states and the active screen are globals that outlive a test, so the fixture puts them back
 * afterwards.
 */
#include "ui/hud.h"

#include "base/config.h"
#include "base/keybindings.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {


// Ten pixels a byte at 16 pixels, plus a fraction that must round up.
float fake_length(float size, std::string_view text)
{
    return static_cast<float>(text.size()) * size * 10.0f / 16.0f + 0.25f;
}

ui_context test_context;
hud* active_during_init = nullptr;
int init_calls = 0;

void record_init()
{
    // The pointer is copied while init runs, because only that can show that the screen was made
    // current before the hook and not after it.
    active_during_init = hud_active;
    ++init_calls;
}

class Hud : public ::testing::Test {
protected:
    int saved_yres = settings.yres;

    void SetUp() override
    {
        key_bindings_create();
        hud_set_text_length(fake_length);
        init_calls = 0;
        active_during_init = nullptr;
    }
    void TearDown() override
    {
        settings.yres = saved_yres;
        key_state.fill(0);
        // The screens are locals of the tests, so the pointer would dangle once the test body has
        // returned.
        hud_active = nullptr;
    }
};

TEST_F(Hud, change_clears_only_toggled_bindings_and_calls_init_once_the_screen_is_current)
{
    hud screen{};
    screen.init = record_init;
    // With every key set beforehand, the test sees both the bindings that are cleared and one that
    // must survive.
    key_state.fill(1);
    hud_change(&screen);
    EXPECT_EQ(hud_active, &screen);
    EXPECT_EQ(active_during_init, &screen);
    EXPECT_EQ(init_calls, 1);
    for (int id : {BINDING_VIEW_MAP, BINDING_HIDE_HUD, BINDING_NETWORK_STATS})
        EXPECT_EQ(key_state[id], 0) << id;
    EXPECT_EQ(key_state[BINDING_VIEW_SCORE], 1);

    hud bare{};  // no context, no init
    hud_change(&bare);
    EXPECT_EQ(hud_active, &bare);
    EXPECT_EQ(init_calls, 1);
}

TEST_F(Hud, change_gives_the_screen_a_fresh_context_with_the_menu_style_and_text_size)
{
    hud screen{};
    screen.ctx = &test_context;
    hud_change(&screen);
    // Leave some state behind: a window, a focused control, a changed style.
    ui_begin(test_context);
    ui_begin_window(test_context, "Main", {0, 0, 100, 100});
    ui_end_window(test_context);
    ui_end(test_context);
    test_context.focus = 7;
    test_context.style.padding = 20;

    settings.yres = 900;
    hud_change(&screen);
    EXPECT_TRUE(test_context.containers.empty());
    EXPECT_EQ(test_context.focus, 0u);
    EXPECT_EQ(test_context.style.padding, ui_style{}.padding);
    EXPECT_EQ(test_context.style.colors[UI_COLOR_BUTTON_HOVER], (ui_color{95, 95, 70, 255}));
    EXPECT_EQ(test_context.style.colors[UI_COLOR_PANEL_BG], (ui_color{10, 10, 10, 192}));
    EXPECT_EQ(test_context.style.colors[UI_COLOR_SCROLL_THUMB], (ui_color{128, 128, 128, 255}));
    // The menu style replaces some colours and leaves others, such as the text, at their defaults.
    EXPECT_EQ(test_context.style.colors[UI_COLOR_TEXT], ui_style{}.colors[UI_COLOR_TEXT]);
    EXPECT_EQ(test_context.text_height(), 24);
    EXPECT_EQ(test_context.text_width("Join"), 61);  // 4 x 15 + 0.25, rounded up
    // There is no second hud_change here, so the context must work out its text size at each
    // measurement: 4 x 10 + 0.25 rounds up to 41.
    settings.yres = 600;  // the measures follow the window
    EXPECT_EQ(test_context.text_height(), 16);
    EXPECT_EQ(test_context.text_width("Join"), 41);
}

TEST_F(Hud, menu_text_size_scales_with_the_window_height_to_the_nearest_pixel)
{
    const struct {
        int yres;
        int size;
    } cases[] = {{600, 16}, {900, 24}, {700, 19}, {480, 13}, {1080, 29}};
    // A height of 700 gives 16 x 700 / 600 = 18.67, which must become 19 where truncation would
    // give 18.
    for (const auto& c : cases) {
        settings.yres = c.yres;
        EXPECT_EQ(hud_menu_text_size(), c.size) << c.yres;
    }
}

TEST_F(Hud, ui_metrics_scale_with_the_window_and_truncate)
{
    ui_context ctx;
    hud_ui_scale_style(ctx, 1.25f);
    EXPECT_EQ(ctx.style.padding, 7);  // 7.5
    EXPECT_EQ(ctx.style.spacing, 6);
    EXPECT_EQ(ctx.style.title_height, 36);
    EXPECT_EQ(ctx.style.scrollbar_size, 15);
    EXPECT_EQ(ctx.style.thumb_size, 10);
    // The second call on the same context must start from the base sizes again. Scaling the
    // thumb's 10 by 0.8 would give 8, but 6 is expected.
    hud_ui_scale_style(ctx, 0.8f);
    EXPECT_EQ(ctx.style.padding, 3);
    EXPECT_EQ(ctx.style.spacing, 2);
    EXPECT_EQ(ctx.style.title_height, 14);
    EXPECT_EQ(ctx.style.scrollbar_size, 9);
    EXPECT_EQ(ctx.style.thumb_size, 6);
}

} // namespace
