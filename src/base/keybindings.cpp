/*
 * Builds the table of key bindings from a fixed list of defaults and looks records up in it by id
 * or name. key_bindings_create empties key_bindings, passes each default row through
 * key_binding_add and sorts the result; the two find functions scan from the front, so their first
 * match depends on that order. Both return pointers into the vector, which an add or a rebuild can
 * leave dangling or on another record, so look the record up again afterwards.
 */
#include "base/keybindings.h"

#include <algorithm>
#include <cstring>

std::vector<key_binding> key_bindings;
// Starts zeroed and is not reset when the table is rebuilt. Ids index it directly, so a new id
// must stay below 64; the highest default is 52.
std::array<int, KEY_STATE_COUNT> key_state{};

namespace {

// The window library's key codes that the default table uses (letters and digits are their
// ASCII codes).
enum default_key : int {
    KEY_SPACE = 32,
    KEY_COMMA = 44,
    KEY_PERIOD = 46,
    KEY_SLASH = 47,
    KEY_ESCAPE = 256,
    KEY_ENTER = 257,
    KEY_TAB = 258,
    KEY_BACKSPACE = 259,
    KEY_RIGHT = 262,
    KEY_LEFT = 263,
    KEY_DOWN = 264,
    KEY_UP = 265,
    KEY_F1 = 290,
    KEY_F2 = 291,
    KEY_F3 = 292,
    KEY_F4 = 293,
    KEY_F5 = 294,
    KEY_F6 = 295,
    KEY_F8 = 297,
    KEY_F9 = 298,
    KEY_F11 = 300,
    KEY_F12 = 301,
    KEY_KP_SUBTRACT = 333,
    KEY_KP_ADD = 334,
    KEY_LEFT_SHIFT = 340,
    KEY_LEFT_CONTROL = 341,
};

struct default_binding {
    int id;
    std::string_view name;  // empty: a fixed binding, neither shown nor saved
    std::string_view display;
    std::string_view category;
    int key;
    int toggle;
};

// In creation order. Several rows share an id (two keys for one action) and several share a
// key (one key for two actions).
constexpr default_binding DEFAULT_BINDINGS[] = {
    {BINDING_FORWARD, "move_forward", "Forward", "Movement", 'W', 0},
    {BINDING_BACKWARD, "move_backward", "Backward", "Movement", 'S', 0},
    {BINDING_LEFT, "move_left", "Left", "Movement", 'A', 0},
    {BINDING_RIGHT, "move_right", "Right", "Movement", 'D', 0},
    {BINDING_JUMP, "jump", "Jump", "Movement", KEY_SPACE, 0},
    {BINDING_SPRINT, "sprint", "Sprint", "Movement", KEY_LEFT_SHIFT, 0},
    {BINDING_SHIFT, "", "", "", KEY_LEFT_SHIFT, 0},
    {BINDING_COLOR_UP, "cube_color_up", "Color up", "Block", KEY_UP, 0},
    {BINDING_COLOR_DOWN, "cube_color_down", "Color down", "Block", KEY_DOWN, 0},
    {BINDING_COLOR_LEFT, "cube_color_left", "Color left", "Block", KEY_LEFT, 0},
    {BINDING_COLOR_RIGHT, "cube_color_right", "Color right", "Block", KEY_RIGHT, 0},
    {BINDING_BACKSPACE, "", "", "", KEY_BACKSPACE, 0},
    {BINDING_TOOL_SPADE, "tool_spade", "Select spade", "Tools & Weapons", '1', 0},
    {BINDING_TOOL_BLOCK, "tool_block", "Select block", "Tools & Weapons", '2', 0},
    {BINDING_TOOL_GUN, "tool_gun", "Select gun", "Tools & Weapons", '3', 0},
    {BINDING_TOOL_GRENADE, "tool_grenade", "Select grenade", "Tools & Weapons", '4', 0},
    {BINDING_VIEW_SCORE, "view_score", "Score", "Information", KEY_TAB, 0},
    {BINDING_QUIT, "quit_game", "Quit", "Game", KEY_ESCAPE, 0},
    {BINDING_VIEW_MAP, "view_map", "Map", "Information", 'M', 1},
    {BINDING_CROUCH, "crouch", "Crouch", "Movement", KEY_LEFT_CONTROL, 0},
    {BINDING_SNEAK, "sneak", "Sneak", "Movement", 'V', 0},
    {BINDING_ENTER, "", "", "", KEY_ENTER, 0},
    {BINDING_CAMERA_F1, "", "", "", KEY_F1, 0},
    {BINDING_CAMERA_F2, "", "", "", KEY_F2, 0},
    {BINDING_CAMERA_F3, "", "", "", KEY_F3, 0},
    {BINDING_CAMERA_F4, "", "", "", KEY_F4, 0},
    {BINDING_YES, "", "", "", 'Y', 0},
    {BINDING_YES, "", "", "", 'Z', 0},
    {BINDING_NO, "", "", "", 'N', 0},
    {BINDING_VOLUME_UP, "volume_up", "Volume up", "Game", KEY_KP_ADD, 0},
    {BINDING_VOLUME_DOWN, "volume_down", "Volume down", "Game", KEY_KP_SUBTRACT, 0},
    {BINDING_PASTE, "", "", "", 'V', 0},
    {BINDING_RELOAD, "reload", "Reload", "Tools & Weapons", 'R', 0},
    {BINDING_CHAT_GLOBAL, "chat_global", "Chat", "Game", 'T', 0},
    {BINDING_FULLSCREEN, "fullscreen", "Fullscreen", "Game", KEY_F11, 0},
    {BINDING_SCREENSHOT, "screenshot", "Screenshot", "Game", KEY_F5, 0},
    {BINDING_CHANGE_TEAM, "change_team", "Team select", "Game", KEY_COMMA, 0},
    {BINDING_CHANGE_WEAPON, "change_weapon", "Gun select", "Tools & Weapons", KEY_PERIOD, 0},
    {BINDING_COLOR_SAMPLE, "cube_color_sample", "Pick color", "Block", 'E', 0},
    {BINDING_CHAT_COMMAND, "chat_command", "Command", "Game", KEY_SLASH, 0},
    {BINDING_HIDE_HUD, "hide_hud", "Hide HUD", "Game", KEY_F6, 1},
    {BINDING_LAST_TOOL, "last_tool", "Last tool", "Tools & Weapons", 'Q', 0},
    {BINDING_NETWORK_STATS, "network_stats", "Network stats", "Information", KEY_F12, 1},
    {BINDING_SAVE_MAP, "save_map", "Save map", "Game", KEY_F9, 0},
    {BINDING_CHOICE_1, "", "", "", '1', 0},
    {BINDING_CHOICE_2, "", "", "", '2', 0},
    {BINDING_CHOICE_3, "", "", "", '3', 0},
    {BINDING_DEMO_RECORD, "record_demo", "Record demo", "Game", KEY_F8, 0},
    // The playback keys share theirs with the game's: a playing demo takes no game keys.
    {BINDING_DEMO_PAUSE, "demo_pause", "Pause", "Watching demos", KEY_SPACE, 0},
    {BINDING_DEMO_SLOWER, "demo_slower", "Slower", "Watching demos", KEY_DOWN, 0},
    {BINDING_DEMO_FASTER, "demo_faster", "Faster", "Watching demos", KEY_UP, 0},
    {BINDING_DEMO_BACK, "demo_back", "Back 10 s", "Watching demos", KEY_LEFT, 0},
    {BINDING_DEMO_AHEAD, "demo_ahead", "Ahead 10 s", "Watching demos", KEY_RIGHT, 0},
};

// N is taken from the destination array, so the cut follows the field's size: a 24-character field
// keeps 23 characters, and a text of 30 silently loses its last 7.
template <std::size_t N>
void copy_cut(char (&to)[N], std::string_view from)
{
    const std::size_t n = std::min(from.size(), N - 1);
    std::memcpy(to, from.data(), n);
    // A string_view need not end in a zero, yet before() and the name search read these fields as
    // C strings.
    to[n] = '\0';
}

// Display decides only between equal categories: "Block" sorts before "Game", and within "Block"
// "Color down" comes before "Color up". Two equal records give false both ways, which std::sort
// requires.
bool before(const key_binding& a, const key_binding& b)
{
    const int by_category = std::strcmp(a.category, b.category);
    return by_category != 0 ? by_category < 0 : std::strcmp(a.display, b.display) < 0;
}

} // namespace

// Neither checks for an existing id or name nor sorts, so a record added after key_bindings_create
// sits at the end, and the next rebuild drops it.
void key_binding_add(int id, int key, std::string_view name, int toggle, std::string_view display,
                     std::string_view category)
{
    key_binding b{};
    b.id = id;
    b.key = key;
    b.default_key = key;
    b.toggle = toggle;
    copy_cut(b.name, name);
    copy_cut(b.display, display);
    copy_cut(b.category, category);
    key_bindings.push_back(b);
}

void key_bindings_create()
{
    // Keeps a second call from doubling the table. It also discards changed keys, so saved ones
    // must be applied after this call.
    key_bindings.clear();
    // The row's field order differs from the parameter order, and swapped texts would still
    // compile.
    for (const default_binding& d : DEFAULT_BINDINGS)
        key_binding_add(d.id, d.key, d.name, d.toggle, d.display, d.category);
    // Fixed bindings have an empty category and so come first. std::sort keeps no order among
    // equals, so do not rely on whether Y or Z comes first for BINDING_YES.
    std::sort(key_bindings.begin(), key_bindings.end(), before);
}

// Yields one record even when several share the id; to reach each key of an action, walk
// key_bindings.
key_binding* key_binding_find(int id)
{
    const auto found = std::find_if(key_bindings.begin(), key_bindings.end(),
                                    [id](const key_binding& b) { return b.id == id; });
    return found == key_bindings.end() ? nullptr : &*found;
}

// The match is exact, capitals included. Stored names hold at most 23 characters, so a longer one
// finds nothing.
key_binding* key_binding_find_name(std::string_view name)
{
    // Fixed bindings have no name and cannot be found by one.
    if (name.empty())
        return nullptr;
    const auto found = std::find_if(key_bindings.begin(), key_bindings.end(),
                                    [name](const key_binding& b) { return name == b.name; });
    return found == key_bindings.end() ? nullptr : &*found;
}
