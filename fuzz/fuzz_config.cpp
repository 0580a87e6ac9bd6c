// Reads any bytes as config.ini and saves: the saved text must read back to the same settings
// and bindings, and saving that reading again must give the same text, so that no start ever
// sees something other than what the player last had.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/config.h"
#include "base/keybindings.h"
#include "base/log.h"

namespace {

constexpr int settings_record::*INTEGER_FIELDS[] = {
    &settings_record::ambient_occlusion, &settings_record::xres,           &settings_record::yres,
    &settings_record::multisamples,      &settings_record::show_player_arms, &settings_record::fullscreen,
    &settings_record::greedy_meshing,    &settings_record::vsync,          &settings_record::show_news,
    &settings_record::show_fps,          &settings_record::volume,         &settings_record::voxlap_models,
    &settings_record::force_displaylist, &settings_record::inverty,        &settings_record::smooth_fog,
    &settings_record::hold_down_sights,  &settings_record::chat_shadow,
};

constexpr float settings_record::*REAL_FIELDS[] = {
    &settings_record::render_distance,
    &settings_record::mouse_sensitivity,
    &settings_record::camera_fov,
};

constexpr std::array<char, 64> settings_record::*HOST_FIELDS[] = {
    &settings_record::serverlist_host,
    &settings_record::service_host,
    &settings_record::lan_broadcast,
};

struct reading {
    settings_record settings;
    std::vector<int> keys;  // in table order, which every reading builds the same
};

reading read_config(std::string_view text)
{
    settings_set_defaults(settings);
    config_entries.clear();
    key_bindings_create();
    config_parse(text);
    reading r{settings, {}};
    for (const key_binding& b : key_bindings)
        r.keys.push_back(b.key);
    return r;
}

[[noreturn]] void fail(const char* what, const std::string& saved)
{
    std::fprintf(stderr, "config round trip: %s\nsaved text:\n%s\n", what, saved.c_str());
    std::abort();
}

void expect_same(const reading& a, const reading& b, const std::string& saved)
{
    if (std::strcmp(a.settings.name.data(), b.settings.name.data()) != 0)
        fail("the name changed", saved);
    for (auto field : INTEGER_FIELDS)
        if (a.settings.*field != b.settings.*field)
            fail("an integer setting changed", saved);
    for (auto field : REAL_FIELDS)
        if (a.settings.*field != b.settings.*field)
            fail("a real setting changed", saved);
    for (auto field : HOST_FIELDS)
        if (std::strcmp((a.settings.*field).data(), (b.settings.*field).data()) != 0)
            fail("a host changed", saved);
    if (a.keys != b.keys)
        fail("a key binding changed", saved);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Every odd value warns; a million warnings say nothing here.
    log_level = LOG_FATAL;
    const reading first = read_config({reinterpret_cast<const char*>(data), size});
    const std::string saved = config_format();
    const reading second = read_config(saved);
    expect_same(first, second, saved);
    if (config_format() != saved)
        fail("saving the reading again wrote another text", saved);
    return 0;
}
