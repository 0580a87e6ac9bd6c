/*
 * Owns the one GLFW window with its OpenGL context and turns keyboard, mouse and gamepad input
 * into calls on the receivers given to window_set_input. window_poll_events drives it: GLFW runs
 * the window callbacks first, then gamepad_poll compares the pad with its previous state. The size
 * in settings is shared: window_create and window_apply_settings read it, on_framebuffer_size
 * writes it back, and window_screenshot relies on it. window_create has to come first, since
 * several functions use main_window unchecked; others do nothing without a window.
 */
#include "platform/window.h"

#include "base/config.h"
#include "base/keybindings.h"
#include "base/log.h"
#include "base/version.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <lodepng.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

// Null until window_create succeeds; the functions that may be called earlier test it.
GLFWwindow* main_window = nullptr;
// Each receiver may be null and is tested before its call, so input that nobody listens to is
// dropped.
window_input receivers;

int gamepad_present = 0;
int gamepad_id = 0;
// Buttons at the last poll, the reference for button_edge. It starts with all buttons up, so one
// already held at the first poll counts as pressed.
GLFWgamepadstate gamepad_previous{};
// Position summed up from the right stick. It has no bounds, so receivers should expect values
// outside the window.
float virtual_cursor[2] = {0.0f, 0.0f};

// GLFW numbers the right button 1 and the middle one 2; every other button counts as left.
int translate_button(int button)
{
    // Receivers number the buttons 0 left, 1 middle, 2 right; gamepad_mouse_buttons uses the same
    // numbers.
    if (button == GLFW_MOUSE_BUTTON_RIGHT)
        return 2;
    if (button == GLFW_MOUSE_BUTTON_MIDDLE)
        return 1;
    return 0;
}

void on_error(int code, const char* description)
{
    log_fatal("Major error occured: [%i] %s", code, description);
    // Wait for the user to read the message, but never block a launcher or a test without a terminal.
    if (isatty(STDIN_FILENO))
        getchar();
}

// --- window callbacks ---

void on_key(GLFWwindow*, int key, int, int action, int mods)
{
    // action is passed on as GLFW gives it, so receivers also see GLFW_REPEAT while a key is held.
    if (receivers.key)
        receivers.key(key, action, mods & GLFW_MOD_CONTROL);
}

void on_char(GLFWwindow*, unsigned int codepoint)
{
    // Typed text, with keyboard layout and shift already applied, arrives here as Unicode code
    // points, apart from the key events in on_key.
    if (receivers.character)
        receivers.character(codepoint);
}

void on_mouse_button(GLFWwindow* window, int button, int action, int mods)
{
    if (action != GLFW_PRESS && action != GLFW_RELEASE)
        return;
    double x = 0, y = 0;
    // The button event carries no position, so the cursor is asked for it.
    glfwGetCursorPos(window, &x, &y);
    // Receivers get 0 for a press and 1 for a release, the reverse of GLFW's own values.
    if (receivers.mouse_button)
        receivers.mouse_button(x, y, translate_button(button), action == GLFW_RELEASE ? 1 : 0,
                               mods & GLFW_MOD_CONTROL);
}

// With a gamepad present the right stick's cursor is the only one.
void on_cursor_pos(GLFWwindow*, double x, double y)
{
    if (!gamepad_present && receivers.cursor_moved)
        receivers.cursor_moved(x, y);
}

void on_scroll(GLFWwindow*, double xoffset, double yoffset)
{
    if (receivers.scroll)
        receivers.scroll(xoffset, yoffset);
}

void on_framebuffer_size(GLFWwindow*, int width, int height)
{
    glViewport(0, 0, width, height);
    // Keeps settings at the real drawing size after the user or the system resizes the window;
    // window_screenshot sizes its buffer from these values.
    settings.xres = width;
    settings.yres = height;
    window_apply_swap_interval();
}

void on_joystick(int jid, int event)
{
    if (event == GLFW_CONNECTED) {
        gamepad_present = 1;
        gamepad_id = jid;
        const char* name = glfwGetJoystickName(jid);
        log_info("Joystick detected: %s", name ? name : "");
    } else if (event == GLFW_DISCONNECTED) {
        gamepad_present = 0;
        // The name can be null, here above all because the device is already gone, and a null must
        // not reach %s.
        const char* name = glfwGetJoystickName(gamepad_id);
        log_info("Joystick removed: %s", name ? name : "");
    }
}

// --- gamepad ---

// A button's edge since the last poll: +1 pressed, -1 released, 0 unchanged.
int button_edge(const GLFWgamepadstate& state, int button)
{
    const bool down = state.buttons[button], was_down = gamepad_previous.buttons[button];
    return down == was_down ? 0 : down ? 1 : -1;
}

// Reports changes only: a held button gives one call when it goes down and one when it comes up. A
// and B are left to gamepad_mouse_buttons.
void gamepad_buttons_to_bindings(const GLFWgamepadstate& state)
{
    constexpr std::array<std::array<int, 2>, 9> pairs = {{
        {GLFW_GAMEPAD_BUTTON_DPAD_UP, BINDING_TOOL_SPADE},
        {GLFW_GAMEPAD_BUTTON_DPAD_DOWN, BINDING_TOOL_GUN},
        {GLFW_GAMEPAD_BUTTON_DPAD_LEFT, BINDING_TOOL_GRENADE},
        {GLFW_GAMEPAD_BUTTON_DPAD_RIGHT, BINDING_TOOL_BLOCK},
        {GLFW_GAMEPAD_BUTTON_START, BINDING_QUIT},
        {GLFW_GAMEPAD_BUTTON_RIGHT_BUMPER, BINDING_JUMP},
        {GLFW_GAMEPAD_BUTTON_LEFT_THUMB, BINDING_CROUCH},
        {GLFW_GAMEPAD_BUTTON_LEFT_BUMPER, BINDING_SPRINT},
        {GLFW_GAMEPAD_BUTTON_X, BINDING_RELOAD},
    }};
    for (const auto& [button, id] : pairs)
        if (const int edge = button_edge(state, button); edge != 0 && receivers.pad_binding)
            receivers.pad_binding(id, edge > 0);
}

// Assigns all four movement entries at every successful poll, so a centred stick also clears what
// was set there before. Up is negative on the stick's y axis; with the 0.25 dead zone, -0.3 walks
// forward and -0.2 does nothing.
void gamepad_sticks(const GLFWgamepadstate& state)
{
    const float left_x = state.axes[GLFW_GAMEPAD_AXIS_LEFT_X], left_y = state.axes[GLFW_GAMEPAD_AXIS_LEFT_Y];
    key_state[BINDING_FORWARD] = left_y < -0.25f;
    key_state[BINDING_BACKWARD] = left_y > 0.25f;
    key_state[BINDING_LEFT] = left_x < -0.25f;
    key_state[BINDING_RIGHT] = left_x > 0.25f;

    // The right stick drives a cursor of its own, per frame and not scaled by time.
    virtual_cursor[0] += state.axes[GLFW_GAMEPAD_AXIS_RIGHT_X] * 15.0f;
    // A fully tilted stick moves the cursor 15 units per poll, which is 900 units a second at 60
    // frames. The receiver is called even when the stick rests.
    virtual_cursor[1] += state.axes[GLFW_GAMEPAD_AXIS_RIGHT_Y] * 15.0f;
    if (receivers.cursor_moved)
        receivers.cursor_moved(virtual_cursor[0], virtual_cursor[1]);
}

void gamepad_mouse_buttons(const GLFWgamepadstate& state)
{
    // A acts as the left mouse button and B as the right one, with 0 for a press as in
    // on_mouse_button.
    constexpr std::array<std::array<int, 2>, 2> pairs = {{{GLFW_GAMEPAD_BUTTON_A, 0}, {GLFW_GAMEPAD_BUTTON_B, 2}}};
    for (const auto& [button, mouse] : pairs)
        if (const int edge = button_edge(state, button); edge != 0 && receivers.pad_mouse_button)
            receivers.pad_mouse_button(mouse, edge > 0 ? 0 : 1);
}

void gamepad_poll()
{
    // A joystick for which GLFW has no gamepad mapping is skipped, because its buttons and axes
    // have no known meaning.
    if (!gamepad_present || !glfwJoystickIsGamepad(gamepad_id))
        return;
    GLFWgamepadstate state{};
    if (glfwGetGamepadState(gamepad_id, &state)) {
        gamepad_buttons_to_bindings(state);
        gamepad_sticks(state);
        gamepad_mouse_buttons(state);
    }
    // Must come after the three handlers: updated earlier, it would equal the new state and no
    // button edge would ever be seen.
    gamepad_previous = state;
}

void centre_on_monitor(GLFWwindow* window)
{
    const GLFWvidmode* mode = glfwGetVideoMode(glfwGetPrimaryMonitor());
    // Half of the free space goes on each side: 800x600 on a 1920x1080 screen is placed at 560,
    // 240.
    glfwSetWindowPos(window, (mode->width - settings.xres) / 2, (mode->height - settings.yres) / 2);
}

// Names for the keys the window library leaves unnamed because they print nothing.
std::string_view fixed_key_name(int key)
{
    static constexpr std::pair<int, std::string_view> NAMES[] = {
        {GLFW_KEY_SPACE, "Space"},          {GLFW_KEY_ESCAPE, "Escape"},         {GLFW_KEY_ENTER, "Enter"},
        {GLFW_KEY_TAB, "Tab"},              {GLFW_KEY_BACKSPACE, "Backspace"},   {GLFW_KEY_INSERT, "Insert"},
        {GLFW_KEY_DELETE, "Delete"},        {GLFW_KEY_RIGHT, "Right"},           {GLFW_KEY_LEFT, "Left"},
        {GLFW_KEY_DOWN, "Down"},            {GLFW_KEY_UP, "Up"},                 {GLFW_KEY_PAGE_UP, "Page Up"},
        {GLFW_KEY_PAGE_DOWN, "Page Down"},  {GLFW_KEY_HOME, "Home"},             {GLFW_KEY_END, "End"},
        {GLFW_KEY_CAPS_LOCK, "Caps Lock"},  {GLFW_KEY_SCROLL_LOCK, "Scroll Lock"}, {GLFW_KEY_NUM_LOCK, "Num Lock"},
        {GLFW_KEY_PRINT_SCREEN, "Print"},   {GLFW_KEY_PAUSE, "Pause"},           {GLFW_KEY_KP_ENTER, "Num Enter"},
        {GLFW_KEY_LEFT_SHIFT, "Shift"},     {GLFW_KEY_LEFT_CONTROL, "Ctrl"},     {GLFW_KEY_LEFT_ALT, "Alt"},
        {GLFW_KEY_LEFT_SUPER, "Super"},     {GLFW_KEY_RIGHT_SHIFT, "Right Shift"}, {GLFW_KEY_RIGHT_CONTROL, "Right Ctrl"},
        {GLFW_KEY_RIGHT_ALT, "Right Alt"},  {GLFW_KEY_RIGHT_SUPER, "Right Super"}, {GLFW_KEY_MENU, "Menu"},
    };
    for (const auto& [code, name] : NAMES)
        if (code == key)
            return name;
    // An empty name for keys not in the table, which window_key_name passes on.
    return {};
}

// Writes bytes as the whole file at path; "" on success, else why it failed.
std::string write_whole_file(const char* path, const std::vector<unsigned char>& bytes)
{
    std::FILE* file = std::fopen(path, "wb");
    if (!file)
        return std::strerror(errno);
    // Cleared so that an error left from an earlier call is not reported as the reason for this
    // write.
    errno = 0;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Saved at once because fclose may change errno.
    const int write_error = errno;
    // fclose comes first in the test so that the file is closed even after a failed write. It can
    // fail itself, because buffered bytes may reach the disk only now. EIO stands in when neither
    // call gave a reason.
    if (std::fclose(file) != 0 || !written)
        return std::strerror(write_error ? write_error : errno ? errno : EIO);
    return {};
}

} // namespace

// --- public interface ---

void window_apply_settings()
{
    // Before the window exists there is nothing to change; window_create reads the same settings
    // later.
    if (!main_window)
        return;
    glfwWindowHint(GLFW_SAMPLES, settings.multisamples);
    glfwSetWindowSize(main_window, settings.xres, settings.yres);
    window_apply_swap_interval();
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = glfwGetVideoMode(monitor);
    if (!mode)
        return;
    // Fullscreen takes the monitor's present refresh rate along with the size from settings;
    // windowed mode centres the window on the primary monitor.
    if (settings.fullscreen)
        glfwSetWindowMonitor(main_window, monitor, 0, 0, settings.xres, settings.yres, mode->refreshRate);
    else
        glfwSetWindowMonitor(main_window, nullptr, (mode->width - settings.xres) / 2,
                             (mode->height - settings.yres) / 2, settings.xres, settings.yres, GLFW_DONT_CARE);
}

std::string window_key_name(int key)
{
    constexpr std::size_t KEY_NAME_CHARS = 31;
    // GLFW numbers F1 to F25 consecutively, so F12 is 11 above F1 and gives "F12".
    if (key >= GLFW_KEY_F1 && key <= GLFW_KEY_F25)
        return "F" + std::to_string(key - GLFW_KEY_F1 + 1);
    // Asking before the library is up would only raise its not-initialised error.
    const char* name = main_window ? glfwGetKeyName(key, 0) : nullptr;
    const std::string_view text = name ? std::string_view(name) : fixed_key_name(key);
    // Copied into a string because the text from GLFW belongs to the library and may not last.
    return std::string(text.substr(0, KEY_NAME_CHARS));
}

void window_set_input(const window_input& input)
{
    receivers = input;
}

// Uses fixed sizes, not the ones in settings: 800x600 centred when leaving fullscreen, the
// monitor's current mode when entering it. The size in settings follows through
// on_framebuffer_size.
void window_toggle_fullscreen()
{
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = glfwGetVideoMode(monitor);
    if (settings.fullscreen) {
        glfwSetWindowMonitor(main_window, nullptr, (mode->width - 800) / 2, (mode->height - 600) / 2, 800, 600,
                             GLFW_DONT_CARE);
        settings.fullscreen = 0;
    } else {
        glfwSetWindowMonitor(main_window, monitor, 0, 0, mode->width, mode->height, mode->refreshRate);
        settings.fullscreen = 1;
    }
}

bool window_should_close()
{
    return glfwWindowShouldClose(main_window);
}

void window_request_close()
{
    // Sets the flag that window_should_close reads; the window itself stays open.
    glfwSetWindowShouldClose(main_window, GLFW_TRUE);
}

void window_swap_buffers()
{
    glfwSwapBuffers(main_window);
}

void window_poll_events()
{
    // GLFW's events come first, so a pad reported as connected here is polled in the same call,
    // and the stick has the last word on the movement keys.
    glfwPollEvents();
    gamepad_poll();
}

window_screenshot_result window_screenshot()
{
    if (!main_window)
        return {};
    char name[64];
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    // Local time to the second: a second screenshot within the same second replaces the first. The
    // directory is not created here, and without it the write fails and the result says why.
    strftime(name, sizeof name, "screenshots/%Y-%m-%d_%H-%M-%S.png", &local);

    const unsigned width = settings.xres, height = settings.yres;
    const std::size_t row = std::size_t{width} * 4;
    std::vector<unsigned char> pixels(row * height);
    // Packs the rows without padding, as the buffer of row * height bytes expects. The setting
    // stays in force afterwards.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());

    // The framebuffer's first row is the bottom of the picture; PNG starts at the top.
    std::vector<unsigned char> image(pixels.size());
    // With a height of 3, picture row 0 comes from framebuffer row 2, row 1 from row 1 and row 2
    // from row 0.
    for (unsigned y = 0; y < height; y++)
        std::copy_n(&pixels[row * (height - 1 - y)], row, &image[row * y]);
    // Makes each pixel opaque; alpha values left by blending would otherwise show as transparency
    // in the PNG.
    for (std::size_t i = 3; i < image.size(); i += 4)
        image[i] = 255;

    std::vector<unsigned char> png;
    window_screenshot_result result{name, {}};
    // An empty failure text means success, so encoder and file errors share one field and one log
    // line.
    if (const unsigned error = lodepng::encode(png, image, width, height))
        result.failure = lodepng_error_text(error);
    else
        result.failure = write_whole_file(name, png);
    if (!result.failure.empty())
        log_error("failed to save screenshot '%s': %s", name, result.failure.c_str());
    return result;
}

void window_capture_cursor(bool captured)
{
    if (!main_window)
        return;
    // Disabled hides the cursor and lets it move without limit, as looking around with the mouse
    // needs.
    glfwSetInputMode(main_window, GLFW_CURSOR, captured ? GLFW_CURSOR_DISABLED : GLFW_CURSOR_NORMAL);
}

bool window_cursor_position(double& x, double& y)
{
    // On false, x and y keep the caller's values.
    if (!main_window)
        return false;
    glfwGetCursorPos(main_window, &x, &y);
    return true;
}

void window_set_title(const char* title)
{
    glfwSetWindowTitle(main_window, title);
}

const char* window_clipboard()
{
    // The text belongs to GLFW, so callers must not free it and should copy what they keep. It is
    // also null when the clipboard holds no text.
    return main_window ? glfwGetClipboardString(main_window) : nullptr;
}

void window_apply_swap_interval()
{
    // 0 and 1 go to GLFW unchanged, while a larger value such as 60 switches syncing off. This
    // acts on the current context, so one must be current.
    glfwSwapInterval(settings.vsync <= 1 ? settings.vsync : 0);
}

void window_create()
{
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 1);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    glfwSetErrorCallback(on_error);

    if (!glfwInit()) {
        log_fatal("GLFW3 init failed");
        std::exit(1);
    }

    glfwSetJoystickCallback(on_joystick);
    // The sample count is fixed when the window is created, so the hint has to precede
    // glfwCreateWindow.
    if (settings.multisamples > 0)
        glfwWindowHint(GLFW_SAMPLES, settings.multisamples);
    // On macOS this keeps one framebuffer pixel per window unit, as settings.xres and yres serve
    // for both sizes.
    glfwWindowHint(GLFW_COCOA_RETINA_FRAMEBUFFER, GLFW_FALSE);

    main_window = glfwCreateWindow(settings.xres, settings.yres, WINDOW_TITLE,
                                   settings.fullscreen ? glfwGetPrimaryMonitor() : nullptr, nullptr);
    if (!main_window) {
        log_fatal("Could not open window");
        glfwTerminate();
        std::exit(1);
    }

    centre_on_monitor(main_window);
    glfwShowWindow(main_window);
    // glewInit, glGetString and the glViewport call in on_framebuffer_size all need a current
    // context, so this precedes them.
    glfwMakeContextCurrent(main_window);

    glfwSetFramebufferSizeCallback(main_window, on_framebuffer_size);
    glfwSetCursorPosCallback(main_window, on_cursor_pos);
    glfwSetKeyCallback(main_window, on_key);
    glfwSetMouseButtonCallback(main_window, on_mouse_button);
    glfwSetScrollCallback(main_window, on_scroll);
    glfwSetCharCallback(main_window, on_char);
    // Raw motion takes effect only while window_capture_cursor has the cursor disabled; the normal
    // pointer keeps the system's acceleration.
    if (glfwRawMouseMotionSupported())
        glfwSetInputMode(main_window, GLFW_RAW_MOUSE_MOTION, GLFW_TRUE);

    // A failure is logged and startup goes on.
    if (glewInit() != GLEW_OK)
        log_error("Could not load extended OpenGL functions!");

    log_info("Vendor: %s", reinterpret_cast<const char*>(glGetString(GL_VENDOR)));
    log_info("Renderer: %s", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    log_info("Version: %s", reinterpret_cast<const char*>(glGetString(GL_VERSION)));

    if (settings.multisamples > 0) {
        glEnable(GL_MULTISAMPLE);
        log_info("MSAAx%i on", settings.multisamples);
    }
    // Empties the error flags that startup may have set, so that a later glGetError reports only
    // later errors.
    while (glGetError() != GL_NO_ERROR) {
    }
}
