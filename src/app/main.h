// Start-up, the frame loop and shutdown. Main thread only. Owns the frame timing.
#pragma once

#include <string_view>

// Start-up of every subsystem in its fixed order, once the window and its context exist.
void game_init();

// One frame's tools and drawing as the frame loop runs them, without the world's timed step,
// the swap or the events; the benchmarks draw their frames with it.
void game_draw_frame();

// Views a VXL file without a server: the map is replaced (a file that ends early leaves what
// could be read, with a warning) and every chunk is meshed again. False when it is no file.
bool game_open_local_map(const char* path);

// Demo files are known by their name's ending.
inline constexpr std::string_view DEMO_FILE_SUFFIX = ".vxrdemo";
bool game_is_demo_path(std::string_view path);

// What the first argument or the browser's address box names as a file: a demo to play (even
// one that cannot be read: the screen then says why), else a map to view as
// game_open_local_map does. False when a map's path names no file.
bool game_open_file(const char* path);

// The part of the first argument that names the server or map: all of it when it starts
// with "vxr://" or names an existing file, else all but its first character (a dash).
const char* client_argument_target(const char* argument);

// The whole program: start-up, the frame loop until the window closes, 0 on a normal end.
int client_main(int argc, char** argv);
