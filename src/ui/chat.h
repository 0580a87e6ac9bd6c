// The chat: typing with its input line (slot 0 of the main chat channel), name completion
// and sending PacketChat; the lines the network's handlers formed go into the text
// channels once a frame. Main thread only. Owns the input line and whether it is open; the
// line stores themselves live in the game state's text channels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "world/outbox.h"

enum chat_typing_modes { TYPING_OFF = 0, TYPING_GLOBAL = 1, TYPING_TEAM = 2 };

// A chat_typing_modes value: while not TYPING_OFF the keyboard belongs to the input line.
// Set by chat_start and chat_stop; the app hands it to the world with the frame's input.
extern int chat_typing;

// The input line holds at most this many characters (plus the terminating NUL).
constexpr std::size_t CHAT_INPUT_MAX = 128;

// Opens the input line for everybody or the team, pre-filled (the command key starts with "/").
void chat_start(int mode, std::string_view prefill);
void chat_stop();

std::string_view chat_input();

// A key while typing; action is the window system's code (0 release, 1 press, 2 repeat).
// Presses are ignored so that a held key acts on its repeats and once more on release.
void chat_keyboard(int binding, int action, int ctrl);

// A typed character (its low 8 bits); ignored unless typing.
void chat_input_char(unsigned codepoint);

// The best-scoring name, team name or server command for a typed word, or none.
std::optional<std::string> chat_complete(std::string_view word);

// Adds the queued lines to their text channels in order and empties the queue.
void chat_add_all(std::vector<chat_line_request>& lines);

// Where Ctrl + V reads from; the window module sets the system clipboard. Null: nothing.
using chat_clipboard_source = const char* (*)();
void chat_set_clipboard_source(chat_clipboard_source source);
