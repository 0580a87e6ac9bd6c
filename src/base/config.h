// Settings and config.ini: the live settings record, the reader that fills it at start-up,
// the writer that saves it again keeping every unknown entry, and the table of editable
// settings the settings screen shows. Main thread only.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct settings_record {
    std::array<char, 16> name{};  // zero-terminated, at most 15 characters
    int ambient_occlusion = 0;
    float render_distance = 128.0f;
    int xres = 800;
    int yres = 600;
    int multisamples = 0;
    int show_player_arms = 0;
    int fullscreen = 0;  // stored in config.ini inverted, as "windowed"
    int greedy_meshing = 0;
    int vsync = 0;  // 0 off, 1 vertical blank, >1 a frame cap in frames per second
    float mouse_sensitivity = 5.0f;  // 5 turns the camera by 0.002 radians a pixel
    int show_news = 1;
    int show_fps = 0;
    int volume = 10;  // 0..10, stored as "vol"
    int voxlap_models = 0;
    int force_displaylist = 0;
    int inverty = 0;
    int smooth_fog = 0;
    float camera_fov = 70.0f;
    int hold_down_sights = 0;
    int chat_shadow = 0;
    int keep_received_maps = 1;  // downloaded maps are stored in cache/ for the next join
    int record_demos = 0;  // every game is recorded into demos/ from the connect on
    // What the fight and building show beyond the game's own drawing; each may be turned off.
    int hit_marker = 1;
    int muzzle_flash = 1;
    int explosion_smoke = 1;
    int block_outline = 1;
    int name_tags = 1;
    int low_health_edge = 1;
    // Where the browser's services live: "host" or "host:port" (deployment settings).
    std::array<char, 64> serverlist_host{};
    std::array<char, 64> service_host{};
    // Address that the local-network discovery broadcasts to.
    std::array<char, 64> lan_broadcast{};
};

// The live settings, and the copy that the settings screen edits until it applies them.
extern settings_record settings;
extern settings_record settings_edit;

// Sets the built-in defaults, player name "DEV_CLIENT" among them.
void settings_set_defaults(settings_record& s);

enum setting_type { SETTING_TEXT = 0, SETTING_INT = 1, SETTING_FLOAT = 2 };

constexpr int SETTING_UNBOUNDED = 2147483647;

using setting_caption_fn = void (*)(char* buffer, std::size_t size, int value, int index);

struct setting_entry {
    void* value;  // the field of settings_edit that the entry edits
    int type;
    int min;
    int max;  // for text: the maximum length
    const char* label;  // caption on the settings screen
    const char* help;  // second caption line, may be empty
    std::array<int, 8> choices;
    int choice_count;  // 0: a free value
    setting_caption_fn format_choice;  // null: the number is shown
};

// The editable settings in screen order; built by config_reload.
extern std::vector<setting_entry> settings_table;
// The feedback that the fight and building show (markers, flashes, outline, names, the low
// health edge): a group of its own on the settings screen, after the others; built with them.
extern std::vector<setting_entry> feedback_settings_table;
// Recording games to watch again: the group after the feedback; built with the others.
extern std::vector<setting_entry> demo_settings_table;

struct config_entry {
    char section[32];
    char key[32];
    // Values keep 31 characters, except the service hosts, which keep 63 like their settings.
    char value[64];
};

// Every key/value line of config.ini in file order, known or not; written back by config_save.
extern std::vector<config_entry> config_entries;

constexpr const char* CONFIG_PATH = "config.ini";

// Builds the key-binding table, reads the file (fatal when missing) and builds settings_table.
void config_reload(const char* path = CONFIG_PATH);

// Reads config.ini text line by line, records every entry in config_entries and applies it
// to settings or key_bindings when the program knows it. Within a section the last entry of a
// key counts. Numbers outside a setting's range are pulled into it and text that is no key
// code leaves a binding on its default, each with a warning. Malformed lines are skipped;
// nothing stops the reading.
void config_parse(std::string_view text);

// Runs at the start of every config_save. The renderer bakes some settings (the model style)
// into what it has built; the app installs the call that drops those, since the settings
// module cannot reach the renderer itself. Null, the default, runs nothing.
using config_save_hook = void (*)();
void config_set_save_hook(config_save_hook hook);

// Stores the current settings and bindings into config_entries, keeping every other entry,
// and returns the text config_save writes.
std::string config_format();

// Runs the save hook, then writes config_format's text to the file. A file that cannot be
// written is left alone without a message.
void config_save(const char* path = CONFIG_PATH);

void format_resolution(char* buffer, std::size_t size, int value, int index);
void format_vsync(char* buffer, std::size_t size, int value, int index);
void format_multisamples(char* buffer, std::size_t size, int value, int index);
