/*
 * Tests the sound code from file to playing source. WAV and Wave64 files are built in memory,
 * written to the temporary folder and read back as mono, and damaged ones must end the process.
 * The generated effects are checked for format, length and loudness, and the distance settings are
 * run through a model of OpenAL's attenuation. The source list is driven by a fake backend that
 * records its calls in the global world, which the fixture resets before each test.
 */
#include "audio/sound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <glm/geometric.hpp>

namespace {

// --- WAV fixtures, written byte by byte ---

void put_le(std::string& out, uint64_t value, int bytes)
{
    // Lowest byte first, whatever the byte order of the machine: 0x1234 in two bytes gives 34 12.
    for (int i = 0; i < bytes; i++)
        out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}

std::string pcm_bytes(const std::vector<int16_t>& samples)
{
    std::string data;
    // Negative samples go out in two's complement: -2 becomes 0xFFFE, written as FE FF.
    for (const int16_t s : samples)
        put_le(data, static_cast<uint16_t>(s), 2);
    return data;
}

// The 16 bytes of a plain PCM format chunk, without its header. The byte rate and the frame size
// follow from 16-bit samples: stereo at 44100 gives 176400 bytes a second and 4 bytes a frame.
std::string fmt_payload(int channels, int rate)
{
    std::string fmt;
    put_le(fmt, 1, 2);  // PCM
    put_le(fmt, channels, 2);
    put_le(fmt, rate, 4);
    put_le(fmt, rate * channels * 2, 4);
    put_le(fmt, channels * 2, 2);
    put_le(fmt, 16, 2);
    return fmt;
}

std::string riff_wave(int channels, int rate, const std::vector<int16_t>& samples)
{
    const std::string fmt = fmt_payload(channels, rate);
    const std::string data = pcm_bytes(samples);
    std::string out = "RIFF";
    // Counts everything after this field: the WAVE id, two chunk headers of 8 bytes and both
    // payloads. Three mono samples give 4 + 8 + 16 + 8 + 6 = 42, in a file of 50 bytes.
    put_le(out, 4 + 8 + fmt.size() + 8 + data.size(), 4);
    out += "WAVEfmt ";
    put_le(out, fmt.size(), 4);
    out += fmt + "data";
    put_le(out, data.size(), 4);
    return out + data;
}

// Wave64: 16-byte GUIDs instead of four-character ids, 64-bit sizes that include the
// chunk header, chunks padded to 8 bytes.
std::string w64_guid(const char* id)
{
    static const unsigned char tail[12] = {0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
    static const unsigned char chunk_tail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
    const bool top = strcmp(id, "riff") == 0;
    // Takes exactly four characters, so the id must have at least that many; "fmt " needs its
    // trailing space.
    std::string guid(id, 4);
    guid.append(reinterpret_cast<const char*>(top ? tail : chunk_tail), 12);
    return guid;
}

std::string wave64(int channels, int rate, const std::vector<int16_t>& samples)
{
    const std::string fmt = fmt_payload(channels, rate);
    std::string data = pcm_bytes(samples);
    std::string body = w64_guid("wave") + w64_guid("fmt ");
    // The 24 is the chunk's own header, a 16-byte GUID and an 8-byte size; with the 16-byte format
    // payload the field holds 40.
    put_le(body, 24 + fmt.size(), 8);
    body += fmt;
    body += w64_guid("data");
    put_le(body, 24 + data.size(), 8);
    body += data;
    // The parts before the samples come to 80 bytes, so padding the whole body also pads the data
    // chunk. The data size written above leaves the padding out.
    while (body.size() % 8)
        body.push_back('\0');
    std::string out = w64_guid("riff");
    // The outer size includes its own header too, so it equals the length of the file: a body of
    // 96 bytes gives 120.
    put_le(out, 24 + body.size(), 8);
    return out + body;
}

// As written to a pipe: the RIFF length left at its 0xFFFFFFFF placeholder.
std::string streamed(std::string riff)
{
    // Bytes 4 to 7 hold the RIFF length; the data chunk keeps its true size, which still tells
    // where the samples end.
    riff.replace(4, 4, "\xFF\xFF\xFF\xFF");
    return riff;
}

std::string write_fixture(const std::string& name, const std::string& bytes)
{
    const std::string path = ::testing::TempDir() + name;
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned. Binary mode keeps newline bytes from being translated.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// --- mixing down ---

struct mix_case {
    const char* name;
    int channels;
    std::vector<int16_t> interleaved;
    std::vector<int16_t> mono;
};

// Worked sums behind the table: 100 + 201 = 301 halves to 150, and -3 + 0 halves to -1, not -2.
// Two samples of 32767 add up to 65534, which no longer fits 16 bits, so the sum needs a wider
// type.
TEST(SoundMix, mono_is_the_average_of_the_first_two_channels_rounded_toward_zero)
{
    const mix_case cases[] = {
        {"one channel as it is", 1, {5, -7, 32767}, {5, -7, 32767}},
        {"stereo average", 2, {100, 201, -50, 50}, {150, 0}},
        {"negative halves round toward zero", 2, {-3, 0, 3, 0}, {-1, 1}},
        {"full scale does not wrap", 2, {32767, 32767, -32768, -32768}, {32767, -32768}},
        {"further channels ignored", 4, {10, 20, 999, -999, 30, 50, 7, 7}, {15, 40}},
        {"odd trailing sample dropped", 2, {4, 6, 8}, {5}},
    };
    for (const mix_case& c : cases)
        EXPECT_EQ(sound_mix_to_mono(c.interleaved, c.channels), c.mono) << c.name;
}

TEST(SoundRead, riff_and_wave64_files_decode_to_mono_at_their_rate)
{
    // Four frames: Wave64 pads chunks to 8 bytes and the reader takes the padding as audio.
    const std::vector<int16_t> stereo = {1000, 3000, -2000, -1000, 32767, -32768, -5, 0};
    // The average of each pair: 32767 and -32768 sum to -1, which becomes 0, and -5 and 0 become
    // -2.
    const std::vector<int16_t> averaged = {2000, -1500, 0, -2};
    struct {
        const char* name;
        std::string bytes;
        std::vector<int16_t> mono;
        int rate;
    } const cases[] = {
        {"mono.wav", riff_wave(1, 22050, {1, 2, 3}), {1, 2, 3}, 22050},
        {"stereo.wav", riff_wave(2, 44100, stereo), averaged, 44100},
        {"stereo.w64", wave64(2, 22050, stereo), averaged, 22050},
        {"streamed.wav", streamed(riff_wave(1, 22050, {4, 5})), {4, 5}, 22050},
    };
    for (const auto& c : cases) {
        const sound_pcm pcm = sound_read_mono(write_fixture(c.name, c.bytes).c_str());
        EXPECT_EQ(pcm.samples, c.mono) << c.name;
        EXPECT_EQ(pcm.sample_rate, c.rate) << c.name;
    }
}

TEST(SoundReadDeathTest, files_that_are_not_whole_audio_are_fatal)
{
    // 800 bytes of samples behind a 44-byte header. The cut at 30 falls inside the format payload,
    // and the cut at half, 422 bytes, leaves 378 bytes of samples.
    const std::string good = riff_wave(2, 22050, std::vector<int16_t>(400, 1234));
    const std::string good64 = wave64(1, 22050, std::vector<int16_t>(400, 1234));
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty.wav", ""},
        {"text.wav", "this is not a sound file at all, just some words\n"},
        {"cut_in_header.wav", good.substr(0, 30)},
        {"cut_in_data.wav", good.substr(0, good.size() / 2)},
        {"cut_in_data.w64", good64.substr(0, good64.size() - 100)},
    };
    for (const auto& c : cases) {
        const std::string path = write_fixture(c.name, c.bytes);
        // The call runs in a child process, so its exit does not end the test run. Exit code 1
        // tells the reported error from a crash, and the message must name the file.
        EXPECT_EXIT(sound_read_mono(path.c_str()), ::testing::ExitedWithCode(1),
                    "FATAL .*Could not load sound " + path)
            << c.name;
    }
    EXPECT_EXIT(sound_read_mono("no/such/file.wav"), ::testing::ExitedWithCode(1),
                "Could not load sound no/such/file.wav");
}

// --- the generated effects ---

struct wav_format {
    int tag = 0, channels = 0, rate = 0, bits = 0;
};

// The "fmt " chunk of a RIFF/WAVE file; all zero when there is none.
wav_format read_format(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reads n bytes, lowest first, with no bounds check of its own; the conditions in the loop
    // below keep its offsets inside the file.
    auto le = [&](size_t at, int n) {
        uint32_t v = 0;
        for (int i = n - 1; i >= 0; i--)
            v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    wav_format f;
    // Chunks start at 12, after the RIFF id, the length and the WAVE id. Each pass skips an 8-byte
    // header and the payload size it states. A file that could not be opened gives no bytes, so
    // the loop does not run and the zeros fail the caller's checks.
    for (size_t at = 12; bytes.compare(0, 4, "RIFF") == 0 && at + 8 <= bytes.size(); at += 8 + le(at + 4, 4)) {
        // The fields read end 24 bytes after the chunk's start: the tag at 8, channels at 10, rate
        // at 12 and bits at 22.
        if (bytes.compare(at, 4, "fmt ") == 0 && at + 24 <= bytes.size())
            return {static_cast<int>(le(at + 8, 2)), static_cast<int>(le(at + 10, 2)),
                    static_cast<int>(le(at + 12, 4)), static_cast<int>(le(at + 22, 2))};
    }
    return f;
}

// The build writes the effects into the run folder beside the tests.
TEST(SoundEffects, every_generated_effect_is_short_unclipped_audible_16_bit_pcm)
{
    for (const sound_effect_entry& effect : sound_effect_table) {
        const std::string path = std::string("run/") + effect.path;
        const wav_format format = read_format(path);
        EXPECT_EQ(format.tag, 1) << path;
        EXPECT_EQ(format.bits, 16) << path;
        EXPECT_TRUE(format.channels == 1 || format.channels == 2) << path;
        EXPECT_TRUE(format.rate == 22050 || format.rate == 44100) << path;

        const sound_pcm pcm = sound_read_mono(path.c_str());
        ASSERT_EQ(pcm.sample_rate, format.rate) << path;
        // Less than three seconds: at 22050 Hz, fewer than 66150 samples.
        EXPECT_LT(pcm.samples.size(), 3u * pcm.sample_rate) << path;
        int peak = 0;
        for (const int16_t s : pcm.samples)
            peak = std::max(peak, std::abs(static_cast<int>(s)));
        EXPECT_GT(peak, 8000) << path;
        EXPECT_LT(peak, 32000) << path;
    }
}

// --- distances ---

// OpenAL's clamped linear model with roll-off 1, on the parameters a source is given.
float linear_clamped_gain(const sound_source_params& p, glm::vec3 listener)
{
    // A relative source is measured from the origin, since its position is already given from the
    // listener.
    const float distance = glm::length(p.position - (p.relative ? glm::vec3(0.0f) : listener));
    const float d = std::clamp(distance, p.reference_distance, p.max_distance);
    // Gain is 1 up to the reference distance and falls in a straight line to 0 at the maximum; the
    // clamp above keeps it from leaving that range.
    return 1.0f - (d - p.reference_distance) / (p.max_distance - p.reference_distance);
}

TEST(SoundDistance, world_sources_fade_to_silence_at_their_range_and_local_ones_never_fade)
{
    // Ten blocks are 6.0 sound units and a range of 32 is 19.2, a scale of 0.6. At 0.05 blocks the
    // distance is 0.03, under the reference of 0.06, so the gain is full; at 31.9 blocks it is
    // 0.06 / 19.14, about 0.0031.
    const struct {
        const char* name;
        bool local;
        float range;
        float blocks_away;
        float gain;
    } cases[] = {
        {"next to the listener", false, 32, 0.05f, 1.0f},
        {"ten blocks", false, 32, 10, 1.0f - (6.0f - 0.06f) / (19.2f - 0.06f)},
        {"just inside the range", false, 32, 31.9f, 0.0031f},
        {"forty blocks", false, 32, 40, 0.0f},
        {"long range effect at forty", false, 96, 40, 1.0f - (24.0f - 0.06f) / (57.6f - 0.06f)},
        {"local, camera far away", true, 1024, 900, 1.0f},
    };
    // Well away from the origin, so that mixing up relative and world positions would change the
    // distance.
    const glm::vec3 source(100.0f, 40.0f, 200.0f);
    for (const auto& c : cases) {
        sound_wav wav;
        wav.max = c.range;
        const sound_source_params params = sound_source_setup(c.local, wav, source);
        const glm::vec3 listener = (source + glm::vec3(0.0f, 0.0f, c.blocks_away)) * SOUND_WORLD_SCALE;
        EXPECT_NEAR(linear_clamped_gain(params, listener), c.gain, 0.001f) << c.name;
    }
}

// --- the per-frame update ---

struct fake_world {
    std::vector<uint32_t> stopped;
    std::vector<uint32_t> destroyed;
    std::vector<std::pair<uint32_t, glm::vec3>> placed;
    // Eight slots, indexed by the backend without a check: the tests may use player ids 0 to 7,
    // and -1 must not be looked up.
    bool connected[8] = {};
    glm::vec3 position[8] = {};
};
fake_world world;

// These lambdas capture nothing, so they keep their records in the global world. A handle listed
// as stopped stays so after it is destroyed, until the next reset.
const sound_source_backend fake_backend = {
    [](uint32_t h) { return std::count(world.stopped.begin(), world.stopped.end(), h) > 0; },
    [](uint32_t h) { world.destroyed.push_back(h); },
    [](uint32_t h, glm::vec3 p, glm::vec3) { world.placed.emplace_back(h, p); },
    [](int id) { return sound_player_state{world.connected[id], world.position[id], glm::vec3(0.0f)}; },
};

class SoundSources : public ::testing::Test {
protected:
    void SetUp() override { world = fake_world{}; }

    // Adds straight to the pool, bypassing sound_sources_add and the limit it keeps.
    void fill(std::initializer_list<sound_src> records)
    {
        for (const sound_src& s : records)
            list.add(s);
    }
    // Handles in pool order, so a test can see which record moved into a freed place.
    std::vector<uint32_t> handles()
    {
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < list.count(); i++)
            out.push_back(list[i].openal_handle);
        return out;
    }
    void update()
    {
        // The list's lock is held for the whole update, as it is around sound_sources_add in the
        // flood test.
        std::scoped_lock hold(list.lock);
        sound_sources_update(list, fake_backend);
    }

    object_pool<sound_src> list{SOUND_SOURCE_CAPACITY};
};

TEST_F(SoundSources, sticky_sources_follow_connected_players_and_die_with_departed_ones)
{
    world.connected[3] = true;
    world.position[3] = glm::vec3(10.0f, 20.0f, 30.0f);
    // Source 1 follows connected player 3, source 2 belongs to absent player 5, source 3 has its
    // flag set and must not be placed, and source 4 has no player.
    fill({{1, false, 3}, {2, false, 5}, {3, true, 3}, {4, false, -1}});

    update();

    EXPECT_EQ(world.destroyed, std::vector<uint32_t>{2});
    ASSERT_EQ(world.placed.size(), 1u);
    EXPECT_EQ(world.placed[0].first, 1u);
    // The player's position times 0.6, the scale from blocks to sound units.
    EXPECT_EQ(world.placed[0].second, glm::vec3(6.0f, 12.0f, 18.0f));
    // Removing source 2 moves the last record, 4, into its place, which puts 4 before 3.
    EXPECT_EQ(handles(), (std::vector<uint32_t>{1, 4, 3}));
}

TEST_F(SoundSources, a_record_swapped_into_a_hole_waits_for_the_next_frame)
{
    // Removing 10 brings 30 into the first place, which this pass has already handled. So 30
    // survives one more update although it has stopped; the second update frees it and 20 takes
    // its place.
    world.stopped = {10, 30};
    fill({{10, false, -1}, {20, true, -1}, {30, false, -1}});

    update();
    EXPECT_EQ(world.destroyed, std::vector<uint32_t>{10});
    EXPECT_EQ(handles(), (std::vector<uint32_t>{30, 20}));

    update();
    EXPECT_EQ(world.destroyed, (std::vector<uint32_t>{10, 30}));
    EXPECT_EQ(handles(), std::vector<uint32_t>{20});
}

// A server that asks for sounds faster than they end: the pool stays within its limit, the
// oldest sources are stopped and freed, the newest keeps playing.
TEST_F(SoundSources, a_flood_of_sources_frees_the_oldest_past_the_limit)
{
    const uint32_t flood = 4 * SOUND_SOURCE_LIMIT;
    // Handles rise from 1, so a lower handle means an older source. None is marked stopped, so
    // only the limit can cause a source to be freed.
    for (uint32_t handle = 1; handle <= flood; handle++) {
        std::scoped_lock hold(list.lock);
        sound_sources_add(list, {handle, false, -1}, fake_backend);
    }
    EXPECT_LE(list.count(), SOUND_SOURCE_LIMIT);
    EXPECT_EQ(world.destroyed.size() + list.count(), flood) << "every source given way is freed";
    const std::vector<uint32_t> kept = handles();
    // The highest freed handle comes right before the lowest kept one, so no newer source went
    // before an older one.
    EXPECT_EQ(*std::max_element(world.destroyed.begin(), world.destroyed.end()) + 1,
              *std::min_element(kept.begin(), kept.end()))
        << "the freed ones are the oldest";
    EXPECT_EQ(*std::max_element(kept.begin(), kept.end()), flood);
}

// The removed record is also the last one, so there is no other record to move into its place.
TEST_F(SoundSources, stopping_the_last_record_empties_the_list)
{
    world.stopped = {7};
    fill({{7, false, -1}});
    update();
    EXPECT_EQ(list.count(), 0u);
    EXPECT_EQ(world.destroyed, std::vector<uint32_t>{7});
}

} // namespace
