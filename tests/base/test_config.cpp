/*
 * These tests feed ini text to the config reader, either straight through config_parse or by way
 * of a temporary file and config_reload, and then check the global settings, the key bindings,
 * config_entries or the exact bytes that config_save writes. All of that state is global, so the
 * fixture's SetUp puts it back to a fresh start, and the loops over case tables call SetUp again
 * so that one case cannot colour the next. Round trips go reload, change, save, SetUp, reload: the
 * wipe in the middle proves that a value came back from the file and not from memory. The last
 * tests cover the tables behind the settings screen and the functions that caption their values.
 */
#include "base/config.h"
#include "base/keybindings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace {

// What a fresh start saves: every setting at its default, then every named binding in the
// table's sorted order.
const std::string FRESH_FILE =
    "\r\n"
    "[client]\r\n"
    "name                           = DEV_CLIENT\r\n"
    "xres                           = 800\r\n"
    "yres                           = 600\r\n"
    "windowed                       = 1\r\n"
    "multisamples                   = 0\r\n"
    "greedy_meshing                 = 0\r\n"
    "vsync                          = 0\r\n"
    "mouse_sensitivity              = 5.000000\r\n"
    "show_news                      = 1\r\n"
    "vol                            = 10\r\n"
    "show_fps                       = 0\r\n"
    "voxlap_models                  = 0\r\n"
    "force_displaylist              = 0\r\n"
    "inverty                        = 0\r\n"
    "smooth_fog                     = 0\r\n"
    "ambient_occlusion              = 0\r\n"
    "camera_fov                     = 70.000000\r\n"
    "hold_down_sights               = 0\r\n"
    "chat_shadow                    = 0\r\n"
    "show_player_arms               = 0\r\n"
    "render_distance                = 128.000000\r\n"
    "keep_received_maps             = 1\r\n"
    "record_demos                   = 0\r\n"
    "hit_marker                     = 1\r\n"
    "muzzle_flash                   = 1\r\n"
    "explosion_smoke                = 1\r\n"
    "block_outline                  = 1\r\n"
    "name_tags                      = 1\r\n"
    "low_health_edge                = 1\r\n"
    "serverlist_host                = list.voxelrift.example\r\n"
    "service_host                   = news.voxelrift.example\r\n"
    "lan_broadcast                  = 255.255.255.255\r\n"
    "\r\n"
    "[controls]\r\n"
    "cube_color_down                = 264\r\n"
    "cube_color_left                = 263\r\n"
    "cube_color_right               = 262\r\n"
    "cube_color_up                  = 265\r\n"
    "cube_color_sample              = 69\r\n"
    "chat_global                    = 84\r\n"
    "chat_command                   = 47\r\n"
    "fullscreen                     = 300\r\n"
    "hide_hud                       = 295\r\n"
    "quit_game                      = 256\r\n"
    "record_demo                    = 297\r\n"
    "save_map                       = 298\r\n"
    "screenshot                     = 294\r\n"
    "change_team                    = 44\r\n"
    "volume_down                    = 333\r\n"
    "volume_up                      = 334\r\n"
    "view_map                       = 77\r\n"
    "network_stats                  = 301\r\n"
    "view_score                     = 258\r\n"
    "move_backward                  = 83\r\n"
    "crouch                         = 341\r\n"
    "move_forward                   = 87\r\n"
    "jump                           = 32\r\n"
    "move_left                      = 65\r\n"
    "move_right                     = 68\r\n"
    "sneak                          = 86\r\n"
    "sprint                         = 340\r\n"
    "change_weapon                  = 46\r\n"
    "last_tool                      = 81\r\n"
    "reload                         = 82\r\n"
    "tool_block                     = 50\r\n"
    "tool_grenade                   = 52\r\n"
    "tool_gun                       = 51\r\n"
    "tool_spade                     = 49\r\n"
    "demo_ahead                     = 262\r\n"
    "demo_back                      = 263\r\n"
    "demo_faster                    = 265\r\n"
    "demo_pause                     = 32\r\n"
    "demo_slower                    = 264\r\n";

// A file that cannot be opened gives an empty string, so a save that wrote nothing shows up as a
// mismatch in the calling test.
std::string read_file(const std::string& path)
{
    // Binary mode matters on Windows, where text mode would turn \r\n into \n and hide the line
    // ends that the layout tests compare.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string& path, const std::string& bytes)
{
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before config_reload opens it. Writing a std::string goes by its size, so zero bytes
    // inside the text reach the file too.
    std::ofstream(path, std::ios::binary) << bytes;
}

// Each test gets a new fixture object, but the settings, entries and bindings outlive it, so
// isolation rests on SetUp alone. SetUp does not touch the save hook, which a test has to take out
// again itself.
class Config : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings_set_defaults(settings);
        // Entries left from an earlier read would be written out again by the next save.
        config_entries.clear();
        // Brings the key codes back to their defaults after a case has changed them, jump to 32
        // for instance.
        key_bindings_create();
    }

    // Returns the saved bytes. A save also changes memory: after a fresh start it fills
    // config_entries, so it is more than a way to look at the state.
    std::string save()
    {
        config_save(path.c_str());
        return read_file(path);
    }

    // Reads the text as config.ini the way start-up does.
    void reload(const std::string& text)
    {
        write_file(path, text);
        config_reload(path.c_str());
    }

    // The tests share this one name; each write replaces the whole previous content, so nothing of
    // an earlier file is left behind a shorter one.
    const std::string path = ::testing::TempDir() + "config_test.ini";
};

// --- reading ---

struct numeric_case {
    std::string text;
    // A function and not a value, because the setting has to be read after the parse, long after
    // the table was built.
    double (*actual)();
    double expected;
};

// These readers share one signature so that int and float settings fit in the same table. A double
// holds any 32-bit int and any float exactly, so the conversion adds no rounding.
double volume() { return settings.volume; }
double fov() { return settings.camera_fov; }
double fullscreen() { return settings.fullscreen; }
double xres() { return settings.xres; }
double sensitivity() { return settings.mouse_sensitivity; }
double yres() { return settings.yres; }
double multisamples() { return settings.multisamples; }
double vsync() { return settings.vsync; }
double show_fps() { return settings.show_fps; }
double greedy_meshing() { return settings.greedy_meshing; }
double render_distance() { return settings.render_distance; }
double keep_received_maps() { return settings.keep_received_maps; }
double record_demos() { return settings.record_demos; }
// Looks the binding up on each call, so no pointer from before a key_bindings_create is used.
double jump_key() { return key_binding_find_name("jump")->key; }

TEST_F(Config, reads_numbers_with_their_clamps_inversions_and_line_rules)
{
    // A line that must be ignored shows up as the default, 800 for xres or 32 for jump. Windowed
    // is stored inverted as fullscreen, and 7 counts as windowed. An indented line continues the
    // key above it, so 800 followed by an indented 1024 reads as 1024, unless a section header
    // comes between. Section and key names are case-sensitive, and a key counts in its own section
    // only. Key codes take C prefixes: 0x20 is 32 and 010 is 8.
    const numeric_case cases[] = {
        {"[client]\nvol = 25\n", volume, 10},
        {"[client]\nvol = -3\n", volume, 0},
        {"[client]\nvol = 5 ; loud enough\n", volume, 5},
        {"[client]\ncamera_fov = 50\n", fov, 70},
        {"[client]\ncamera_fov = 120.5\n", fov, 100},
        {"[client]\ncamera_fov = 85.5\n", fov, 85.5},
        {"[client]\ncamera_fov = nan\n", fov, 70},
        {"[client]\nmouse_sensitivity = .5\n", sensitivity, 0.5},
        {"[client]\nmouse_sensitivity = 0.25x\n", sensitivity, 0.25},
        {"[client]\nwindowed = 0\n", fullscreen, 1},
        {"[client]\nwindowed = 1\n", fullscreen, 0},
        {"[client]\nwindowed = 7\n", fullscreen, 0},
        {"[client]\nxres: 1024\n", xres, 1024},
        {"[client]\r\nxres = 1024\r\n", xres, 1024},
        {"\xEF\xBB\xBF[client]\nxres = 1024\n", xres, 1024},
        {"[client]\nxres = 1200abc\n", xres, 1200},
        {"[client]\n  xres = 1024\n", xres, 1024},
        {"[client]\nxres = 800\n   1024\n", xres, 1024},
        {"[client]\nxres = 800\n   1024 ; comment\n", xres, 1024},
        {"[client]\nxres = 800\n[other]\n   1024\n", xres, 800},
        {"[client]\nxres = 800\n\t; 1024\n", xres, 800},
        {"[Client]\nxres = 1024\n", xres, 800},
        {"[client]\nXRES = 1024\n", xres, 800},
        {"[client\nxres = 1024\n", xres, 800},
        {"xres = 1024\n", xres, 800},
        {"[client]\n# xres = 1024\n;xres = 1024\n", xres, 800},
        {"[client]\nxres ;= 1024\n", xres, 800},
        {"[controls]\njump = 0x20\n", jump_key, 32},
        {"[controls]\njump = 010\n", jump_key, 8},
        {"[controls]\njump = 75\n", jump_key, 75},
        {"[client]\njump = 75\n", jump_key, 32},
    };
    for (const numeric_case& c : cases) {
        SetUp();
        // Parsing from memory skips the file, which these cases do not need.
        config_parse(c.text);
        EXPECT_DOUBLE_EQ(c.actual(), c.expected) << c.text;
    }
}

// The window library aborts on a negative size, and the projection and mixer take the numbers
// as they are, so each lands in its range; the warning names the key so the user can find it.
TEST_F(Config, pulls_every_number_into_its_range_with_a_warning_naming_the_key)
{
    // Each line holds a value outside its range and expects the nearest bound. Text without a
    // number, such as abc, lands on the lower bound, as nan does, and 99999999999, which does not
    // fit in an int, lands on the upper one.
    const struct {
        std::string line;
        double (*actual)();
        double expected;
    } cases[] = {
        {"yres = -1", yres, 240},
        {"yres = 20000", yres, 16384},
        {"xres = 0", xres, 320},
        {"xres = abc", xres, 320},
        {"xres = 99999999999", xres, 16384},
        {"multisamples = 64", multisamples, 16},
        {"multisamples = -2", multisamples, 0},
        {"vsync = -5", vsync, 0},
        {"vsync = 100000", vsync, 1000},
        {"mouse_sensitivity = -0.25", sensitivity, 0},
        {"mouse_sensitivity = 1e30", sensitivity, 100},
        {"show_fps = 5", show_fps, 1},
        {"greedy_meshing = -1", greedy_meshing, 0},
        {"vol = 25", volume, 10},
        {"camera_fov = 50", fov, 70},
        {"render_distance = 8", render_distance, 32},
        {"render_distance = 4096", render_distance, 256},
        {"render_distance = nan", render_distance, 32},
        {"keep_received_maps = 2", keep_received_maps, 1},
        {"record_demos = -3", record_demos, 0},
    };
    for (const auto& c : cases) {
        SetUp();
        ::testing::internal::CaptureStderr();
        config_parse("[client]\n" + c.line + "\n");
        // This also ends the capture, which has to happen before the next pass: gtest allows one
        // stderr capture at a time.
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_DOUBLE_EQ(c.actual(), c.expected) << c.line;
        EXPECT_NE(log.find("WARN"), std::string::npos) << c.line;
        // The warning quotes the key and the value as the user wrote it, not the value after the
        // clamp, so the case's own line can be searched for.
        EXPECT_NE(log.find("config.ini: " + c.line), std::string::npos) << log;
    }

    SetUp();
    ::testing::internal::CaptureStderr();
    // The bounds themselves are valid: 16384 is the top of xres, 240 the bottom of yres, 1000 the
    // top of vsync and 0 the bottom of mouse_sensitivity. None of them may warn, so the captured
    // log has to be empty.
    config_parse("[client]\nxres = 16384\nyres = 240\nvsync = 1000\nmouse_sensitivity = 0\nshow_fps = 1\n"
                 "render_distance = 64\nkeep_received_maps = 0\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(settings.xres, 16384);
    EXPECT_EQ(settings.render_distance, 64.0f);
    EXPECT_EQ(settings.keep_received_maps, 0);
}

// A comment is cut into pieces like any long line, but its tail must not come alive.
TEST_F(Config, a_comment_runs_to_the_end_of_its_physical_line_however_long)
{
    // The 300 filler characters push the setting well past the first piece of the line.
    const std::string tail = std::string(300, 'x') + "xres = 1024\n";
    // In the first text 199 characters stand before xres, so a cut right there would start the
    // next piece with what looks like a proper setting. The others begin the comment at the
    // different places a line can hold one: at its start, on a continuation line, after a value,
    // after a bare key and after a section header.
    const std::string texts[] = {
        "#" + std::string(198, 'x') + "xres = 1024\n",
        ";" + tail,
        "xres = 800\n   ; " + tail,
        "name = Deuce ; " + tail,
        "xres ;" + tail,
        "xres = 800\n   1000 ; " + tail,
        "[client] ; " + tail,
    };
    for (const std::string& text : texts) {
        SetUp();
        config_parse("[client]\n" + text);
        EXPECT_NE(settings.xres, 1024) << text;
        // Checking xres alone is not enough: a cut in the middle of the filler would give a key
        // such as xxxres, which changes no setting but still leaves an entry with the value 1024.
        for (const config_entry& e : config_entries)
            EXPECT_STRNE(e.value, "1024") << text;
    }

    SetUp();
    // The other side of the rule: the comment ends at its newline, so the setting on the next line
    // counts again.
    config_parse("[client]\n#" + std::string(300, 'x') + "\nxres = 1024\n");
    EXPECT_EQ(settings.xres, 1024);
}

TEST_F(Config, reads_texts_with_inline_comments_and_cuts)
{
    const std::string long_host(70, 'h');
    // A semicolon starts a comment only after a blank or a tab: "Deuce;tag" stays whole, "Deuce ;
    // my tag" becomes Deuce, and "= ;tag" leaves an empty name while "=;tag" keeps the semicolon.
    // Texts are cut to their field, the name to 15 characters and the host to 63. The host of 40
    // characters arrives whole although entries keep just 31, so a setting is not filled from the
    // cut entry.
    const struct {
        std::string text;
        const char* (*actual)();
        std::string expected;
    } cases[] = {
        {"[client]\nname = Deuce ; my tag\n", []() -> const char* { return settings.name.data(); }, "Deuce"},
        {"[client]\nname = Deuce\t;tag\n", []() -> const char* { return settings.name.data(); }, "Deuce"},
        {"[client]\nname = Deuce;tag\n", []() -> const char* { return settings.name.data(); }, "Deuce;tag"},
        {"[client]\nname =;tag\n", []() -> const char* { return settings.name.data(); }, ";tag"},
        {"[client]\nname = ;tag\n", []() -> const char* { return settings.name.data(); }, ""},
        {"[client]\nname = a=b:c\n", []() -> const char* { return settings.name.data(); }, "a=b:c"},
        {"[client]\nname = ABCDEFGHIJKLMNOPQRS\n", []() -> const char* { return settings.name.data(); }, "ABCDEFGHIJKLMNO"},
        {"[client]\nservice_host = " + std::string(40, 'h') + "\n", []() -> const char* { return settings.service_host.data(); },
         std::string(40, 'h')},
        {"[client]\nservice_host = " + long_host + "\n", []() -> const char* { return settings.service_host.data(); },
         std::string(63, 'h')},
    };
    for (const auto& c : cases) {
        SetUp();
        config_parse(c.text);
        // The expected side is a std::string, so this compares characters and not pointers.
        EXPECT_EQ(c.actual(), c.expected) << c.text;
    }
}

TEST_F(Config, keeps_every_entry_in_file_order_cut_to_31_characters)
{
    // This makes five entries: top, xres with 800, xres again for the continuation line,
    // unknown_key, and k. A continuation is an entry of its own under the repeated key and does
    // not overwrite the one before it. Keys ahead of any header get the empty section name.
    config_parse("top = 1\n[client]\nxres = 800\n  1024\nunknown_key = " + std::string(40, 'v') +
                 "\n[" + std::string(60, 's') + "]\nk = v\n");
    // Stops the test here on a wrong count, since the lines below index up to 4.
    ASSERT_EQ(config_entries.size(), 5u);
    EXPECT_STREQ(config_entries[0].section, "");
    EXPECT_STREQ(config_entries[1].key, "xres");
    EXPECT_STREQ(config_entries[2].key, "xres");
    EXPECT_STREQ(config_entries[2].value, "1024");
    EXPECT_EQ(config_entries[3].value, std::string(31, 'v'));
    EXPECT_EQ(config_entries[4].section, std::string(31, 's'));
}

// --- writing ---

TEST_F(Config, fresh_save_writes_the_exact_layout)
{
    // SetUp has emptied the entries, so this save has nothing to update and writes the complete
    // set itself.
    EXPECT_EQ(save(), FRESH_FILE);
}

TEST_F(Config, saves_into_the_entry_that_was_read_and_appends_the_rest_under_their_own_header)
{
    // The text mixes known keys, an unknown section, an unknown binding, a comment and an overlong
    // value, to show what a save keeps and what it rewrites.
    reload("[client]\nxres = 1024\nwindowed = 0\n[mods]\nspeed = fast ; comment\nlong = " + std::string(40, 'v') +
           "\n[controls]\njump = 0x20\nno_such_binding = 5\n");
    EXPECT_EQ(settings.fullscreen, 1);
    const std::string text = save();
    // Lines that were read come first, in their old order. Known values are written from memory,
    // so 0x20 comes back as 32, while unknown ones keep their text without the comment and cut to
    // 31 characters. The settings the file lacked follow under a second [client] header, where
    // yres comes right after name because xres has already been written above.
    const std::string head = "\r\n[client]\r\n"
                             "xres                           = 1024\r\n"
                             "windowed                       = 0\r\n"
                             "\r\n[mods]\r\n"
                             "speed                          = fast\r\n"
                             "long                           = " + std::string(31, 'v') + "\r\n"
                             "\r\n[controls]\r\n"
                             "jump                           = 32\r\n"
                             "no_such_binding                = 5\r\n"
                             "\r\n[client]\r\n"
                             "name                           = DEV_CLIENT\r\n"
                             "yres                           = 600\r\n";
    EXPECT_EQ(text.substr(0, head.size()), head);
    // A second xres line further down would override the updated one at the next start, since the
    // last entry wins.
    EXPECT_EQ(text.find("xres", head.size()), std::string::npos);
    // Missing bindings likewise get their own second [controls] header after the missing settings.
    EXPECT_NE(text.find("\r\n\r\n[controls]\r\ncube_color_down                = 264\r\n", head.size()),
              std::string::npos);
}

// A key present twice: the next start reads the last one in the key's own section, so that is
// the one a save must change.
TEST_F(Config, a_key_set_twice_saves_into_the_entry_that_is_read)
{
    // The value is checked twice: read is what the text gives at first, and saved is what a new
    // start gives after change and a save.
    const struct {
        std::string text;
        double (*actual)();
        double read;
        void (*change)();
        double saved;
    } cases[] = {
        {"[client]\nxres = 1024\n[client]\nxres = 1280\n", xres, 1280, [] { settings.xres = 1600; }, 1600},
        {"[mods]\nxres = 5\n[client]\nxres = 1024\n", xres, 1024, [] { settings.xres = 1600; }, 1600},
        {"xres = 5\n[client]\nxres = 1024\n", xres, 1024, [] { settings.xres = 1600; }, 1600},
        {"[client]\nxres = 800\n   1024\n", xres, 1024, [] { settings.xres = 1600; }, 1600},
        {"[controls]\njump = 75\n[controls]\njump = 76\n", jump_key, 76,
         [] { key_binding_find_name("jump")->key = 77; }, 77},
        {"[client]\njump = 75\n[controls]\njump = 76\n", jump_key, 76,
         [] { key_binding_find_name("jump")->key = 77; }, 77},
    };
    for (const auto& c : cases) {
        SetUp();
        reload(c.text);
        EXPECT_DOUBLE_EQ(c.actual(), c.read) << c.text;
        c.change();
        const std::string text = save();
        // Wipes the memory between save and reload, so the value checked below can only come from
        // the saved text.
        SetUp();
        reload(text);
        EXPECT_DOUBLE_EQ(c.actual(), c.saved) << c.text;
    }

    SetUp();
    reload("[mods]\nxres = 5\n[client]\nxres = 1024\n");
    // Offset 0 means the foreign section is still first in the file, and its xres still holds 5
    // although the [client] key of the same name was saved.
    EXPECT_EQ(save().find("\r\n[mods]\r\nxres                           = 5\r\n"), 0u);
}

// Text that is no key code: the binding plays its default, and the user's text survives saves
// until the binding is changed.
TEST_F(Config, a_binding_that_is_no_key_code_plays_its_default_and_keeps_its_text)
{
    // One word, one text that has a digit but is no number as a whole, and one empty value.
    const std::string texts[] = {"banana", "- 5", ""};
    for (const std::string& text : texts) {
        SetUp();
        ::testing::internal::CaptureStderr();
        // The valid 75 comes first to show that the bad line still wins as the last one: the
        // binding falls back to its default 32 and not to the earlier 75.
        reload("[controls]\njump = 75\njump = " + text + "\n");
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(key_binding_find_name("jump")->key, 32) << text;
        EXPECT_NE(log.find("WARN"), std::string::npos) << text;
        // The trailing blank marks the end of the quoted text. For the empty value the search is
        // for "jump = " followed by one more blank.
        EXPECT_NE(log.find("config.ini: jump = " + text + " "), std::string::npos) << log;
        const std::string line = "jump                           = " + text + "\r\n";
        // Saving twice checks that the first save did not replace the kept text in memory with the
        // default code.
        EXPECT_NE(save().find(line), std::string::npos) << text;
        EXPECT_NE(save().find(line), std::string::npos) << text;

        // Once the code differs from the default, the user's text has to give way to the number.
        key_binding_find_name("jump")->key = 70;
        const std::string saved = save();
        EXPECT_EQ(saved.find(line), std::string::npos) << text;
        EXPECT_NE(saved.find("jump                           = 70\r\n"), std::string::npos) << text;
    }
}

// Texts that the writer has to lay out with care for them to read back the same.
TEST_F(Config, awkward_texts_read_back_the_same_after_a_save)
{
    // Each text breaks a simple writer. Written with a blank before it, ";tag" would read back as
    // a comment; "= orphan" has an empty key; the 15 character cut of the name falls between its
    // two blanks; 0.0000004 printed with six decimals would become 0. The text with a zero byte
    // needs its length of 24 spelled out, as the constructor would otherwise stop at that byte.
    const std::string texts[] = {
        "[client]\nname =;tag\n",
        "[client]\nxres = 1024\n= orphan\n",
        "[client]\nname = ABCDEFGHIJKLMN  OP\n",
        "[client]\nmouse_sensitivity = 0.0000004\n",
        std::string("[client]\nname = Dee\0uce\n", 24),
        "\xEF\xBB\xBF\xEF\xBB\xBFtop = 1\n[client]\nxres = 1024\n",
    };
    for (const std::string& text : texts) {
        SetUp();
        reload(text);
        // A full copy, because SetUp and the second reload overwrite the global.
        const settings_record read = settings;
        const std::string saved = save();
        SetUp();
        reload(saved);
        EXPECT_STREQ(settings.name.data(), read.name.data()) << text;
        EXPECT_EQ(settings.xres, read.xres) << text;
        EXPECT_EQ(settings.mouse_sensitivity, read.mouse_sensitivity) << text;
        // Saving what was just saved has to give the same bytes, so a file does not drift from one
        // start to the next.
        EXPECT_EQ(save(), saved) << text;
    }
}

TEST_F(Config, a_saved_file_with_unknown_sections_and_keys_comes_back_unchanged)
{
    const std::size_t controls = FRESH_FILE.find("\r\n[controls]");
    // The added lines already use the saved layout, with the key padded to 31 columns and \r\n at
    // the end, since any other spacing would be normalised and the comparison would fail. The
    // unknown key sits at the end of [client], the unknown sections between and after the known
    // ones.
    const std::string file = FRESH_FILE.substr(0, controls) +
                             "from_a_mod                     = 3\r\n"
                             "\r\n[mods]\r\n"
                             "speed                          = fast\r\n"
                             "list                           = a;b;c\r\n" +
                             FRESH_FILE.substr(controls) +
                             "\r\n[empty_value]\r\n"
                             "key                            = \r\n";
    reload(file);
    EXPECT_EQ(save(), file);
    // This reload runs without SetUp, so entries kept from the first round would show up as
    // doubled lines in the second save.
    reload(file);
    EXPECT_EQ(save(), file);
}

TEST_F(Config, an_unwritable_path_is_left_alone)
{
    // The directory does not exist, so the file cannot be opened. The entries were empty after
    // SetUp and are filled here all the same, which shows that the save updates memory even when
    // nothing reaches the disk.
    config_save((::testing::TempDir() + "no_such_dir/config.ini").c_str());
    EXPECT_FALSE(config_entries.empty());
}

// The renderer drops what it built from the settings through this hook, so it has to run at
// every save, also one whose file cannot be written, and only while it is installed.
TEST_F(Config, every_save_runs_the_installed_hook_first)
{
    // The lambda has to capture nothing to pass as a plain function pointer, so the counter is
    // static. It is therefore set to 0 explicitly, for the case that the test runs more than once
    // in a process.
    static int runs;
    runs = 0;
    config_set_save_hook([] { ++runs; });
    save();
    config_save((::testing::TempDir() + "no_such_dir/config.ini").c_str());
    EXPECT_EQ(runs, 2);

    // Null takes the hook out. Without this the counter would go on running in the saves of later
    // tests.
    config_set_save_hook(nullptr);
    save();
    EXPECT_EQ(runs, 2);
}

// --- bad input ---

void expect_default_settings()
{
    // Checks a sample of settings and one binding against a fresh record made by the same function
    // that SetUp uses, so changing one of those defaults needs no edit here. The code 32 for jump
    // is the exception.
    settings_record defaults;
    settings_set_defaults(defaults);
    EXPECT_STREQ(settings.name.data(), defaults.name.data());
    EXPECT_EQ(settings.xres, defaults.xres);
    EXPECT_EQ(settings.yres, defaults.yres);
    EXPECT_EQ(settings.volume, defaults.volume);
    EXPECT_EQ(settings.fullscreen, defaults.fullscreen);
    EXPECT_EQ(settings.camera_fov, defaults.camera_fov);
    EXPECT_EQ(settings.mouse_sensitivity, defaults.mouse_sensitivity);
    EXPECT_STREQ(settings.serverlist_host.data(), defaults.serverlist_host.data());
    EXPECT_EQ(key_binding_find_name("jump")->key, 32);
}

TEST_F(Config, binary_garbage_leaves_the_defaults_and_saves_cleanly)
{
    // The fixed seed gives the same 65536 bytes on each run, so a failure can be repeated.
    std::mt19937 random(3);
    std::string garbage(1 << 16, '\0');
    for (char& c : garbage)
        c = static_cast<char>(random());
    reload(garbage);
    expect_default_settings();
    const std::string text = save();
    EXPECT_NE(text.find("name                           = DEV_CLIENT\r\n"), std::string::npos);

    SetUp();
    // The length of 10 is given because the literal starts with a zero byte. Settings stand on
    // both sides of the broken line, so this catches a reader that stops there as well as one that
    // drops what it already had.
    reload("[client]\nvol = 3\n" + std::string("\0\xff\x01garbage", 10) + "\nxres = 1024\n");
    EXPECT_EQ(settings.volume, 3);
    EXPECT_EQ(settings.xres, 1024);
}

TEST_F(Config, very_long_lines_are_read_in_pieces_and_the_rest_of_the_file_still_counts)
{
    // The long lines are, in turn, a key without a value, a name and a key code far beyond int.
    // What counts is that the short line after each is still found, and that the name keeps its
    // first 15 characters.
    reload("[client]\n" + std::string(10000, 'x') + "\nname = " + std::string(10000, 'n') +
           "\nxres = 1024\n[controls]\njump = " + std::string(10000, '7') + "\nsneak = 70\n");
    EXPECT_EQ(settings.xres, 1024);
    EXPECT_STREQ(settings.name.data(), std::string(15, 'n').c_str());
    EXPECT_EQ(key_binding_find_name("sneak")->key, 70);
    // Nothing is compared here; the save just has to get through with these entries in memory.
    save();
}

TEST_F(Config, a_file_without_sections_changes_no_setting)
{
    reload("xres = 1024\nvol = 3\nname = Someone\n");
    expect_default_settings();
    // The lines are kept as entries, so a save does not lose them, even though they set nothing.
    EXPECT_EQ(config_entries.size(), 3u);
}

// --- settings table ---

TEST_F(Config, reload_builds_the_settings_table_over_the_edited_copy)
{
    // Loading twice shows that the tables are built anew: appending would leave 42 rows instead of
    // 21.
    reload("");
    reload("");
    ASSERT_EQ(settings_table.size(), 21u);
    EXPECT_STREQ(settings_table[0].label, "Name");
    // The rows point into settings_edit and not into settings, so typing on the settings screen
    // does not change the live values. The indexes below also fix the order of the rows, so a row
    // put in the middle moves them.
    EXPECT_EQ(settings_table[0].value, settings_edit.name.data());
    EXPECT_EQ(settings_table[3].value, &settings_edit.volume);
    EXPECT_STREQ(settings_table[16].help, "Show current fps and ping ingame");
    EXPECT_STREQ(settings_table[18].label, "Show news");
    EXPECT_STREQ(settings_table[19].label, "Render distance");
    EXPECT_EQ(settings_table[19].value, &settings_edit.render_distance);
    EXPECT_STREQ(settings_table[20].label, "Keep received maps");
    EXPECT_EQ(settings_table[20].value, &settings_edit.keep_received_maps);
    ASSERT_EQ(demo_settings_table.size(), 1u);
    EXPECT_STREQ(demo_settings_table[0].label, "Record demos");
    EXPECT_EQ(demo_settings_table[0].value, &settings_edit.record_demos);
}

// Every feedback setting is on in a file that predates it, off where the file says 0, and
// edited on the settings screen in a group of its own.
TEST_F(Config, feedback_settings_are_on_unless_the_file_turns_them_off)
{
    const struct {
        const char* key;
        // A pointer to member lets one loop reach the same field in settings and in settings_edit.
        int settings_record::*field;
    } keys[] = {
        {"hit_marker", &settings_record::hit_marker},     {"muzzle_flash", &settings_record::muzzle_flash},
        {"explosion_smoke", &settings_record::explosion_smoke}, {"block_outline", &settings_record::block_outline},
        {"name_tags", &settings_record::name_tags},       {"low_health_edge", &settings_record::low_health_edge},
    };
    reload("[client]\r\nxres = 800\r\n");
    // An assert, because the loop below indexes the table by the position in keys; the two have to
    // list the settings in the same order.
    ASSERT_EQ(feedback_settings_table.size(), std::size(keys));
    for (std::size_t i = 0; i < std::size(keys); i++) {
        SCOPED_TRACE(keys[i].key);
        EXPECT_EQ(settings.*keys[i].field, 1);
        EXPECT_EQ(feedback_settings_table[i].value, &(settings_edit.*keys[i].field));
        // The text turns off one key, and the next pass looks at a key that has not been turned
        // off yet, so no SetUp is needed in between.
        reload(std::string("[client]\r\n") + keys[i].key + " = 0\r\n");
        EXPECT_EQ(settings.*keys[i].field, 0);
        // Pads the key to the 31 columns of the saved layout: hit_marker has 10 characters, so 21
        // blanks follow.
        EXPECT_NE(save().find(std::string(keys[i].key) + std::string(31 - std::strlen(keys[i].key), ' ') + "= 0"),
                  std::string::npos);
    }
}

TEST(ConfigCaptions, caption_functions)
{
    const struct {
        setting_caption_fn caption;
        int value;
        // The position among the offered values, not the value itself: at index 1 a resolution is
        // captioned as the default, at index 3 it is not.
        int index;
        // The room the function is told it has, terminator included: with 6 bytes "max 144 fps" is
        // cut to the five characters "max 1".
        std::size_t size;
        const char* expected;
    } cases[] = {
        {format_resolution, 800, 1, 32, "default: 800px"},
        {format_resolution, 600, 1, 32, "default: 600px"},
        {format_resolution, 1024, 3, 32, "1024px"},
        {format_vsync, 0, 0, 32, "disabled"},
        {format_vsync, 1, 1, 32, "enabled"},
        {format_vsync, 144, 4, 32, "max 144 fps"},
        {format_vsync, 144, 4, 6, "max 1"},
        {format_multisamples, 0, 0, 32, "No MSAA"},
        {format_multisamples, 4, 2, 32, "4x MSAA"},
    };
    for (const auto& c : cases) {
        // Filled beforehand, so a function that writes nothing fails the comparison instead of
        // matching leftover memory.
        char buffer[32] = "unchanged";
        c.caption(buffer, c.size, c.value, c.index);
        EXPECT_STREQ(buffer, c.expected) << c.value;
    }
}

} // namespace
