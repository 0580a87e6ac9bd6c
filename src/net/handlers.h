// The handlers of the server's game messages: player slots, movement and look of the other
// players, health and items, kills, the objectives of both game modes, received chat. Main
// thread only (called from the network dispatch); owns nothing, writes the game state and
// queues sounds and chat lines in the network's outbox.
#pragma once

#include <array>
#include <cstdint>
#include <span>

// Registers this module's handlers with the network module's table; after network_init.
void handlers_init();

// The sector of a territory in the 8 x 8 grid of 64-unit squares: a letter for x, a digit
// for y ("C5" for x = 130, y = 260). Positions off the map fall into the nearest edge sector.
std::array<char, 2> handlers_sector_name(float protocol_x, float protocol_y);

// The chat handler on its own, for tests that bring the connection up without the rest
// of the game's handlers.
void read_PacketChat(std::span<const uint8_t> payload);
