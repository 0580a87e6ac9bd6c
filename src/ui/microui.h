// The menus' immediate-mode UI kit: windows, panels, row layout and controls, rebuilt
// from scratch every frame into a list of clip, rectangle, text and icon commands that
// the caller draws. Main thread only; a context owns its containers, styles and input.
// Knows nothing of OpenGL or fonts: text is measured through the context's callbacks.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

using ui_id = std::uint32_t;

struct ui_vec {
    int x = 0;
    int y = 0;
};

struct ui_rect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    bool operator==(const ui_rect&) const = default;
};

struct ui_color {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 0;
    bool operator==(const ui_color&) const = default;
};

// The clip rectangle that means "no clipping".
constexpr ui_rect UI_UNCLIPPED{0, 0, 0x1000000, 0x1000000};

// Bytes of typed text a frame can carry; the rest of a frame's typing is dropped.
constexpr int UI_TEXT_INPUT_MAX = 31;

// Mouse button flags.
enum ui_mouse_buttons { UI_MOUSE_LEFT = 1, UI_MOUSE_RIGHT = 2, UI_MOUSE_MIDDLE = 4 };

// Key flags.
enum ui_keys { UI_KEY_SHIFT = 1, UI_KEY_CTRL = 2, UI_KEY_BACKSPACE = 8, UI_KEY_RETURN = 16 };

// Control results, combined as bits.
enum ui_results {
    UI_RES_ACTIVE = 1,  // a header is expanded
    UI_RES_SUBMIT = 2,  // a button was clicked, Enter was pressed in a text box
    UI_RES_CHANGE = 4,  // the control changed its value
};

// Options, combined as bits. Alignment, NO_INTERACT, NO_FRAME and HOLD_FOCUS apply to
// controls (HOLD_FOCUS: the control stays focused after the mouse is released, until a
// click elsewhere); the rest to windows, panels and headers. A window ignores HOLD_FOCUS.
enum ui_options {
    UI_OPT_ALIGN_CENTER = 1 << 0,
    UI_OPT_ALIGN_RIGHT = 1 << 1,
    UI_OPT_NO_INTERACT = 1 << 2,
    UI_OPT_NO_FRAME = 1 << 3,
    UI_OPT_HOLD_FOCUS = 1 << 4,
    UI_OPT_NO_TITLE = 1 << 5,
    UI_OPT_NO_CLOSE = 1 << 6,
    UI_OPT_NO_RESIZE = 1 << 7,
    UI_OPT_NO_SCROLL = 1 << 8,
    UI_OPT_AUTO_SIZE = 1 << 9,
    UI_OPT_POPUP = 1 << 10,
    UI_OPT_CLOSED = 1 << 11,  // a window starts closed
    UI_OPT_EXPANDED = 1 << 12,  // a header starts expanded
};

// Icon ids the kit draws itself; the caller's icon table maps ids to images.
enum ui_icons { UI_ICON_CLOSE = 1, UI_ICON_CHECK = 2, UI_ICON_COLLAPSED = 3, UI_ICON_EXPANDED = 4 };

enum ui_color_ids {
    UI_COLOR_TEXT,
    UI_COLOR_BORDER,
    UI_COLOR_WINDOW_BG,
    UI_COLOR_TITLE_BG,
    UI_COLOR_TITLE_TEXT,
    UI_COLOR_PANEL_BG,
    // Each control colour is followed by its hover and its focus variant.
    UI_COLOR_BUTTON,
    UI_COLOR_BUTTON_HOVER,
    UI_COLOR_BUTTON_FOCUS,
    UI_COLOR_BASE,
    UI_COLOR_BASE_HOVER,
    UI_COLOR_BASE_FOCUS,
    UI_COLOR_SCROLL_BASE,
    UI_COLOR_SCROLL_THUMB,
    UI_COLOR_COUNT
};

struct ui_style {
    ui_vec size{68, 10};  // a control's default content size; cells add the padding around it
    int padding = 5;
    int spacing = 4;
    int title_height = 24;
    int scrollbar_size = 12;
    int thumb_size = 8;
    ui_color colors[UI_COLOR_COUNT] = {
        {230, 230, 230, 255},  // text
        {22, 22, 24, 255},  // border
        {48, 48, 52, 255},  // window background
        {30, 30, 34, 255},  // title background
        {240, 240, 240, 255},  // title text
        {0, 0, 0, 0},  // panel background
        {72, 72, 78, 255},  // button
        {92, 92, 100, 255},
        {112, 112, 122, 255},
        {32, 32, 36, 255},  // base (fields, slider tracks, check boxes)
        {40, 40, 44, 255},
        {46, 46, 52, 255},
        {40, 40, 44, 255},  // scroll track
        {28, 28, 32, 255},  // scroll thumb
    };
};

enum ui_command_type { UI_COMMAND_CLIP, UI_COMMAND_RECT, UI_COMMAND_TEXT, UI_COMMAND_ICON };

// One drawing step, in top-left window coordinates. Text commands carry the text's own
// rectangle (position and measured size); icon commands the rectangle to fill.
struct ui_command {
    ui_command_type type;
    ui_rect rect;
    ui_color color;
    int icon = 0;
    std::string text;
};

struct ui_container {
    ui_rect rect;  // the whole window or panel
    ui_rect body;  // inside the title bar and scroll bars, before padding
    ui_vec content_size;  // extent of last frame's content, measured from the padded body
    ui_vec scroll;
    int zindex = 0;
    bool open = true;
    bool window = false;  // a window, or a panel inside one
    int options = 0;  // as last begun
    // Windows only: this frame's commands, and the clip rectangle they are drawn under.
    std::vector<ui_command> commands;
    bool stream_clip_set = false;
    ui_rect stream_clip;
};

struct ui_layout {
    ui_rect body;  // the padded area cells are placed in
    ui_vec origin;  // body's corner moved by the container's scroll
    std::vector<int> widths;
    int row_height = 0;
    int item = 0;  // next cell of the current row
    ui_vec position;  // next cell, relative to origin
    int next_row = 0;
    ui_vec max;  // furthest cell corner, relative to origin
    bool column = false;
};

struct ui_context {
    ui_style style;
    // Text measuring, supplied by the program before the first frame.
    std::function<int(std::string_view)> text_width;
    std::function<int()> text_height;
    // The window's area, inside which popups are kept once their size is known; zero size
    // sets no limit.
    ui_rect screen{};

    // Input, written between frames by the ui_input_ functions.
    ui_vec mouse_pos;
    int mouse_down = 0;
    int mouse_pressed = 0;
    int key_down = 0;
    int key_pressed = 0;
    ui_vec scroll_delta;
    std::string text_input;

    // Interaction state.
    ui_id hover = 0;
    ui_id focus = 0;
    bool focus_seen = false;  // the focused control was updated this frame
    ui_vec last_mouse_pos;
    ui_vec mouse_delta;
    ui_rect last_rect;  // the rectangle of the last control placed
    ui_container* hover_root = nullptr;
    ui_container* next_hover_root = nullptr;
    ui_container* scroll_target = nullptr;
    int last_zindex = 0;

    // Keyboard entry into a slider or number field: the control, and the text being typed.
    ui_id number_edit = 0;
    bool number_edit_seen = false;
    std::array<char, 32> number_edit_text{};

    std::unordered_map<ui_id, ui_container> containers;
    std::unordered_set<ui_id> toggled_headers;  // headers clicked away from their initial state

    // This frame's stacks; all are empty between frames.
    std::vector<ui_container*> container_stack;
    std::vector<ui_container*> root_stack;
    std::vector<ui_rect> clip_stack;
    std::vector<ui_id> id_stack;
    std::vector<ui_layout> layout_stack;

    std::vector<ui_container*> roots;  // windows drawn this frame
    std::vector<ui_command> commands;  // the finished frame, back to front
};

// --- context and frame ---

// Forgets everything: containers, focus, input, callbacks; the style becomes the default.
void ui_init(ui_context& ctx);
void ui_begin(ui_context& ctx);
// Checks that every begin was ended (FATAL otherwise) and assembles the command list.
void ui_end(ui_context& ctx);
// The finished frame's commands, valid until the next ui_begin. The list starts with a
// clip command and every clip command replaces the previous one.
std::span<const ui_command> ui_commands(const ui_context& ctx);

// --- input ---

void ui_input_mouse_move(ui_context& ctx, int x, int y);
void ui_input_mouse_down(ui_context& ctx, int x, int y, int button);
void ui_input_mouse_up(ui_context& ctx, int x, int y, int button);
void ui_input_scroll(ui_context& ctx, int dx, int dy);
void ui_input_key_down(ui_context& ctx, int key);
void ui_input_key_up(ui_context& ctx, int key);
// Appends typed bytes; whatever does not fit into this frame's UI_TEXT_INPUT_MAX is dropped.
void ui_input_text(ui_context& ctx, std::string_view text);

// --- ids ---

// Ids hash the data together with the id on top of the stack, so equal labels in
// different pushed scopes (rows, windows, panels) get different ids.
ui_id ui_get_id(const ui_context& ctx, std::string_view data);
ui_id ui_get_id(const ui_context& ctx, const void* address);
void ui_push_id(ui_context& ctx, std::string_view data);
void ui_pop_id(ui_context& ctx);

// --- containers ---

// rect is used when the window is first seen; afterwards it keeps its own rectangle, which
// the caller may overwrite through ui_current_container. False: the window is closed and
// must not be ended.
bool ui_begin_window(ui_context& ctx, std::string_view title, ui_rect rect, int opt = 0);
void ui_end_window(ui_context& ctx);
// The innermost open window or panel.
ui_container* ui_current_container(ui_context& ctx);
void ui_bring_to_front(ui_context& ctx, ui_container* container);

void ui_begin_panel(ui_context& ctx, std::string_view name, int opt = 0);
void ui_end_panel(ui_context& ctx);

// Opens the popup at the mouse and raises it; it closes again at a click outside it.
void ui_open_popup(ui_context& ctx, std::string_view name);
bool ui_begin_popup(ui_context& ctx, std::string_view name);
void ui_end_popup(ui_context& ctx);

void ui_push_clip(ui_context& ctx, ui_rect rect);
void ui_pop_clip(ui_context& ctx);

// --- layout ---

// Starts a row of cells. A width above 0 is in pixels, 0 the default control width, below
// 0 relative to the right edge: the cell ends at the edge + width + 1, so -1 fills the row.
// The height likewise: 0 default, below 0 relative to the remaining height. When a row's
// cells are used up the next cell starts another row of the same widths.
void ui_layout_row(ui_context& ctx, std::span<const int> widths, int height);
void ui_layout_row(ui_context& ctx, std::initializer_list<int> widths, int height);
// A column takes the next cell and lays out rows inside it; the cell grows to fit them.
void ui_layout_begin_column(ui_context& ctx);
void ui_layout_end_column(ui_context& ctx);
ui_rect ui_layout_next(ui_context& ctx);

// --- controls ---

void ui_draw_control_text(ui_context& ctx, std::string_view text, ui_rect rect, int color_id, int opt);
// Word-wrapped text, one line per row of the cell's width; "\n" starts a new line.
void ui_text(ui_context& ctx, std::string_view text);
void ui_label(ui_context& ctx, std::string_view text);
// A label beside an icon puts the icon in a square at the button's left edge; an icon
// alone fills the button.
int ui_button(ui_context& ctx, std::string_view label, int icon = 0, int opt = UI_OPT_ALIGN_CENTER);
int ui_checkbox(ui_context& ctx, std::string_view label, int& state);
int ui_header(ui_context& ctx, std::string_view label, int opt = 0);
// Dragging moves the value by the mouse's travel, the track's width spanning low to high;
// Shift + left click types a value in. An empty format shows no number.
int ui_slider(ui_context& ctx, float& value, float low, float high, const char* format = "%.2f",
              int opt = UI_OPT_ALIGN_CENTER);
// Dragging adds step per pixel of horizontal travel; Shift + left click types a value in.
int ui_number(ui_context& ctx, float& value, float step, const char* format = "%.2f",
              int opt = UI_OPT_ALIGN_CENTER);
// Edits the zero-terminated text in buffer (at most buffer.size() - 1 bytes) while focused.
int ui_textbox_raw(ui_context& ctx, std::span<char> buffer, ui_id id, ui_rect rect, int opt = 0);
int ui_textbox(ui_context& ctx, std::span<char> buffer, int opt = 0);
