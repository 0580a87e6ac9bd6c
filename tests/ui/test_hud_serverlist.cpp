/*
 * Runs the server browser as a user would: it fills the global server list, news and settings,
 * builds frames at a fixed size, and feeds mouse, text and key input into the interface context. A
 * build returns the action that was asked for and leaves its drawing commands in the context, so
 * tests check both the answer and the text, colours and positions on screen. Actions are only
 * reported, not carried out, which lets one context serve many clicks. The checks for openable
 * URLs, join notices and flag cells call their functions directly.
 */
#include "ui/hud_serverlist.h"

#include "base/config.h"
#include "world/gamestate.h"
#include "services/ping.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <mutex>
#include <string>
#include <vector>

namespace {

// The identifier is made from the player count, so 5 players give 10.0.0.105. Entries meant to be
// told apart by address therefore need different counts.
server_entry server(std::string name, int current, int max, int ping, std::string country = "DE",
                    std::string map = "hills", std::string mode = "ctf")
{
    server_entry e;
    e.name = std::move(name);
    e.players_current = current;
    e.players_max = max;
    e.ping = ping;
    e.country = std::move(country);
    e.map = std::move(map);
    e.game_mode = std::move(mode);
    e.identifier = "vxr://10.0.0." + std::to_string(current + 100) + ":32887";
    return e;
}

void set_list(std::vector<server_entry> entries)
{
    // The total and the entries change under one lock, so a reader holding it sees a matching
    // pair. The sum is taken before the entries are moved away.
    std::scoped_lock hold(server_list_lock);
    server_list.total_players = 0;
    for (const server_entry& e : entries)
        server_list.total_players += e.players_current;
    server_list.entries = std::move(entries);
}

std::vector<std::string> list_names()
{
    // Copies the names while holding the lock, so the caller can compare them afterwards without
    // it.
    std::scoped_lock hold(server_list_lock);
    std::vector<std::string> names;
    for (const server_entry& e : server_list.entries)
        names.push_back(e.name);
    return names;
}

// The browser at 800 x 600 with the kit's default style: text 8 pixels a byte, 10 high.
class Browser : public ::testing::Test {
protected:
    ui_context ctx;

    void SetUp() override
    {
        // Starting the context afresh also forgets what it remembers between frames, such as a
        // closed dialog. The address, the news and the centre message live outside it and are
        // reset one by one.
        ui_init(ctx);
        ctx.text_width = [](std::string_view text) { return 8 * static_cast<int>(text.size()); };
        ctx.text_height = [] { return 10; };
        settings.xres = 800;
        settings.yres = 600;
        serverlist_clear_address();
        news_loaded = false;
        version_outdated = false;
        // A duration of zero ends any earlier centre message, which would otherwise bring up the
        // disconnect dialog over the table.
        centre_message.duration = 0;
        set_list({});
    }
    void TearDown() override
    {
        set_list({});
        news_items.clear();
        news_loaded = false;
        version_outdated = false;
    }

    // Draws one frame and returns what its input asked for. The commands stay in the context after
    // the end call, and that is where the find and show helpers read them.
    serverlist_action frame()
    {
        ui_begin(ctx);
        const serverlist_action action = serverlist_build(ctx, 800, 600);
        ui_end(ctx);
        return action;
    }

    // Returns the first command whose whole text matches, in drawing order, or null if there is
    // none. Longer texts that merely contain the words do not count.
    const ui_command* find_text(std::string_view text) const
    {
        for (const ui_command& c : ui_commands(ctx))
            if (c.type == UI_COMMAND_TEXT && c.text == text)
                return &c;
        return nullptr;
    }

    bool shows(std::string_view text) const { return find_text(text) != nullptr; }

    // Texts of this frame that are names of the given servers, in drawing order.
    std::vector<std::string> shown_of(const std::vector<std::string>& names) const
    {
        std::vector<std::string> shown;
        for (const ui_command& c : ui_commands(ctx))
            if (c.type == UI_COMMAND_TEXT && std::find(names.begin(), names.end(), c.text) != names.end())
                shown.push_back(c.text);
        return shown;
    }

    // Press and release the left button at (x, y); returns what the press frame asked for.
    serverlist_action click_at(int x, int y)
    {
        // The pointer gets a frame of its own before the press, so the control is already under
        // the mouse when the button goes down.
        ui_input_mouse_move(ctx, x, y);
        frame();
        ui_input_mouse_down(ctx, x, y, UI_MOUSE_LEFT);
        const serverlist_action pressed = frame();
        // The release is drawn too, so no button is still held when the next click starts. What
        // that frame returns is dropped.
        ui_input_mouse_up(ctx, x, y, UI_MOUSE_LEFT);
        frame();
        return pressed;
    }

    serverlist_action click_rect(ui_rect r) { return click_at(r.x + r.w / 2, r.y + r.h / 2); }

    serverlist_action click_text(std::string_view text)
    {
        // A fresh frame comes first because the list or a dialog may have changed since the last
        // one, and the click needs the current position of the text. If the text is missing, the
        // test is marked failed and an empty action comes back instead of a null pointer being
        // read.
        frame();
        const ui_command* c = find_text(text);
        EXPECT_NE(c, nullptr) << text;
        return c ? click_rect(c->rect) : serverlist_action{};
    }

    // The address box is the first cell of the row that holds the Join button.
    void type_address(std::string_view text)
    {
        frame();
        const ui_command* join = find_text("Join");
        ASSERT_NE(join, nullptr);
        // The click gives the box the focus, without which the typed text would go nowhere. The
        // height comes from the Join button because both share a row.
        click_at(110, join->rect.y + join->rect.h / 2);
        ui_input_text(ctx, text);
        frame();
    }

    // Relies on the address box still having the focus from type_address. The action comes from
    // the frame in which the key goes down.
    serverlist_action press_enter()
    {
        ui_input_key_down(ctx, UI_KEY_RETURN);
        const serverlist_action pressed = frame();
        ui_input_key_up(ctx, UI_KEY_RETURN);
        return pressed;
    }
};

// --- the table ---

TEST_F(Browser, typing_in_the_address_box_filters_on_name_identifier_map_and_mode)
{
    // Each of the first four servers holds "de_" in a different field: name, map, mode and, after
    // the change below, identifier. The fifth holds it nowhere and must disappear. The country
    // "DE" is no match, and neither is the name "delta".
    std::vector<server_entry> entries = {
        server("alpha de_dust", 1, 8, 50), server("beta", 2, 8, 50, "DE", "de_town"),
        server("gamma", 3, 8, 50, "DE", "hills", "de_mode"), server("delta", 4, 8, 50), server("epsilon", 5, 8, 50)};
    entries[3].identifier = "vxr://de_host:32887";
    set_list(entries);
    const std::vector<std::string> names = {"alpha de_dust", "beta", "gamma", "delta", "epsilon"};

    frame();
    EXPECT_EQ(shown_of(names), names) << "an empty box shows every server";

    type_address("de_");
    EXPECT_EQ(serverlist_address(), "de_");
    EXPECT_EQ(shown_of(names), (std::vector<std::string>{"alpha de_dust", "beta", "gamma", "delta"}));

    // Enter in the box asks for JOIN with the typed text and no name, whereas a click on a row
    // asks for CONNECT with the server's own address and name.
    const serverlist_action entered = press_enter();
    EXPECT_EQ(entered.what, serverlist_action::JOIN);
    EXPECT_EQ(entered.address, "de_");
    EXPECT_EQ(entered.name, "");

    // The box keeps its text from frame to frame, so it is emptied before the second filter is
    // typed.
    serverlist_clear_address();
    type_address("DE_");  // the match is case-sensitive
    EXPECT_TRUE(shown_of(names).empty());
}

TEST_F(Browser, a_header_click_sorts_the_list_once_and_the_next_result_restores_the_default_order)
{
    std::vector<server_entry> entries = {server("b", 3, 8, 300, "DE", "zeta", "tc"),
                                         server("c", 5, 8, 100, "DE", "alpha", "ctf"),
                                         server("a", 1, 8, 200, "DE", "mid", "babel")};
    // The default order puts the most players first: c with 5, b with 3, a with 1.
    server_list_sort_default(entries);
    // Names, maps, modes and pings sort upwards, while players sort downwards. By map, for
    // example, alpha, mid and zeta give c, a, b. The Players case equals the default order, so it
    // shows only that the click keeps it.
    const struct {
        const char* header;
        std::vector<std::string> order;
    } cases[] = {
        {"Name", {"a", "b", "c"}},  {"Map", {"c", "a", "b"}},  {"Mode", {"a", "c", "b"}},
        {"Ping", {"c", "a", "b"}},  {"Players", {"c", "b", "a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        // Every case starts again from the default order, so no result depends on the header
        // clicked before it.
        set_list(entries);
        EXPECT_EQ(click_text(c.header).what, serverlist_action::NONE);
        EXPECT_EQ(list_names(), c.order);
        frame();
        EXPECT_EQ(shown_of({"a", "b", "c"}), c.order) << "the table draws the sorted list";
    }

    set_list(entries);
    click_text("Name");
    // A result arriving for a single server, here a, is enough to undo the sort by name: a, b, c
    // becomes c, b, a again.
    server_list_result(nullptr, 0.5f, entries.back().identifier);
    EXPECT_EQ(list_names(), (std::vector<std::string>{"c", "b", "a"}));
}

TEST_F(Browser, empty_and_full_servers_are_dimmed_and_pings_are_coloured_by_range)
{
    constexpr ui_color GREEN{0, 255, 0, 255}, YELLOW{255, 255, 0, 255}, RED{255, 0, 0, 255};
    // Dimming halves each channel and rounds down, so 255 becomes 127 and 230 becomes 115, while
    // alpha stays at 255.
    constexpr ui_color DIM_GREEN{0, 127, 0, 255}, DIM_YELLOW{127, 127, 0, 255}, DIM_RED{127, 0, 0, 255};
    constexpr ui_color BRIGHT{230, 230, 230, 255}, DIM{115, 115, 115, 255};
    // The ping rows sit on the limits: green up to 109, yellow from 110 to 199, red from 200. A
    // row is dimmed at 0 players or when the count reaches the maximum, and 13 of 12 counts as
    // full as well. An unknown count of -1 is neither empty nor full and stays bright.
    const struct {
        int current, max, ping;
        const char* players_text;
        const char* ping_text;
        ui_color row, ping_color;
    } cases[] = {
        {5, 12, 109, "5/12", "109ms", BRIGHT, GREEN},
        {5, 12, 110, "5/12", "110ms", BRIGHT, YELLOW},
        {5, 12, 199, "5/12", "199ms", BRIGHT, YELLOW},
        {5, 12, 200, "5/12", "200ms", BRIGHT, RED},
        {0, 12, 50, "0/12", "50ms", DIM, DIM_GREEN},
        {12, 12, 150, "12/12", "150ms", DIM, DIM_YELLOW},
        {13, 12, 250, "13/12", "250ms", DIM, DIM_RED},
        {3, -1, 50, "3/-1", "50ms", DIM, DIM_GREEN},  // a negative maximum counts as 0
        {-1, 12, -1, "-", "?", BRIGHT, GREEN},        // no count, no ping measured
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.players_text) + " " + c.ping_text);
        set_list({server("row", c.current, c.max, c.ping)});
        frame();
        const ui_command* name = find_text("row");
        const ui_command* players = find_text(c.players_text);
        const ui_command* ping = find_text(c.ping_text);
        ASSERT_TRUE(name && players && ping);
        EXPECT_EQ(name->color, c.row);
        EXPECT_EQ(players->color, c.row);
        EXPECT_EQ(ping->color, c.ping_color);
    }
}

TEST_F(Browser, rows_show_the_flag_of_their_country_or_the_unknown_one)
{
    set_list({server("german", 5, 8, 50, "DE"), server("lan", 4, 8, 50, "LAN"), server("nowhere", 3, 8, 50, "QQ"),
              server("blank", 2, 8, 50, "")});
    frame();
    std::vector<int> icons;
    // Flag icons begin with the unknown flag and the countries follow it, so this lower bound
    // leaves out the other icons on the screen.
    for (const ui_command& c : ui_commands(ctx))
        if (c.type == UI_COMMAND_ICON && c.icon >= FLAG_UNKNOWN_ICON)
            icons.push_back(c.icon);
    EXPECT_EQ(icons, (std::vector<int>{country_flag_icon("DE"), country_flag_icon("LAN"), FLAG_UNKNOWN_ICON,
                                       FLAG_UNKNOWN_ICON}));
}

TEST_F(Browser, a_click_on_any_cell_joins_that_server_and_the_table_stops_there)
{
    set_list({server("first", 6, 8, 40, "DE", "island"), server("second", 5, 8, 80, "FR", "canyon"),
              server("third", 4, 8, 120, "GB", "plains")});
    // Built again with the same count of 5, which gives the same address as the entry in the list.
    const std::string second = server("second", 5, 8, 80).identifier;
    // Each of these texts occurs in one row only. The mode is not clicked because all three rows
    // show the same one.
    for (const char* cell : {"second", "canyon", "5/8", "80ms"}) {
        SCOPED_TRACE(cell);
        const serverlist_action action = click_text(cell);
        EXPECT_EQ(action.what, serverlist_action::CONNECT);
        EXPECT_EQ(action.address, second);
        EXPECT_EQ(action.name, "second");
    }
    // The press frame itself: rows below the clicked one are not drawn.
    frame();
    const ui_command* map = find_text("canyon");
    ASSERT_NE(map, nullptr);
    ui_input_mouse_move(ctx, map->rect.x + 1, map->rect.y + 1);
    frame();
    // The press is sent by hand because click_at would go on to draw the release frame, and its
    // commands would replace those of the press frame that is checked here.
    ui_input_mouse_down(ctx, map->rect.x + 1, map->rect.y + 1, UI_MOUSE_LEFT);
    frame();
    EXPECT_EQ(shown_of({"first", "second", "third"}), (std::vector<std::string>{"first", "second"}));
}

TEST_F(Browser, a_list_entry_that_is_not_a_server_address_is_shown_but_never_joined)
{
    // An entry can be joined with the vxr scheme followed by a host and port or by a plain number.
    // Paths, other schemes, an overlong host, an empty text and port 99999, above the highest
    // possible 65535, are turned down.
    const struct {
        const char* name;
        const char* identifier;
        serverlist_action::kind what;
    } cases[] = {
        {"server", "vxr://10.0.0.7:32887", serverlist_action::CONNECT},
        {"number", "vxr://16777343", serverlist_action::CONNECT},
        {"passwd", "/etc/passwd", serverlist_action::NONE},
        {"relative", "vxl/hallway.vxl", serverlist_action::NONE},
        {"web", "http://10.0.0.7/", serverlist_action::NONE},
        {"long host", "vxr://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.example", serverlist_action::NONE},
        {"bad port", "vxr://10.0.0.7:99999", serverlist_action::NONE},
        {"empty", "", serverlist_action::NONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_entry entry = server(c.name, 3, 8, 40);
        entry.identifier = c.identifier;
        set_list({entry});
        // This also proves that the row is drawn, because click_text fails the test when it cannot
        // find the name.
        const serverlist_action action = click_text(c.name);
        EXPECT_EQ(action.what, c.what);
        if (c.what == serverlist_action::CONNECT) {
            EXPECT_EQ(action.address, c.identifier);
        }
    }
}

TEST(BrowserLinks, only_http_and_https_urls_without_spaces_or_controls_reach_the_opener)
{
    // The scheme may be in any letter case but has to stand at the very start, so a leading space
    // or dash is refused, and something must follow the two slashes. Spaces, tabs, line breaks and
    // the control character 0x7f are refused anywhere in the text.
    const struct {
        const char* url;
        bool openable;
    } cases[] = {
        {"http://voxelrift.example/download", true},
        {"https://example.org/news?id=3&x=%20y#top", true},
        {"HTTPS://EXAMPLE.ORG/", true},
        {"HtTp://example.org", true},
        {"file:///etc/passwd", false},
        {"/etc/passwd", false},
        {"--help", false},
        {"-http://example.org", false},
        {"javascript:alert(1)", false},
        {"ftp://example.org/", false},
        {"vxr://10.0.0.1", false},
        {"http://", false},
        {"http:/example.org", false},
        {"httpx://example.org", false},
        {" http://example.org", false},
        {"http://example.org/a b", false},
        {"http://example.org/a\tb", false},
        {"http://example.org/\nsecond", false},
        {"http://example.org/$(reboot)\x7f", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(serverlist_url_openable(c.url), c.openable) << c.url;
}

TEST_F(Browser, an_empty_list_says_fetching_and_the_tab_row_counts_players_and_servers)
{
    frame();
    // An empty list is reported in two places: the table says it is being fetched, and the counter
    // in the tab row says there are no servers.
    EXPECT_TRUE(shows("Fetching servers..."));
    EXPECT_TRUE(shows("No servers"));

    set_list({server("a", 5, 8, 40), server("b", 7, 8, 40)});
    frame();
    EXPECT_FALSE(shows("Fetching servers..."));
    // The 12 is the stored total of 5 + 7, which set_list works out, and the 2 is the number of
    // entries.
    EXPECT_TRUE(shows("12 players on 2 servers"));
    // Yellow marks the tab that is open, and the other tabs keep the normal text colour.
    EXPECT_EQ(find_text("Servers")->color, (ui_color{255, 255, 0, 255}));
    EXPECT_EQ(find_text("Settings")->color, (ui_color{230, 230, 230, 255}));
}

TEST_F(Browser, buttons_ask_for_their_action_and_the_current_tab_does_nothing)
{
    const struct {
        const char* label;
        serverlist_action::kind what;
    } cases[] = {
        {"Servers", serverlist_action::NONE},       {"Settings", serverlist_action::SETTINGS},
        {"Controls", serverlist_action::CONTROLS},  {"Refresh", serverlist_action::REFRESH},
        {"Join", serverlist_action::JOIN},         {"Quit", serverlist_action::QUIT},
    };
    // Nothing here acts on the answers, so the browser stays open and the next label can be
    // clicked in the same context. Join is reported even though the address box is empty.
    for (const auto& c : cases)
        EXPECT_EQ(click_text(c.label).what, c.what) << c.label;
}

// --- dialogs and news ---

TEST_F(Browser, the_version_dialog_closes_for_as_long_as_the_context_lives)
{
    frame();
    EXPECT_FALSE(shows("NEW CLIENT VERSION AVAILABLE!"));
    version_outdated = true;
    frame();
    EXPECT_TRUE(shows("NEW CLIENT VERSION AVAILABLE!"));
    EXPECT_TRUE(std::any_of(ui_commands(ctx).begin(), ui_commands(ctx).end(),
                            [](const ui_command& c) { return c.text.starts_with("Your game is outdated"); }));
    // Asking for the website leaves the dialog open, which the click on Close below depends on.
    const serverlist_action website = click_text("Go to website");
    EXPECT_EQ(website.what, serverlist_action::OPEN_URL);
    EXPECT_TRUE(website.address.starts_with("http://"));

    click_text("Close");
    // The version flag is still set here, so what hides the dialog is the closing remembered in
    // the context.
    frame();
    EXPECT_FALSE(shows("NEW CLIENT VERSION AVAILABLE!"));

    // Entering the screen again gives it a fresh context: the dialog is back.
    SetUp();
    // SetUp has cleared the flag along with everything else, so it is raised again for the fresh
    // context.
    version_outdated = true;
    frame();
    EXPECT_TRUE(shows("NEW CLIENT VERSION AVAILABLE!"));
}

TEST_F(Browser, the_disconnect_dialog_shows_the_reason_while_the_centre_message_lasts)
{
    centre_message_show("Server full", TEXT_RED, 30.0f);
    frame();
    EXPECT_TRUE(shows("Disconnected from server"));
    EXPECT_TRUE(shows("Reason:"));
    EXPECT_TRUE(shows("Server full"));

    // Moves the start back beyond the 30 seconds of the message, so it has run out without the
    // test having to wait.
    centre_message.start = gamestate_now() - 31.0f;
    frame();
    EXPECT_FALSE(shows("Disconnected from server"));
}

// Without the list the browser says what failed under the tab row, and what still works.
TEST_F(Browser, a_list_that_cannot_be_had_is_named_under_the_tab_row)
{
    frame();
    EXPECT_EQ(serverlist_failure_line(), "");
    // Names under .invalid are reserved and never resolve, so the lookup fails on any machine,
    // with or without a network.
    std::snprintf(settings.serverlist_host.data(), settings.serverlist_host.size(), "no-such-host.invalid");
    serverlist_refresh();
    // Read straight after the refresh, without waiting, so the failed lookup must already be known
    // when that call returns.
    const std::string line = serverlist_failure_line();
    EXPECT_TRUE(line.starts_with("Could not reach the server list (no-such-host.invalid): host not found, retrying."))
        << line;
    frame();
    const ui_command* first = nullptr;
    for (const ui_command& c : ui_commands(ctx))
        if (c.type == UI_COMMAND_TEXT && c.text.starts_with("Could not reach"))
            first = &c;
    ASSERT_NE(first, nullptr);
    // Here y grows downwards, so a larger value is lower on the screen: the line has to stand
    // below the tabs and above the row with the Join button.
    EXPECT_GT(first->rect.y, find_text("Servers")->rect.y);
    EXPECT_LT(first->rect.y, find_text("Join")->rect.y);
    EXPECT_TRUE(shows("Fetching servers..."));
    // This fixture does not restore the settings, so the made-up host is removed by hand and the
    // refresh is run again without it.
    settings.serverlist_host = {};
    serverlist_refresh();
}

// A join's notice: its time while it runs, its reason once it failed.
TEST_F(Browser, a_join_shows_its_progress_and_its_failure_and_the_button_ends_it)
{
    // Only a running or a failed join has a notice; idle and succeeded give an empty text. The
    // time is shown with one decimal, and 1.25 lies exactly between two values and rounds to the
    // even digit, 1.2. A failure shows its reason and leaves out the time.
    const struct {
        network_connect_report report;
        const char* notice;
    } cases[] = {
        {{CONNECT_IDLE, "vxr://1.2.3.4", 0, ""}, ""},
        {{CONNECT_RUNNING, "vxr://1.2.3.4", 1.25f, ""}, "Connecting to vxr://1.2.3.4... (1.2 s)"},
        {{CONNECT_FAILED, "vxr://1.2.3.4", 5, "No response"}, "Could not connect to vxr://1.2.3.4: No response"},
        {{CONNECT_FAILED, "vxr://1.2.3.4", 5, "Wrong protocol"}, "Could not connect to vxr://1.2.3.4: Wrong protocol"},
        {{CONNECT_SUCCEEDED, "vxr://1.2.3.4", 1, ""}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(serverlist_join_notice(c.report), c.notice);

    network_init();
    // Nobody has to answer at this address. The attempt only has to be still running when the next
    // frame is drawn.
    ASSERT_TRUE(network_connect_start("vxr://127.0.0.1:9"));
    frame();
    EXPECT_TRUE(shows("Connecting"));
    EXPECT_EQ(click_text("Cancel").what, serverlist_action::CANCEL);
    // The button merely reports CANCEL, so the test ends the attempt itself, and the next frame
    // must then be without the dialog.
    network_connect_cancel();
    frame();
    EXPECT_FALSE(shows("Connecting"));
    network_shutdown();
}

TEST_F(Browser, a_news_tile_joins_a_server_address_and_opens_any_other_url)
{
    news_items.resize(2);
    news_items[0] = {.caption = "Play now", .url = "vxr://10.0.0.1:32887", .tilesize = 1.0f, .color = 0x00FF00FF};
    news_items[1] = {.caption = "Read more", .url = "http://example.org/a b;c", .tilesize = 1.5f, .color = 0};
    news_loaded = true;

    // The news is loaded at this point, so the setting alone keeps the tiles away.
    settings.show_news = 0;
    frame();
    EXPECT_FALSE(shows("Play now"));

    settings.show_news = 1;
    frame();
    ASSERT_TRUE(shows("Play now"));
    // The colour is packed with red in the lowest byte, and its top byte of 0 is not used as
    // alpha: the caption is drawn fully opaque.
    EXPECT_EQ(find_text("Play now")->color, (ui_color{255, 0, 255, 255}));

    std::vector<ui_rect> tiles;
    // The tiles use icons 32 and 33 in the order of the news items, so tiles[0] is the first item.
    for (const ui_command& c : ui_commands(ctx))
        if (c.type == UI_COMMAND_ICON && (c.icon == 32 || c.icon == 33))
            tiles.push_back(c.rect);
    ASSERT_EQ(tiles.size(), 2u);
    // 0.3 x 600 - 4.125 x 10 pixels high, tilesize times as wide.
    EXPECT_EQ(tiles[0].h, 138);
    EXPECT_EQ(tiles[0].w, 138);
    // The height before rounding is 180 - 41.25 = 138.75. Times 1.5 that is 208.1, cut to 208;
    // starting from the rounded 138 would give 207.
    EXPECT_EQ(tiles[1].w, 208);

    // A vxr address turns the click into a join, with the caption standing in for the server name.
    // Any other URL is handed back to be opened.
    serverlist_action action = click_rect(tiles[0]);
    EXPECT_EQ(action.what, serverlist_action::CONNECT);
    EXPECT_EQ(action.address, "vxr://10.0.0.1:32887");
    EXPECT_EQ(action.name, "Play now");
    action = click_rect(tiles[1]);
    EXPECT_EQ(action.what, serverlist_action::OPEN_URL);
    // The URL comes back exactly as written. Its space would fail serverlist_url_openable, so
    // building the screen and checking a URL are separate steps.
    EXPECT_EQ(action.address, "http://example.org/a b;c");
}

// --- flags ---

TEST(BrowserFlags, codes_map_to_atlas_cells_fourteen_to_a_row)
{
    // Country icons start at 64, and the rest is the cell number, split by 14 into row and column.
    // ZW is cell 250 = 17 x 14 + 12, so column 12 of row 17. Codes that are not found share icon
    // 63, whose cell lies apart from that count at v = 0.9375, which is row 20.
    const struct {
        const char* code;
        int icon;
        float u, v;
    } cases[] = {
        {"AD", 64, 0.0f, 0.0f},
        {"BB", 64 + 18, 4 * 0.0703125f, 0.046875f},
        {"LAN", 64 + 126, 0.0f, 9 * 0.046875f},
        {"ZW", 64 + 250, 12 * 0.0703125f, 17 * 0.046875f},
        {"de", 63, 0.0f, 0.9375f},  // codes are upper case
        {"D", 63, 0.0f, 0.9375f},
        {"", 63, 0.0f, 0.9375f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(country_flag_icon(c.code), c.icon);
        const flag_cell cell = flag_atlas_cell(c.icon);
        EXPECT_FLOAT_EQ(cell.u, c.u);
        EXPECT_FLOAT_EQ(cell.v, c.v);
        // Every cell has the same size, including the one for the unknown flag.
        EXPECT_FLOAT_EQ(cell.du, 0.0703125f);
        EXPECT_FLOAT_EQ(cell.dv, 0.046875f);
    }
}

} // namespace
