// The key-binding table and the binding-indexed key states that the game logic reads.
// Main thread only.
#pragma once

#include <array>
#include <string_view>
#include <vector>

struct key_binding {
    int id;  // index into key_state
    int key;  // current key code (GLFW key code)
    int default_key;
    int toggle;  // 1: a press flips the state and a release does nothing
    char name[24];  // name in config.ini's "controls"; empty for fixed bindings
    char display[24];
    char category[24];
};

// Ids of the bindings, the indices of key_state. Several keys may share an id (Y and Z both
// answer yes) and one key may drive several ids.
enum binding_id : int {
    BINDING_FORWARD = 1,
    BINDING_BACKWARD = 2,
    BINDING_LEFT = 3,
    BINDING_RIGHT = 4,
    BINDING_SNEAK = 5,
    BINDING_CROUCH = 6,
    BINDING_SPRINT = 7,
    BINDING_JUMP = 8,
    BINDING_COLOR_UP = 9,
    BINDING_COLOR_DOWN = 10,
    BINDING_COLOR_LEFT = 11,
    BINDING_COLOR_RIGHT = 12,
    BINDING_VIEW_SCORE = 13,
    BINDING_QUIT = 14,
    BINDING_YES = 15,
    BINDING_NO = 16,
    BINDING_RELOAD = 17,
    BINDING_TOOL_SPADE = 18,
    BINDING_TOOL_BLOCK = 19,
    BINDING_TOOL_GUN = 20,
    BINDING_TOOL_GRENADE = 21,
    BINDING_COLOR_SAMPLE = 22,
    BINDING_CHAT_GLOBAL = 23,
    BINDING_CAMERA_F1 = 24,
    BINDING_CAMERA_F2 = 25,
    BINDING_CAMERA_F3 = 26,
    BINDING_CAMERA_F4 = 27,
    BINDING_CHANGE_TEAM = 28,
    BINDING_CHANGE_WEAPON = 29,
    BINDING_ENTER = 30,
    BINDING_BACKSPACE = 31,
    BINDING_VIEW_MAP = 32,
    BINDING_VOLUME_UP = 33,
    BINDING_VOLUME_DOWN = 34,
    BINDING_PASTE = 35,  // V, read only together with Control
    BINDING_FULLSCREEN = 36,
    BINDING_SCREENSHOT = 37,
    BINDING_CHAT_COMMAND = 38,
    BINDING_HIDE_HUD = 39,
    BINDING_LAST_TOOL = 40,
    BINDING_NETWORK_STATS = 41,
    BINDING_SHIFT = 42,
    BINDING_SAVE_MAP = 43,
    BINDING_CHOICE_1 = 44,
    BINDING_CHOICE_2 = 45,
    BINDING_CHOICE_3 = 46,
    BINDING_DEMO_RECORD = 47,
    // While a demo plays: pause, the playback speed and a jump of ten seconds either way.
    BINDING_DEMO_PAUSE = 48,
    BINDING_DEMO_SLOWER = 49,
    BINDING_DEMO_FASTER = 50,
    BINDING_DEMO_BACK = 51,
    BINDING_DEMO_AHEAD = 52,
};

constexpr int KEY_STATE_COUNT = 64;

// Internal action codes handed to keys().
enum key_actions { KEY_PRESS = 0, KEY_RELEASE = 1, KEY_REPEAT = 2 };

extern std::vector<key_binding> key_bindings;
extern std::array<int, KEY_STATE_COUNT> key_state;

// Appends a binding whose current and default key are `key`; texts are cut to 23 characters.
void key_binding_add(int id, int key, std::string_view name, int toggle, std::string_view display,
                     std::string_view category);

// Builds the whole table in creation order and sorts it by category, then display.
void key_bindings_create();

// The first record with this id, or null.
key_binding* key_binding_find(int id);
// The first record with this configuration name, or null.
key_binding* key_binding_find_name(std::string_view name);
