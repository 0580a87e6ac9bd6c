/*
 * Drives the immediate-mode UI with simulated mouse, keyboard, wheel and text input and checks it
 * through the draw commands, result flags and caller-owned values each frame leaves behind. A test
 * queues input on the context, builds a whole frame between ui_begin and ui_end from a lambda,
 * then inspects the outcome; the same lambda is replayed for later frames, so what persists
 * between them is the context and the variables the lambda captures. Expected positions are worked
 * out by hand from the default style and a fake font of fixed size. The last tests check that
 * badly nested calls end the process with a message.
 */
#include "ui/microui.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Style defaults used by the expectations below: padding 5, spacing 4, control size 68 x 10,
// so a default cell is 20 high. Text is 8 pixels a byte and 10 high.
constexpr int CELL_H = 20;
// Position and size, not corners: with padding 5 the usable body runs from (5, 5) to (395, 295),
// 390 x 290. Many expected numbers below depend on this size, and points such as (300, 200) serve
// as "elsewhere" because they are inside the window but off its controls.
constexpr ui_rect WINDOW_RECT{0, 0, 400, 300};

// Fixture holding one context and the helpers that pair an input event with the frame that
// consumes it. GoogleTest makes a new fixture per test, so tests share no state; table-driven
// tests call SetUp() themselves to start each case afresh.
class Ui : public ::testing::Test {
protected:
    // Lives across all frames of a test. Focus, containers with their scroll offsets, and the
    // mouse position carry over from one frame to the next through it.
    ui_context ctx;

    void SetUp() override
    {
        // Initialisation comes first, then the measuring callbacks; ui_begin ends the program if
        // they are not set. The fixed metrics make widths easy to check: "Join" is 4 bytes, so 32
        // pixels.
        ui_init(ctx);
        ctx.text_width = [](std::string_view text) { return 8 * static_cast<int>(text.size()); };
        ctx.text_height = [] { return 10; };
    }

    // One frame with one untitled window "W" whose content body() builds.
    void frame(const std::function<void()>& body, int opt = UI_OPT_NO_TITLE)
    {
        ui_begin(ctx);
        // The end call is made just when the begin call returned true, as for a window that is
        // closed there is nothing to end. Ending it anyway is a frame error that exits the
        // process.
        if (ui_begin_window(ctx, "W", WINDOW_RECT, opt)) {
            body();
            ui_end_window(ctx);
        }
        ui_end(ctx);
    }

    // The mouse arrives at (x, y), then the left button goes down there: two frames, since
    // a window only takes the mouse once a frame has seen the mouse over it.
    void press(int x, int y, const std::function<void()>& body)
    {
        // Runs body twice and leaves the button held. A counter in body therefore sees both
        // frames, and a test that wants a second click must call release() first, or the frame
        // that moves the mouse would count as a drag.
        ui_input_mouse_move(ctx, x, y);
        frame(body);
        ui_input_mouse_down(ctx, x, y, UI_MOUSE_LEFT);
        frame(body);
    }

    void release(const std::function<void()>& body)
    {
        // Releases where the mouse already is, so the event adds no travel that a slider or number
        // field being dragged could pick up.
        ui_input_mouse_up(ctx, ctx.mouse_pos.x, ctx.mouse_pos.y, UI_MOUSE_LEFT);
        frame(body);
    }

    void move(int x, int y, const std::function<void()>& body)
    {
        ui_input_mouse_move(ctx, x, y);
        frame(body);
    }

    void key(int flag, const std::function<void()>& body)
    {
        // The key goes up after the frame without building another, so one call gives one frame
        // with the key down. Calling it twice in a row therefore counts as two separate presses,
        // as the backspace tests need.
        ui_input_key_down(ctx, flag);
        frame(body);
        ui_input_key_up(ctx, flag);
    }

    void type(std::string_view text, const std::function<void()>& body)
    {
        // The whole string arrives in a single frame, which matters for long input: a frame
        // carries at most 31 bytes.
        ui_input_text(ctx, text);
        frame(body);
    }

    // Collects commands in drawing order, back to front, so back() is the topmost one. The
    // pointers lead into the context's own command list; read them before building the next frame.
    std::vector<const ui_command*> find(ui_command_type type) const
    {
        std::vector<const ui_command*> found;
        for (const ui_command& command : ui_commands(ctx))
            if (command.type == type)
                found.push_back(&command);
        return found;
    }

    // Matches the whole text of one command and returns the first hit, or null. Wrapped text is
    // one command per line, so a full paragraph would not match. Null also covers text that was
    // built but lies wholly outside its clip, which is how the scrolling and clipping tests use
    // it.
    const ui_command* find_text(std::string_view text) const
    {
        for (const ui_command* command : find(UI_COMMAND_TEXT))
            if (command->text == text)
                return command;
        return nullptr;
    }

    // Looks at the last built frame, wherever in it the icon was drawn; it does not tell which
    // control drew it.
    bool has_icon(int icon) const
    {
        for (const ui_command* command : find(UI_COMMAND_ICON))
            if (command->icon == icon)
                return true;
        return false;
    }
};

// --- layout ---

TEST_F(Ui, row_cells_with_relative_widths_and_heights_end_at_the_body_edges)
{
    // The window body inside the padding is (5, 5) to (395, 295).
    std::vector<ui_rect> cells;
    frame([&] {
        // A positive width is taken as it is; a negative one is measured back from the right edge,
        // with -1 meaning exactly up to it. The second cell starts at 5 + 100 + 4 = 109 and is 395
        // - 109 - 50 + 1 = 237 wide, and the third starts at 109 + 237 + 4 = 350, leaving 45.
        ui_layout_row(ctx, {100, -50, -1}, 0);
        for (int i = 0; i < 4; ++i)
            cells.push_back(ui_layout_next(ctx));
        // Starts a new row although the previous one has used just one of its three cells, so y
        // moves from 29 to 29 + 20 + 4 = 53. Width 0 gives the default cell, 68 + 2 * 5 = 78, and
        // height -1 reaches the bottom edge: 295 - 53 = 242.
        ui_layout_row(ctx, {0, -1}, -1);
        cells.push_back(ui_layout_next(ctx));
        cells.push_back(ui_layout_next(ctx));
    });
    ASSERT_EQ(cells.size(), 6u);
    EXPECT_EQ(cells[0], (ui_rect{5, 5, 100, CELL_H}));
    EXPECT_EQ(cells[1], (ui_rect{109, 5, 237, CELL_H}));  // ends 49 short of the edge
    EXPECT_EQ(cells[2], (ui_rect{350, 5, 45, CELL_H}));  // fills to the edge
    EXPECT_EQ(cells[3], (ui_rect{5, 29, 100, CELL_H}));  // the widths repeat on a new row
    // Second row: the default width, and a height that fills what is left of the body.
    EXPECT_EQ(cells[4], (ui_rect{5, 53, 78, 242}));
    EXPECT_EQ(cells[5], (ui_rect{87, 53, 308, 242}));
}

TEST_F(Ui, a_column_lays_rows_inside_its_cell_and_the_next_row_starts_below_it)
{
    std::vector<ui_rect> cells;
    frame([&] {
        ui_layout_row(ctx, {100, -1}, 0);
        // Takes the 100 wide first cell as the area for the rows that follow, until the column
        // ends. Inside it, -1 stops at x 105: 105 - 49 = 56.
        ui_layout_begin_column(ctx);
        ui_layout_row(ctx, {40, -1}, 0);
        for (int i = 0; i < 4; ++i)
            cells.push_back(ui_layout_next(ctx));
        ui_layout_end_column(ctx);
        // Back in the outer row, this is its second cell, at 5 + 100 + 4 = 109, level with the top
        // of the column. The column's two rows end at y 49, so the next outer row starts at 53 and
        // not at 29.
        cells.push_back(ui_layout_next(ctx));
        ui_layout_row(ctx, {-1}, 0);
        cells.push_back(ui_layout_next(ctx));
    });
    ASSERT_EQ(cells.size(), 6u);
    EXPECT_EQ(cells[0], (ui_rect{5, 5, 40, CELL_H}));
    EXPECT_EQ(cells[1], (ui_rect{49, 5, 56, CELL_H}));  // -1 fills the column, not the window
    EXPECT_EQ(cells[3], (ui_rect{49, 29, 56, CELL_H}));
    EXPECT_EQ(cells[4], (ui_rect{109, 5, 286, CELL_H}));
    EXPECT_EQ(cells[5], (ui_rect{5, 53, 390, CELL_H}));  // below both rows of the column
}

TEST_F(Ui, text_wraps_at_words_and_breaks_lines_at_newlines)
{
    // Window body 100 wide inside its padding: 12 characters a line.
    std::vector<ui_rect> after;
    ui_begin(ctx);
    ASSERT_TRUE(ui_begin_window(ctx, "narrow", {0, 0, 110, 300}, UI_OPT_NO_TITLE));
    ui_layout_row(ctx, {-1}, 0);
    // At 8 pixels a byte "alpha beta gamma" needs 128 pixels and breaks before "gamma". The 16
    // letter word is also 128 wide but has no place to break, so it stays whole on a line of its
    // own and "x" moves to the next.
    ui_text(ctx, "alpha beta gamma delta\n\nabcdefghijklmnop x");
    after.push_back(ui_layout_next(ctx));
    ui_end_window(ctx);
    ui_end(ctx);

    std::vector<std::pair<std::string, int>> lines;
    for (const ui_command* command : find(UI_COMMAND_TEXT))
        lines.emplace_back(command->text, command->rect.y);
    // Lines are 14 apart, the text height 10 plus spacing 4. Five lines from y 5, the empty one
    // included, put the next cell at 5 + 5 * 14 = 75.
    const std::vector<std::pair<std::string, int>> expected{
        {"alpha beta", 5}, {"gamma delta", 19}, {"abcdefghijklmnop", 47}, {"x", 61}};
    EXPECT_EQ(lines, expected);  // the empty line at y 33 draws nothing
    EXPECT_EQ(after[0].y, 75);
}

// --- buttons, check boxes, headers ---

struct button_case {
    // Shown with a failed expectation, to tell which case of the loop it came from.
    const char* name;
    int x, y;
    int button;
    int opt;
    // The up event is queued before the frame is built, so the UI sees both events at once. Such a
    // quick click must still count although the button is no longer down when the control runs.
    bool released_in_same_frame;
    bool clicked;
};

TEST_F(Ui, button_reports_a_left_press_on_itself_only)
{
    // The button occupies (5, 5) to (105, 25).
    const button_case cases[] = {
        {"left press inside", 50, 15, UI_MOUSE_LEFT, UI_OPT_ALIGN_CENTER, false, true},
        {"press and release within one frame", 50, 15, UI_MOUSE_LEFT, UI_OPT_ALIGN_CENTER, true, true},
        {"left press beside it", 150, 15, UI_MOUSE_LEFT, UI_OPT_ALIGN_CENTER, false, false},
        {"right press inside", 50, 15, UI_MOUSE_RIGHT, UI_OPT_ALIGN_CENTER, false, false},
        {"non-interactive button", 50, 15, UI_MOUSE_LEFT, UI_OPT_NO_INTERACT | UI_OPT_ALIGN_CENTER, false, false},
    };
    for (const button_case& c : cases) {
        // GoogleTest calls SetUp() once per test, not per loop pass, so it is repeated here;
        // otherwise focus and containers from the previous case would remain.
        SetUp();
        int clicks = 0;
        const auto body = [&] {
            ui_layout_row(ctx, {100}, 0);
            if (ui_button(ctx, "OK", 0, c.opt) & UI_RES_SUBMIT)
                ++clicks;
        };
        // The same two steps as press(), written out because the button varies and a release may
        // have to slip in before the second frame.
        move(c.x, c.y, body);
        ui_input_mouse_down(ctx, c.x, c.y, c.button);
        if (c.released_in_same_frame)
            ui_input_mouse_up(ctx, c.x, c.y, c.button);
        frame(body);
        frame(body);  // holding the button down does not click again
        EXPECT_EQ(clicks, c.clicked ? 1 : 0) << c.name;
        const ui_command* label = find_text("OK");
        ASSERT_NE(label, nullptr) << c.name;
        // Two bytes are 16 pixels wide, so centring in the 100 pixel cell gives x 47. The
        // non-interactive button is checked too: it ignores clicks but still draws its label.
        EXPECT_EQ(label->rect.x, 5 + (100 - 16) / 2) << c.name;
    }
}

TEST_F(Ui, a_mouse_pressed_elsewhere_and_dragged_onto_a_button_does_not_click_it)
{
    int clicks = 0;
    const auto body = [&] {
        ui_layout_row(ctx, {100}, 0);
        clicks += ui_button(ctx, "OK") & UI_RES_SUBMIT ? 1 : 0;
    };
    // The press lands on empty window space, then the mouse moves onto the button while still
    // held. A click needs the press itself to happen over the button, not just a held mouse there.
    press(200, 200, body);
    move(50, 15, body);
    EXPECT_EQ(clicks, 0);
}

TEST_F(Ui, button_with_icon_and_label_puts_the_icon_at_the_left_and_an_icon_alone_fills_it)
{
    frame([&] {
        ui_layout_row(ctx, {100, 40}, 0);
        // Next to a label the icon is a square inside the padding, 20 - 2 * 5 = 10 on a side. The
        // label obeys the alignment on its own: 32 pixels wide and 5 from the right edge, it
        // starts at x 68. Without a label the icon gets the full cell.
        ui_button(ctx, "Join", 16, UI_OPT_ALIGN_RIGHT);
        ui_button(ctx, "", 70, UI_OPT_NO_FRAME);
    });
    const std::vector<const ui_command*> icons = find(UI_COMMAND_ICON);
    ASSERT_EQ(icons.size(), 2u);
    EXPECT_EQ(icons[0]->rect, (ui_rect{10, 10, 10, 10}));
    EXPECT_EQ(icons[1]->rect, (ui_rect{109, 5, 40, CELL_H}));
    EXPECT_EQ(find_text("Join")->rect.x, 5 + 100 - 32 - 5);
}

TEST_F(Ui, check_box_toggles_its_value_on_each_click_and_shows_the_check_mark_while_set)
{
    int value = 0;
    int changes = 0;
    const auto body = [&] {
        ui_layout_row(ctx, {100}, 0);
        changes += ui_checkbox(ctx, "", value) & UI_RES_CHANGE ? 1 : 0;
    };
    // Two frames run but the value flips once, in the frame that sees the button go down. The
    // check mark is already in that frame's commands, so the box draws the new value, not the old
    // one.
    press(10, 10, body);
    EXPECT_EQ(value, 1);
    EXPECT_TRUE(has_icon(UI_ICON_CHECK));
    release(body);
    press(10, 10, body);
    EXPECT_EQ(value, 0);
    EXPECT_FALSE(has_icon(UI_ICON_CHECK));
    EXPECT_EQ(changes, 2);
}

TEST_F(Ui, header_collapses_and_expands_on_clicks_and_starts_as_its_option_says)
{
    int expanded_open = 0;
    int expanded_closed = 0;
    const auto body = [&] {
        // UI_OPT_EXPANDED sets the starting state alone: it is passed in every frame, yet clicks
        // can still collapse the header and open it again. UI_RES_ACTIVE reports whether it is
        // open now, not whether it was clicked.
        expanded_open = ui_header(ctx, "All settings", UI_OPT_EXPANDED) & UI_RES_ACTIVE;
        expanded_closed = ui_header(ctx, "Other") & UI_RES_ACTIVE;
    };
    frame(body);
    EXPECT_TRUE(expanded_open);
    EXPECT_FALSE(expanded_closed);
    EXPECT_TRUE(has_icon(UI_ICON_EXPANDED));
    EXPECT_TRUE(has_icon(UI_ICON_COLLAPSED));

    press(200, 10, body);  // the first header's row
    EXPECT_FALSE(expanded_open);
    EXPECT_FALSE(has_icon(UI_ICON_EXPANDED));
    release(body);
    press(200, 34, body);  // the second header's row
    EXPECT_TRUE(expanded_closed);
    release(body);
    press(200, 10, body);
    EXPECT_TRUE(expanded_open);
}

TEST_F(Ui, equal_labels_in_rows_under_different_pushed_ids_are_different_controls)
{
    std::array<int, 3> clicks{};
    const auto body = [&] {
        for (int row = 0; row < 3; ++row) {
            // The id on the stack is mixed into the ids made from labels, which keeps the three
            // "Reset" buttons apart. Without it they would share one id, and with it their hover
            // and focus.
            ui_push_id(ctx, "binding " + std::to_string(row));
            ui_layout_row(ctx, {100}, 0);
            clicks[row] += ui_button(ctx, "Reset") & UI_RES_SUBMIT ? 1 : 0;
            ui_pop_id(ctx);
        }
    };
    press(50, 5 + 24 + 10, body);  // the second row
    EXPECT_EQ(clicks, (std::array<int, 3>{0, 1, 0}));
    frame([&] {
        ui_push_id(ctx, "a");
        const ui_id a = ui_get_id(ctx, "Reset");
        ui_pop_id(ctx);
        ui_push_id(ctx, "b");
        // Compares the ids directly, with no clicking: the same label gives a different id under
        // "b" than under "a". Each push is popped before the frame ends, as a leftover id is a
        // frame error.
        EXPECT_NE(a, ui_get_id(ctx, "Reset"));
        ui_pop_id(ctx);
    });
}

// --- sliders and number fields ---

TEST_F(Ui, slider_drag_moves_the_value_by_the_mouse_travel_and_stops_at_its_ends)
{
    // 200 wide with an 8 pixel thumb: 192 pixels of travel span 0 to 192.
    float value = 50;
    int changes = 0;
    const auto body = [&] {
        ui_layout_row(ctx, {200}, 0);
        // One pixel is one unit here, since 200 - 8 = 192 pixels cover a range of 192.
        changes += ui_slider(ctx, value, 0, 192, "%.0f") & UI_RES_CHANGE ? 1 : 0;
    };
    press(150, 15, body);
    EXPECT_EQ(value, 50);  // a press does not jump to the mouse
    EXPECT_NE(find_text("50"), nullptr);
    move(160, 15, body);
    EXPECT_EQ(value, 60);
    // 240 pixels to the right would give 300, which is cut to 192. The excess is not remembered:
    // moving back by 10 gives 182 at once. The mouse is well past the slider's right end at x 205,
    // yet the drag goes on until the button is released.
    move(400, 15, body);
    EXPECT_EQ(value, 192);
    move(390, 15, body);
    EXPECT_EQ(value, 182);
    release(body);
    move(300, 15, body);
    EXPECT_EQ(value, 182);
    // The moves to 60, 192 and 182 each report a change; the press, the release and the move after
    // it do not.
    EXPECT_EQ(changes, 3);
    EXPECT_NE(find_text("182"), nullptr);
}

TEST_F(Ui, number_field_drag_adds_a_step_per_pixel)
{
    float value = 1;
    const auto body = [&] {
        ui_layout_row(ctx, {100}, 0);
        ui_number(ctx, value, 0.5f, "%.2f");
    };
    press(50, 15, body);
    // Four pixels right at 0.5 each take 1 to 3. The next move is 10 pixels left from there, so 3
    // - 5 = -2; the value has no lower limit.
    move(54, 15, body);
    EXPECT_FLOAT_EQ(value, 3);
    move(44, 15, body);
    EXPECT_FLOAT_EQ(value, -2);
    EXPECT_NE(find_text("-2.00"), nullptr);
}

// One round of editing a number by keyboard, starting from the value 7.
struct entry_case {
    const char* name;
    bool slider;
    // Entered after a single backspace has removed the "7", so it is the whole text of the field.
    const char* typed;
    bool finish_with_enter;  // otherwise a click elsewhere
    // A 7 here also means that no change may be reported, since that is the value each case starts
    // with.
    float expected;
};

TEST_F(Ui, shift_click_lets_the_keyboard_replace_the_value)
{
    const entry_case cases[] = {
        {"number field, Enter", false, "2.5", true, 2.5f},
        {"number field, click elsewhere", false, "-40", false, -40},
        {"slider keeps typed values inside its range", true, "500", true, 10},
        {"slider takes a value inside", true, "3", true, 3},
        {"text that is not a number changes nothing", false, "abc", true, 7},
    };
    for (const entry_case& c : cases) {
        SetUp();
        float value = 7;
        int changes = 0;
        const auto body = [&] {
            ui_layout_row(ctx, {100}, 0);
            const int res = c.slider ? ui_slider(ctx, value, 0, 10, "%.0f") : ui_number(ctx, value, 1, "%.0f");
            changes += res & UI_RES_CHANGE ? 1 : 0;
        };
        // Shift has to be down in the frame that sees the press; that is what makes it open the
        // value for typing and not start a drag. It is let go afterwards, before any text is
        // typed.
        ui_input_key_down(ctx, UI_KEY_SHIFT);
        press(50, 15, body);
        ui_input_key_up(ctx, UI_KEY_SHIFT);
        release(body);
        ASSERT_NE(find_text("7"), nullptr) << c.name;  // the value, now editable
        key(UI_KEY_BACKSPACE, body);
        type(c.typed, body);
        // The text is shown as typed: "500" stays visible in a slider that ends at 10. It is read
        // as a number and limited to the range when editing ends, which is why the whole entry
        // reports one change.
        EXPECT_NE(find_text(c.typed), nullptr) << c.name;
        if (c.finish_with_enter)
            key(UI_KEY_RETURN, body);
        else
            press(300, 200, body);
        EXPECT_FLOAT_EQ(value, c.expected) << c.name;
        EXPECT_EQ(changes, c.expected != 7 ? 1 : 0) << c.name;
        // Guards against a field that takes the value over but keeps the keyboard. The value must
        // stay as it was with more text coming in.
        type("9", body);  // the field is a number again and takes no more typing
        EXPECT_FLOAT_EQ(value, c.expected) << c.name;
    }
}

// --- text boxes ---

class UiTextbox : public Ui {
protected:
    // Eight bytes hold seven characters and the terminator. Starting zeroed makes it a valid empty
    // string before the first frame.
    std::array<char, 8> buffer{};
    // Flags of the latest frame alone, overwritten each time body runs, so check them right after
    // the helper that caused them.
    int result = 0;
    // Captures the fixture and not copies, so each frame works on the same context, buffer and
    // result.
    std::function<void()> body = [this] {
        ui_layout_row(ctx, {200}, 0);
        result = ui_textbox(ctx, buffer);
    };

    std::string text() const { return buffer.data(); }
};

TEST_F(UiTextbox, typing_goes_into_the_focused_box_backspace_removes_and_enter_submits)
{
    // Text typed without focus is dropped, not saved up: after the later click "abc" goes in
    // without an "x" before it.
    type("x", body);
    EXPECT_EQ(text(), "");  // not focused yet
    press(50, 15, body);
    release(body);
    type("abc", body);
    EXPECT_EQ(text(), "abc");
    // Compares all the flags, not one bit: typing reports a change without a submit, and Enter
    // below a submit without a change.
    EXPECT_EQ(result, UI_RES_CHANGE);
    key(UI_KEY_BACKSPACE, body);
    EXPECT_EQ(text(), "ab");
    key(UI_KEY_RETURN, body);
    EXPECT_EQ(result, UI_RES_SUBMIT);
    type("d", body);
    EXPECT_EQ(text(), "ab");  // Enter ended the editing
}

TEST_F(UiTextbox, the_box_keeps_room_for_the_terminator)
{
    press(50, 15, body);
    release(body);
    // What does not fit is cut off and the beginning kept: 7 of 10 bytes. After two backspaces 5
    // remain, so "xyz" has room for "xy".
    type("0123456789", body);
    EXPECT_EQ(text(), "0123456");
    key(UI_KEY_BACKSPACE, body);
    key(UI_KEY_BACKSPACE, body);
    type("xyz", body);
    EXPECT_EQ(text(), "01234xy");
}

TEST_F(UiTextbox, a_click_elsewhere_ends_the_editing_and_a_focused_box_shows_a_caret)
{
    std::strcpy(buffer.data(), "de_");
    press(50, 15, body);
    release(body);
    const ui_command* shown = find_text("de_");
    ASSERT_NE(shown, nullptr);
    // The caret is a rectangle 1 wide and as high as the text, placed where the shown text ends,
    // so it is looked for from the label's own position.
    const int caret_x = shown->rect.x + shown->rect.w;
    bool caret = false;
    for (const ui_command* r : find(UI_COMMAND_RECT))
        caret |= r->rect == ui_rect{caret_x, shown->rect.y, 1, 10};
    EXPECT_TRUE(caret);
    press(300, 200, body);
    type("x", body);
    EXPECT_EQ(text(), "de_");
}

TEST(UiInput, a_frame_carries_at_most_31_bytes_of_typed_text)
{
    ui_context ctx;
    ui_input_text(ctx, "0123456789012345678901234567");
    // The second call appends to the first until the limit: 28 bytes are there, so 3 of these 8
    // fit. Queuing text needs neither ui_init nor the measuring callbacks.
    ui_input_text(ctx, "abcdefgh");
    EXPECT_EQ(ctx.text_input, "0123456789012345678901234567abc");
}

TEST_F(Ui, typed_text_beyond_31_bytes_in_one_frame_is_lost_and_the_next_frame_takes_more)
{
    std::array<char, 64> buffer{};
    const auto body = [&] {
        ui_layout_row(ctx, {200}, 0);
        ui_textbox(ctx, buffer);
    };
    press(50, 15, body);
    release(body);
    type(std::string(40, 'a'), body);
    // The 64 byte buffer has room for all 40, so the limit met here is that of the frame's input.
    // The following frame starts with an empty allowance and adds 2 more.
    EXPECT_EQ(std::strlen(buffer.data()), 31u);
    type("bb", body);
    EXPECT_EQ(std::string(buffer.data()), std::string(31, 'a') + "bb");
}

// --- containers ---

TEST_F(Ui, a_panel_scrolls_under_the_wheel_within_its_content)
{
    // A 100 pixel panel holding 20 labels of 24 pixels each.
    ui_container* panel = nullptr;
    const auto body = [&] {
        ui_layout_row(ctx, {-1}, 100);
        ui_begin_panel(ctx, "P");
        // Fetched again in each frame while the panel is the current container, so the checks
        // after the frame read its latest body and scroll offset.
        panel = ui_current_container(ctx);
        ui_layout_row(ctx, {-1}, 0);
        for (int i = 0; i < 20; ++i)
            ui_label(ctx, "line " + std::to_string(i));
        ui_end_panel(ctx);
    };
    move(50, 50, body);
    frame(body);  // the first frame measured the content; now there is a scroll bar
    ASSERT_NE(panel, nullptr);
    // The scroll bar takes 12 pixels from the body, which makes it 378 wide and puts the bar at x
    // 383.
    EXPECT_EQ(panel->body.w, 390 - 12);
    EXPECT_EQ(find_text("line 5"), nullptr);  // below the panel
    const ui_color thumb = ctx.style.colors[UI_COLOR_SCROLL_THUMB];
    bool has_thumb = false;
    for (const ui_command* r : find(UI_COMMAND_RECT))
        has_thumb |= r->color == thumb && r->rect.x == 5 + 378;
    EXPECT_TRUE(has_thumb);

    ui_input_scroll(ctx, 0, 50);
    frame(body);
    EXPECT_EQ(panel->scroll.y, 50);
    frame(body);
    const ui_command* line = find_text("line 3");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->rect.y, 5 + 5 + 3 * 24 + 5 - 50);

    // Content 20 x 24 - 4 plus the padding: at most 486 - 100 of scrolling.
    ui_input_scroll(ctx, 0, 5000);
    frame(body);
    frame(body);
    EXPECT_EQ(panel->scroll.y, 386);
    EXPECT_NE(find_text("line 19"), nullptr);

    // The wheel outside the panel scrolls the window, whose content fits.
    move(50, 200, body);
    ui_input_scroll(ctx, 0, -100);
    frame(body);
    EXPECT_EQ(panel->scroll.y, 386);
}

TEST_F(Ui, clipped_commands_are_dropped_or_preceded_by_their_clip)
{
    ui_begin(ctx);
    // The cells start at y 5, 29 and 53 in a window 40 high: the first fits, the second is cut and
    // the third lies wholly below.
    ASSERT_TRUE(ui_begin_window(ctx, "small", {0, 0, 100, 40}, UI_OPT_NO_TITLE | UI_OPT_NO_SCROLL));
    ui_layout_row(ctx, {-1}, 0);
    ui_label(ctx, "inside");
    ui_label(ctx, "cut");
    ui_label(ctx, "hidden");
    ui_end_window(ctx);
    ui_end(ctx);

    const std::span<const ui_command> commands = ui_commands(ctx);
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands[0].type, UI_COMMAND_CLIP);
    EXPECT_EQ(find_text("hidden"), nullptr);
    // "cut" lies across the bottom of the body: it is drawn under its cell cut by the body.
    ui_rect clip{};
    bool seen = false;
    // A clip command applies to the commands after it until the next one, so the loop carries the
    // latest along. For "cut" it must be the overlap of cell and window, from y 29 to 40, hence 11
    // high.
    for (const ui_command& command : commands) {
        if (command.type == UI_COMMAND_CLIP)
            clip = command.rect;
        if (command.type == UI_COMMAND_TEXT && command.text == "cut") {
            EXPECT_EQ(clip, (ui_rect{5, 29, 90, 11}));
            seen = true;
        }
    }
    EXPECT_TRUE(seen);
}

TEST_F(Ui, the_front_window_takes_the_click_and_a_click_raises_the_window_under_it)
{
    int clicks_a = 0;
    int clicks_b = 0;
    const auto both = [&] {
        ui_begin(ctx);
        for (const char* name : {"A", "B"}) {
            // The windows overlap from x 100 to 200. At x 150 the mouse is over both buttons, at x
            // 50 over that of "A" alone.
            const ui_rect rect = name[0] == 'A' ? ui_rect{0, 0, 200, 200} : ui_rect{100, 0, 200, 200};
            if (ui_begin_window(ctx, name, rect, UI_OPT_NO_TITLE)) {
                ui_layout_row(ctx, {-1}, 0);
                const int res = ui_button(ctx, name);
                (name[0] == 'A' ? clicks_a : clicks_b) += res & UI_RES_SUBMIT ? 1 : 0;
                ui_end_window(ctx);
            }
        }
        ui_end(ctx);
    };
    // Each window draws one text, its button label, and commands run from back to front, so the
    // last text names the window in front.
    const auto last_label = [&] {
        std::string text;
        for (const ui_command* command : find(UI_COMMAND_TEXT))
            text = command->text;
        return text;
    };
    ui_input_mouse_move(ctx, 150, 15);
    both();
    EXPECT_EQ(last_label(), "B");  // the window begun later is in front
    ui_input_mouse_down(ctx, 150, 15, UI_MOUSE_LEFT);
    both();
    EXPECT_EQ(clicks_a, 0);
    EXPECT_EQ(clicks_b, 1);

    ui_input_mouse_up(ctx, 150, 15, UI_MOUSE_LEFT);
    ui_input_mouse_move(ctx, 50, 15);
    both();
    ui_input_mouse_down(ctx, 50, 15, UI_MOUSE_LEFT);
    both();
    // The button is still held, so this extra frame must not add a click; after it "A" is drawn
    // last.
    both();
    EXPECT_EQ(clicks_a, 1);
    EXPECT_EQ(last_label(), "A");
}

TEST_F(Ui, popup_opens_at_the_mouse_fits_its_content_and_closes_at_a_click_outside)
{
    ui_container* popup = nullptr;
    bool shown = false;
    const auto body = [&] {
        ui_layout_row(ctx, {100}, 0);
        if (ui_button(ctx, "?") & UI_RES_SUBMIT)
            ui_open_popup(ctx, "Help");
        // Comes after the button, so a popup opened by a click already shows in that same frame.
        // ui_end_popup belongs to a true result, as with windows.
        shown = ui_begin_popup(ctx, "Help");
        if (shown) {
            popup = ui_current_container(ctx);
            ui_layout_row(ctx, {80}, 0);
            ui_label(ctx, "help text");
            ui_end_popup(ctx);
        }
    };
    frame(body);
    EXPECT_FALSE(shown);
    press(50, 15, body);
    ASSERT_TRUE(shown);
    EXPECT_EQ(popup->rect.x, 50);
    EXPECT_EQ(popup->rect.y, 15);
    // The size is checked after one more frame, as the popup fits itself to content measured in
    // the frame before. One 80 x 20 cell plus padding makes it 90 x 30.
    release(body);
    EXPECT_EQ(popup->rect.w, 80 + 2 * 5);
    EXPECT_EQ(popup->rect.h, CELL_H + 2 * 5);
    // The popup is drawn over the window.
    EXPECT_EQ(find(UI_COMMAND_TEXT).back()->text, "help text");

    // The popup covers (50, 15) to (140, 45), so this point is inside it and the click leaves it
    // open.
    press(60, 25, body);  // inside the popup
    EXPECT_TRUE(shown);
    release(body);
    press(300, 200, body);
    EXPECT_FALSE(shown);
}

TEST_F(Ui, a_closed_window_draws_nothing_and_the_close_button_closes_it)
{
    bool open = false;
    const auto titled = [&] {
        // Built by hand because frame() makes a window without a title, and so without a close
        // button.
        ui_begin(ctx);
        open = ui_begin_window(ctx, "Dialog", {0, 0, 200, 100});
        if (open)
            ui_end_window(ctx);
        ui_end(ctx);
    };
    ui_input_mouse_move(ctx, 190, 10);  // the close button at the right of the 24 pixel title
    titled();
    EXPECT_TRUE(open);
    EXPECT_NE(find_text("Dialog"), nullptr);
    ui_input_mouse_down(ctx, 190, 10, UI_MOUSE_LEFT);
    // This frame takes the click on the close button; the one after it finds the window closed,
    // returns false and leaves no commands at all.
    titled();
    titled();
    EXPECT_FALSE(open);
    EXPECT_TRUE(ui_commands(ctx).empty());
}

TEST_F(Ui, init_forgets_windows_focus_and_state)
{
    float value = 0;
    const auto body = [&] {
        ui_layout_row(ctx, {100}, 0);
        ui_number(ctx, value, 1);
    };
    press(50, 15, body);
    EXPECT_NE(ctx.focus, 0u);
    // Runs ui_init on a context in use, with a focused control and a window, and must bring it
    // back to its starting state.
    SetUp();
    EXPECT_EQ(ctx.focus, 0u);
    EXPECT_TRUE(ctx.containers.empty());
    EXPECT_EQ(ctx.style.padding, 5);
}

// --- frame errors ---

struct frame_error_case {
    const char* name;
    // Runs between ui_begin and ui_end, so a case can fail in its own call, like the button
    // outside a window, or later in ui_end, like the id left pushed.
    std::function<void(ui_context&)> build;
    // A regular expression searched for in the error output, which is why the parentheses in the
    // messages are escaped.
    const char* message;
};

TEST(UiDeathTest, a_frame_that_leaves_something_open_or_closes_too_much_ends_the_program)
{
    const frame_error_case cases[] = {
        {"window left open", [](ui_context& ctx) { ui_begin_window(ctx, "W", WINDOW_RECT); },
         "1 window\\(s\\) or panel\\(s\\) still open"},
        {"panel left open",
         [](ui_context& ctx) {
             ui_begin_window(ctx, "W", WINDOW_RECT);
             ui_begin_panel(ctx, "P");
             ui_end_window(ctx);
         },
         "ui_end_window while a panel is open"},
        {"clip left pushed",
         [](ui_context& ctx) {
             ui_begin_window(ctx, "W", WINDOW_RECT);
             ui_push_clip(ctx, {0, 0, 10, 10});
             ui_end_window(ctx);
         },
         "clip rectangle\\(s\\) still open"},
        {"id left pushed", [](ui_context& ctx) { ui_push_id(ctx, "row"); }, "1 pushed id\\(s\\) still open"},
        {"column left open",
         [](ui_context& ctx) {
             ui_begin_window(ctx, "W", WINDOW_RECT);
             ui_layout_begin_column(ctx);
             ui_end_window(ctx);
         },
         "a column is still open"},
        {"window ended twice",
         [](ui_context& ctx) {
             ui_begin_window(ctx, "W", WINDOW_RECT);
             ui_end_window(ctx);
             ui_end_window(ctx);
         },
         "ui_end_window without an open window"},
        {"control outside a window", [](ui_context& ctx) { ui_button(ctx, "x"); }, "outside any window"},
    };
    for (const frame_error_case& c : cases) {
        ui_context ctx;
        ctx.text_width = [](std::string_view text) { return static_cast<int>(text.size()); };
        ctx.text_height = [] { return 10; };
        // The statement runs in a child process, so its exit does not end the test run. The case
        // passes if the child exits with code 1 and prints the message.
        EXPECT_EXIT(
            {
                ui_begin(ctx);
                c.build(ctx);
                ui_end(ctx);
            },
            ::testing::ExitedWithCode(1), c.message)
            << c.name;
    }
    ui_context bare;
    EXPECT_EXIT(ui_begin(bare), ::testing::ExitedWithCode(1), "no text measuring callbacks");
}

} // namespace
