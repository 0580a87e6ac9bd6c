/*
 * Decodes the game's sound effects at start-up and plays them through OpenAL. sound_init opens the
 * device and fills one buffer per effect; after that every played sound gets a source of its own
 * that refers to its effect's buffer and is recorded in a shared pool once it plays. The frame
 * loop's sound_update moves the listener to the camera, then walks the pool to move the sounds
 * that follow a player and to delete those that are over. Without a device or context
 * sound_enabled is cleared, and later requests to play return without touching OpenAL.
 */
#include "audio/sound.h"

#include "base/config.h"
#include "world/gamestate.h"
#include "base/log.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

// Starts true so that sound_init can load; sound_init clears it when the device or its context
// cannot be had.
bool sound_enabled = true;

// The row order is the sound_id order: sound_init fills effects row by row and sound_create
// indexes it by id, so a row out of place plays the wrong sound. The number is the distance in
// world units at which the effect has faded out.
const std::array<sound_effect_entry, SOUND_COUNT> sound_effect_table = {{
    {"wav/footstep1.wav", 32},   {"wav/footstep2.wav", 32},     {"wav/footstep3.wav", 32},
    {"wav/footstep4.wav", 32},   {"wav/wade1.wav", 32},         {"wav/wade2.wav", 32},
    {"wav/wade3.wav", 32},       {"wav/wade4.wav", 32},         {"wav/jump.wav", 32},
    {"wav/land.wav", 32},        {"wav/waterjump.wav", 32},     {"wav/waterland.wav", 32},
    {"wav/explode.wav", 53},     {"wav/waterexplode.wav", 53},  {"wav/grenadebounce.wav", 48},
    {"wav/pin.wav", 48},         {"wav/fallhurt.wav", 32},      {"wav/pickup.wav", 1024},
    {"wav/horn.wav", 1024},      {"wav/semishoot.wav", 96},     {"wav/semireload.wav", 16},
    {"wav/smgshoot.wav", 96},    {"wav/smgreload.wav", 16},     {"wav/shotgunshoot.wav", 96},
    {"wav/shotgunreload.wav", 16}, {"wav/cock.wav", 16},        {"wav/hitground.wav", 32},
    {"wav/hitplayer.wav", 32},   {"wav/build.wav", 32},         {"wav/woosh.wav", 32},
    {"wav/whack.wav", 32},       {"wav/death.wav", 24},         {"wav/beep1.wav", 1024},
    {"wav/beep2.wav", 1024},     {"wav/switch.wav", 1024},      {"wav/empty.wav", 1024},
    {"wav/intro.wav", 1024},     {"wav/debris.wav", 53},        {"wav/bounce.wav", 32},
    {"wav/impact.wav", 53},
}};

namespace {

// Listener-relative sources sit on the listener; their range only has to exceed zero.
constexpr float SOUND_LOCAL_MAX_DISTANCE = 2048.0f;

struct device_closer {
    void operator()(ALCdevice* device) const { alcCloseDevice(device); }
};
// OpenAL refuses to destroy a context that is still current, so it is released first.
struct context_destroyer {
    void operator()(ALCcontext* context) const
    {
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(context);
    }
};
struct sndfile_closer {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

// The context is declared after the device so that it is destroyed first at exit. Closing
// the device is also what lets a recording backend finish its output file.
std::unique_ptr<ALCdevice, device_closer> audio_device;
std::unique_ptr<ALCcontext, context_destroyer> audio_context;

// Filled once by sound_init and only read afterwards; sources refer to these buffers by handle, so
// many can play the same effect at once.
std::array<sound_wav, SOUND_COUNT> effects;

// Holds the sources that were started and not yet deleted. Its lock is taken by
// sources_add_playing and sound_update, not by the list functions they call.
object_pool<sound_src> sources(SOUND_SOURCE_CAPACITY);

// Positions, velocities and fade distances must all be scaled by the same factor, or the distance
// model would compare unlike units.
glm::vec3 to_audio(glm::vec3 world) { return world * SOUND_WORLD_SCALE; }

} // namespace

// --- decoding ---

namespace {

[[noreturn]] void load_failed(const char* path)
{
    log_fatal("Could not load sound %s", path);
    std::exit(1);
}

// Starts at the last, most significant byte and shifts the others in below it: 24 08 00 00 (hex)
// gives 0x0824, or 2084. A count above 8 would push bytes out of the result.
uint64_t read_le(const unsigned char* bytes, int count)
{
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; i--)
        value = value << 8 | bytes[i];
    return value;
}

// The reader quietly shortens a data chunk that runs past the end of the file, so a cut
// file is caught here: the container's own length field must fit in the file. RIFF counts
// the bytes after its 8-byte header; Wave64 counts the whole file in 64 bits after its
// 16-byte "riff" GUID.
bool container_truncated(const char* path)
{
    // A file that cannot be opened or measured counts as truncated, which sends it down the same
    // fatal path in sound_read_mono.
    std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(path, "rb"), fclose);
    if (!file)
        return true;
    unsigned char header[24];
    const size_t got = fread(header, 1, sizeof header, file.get());
    if (fseek(file.get(), 0, SEEK_END) != 0)
        return true;
    const long length = ftell(file.get());
    if (length < 0)
        return true;
    // Stays 0 for any other header, which passes here and is left to the format check after
    // sf_open. The sum is done in 64 bits, so adding 8 to a large 32-bit length cannot wrap.
    uint64_t declared = 0;
    // Writers that stream to a pipe cannot come back to fill in the length and leave
    // 0xFFFFFFFF there: such a file has no declared length.
    if (got >= 8 && memcmp(header, "RIFF", 4) == 0 && read_le(header + 4, 4) != 0xFFFFFFFFu)
        declared = read_le(header + 4, 4) + 8;
    else if (got == sizeof header && memcmp(header, "riff", 4) == 0)
        declared = read_le(header + 16, 8);
    // Only a file shorter than it declares is refused; extra bytes after the container are
    // allowed.
    return declared > static_cast<uint64_t>(length);
}

// The format value also carries the sample encoding and byte order, so the mask has to strip those
// before the comparison.
bool accepted_container(int format)
{
    const int container = format & SF_FORMAT_TYPEMASK;
    return container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX || container == SF_FORMAT_W64;
}

} // namespace

// Averages the first two channels of each frame and ignores further ones. The sum is taken in int,
// so two samples of 32767 give 32767 instead of overflowing; the division rounds toward zero, so
// -3 and 0 give -1. The channel count must be at least 1, which sound_read_mono checks.
std::vector<int16_t> sound_mix_to_mono(std::span<const int16_t> interleaved, int channels)
{
    if (channels == 1)
        return {interleaved.begin(), interleaved.end()};
    const size_t frames = interleaved.size() / channels;
    std::vector<int16_t> mono(frames);
    for (size_t k = 0; k < frames; k++) {
        const int left = interleaved[k * channels];
        const int right = interleaved[k * channels + 1];
        mono[k] = static_cast<int16_t>((left + right) / 2);
    }
    return mono;
}

sound_pcm sound_read_mono(const char* path)
{
    if (container_truncated(path))
        load_failed(path);
    // libsndfile wants the format field zero when it opens a file for reading.
    SF_INFO info{};
    std::unique_ptr<SNDFILE, sndfile_closer> file(sf_open(path, SFM_READ, &info));
    if (!file || !accepted_container(info.format) || info.channels < 1 || info.samplerate < 1)
        load_failed(path);

    // Frames hold one sample per channel: 1000 stereo frames need room for 2000 samples. The read
    // below counts in frames, and a short read is fatal.
    std::vector<int16_t> interleaved(static_cast<size_t>(info.frames) * info.channels);
    if (sf_readf_short(file.get(), interleaved.data(), info.frames) != info.frames)
        load_failed(path);

    sound_pcm pcm;
    pcm.samples = sound_mix_to_mono(interleaved, info.channels);
    pcm.sample_rate = info.samplerate;
    return pcm;
}

// --- sources ---

sound_source_params sound_source_setup(bool local, const sound_wav& wav, glm::vec3 world_position)
{
    // A relative source at the origin is at distance zero from the listener, so it plays at full
    // gain wherever the camera goes.
    if (local)
        return {0.0f, SOUND_LOCAL_MAX_DISTANCE, glm::vec3(0.0f), true};
    return {wav.min * SOUND_WORLD_SCALE, wav.max * SOUND_WORLD_SCALE, to_audio(world_position), false};
}

// The listener's "at" vector: the camera's view direction.
static glm::vec3 sound_listener_direction(float camera_rot_x, float camera_rot_y)
{
    // A unit vector, with camera_rot_x measured from straight up: a quarter turn there and a
    // camera_rot_y of 0 look along (0, 0, 1).
    return {std::sin(camera_rot_x) * std::sin(camera_rot_y), std::cos(camera_rot_x),
            std::sin(camera_rot_x) * std::cos(camera_rot_y)};
}

// The caller holds the list's lock. A source goes when it has stopped playing or when the player
// it follows has disconnected, even in mid-sound.
void sound_sources_update(object_pool<sound_src>& list, const sound_source_backend& backend)
{
    for (uint32_t i = 0; i < list.count(); i++) {
        const sound_src src = list[i];
        bool finished = backend.stopped(src.openal_handle);
        // A negative stick_to follows nobody, so such a source stays where sound_create put it. A
        // local one tied to a player is still dropped on disconnect but never moved, since its
        // position is relative to the listener.
        if (!finished && src.stick_to >= 0) {
            const sound_player_state player = backend.player(src.stick_to);
            if (!player.connected)
                finished = true;
            else if (!src.local)
                backend.place(src.openal_handle, to_audio(player.position), to_audio(player.velocity));
        }
        if (finished) {
            backend.destroy(src.openal_handle);
            list.remove(i);
        }
    }
}

// The caller holds the list's lock, which also guards the counter. Serials rise with each sound so
// that the comparison can order sources by age when the limit is reached; the callback deletes the
// evicted source, whose handle would otherwise leak.
void sound_sources_add(object_pool<sound_src>& list, sound_src src, const sound_source_backend& backend)
{
    static uint32_t next_serial = 0;
    src.serial = ++next_serial;
    list.add_bounded(
        src, SOUND_SOURCE_LIMIT, [](const sound_src& a, const sound_src& b) { return a.serial < b.serial; },
        [&backend](sound_src& evicted) { backend.destroy(evicted.openal_handle); });
}

namespace {

sound_player_state game_player(int player_id)
{
    // An id outside the table reads as a disconnected player, so the next update ends a sound tied
    // to an id past the last slot.
    if (player_id < 0 || player_id >= PLAYER_COUNT)
        return {false, glm::vec3(0.0f), glm::vec3(0.0f)};
    const player_record& player = players[player_id];
    return {player.connected != 0, player.position, player.velocity};
}

bool openal_stopped(uint32_t handle)
{
    // If the query fails, the preset value stands and the source is treated as finished.
    ALint state = AL_STOPPED;
    alGetSourcei(handle, AL_SOURCE_STATE, &state);
    return state == AL_STOPPED;
}

void openal_destroy(uint32_t handle)
{
    alDeleteSources(1, &handle);
}

void openal_place(uint32_t handle, glm::vec3 position, glm::vec3 velocity)
{
    alSource3f(handle, AL_POSITION, position.x, position.y, position.z);
    alSource3f(handle, AL_VELOCITY, velocity.x, velocity.y, velocity.z);
}

const sound_source_backend openal_backend = {openal_stopped, openal_destroy, openal_place, game_player};

void sources_add_playing(sound_src src)
{
    std::scoped_lock hold(sources.lock);
    sound_sources_add(sources, src, openal_backend);
}

} // namespace

void sound_create(bool local, sound_id id, int stick_to, float x, float y, float z)
{
    if (!sound_enabled)
        return;
    const sound_wav& wav = effects[id];
    // Clears any error left by earlier calls, so that the check below speaks only for
    // alGenSources.
    alGetError();
    ALuint handle = 0;
    alGenSources(1, &handle);
    if (alGetError() != AL_NO_ERROR)
        return;

    const sound_source_params params = sound_source_setup(local, wav, glm::vec3(x, y, z));
    alSourcef(handle, AL_PITCH, 1.0f);
    alSourcef(handle, AL_GAIN, 1.0f);
    alSourcef(handle, AL_REFERENCE_DISTANCE, params.reference_distance);
    alSourcef(handle, AL_MAX_DISTANCE, params.max_distance);
    openal_place(handle, params.position, glm::vec3(0.0f));
    alSourcei(handle, AL_SOURCE_RELATIVE, params.relative ? AL_TRUE : AL_FALSE);
    alSourcei(handle, AL_LOOPING, AL_FALSE);
    alSourcei(handle, AL_BUFFER, static_cast<ALint>(wav.openal_buffer));
    alSourcePlay(handle);
    // OpenAL keeps the first error until it is read, so this one check covers the whole set-up
    // since the source was made. A failed sound is dropped before it reaches the pool.
    if (alGetError() != AL_NO_ERROR) {
        alDeleteSources(1, &handle);
        return;
    }
    sources_add_playing({handle, local, stick_to});
}

void sound_create_local(sound_id id)
{
    if (sound_enabled)
        sound_create(true, id, -1, 0.0f, 0.0f, 0.0f);
}

// Starts the sound where the player is now; sound_update then keeps it on the player and gives it
// the player's velocity.
void sound_create_sticky(sound_id id, int player_id)
{
    if (!sound_enabled)
        return;
    const glm::vec3 at = game_player(player_id).position;
    sound_create(false, id, player_id, at.x, at.y, at.z);
}

static void sound_play(const sound_request& request)
{
    if (!sound_enabled)
        return;
    switch (request.place) {
    case sound_place::local:
        sound_create_local(request.id);
        break;
    case sound_place::sticky:
        sound_create_sticky(request.id, request.player);
        break;
    case sound_place::at_position:
        sound_create(false, request.id, -1, request.position.x, request.position.y, request.position.z);
        break;
    }
}

void sound_play_all(std::vector<sound_request>& requests)
{
    for (const sound_request& request : requests)
        sound_play(request);
    // Cleared even when sound is off, so that requests do not pile up.
    requests.clear();
}

void sound_update(glm::vec3 camera_position, glm::vec3 camera_velocity, float camera_rot_x, float camera_rot_y)
{
    if (!sound_enabled)
        return;
    const glm::vec3 position = to_audio(camera_position);
    const glm::vec3 velocity = to_audio(camera_velocity);
    const glm::vec3 at = sound_listener_direction(camera_rot_x, camera_rot_y);
    // OpenAL takes the view direction first and the up vector after it.
    const float orientation[6] = {at.x, at.y, at.z, 0.0f, 1.0f, 0.0f};
    alListener3f(AL_POSITION, position.x, position.y, position.z);
    alListener3f(AL_VELOCITY, velocity.x, velocity.y, velocity.z);
    alListenerfv(AL_ORIENTATION, orientation);

    std::scoped_lock hold(sources.lock);
    sound_sources_update(sources, openal_backend);
}

void sound_set_volume(int volume)
{
    // Volume 10 is full gain and 5 is half.
    if (sound_enabled)
        alListenerf(AL_GAIN, static_cast<float>(volume) / 10.0f);
}

// --- device and buffers ---

// Decodes path and fills wav's buffer with it as 16-bit mono; a file that cannot be
// decoded is fatal ("Could not load sound %s", exit 1).
static void sound_load(sound_wav& wav, const char* path, float max)
{
    if (!sound_enabled)
        return;
    const sound_pcm pcm = sound_read_mono(path);
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    // The size is in bytes, two per sample. OpenAL copies the data, so the decoded samples may go
    // when this function returns.
    alBufferData(buffer, AL_FORMAT_MONO16, pcm.samples.data(), static_cast<ALsizei>(pcm.samples.size() * 2),
                 pcm.sample_rate);
    wav.openal_buffer = buffer;
    wav.min = SOUND_MIN_DISTANCE;
    wav.max = max;
}

void sound_init()
{
    audio_device.reset(alcOpenDevice(nullptr));
    if (!audio_device) {
        sound_enabled = false;
        log_warn("Could not open sound device!");
        return;
    }
    audio_context.reset(alcCreateContext(audio_device.get(), nullptr));
    if (!audio_context || !alcMakeContextCurrent(audio_context.get())) {
        sound_enabled = false;
        log_warn("Could not enter sound device context!");
        return;
    }
    // Full gain up to the reference distance, then a straight fall to silence at the maximum,
    // which is why each effect carries both. This and the calls below need the context to be
    // current.
    alDistanceModel(AL_LINEAR_DISTANCE_CLAMPED);
    sound_set_volume(settings.volume);
    for (size_t i = 0; i < effects.size(); i++)
        sound_load(effects[i], sound_effect_table[i].path, sound_effect_table[i].max);
}
