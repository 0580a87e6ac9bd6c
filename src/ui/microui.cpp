/*
 * Runs an immediate-mode user interface: the caller describes its windows and controls anew each
 * frame, and each call handles input and draws at once. The input functions gather mouse, key and
 * text state between frames; ui_begin prepares it, and ui_end settles focus, hover and stacking
 * order, then joins the windows' command lists into one, back to front. Controls take a cell from
 * the layout stack, derive an id from the id stack and draw through the clip stack. What must
 * outlive a frame, such as focus, scroll positions and window rectangles, lives in ui_context
 * under those ids.
 */
#include "ui/microui.h"

#include "base/log.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// --- rectangles ---

bool point_in(ui_rect r, ui_vec p)
{
    // The right and bottom edges are excluded, so of two rectangles that share an edge only one
    // contains a mouse position on it.
    return p.x >= r.x && p.x < r.x + r.w && p.y >= r.y && p.y < r.y + r.h;
}

bool overlaps(ui_rect a, ui_rect b)
{
    // Touching edges do not count as overlap. An empty a overlaps nothing, so callers pass what
    // they want to draw as a and the clip as b; zero-width text then produces no command.
    return a.w > 0 && a.h > 0 && a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

bool contains(ui_rect outer, ui_rect inner)
{
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
           inner.y + inner.h <= outer.y + outer.h;
}

ui_rect intersect(ui_rect a, ui_rect b)
{
    const int x1 = std::max(a.x, b.x);
    const int y1 = std::max(a.y, b.y);
    // Taking the maximum with x1 keeps the size from going negative when the two are apart: spans
    // 0 to 10 and 20 to 30 give x1 = 20 and x2 = 20, an empty rectangle.
    const int x2 = std::max(x1, std::min(a.x + a.w, b.x + b.w));
    const int y2 = std::max(y1, std::min(a.y + a.h, b.y + b.h));
    return {x1, y1, x2 - x1, y2 - y1};
}

ui_rect shrink(ui_rect r, int n)
{
    return {r.x + n, r.y + n, r.w - 2 * n, r.h - 2 * n};
}

// --- frame errors ---

// A begin without its end (or the reverse) is a bug in the screen's code; the next frame
// could only draw garbage, so the program stops with a message that names the mistake.
[[noreturn]] void frame_error(const char* what)
{
    log_fatal("UI frame error: %s", what);
    std::exit(1);
}

void check_closed(std::size_t open, const char* what)
{
    // Zero open entries is the normal case and returns; a leftover entry ends the program.
    if (open == 0)
        return;
    log_fatal("UI frame ended with %zu %s still open", open, what);
    std::exit(1);
}

// --- drawing ---

const ui_rect& current_clip(const ui_context& ctx)
{
    // Both stacks are needed: the clip decides what shows, and the root window owns the list that
    // receives the command.
    if (ctx.clip_stack.empty() || ctx.root_stack.empty())
        frame_error("drawing outside any window");
    return ctx.clip_stack.back();
}

// The current window's command list for a command covering r, or null when the clip hides
// it. Emits a clip command first whenever the one in force would cut the command wrongly.
std::vector<ui_command>* command_list(ui_context& ctx, ui_rect r)
{
    const ui_rect clip = current_clip(ctx);
    if (!overlaps(r, clip))
        return nullptr;
    ui_container& root = *ctx.root_stack.back();
    // A command that lies wholly inside its clip looks the same under a larger clip, so whatever
    // clip the stream already has will do if it contains r. One that is partly hidden needs
    // exactly its own clip. Runs of fully visible controls therefore share one clip command
    // although each text pushes its own clip.
    const bool whole = contains(clip, r);
    const bool clip_fits = root.stream_clip_set && (whole ? contains(root.stream_clip, r) : root.stream_clip == clip);
    if (!clip_fits) {
        root.commands.push_back({UI_COMMAND_CLIP, clip, {}, 0, {}});
        // The stream clip is remembered per window because ui_end reorders the lists by depth: a
        // window cannot rely on a clip set in another one's list. begin_root forgets it for the
        // same reason.
        root.stream_clip = clip;
        root.stream_clip_set = true;
    }
    return &root.commands;
}

void draw_rect(ui_context& ctx, ui_rect r, ui_color color)
{
    if (auto* commands = command_list(ctx, r))
        commands->push_back({UI_COMMAND_RECT, r, color, 0, {}});
}

void draw_frame(ui_context& ctx, ui_rect r, ui_color color)
{
    draw_rect(ctx, r, color);
    // An alpha of 0 in the border colour turns borders off. Otherwise the border lies one pixel
    // outside r, and the top and bottom strips are two pixels wider to cover the corners.
    const ui_color border = ctx.style.colors[UI_COLOR_BORDER];
    if (border.a == 0)
        return;
    draw_rect(ctx, {r.x - 1, r.y - 1, r.w + 2, 1}, border);
    draw_rect(ctx, {r.x - 1, r.y + r.h, r.w + 2, 1}, border);
    draw_rect(ctx, {r.x - 1, r.y, 1, r.h}, border);
    draw_rect(ctx, {r.x + r.w, r.y, 1, r.h}, border);
}

void draw_text(ui_context& ctx, std::string_view text, ui_rect r, ui_color color)
{
    if (auto* commands = command_list(ctx, r))
        commands->push_back({UI_COMMAND_TEXT, r, color, 0, std::string(text)});
}

void draw_icon(ui_context& ctx, int icon, ui_rect r, ui_color color)
{
    if (auto* commands = command_list(ctx, r))
        commands->push_back({UI_COMMAND_ICON, r, color, icon, {}});
}

// Controls shade their frame by state: the colour id is followed by its hover and focus variants.
void draw_control_frame(ui_context& ctx, ui_id id, ui_rect r, int color_id, int opt)
{
    if (opt & UI_OPT_NO_FRAME)
        return;
    // Focus is tested first, so a control that is both focused and hovered takes the focus colour.
    color_id += ctx.focus == id ? 2 : ctx.hover == id ? 1 : 0;
    draw_frame(ctx, r, ctx.style.colors[color_id]);
}

// --- layout ---

ui_layout& current_layout(ui_context& ctx)
{
    if (ctx.layout_stack.empty())
        frame_error("a control was placed outside any window");
    return ctx.layout_stack.back();
}

void push_layout(ui_context& ctx, ui_rect body, ui_vec scroll, bool column)
{
    ui_layout layout;
    layout.body = body;
    // Scrolling is done here by moving the origin: a scroll of 30 starts the content 30 pixels
    // above the body. Positions inside the layout stay relative to the origin and need no
    // correction.
    layout.origin = {body.x - scroll.x, body.y - scroll.y};
    layout.column = column;
    ctx.layout_stack.push_back(std::move(layout));
}

void start_row(ui_layout& layout)
{
    // next_row already lies below the tallest cell placed so far, so a row given up halfway is not
    // overlapped by the new one.
    layout.item = 0;
    layout.position = {0, layout.next_row};
}

// --- interaction ---

bool mouse_over(const ui_context& ctx, ui_rect r)
{
    // hover_root was settled at the end of the previous frame, or by ui_open_popup, because while
    // a window is being built it is not yet known whether a later one covers it. The clip test
    // keeps controls that are scrolled out of view from reacting.
    return point_in(r, ctx.mouse_pos) && !ctx.clip_stack.empty() && point_in(ctx.clip_stack.back(), ctx.mouse_pos) &&
           !ctx.root_stack.empty() && ctx.root_stack.back() == ctx.hover_root;
}

// The focus model: a left press on a control focuses it; the focus ends when the mouse is
// released (unless the control holds focus) or pressed outside it. Only controls of the
// topmost window under the mouse see the mouse at all.
void update_control(ui_context& ctx, ui_id id, ui_rect r, int opt)
{
    const bool over = mouse_over(ctx, r);
    // This comes before the early return, so a focused control that is switched to
    // UI_OPT_NO_INTERACT still counts as present. ui_end drops the focus when the control was not
    // submitted in the frame.
    if (ctx.focus == id)
        ctx.focus_seen = true;
    if (opt & UI_OPT_NO_INTERACT)
        return;
    // While a button is held, only the control with the focus can be hovered, so dragging across
    // other controls does not light them up.
    if (over && (ctx.mouse_down == 0 || ctx.focus == id))
        ctx.hover = id;
    if (ctx.focus == id) {
        if (ctx.mouse_pressed != 0 && !over)
            ctx.focus = 0;
        else if (ctx.mouse_down == 0 && !(opt & UI_OPT_HOLD_FOCUS))
            ctx.focus = 0;
    }
    // Focus is given after the release test above. A press and release that both arrive before one
    // frame leave mouse_down at 0, and in the other order the focus would be gone before clicked
    // could see it. A control handled later in the frame takes the focus from an earlier one at
    // the same spot.
    if (over && (ctx.mouse_pressed & UI_MOUSE_LEFT)) {
        ctx.focus = id;
        ctx.focus_seen = true;
    }
}

bool clicked(const ui_context& ctx, ui_id id)
{
    // Valid only after update_control for the same id. Clicks count on the press, not on the
    // release, and for one frame, since ui_end clears mouse_pressed.
    return ctx.focus == id && (ctx.mouse_pressed & UI_MOUSE_LEFT);
}

// Drags act from the frame after the press, so a mouse that jumped onto the control
// together with the press does not move anything.
bool dragging(const ui_context& ctx, ui_id id)
{
    return ctx.focus == id && (ctx.mouse_down & UI_MOUSE_LEFT) && !(ctx.mouse_pressed & UI_MOUSE_LEFT);
}

// --- containers ---

std::pair<ui_container*, bool> find_container(ui_context& ctx, ui_id id, int opt)
{
    // An existing entry keeps its scroll, rectangle and open state, and the options decide only
    // how a new one starts. Pointers to entries go into the stacks, the root list and hover_root,
    // which lasts into the next frame, so the map must keep its elements in place.
    auto [it, created] = ctx.containers.try_emplace(id);
    ui_container* container = &it->second;
    if (created) {
        container->open = !(opt & UI_OPT_CLOSED);
        ui_bring_to_front(ctx, container);
    }
    return {container, created};
}

void begin_root(ui_context& ctx, ui_container& root)
{
    ctx.root_stack.push_back(&root);
    ctx.roots.push_back(&root);
    root.commands.clear();
    root.stream_clip_set = false;
    // The highest window under the mouse wins whatever order the windows are begun in. The result
    // goes into next_hover_root, so hover does not change halfway through the frame.
    if (point_in(root.rect, ctx.mouse_pos) && (!ctx.next_hover_root || root.zindex > ctx.next_hover_root->zindex))
        ctx.next_hover_root = &root;
    // A window nested in another one's code is not clipped by it.
    ctx.clip_stack.push_back(UI_UNCLIPPED);
}

void end_root(ui_context& ctx)
{
    // Removes the unclipped entry that begin_root pushed; the clip of the window's body must
    // already be off the stack.
    ui_pop_clip(ctx);
    ctx.root_stack.pop_back();
}

// Pointers to members let one scrollbar function serve both directions: along and across swap x
// with y and width with height. Both bars belong to the same container id, so the names have to
// tell them apart.
struct scroll_axis {
    int ui_vec::*along;
    int ui_rect::*position;
    int ui_rect::*size;
    int ui_rect::*cross_position;
    int ui_rect::*cross_size;
    const char* name;
};

constexpr scroll_axis VERTICAL{&ui_vec::y, &ui_rect::y, &ui_rect::h, &ui_rect::x, &ui_rect::w, "!scrollbar_v"};
constexpr scroll_axis HORIZONTAL{&ui_vec::x, &ui_rect::x, &ui_rect::w, &ui_rect::y, &ui_rect::h, "!scrollbar_h"};

// One scroll bar beside (vertical) or below (horizontal) the body, with a thumb that can
// be dragged; without overflow the scroll position returns to 0.
void scrollbar(ui_context& ctx, ui_container& container, ui_rect body, ui_vec content, const scroll_axis& axis)
{
    // Example with an extent of 200 and a total of 800: max_scroll is 600 and the thumb is 200 *
    // 200 / 800 = 50 long. Dragging it by 10 pixels scrolls 10 * 800 / 200 = 40, and at scroll 600
    // the thumb is moved 150, so it ends exactly at the end of the track.
    const int extent = body.*axis.size;
    const int total = content.*axis.along;
    const int max_scroll = total - extent;
    int& scroll = container.scroll.*axis.along;
    if (max_scroll <= 0 || extent <= 0) {
        scroll = 0;
        return;
    }
    ui_rect track = body;
    // begin_body has already taken the bar's strip off the body, so the track begins where the
    // body ends.
    track.*axis.cross_position = body.*axis.cross_position + body.*axis.cross_size;
    track.*axis.cross_size = ctx.style.scrollbar_size;

    const ui_id id = ui_get_id(ctx, axis.name);
    update_control(ctx, id, track, 0);
    if (dragging(ctx, id))
        scroll += ctx.mouse_delta.*axis.along * total / extent;
    // The clamp also covers wheel movement, which ui_end adds without a limit, and content that
    // has shrunk since the last frame. It has to happen before begin_body passes the scroll to the
    // layout.
    scroll = std::clamp(scroll, 0, max_scroll);

    draw_rect(ctx, track, ctx.style.colors[UI_COLOR_SCROLL_BASE]);
    ui_rect thumb = track;
    thumb.*axis.size = std::max(ctx.style.thumb_size, extent * extent / total);
    thumb.*axis.position += scroll * (extent - thumb.*axis.size) / max_scroll;
    draw_rect(ctx, thumb, ctx.style.colors[UI_COLOR_SCROLL_THUMB]);
}

void open_container(ui_context& ctx, ui_container& container, ui_id id)
{
    // Ids made until the container closes start from this one, so equal labels in two windows get
    // different ids. It must be pushed before the scroll bars and title bar ask for theirs.
    ctx.id_stack.push_back(id);
    ctx.container_stack.push_back(&container);
}

// Sets the container's body (room for scroll bars taken from last frame's content), makes
// it the scroll target when the mouse is over it and starts its layout.
void begin_body(ui_context& ctx, ui_container& container, ui_rect body, int opt)
{
    if (!(opt & UI_OPT_NO_SCROLL)) {
        const int padding = ctx.style.padding;
        const ui_vec content{container.content_size.x + 2 * padding, container.content_size.y + 2 * padding};
        // The order matters, because a vertical bar narrows the body and can cause a horizontal
        // one. With a 100 by 100 body, bars of 12 and content of 95 by 150, the width drops to 88,
        // the content no longer fits across, and the height drops to 88 too.
        if (content.y > body.h)
            body.w -= ctx.style.scrollbar_size;
        if (content.x > body.w)
            body.h -= ctx.style.scrollbar_size;
        scrollbar(ctx, container, body, content, VERTICAL);
        scrollbar(ctx, container, body, content, HORIZONTAL);
        // Containers begin outside-in, so the innermost one under the mouse wins.
        if (mouse_over(ctx, container.rect))
            ctx.scroll_target = &container;
    } else {
        container.scroll = {};
    }
    // The body is stored with its padding: it becomes the clip rectangle, and ui_end_window uses
    // it to work out how much of the window is not body. The layout gets the part inside the
    // padding.
    container.body = body;
    push_layout(ctx, shrink(body, ctx.style.padding), container.scroll, false);
}

ui_container& close_container(ui_context& ctx, bool window)
{
    if (ctx.container_stack.empty())
        frame_error(window ? "ui_end_window without an open window" : "ui_end_panel without an open panel");
    ui_container& container = *ctx.container_stack.back();
    // A window and a panel share one stack, so this flag is what catches an end call that does not
    // match the innermost begin.
    if (container.window != window)
        frame_error(window ? "ui_end_window while a panel is open" : "ui_end_panel while a window is open");
    if (ctx.layout_stack.back().column)
        frame_error("a column is still open at the end of its window or panel");
    // The extent is known only now that the content has been placed. Auto-sizing uses it at once,
    // scroll bars in the next frame. It leaves out the padding, which both of them add again.
    container.content_size = ctx.layout_stack.back().max;
    ctx.layout_stack.pop_back();
    ctx.container_stack.pop_back();
    ui_pop_id(ctx);
    return container;
}

// The title bar moves the window when dragged; its close button closes it.
void title_bar(ui_context& ctx, ui_container& window, std::string_view title, int opt)
{
    ui_rect bar{window.rect.x, window.rect.y, window.rect.w, ctx.style.title_height};
    draw_frame(ctx, bar, ctx.style.colors[UI_COLOR_TITLE_BG]);
    if (!(opt & UI_OPT_NO_CLOSE)) {
        const ui_rect close{bar.x + bar.w - bar.h, bar.y, bar.h, bar.h};
        // The bar gives up the close button's square, so a press on the button does not also start
        // moving the window.
        bar.w -= close.w;
        const ui_id id = ui_get_id(ctx, "!close");
        update_control(ctx, id, close, 0);
        draw_icon(ctx, UI_ICON_CLOSE, close, ctx.style.colors[UI_COLOR_TITLE_TEXT]);
        if (clicked(ctx, id))
            window.open = false;
    }
    const ui_id id = ui_get_id(ctx, "!title");
    update_control(ctx, id, bar, 0);
    ui_draw_control_text(ctx, title, bar, UI_COLOR_TITLE_TEXT, 0);
    if (dragging(ctx, id)) {
        window.rect.x += ctx.mouse_delta.x;
        window.rect.y += ctx.mouse_delta.y;
    }
}

// Handled after the window's content, so that it wins over a control under the corner.
void resize_handle(ui_context& ctx, ui_container& window)
{
    const int size = ctx.style.title_height;
    const ui_rect corner{window.rect.x + window.rect.w - size, window.rect.y + window.rect.h - size, size, size};
    const ui_id id = ui_get_id(ctx, "!resize");
    update_control(ctx, id, corner, 0);
    if (dragging(ctx, id)) {
        // The window cannot become smaller than four title heights wide and three high; with a
        // title height of 24 that is 96 by 72.
        window.rect.w = std::max(size * 4, window.rect.w + ctx.mouse_delta.x);
        window.rect.h = std::max(size * 3, window.rect.h + ctx.mouse_delta.y);
    }
}

// --- keyboard entry into sliders and number fields ---

// Shift + left click turns the control into a text box holding its value; Enter or a
// click elsewhere stores what was typed (text that is not a number changes nothing).
bool number_text_entry(ui_context& ctx, ui_id id, ui_rect r, float& value)
{
    // The press that starts the entry also reaches ui_textbox_raw below, which focuses the box in
    // the same frame. Without that, the focus test after it would end the entry at once.
    const bool start = (ctx.mouse_pressed & UI_MOUSE_LEFT) && (ctx.key_down & UI_KEY_SHIFT) && mouse_over(ctx, r);
    if (start && ctx.number_edit != id) {
        ctx.number_edit = id;
        std::snprintf(ctx.number_edit_text.data(), ctx.number_edit_text.size(), "%.6g", static_cast<double>(value));
    }
    if (ctx.number_edit != id)
        return false;
    // ui_end cancels the entry when this mark is missing, for instance when the control is no
    // longer shown; the typed text is then not stored.
    ctx.number_edit_seen = true;
    const int res = ui_textbox_raw(ctx, ctx.number_edit_text, id, r, 0);
    if ((res & UI_RES_SUBMIT) || ctx.focus != id) {
        char* end = nullptr;
        const float typed = std::strtof(ctx.number_edit_text.data(), &end);
        // strtof leaves end at the start when it finds no number. A number followed by other text
        // still counts: "12abc" stores 12.
        if (end != ctx.number_edit_text.data())
            value = typed;
        ctx.number_edit = 0;
    }
    // Also true in the frame that ends the entry, so the caller does not handle the same press as
    // a drag or draw over the text box.
    return true;
}

void draw_number(ui_context& ctx, float value, const char* format, ui_rect r, int opt)
{
    // The format is for printf and must take one double. A null or empty one shows no number, and
    // output beyond 63 characters is cut.
    if (format == nullptr || format[0] == '\0')
        return;
    char text[64];
    std::snprintf(text, sizeof text, format, static_cast<double>(value));
    ui_draw_control_text(ctx, text, r, UI_COLOR_TEXT, opt);
}

// --- text ---

// Length of the first line of text that fits into width, breaking after whole words; a
// first word wider than the line is taken whole.
std::size_t wrap_line(ui_context& ctx, std::string_view text, int width)
{
    std::size_t fit = 0;
    std::size_t position = 0;
    while (position < text.size()) {
        std::size_t word_end = text.find(' ', position);
        if (word_end == std::string_view::npos)
            word_end = text.size();
        // Each try measures from the start of the line. For "to be or" with room for "to be", fit
        // goes from 2 to 5, the try with 8 is too wide, and 5 is returned. While fit is 0 nothing
        // is measured, which is how an overlong first word gets through.
        if (fit > 0 && ctx.text_width(text.substr(0, word_end)) > width)
            break;
        fit = word_end;
        position = word_end + 1;
    }
    return fit;
}

void text_paragraph(ui_context& ctx, std::string_view paragraph, int line_height)
{
    const ui_color color = ctx.style.colors[UI_COLOR_TEXT];
    std::size_t start = 0;
    // The body runs at least once, so an empty paragraph still takes a row and blank lines keep
    // their height.
    do {
        const ui_rect r = ui_layout_next(ctx);
        const std::string_view line = paragraph.substr(start, wrap_line(ctx, paragraph.substr(start), r.w));
        draw_text(ctx, line, {r.x, r.y, ctx.text_width(line), line_height}, color);
        start += line.size();
        // Spaces at a break are dropped so that the next line does not begin with them. This also
        // moves the loop on when only spaces are left, for which wrap_line can return 0.
        while (start < paragraph.size() && paragraph[start] == ' ')
            ++start;
    } while (start < paragraph.size());
}

// A focused text box shows the end of its text and a caret after it.
void draw_edited_text(ui_context& ctx, std::string_view text, ui_rect r)
{
    const int width = ctx.text_width(text);
    const int height = ctx.text_height();
    // Short text starts at the padding. With a box 100 wide, padding 5 and text 150 wide, the
    // first term is 100 - 5 - 150 - 1 = -56, so the text ends at 94 and the one-pixel caret still
    // leaves 5 pixels free on the right.
    const int x = r.x + std::min(r.w - ctx.style.padding - width - 1, ctx.style.padding);
    const int y = r.y + (r.h - height) / 2;
    const ui_color color = ctx.style.colors[UI_COLOR_TEXT];
    ui_push_clip(ctx, r);
    draw_text(ctx, text, {x, y, width, height}, color);
    draw_rect(ctx, {x + width, y, 1, height}, color);
    ui_pop_clip(ctx);
}

} // namespace

// --- context and frame ---

void ui_init(ui_context& ctx)
{
    // This replaces the whole context, measuring callbacks included, so they have to be set after
    // this call and before the first ui_begin.
    ctx = ui_context{};
}

void ui_begin(ui_context& ctx)
{
    if (!ctx.text_width || !ctx.text_height)
        frame_error("the context has no text measuring callbacks");
    ctx.commands.clear();
    ctx.roots.clear();
    ctx.next_hover_root = nullptr;
    ctx.scroll_target = nullptr;
    ctx.hover = 0;
    ctx.focus_seen = false;
    ctx.number_edit_seen = false;
    // Movement is measured from where the mouse was at the last ui_end, so several move events
    // between frames add up to one delta.
    ctx.mouse_delta = {ctx.mouse_pos.x - ctx.last_mouse_pos.x, ctx.mouse_pos.y - ctx.last_mouse_pos.y};
}

void ui_end(ui_context& ctx)
{
    // Containers are checked first because an unclosed window also leaves its clips and id behind,
    // and the message should name the actual mistake.
    check_closed(ctx.container_stack.size(), "window(s) or panel(s)");
    check_closed(ctx.clip_stack.size(), "clip rectangle(s)");
    check_closed(ctx.id_stack.size(), "pushed id(s)");

    if (ctx.scroll_target) {
        // No limit is applied here; the container's scroll bars bring the value back into range
        // when its body is next begun.
        ctx.scroll_target->scroll.x += ctx.scroll_delta.x;
        ctx.scroll_target->scroll.y += ctx.scroll_delta.y;
    }
    if (!ctx.focus_seen)
        ctx.focus = 0;
    if (!ctx.number_edit_seen)
        ctx.number_edit = 0;
    // A click raises the window under the mouse.
    if (ctx.mouse_pressed && ctx.next_hover_root && ctx.next_hover_root->zindex < ctx.last_zindex)
        ui_bring_to_front(ctx, ctx.next_hover_root);
    // Takes effect for the next frame's controls. It is set after the click above has been
    // handled, which works with the window found in this frame.
    ctx.hover_root = ctx.next_hover_root;

    // One-frame input is cleared here and not in ui_begin, because events arrive between the two
    // and would be lost. Held buttons and keys stay set until their release.
    ctx.mouse_pressed = 0;
    ctx.key_pressed = 0;
    ctx.text_input.clear();
    ctx.scroll_delta = {};
    ctx.last_mouse_pos = ctx.mouse_pos;

    // Sorting comes after the raise, so a clicked window is already on top in this frame's output.
    std::stable_sort(ctx.roots.begin(), ctx.roots.end(),
                     [](const ui_container* a, const ui_container* b) { return a->zindex < b->zindex; });
    for (ui_container* root : ctx.roots)
        std::move(root->commands.begin(), root->commands.end(), std::back_inserter(ctx.commands));
}

std::span<const ui_command> ui_commands(const ui_context& ctx)
{
    // A view into the context: the next ui_begin clears the list behind it, so the commands must
    // be used before then.
    return ctx.commands;
}

// --- input ---

void ui_input_mouse_move(ui_context& ctx, int x, int y)
{
    ctx.mouse_pos = {x, y};
}

void ui_input_mouse_down(ui_context& ctx, int x, int y, int button)
{
    ui_input_mouse_move(ctx, x, y);
    ctx.mouse_down |= button;
    // Kept apart from mouse_down, so a button released before the next frame still counts as
    // pressed there.
    ctx.mouse_pressed |= button;
}

void ui_input_mouse_up(ui_context& ctx, int x, int y, int button)
{
    ui_input_mouse_move(ctx, x, y);
    ctx.mouse_down &= ~button;
}

void ui_input_scroll(ui_context& ctx, int dx, int dy)
{
    ctx.scroll_delta.x += dx;
    ctx.scroll_delta.y += dy;
}

void ui_input_key_down(ui_context& ctx, int key)
{
    ctx.key_down |= key;
    // Several presses between two frames count as one. A repeated call for a held key sets the bit
    // again, so one backspace per frame is possible while it is down.
    ctx.key_pressed |= key;
}

void ui_input_key_up(ui_context& ctx, int key)
{
    ctx.key_down &= ~key;
}

void ui_input_text(ui_context& ctx, std::string_view text)
{
    // Text beyond the limit is dropped. The subtraction cannot wrap as long as this is the only
    // place that adds to text_input, since it never appends more than the room left.
    const std::size_t room = UI_TEXT_INPUT_MAX - ctx.text_input.size();
    ctx.text_input.append(text.substr(0, room));
}

// --- ids ---

namespace {

// 32-bit FNV-1a, continued from the enclosing scope's id.
ui_id hash_bytes(const ui_context& ctx, const void* data, std::size_t size)
{
    ui_id hash = ctx.id_stack.empty() ? 2166136261u : ctx.id_stack.back();
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ bytes[i]) * 16777619u;
    return hash;
}

} // namespace

ui_id ui_get_id(const ui_context& ctx, std::string_view data)
{
    return hash_bytes(ctx, data.data(), data.size());
}

ui_id ui_get_id(const ui_context& ctx, const void* address)
{
    // Hashes the bytes of the pointer itself, not what it points to. A control named this way
    // keeps its id while its value changes, but the value must stay at the same address from frame
    // to frame.
    return hash_bytes(ctx, &address, sizeof address);
}

void ui_push_id(ui_context& ctx, std::string_view data)
{
    ctx.id_stack.push_back(ui_get_id(ctx, data));
}

void ui_pop_id(ui_context& ctx)
{
    if (ctx.id_stack.empty())
        frame_error("ui_pop_id without a pushed id");
    ctx.id_stack.pop_back();
}

// --- containers ---

bool ui_begin_window(ui_context& ctx, std::string_view title, ui_rect rect, int opt)
{
    const ui_id id = ui_get_id(ctx, title);
    auto [window, created] = find_container(ctx, id, opt);
    // The caller's rectangle counts only for a new window; afterwards moving, resizing and
    // auto-sizing own it.
    if (created)
        window->rect = rect;
    // A press outside a popup closes it before anything is drawn, so it is gone in the same frame.
    if (window->open && (opt & UI_OPT_POPUP) && ctx.mouse_pressed && ctx.hover_root != window)
        window->open = false;
    // Nothing has been pushed yet, so ui_end_window must not be called after a false return.
    if (!window->open)
        return false;
    window->window = true;
    window->options = opt;

    open_container(ctx, *window, id);
    begin_root(ctx, *window);
    if (!(opt & UI_OPT_NO_FRAME))
        draw_frame(ctx, window->rect, ctx.style.colors[UI_COLOR_WINDOW_BG]);
    // Copied before the title bar is handled, so a drag in this frame does not shift the body away
    // from the frame already drawn; the whole window moves in the next frame.
    ui_rect body = window->rect;
    if (!(opt & UI_OPT_NO_TITLE)) {
        title_bar(ctx, *window, title, opt);
        body.y += ctx.style.title_height;
        body.h -= ctx.style.title_height;
    }
    begin_body(ctx, *window, body, opt);
    // Pushed last because the title bar and scroll bars lie outside the body and would be cut off.
    // ui_end_window pops it.
    ui_push_clip(ctx, window->body);
    return true;
}

namespace {

// A popup opens at the mouse, which near the right or bottom edge would put most of it
// outside; it moves back in, keeping its top-left corner in when it is larger than the screen.
void keep_on_screen(const ui_rect& screen, ui_rect& r)
{
    if (screen.w <= 0 || screen.h <= 0)
        return;
    // On a screen 800 wide starting at 0, a popup of width 200 at x = 700 moves to 600. One of
    // width 1000 gives min(700, -200), which the outer maximum raises to 0.
    r.x = std::max(screen.x, std::min(r.x, screen.x + screen.w - r.w));
    r.y = std::max(screen.y, std::min(r.y, screen.y + screen.h - r.h));
}

} // namespace

void ui_end_window(ui_context& ctx)
{
    if (ctx.container_stack.empty())
        frame_error("ui_end_window without an open window");
    ui_pop_clip(ctx);
    ui_container& window = close_container(ctx, true);
    if (!(window.options & UI_OPT_NO_RESIZE))
        resize_handle(ctx, window);
    if (window.options & UI_OPT_AUTO_SIZE) {
        const int padding = ctx.style.padding;
        // The bracket is the part of the window that is not body. With content 100 high, padding 5
        // and a title bar of 24, the height becomes 100 + 10 + 24 = 134, used from the next frame
        // on.
        window.rect.w = window.content_size.x + 2 * padding + (window.rect.w - window.body.w);
        window.rect.h = window.content_size.y + 2 * padding + (window.rect.h - window.body.h);
    }
    // This has to follow auto-sizing, since the popup's final size decides how far it must move.
    if (window.options & UI_OPT_POPUP)
        keep_on_screen(ctx.screen, window.rect);
    end_root(ctx);
}

ui_container* ui_current_container(ui_context& ctx)
{
    return ctx.container_stack.empty() ? nullptr : ctx.container_stack.back();
}

void ui_bring_to_front(ui_context& ctx, ui_container* container)
{
    // The counter only grows, so the container ends up above all others that were raised before
    // it.
    container->zindex = ++ctx.last_zindex;
}

void ui_begin_panel(ui_context& ctx, std::string_view name, int opt)
{
    const ui_id id = ui_get_id(ctx, name);
    // The panel fills one cell of the enclosing layout, so this must run before begin_body pushes
    // the panel's own layout.
    const ui_rect rect = ui_layout_next(ctx);
    ui_container& panel = *find_container(ctx, id, opt).first;
    panel.rect = rect;
    panel.window = false;
    panel.options = opt;
    if (!(opt & UI_OPT_NO_FRAME))
        draw_frame(ctx, rect, ctx.style.colors[UI_COLOR_PANEL_BG]);
    // There is no begin_root here: a panel draws into its window's command list and stays within
    // the clip around it.
    open_container(ctx, panel, id);
    begin_body(ctx, panel, rect, opt);
    ui_push_clip(ctx, panel.body);
}

void ui_end_panel(ui_context& ctx)
{
    if (ctx.container_stack.empty())
        frame_error("ui_end_panel without an open panel");
    ui_pop_clip(ctx);
    close_container(ctx, false);
}

void ui_open_popup(ui_context& ctx, std::string_view name)
{
    // The id depends on the current id scope, so the popup has to be opened in the same scope in
    // which ui_begin_popup is called.
    ui_container& popup = *find_container(ctx, ui_get_id(ctx, name), UI_OPT_CLOSED).first;
    // Auto-sizing gives it its real size at the end of its first frame.
    popup.rect = {ctx.mouse_pos.x, ctx.mouse_pos.y, 1, 1};
    popup.open = true;
    ui_bring_to_front(ctx, &popup);
    // It takes the mouse at once, so the click that opened it does not close it again.
    ctx.hover_root = &popup;
    // As the popup is now the topmost container, windows begun later in this frame cannot take
    // this place from it in begin_root.
    ctx.next_hover_root = &popup;
}

bool ui_begin_popup(ui_context& ctx, std::string_view name)
{
    const int opt =
        UI_OPT_POPUP | UI_OPT_AUTO_SIZE | UI_OPT_NO_RESIZE | UI_OPT_NO_SCROLL | UI_OPT_NO_TITLE | UI_OPT_CLOSED;
    // The empty rectangle is never shown: a popup first met here is created closed, and
    // ui_open_popup sets its position before it opens.
    return ui_begin_window(ctx, name, {}, opt);
}

void ui_end_popup(ui_context& ctx)
{
    ui_end_window(ctx);
}

void ui_push_clip(ui_context& ctx, ui_rect rect)
{
    const ui_rect outer = ctx.clip_stack.empty() ? UI_UNCLIPPED : ctx.clip_stack.back();
    // Cutting to the outer clip means a nested clip can shrink the visible area but never widen
    // it.
    ctx.clip_stack.push_back(intersect(rect, outer));
}

void ui_pop_clip(ui_context& ctx)
{
    if (ctx.clip_stack.empty())
        frame_error("ui_pop_clip without a pushed clip rectangle");
    ctx.clip_stack.pop_back();
}

// --- layout ---

void ui_layout_row(ui_context& ctx, std::span<const int> widths, int height)
{
    ui_layout& layout = current_layout(ctx);
    // The widths stay in force until the next call: ui_layout_next starts another row of the same
    // pattern when this one is full.
    layout.widths.assign(widths.begin(), widths.end());
    layout.row_height = height;
    start_row(layout);
}

void ui_layout_row(ui_context& ctx, std::initializer_list<int> widths, int height)
{
    ui_layout_row(ctx, std::span<const int>(widths.begin(), widths.size()), height);
}

void ui_layout_begin_column(ui_context& ctx)
{
    const ui_rect cell = ui_layout_next(ctx);
    // Rows set inside the column change only its own layout, so the parent's row continues
    // unchanged afterwards. No scroll is passed because the cell's position already includes it.
    push_layout(ctx, cell, {}, true);
}

void ui_layout_end_column(ui_context& ctx)
{
    if (ctx.layout_stack.empty() || !ctx.layout_stack.back().column)
        frame_error("ui_layout_end_column without an open column");
    const ui_layout column = std::move(ctx.layout_stack.back());
    ctx.layout_stack.pop_back();
    ui_layout& parent = ctx.layout_stack.back();
    // Column positions count from the column's origin and have to be converted. With the column 40
    // below the parent's origin, a next_row of 72 becomes 112, and the parent's next row starts
    // below the column's content even if that outgrew its cell.
    const ui_vec offset{column.origin.x - parent.origin.x, column.origin.y - parent.origin.y};
    parent.next_row = std::max(parent.next_row, column.next_row + offset.y);
    parent.max.x = std::max(parent.max.x, column.max.x + offset.x);
    parent.max.y = std::max(parent.max.y, column.max.y + offset.y);
}

ui_rect ui_layout_next(ui_context& ctx)
{
    ui_layout& layout = current_layout(ctx);
    // A row without widths is a row of one default cell.
    const int count = std::max<int>(1, static_cast<int>(layout.widths.size()));
    if (layout.item == count)
        start_row(layout);
    int w = layout.widths.empty() ? 0 : layout.widths[layout.item];
    int h = layout.row_height;
    const int padding = ctx.style.padding;
    // Zero stands for the default cell size. It is tested before the negative case, so a size
    // worked out there is not replaced by the default.
    if (w == 0)
        w = ctx.style.size.x + 2 * padding;
    if (h == 0)
        h = ctx.style.size.y + 2 * padding;
    // Negative widths count from the right edge of the body. With a body 200 wide and position 60,
    // -1 gives 140 and reaches the edge exactly, while -21 gives 120 and leaves 20 free.
    if (w < 0)
        w += layout.body.w - layout.position.x + 1;
    if (h < 0)
        h += layout.body.h - layout.position.y + 1;
    const ui_rect r = {layout.origin.x + layout.position.x, layout.origin.y + layout.position.y, w, h};
    layout.position.x += w + ctx.style.spacing;
    layout.next_row = std::max(layout.next_row, layout.position.y + h + ctx.style.spacing);
    ++layout.item;
    // Measured from the origin, which moves with the scroll, so scrolling does not change the
    // content size. The spacing after the last cell is not counted.
    layout.max.x = std::max(layout.max.x, r.x + r.w - layout.origin.x);
    layout.max.y = std::max(layout.max.y, r.y + r.h - layout.origin.y);
    ctx.last_rect = r;
    return r;
}

// --- controls ---

void ui_draw_control_text(ui_context& ctx, std::string_view text, ui_rect rect, int color_id, int opt)
{
    // Long tables are mostly scrolled out of sight: skip measuring what cannot show.
    if (!overlaps(rect, current_clip(ctx)))
        return;
    const int width = ctx.text_width(text);
    const int height = ctx.text_height();
    int x = rect.x + ctx.style.padding;
    if (opt & UI_OPT_ALIGN_CENTER)
        x = rect.x + (rect.w - width) / 2;
    else if (opt & UI_OPT_ALIGN_RIGHT)
        x = rect.x + rect.w - width - ctx.style.padding;
    // Text longer than its cell is cut at the cell's edge instead of running into the next one.
    ui_push_clip(ctx, rect);
    draw_text(ctx, text, {x, rect.y + (rect.h - height) / 2, width, height}, ctx.style.colors[color_id]);
    ui_pop_clip(ctx);
}

void ui_text(ui_context& ctx, std::string_view text)
{
    const int line_height = ctx.text_height();
    ui_layout_begin_column(ctx);
    // The row is set inside a column of its own, so the caller's row pattern survives. A width of
    // -1 makes each line a full row.
    ui_layout_row(ctx, {-1}, line_height);
    std::size_t start = 0;
    while (true) {
        const std::size_t newline = text.find('\n', start);
        // Without a further newline the count is still larger than the rest, and substr stops at
        // the end. A trailing newline leaves start at the text's length, which gives one more
        // empty line.
        text_paragraph(ctx, text.substr(start, newline - start), line_height);
        if (newline == std::string_view::npos)
            break;
        start = newline + 1;
    }
    ui_layout_end_column(ctx);
}

void ui_label(ui_context& ctx, std::string_view text)
{
    ui_draw_control_text(ctx, text, ui_layout_next(ctx), UI_COLOR_TEXT, 0);
}

int ui_button(ui_context& ctx, std::string_view label, int icon, int opt)
{
    // An icon-only button is named by its icon.
    const ui_id id = label.empty() ? ui_get_id(ctx, std::string_view(reinterpret_cast<const char*>(&icon), sizeof icon))
                                   : ui_get_id(ctx, label);
    const ui_rect r = ui_layout_next(ctx);
    update_control(ctx, id, r, opt);
    const int res = clicked(ctx, id) ? UI_RES_SUBMIT : 0;
    draw_control_frame(ctx, id, r, UI_COLOR_BUTTON, opt);
    if (!label.empty())
        ui_draw_control_text(ctx, label, r, UI_COLOR_TEXT, opt);
    if (icon != 0) {
        const int padding = ctx.style.padding;
        const ui_rect square{r.x + padding, r.y + padding, r.h - 2 * padding, r.h - 2 * padding};
        draw_icon(ctx, icon, label.empty() ? r : square, ctx.style.colors[UI_COLOR_TEXT]);
    }
    return res;
}

int ui_checkbox(ui_context& ctx, std::string_view label, int& state)
{
    const ui_id id = ui_get_id(ctx, &state);
    const ui_rect r = ui_layout_next(ctx);
    const ui_rect box{r.x, r.y, r.h, r.h};
    // The whole cell reacts, label included, not just the box. The toggle happens before drawing,
    // so the mark is right in the same frame.
    update_control(ctx, id, r, 0);
    int res = 0;
    if (clicked(ctx, id)) {
        state = state ? 0 : 1;
        res = UI_RES_CHANGE;
    }
    draw_control_frame(ctx, id, box, UI_COLOR_BASE, 0);
    if (state)
        draw_icon(ctx, UI_ICON_CHECK, box, ctx.style.colors[UI_COLOR_TEXT]);
    ui_draw_control_text(ctx, label, {r.x + box.w, r.y, r.w - box.w, r.h}, UI_COLOR_TEXT, 0);
    return res;
}

int ui_header(ui_context& ctx, std::string_view label, int opt)
{
    // This replaces the caller's row, so what follows the header also starts in full-width rows
    // until a new row is set.
    ui_layout_row(ctx, {-1}, 0);
    const ui_id id = ui_get_id(ctx, label);
    const ui_rect r = ui_layout_next(ctx);
    update_control(ctx, id, r, 0);
    // erase returns 0 when the id was not in the set, and only then is it inserted, so each click
    // flips membership.
    if (clicked(ctx, id) && !ctx.toggled_headers.erase(id))
        ctx.toggled_headers.insert(id);
    // The set holds the headers that differ from their default. One that starts expanded and has
    // been clicked once is in the set, so true != true makes it collapsed.
    const bool expanded = ((opt & UI_OPT_EXPANDED) != 0) != ctx.toggled_headers.contains(id);

    draw_control_frame(ctx, id, r, UI_COLOR_BUTTON, 0);
    draw_icon(ctx, expanded ? UI_ICON_EXPANDED : UI_ICON_COLLAPSED, {r.x, r.y, r.h, r.h},
              ctx.style.colors[UI_COLOR_TEXT]);
    const int indent = r.h - ctx.style.padding;
    ui_draw_control_text(ctx, label, {r.x + indent, r.y, r.w - indent, r.h}, UI_COLOR_TEXT, 0);
    return expanded ? UI_RES_ACTIVE : 0;
}

int ui_slider(ui_context& ctx, float& value, float low, float high, const char* format, int opt)
{
    const ui_id id = ui_get_id(ctx, &value);
    const ui_rect r = ui_layout_next(ctx);
    const float before = value;
    if (number_text_entry(ctx, id, r, value)) {
        // Clamping only after a change leaves an out-of-range value alone until the user edits it.
        // Typing 20 at a limit of 10 with the value already 10 clamps back to 10 and reports no
        // change.
        if (value != before)
            value = std::clamp(value, low, high);
        return value != before ? UI_RES_CHANGE : 0;
    }
    update_control(ctx, id, r, opt);
    const int thumb = ctx.style.thumb_size;
    const float range = high - low;
    if (dragging(ctx, id) && ctx.mouse_delta.x != 0 && range > 0) {
        const int track = std::max(1, r.w - thumb);
        // Movement is relative, so a press alone does not make the value jump. With a cell of 110,
        // a thumb of 10 and a range of 50, moving 20 pixels adds 20 * 50 / 100 = 10.
        value = std::clamp(value + static_cast<float>(ctx.mouse_delta.x) * range / static_cast<float>(track), low, high);
    }

    draw_control_frame(ctx, id, r, UI_COLOR_BASE, opt);
    // A value outside the range pins the thumb to that end; an empty or reversed range puts it at
    // the left, and dragging is off.
    const float t = range > 0 ? std::clamp((value - low) / range, 0.0f, 1.0f) : 0.0f;
    const ui_rect thumb_rect{r.x + static_cast<int>(t * static_cast<float>(r.w - thumb)), r.y, thumb, r.h};
    draw_control_frame(ctx, id, thumb_rect, UI_COLOR_BUTTON, opt);
    draw_number(ctx, value, format, r, opt);
    return value != before ? UI_RES_CHANGE : 0;
}

int ui_number(ui_context& ctx, float& value, float step, const char* format, int opt)
{
    const ui_id id = ui_get_id(ctx, &value);
    const ui_rect r = ui_layout_next(ctx);
    const float before = value;
    if (number_text_entry(ctx, id, r, value))
        return value != before ? UI_RES_CHANGE : 0;
    update_control(ctx, id, r, opt);
    // Each pixel of movement adds one step, so 8 pixels at a step of 0.5 add 4. There are no
    // limits here, nor on a typed value.
    if (dragging(ctx, id))
        value += static_cast<float>(ctx.mouse_delta.x) * step;
    draw_control_frame(ctx, id, r, UI_COLOR_BASE, opt);
    draw_number(ctx, value, format, r, opt);
    return value != before ? UI_RES_CHANGE : 0;
}

int ui_textbox_raw(ui_context& ctx, std::span<char> buffer, ui_id id, ui_rect rect, int opt)
{
    // Holding focus lets the box keep it after the mouse button is released, so typing can follow
    // the click.
    update_control(ctx, id, rect, opt | UI_OPT_HOLD_FOCUS);
    if (buffer.empty())
        return 0;
    std::size_t length = strnlen(buffer.data(), buffer.size());
    // Without a terminator in the buffer, the last byte is given up for one, so the code below can
    // rely on length being less than the size.
    if (length == buffer.size()) {
        length = buffer.size() - 1;
        buffer[length] = '\0';
    }
    int res = 0;
    if (ctx.focus == id) {
        // One byte stays reserved for the terminator: with a buffer of 8 holding 5 characters, 2
        // of 4 typed ones fit and the others are dropped.
        const std::size_t typed = std::min(ctx.text_input.size(), buffer.size() - 1 - length);
        if (typed > 0) {
            std::memcpy(buffer.data() + length, ctx.text_input.data(), typed);
            length += typed;
            buffer[length] = '\0';
            res |= UI_RES_CHANGE;
        }
        // Input bytes are single characters (code points cut to their low byte), so one
        // backspace removes one byte.
        if ((ctx.key_pressed & UI_KEY_BACKSPACE) && length > 0) {
            buffer[--length] = '\0';
            res |= UI_RES_CHANGE;
        }
        if (ctx.key_pressed & UI_KEY_RETURN) {
            // Focus ends before drawing, so the caret disappears in the frame that reports the
            // submit.
            ctx.focus = 0;
            res |= UI_RES_SUBMIT;
        }
    }
    draw_control_frame(ctx, id, rect, UI_COLOR_BASE, opt);
    const std::string_view text(buffer.data(), length);
    if (ctx.focus == id)
        draw_edited_text(ctx, text, rect);
    else
        ui_draw_control_text(ctx, text, rect, UI_COLOR_TEXT, opt);
    return res;
}

int ui_textbox(ui_context& ctx, std::span<char> buffer, int opt)
{
    // A char pointer converts to const void* ahead of std::string_view, so the id comes from the
    // buffer's address and stays the same while the text is edited.
    const ui_id id = ui_get_id(ctx, buffer.data());
    return ui_textbox_raw(ctx, buffer, id, ui_layout_next(ctx), opt);
}
