// A small synthesis kit for the game's sound effects: layers (filtered noise bursts,
// swept tones, bells, resonant clicks, bubbles) summed into a clip, then cleaned up and
// written as 16-bit PCM. Deterministic: every random layer takes its own seed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct clip {
    int rate;
    std::vector<std::vector<float>> channels;  // one or two, all the same length

    clip(int sample_rate, float seconds, int channel_count = 1);
    std::vector<float>& mono() { return channels[0]; }
};

struct envelope {
    float attack;  // seconds of linear rise
    float decay;   // time constant of the exponential fall after the attack (or the hold)
    float hold = 0.0f;  // seconds at full level between attack and decay
};

enum class wave_shape { sine, saw, triangle };

struct tone_layer {
    float start;
    float length;
    float freq_from;
    float freq_to;  // exponential sweep over the length
    envelope env;
    float gain;
    wave_shape shape = wave_shape::sine;
    float vibrato_hz = 0.0f;
    float vibrato_depth = 0.0f;  // fraction of the frequency
};

// Noise through a band that may sweep: a two-pole high-pass at low_cut and a two-pole
// low-pass at high_cut, both moving exponentially from their _from to their _to values.
struct noise_layer {
    float start;
    float length;
    envelope env;
    float gain;
    float low_cut_from, low_cut_to;
    float high_cut_from, high_cut_to;
    uint32_t seed;
};

void add_tone(std::vector<float>& out, int rate, const tone_layer& t);
void add_noise(std::vector<float>& out, int rate, const noise_layer& n);

// A struck object: inharmonic partials at freq x ratio, each with its own decay.
struct partial {
    float ratio;
    float gain;
    float decay;
};
void add_bell(std::vector<float>& out, int rate, float start, float freq, const std::vector<partial>& partials,
              float gain);

// A mechanical click: a short contact noise and a mode ringing at freq with quality q.
void add_click(std::vector<float>& out, int rate, float start, float freq, float q, float gain, uint32_t seed);

// Air bubbles: count short rising sine chirps scattered over [start, start + length).
void add_bubbles(std::vector<float>& out, int rate, float start, float length, int count, float freq_low,
                 float freq_high, float gain, uint32_t seed);

// Gravel and crumbs: count resonant clicks whose density and level fall over the length.
void add_grains(std::vector<float>& out, int rate, float start, float length, int count, float freq_low,
                float freq_high, float gain, uint32_t seed);

// Adds source through parallel band-pass resonators (vowel formants, body resonances).
struct formant {
    float freq;
    float q;
    float gain;
};
void add_formants(std::vector<float>& out, int rate, const std::vector<float>& source,
                  const std::vector<formant>& formants);

// Two-pole low-pass in place.
void low_pass(std::vector<float>& samples, int rate, float cutoff);

// Removes DC, fades the last milliseconds out and scales the loudest sample to peak
// (below 1, so nothing clips).
void clip_finish(clip& c, float peak);

// Writes 16-bit PCM WAV; false when the file cannot be written.
bool clip_write(const clip& c, const std::string& path);
