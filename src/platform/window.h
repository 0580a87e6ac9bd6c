// The game window and every input callback: physical keys become binding states
// (key_state) and calls into the current screen; the application keys (full screen,
// screenshot, map saving) are handled here. Main thread only. Owns the window.
#pragma once

#include <string>

struct GLFWwindow;

extern GLFWwindow* main_window;

extern int gamepad_present;
extern int gamepad_id;

// 0 while the chat input is closed, 1 while typing to everybody, 2 to the team.
extern int chat_typing;

// Window-library hints and initialisation, the window itself (centred, shown, context
// current), the callbacks, raw mouse motion and the OpenGL function loader. Ends the
// program on the fatal failures of start-up.
void window_create();

// Swap interval = vsync when it is at most 1; a higher vsync is a frame cap kept by the loop.
void window_apply_swap_interval();

// The application key handler; action is KEY_PRESS, KEY_RELEASE or KEY_REPEAT.
void keys(GLFWwindow* window, int id, int action, int ctrl);

// A mouse button that did not come from the window library (the gamepad).
void mouse_button_event(int button, int action, int ctrl);

void gamepad_poll();

// Writes the framebuffer to "screenshots/%Y-%m-%d_%H-%M-%S.png"; returns the base name.
void window_screenshot();

// Mouse capture: disabled cursor in game, normal cursor in menus.
void window_capture_cursor(bool captured);
// Where the cursor is now (the virtual position while captured); false without a window.
bool window_cursor_position(double& x, double& y);

void window_set_title(const char* title);

// Puts the live settings into effect on the open window: the multisample count for the
// next window, the size, the swap interval, full screen on or off. Nothing without a window.
void window_apply_settings();

// The keyboard layout's name of a key code, at most 31 characters. The window library names
// only the printable keys; the others get fixed English names, and a key known to neither
// gets an empty name.
std::string window_key_name(int key);
