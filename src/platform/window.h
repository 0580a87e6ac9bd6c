// The game window and its input: creation, the window library's callbacks, the gamepad, the
// cursor, the title, the clipboard, the swap interval and screenshots. Input leaves this
// module only through the receivers that the layer above installs. Main thread only. Owns
// the window.
#pragma once

#include <string>

// The window library's key actions, handed to the key receiver unchanged.
enum window_key_action { WINDOW_RELEASE = 0, WINDOW_PRESS = 1, WINDOW_REPEAT = 2 };

// Where the window's input goes; an absent receiver drops its events. Mouse buttons are
// numbered 0 left, 1 middle, 2 right and their action is 0 press, 1 release. ctrl is nonzero
// while Control is held.
struct window_input {
    // A physical key: the window library's key code and window_key_action.
    void (*key)(int key, int action, int ctrl) = nullptr;
    void (*character)(unsigned codepoint) = nullptr;
    // A mouse button, with the cursor in window pixels (origin top-left).
    void (*mouse_button)(double x, double y, int button, int action, int ctrl) = nullptr;
    // The mouse's cursor while no gamepad is present, else the right stick's own cursor.
    void (*cursor_moved)(double x, double y) = nullptr;
    void (*scroll)(double xoffset, double yoffset) = nullptr;
    // A gamepad button that stands for a binding id.
    void (*pad_binding)(int binding, bool pressed) = nullptr;
    // A gamepad button that stands for a mouse button; the pointer stays where it is.
    void (*pad_mouse_button)(int button, int action) = nullptr;
};

// Replaces the receivers; they may be installed before the window exists.
void window_set_input(const window_input& input);

// Window-library hints and initialisation, the window itself (centred, shown, context
// current), the callbacks, raw mouse motion and the OpenGL function loader. Ends the
// program on the fatal failures of start-up.
void window_create();

// Swap interval = vsync when it is at most 1; a higher vsync is a frame cap kept by the loop.
void window_apply_swap_interval();

// Puts the live settings into effect on the open window: the multisample count for the
// next window, the size, the swap interval, full screen on or off. Nothing without a window.
void window_apply_settings();

// Full screen at the monitor's mode, or back to an 800 x 600 window in its middle; flips
// settings.fullscreen.
void window_toggle_fullscreen();

// True once the user asked to close the window, or the program did.
bool window_should_close();
void window_request_close();
void window_swap_buffers();
// Delivers the window library's pending events to the receivers, then the gamepad's.
void window_poll_events();

// Where a screenshot went: the path (empty without a window) and, when the picture could not
// be written there, why (logged too).
struct window_screenshot_result {
    std::string path;
    std::string failure;
};

// Writes the framebuffer to "screenshots/%Y-%m-%d_%H-%M-%S.png".
window_screenshot_result window_screenshot();

// Mouse capture: disabled cursor in game, normal cursor in menus.
void window_capture_cursor(bool captured);
// Where the cursor is now (the virtual position while captured); false without a window.
bool window_cursor_position(double& x, double& y);

void window_set_title(const char* title);

// The system clipboard's text, or null when it holds none or there is no window.
const char* window_clipboard();

// The keyboard layout's name of a key code, at most 31 characters. The window library names
// only the printable keys; the others get fixed English names, and a key known to neither
// gets an empty name.
std::string window_key_name(int key);
