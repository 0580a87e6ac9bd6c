// What the world's rules and the packet handlers ask of the layers above them: sounds to
// play, messages for the server, chunks whose meshes are stale, lines for the chat. The world
// appends records here instead of calling those layers; the frame loop drains each queue once
// a frame, in its own order. Plain data; whoever steps the world owns the outbox it passes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

// The effects in load order; wav/ holds one file per id (sound_effect_table).
enum sound_id : int {
    SOUND_FOOTSTEP1,
    SOUND_FOOTSTEP2,
    SOUND_FOOTSTEP3,
    SOUND_FOOTSTEP4,
    SOUND_WADE1,
    SOUND_WADE2,
    SOUND_WADE3,
    SOUND_WADE4,
    SOUND_JUMP,
    SOUND_LAND,
    SOUND_WATERJUMP,
    SOUND_WATERLAND,
    SOUND_EXPLODE,
    SOUND_WATEREXPLODE,
    SOUND_GRENADEBOUNCE,
    SOUND_PIN,
    SOUND_FALLHURT,
    SOUND_PICKUP,
    SOUND_HORN,
    SOUND_SEMISHOOT,
    SOUND_SEMIRELOAD,
    SOUND_SMGSHOOT,
    SOUND_SMGRELOAD,
    SOUND_SHOTGUNSHOOT,
    SOUND_SHOTGUNRELOAD,
    SOUND_COCK,
    SOUND_HITGROUND,
    SOUND_HITPLAYER,
    SOUND_BUILD,
    SOUND_WOOSH,
    SOUND_WHACK,
    SOUND_DEATH,
    SOUND_BEEP1,
    SOUND_BEEP2,
    SOUND_SWITCH,
    SOUND_EMPTY,
    SOUND_INTRO,
    SOUND_DEBRIS,
    SOUND_BOUNCE,
    SOUND_IMPACT,
    SOUND_COUNT
};

enum class sound_place : uint8_t {
    at_position,  // a world position
    local,        // listener-relative: the local player's own actions and the interface
    sticky,       // follows a player from that player's position
};

struct sound_request {
    sound_id id;
    sound_place place = sound_place::at_position;
    int player = -1;       // sticky: the player to follow
    glm::vec3 position{};  // at_position: world space
};

// One message for the server: the packet id and its payload.
struct packet_request {
    uint8_t id;
    std::vector<uint8_t> payload;
};

// A finished line for a text channel (text_channels in world/gamestate.h: chat or kill
// feed), in the colour it is shown in.
struct chat_line_request {
    int channel;
    uint32_t color;
    std::string text;
    float time;  // the game clock when the line arose: it shows for its full time from then
};

struct world_outbox {
    std::vector<sound_request> sounds;
    std::vector<packet_request> packets;
    std::vector<chat_line_request> chat_lines;

    void sound_at(sound_id id, glm::vec3 position) { sounds.push_back({id, sound_place::at_position, -1, position}); }
    void sound_local(sound_id id) { sounds.push_back({id, sound_place::local, -1, {}}); }
    void sound_sticky(sound_id id, int player) { sounds.push_back({id, sound_place::sticky, player, {}}); }
    void chat_line(int channel, uint32_t color, std::string text, float time)
    {
        chat_lines.push_back({channel, color, std::move(text), time});
    }
};
