// The chat: typing with its input line (slot 0 of the main chat channel), name completion
// and sending PacketChat; received lines sorted into the chat channel, the centre message
// and the disconnect reason. Main thread only. Owns the input line and whether it is open;
// the line stores themselves live in the game state's text channels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Chat types as they travel in PacketChat.
enum chat_types : uint8_t {
    CHAT_GLOBAL = 0,
    CHAT_TEAM = 1,
    CHAT_SYSTEM = 2,
    CHAT_CENTRE_RED = 3,
    CHAT_CENTRE_WHITE = 4,
    CHAT_CENTRE_BEEP1 = 5,
    CHAT_CENTRE_BEEP2 = 6,
};

// The server player id that system messages about the connection come from.
constexpr uint8_t CHAT_SERVER_PLAYER = 255;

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

// A received message: a system message from the server player is kept as the disconnect
// reason, types 3 to 6 become centre messages, everything else a chat line with its prefix.
void chat_receive(uint8_t player, uint8_t type, std::string_view text);

// Where Ctrl + V reads from; the window module sets the system clipboard. Null: nothing.
using chat_clipboard_source = const char* (*)();
void chat_set_clipboard_source(chat_clipboard_source source);
