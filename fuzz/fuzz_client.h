// The client's receive side as the game sets it up at start-up, for the fuzz targets that feed
// it packets. Called once from LLVMFuzzerInitialize; owns nothing of its own.
#pragma once

#include "net/handlers.h"
#include "net/network.h"
#include "protocol/packets.h"
#include "render/chunk.h"
#include "world/blockphysics.h"
#include "world/effects.h"
#include "world/gamestate.h"
#include "world/voxelmap.h"

// The game's start-up table: the game messages, thrown grenades and the block edits, over an
// empty map of the game's size with the block-physics thread and the chunk table that edits
// mark.
inline void fuzz_client_init()
{
    network_init();
    handlers_init();
    network_set_handler(PACKET_BLOCK_EDIT, block_edit_receive);
    network_set_handler(PACKET_BLOCK_SEGMENT, block_segment_receive);
    network_set_handler(PACKET_GRENADE_THROWN, grenade_thrown_receive);
    voxel_map_create(&game_map, MAP_SIZE_X, MAP_SIZE_Y, MAP_SIZE_Z, nullptr, 0);
    block_physics_init();
    chunk_init();
}
