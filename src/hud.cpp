#include "hud.h"

#include "keybindings.h"

hud hud_ingame{.render_world = true};
hud hud_serverlist{};
hud hud_settings{};
hud hud_controls{};

hud* hud_active = &hud_serverlist;

namespace {

// An open map, a hidden HUD or the network graph must never carry over into another screen.
void clear_toggle_bindings()
{
    for (const key_binding& binding : key_bindings)
        if (binding.toggle)
            key_state[binding.id] = 0;
}

} // namespace

void hud_change(hud* screen)
{
    clear_toggle_bindings();
    hud_active = screen;
    if (screen->init)
        screen->init();
}
