#include "base/config.h"

#include "base/file.h"
#include "base/keybindings.h"
#include "base/log.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

settings_record settings;
settings_record settings_edit;
std::vector<setting_entry> settings_table;
std::vector<setting_entry> feedback_settings_table;
std::vector<setting_entry> demo_settings_table;
std::vector<config_entry> config_entries;

static config_save_hook save_hook = nullptr;

// --- texts ---

namespace {

// The reader knows only ASCII white space; other bytes are text.
bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trim_left(std::string_view s)
{
    while (!s.empty() && is_blank(s.front()))
        s.remove_prefix(1);
    return s;
}

std::string_view trim(std::string_view s)
{
    s = trim_left(s);
    while (!s.empty() && is_blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Copies at most `limit` characters (and never more than the array holds) plus the terminator.
template <std::size_t N>
void copy_cut(char (&to)[N], std::string_view from, std::size_t limit = N - 1)
{
    const std::size_t n = std::min({from.size(), limit, N - 1});
    std::memcpy(to, from.data(), n);
    to[n] = '\0';
}

template <std::size_t N>
void copy_cut(std::array<char, N>& to, std::string_view from)
{
    const std::size_t n = std::min(from.size(), N - 1);
    std::memcpy(to.data(), from.data(), n);
    to[n] = '\0';
}

// --- numbers ---

// A leading sign, then the digits that from_chars has to start on; "--5" or "nan" is no number.
std::string_view split_sign(std::string_view v, bool& negative)
{
    v = trim_left(v);
    negative = !v.empty() && v.front() == '-';
    if (!v.empty() && (v.front() == '-' || v.front() == '+'))
        v.remove_prefix(1);
    return v;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// A leading decimal integer; anything else reads as 0, and a number too large saturates.
int read_integer(std::string_view v)
{
    bool negative;
    v = split_sign(v, negative);
    if (v.empty() || !is_digit(v.front()))
        return 0;
    long long n = 0;
    if (std::from_chars(v.data(), v.data() + v.size(), n).ec != std::errc())
        n = LLONG_MAX;
    n = std::min<long long>(n, INT_MAX + 1LL);
    return static_cast<int>(std::clamp<long long>(negative ? -n : n, INT_MIN, INT_MAX));
}

// A leading decimal number; anything else (including "inf" and "nan") reads as 0.
float read_number(std::string_view v)
{
    bool negative;
    v = split_sign(v, negative);
    if (v.empty() || !(is_digit(v.front()) || v.front() == '.'))
        return 0.0f;
    float x = 0.0f;
    if (std::from_chars(v.data(), v.data() + v.size(), x).ec != std::errc())
        return 0.0f;
    return negative ? -x : x;
}

// Key codes in the controls section take any C integer form: decimal, "0x" hexadecimal or
// leading-zero octal. False for text that does not start with a number.
bool read_key_code(std::string_view v, int& code)
{
    const std::string text(v);
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 0);
    if (end == text.c_str())
        return false;
    code = static_cast<int>(std::clamp<long>(n, INT_MIN, INT_MAX));
    return true;
}

// --- the settings config.ini knows ---

constexpr std::size_t NAME_MAX_CHARS = 15;
constexpr std::size_t ENTRY_TEXT_CHARS = 31;
constexpr std::size_t HOST_TEXT_CHARS = 63;

// The numeric settings in the order config_save writes them, each with the range its field
// may hold; a value outside it is pulled to the nearest end, since the window library, the
// projection and the mixer take these numbers as they are.
struct numeric_setting {
    std::string_view key;
    int settings_record::*integer = nullptr;  // one of the two fields is set
    float settings_record::*real = nullptr;
    bool inverted = false;  // the file holds 1 where the field holds 0, and 0 for anything else
    float low = 0;  // the range of the field, after inversion; a flag unless given
    float high = 1;
};

// The smallest window whose menus stay readable, and a size beyond any display.
constexpr float RESOLUTION_MIN_X = 320, RESOLUTION_MIN_Y = 240, RESOLUTION_MAX = 16384;
constexpr float FRAME_CAP_MAX = 1000;
// Past this one pixel of mouse travel turns the camera by more than two degrees.
constexpr float SENSITIVITY_MAX = 100;
// Below this the fog hides the next block over; beyond it the tiled map repeats in view.
constexpr float RENDER_DISTANCE_MIN = 32, RENDER_DISTANCE_MAX = 256;

constexpr numeric_setting NUMERIC_SETTINGS[] = {
    {.key = "xres", .integer = &settings_record::xres, .low = RESOLUTION_MIN_X, .high = RESOLUTION_MAX},
    {.key = "yres", .integer = &settings_record::yres, .low = RESOLUTION_MIN_Y, .high = RESOLUTION_MAX},
    {.key = "windowed", .integer = &settings_record::fullscreen, .inverted = true},
    {.key = "multisamples", .integer = &settings_record::multisamples, .high = 16},
    {.key = "greedy_meshing", .integer = &settings_record::greedy_meshing},
    {.key = "vsync", .integer = &settings_record::vsync, .high = FRAME_CAP_MAX},
    {.key = "mouse_sensitivity", .real = &settings_record::mouse_sensitivity, .high = SENSITIVITY_MAX},
    {.key = "show_news", .integer = &settings_record::show_news},
    {.key = "vol", .integer = &settings_record::volume, .high = 10},
    {.key = "show_fps", .integer = &settings_record::show_fps},
    {.key = "voxlap_models", .integer = &settings_record::voxlap_models},
    {.key = "force_displaylist", .integer = &settings_record::force_displaylist},
    {.key = "inverty", .integer = &settings_record::inverty},
    {.key = "smooth_fog", .integer = &settings_record::smooth_fog},
    {.key = "ambient_occlusion", .integer = &settings_record::ambient_occlusion},
    {.key = "camera_fov", .real = &settings_record::camera_fov, .low = 70, .high = 100},
    {.key = "hold_down_sights", .integer = &settings_record::hold_down_sights},
    {.key = "chat_shadow", .integer = &settings_record::chat_shadow},
    {.key = "show_player_arms", .integer = &settings_record::show_player_arms},
    {.key = "render_distance", .real = &settings_record::render_distance, .low = RENDER_DISTANCE_MIN,
     .high = RENDER_DISTANCE_MAX},
    {.key = "keep_received_maps", .integer = &settings_record::keep_received_maps},
    {.key = "record_demos", .integer = &settings_record::record_demos},
    {.key = "hit_marker", .integer = &settings_record::hit_marker},
    {.key = "muzzle_flash", .integer = &settings_record::muzzle_flash},
    {.key = "explosion_smoke", .integer = &settings_record::explosion_smoke},
    {.key = "block_outline", .integer = &settings_record::block_outline},
    {.key = "name_tags", .integer = &settings_record::name_tags},
    {.key = "low_health_edge", .integer = &settings_record::low_health_edge},
};

// Deployment addresses; written after every other client setting.
struct host_setting {
    std::string_view key;
    std::array<char, 64> settings_record::*field;
};

constexpr host_setting HOST_SETTINGS[] = {
    {"serverlist_host", &settings_record::serverlist_host},
    {"service_host", &settings_record::service_host},
    {"lan_broadcast", &settings_record::lan_broadcast},
};

bool is_host_key(std::string_view key)
{
    return std::any_of(std::begin(HOST_SETTINGS), std::end(HOST_SETTINGS),
                       [key](const host_setting& h) { return h.key == key; });
}

void warn_out_of_range(const numeric_setting& n, std::string_view value, double used)
{
    log_warn("config.ini: %.*s = %.*s is outside %g..%g, using %g", static_cast<int>(n.key.size()), n.key.data(),
             static_cast<int>(value.size()), value.data(), static_cast<double>(n.low), static_cast<double>(n.high),
             used);
}

std::string format_numeric(const numeric_setting& n)
{
    char text[64];
    if (n.integer) {
        const int v = settings.*n.integer;
        std::snprintf(text, sizeof text, "%i", n.inverted ? v == 0 : v);
    } else {
        std::snprintf(text, sizeof text, "%0.6f", settings.*n.real);
    }
    return text;
}

void apply_numeric(const numeric_setting& n, std::string_view value)
{
    if (n.integer) {
        int v = read_integer(value);
        if (n.inverted)
            v = v == 0;
        const int clamped = std::clamp(v, static_cast<int>(n.low), static_cast<int>(n.high));
        if (clamped != v)
            warn_out_of_range(n, value, clamped);
        settings.*n.integer = clamped;
    } else {
        const float v = read_number(value);
        const float clamped = std::clamp(v, n.low, n.high);
        if (clamped != v)
            warn_out_of_range(n, value, clamped);
        settings.*n.real = clamped;
        // Kept to the decimals the file is written with, so that a save reads back the same.
        settings.*n.real = read_number(format_numeric(n));
    }
}

void apply_client_entry(std::string_view key, std::string_view value)
{
    if (key == "name") {
        copy_cut(settings.name, trim(value.substr(0, NAME_MAX_CHARS)));
        return;
    }
    for (const host_setting& h : HOST_SETTINGS)
        if (h.key == key) {
            copy_cut(settings.*h.field, value);
            return;
        }
    for (const numeric_setting& n : NUMERIC_SETTINGS)
        if (n.key == key) {
            apply_numeric(n, value);
            return;
        }
}

// Text that is no key code leaves the binding on its default key; the text itself stays in
// config_entries, and the save keeps it until the binding is changed.
void apply_control_entry(std::string_view key, std::string_view value)
{
    key_binding* b = key_binding_find_name(key);
    if (!b)
        return;
    int code;
    if (!read_key_code(value, code)) {
        log_warn("config.ini: %s = %.*s is no key code, keeping the default %i", b->name,
                 static_cast<int>(value.size()), value.data(), b->default_key);
        b->key = b->default_key;
        return;
    }
    log_debug("found override for %s, from %i to %i", b->name, b->key, code);
    b->key = code;
}

// The text as config_entries keeps it: up to a zero byte, cut, with no blank left at the end
// (which the file could not hold).
std::string_view entry_text(std::string_view text, std::size_t limit)
{
    return trim(text.substr(0, text.find('\0')).substr(0, limit));
}

// Records the entry in config_entries and applies it to settings or key_bindings when the
// program knows it. Both use the texts as they are stored, so that what a save writes back
// reads as what was applied.
void config_handle_entry(std::string_view section, std::string_view key, std::string_view value)
{
    section = section.substr(0, section.find('\0')).substr(0, ENTRY_TEXT_CHARS);
    key = entry_text(key, ENTRY_TEXT_CHARS);
    value = entry_text(value, is_host_key(key) ? HOST_TEXT_CHARS : ENTRY_TEXT_CHARS);
    config_entry& e = config_entries.emplace_back();
    copy_cut(e.section, section);
    copy_cut(e.key, key);
    copy_cut(e.value, value);

    if (section == "client")
        apply_client_entry(key, value);
    else if (section == "controls")
        apply_control_entry(key, value);
}

// --- line reader ---

// A physical line longer than this continues as the next line.
constexpr std::size_t LINE_MAX_BYTES = 199;
// Section names and the key remembered for continuation lines keep this many characters.
constexpr std::size_t READER_NAME_CHARS = 49;
constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

// The first of `stops`, or a ';' right after white space (an inline comment), whichever comes
// first; npos when there is neither.
std::size_t find_stop_or_comment(std::string_view s, std::string_view stops)
{
    bool after_blank = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (stops.find(s[i]) != std::string_view::npos || (after_blank && s[i] == ';'))
            return i;
        after_blank = is_blank(s[i]);
    }
    return std::string_view::npos;
}

std::string_view strip_comment(std::string_view s)
{
    return trim(s.substr(0, find_stop_or_comment(s, {})));
}

struct reader_state {
    std::string section;
    std::string previous_key;  // empty: no key read in this section yet
};

bool has_comment(std::string_view s)
{
    return find_stop_or_comment(s, {}) != std::string_view::npos;
}

// Reads one line of at most LINE_MAX_BYTES. True when the line ends inside a comment: a
// comment runs on to the end of its physical line, however long that is.
bool read_line(std::string_view raw, reader_state& state)
{
    const bool indented = !raw.empty() && is_blank(raw.front());
    const std::string_view line = trim(raw);
    if (line.empty())
        return false;
    if (line.front() == ';' || line.front() == '#')
        return true;

    if (indented && !state.previous_key.empty()) {
        config_handle_entry(state.section, state.previous_key, strip_comment(line));
        return has_comment(line);
    }

    if (line.front() == '[') {
        const std::size_t close = line.find(']');
        if (close == std::string_view::npos)
            return false;
        state.section = line.substr(1, std::min(close - 1, READER_NAME_CHARS));
        state.previous_key.clear();
        return has_comment(line.substr(close + 1));
    }

    const std::size_t split = find_stop_or_comment(line, "=:");
    if (split == std::string_view::npos)
        return false;
    if (line[split] == ';')
        return true;
    const std::string_view key = trim(line.substr(0, split));
    state.previous_key = key.substr(0, READER_NAME_CHARS);
    const std::string_view value = line.substr(split + 1);
    config_handle_entry(state.section, key, strip_comment(value));
    return has_comment(value);
}

std::string_view skip_rest_of_line(std::string_view text)
{
    const std::size_t newline = text.find('\n');
    return newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
}

// --- writer ---

// The entry that the reader applied last for this key: the last one in its own section.
config_entry* find_applied_entry(std::string_view section, std::string_view key)
{
    const auto e = std::find_if(config_entries.rbegin(), config_entries.rend(), [&](const config_entry& c) {
        return section == c.section && key == c.key;
    });
    return e == config_entries.rend() ? nullptr : &*e;
}

// The entry the next start will read gets the value, so that the value is the one that
// counts; earlier duplicates are kept as the user wrote them. Without one, a new entry is
// appended to `section`.
void store_entry(std::string_view section, std::string_view key, std::string_view value)
{
    config_entry* e = find_applied_entry(section, key);
    if (!e) {
        e = &config_entries.emplace_back();
        copy_cut(e->section, section);
        copy_cut(e->key, key);
    }
    copy_cut(e->value, value, is_host_key(key) ? HOST_TEXT_CHARS : ENTRY_TEXT_CHARS);
}

// A binding that plays its default because its text was no key code keeps that text in the
// file until it is bound to another key.
bool keeps_unread_text(const key_binding& b)
{
    const config_entry* e = find_applied_entry("controls", b.name);
    int code;
    return e && b.key == b.default_key && !read_key_code(e->value, code);
}

void store_settings()
{
    store_entry("client", "name", settings.name.data());
    for (const numeric_setting& n : NUMERIC_SETTINGS)
        store_entry("client", n.key, format_numeric(n));
    for (const host_setting& h : HOST_SETTINGS)
        store_entry("client", h.key, (settings.*h.field).data());
    for (const key_binding& b : key_bindings)
        if (b.name[0] != '\0' && !keeps_unread_text(b))
            store_entry("controls", b.name, std::to_string(b.key));
}

// Entries in list order; a section header (after a blank line) wherever the section changes,
// keys padded to 31 columns, CR LF line ends. An empty key is not padded, since a line that
// starts with blanks reads as a continuation, and a value that starts with ';' follows the
// '=' directly, since after a blank it would read as a comment. Entries before any section
// start after a line break too, so that a key never opens the text, where one that starts like
// a byte-order mark would lose it.
std::string format_entries()
{
    std::string out;
    std::string_view section;
    char line[160];
    for (const config_entry& e : config_entries) {
        if (out.empty() && e.section[0] == '\0') {
            out += "\r\n";
        } else if (section != e.section) {
            section = e.section;
            std::snprintf(line, sizeof line, "\r\n[%s]\r\n", e.section);
            out += line;
        }
        const int key_width = e.key[0] == '\0' ? 0 : 31;
        const char* gap = e.value[0] == ';' ? "" : " ";
        std::snprintf(line, sizeof line, "%-*s=%s%s\r\n", key_width, e.key, gap, e.value);
        out += line;
    }
    return out;
}

// --- settings table ---

void build_settings_table()
{
    settings_table.clear();
    settings_record& s = settings_edit;
    constexpr int U = SETTING_UNBOUNDED;
    const setting_entry entries[] = {
        {s.name.data(), SETTING_TEXT, 0, 15, "Name", "Ingame player name", {}, 0, nullptr},
        {&s.mouse_sensitivity, SETTING_FLOAT, 0, U, "Mouse sensitivity", "", {}, 0, nullptr},
        {&s.camera_fov, SETTING_FLOAT, 70, 100, "Camera FOV", "Field of View in degrees", {}, 0, nullptr},
        {&s.volume, SETTING_INT, 0, 10, "Volume", "", {}, 0, nullptr},
        {&s.xres, SETTING_INT, 0, U, "Game width", "Default: 800", {640, 800, 854, 1024, 1280, 1920, 3840}, 7,
         format_resolution},
        {&s.yres, SETTING_INT, 0, U, "Game height", "Default: 600", {480, 600, 720, 768, 1024, 1080, 2160}, 7,
         format_resolution},
        {&s.vsync, SETTING_INT, 0, U, "V-Sync", "Limits your game's fps", {0, 1, 60, 120, 144, 240}, 6, format_vsync},
        {&s.fullscreen, SETTING_INT, 0, 1, "Fullscreen", "", {}, 0, nullptr},
        {&s.multisamples, SETTING_INT, 0, 16, "Multisamples", "Smooth out block edges", {0, 2, 4, 8, 16}, 5,
         format_multisamples},
        {&s.chat_shadow, SETTING_INT, 0, 1, "Chat shadow", "Dark chat background", {}, 0, nullptr},
        {&s.voxlap_models, SETTING_INT, 0, 1, "Voxlap models", "Render models like in voxlap", {}, 0, nullptr},
        {&s.hold_down_sights, SETTING_INT, 0, 1, "Hold down sights", "Only aim while pressing RMB", {}, 0, nullptr},
        {&s.greedy_meshing, SETTING_INT, 0, 1, "Greedy meshing", "Join similar mesh faces", {}, 0, nullptr},
        {&s.force_displaylist, SETTING_INT, 0, 1, "Force Displaylist", "Enable this on buggy drivers", {}, 0,
         nullptr},
        {&s.smooth_fog, SETTING_INT, 0, 1, "Smooth fog", "Enable this on buggy drivers", {}, 0, nullptr},
        {&s.ambient_occlusion, SETTING_INT, 0, 1, "Ambient occlusion", "(won't work with greedy mesh)", {}, 0,
         nullptr},
        {&s.show_fps, SETTING_INT, 0, 1, "Show fps", "Show current fps and ping ingame", {}, 0, nullptr},
        {&s.inverty, SETTING_INT, 0, 1, "Invert y", "Invert vertical mouse movement", {}, 0, nullptr},
        {&s.show_news, SETTING_INT, 0, 1, "Show news", "Show news on server list", {}, 0, nullptr},
        {&s.render_distance, SETTING_FLOAT, int(RENDER_DISTANCE_MIN), int(RENDER_DISTANCE_MAX), "Render distance",
         "Blocks drawn ahead; less is faster", {}, 0, nullptr},
        {&s.keep_received_maps, SETTING_INT, 0, 1, "Keep received maps", "Rejoin without downloading the map",
         {}, 0, nullptr},
    };
    for (const setting_entry& e : entries)
        settings_table.push_back(e);

    feedback_settings_table.clear();
    const setting_entry feedback_entries[] = {
        {&s.hit_marker, SETTING_INT, 0, 1, "Hit marker", "Mark the crosshair when a shot hits", {}, 0, nullptr},
        {&s.muzzle_flash, SETTING_INT, 0, 1, "Muzzle flash", "Flash at a gun's muzzle as it fires", {}, 0,
         nullptr},
        {&s.explosion_smoke, SETTING_INT, 0, 1, "Explosion flash", "Flash and smoke where grenades explode", {}, 0,
         nullptr},
        {&s.block_outline, SETTING_INT, 0, 1, "Block outline", "Outline the block a click builds or digs", {}, 0,
         nullptr},
        {&s.name_tags, SETTING_INT, 0, 1, "Name tags", "Names above near teammates and your target", {}, 0,
         nullptr},
        {&s.low_health_edge, SETTING_INT, 0, 1, "Low health edge", "Red screen edge when health is low", {}, 0,
         nullptr},
    };
    for (const setting_entry& e : feedback_entries)
        feedback_settings_table.push_back(e);

    demo_settings_table = {
        {&s.record_demos, SETTING_INT, 0, 1, "Record demos", "Save every game in demos/ to watch again", {}, 0,
         nullptr},
    };
}

} // namespace

// --- interface ---

void settings_set_defaults(settings_record& s)
{
    s = settings_record{};
    copy_cut(s.name, "DEV_CLIENT");
    // Placeholders until a deployment names its own services in config.ini.
    copy_cut(s.serverlist_host, "list.voxelrift.example");
    copy_cut(s.service_host, "news.voxelrift.example");
    copy_cut(s.lan_broadcast, "255.255.255.255");
}

void config_parse(std::string_view text)
{
    // A stray zero byte is read like any other text byte, so that one damaged byte does not
    // hide the rest of the file (and lose it at the next save).
    reader_state state;
    for (bool first = true; !text.empty(); first = false) {
        std::size_t length = std::min(text.size(), LINE_MAX_BYTES);
        const std::size_t newline = text.substr(0, length).find('\n');
        if (newline != std::string_view::npos)
            length = newline + 1;
        std::string_view line = text.substr(0, length);
        text.remove_prefix(length);
        if (first && line.starts_with(UTF8_BOM))
            line.remove_prefix(UTF8_BOM.size());
        if (read_line(line, state) && !line.ends_with('\n'))
            text = skip_rest_of_line(text);
    }
}

void config_reload(const char* path)
{
    config_entries.clear();
    key_bindings_create();
    {
        const file_contents file = file_load(path);
        config_parse(file.text());
    }
    build_settings_table();
}

void config_set_save_hook(config_save_hook hook)
{
    save_hook = hook;
}

std::string config_format()
{
    store_settings();
    return format_entries();
}

void config_save(const char* path)
{
    if (save_hook)
        save_hook();
    const std::string text = config_format();
    std::FILE* f = std::fopen(path, "wb");
    if (!f)
        return;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

void format_resolution(char* buffer, std::size_t size, int value, int)
{
    std::snprintf(buffer, size, value == 800 || value == 600 ? "default: %ipx" : "%ipx", value);
}

void format_vsync(char* buffer, std::size_t size, int value, int)
{
    if (value == 0)
        std::snprintf(buffer, size, "disabled");
    else if (value == 1)
        std::snprintf(buffer, size, "enabled");
    else
        std::snprintf(buffer, size, "max %i fps", value);
}

void format_multisamples(char* buffer, std::size_t size, int value, int index)
{
    if (index == 0)
        std::snprintf(buffer, size, "No MSAA");
    else
        std::snprintf(buffer, size, "%ix MSAA", value);
}
