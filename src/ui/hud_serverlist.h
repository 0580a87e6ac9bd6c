// The server browser, the screen the program opens with and returns to after every game:
// tabs, news tiles, the address box, the sortable and filterable server table, and the
// new-version, disconnect and join dialogs. Main thread only. Owns the screen's UI context, the
// address box and the country code table of the flag atlas.
#pragma once

#include "ui/microui.h"
#include "net/network.h"
#include "services/ping.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

// Opens the file at path without a server (a map to view, a demo to play); false when path
// names no map file.
using serverlist_map_opener = bool (*)(const char* path);

// Fills hud_serverlist's callbacks and gives it its UI context; start-up, before the
// screen is first made current. open_map is what joining a file's address runs.
void hud_serverlist_init(serverlist_map_opener open_map);

// --- flags ---

constexpr int FLAG_UNKNOWN_ICON = 63;
constexpr int FLAG_FIRST_ICON = 64;

// The icon of a country code's flag; the unknown flag for codes outside the atlas.
int country_flag_icon(std::string_view code);

// Where a flag icon's cell lies in the atlas, in texture coordinates.
struct flag_cell {
    float u, v, du, dv;
};
flag_cell flag_atlas_cell(int icon);

// --- the frame every menu screen shares ---

struct texture;

enum menu_tab { MENU_TAB_SERVERS, MENU_TAB_SETTINGS, MENU_TAB_CONTROLS };

// The drifting tile background over the whole window; needs the 2D projection.
void menu_draw_background();

// Begins the untitled "Main" window over the middle three quarters of a width x height
// window, its rectangle fixed every frame. False: closed, and not to be ended.
bool menu_begin_main(ui_context& ctx, int width, int height);

// The tab row's first three cells: the current screen's tab in yellow and inert, the other
// two buttons. The row's fourth cell is the caller's. Returns the clicked tab, or -1.
int menu_tab_row(ui_context& ctx, menu_tab current);

// The kit's own icons (check mark, collapsed and expanded header), or null for the rest.
const texture* menu_standard_images(int icon, bool& stretch);

// --- building the interface ---

// What the player asked for in one frame of the browser. The interface is built first;
// the request runs afterwards, outside server_list_lock.
struct serverlist_action {
    // JOIN comes from the address box, which the player types, and may name a map file;
    // CONNECT comes from the list or the news, which a remote document fills, and only
    // ever connects to a server.
    // CANCEL stops a join in progress or dismisses a failed one's notice.
    enum kind { NONE, JOIN, CONNECT, OPEN_URL, SETTINGS, CONTROLS, REFRESH, QUIT, CANCEL };
    kind what = NONE;
    std::string address;  // JOIN: server address or map file; CONNECT: server address; OPEN_URL: the page
    std::string name;     // JOIN, CONNECT: window title suffix, may be empty
};

// Whether a URL from the news or the version check may go to the system's web browser:
// "http://" or "https://" (any case) and nothing that is a space or a control character,
// so that the opener can take it neither as an option nor as more than one word.
bool serverlist_url_openable(std::string_view url);

// Builds one frame of the browser's windows into ctx (between ui_begin and ui_end) for a
// window of width x height pixels. Touches no GL, socket or screen; reads server_list
// under its lock and sorts it when a header is clicked.
serverlist_action serverlist_build(ui_context& ctx, int width, int height);

// The line under the tab row while the list cannot be had; empty otherwise.
std::string serverlist_failure_line();

// The notice of a join: "Connecting to %s... (%.1f s)" while it runs, "Could not connect to
// %s: %s" once it failed, empty otherwise.
std::string serverlist_join_notice(const network_connect_report& report);

// The address box, which doubles as the table's filter; emptied when the screen is entered.
std::string_view serverlist_address();
void serverlist_clear_address();
