/*
 * Builds the server browser's windows each frame and carries out what the player asked for in
 * them. browser_render calls serverlist_build, whose window functions record the request in one
 * serverlist_action, and run_action performs it once the windows are finished, so a screen change
 * or a join does not start halfway through a window. A join then runs over later frames:
 * join_dialog shows its progress and follow_join switches to the in-game screen when it succeeds.
 * The address box is one shared buffer that is both the join target and the table's filter. The
 * server list is read and sorted under server_list_lock.
 */
#include "ui/hud_serverlist.h"

#include "base/config.h"
#include "world/gamestate.h"
#include "ui/hud.h"
#include "ui/hud_demo.h"
#include "base/keybindings.h"
#include "base/log.h"
#include "base/version.h"
#include "net/network.h"
#include "render/texture.h"
#include "platform/window.h"
#include "protocol/address.h"

#include <GL/glew.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <mutex>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// --- country codes and the flag atlas ---

// In ascending byte order; a code's position is its cell in png/ui/flags.png.
constexpr std::array<std::string_view, 251> COUNTRY_CODES = {
    "AD", "AE", "AF", "AG", "AI", "AL", "AM", "AN", "AO", "AQ", "AR", "AS", "AT", "AU", "AW", "AX", "AZ", "BA",
    "BB", "BD", "BE", "BF", "BG", "BH", "BI", "BJ", "BL", "BM", "BN", "BO", "BR", "BS", "BT", "BV", "BW", "BY",
    "BZ", "CA", "CC", "CD", "CF", "CG", "CH", "CI", "CK", "CL", "CM", "CN", "CO", "CR", "CS", "CU", "CV", "CX",
    "CY", "CZ", "DE", "DJ", "DK", "DM", "DO", "DZ", "EC", "EE", "EG", "EH", "ER", "ES", "ET", "FI", "FJ", "FK",
    "FM", "FO", "FR", "FX", "GA", "GB", "GD", "GE", "GF", "GG", "GH", "GI", "GL", "GM", "GN", "GP", "GQ", "GR",
    "GS", "GT", "GU", "GW", "GY", "HK", "HM", "HN", "HR", "HT", "HU", "ID", "IE", "IL", "IN", "IO", "IQ", "IR",
    "IS", "IT", "JE", "JM", "JO", "JP", "KE", "KG", "KH", "KI", "KM", "KN", "KP", "KR", "KW", "KY", "KZ", "LA",
    "LAN", "LB", "LC", "LI", "LK", "LR", "LS", "LT", "LU", "LV", "LY", "MA", "MC", "MD", "ME", "MF", "MG", "MH",
    "MK", "ML", "MM", "MN", "MO", "MP", "MQ", "MR", "MS", "MT", "MU", "MV", "MW", "MX", "MY", "MZ", "NA", "NC",
    "NE", "NF", "NG", "NI", "NL", "NO", "NP", "NR", "NU", "NZ", "OM", "PA", "PE", "PF", "PG", "PH", "PK", "PL",
    "PM", "PN", "PR", "PS", "PT", "PW", "PY", "QA", "RE", "RO", "RS", "RU", "RW", "SA", "SB", "SC", "SD", "SE",
    "SG", "SH", "SI", "SJ", "SK", "SL", "SM", "SN", "SO", "SR", "ST", "SV", "SY", "SZ", "TC", "TD", "TF", "TG",
    "TH", "TJ", "TK", "TL", "TM", "TN", "TO", "TP", "TR", "TT", "TV", "TW", "TZ", "UA", "UG", "UM", "US", "UY",
    "UZ", "VA", "VC", "VE", "VG", "VI", "VN", "VU", "WF", "WS", "XT", "YE", "YT", "YU", "ZA", "ZM", "ZW",
};

// The atlas is 1024 pixels square: cells of 72 x 48 pixels, 14 to a row, and the unknown
// flag alone in the row at pixel 960.
constexpr int FLAGS_PER_ROW = 14;
// Texture coordinates are pixels over 1024: 72 / 1024 wide, 48 / 1024 high, and 960 / 1024 for the
// unknown flag. The 251 codes fill 18 rows, which end at pixel 864, clear of that last row.
constexpr float FLAG_CELL_U = 0.0703125f;
constexpr float FLAG_CELL_V = 0.046875f;
constexpr float FLAG_UNKNOWN_V = 0.9375f;

// --- icons and texts of the screen ---

constexpr int ICON_JOIN = 16;
constexpr int ICON_WAIT = 17;
// News item i uses icon 32 + i. Since the numbers run on upwards from here, a new fixed icon needs
// a number below 32.
constexpr int ICON_NEWS_FIRST = 32;

constexpr ui_color TEXT_NORMAL{230, 230, 230, 255};
constexpr ui_color TEXT_SELECTED_TAB{255, 255, 0, 255};
constexpr ui_color TEXT_FAILURE{255, 96, 96, 255};

// The content is read as a C string, so one byte is the terminating zero and an address has at
// most 127 characters.
constexpr std::size_t ADDRESS_BUFFER = 128;

constexpr std::string_view VXR_PREFIX = "vxr://";
constexpr const char* DOWNLOAD_PAGE = "http://voxelrift.example/download";
constexpr const char* URL_OPENER = "xdg-open";

constexpr int WINDOW_OPTIONS_MAIN = UI_OPT_NO_TITLE | UI_OPT_NO_RESIZE | UI_OPT_NO_FRAME;
constexpr int WINDOW_OPTIONS_DIALOG = UI_OPT_NO_CLOSE | UI_OPT_NO_RESIZE | UI_OPT_HOLD_FOCUS;
constexpr int CELL_OPTIONS = UI_OPT_ALIGN_CENTER | UI_OPT_NO_FRAME;

ui_context browser_context;
std::array<char, ADDRESS_BUFFER> address_box{};
// Null until hud_serverlist_init sets it, and it may stay null; join_game then treats every
// address as a server.
serverlist_map_opener open_local_map = nullptr;

// Changes the style of the whole context, so the colour stays for all text drawn later. Whoever
// sets another colour puts TEXT_NORMAL back afterwards.
void set_text_color(ui_context& ctx, ui_color color)
{
    ctx.style.colors[UI_COLOR_TEXT] = color;
}

// A window whose rectangle is the caller's every frame, not the one it was first given.
bool begin_fixed_window(ui_context& ctx, std::string_view title, ui_rect rect, int options)
{
    // On false no window is open, so callers return without ui_end_window.
    if (!ui_begin_window(ctx, title, rect, options))
        return false;
    // Has to follow the successful begin, because only then is the current container this window.
    ui_current_container(ctx)->rect = rect;
    return true;
}

// --- the table's rules ---

enum server_column { COLUMN_PLAYERS, COLUMN_NAME, COLUMN_MAP, COLUMN_MODE, COLUMN_PING };

// The order of one header click: players descending, name, map and mode by bytes
// ascending, ping ascending.
void server_list_sort_column(std::vector<server_entry>& entries, int column)
{
    // The sort is stable, so successive clicks combine: Ping and then Map lists the maps in order,
    // with the servers of each map still by ping.
    const auto by = [&](auto key) {
        std::stable_sort(entries.begin(), entries.end(),
                         [&](const server_entry& a, const server_entry& b) { return key(a) < key(b); });
    };
    switch (column) {
    // Negating turns the ascending sort around: 12 players become -12 and come before 3, while an
    // unknown count of -1 becomes 1 and goes last. Widening first lets even the lowest int be
    // negated.
    case COLUMN_PLAYERS:
        by([](const server_entry& e) { return -static_cast<long long>(e.players_current); });
        break;
    case COLUMN_NAME:
        by([](const server_entry& e) -> std::string_view { return e.name; });
        break;
    case COLUMN_MAP:
        by([](const server_entry& e) -> std::string_view { return e.map; });
        break;
    case COLUMN_MODE:
        by([](const server_entry& e) -> std::string_view { return e.game_mode; });
        break;
    // Unmeasured pings are -1 and therefore come before all measured ones.
    case COLUMN_PING:
        by([](const server_entry& e) { return e.ping; });
        break;
    }
}

// Case-sensitive substring of name, identifier, map or mode; an empty filter matches all.
bool server_matches_filter(const server_entry& entry, std::string_view filter)
{
    for (const std::string* field : {&entry.name, &entry.identifier, &entry.map, &entry.game_mode})
        if (field->find(filter) != std::string::npos)
            return true;
    return false;
}

// Empty and full servers are drawn at half brightness.
bool server_dimmed(const server_entry& entry)
{
    // The clamp matters when both numbers are negative: an unknown count of -1 with a maximum of
    // -1 would pass as full, but -1 >= 0 does not hold, so the row stays bright.
    return entry.players_current == 0 || entry.players_current >= std::max(entry.players_max, 0);
}

// Green below 110 ms, yellow below 200 ms, red from 200 ms, each at half brightness on a
// dimmed row. An unmeasured ping (-1, shown as "?") counts as below 110.
ui_color server_ping_color(int ping, bool dimmed)
{
    // The brightness of whichever channels are lit, not of green alone: 150 ms on a dimmed row
    // gives {127, 127, 0}.
    const std::uint8_t g = dimmed ? 127 : 255;
    if (ping < 110)
        return {0, g, 0, 255};
    if (ping < 200)
        return {g, g, 0, 255};
    return {g, 0, 0, 255};
}

// --- the main window ---

// Without the list the browser still has its other ways in, and says so.
void failure_line(ui_context& ctx)
{
    const std::string line = serverlist_failure_line();
    if (line.empty())
        return;
    ui_layout_row(ctx, {-1}, 0);
    set_text_color(ctx, TEXT_FAILURE);
    ui_text(ctx, line);
    set_text_color(ctx, TEXT_NORMAL);
}

// menu_tab_row lays out four columns and fills three. The summary button below must be the next
// widget, so that it lands in the fourth.
void tab_row(ui_context& ctx, serverlist_action& action)
{
    switch (menu_tab_row(ctx, MENU_TAB_SERVERS)) {
    case MENU_TAB_SETTINGS:
        action.what = serverlist_action::SETTINGS;
        break;
    case MENU_TAB_CONTROLS:
        action.what = serverlist_action::CONTROLS;
        break;
    default:
        break;
    }

    int players = 0;
    std::size_t servers = 0;
    {
        // Both totals are copied under one lock, so they belong to the same state of the list, and
        // the lock is released before any drawing.
        std::scoped_lock hold(server_list_lock);
        players = server_list.total_players;
        servers = server_list.entries.size();
    }
    char summary[64];
    if (servers < 1)
        std::snprintf(summary, sizeof summary, "No servers");
    else
        std::snprintf(summary, sizeof summary, "%i players on %i servers", players, static_cast<int>(servers));
    // A button without interaction serves as a right-aligned label, so its result is ignored.
    ui_button(ctx, summary, 0, UI_OPT_ALIGN_RIGHT | UI_OPT_NO_INTERACT);
    failure_line(ctx);
}

// The prefix test is case-sensitive. A server link carries the caption along as the name for the
// window title; everything else becomes a page request, which open_url still checks before it
// starts anything.
void join_or_open(serverlist_action& action, const news_item& item)
{
    if (item.url.starts_with(VXR_PREFIX))
        action = {serverlist_action::CONNECT, item.url, item.caption};
    else
        action = {serverlist_action::OPEN_URL, item.url, {}};
}

// News colours hold red in the lowest byte, then green and blue; captions are opaque.
ui_color caption_color(int color)
{
    // For example 0x336699 gives red 0x99, green 0x66 and blue 0x33.
    const auto byte = [&](int shift) { return static_cast<std::uint8_t>(color >> shift & 0xFF); };
    return {byte(0), byte(8), byte(16), 255};
}

// The strip takes 30% of the height, and each picture is shorter by 4.125 text heights to leave
// room for its caption. At height 600 with text 16 high, the strip is 180 and a picture 114; a
// tilesize of 2 makes that tile 228 wide.
void news_strip(ui_context& ctx, int height, serverlist_action& action)
{
    const int strip = static_cast<int>(0.3f * static_cast<float>(height));
    const float tile_height = 0.3f * static_cast<float>(height) - 4.125f * static_cast<float>(ctx.text_height());
    ui_layout_row(ctx, {-1}, strip);
    ui_begin_panel(ctx, "News");
    std::vector<int> widths;
    for (const news_item& item : news_items)
        widths.push_back(static_cast<int>(item.tilesize * tile_height));
    ui_layout_row(ctx, widths, 0);
    // The index i ties together the item, its width and its icon, and browser_images uses it again
    // to find the texture, so the order of news_items must be the same in all of them.
    for (std::size_t i = 0; i < news_items.size(); ++i) {
        const news_item& item = news_items[i];
        // The column makes one cell of the outer row hold two rows of its own, the picture above
        // its caption.
        ui_layout_begin_column(ctx);
        ui_layout_row(ctx, {widths[i]}, static_cast<int>(tile_height));
        if (ui_button(ctx, "", ICON_NEWS_FIRST + static_cast<int>(i), UI_OPT_NO_FRAME) & UI_RES_SUBMIT)
            join_or_open(action, item);
        ui_layout_row(ctx, {-1}, 0);
        set_text_color(ctx, caption_color(item.color));
        ui_text(ctx, item.caption);
        set_text_color(ctx, TEXT_NORMAL);
        ui_layout_end_column(ctx);
    }
    ui_end_panel(ctx);
}

void address_row(ui_context& ctx, serverlist_action& action)
{
    // Button widths follow from their words, so they adapt to the font. Negative widths in the row
    // count from the right edge, which leaves the rest of the row to the address box.
    const int refresh = static_cast<int>(1.6f * static_cast<float>(ctx.text_width("Refresh")));
    const int quit = 2 * ctx.text_width("Quit");
    ui_layout_row(ctx, {-quit - refresh - 2 * ctx.text_width("Join"), -quit - refresh, -quit, -1}, 0);
    const ui_id box = ui_get_id(ctx, "address");
    const bool entered = ui_textbox_raw(ctx, address_box, box, ui_layout_next(ctx)) & UI_RES_SUBMIT;
    const bool join = ui_button(ctx, "Join", ICON_JOIN, UI_OPT_ALIGN_RIGHT) & UI_RES_SUBMIT;
    // Enter in the box and the Join button do the same. This is the one request that may also open
    // a local map.
    if (entered || join)
        action = {serverlist_action::JOIN, address_box.data(), {}};
    // The button has to stay on the left of the &&: it is drawn as a side effect of the call, and
    // testing serverlist_fetching first would make it vanish while a fetch runs.
    if ((ui_button(ctx, "Refresh", ICON_WAIT, UI_OPT_ALIGN_RIGHT) & UI_RES_SUBMIT) && !serverlist_fetching())
        action = {serverlist_action::REFRESH, {}, {}};
    if (ui_button(ctx, "Quit", 0, UI_OPT_ALIGN_CENTER) & UI_RES_SUBMIT)
        action = {serverlist_action::QUIT, {}, {}};
}

// Indexed by server_column, so the titles must keep the order of that enum.
constexpr std::array<const char*, 5> COLUMN_TITLES = {"Players", "Name", "Map", "Mode", "Ping"};

// The column fractions are repeated in server_table for the rows; change both together or the
// headers no longer stand over their cells.
void header_row(ui_context& ctx, int pw)
{
    ui_layout_row(ctx,
                  {static_cast<int>(0.12f * pw), static_cast<int>(0.418f * pw), static_cast<int>(0.22f * pw),
                   static_cast<int>(0.117f * pw), -1},
                  0);
    for (int column = COLUMN_PLAYERS; column <= COLUMN_PING; ++column) {
        if (ui_button(ctx, COLUMN_TITLES[column]) & UI_RES_SUBMIT) {
            // Taken only for the click, and released before server_table takes the same lock for
            // its rows. The sort rearranges the shared list itself, and the chosen column is not
            // remembered here.
            std::scoped_lock hold(server_list_lock);
            server_list_sort_column(server_list.entries, column);
        }
    }
}

// The list is a remote document: an identifier that is not a server address (a path, say)
// stays in the table but does nothing when clicked.
bool server_joinable(const server_entry& entry)
{
    // Only the verdict counts; the parsed address is dropped, and connect_game later receives the
    // identifier as text.
    server_address address;
    return address_parse(entry.identifier, address);
}

// One row of the table; true when any of its cells was clicked.
bool server_row(ui_context& ctx, const server_entry& entry, const std::array<int, 6>& widths)
{
    const bool dimmed = server_dimmed(entry);
    const std::uint8_t grey = dimmed ? 115 : 230;
    set_text_color(ctx, {grey, grey, grey, 255});
    // Rows often show equal texts, such as the same map or mode. Scoping the widget ids by
    // identifier keeps a click on one row from counting for another; the matching pop must come
    // before the return.
    ui_push_id(ctx, entry.identifier);
    ui_layout_row(ctx, widths, 0);

    // A negative count means unknown and shows as a dash. Two ints with a slash need at most 24
    // bytes including the zero, so the buffer always suffices.
    char players[32];
    if (entry.players_current < 0)
        std::snprintf(players, sizeof players, "-");
    else
        std::snprintf(players, sizeof players, "%i/%i", entry.players_current, entry.players_max);
    char ping[32];
    if (entry.ping < 0)
        std::snprintf(ping, sizeof ping, "?");
    else
        std::snprintf(ping, sizeof ping, "%ims", entry.ping);

    // The results are joined with |= because each call also draws its cell; a short-circuiting ||
    // would leave out the cells after the clicked one.
    int clicks = ui_button(ctx, players, 0, CELL_OPTIONS);
    clicks |= ui_button(ctx, "", country_flag_icon(entry.country), UI_OPT_NO_FRAME);
    clicks |= ui_button(ctx, entry.name, 0, UI_OPT_NO_FRAME);
    clicks |= ui_button(ctx, entry.map, 0, UI_OPT_NO_FRAME);
    clicks |= ui_button(ctx, entry.game_mode, 0, CELL_OPTIONS);
    // Set last, so that it colours the ping cell alone. The colour is still in force on return;
    // server_table restores the normal one after its loop.
    set_text_color(ctx, server_ping_color(entry.ping, dimmed));
    clicks |= ui_button(ctx, ping, 0, CELL_OPTIONS);
    ui_pop_id(ctx);
    return clicks & UI_RES_SUBMIT;
}

void server_table(ui_context& ctx, serverlist_action& action)
{
    ui_layout_row(ctx, {-1}, -1);
    ui_begin_panel(ctx, "Servers");
    const int pw = ui_current_container(ctx)->body.w;
    header_row(ctx, pw);

    // Held until the function returns, because the loop works on the entries in place. It must
    // come after header_row, which takes the lock itself on a click.
    std::scoped_lock hold(server_list_lock);
    // Shown whenever the list is empty, whatever the reason; a failure has its own line under the
    // tabs.
    if (server_list.entries.empty()) {
        ui_layout_row(ctx, {-1}, 0);
        ui_button(ctx, "Fetching servers...", 0, CELL_OPTIONS);
    }
    // The flag cell has width c, and the name cell gives up that width and two spacings, so both
    // together fit under the single Name header.
    const int c = ctx.style.size.y + 2 * ctx.style.padding;
    const std::array<int, 6> widths = {static_cast<int>(0.12f * pw), c,
                                       static_cast<int>(0.418f * pw) - c - 2 * ctx.style.spacing,
                                       static_cast<int>(0.22f * pw), static_cast<int>(0.117f * pw), -1};
    // A view of the address box itself, which address_row has already updated this frame, so the
    // table follows the typing without delay.
    const std::string_view filter = address_box.data();
    for (const server_entry& entry : server_list.entries) {
        if (!server_matches_filter(entry, filter))
            continue;
        if (!server_row(ctx, entry, widths))
            continue;
        if (!server_joinable(entry)) {
            log_warn("List entry %s is not a server address", entry.identifier.c_str());
            continue;
        }
        action = {serverlist_action::CONNECT, entry.identifier, entry.name};
        // One request per frame is enough. Leaving the loop skips the remaining rows for this
        // frame, but the colour reset and ui_end_panel below still run.
        break;
    }
    set_text_color(ctx, TEXT_NORMAL);
    ui_end_panel(ctx);
}

// The parts are laid out from top to bottom in call order. The table comes last because its panel
// takes all the height that is left.
void browser_window(ui_context& ctx, int width, int height, serverlist_action& action)
{
    if (!menu_begin_main(ctx, width, height))
        return;
    tab_row(ctx, action);
    if (news_loaded && settings.show_news)
        news_strip(ctx, height, action);
    address_row(ctx, action);
    server_table(ctx, action);
    ui_end_window(ctx);
}

// --- dialogs ---

bool begin_dialog(ui_context& ctx, std::string_view title, ui_rect rect)
{
    if (!begin_fixed_window(ctx, title, rect, WINDOW_OPTIONS_DIALOG))
        return false;
    // Repeated every frame the dialog is built, so it stays above the main window. Of several open
    // dialogs the one built last ends up in front, which is the join dialog.
    ui_bring_to_front(ctx, ui_current_container(ctx));
    return true;
}

void version_dialog(ui_context& ctx, int width, float scaley, serverlist_action& action)
{
    // Centred horizontally and scaled with the window height: at 800 x 600 the scale is 1 and the
    // box is 350 x 200 at x 225, y 200.
    const ui_rect rect{static_cast<int>((width - 350 * scaley) / 2), static_cast<int>(200 * scaley),
                       static_cast<int>(350 * scaley), static_cast<int>(200 * scaley)};
    if (!begin_dialog(ctx, "NEW CLIENT VERSION AVAILABLE!", rect))
        return;
    // The negative height leaves 1.75 text heights free at the bottom for the row of buttons.
    ui_layout_row(ctx, {-1}, static_cast<int>(-1.75f * static_cast<float>(ctx.text_height())));
    ui_text(ctx, std::string("Your game is outdated and should be updated immediately.\n\nThe newest version "
                             "is waiting for you at ") +
                     DOWNLOAD_PAGE + ".");
    ui_layout_row(ctx, {static_cast<int>(-1.6f * static_cast<float>(ctx.text_width("Close"))), -1}, 0);
    if (ui_button(ctx, "Go to website") & UI_RES_SUBMIT)
        action = {serverlist_action::OPEN_URL, DOWNLOAD_PAGE, {}};
    // Closes the window through its own open flag. version_outdated stays set, so serverlist_build
    // goes on calling this function.
    if (ui_button(ctx, "Close") & UI_RES_SUBMIT)
        ui_current_container(ctx)->open = false;
    ui_end_window(ctx);
}

bool centre_message_current()
{
    // The comparison is strict: a message started at 100 with duration 5 is current at 104 and
    // gone at 105, and one of duration 0 is never shown.
    return gamestate_now() - centre_message.start < centre_message.duration;
}

// Has no button of its own; serverlist_build stops building it when the centre message runs out.
void disconnect_dialog(ui_context& ctx, int width, float scaley)
{
    const ui_rect rect{static_cast<int>((width - 300 * scaley) / 2), static_cast<int>(250 * scaley),
                       static_cast<int>(300 * scaley), static_cast<int>(100 * scaley)};
    if (!begin_dialog(ctx, "Disconnected from server", rect))
        return;
    ui_layout_row(ctx, {static_cast<int>(1.5f * static_cast<float>(ctx.text_width("Reason:"))), -1}, 0);
    ui_text(ctx, "Reason:");
    ui_text(ctx, centre_message.text.data());
    ui_end_window(ctx);
}

// While a join runs, and after it failed, its notice holds the screen; the button (or
// Escape) cancels the one and dismisses the other.
void join_dialog(ui_context& ctx, int width, float scaley, serverlist_action& action)
{
    // One report serves the notice, the title and the button for this frame, so they cannot
    // disagree if the phase changes meanwhile.
    const network_connect_report report = network_connect_progress();
    const std::string notice = serverlist_join_notice(report);
    if (notice.empty())
        return;
    const ui_rect rect{static_cast<int>((width - 400 * scaley) / 2), static_cast<int>(250 * scaley),
                       static_cast<int>(400 * scaley), static_cast<int>(110 * scaley)};
    const bool running = report.phase == CONNECT_RUNNING;
    if (!begin_dialog(ctx, running ? "Connecting" : "Connection failed", rect))
        return;
    ui_layout_row(ctx, {-1}, static_cast<int>(-1.75f * static_cast<float>(ctx.text_height())));
    ui_text(ctx, notice);
    const char* button = running ? "Cancel" : "Close";
    ui_layout_row(ctx, {static_cast<int>(-1.6f * static_cast<float>(ctx.text_width(button))), -1}, 0);
    // Uses up the wide first cell without drawing, which pushes the button to the right.
    ui_layout_next(ctx);
    if (ui_button(ctx, button) & UI_RES_SUBMIT)
        action = {serverlist_action::CANCEL, {}, {}};
    ui_end_window(ctx);
}

// --- what the frame's requests do ---

// The page opens in the system's web browser. The URL comes from the news document, so it
// goes to the opener as one argument of its own and never through a shell. The opener runs
// in a grandchild that nobody waits for, so no zombie is left behind.
void open_url(const std::string& url)
{
    if (!serverlist_url_openable(url)) {
        log_warn("Refusing to open %s: only http and https pages open", url.c_str());
        return;
    }
    log_info("Opening %s", url.c_str());
    // The child forks the opener and exits at once, so the waitpid below returns quickly and the
    // game does not wait for the web browser. The orphaned grandchild is reaped by the system.
    const pid_t child = fork();
    if (child < 0) {
        log_error("Could not start %s for %s", URL_OPENER, url.c_str());
        return;
    }
    if (child == 0) {
        if (fork() == 0) {
            char* const argv[] = {const_cast<char*>(URL_OPENER), const_cast<char*>(url.c_str()), nullptr};
            // Returns only on failure; the grandchild then falls through to the _exit below. The
            // game does not learn of it.
            execvp(URL_OPENER, argv);
        }
        // _exit rather than exit, because the child holds copies of the game's buffers and exit
        // handlers, which must not be flushed or run a second time.
        _exit(0);
    }
    waitpid(child, nullptr, 0);
}

// The screen's init; the browser is never shown over a game. The Refresh button only asks
// for the list again and keeps what was typed.
void browser_enter()
{
    network_connect_cancel();
    network_disconnect();
    serverlist_refresh();
    window_set_title(WINDOW_TITLE);
    window_capture_cursor(false);
    // Also removes the table's filter, so the browser opens with the full list.
    serverlist_clear_address();
    hud_demo_game_left();
}

// The join runs a step per frame (network_update); the browser follows it.
void connect_game(std::string_view address, std::string_view name)
{
    // List rows and news tiles bring a name for the title; the address box passes none and gets
    // the plain title.
    const std::string title = name.empty() ? WINDOW_TITLE : std::string(WINDOW_TITLE) + " - " + std::string(name);
    window_set_title(title.c_str());
    hud_demo_game_joining(address, name);
    network_connect_start(address);
}

// The in-game screen follows once the join succeeded; the log says so as for the command line.
void follow_join()
{
    const network_connect_report report = network_connect_progress();
    // Running and failed joins are left to join_dialog, so this can be called every frame.
    if (report.phase != CONNECT_SUCCEEDED)
        return;
    // Clears the finished join, so that the next frame does not act on the same success again. The
    // report is a local value, so its address can still be logged.
    network_connect_cancel();
    log_info("Connection to %s successful", report.address.c_str());
    hud_change(&hud_ingame);
}

void browser_keyboard(int binding, int action, int, int)
{
    // Reacts to the press alone, not to key repeat or release. It needs no check for a running
    // join, since the same call also dismisses a failed one.
    if (binding == BINDING_QUIT && action == KEY_PRESS)
        network_connect_cancel();
}

// An address that the map opener takes is a map to view, anything else a server to connect to.
void join_game(std::string_view address, std::string_view name)
{
    // The opener takes a C string, and a string_view need not end in a zero, hence the copy.
    const std::string target(address);
    // The map file part (reading, the player and the camera) is the local map viewer's.
    if (open_local_map && open_local_map(target.c_str())) {
        hud_change(&hud_ingame);
        return;
    }
    connect_game(address, name);
}

void run_action(const serverlist_action& action)
{
    switch (action.what) {
    case serverlist_action::NONE:
        break;
    // Only the address box leads here. List rows and news tiles ask for CONNECT, so text from
    // remote documents is not tried as a map file.
    case serverlist_action::JOIN:
        join_game(action.address, action.name);
        break;
    case serverlist_action::CONNECT:
        connect_game(action.address, action.name);
        break;
    case serverlist_action::OPEN_URL:
        open_url(action.address);
        break;
    case serverlist_action::SETTINGS:
        hud_change(&hud_settings);
        break;
    case serverlist_action::CONTROLS:
        hud_change(&hud_controls);
        break;
    case serverlist_action::REFRESH:
        serverlist_refresh();
        break;
    case serverlist_action::QUIT:
        window_request_close();
        break;
    case serverlist_action::CANCEL:
        network_connect_cancel();
        break;
    }
}

// The news tiles' images, icons ICON_NEWS_FIRST + i; the news is loaded once a run.
std::array<texture, NEWS_MAX_ITEMS> news_textures;

// The texture keeps its own copy of the pixels, so the decoded ones are not kept.
void news_make_textures()
{
    // Runs from browser_render because OpenGL calls need the drawing thread's context. image.item
    // is the item's position in the news, the same index that the strip adds to ICON_NEWS_FIRST.
    for (const news_image& image : news_take_images()) {
        texture& tile = news_textures[image.item];
        texture_create(tile, static_cast<int>(image.width), static_cast<int>(image.height), image.rgba.data());
        texture_filter_linear(tile.name);
    }
}

void browser_render(ui_context* ctx, float, float)
{
    // The background goes first so that the interface lies over it. Polling and texture making
    // follow the build, so what they bring appears from the next frame on; they run even when the
    // action has just changed the screen.
    menu_draw_background();
    run_action(serverlist_build(*ctx, settings.xres, settings.yres));
    follow_join();
    serverlist_poll();
    news_make_textures();
}

const texture* browser_images(int icon, bool& stretch)
{
    // Must come first: besides the shared icons it resets stretch to false, which the news tiles
    // below rely on.
    if (const texture* standard = menu_standard_images(icon, stretch))
        return standard;
    switch (icon) {
    case ICON_JOIN:
        stretch = true;
        return &texture_ui_join;
    case ICON_WAIT:
        stretch = true;
        return &texture_ui_wait;
    }
    const int news = icon - ICON_NEWS_FIRST;
    // A texture name of 0 means that this tile's picture has not been made yet, and the button
    // then gets no image.
    if (news >= 0 && static_cast<std::size_t>(news) < news_items.size() && news_textures[news].name)
        return &news_textures[news];
    return nullptr;
}

} // namespace

// --- flags ---

int country_flag_icon(std::string_view code)
{
    // The binary search depends on the table's byte order and returns the first code not below the
    // wanted one, so equality needs its own test: "XX" stops at "YE", and lower-case "de" runs to
    // the end. Both get the unknown flag.
    const auto found = std::lower_bound(COUNTRY_CODES.begin(), COUNTRY_CODES.end(), code);
    if (found == COUNTRY_CODES.end() || *found != code)
        return FLAG_UNKNOWN_ICON;
    return FLAG_FIRST_ICON + static_cast<int>(found - COUNTRY_CODES.begin());
}

flag_cell flag_atlas_cell(int icon)
{
    // Undoes the numbering of country_flag_icon. "AZ" is code 16, so column 2 and row 1, which
    // gives u 0.140625 and v 0.046875. Numbers outside the table fall back to the unknown flag.
    const int code = icon - FLAG_FIRST_ICON;
    if (code < 0 || code >= static_cast<int>(COUNTRY_CODES.size()))
        return {0.0f, FLAG_UNKNOWN_V, FLAG_CELL_U, FLAG_CELL_V};
    const float column = static_cast<float>(code % FLAGS_PER_ROW), row = static_cast<float>(code / FLAGS_PER_ROW);
    return {column * FLAG_CELL_U, row * FLAG_CELL_V, FLAG_CELL_U, FLAG_CELL_V};
}

// --- building the interface ---

serverlist_action serverlist_build(ui_context& ctx, int width, int height)
{
    // Dialog sizes are written for a window 600 pixels high; at 1200 they double.
    const float scaley = static_cast<float>(height) / 600.0f;
    serverlist_action action;
    browser_window(ctx, width, height, action);
    if (version_outdated)
        version_dialog(ctx, width, scaley, action);
    if (centre_message_current())
        disconnect_dialog(ctx, width, scaley);
    join_dialog(ctx, width, scaley, action);
    // The parts above share this one action, so a request from a later part replaces an earlier
    // one of the same frame.
    return action;
}

std::string serverlist_failure_line()
{
    // An empty reason means there is no failure, and the empty result tells failure_line to take
    // up no row.
    const std::string_view why = serverlist_failure();
    if (why.empty())
        return {};
    return "Could not reach the server list (" + std::string(settings.serverlist_host.data()) +
           "): " + std::string(why) + ", retrying. LAN servers and addresses typed below still work.";
}

std::string serverlist_join_notice(const network_connect_report& report)
{
    // Longer texts are cut to 255 characters. Any phase but running and failed returns an empty
    // string, and join_dialog then shows nothing.
    char text[256];
    if (report.phase == CONNECT_RUNNING)
        std::snprintf(text, sizeof text, "Connecting to %s... (%.1f s)", report.address.c_str(), report.seconds);
    else if (report.phase == CONNECT_FAILED)
        std::snprintf(text, sizeof text, "Could not connect to %s: %s", report.address.c_str(), report.reason.c_str());
    else
        return {};
    return text;
}

bool serverlist_url_openable(std::string_view url)
{
    const auto starts_without_case = [&](std::string_view scheme) {
        return url.size() > scheme.size() &&
               std::equal(scheme.begin(), scheme.end(), url.begin(),
                          [](char s, char u) { return s == std::tolower(static_cast<unsigned char>(u)); });
    };
    const bool web = starts_without_case("http://") || starts_without_case("https://");
    return web && std::none_of(url.begin(), url.end(), [](char c) {
               // Spaces, control characters and DEL are refused. Without the unsigned cast, bytes
               // from 0x80 up could be negative and would be refused with them.
               const auto byte = static_cast<unsigned char>(c);
               return byte <= ' ' || byte == 0x7F;
           });
}

std::string_view serverlist_address()
{
    // A view into the live buffer up to its first zero, so it changes as the player types; copy it
    // to keep it.
    return address_box.data();
}

void serverlist_clear_address()
{
    address_box.fill('\0');
}

// --- the frame every menu screen shares ---

// The tile pattern repeats every 512 pixels and drifts diagonally, a texture's width every
// 32 seconds.
void menu_draw_background()
{
    const float w = static_cast<float>(settings.xres), h = static_cast<float>(settings.yres);
    // Measured in texture widths: after 16 seconds the pattern has moved by half a tile. A window
    // 1024 pixels wide shows two repeats.
    const float drift = gamestate_now() / 32.0f;
    glColor3f(0.5f, 0.5f, 0.5f);
    texture_draw_sector(texture_ui_bg, 0.0f, h, w, h, drift, drift, w / 512.0f, h / 512.0f);
    // The colour is lasting OpenGL state; without this reset, what is drawn next would also come
    // out at half brightness.
    glColor3f(1.0f, 1.0f, 1.0f);
}

bool menu_begin_main(ui_context& ctx, int width, int height)
{
    // Three quarters of the width, centred, over the full height: at 800 wide it runs from x 100
    // to 700. Call ui_end_window only after a true result.
    return begin_fixed_window(ctx, "Main", {width / 8, 0, 3 * width / 4, height}, WINDOW_OPTIONS_MAIN);
}

int menu_tab_row(ui_context& ctx, menu_tab current)
{
    // The position here is compared with menu_tab and returned as one, so the order must match
    // that enum.
    constexpr std::array<std::string_view, 3> TABS = {"Servers", "Settings", "Controls"};
    ui_layout_row(ctx,
                  {static_cast<int>(1.5f * ctx.text_width(TABS[0])), static_cast<int>(1.5f * ctx.text_width(TABS[1])),
                   static_cast<int>(1.5f * ctx.text_width(TABS[2])), -1},
                  0);
    // Stays -1 when nothing was clicked. The current tab is drawn without interaction and so is
    // not returned.
    int clicked = -1;
    for (int tab = 0; tab < static_cast<int>(TABS.size()); tab++) {
        if (tab == current) {
            set_text_color(ctx, TEXT_SELECTED_TAB);
            ui_button(ctx, TABS[tab], 0, UI_OPT_ALIGN_CENTER | UI_OPT_NO_INTERACT);
            set_text_color(ctx, TEXT_NORMAL);
        } else if (ui_button(ctx, TABS[tab]) & UI_RES_SUBMIT) {
            clicked = tab;
        }
    }
    return clicked;
}

const texture* menu_standard_images(int icon, bool& stretch)
{
    // Set before the lookup, so callers can count on it even when the result is null.
    stretch = false;
    switch (icon) {
    case UI_ICON_CHECK:
        return &texture_ui_box_check;
    case UI_ICON_COLLAPSED:
        return &texture_ui_collapsed;
    case UI_ICON_EXPANDED:
        return &texture_ui_expanded;
    }
    return nullptr;
}

// --- the screen ---

void hud_serverlist_init(serverlist_map_opener open_map)
{
    open_local_map = open_map;
    hud_serverlist.init = browser_enter;
    hud_serverlist.input_keyboard = browser_keyboard;
    hud_serverlist.render_2D = browser_render;
    // An empty function rather than an unset slot: touches do nothing on this screen.
    hud_serverlist.input_touch = [] {};
    hud_serverlist.ui_images = browser_images;
    hud_serverlist.render_world = false;
    hud_serverlist.ctx = &browser_context;
}
