// The key-binding table and the binding-indexed key states that the game logic reads.
// Main thread only.
#pragma once

#include "list.h"

#include <array>
#include <string_view>

struct key_binding {
    int id;  // index into key_state
    int key;  // current key code (GLFW key code)
    int default_key;
    int toggle;  // 1: a press flips the state and a release does nothing
    char name[24];  // name in config.ini's "controls"; empty for fixed bindings
    char display[24];
    char category[24];
};

constexpr int KEY_STATE_COUNT = 64;

// Internal action codes handed to keys().
enum key_actions { KEY_PRESS = 0, KEY_RELEASE = 1, KEY_REPEAT = 2 };

extern list<key_binding> key_bindings;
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
