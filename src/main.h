// Start-up, the frame loop and shutdown. Main thread only. Owns the frame timing.
#pragma once

// Integer part of 1 / dt of the last frame.
extern int fps;

// The whole program: start-up, the frame loop until the window closes, 0 on a normal end.
int client_main(int argc, char** argv);
