/*
 * Generators add layers into float sample buffers, and a finished clip is then levelled and saved
 * as a 16-bit WAV. Layers mix by addition, so they may overlap and exceed 1 freely until
 * clip_finish scales the result, which must happen after the last layer and before clip_write.
 * Bells and bubbles are built from add_tone, grains from add_click. Each random generator seeds
 * its own noise source, so no state passes between calls and an effect depends on its arguments
 * alone.
 */
#include "synth.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr float TWO_PI = 2.0f * std::numbers::pi_v<float>;

// xorshift32: the same seed always gives the same effect.
struct noise_source {
    uint32_t state;
    // Xorshift never leaves state zero, which would yield a constant, so a zero seed is replaced.
    explicit noise_source(uint32_t seed) : state(seed ? seed : 0x9E3779B9u) {}
    float uniform()  // 0 .. 1
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // The top 24 bits fit a float exactly, so the result stays below 1.
        return static_cast<float>(state >> 8) / 16777216.0f;
    }
    float bipolar() { return uniform() * 2.0f - 1.0f; }
};

// Linear rise, flat hold, then exponential fall with decay as its time constant. A zero attack
// skips the division, since t is not below it.
float envelope_at(const envelope& e, float t)
{
    if (t < e.attack)
        return t / e.attack;
    t -= e.attack;
    if (t < e.hold)
        return 1.0f;
    return std::exp(-(t - e.hold) / e.decay);
}

// Moves by equal ratios in equal times, as pitch is heard: 400 to 100 is at 200 halfway. Both ends
// must be positive.
float sweep(float from, float to, float fraction)
{
    return from * std::pow(to / from, fraction);
}

float one_pole_coefficient(float cutoff, int rate)
{
    // The cutoff is capped below half the rate. For example, 2500 Hz at 44100 gives about 0.30.
    return 1.0f - std::exp(-TWO_PI * std::min(cutoff, 0.45f * rate) / rate);
}

// Expects phase in 0 to 1 and returns -1 to 1; the triangle starts at -1 and peaks at 0.5.
float shape_at(wave_shape shape, float phase)
{
    switch (shape) {
    case wave_shape::saw:
        return 2.0f * phase - 1.0f;
    case wave_shape::triangle:
        return 1.0f - 4.0f * std::abs(phase - 0.5f);
    case wave_shape::sine:
        break;
    }
    return std::sin(TWO_PI * phase);
}

// Band-pass biquad with 0 dB gain at its centre (the audio-EQ cookbook's form).
struct resonator {
    // The middle input coefficient is zero in this form, so b1 is left out.
    float b0, b2, a1, a2;
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    resonator(float freq, float q, int rate)
    {
        const float w0 = TWO_PI * std::min(freq, 0.45f * rate) / rate;
        const float alpha = std::sin(w0) / (2.0f * q);
        const float a0 = 1.0f + alpha;
        b0 = alpha / a0;
        b2 = -alpha / a0;
        a1 = -2.0f * std::cos(w0) / a0;
        a2 = (1.0f - alpha) / a0;
    }
    float step(float x)
    {
        const float y = b0 * x + b2 * x2 - a1 * y1 - a2 * y2;
        // The older value must be moved before the newer one overwrites it.
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Index range of [start, start + length) inside out, clipped to its end.
std::pair<size_t, size_t> span_of(const std::vector<float>& out, int rate, float start, float length)
{
    // Negative times are raised to zero first, because converting a negative float to size_t is
    // undefined.
    const size_t first = std::min(out.size(), static_cast<size_t>(std::max(0.0f, start) * rate));
    const size_t last = std::min(out.size(), static_cast<size_t>(std::max(0.0f, start + length) * rate));
    return {first, last};
}

} // namespace

// Channels start as silence, which the adding generators depend on.
clip::clip(int sample_rate, float seconds, int channel_count)
    : rate(sample_rate), channels(channel_count, std::vector<float>(static_cast<size_t>(seconds * sample_rate)))
{
}

void add_tone(std::vector<float>& out, int rate, const tone_layer& t)
{
    const auto [first, last] = span_of(out, rate, t.start, t.length);
    float phase = 0.0f;
    for (size_t i = first; i < last; i++) {
        const float time = static_cast<float>(i - first) / rate;
        // The fraction uses the full length, so a layer cut off by the buffer keeps its sweep
        // speed.
        float freq = sweep(t.freq_from, t.freq_to, time / t.length);
        freq *= 1.0f + t.vibrato_depth * std::sin(TWO_PI * t.vibrato_hz * time);
        out[i] += t.gain * envelope_at(t.env, time) * shape_at(t.shape, phase);
        // Phase is accumulated, since computing it as freq * time would jump whenever the
        // frequency changes. Wrapping keeps it in shape_at's range.
        phase += freq / rate;
        phase -= std::floor(phase);
    }
}

void add_noise(std::vector<float>& out, int rate, const noise_layer& n)
{
    const auto [first, last] = span_of(out, rate, n.start, n.length);
    noise_source noise(n.seed);
    float low1 = 0, low2 = 0, high1 = 0, high2 = 0;
    for (size_t i = first; i < last; i++) {
        const float time = static_cast<float>(i - first) / rate;
        const float fraction = time / n.length;
        // Coefficients are recomputed for every sample because both band edges move.
        const float a_low = one_pole_coefficient(sweep(n.high_cut_from, n.high_cut_to, fraction), rate);
        const float a_high = one_pole_coefficient(sweep(n.low_cut_from, n.low_cut_to, fraction), rate);
        const float x = noise.bipolar();
        // Two low-pass stages set the upper edge; subtracting two further low-passed signals then
        // removes what lies under the lower edge.
        low1 += a_low * (x - low1);
        low2 += a_low * (low1 - low2);
        high1 += a_high * (low2 - high1);
        const float band1 = low2 - high1;
        high2 += a_high * (band1 - high2);
        out[i] += n.gain * envelope_at(n.env, time) * (band1 - high2);
    }
}

void add_bell(std::vector<float>& out, int rate, float start, float freq, const std::vector<partial>& partials,
              float gain)
{
    for (const partial& p : partials) {
        // After seven decay constants about 0.1% is left, so the cut is inaudible.
        const float length = p.decay * 7.0f;
        add_tone(out, rate, {start, length, freq * p.ratio, freq * p.ratio, {0.001f, p.decay}, gain * p.gain});
    }
}

void add_click(std::vector<float>& out, int rate, float start, float freq, float q, float gain, uint32_t seed)
{
    // A struck mode rings as a damped sine whose time constant is q / (pi f); the first
    // millisecond of noise is the contact itself.
    const float ring = q / (std::numbers::pi_v<float> * freq);
    const auto [first, last] = span_of(out, rate, start, 0.001f + 7.0f * ring);
    noise_source noise(seed);
    // A random starting phase makes clicks of equal pitch differ by seed.
    const float phase = noise.uniform();
    for (size_t i = first; i < last; i++) {
        const float t = static_cast<float>(i - first) / rate;
        float x = std::exp(-t / ring) * std::sin(TWO_PI * (freq * t + phase));
        if (t < 0.001f)
            x += 0.5f * noise.bipolar() * (1.0f - t / 0.001f);
        out[i] += gain * x;
    }
}

void add_bubbles(std::vector<float>& out, int rate, float start, float length, int count, float freq_low,
                 float freq_high, float gain, uint32_t seed)
{
    noise_source random(seed);
    for (int b = 0; b < count; b++) {
        // The draws share one sequence, so reordering or adding one changes the later bubbles too.
        const float at = start + random.uniform() * length;
        const float duration = 0.012f + random.uniform() * 0.025f;
        const float freq = freq_low + random.uniform() * (freq_high - freq_low);
        const float level = gain * (0.4f + 0.6f * random.uniform());
        // Rising to 1.7 times the starting pitch is what makes a short tone sound like a bubble.
        add_tone(out, rate, {at, duration, freq, freq * 1.7f, {0.002f, duration / 3.0f}, level});
    }
}

void add_grains(std::vector<float>& out, int rate, float start, float length, int count, float freq_low,
                float freq_high, float gain, uint32_t seed)
{
    noise_source random(seed);
    for (int g = 0; g < count; g++) {
        const float u = random.uniform();
        // Squaring crowds grains towards the start: a draw of 0.5 lands at a quarter of the
        // length.
        const float at = u * u * length;
        const float level = gain * (1.0f - at / length) * (0.3f + 0.7f * random.uniform());
        const float freq = freq_low + random.uniform() * (freq_high - freq_low);
        // Each grain gets its own seed, or all would share the same contact noise.
        add_click(out, rate, start + at, freq, 2.0f + 4.0f * random.uniform(), level, seed * 31u + g);
    }
}

void add_formants(std::vector<float>& out, int rate, const std::vector<float>& source,
                  const std::vector<formant>& formants)
{
    for (const formant& f : formants) {
        resonator band(f.freq, f.q, rate);
        // The source must not be out itself, as it would be altered while being read.
        for (size_t i = 0; i < out.size() && i < source.size(); i++)
            out[i] += f.gain * band.step(source[i]);
    }
}

void low_pass(std::vector<float>& samples, int rate, float cutoff)
{
    const float a = one_pole_coefficient(cutoff, rate);
    float low1 = 0.0f, low2 = 0.0f;
    for (float& s : samples) {
        low1 += a * (s - low1);
        low2 += a * (low1 - low2);
        s = low2;
    }
}

void clip_finish(clip& c, float peak)
{
    // Removes any constant offset, with a corner near 15 Hz, before the peak is measured.
    const float blocker = std::exp(-TWO_PI * 15.0f / c.rate);
    const size_t fade = static_cast<size_t>(0.01f * c.rate);
    float loudest = 0.0f;
    for (std::vector<float>& samples : c.channels) {
        float x1 = 0.0f, y1 = 0.0f;
        for (float& s : samples) {
            const float y = s - x1 + blocker * y1;
            x1 = s;
            y1 = y;
            s = y;
        }
        const size_t n = samples.size();
        // Counting back from the end, the last sample becomes zero and the level climbs over 10
        // ms, 220 samples at 22050.
        for (size_t i = 0; i < std::min(fade, n); i++)
            samples[n - 1 - i] *= static_cast<float>(i) / fade;
        // One peak is taken across all channels, which keeps the stereo balance.
        for (const float s : samples)
            loudest = std::max(loudest, std::abs(s));
    }
    // A silent clip is left alone, avoiding division by zero.
    if (loudest == 0.0f)
        return;
    for (std::vector<float>& samples : c.channels)
        for (float& s : samples)
            s *= peak / loudest;
}

bool clip_write(const clip& c, const std::string& path)
{
    SF_INFO info{};
    info.samplerate = c.rate;
    info.channels = static_cast<int>(c.channels.size());
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file)
        return false;
    // Needs at least one channel, and all of equal length.
    const size_t frames = c.channels[0].size();
    std::vector<float> interleaved(frames * c.channels.size());
    for (size_t i = 0; i < frames; i++)
        for (size_t ch = 0; ch < c.channels.size(); ch++)
            interleaved[i * c.channels.size() + ch] = c.channels[ch][i];
    const bool written = sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(frames)) ==
                         static_cast<sf_count_t>(frames);
    // The close comes first in the expression so that it runs even after a short write.
    return sf_close(file) == 0 && written;
}
