// Positional sound effects through OpenAL: the audio device, one buffer per effect, the
// playing sources and the listener at the camera. Main thread only (the source list has
// its own lock all the same). Owns the device, the context, every buffer and source.
#pragma once

#include "base/containers.h"
#include "world/outbox.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <glm/vec3.hpp>


struct sound_effect_entry {
    const char* path;  // relative to the working directory
    float max;         // audible range in world units
};

extern const std::array<sound_effect_entry, SOUND_COUNT> sound_effect_table;

// Positions and distances handed to OpenAL are world units times this.
constexpr float SOUND_WORLD_SCALE = 0.6f;
constexpr float SOUND_MIN_DISTANCE = 0.1f;
constexpr uint32_t SOUND_SOURCE_CAPACITY = 256;
// More sources than a device mixes at once; past it the oldest is stopped to make room.
constexpr uint32_t SOUND_SOURCE_LIMIT = 256;

struct sound_wav {
    uint32_t openal_buffer = 0;
    float min = SOUND_MIN_DISTANCE;
    float max = 0.0f;
};

struct sound_src {
    uint32_t openal_handle;
    bool local;        // listener-relative
    int32_t stick_to;  // player id whose position the source follows, -1 for none
    uint32_t serial = 0;  // counts up with every source made: lower is older
};

// False once the device or the context could not be opened; every call below is then a no-op.
extern bool sound_enabled;

// Opens the default device, sets the distance model and the listener gain from the
// volume setting, and loads every effect of sound_effect_table.
void sound_init();


// Plays an effect once: listener-relative when local (the position is ignored), else at
// the world position; stick_to >= 0 makes it follow that player. The caller checks
// sound_enabled first.
void sound_create(bool local, sound_id id, int stick_to, float x, float y, float z);
// Interface sounds and the local player's own actions; checks sound_enabled itself.
void sound_create_local(sound_id id);
// At the player's current position, following the player from then on; checks sound_enabled.
void sound_create_sticky(sound_id id, int player_id);

// Plays every effect the world asked for, then empties the queue; checks sound_enabled itself.
void sound_play_all(std::vector<sound_request>& requests);

// Once per frame: the listener goes to the camera (world position, velocity in world units,
// the two view angles), sticky sources follow their players, finished sources are freed.
void sound_update(glm::vec3 camera_position, glm::vec3 camera_velocity, float camera_rot_x, float camera_rot_y);

// Listener gain = volume / 10; volume is the 0..10 setting.
void sound_set_volume(int volume);

// --- pure pieces, exposed for the tests ---

struct sound_pcm {
    std::vector<int16_t> samples;  // mono
    int sample_rate = 0;
};

// Decodes a RIFF/WAVE or Wave64 file and mixes it down to mono; fatal when the file is
// missing, empty, truncated or not audio.
sound_pcm sound_read_mono(const char* path);

// One channel is taken as it is; from two or more, mono sample k is the average of the
// first two channels of frame k, rounded toward zero.
std::vector<int16_t> sound_mix_to_mono(std::span<const int16_t> interleaved, int channels);

struct sound_source_params {
    float reference_distance;
    float max_distance;
    glm::vec3 position;  // audio space
    bool relative;
};

sound_source_params sound_source_setup(bool local, const sound_wav& wav, glm::vec3 world_position);

struct sound_player_state {
    bool connected;
    glm::vec3 position;  // world units
    glm::vec3 velocity;
};

// What the per-frame source update needs from OpenAL and from the game state.
struct sound_source_backend {
    bool (*stopped)(uint32_t handle);
    void (*destroy)(uint32_t handle);
    void (*place)(uint32_t handle, glm::vec3 position, glm::vec3 velocity);  // audio space
    sound_player_state (*player)(int player_id);
};

// Frees stopped sources and those whose player has gone, and moves the other sticky ones
// to their players. A removal swaps the last record into the hole, which is therefore
// first looked at in the next frame. The caller holds the pool's lock.
void sound_sources_update(object_pool<sound_src>& sources, const sound_source_backend& backend);
// Adds a playing source with the next serial; a pool at SOUND_SOURCE_LIMIT first destroys
// its oldest. The caller holds the pool's lock.
void sound_sources_add(object_pool<sound_src>& sources, sound_src src, const sound_source_backend& backend);
