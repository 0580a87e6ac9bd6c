/*
 * Calls the window's input receivers directly and checks what reaches the key states, the active
 * screen's slots, the UI context and the chat line. The fixture installs a screen whose slots
 * write each call into a shared list, so a test can compare both content and order. No UI frame
 * runs between inputs, so pressed flags, typed text and scroll distance stay in the context until
 * a test reads or clears them. The last test saves a small map through its key and reads the
 * message from the chat channel.
 */
#include "ui/input_dispatch.h"

#include "base/keybindings.h"
#include "ui/chat.h"
#include "ui/hud.h"
#include "world/gamestate.h"
#include "world/voxelmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Window-library key codes of the keys used here.
constexpr int KEY_W = 'W', KEY_M = 'M', KEY_K = 'K';
// Enter, Backspace and left Shift matter beyond their bindings, as they also act as keys of the
// UI.
constexpr int KEY_F9 = 298, KEY_ENTER = 257, KEY_BACKSPACE = 259, KEY_LEFT_SHIFT = 340;

// What the screen's input slots were called with, in order; a key call also notes its
// binding's state at that moment, which shows whether the binding acted first.
std::vector<std::string> screen_calls;

void record(std::string call)
{
    screen_calls.push_back(std::move(call));
}

void record_keyboard(int binding, int action, int ctrl, int key)
{
    // The fields are binding, action, ctrl, key and state: "key 42 1 2 340 =1" is binding 42
    // pressed with ctrl 2 by key 340, its state already 1.
    record("key " + std::to_string(binding) + " " + std::to_string(action) + " " + std::to_string(ctrl) + " " +
           std::to_string(key) + " =" + std::to_string(key_state[binding]));
}

void record_click(double x, double y, int button, int action, int ctrl)
{
    // The casts cut fractions off, so a click at 12.7, 30.2 is noted as "click 12 30".
    record("click " + std::to_string(static_cast<int>(x)) + " " + std::to_string(static_cast<int>(y)) + " " +
           std::to_string(button) + " " + std::to_string(action) + " " + std::to_string(ctrl));
}

void record_location(double x, double y)
{
    record("move " + std::to_string(static_cast<int>(x)) + " " + std::to_string(static_cast<int>(y)));
}

void record_scroll(double yoffset)
{
    record("scroll " + std::to_string(static_cast<int>(yoffset)));
}

class InputDispatch : public ::testing::Test {
protected:
    hud screen{};
    ui_context ctx;
    // Read while the fixture is constructed, before SetUp replaces the global.
    hud* saved_active = hud_active;
    window_input input = input_dispatch_receivers();

    void SetUp() override
    {
        // The binding table, key states, chat and call list are globals, so each test has to start
        // them afresh.
        key_bindings_create();
        key_state.fill(0);
        gamestate_reset();
        chat_stop();
        screen_calls.clear();
        screen.input_keyboard = record_keyboard;
        screen.input_mouseclick = record_click;
        screen.input_mouselocation = record_location;
        screen.input_mousescroll = record_scroll;
        screen.ctx = &ctx;
        // The receivers work on whatever screen is active, so from here on they call the recording
        // slots.
        hud_active = &screen;
    }
    void TearDown() override
    {
        chat_stop();
        key_state.fill(0);
        // The screen is a member and dies with the fixture; the global must not go on pointing at
        // it.
        hud_active = saved_active;
    }
};

TEST_F(InputDispatch, a_key_acts_for_each_of_its_bindings_in_table_order_and_an_unbound_key_as_binding_0)
{
    // Left Shift serves two bindings, so one press has to set both states and give the screen two
    // calls.
    input.key(KEY_LEFT_SHIFT, WINDOW_PRESS, 2);
    EXPECT_EQ(key_state[BINDING_SHIFT], 1);
    EXPECT_EQ(key_state[BINDING_SPRINT], 1);
    input.key(KEY_K, WINDOW_PRESS, 0);
    // K belongs to no binding, yet the screen still hears it, as binding 0 and with its key code
    // 75. That is how a screen can capture a key nobody uses. State 0 stays 0.
    const std::vector<std::string> expected = {"key 42 1 2 340 =1", "key 7 1 2 340 =1", "key 0 1 0 75 =0"};
    EXPECT_EQ(screen_calls, expected);

    input.key(KEY_LEFT_SHIFT, WINDOW_RELEASE, 0);
    EXPECT_EQ(key_state[BINDING_SHIFT], 0);
    EXPECT_EQ(key_state[BINDING_SPRINT], 0);
}

TEST_F(InputDispatch, held_bindings_follow_the_key_and_toggled_ones_flip_on_press_unless_chat_is_typed)
{
    // A toggled binding flips only on a press: the map goes to 1, stays there through repeat and
    // release, and returns to 0 with the second press. Typing blocks the flip but not the held
    // bindings, so forward still follows W.
    struct row {
        const char* what;
        int key;
        int binding;
        bool typing;
        std::vector<int> actions;
        std::vector<int> states;  // key_state[binding] after each action
    } rows[] = {
        {"held", KEY_W, BINDING_FORWARD, false,
         {WINDOW_PRESS, WINDOW_REPEAT, WINDOW_RELEASE}, {1, 1, 0}},
        {"held while typing", KEY_W, BINDING_FORWARD, true, {WINDOW_PRESS, WINDOW_RELEASE}, {1, 0}},
        {"toggled", KEY_M, BINDING_VIEW_MAP, false,
         {WINDOW_PRESS, WINDOW_REPEAT, WINDOW_RELEASE, WINDOW_PRESS, WINDOW_RELEASE}, {1, 1, 1, 0, 0}},
        {"toggled while typing", KEY_M, BINDING_VIEW_MAP, true, {WINDOW_PRESS, WINDOW_RELEASE}, {0, 0}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // A toggle keeps its state after the release, so without this one row would carry over
        // into the next.
        key_state.fill(0);
        if (r.typing)
            chat_start(TYPING_GLOBAL, "");
        else
            chat_stop();
        for (std::size_t i = 0; i < r.actions.size(); i++) {
            input.key(r.key, r.actions[i], 0);
            EXPECT_EQ(key_state[r.binding], r.states[i]) << "after action " << i;
        }
    }
}

TEST_F(InputDispatch, enter_backspace_and_shift_drive_the_ui_keys_while_the_screen_still_hears_them)
{
    struct row {
        int key;
        int binding;
        int ui_key;
    } rows[] = {
        {KEY_ENTER, BINDING_ENTER, UI_KEY_RETURN},
        {KEY_BACKSPACE, BINDING_BACKSPACE, UI_KEY_BACKSPACE},
        {KEY_LEFT_SHIFT, BINDING_SHIFT, UI_KEY_SHIFT},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.binding);
        // A fresh context makes sure the flags checked below come from this row's key alone.
        ctx = ui_context{};
        screen_calls.clear();
        input.key(r.key, WINDOW_PRESS, 0);
        EXPECT_EQ(ctx.key_down, r.ui_key);
        EXPECT_EQ(ctx.key_pressed, r.ui_key);
        EXPECT_EQ(key_state[r.binding], 1);
        // Cleared by hand, as no frame runs here to do it; otherwise the repeat could not be told
        // from the first press.
        ctx.key_pressed = 0;
        input.key(r.key, WINDOW_REPEAT, 0);
        EXPECT_EQ(ctx.key_pressed, r.ui_key) << "a repeat presses the UI key again";
        input.key(r.key, WINDOW_RELEASE, 0);
        EXPECT_EQ(ctx.key_down, 0);
        EXPECT_EQ(key_state[r.binding], 0);
        const std::string id = std::to_string(r.binding), code = std::to_string(r.key);
        // Press and repeat must reach the screen with the binding already set, the release with it
        // already cleared. The calls are searched for rather than compared as a whole list, since
        // Shift also reports its second binding.
        for (const char* call : {" 1 0 ", " 2 0 "})
            EXPECT_NE(std::find(screen_calls.begin(), screen_calls.end(), "key " + id + call + code + " =1"),
                      screen_calls.end())
                << call;
        EXPECT_NE(std::find(screen_calls.begin(), screen_calls.end(), "key " + id + " 0 0 " + code + " =0"),
                  screen_calls.end());
    }
}

TEST_F(InputDispatch, a_screen_without_ui_context_still_gets_keys_and_bindings)
{
    screen.ctx = nullptr;
    input.key(KEY_ENTER, WINDOW_PRESS, 0);
    EXPECT_EQ(key_state[BINDING_ENTER], 1);
    input.character('a');
    input.mouse_button(1, 2, 0, 0, 0);
    input.scroll(0, 1);
    // The character leaves no entry because the screen has no recording slot for it. Key, click
    // and wheel still arrive without a UI context.
    const std::vector<std::string> expected = {"key 30 1 0 257 =1", "click 1 2 0 0 0", "scroll 1"};
    EXPECT_EQ(screen_calls, expected);
}

TEST_F(InputDispatch, characters_reach_the_ui_always_and_the_chat_line_only_while_typing)
{
    input.character('a');
    EXPECT_EQ(ctx.text_input, "a");
    EXPECT_EQ(chat_input(), "") << "not typing";

    chat_start(TYPING_TEAM, "");
    // 0x142 keeps 0x42, which is 'B'. The UI text grows to "aBb", while the chat line lacks the
    // 'a' typed before it was opened.
    input.character(0x142);  // only the low byte counts
    input.character('b');
    EXPECT_EQ(ctx.text_input, "aBb");
    EXPECT_EQ(chat_input(), "Bb");
}

TEST_F(InputDispatch, mouse_buttons_reach_the_screen_first_and_then_the_ui_with_their_own_flag)
{
    struct row {
        int button;
        int ui_flag;
    } rows[] = {{0, UI_MOUSE_LEFT}, {1, UI_MOUSE_MIDDLE}, {2, UI_MOUSE_RIGHT}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.button);
        ctx = ui_context{};
        screen_calls.clear();
        // For mouse buttons action 0 is the press and 1 the release, the reverse of the key
        // actions.
        input.mouse_button(12.7, 30.2, r.button, 0, 2);
        EXPECT_EQ(ctx.mouse_down, r.ui_flag);
        EXPECT_EQ(ctx.mouse_pos.x, 12);
        EXPECT_EQ(ctx.mouse_pos.y, 30);
        input.mouse_button(40, 50, r.button, 1, 0);
        EXPECT_EQ(ctx.mouse_down, 0);
        // The release clears mouse_down, but the pressed flag stays because no frame has consumed
        // it.
        EXPECT_EQ(ctx.mouse_pressed, r.ui_flag);
        const std::vector<std::string> expected = {"click 12 30 " + std::to_string(r.button) + " 0 2",
                                                   "click 40 50 " + std::to_string(r.button) + " 1 0"};
        EXPECT_EQ(screen_calls, expected);
    }
}

TEST_F(InputDispatch, cursor_and_wheel_reach_the_screen_and_the_ui)
{
    input.cursor_moved(101.9, 7.5);
    EXPECT_EQ(ctx.mouse_pos.x, 101);
    EXPECT_EQ(ctx.mouse_pos.y, 7);
    // One notch across gives 1 * -50 = -50 and two notches down give -2 * -50 = 100. The screen's
    // slot receives only the vertical amount, unscaled.
    input.scroll(1, -2);
    EXPECT_EQ(ctx.scroll_delta.x, -50) << "the kit scrolls 50 pixels a notch, the other way";
    EXPECT_EQ(ctx.scroll_delta.y, 100);
    const std::vector<std::string> expected = {"move 101 7", "scroll -2"};
    EXPECT_EQ(screen_calls, expected);
}

TEST_F(InputDispatch, gamepad_buttons_act_as_bindings_and_as_mouse_buttons_at_the_uis_own_pointer)
{
    input.pad_binding(BINDING_JUMP, true);
    EXPECT_EQ(key_state[BINDING_JUMP], 1);
    input.pad_binding(BINDING_JUMP, false);
    EXPECT_EQ(key_state[BINDING_JUMP], 0);

    // Placed by hand to show that a pad click happens where the UI's pointer already is and does
    // not take it to the origin.
    ctx.mouse_pos = {33, 44};
    input.pad_mouse_button(2, 0);
    EXPECT_EQ(ctx.mouse_down, UI_MOUSE_RIGHT);
    EXPECT_EQ(ctx.mouse_pos.x, 33) << "the pad moves no pointer";
    EXPECT_EQ(ctx.mouse_pos.y, 44);
    input.pad_mouse_button(2, 1);
    EXPECT_EQ(ctx.mouse_down, 0);

    // The screen hears a pad's binding in the bindings' codes, 0 pressed and 1 released, unlike
    // a key's. Without a window the click is placed at the origin.
    const std::vector<std::string> expected = {"key 8 0 0 0 =1", "key 8 1 0 0 =0", "click 0 0 2 0 0",
                                               "click 0 0 2 1 0"};
    EXPECT_EQ(screen_calls, expected);
}

} // namespace

TEST_F(InputDispatch, saving_the_map_says_on_screen_whether_the_file_was_written)
{
    struct save_case {
        const char* what;
        bool folder;  // vxl is a folder; else a plain file stands in its way
        const char* line_start;
        const char* line_end;
    };
    // In the second case "vxl" exists as a plain file, so no path can lead through it and the
    // system's "Not a directory" ends the message.
    const save_case cases[] = {
        {"into the folder", true, "Saved map as vxl/", ".vxl"},
        {"with a file named vxl in the way", false, "Could not save map as vxl/", ".vxl: Not a directory"},
    };
    const std::filesystem::path home = std::filesystem::current_path();
    // Frees what an earlier test may have left in the global map before a small one takes its
    // place.
    voxel_map_free(&game_map);
    ASSERT_TRUE(voxel_map_create(&game_map, 16, 16, 8, nullptr, 0));
    for (const save_case& c : cases) {
        SCOPED_TRACE(c.what);
        // The process id and the suffix keep parallel runs and the two cases out of each other's
        // folders.
        const std::filesystem::path scratch = std::filesystem::temp_directory_path() /
                                              ("vr-save-map-" + std::to_string(::getpid()) + (c.folder ? "-dir" : "-file"));
        std::filesystem::remove_all(scratch);
        std::filesystem::create_directories(scratch);
        if (c.folder)
            std::filesystem::create_directory(scratch / "vxl");
        else
            std::ofstream(scratch / "vxl") << "not a folder";
        // The map is saved to a path relative to the working folder, so the key has to be pressed
        // from inside the scratch folder. The old folder is restored right after, before scratch
        // is deleted.
        std::filesystem::current_path(scratch);
        input.key(KEY_F9, WINDOW_PRESS, 0);
        std::filesystem::current_path(home);
        // Both cases read entry 1, which is where the newest chat line stands.
        const std::string line = text_channel[CHANNEL_CHAT][1].text.data();
        // rfind with position 0 tests only the start of the line. The file name between start and
        // end is left open.
        EXPECT_EQ(line.rfind(c.line_start, 0), 0u) << line;
        EXPECT_TRUE(line.ends_with(c.line_end)) << line;
        // The message is red whether the save worked or not.
        EXPECT_EQ(text_channel[CHANNEL_CHAT][1].color, TEXT_RED);
        std::filesystem::remove_all(scratch);
    }
    voxel_map_free(&game_map);
}
