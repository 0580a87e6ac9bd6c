// The client's name and version as players see them: the window's title, and the start of
// every title the window gets later. Constants only; any thread.
#pragma once

constexpr const char* WINDOW_TITLE = "Voxelrift v0.1.5";
