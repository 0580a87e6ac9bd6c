// The chat: lines received from the server, sorted into the chat channel, the centre
// message and the disconnect reason. Main thread only; the lines themselves live in the
// game state's text channels.
#pragma once

#include <cstdint>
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

// A received message: a system message from the server player is kept as the disconnect
// reason, types 3 to 6 become centre messages, everything else a chat line with its prefix.
void chat_receive(uint8_t player, uint8_t type, std::string_view text);
