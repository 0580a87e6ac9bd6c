// What the player asks of the world in one frame: the interface fills this record once a
// frame, before the world steps, and the world's rules read it instead of the window, the
// chat or the menus. Plain data; whoever steps the world owns its copy.
#pragma once

#include "base/keybindings.h"

#include <array>

struct player_input {
    // Binding-indexed key states (key_state's layout), as held this frame.
    std::array<int, KEY_STATE_COUNT> held{};
    // The mouse's action buttons: left primary, right secondary.
    bool primary = false;
    bool secondary = false;
    // Chat is being typed: no key reaches the player or the camera.
    bool chat_typing = false;
    // An in-game menu (team or gun) is open: tools are not used.
    bool menu_open = false;
    // The sight is up while the secondary is held, rather than toggled by its presses.
    bool hold_down_sights = false;
    // A server takes the player's requests; offline the tools act without telling anybody.
    bool connected = false;
    // A demo plays the local player back: its buttons are the recorded ones, not this input's,
    // and its gunfire is re-enacted from them as another player's is.
    bool local_played_back = false;

    bool holds(int binding) const { return binding >= 0 && binding < KEY_STATE_COUNT && held[binding] != 0; }
};
