/*
 * Runs the settings form and the controls list on fixed text metrics and reads the outcome back
 * from the drawing commands, the global settings and config.ini. A test feeds mouse or key input
 * into the context, builds a frame, then searches that frame's commands for the texts and
 * rectangles that tell it where to click next. Form edits wait in settings_edit until
 * settings_apply makes them live and writes the file, while a captured key changes its binding and
 * is saved at once. The fixture works in a fresh folder for each test and resets the shared
 * settings afterwards.
 */
#include "ui/hud_settings.h"

#include "base/config.h"
#include "ui/hud.h"
#include "ui/hud_serverlist.h"
#include "base/keybindings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

// Two tests compare the saved file with this text byte for byte, so it must stay exactly what
// SetUp writes. The volume starts at the top of its slider's range, and windowed = 1 reads as
// fullscreen 0.
constexpr const char* CONFIG_TEXT =
    "[client]\r\n"
    "name = Tester\r\n"
    "xres = 800\r\n"
    "yres = 600\r\n"
    "windowed = 1\r\n"
    "vsync = 0\r\n"
    "vol = 10\r\n"
    "[extra]\r\n"
    "keep_me = yes\r\n";

// Bindings are saved as decimal key codes, so the file shows 256 once Escape is captured and 32
// after the reset.
constexpr int KEY_SPACE = 32;
constexpr int KEY_ESCAPE = 256;

std::string read_config()
{
    // Binary mode leaves the \r\n endings alone, which the exact comparisons need. A file that
    // cannot be opened reads as an empty string.
    std::ifstream in(CONFIG_PATH, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// config.ini in "[section]" / "key = value" lines, keys padded to 31 columns.
std::string config_line(const std::string& key, const std::string& value)
{
    std::string line = key;
    // "xres" gets 27 spaces before its "= 1024". A key longer than 31 characters would be cut
    // here.
    line.resize(31, ' ');
    return line + "= " + value + "\r\n";
}

// Both screens at 800 x 600 (the controls 1600 high) with the kit's default style (text 8 pixels a byte, 10 high),
// in a scratch folder that holds their config.ini, since both save to the working folder.
class MenuScreens : public ::testing::Test {
protected:
    ui_context ctx;
    // Kept so that TearDown can leave the scratch folder before deleting it.
    std::filesystem::path previous_dir;
    std::filesystem::path scratch;

    void SetUp() override
    {
        previous_dir = std::filesystem::current_path();
        std::string dir = ::testing::TempDir() + "hud_settings_XXXXXX";
        // mkdtemp replaces the X's inside the string it is given, so dir holds the real folder
        // name only after this call.
        ASSERT_NE(mkdtemp(dir.data()), nullptr);
        scratch = dir;
        std::filesystem::current_path(scratch);
        // The unnamed stream closes at the end of this statement, so the text is on disk before
        // config_reload reads it.
        std::ofstream(CONFIG_PATH, std::ios::binary) << CONFIG_TEXT;
        // Defaults come first because the file names only some settings; the field of view, for
        // one, has to come from here.
        settings_set_defaults(settings);
        config_reload();

        ui_init(ctx);
        ctx.text_width = [](std::string_view text) { return 8 * static_cast<int>(text.size()); };
        ctx.text_height = [] { return 10; };
        hud_settings_init();
        // Entering the screen copies the live settings into settings_edit, so this has to follow
        // the reload.
        hud_settings.init();
        hud_controls.init();
    }

    void TearDown() override
    {
        std::filesystem::current_path(previous_dir);
        std::filesystem::remove_all(scratch);
        // The settings are globals that outlive the fixture, so a later test in the same program
        // would otherwise start from this one's values.
        settings_set_defaults(settings);
        settings_edit = settings;
    }

    bool controls = false;  // which screen frame() builds
    // Overwritten by each settings frame, and a request shows only in the frame of the press. A
    // test that wants it must read it before building the release frame; the controls list leaves
    // it untouched.
    settings_request last;

    void frame()
    {
        // Input given since the previous frame takes effect in this one, and the commands stay
        // readable after ui_end until the next frame. Whatever changes state outside the kit needs
        // another frame before its texts can be checked.
        ui_begin(ctx);
        if (controls)
            controls_build(ctx, 800, 1600);  // tall enough to show every binding
        else
            last = settings_build(ctx, 800, 600);
        ui_end(ctx);
    }

    const ui_command* find_text(std::string_view text) const
    {
        // The first match in drawing order wins, so a text that appears twice on the screen finds
        // only its earlier occurrence.
        for (const ui_command& c : ui_commands(ctx))
            if (c.type == UI_COMMAND_TEXT && c.text == text)
                return &c;
        return nullptr;
    }

    // The editor of the row labelled `label`: the first field-coloured rectangle level with it.
    ui_rect editor(std::string_view label)
    {
        // Building a frame first means the rectangle fits the current state, and a texts_in call
        // right after it reads the same frame.
        frame();
        const ui_command* text = find_text(label);
        EXPECT_NE(text, nullptr) << label;
        if (!text)
            return {};
        const int mid = text->rect.y + text->rect.h / 2;
        const ui_style style;
        for (const ui_command& c : ui_commands(ctx)) {
            // The editor may be hovered or focused from an earlier click, so its three possible
            // fill colours all count. They come from a default style, which matches because SetUp
            // leaves the context's style unchanged.
            const bool field = c.color == style.colors[UI_COLOR_BASE] || c.color == style.colors[UI_COLOR_BASE_HOVER] ||
                               c.color == style.colors[UI_COLOR_BASE_FOCUS];
            // The scroll track shares a field colour but spans the panel.
            if (c.type == UI_COMMAND_RECT && field && c.rect.h < 50 && c.rect.x > text->rect.x && c.rect.y <= mid &&
                c.rect.y + c.rect.h >= mid)
                return c.rect;
        }
        ADD_FAILURE() << "no editor beside " << label;
        return {};
    }

    // The texts drawn inside a rectangle, in drawing order.
    std::string texts_in(ui_rect r) const
    {
        std::string all;
        // Only a text's top left corner has to lie inside. Several texts are joined with "|", and
        // none gives an empty string, which is what a check box without a label is expected to
        // show.
        for (const ui_command& c : ui_commands(ctx))
            if (c.type == UI_COMMAND_TEXT && c.rect.x >= r.x && c.rect.x < r.x + r.w && c.rect.y >= r.y &&
                c.rect.y < r.y + r.h)
                all += (all.empty() ? "" : "|") + c.text;
        return all;
    }

    void click_at(int x, int y)
    {
        // The move gets a frame of its own so that the control is already hovered when the button
        // goes down. Three frames are built in all, so afterwards the last request is that of the
        // release frame, not of the press.
        ui_input_mouse_move(ctx, x, y);
        frame();
        ui_input_mouse_down(ctx, x, y, UI_MOUSE_LEFT);
        frame();
        ui_input_mouse_up(ctx, x, y, UI_MOUSE_LEFT);
        frame();
    }

    void click_text(std::string_view text)
    {
        frame();
        const ui_command* c = find_text(text);
        ASSERT_NE(c, nullptr) << text;
        click_at(c->rect.x + c->rect.w / 2, c->rect.y + c->rect.h / 2);
    }

    // Presses on the rectangle's centre and drags dx pixels to the right, in steps.
    void drag(ui_rect r, int dx)
    {
        const int x = r.x + r.w / 2, y = r.y + r.h / 2;
        ui_input_mouse_move(ctx, x, y);
        frame();
        ui_input_mouse_down(ctx, x, y, UI_MOUSE_LEFT);
        frame();
        // The pointer travels in four parts, as a slider follows movement from frame to frame.
        // Integer division drops fractions on the way but not at the end: dx = 10 gives 2, 5, 7
        // and then exactly 10.
        for (int step = 1; step <= 4; step++) {
            ui_input_mouse_move(ctx, x + dx * step / 4, y);
            frame();
        }
        ui_input_mouse_up(ctx, x + dx, y, UI_MOUSE_LEFT);
        frame();
    }

    // Shift + left click on the editor, the text typed in, Enter.
    void type_into(ui_rect r, std::string_view text)
    {
        ui_input_key_down(ctx, UI_KEY_SHIFT);
        click_at(r.x + r.w / 2, r.y + r.h / 2);
        // Shift is needed only for the click that turns a slider or number into a text field, and
        // is let go before the typing.
        ui_input_key_up(ctx, UI_KEY_SHIFT);
        // Clears the old number, since typed text is added behind it: "10" would otherwise become
        // "103.6". Each press has its own frame because the kit handles one backspace a frame;
        // eight are enough for the longest value here, "70.00", and extra ones find nothing to
        // delete.
        for (int i = 0; i < 8; i++)
            ui_input_key_down(ctx, UI_KEY_BACKSPACE), frame(), ui_input_key_up(ctx, UI_KEY_BACKSPACE);
        ui_input_text(ctx, text);
        frame();
        ui_input_key_down(ctx, UI_KEY_RETURN);
        frame();
        ui_input_key_up(ctx, UI_KEY_RETURN);
        frame();
    }

    bool is_red(std::string_view text) const
    {
        // Red marks the key that waits for a new one. A text that is not drawn also gives false,
        // so a negative check says nothing about whether it is there.
        const ui_command* c = find_text(text);
        return c && c->color == ui_color{255, 0, 0, 255};
    }
};

// --- the settings form ---

TEST_F(MenuScreens, every_entry_type_gets_its_editor_showing_the_edited_copy)
{
    // These values differ from the live ones, the volume being 10 there, so an editor that read
    // settings instead of the copy would fail.
    settings_edit.mouse_sensitivity = 1.5f;
    settings_edit.volume = 7;
    settings_edit.camera_fov = 80.0f;
    const struct {
        const char* label;
        const char* shown;  // texts inside the editor
    } cases[] = {
        {"Name", "Tester"},  // text box
        {"Mouse sensitivity", "1.50"},  // unbounded real: number field
        {"Camera FOV", "80.00"},  // bounded real: slider
        {"Volume", "7"},  // bounded integer: slider
        {"Game width", "default: 800px"},  // named values: caption, no number
        {"V-Sync", "disabled"},
        {"Multisamples", "No MSAA"},
        {"Fullscreen", ""},  // check box without label
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const ui_rect r = editor(c.label);
        EXPECT_EQ(texts_in(r), c.shown);
    }
}

TEST_F(MenuScreens, editors_change_only_the_copy_within_their_rules)
{
    // The box is found anew for both coordinates, and five pixels in from its corner is inside it.
    // The second click has to undo the first.
    click_at(editor("Fullscreen").x + 5, editor("Fullscreen").y + 5);
    EXPECT_EQ(settings_edit.fullscreen, 1);
    click_at(editor("Fullscreen").x + 5, editor("Fullscreen").y + 5);
    EXPECT_EQ(settings_edit.fullscreen, 0);

    type_into(editor("Volume"), "3.6");
    EXPECT_EQ(settings_edit.volume, 4) << "integer sliders round";
    type_into(editor("Volume"), "25");
    EXPECT_EQ(settings_edit.volume, 10) << "sliders keep to their range";
    type_into(editor("Mouse sensitivity"), "-2");
    EXPECT_FLOAT_EQ(settings_edit.mouse_sensitivity, 0.0f) << "an unbounded real is raised to its minimum";
    type_into(editor("Camera FOV"), "90");
    EXPECT_FLOAT_EQ(settings_edit.camera_fov, 90.0f);

    // The live volume is the file's 10 and the field of view still its default 70, although the
    // copy already holds 90.
    EXPECT_EQ(settings.volume, 10) << "the live settings wait for Apply changes";
    EXPECT_FLOAT_EQ(settings.camera_fov, 70.0f);
    hud_settings.init();
    EXPECT_EQ(settings_edit.volume, 10) << "entering the screen again drops unapplied edits";
}

TEST_F(MenuScreens, a_choice_slider_starts_on_the_lower_named_value_and_steps_to_named_values)
{
    // A width of 900 lies between 854 and 1024 and shows the lower one. In the same way a V-Sync
    // of 200 shows 144, and values above the last name, such as 5000, show the last.
    const struct {
        int xres;
        int vsync;
        const char* width_caption;
        const char* vsync_caption;
    } cases[] = {
        {900, 144, "854px", "max 144 fps"},
        {1024, 1, "1024px", "enabled"},
        {100, 200, "640px", "max 144 fps"},  // below every named value: the first one
        {5000, 1000, "3840px", "max 240 fps"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xres);
        settings_edit.xres = c.xres;
        settings_edit.vsync = c.vsync;
        EXPECT_EQ(texts_in(editor("Game width")), c.width_caption);
        EXPECT_EQ(texts_in(editor("V-Sync")), c.vsync_caption);
        // The caption is only the nearest lower name; the odd value itself must survive until the
        // user moves the slider.
        EXPECT_EQ(settings_edit.xres, c.xres) << "showing the slider changes nothing";
    }

    // Seven named values: a sixth of the track is one step, slow travel included.
    settings_edit.xres = 800;
    const ui_rect r = editor("Game width");
    // The thumb can travel the editor's width less its own. With 300 pixels of travel the drag is
    // 2 * 300 / 6 + 2 = 102, two steps from 800 past 854 to 1024.
    drag(r, 2 * (r.w - ui_style{}.thumb_size) / 6 + 2);
    EXPECT_EQ(settings_edit.xres, 1024);
}

TEST_F(MenuScreens, apply_changes_makes_the_copy_live_and_writes_config_ini_keeping_unknown_entries)
{
    const ui_rect width = editor("Game width");
    drag(width, 2 * (width.w - ui_style{}.thumb_size) / 6 + 2);
    const ui_rect height = editor("Game height");
    drag(height, 2 * (height.w - ui_style{}.thumb_size) / 6 + 2);
    ASSERT_EQ(settings_edit.xres, 1024);
    ASSERT_EQ(settings_edit.yres, 768);
    click_at(editor("Fullscreen").x + 5, editor("Fullscreen").y + 5);
    EXPECT_EQ(settings.xres, 800);
    EXPECT_EQ(read_config(), CONFIG_TEXT) << "nothing is saved before Apply changes";

    frame();
    const ui_command* apply = find_text("Apply changes");
    ASSERT_NE(apply, nullptr);
    // The click is spelled out by hand because click_text would go on to the release frame, where
    // last.apply is no longer set. The form only reports the request; the caller has to run
    // settings_apply.
    const int x = apply->rect.x + apply->rect.w / 2, y = apply->rect.y + apply->rect.h / 2;
    ui_input_mouse_move(ctx, x, y);
    frame();
    ui_input_mouse_down(ctx, x, y, UI_MOUSE_LEFT);
    frame();
    ASSERT_TRUE(last.apply);
    settings_apply();

    EXPECT_EQ(settings.xres, 1024);
    EXPECT_EQ(settings.yres, 768);
    EXPECT_EQ(settings.fullscreen, 1);
    const std::string saved = read_config();
    EXPECT_NE(saved.find(config_line("name", "Tester")), std::string::npos) << saved;
    EXPECT_NE(saved.find(config_line("xres", "1024")), std::string::npos) << saved;
    EXPECT_NE(saved.find(config_line("yres", "768")), std::string::npos) << saved;
    // The file stores the opposite of the setting: fullscreen 1 is written as windowed 0.
    EXPECT_NE(saved.find(config_line("windowed", "0")), std::string::npos) << saved;
    // The unknown entry keeps its section and value, but is written anew with the padding of the
    // other lines.
    EXPECT_NE(saved.find("[extra]\r\n" + config_line("keep_me", "yes")), std::string::npos) << saved;
}

TEST_F(MenuScreens, the_tabs_switch_to_the_other_screens_and_help_opens_per_row)
{
    // A complete click ends on the release frame, so the tab request has already gone back to -1.
    // The press is then repeated by hand to see it.
    click_text("Servers");
    EXPECT_EQ(last.tab, -1) << "the request belongs to the press frame";
    frame();
    const ui_command* servers = find_text("Servers");
    ASSERT_NE(servers, nullptr);
    ui_input_mouse_move(ctx, servers->rect.x + 2, servers->rect.y + 2);
    frame();
    ui_input_mouse_down(ctx, servers->rect.x + 2, servers->rect.y + 2, UI_MOUSE_LEFT);
    frame();
    EXPECT_EQ(last.tab, MENU_TAB_SERVERS);
    ui_input_mouse_up(ctx, servers->rect.x + 2, servers->rect.y + 2, UI_MOUSE_LEFT);
    frame();

    EXPECT_EQ(find_text("Field of View in degrees"), nullptr);
    const ui_rect fov = editor("Camera FOV");
    // The "?" of the row lies right of its editor.
    const ui_command* help = nullptr;
    // Other rows have a "?" too, so the match must be level with this editor as well as to its
    // right.
    for (const ui_command& c : ui_commands(ctx))
        if (c.type == UI_COMMAND_TEXT && c.text == "?" && c.rect.x > fov.x + fov.w && c.rect.y >= fov.y &&
            c.rect.y < fov.y + fov.h)
            help = &c;
    ASSERT_NE(help, nullptr);
    click_at(help->rect.x + 2, help->rect.y + 2);
    EXPECT_NE(find_text("Field of View in degrees"), nullptr);
    EXPECT_EQ(find_text("Ingame player name"), nullptr) << "only the clicked row's help opens";
}

// --- the controls list ---

TEST_F(MenuScreens, a_captured_key_rebinds_at_once_and_reset_restores_the_default)
{
    controls = true;
    key_binding* jump = key_binding_find_name("jump");
    ASSERT_NE(jump, nullptr);
    frame();
    for (const char* category : {"Movement", "Block", "Tools & Weapons", "Information", "Game"})
        EXPECT_NE(find_text(category), nullptr) << category;
    EXPECT_EQ(find_text("Reset"), nullptr) << "every key is at its default";

    click_text("Space");
    EXPECT_TRUE(is_red("Space"));
    // While a capture waits, Escape is taken as the new key like any other. The key code in the
    // last argument is what gets bound; 8 is the binding that the pressed key belonged to.
    hud_controls.input_keyboard(8, KEY_PRESS, 0, KEY_ESCAPE);
    EXPECT_EQ(jump->key, KEY_ESCAPE);
    hud_controls.input_keyboard(8, KEY_RELEASE, 0, 'K');
    EXPECT_EQ(jump->key, KEY_ESCAPE) << "the capture ended with the press";
    EXPECT_NE(read_config().find(config_line("jump", "256")), std::string::npos) << "saved at once";

    frame();
    EXPECT_FALSE(is_red("Escape"));
    // Taking a key that another binding uses does not unbind the other one. The count also shows
    // that Escape is drawn at all, which the check above cannot tell.
    EXPECT_EQ(std::count_if(ui_commands(ctx).begin(), ui_commands(ctx).end(),
                            [](const ui_command& c) { return c.type == UI_COMMAND_TEXT && c.text == "Escape"; }),
              2) << "Quit and Jump now share the key";
    // Only the changed binding offers a reset, so the first "Reset" found belongs to jump.
    click_text("Reset");
    EXPECT_EQ(jump->key, KEY_SPACE);
    EXPECT_NE(read_config().find(config_line("jump", "32")), std::string::npos);
    EXPECT_EQ(find_text("Reset"), nullptr);
}

TEST_F(MenuScreens, clicking_the_red_key_again_cancels_the_capture)
{
    controls = true;
    click_text("Space");
    ASSERT_TRUE(is_red("Space"));
    click_text("Space");
    EXPECT_FALSE(is_red("Space"));
    hud_controls.input_keyboard(0, KEY_PRESS, 0, 'K');
    EXPECT_EQ(key_binding_find_name("jump")->key, KEY_SPACE);
    // Byte for byte equality would fail even if the file were merely rewritten, since saving pads
    // the keys.
    EXPECT_EQ(read_config(), CONFIG_TEXT) << "a cancelled capture saves nothing";

    click_text("Space");
    // Entering the screen has to drop a waiting capture, or the next key press would rebind jump
    // unnoticed.
    hud_controls.init();
    hud_controls.input_keyboard(0, KEY_PRESS, 0, 'K');
    EXPECT_EQ(key_binding_find_name("jump")->key, KEY_SPACE) << "entering the screen clears the capture";
}

} // namespace
