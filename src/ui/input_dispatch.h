// Where the window's input goes: the current screen's input slots, its UI context, the
// binding states, chat typing and the application keys (full screen, screenshot, saving the
// map). Main thread only, called from the window's event delivery. Owns nothing.
#pragma once

#include "platform/window.h"

// The receivers for window_set_input.
window_input input_dispatch_receivers();

// Start-up, once the window exists: the window's input comes here, and chat pastes from the
// system clipboard.
void input_dispatch_install();
