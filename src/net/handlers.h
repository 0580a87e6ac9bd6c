// The handlers of the server's game messages: player slots, movement and look of the other
// players, health and items, kills, the objectives of both game modes, chat hand-off. Main
// thread only (called from the network dispatch); owns nothing, writes the game state.
#pragma once

#include <array>
#include <cstdint>
#include <span>

// Registers every handler below with the network module's table; after network_init.
void handlers_init();

// The sector of a territory in the 8 x 8 grid of 64-unit squares: a letter for x, a digit
// for y ("C5" for x = 130, y = 260). Positions off the map fall into the nearest edge sector.
std::array<char, 2> handlers_sector_name(float protocol_x, float protocol_y);

// A team's colour as the text channels take it (red in the low byte); 0 for other teams.
uint32_t handlers_team_text_color(int team);

void read_PacketPosition(std::span<const uint8_t> payload);
void read_PacketOrientation(std::span<const uint8_t> payload);
void read_PacketPlayerStates(std::span<const uint8_t> payload);
void read_PacketKeys(std::span<const uint8_t> payload);
void read_PacketButtons(std::span<const uint8_t> payload);
void read_PacketDamage(std::span<const uint8_t> payload);
void read_PacketToolSelect(std::span<const uint8_t> payload);
void read_PacketBlockColor(std::span<const uint8_t> payload);
void read_ChangeWeaponPacket(std::span<const uint8_t> payload);
void read_PacketReload(std::span<const uint8_t> payload);
void read_PacketResupply(std::span<const uint8_t> payload);
void read_PacketPlayerStats(std::span<const uint8_t> payload);
void read_PacketSkyColor(std::span<const uint8_t> payload);
void read_ShortPlayerDataPacket(std::span<const uint8_t> payload);
void read_PacketPlayerInfo(std::span<const uint8_t> payload);
void read_PacketSpawn(std::span<const uint8_t> payload);
void read_PacketPlayerGone(std::span<const uint8_t> payload);
void read_PacketKill(std::span<const uint8_t> payload);
void read_PacketChat(std::span<const uint8_t> payload);
void read_PacketIntelTaken(std::span<const uint8_t> payload);
void read_PacketIntelDropped(std::span<const uint8_t> payload);
void read_PacketIntelScored(std::span<const uint8_t> payload);
void read_PacketObjectPlace(std::span<const uint8_t> payload);
void read_PacketTerritoryWon(std::span<const uint8_t> payload);
void read_PacketCaptureProgress(std::span<const uint8_t> payload);
