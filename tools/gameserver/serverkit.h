// What the test server and the game server share: the answers to the ping probe and the
// LAN query that arrive as bare datagrams on the game port, and a map's compressed form
// and CRC-32 for its transfer. The answers run inside enet_host_service on the thread that
// services the host; the registry of hosts is locked.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct _ENetHost;

// Answers "HELLO" with "HI" and "HELLOLAN" with whatever lan_reply returns (a JSON object
// of at most 512 bytes) on host's socket; other datagrams go on to ENet. The host must be
// removed before it is destroyed.
void serverkit_answer_queries(_ENetHost* host, std::function<std::string()> lan_reply);
void serverkit_forget_host(_ENetHost* host);

// The zlib stream of data, as the client inflates it at the end of a map transfer.
std::vector<uint8_t> serverkit_zlib_compress(const std::vector<uint8_t>& data);

// CRC-32 of the map bytes: names the client's cache file.
uint32_t serverkit_map_crc(const std::vector<uint8_t>& vxl);
