// soundgen DIR: synthesises every effect the game loads and writes it to DIR under the
// file name the sound module expects. Runs at build time; the output is the same on
// every run.
#include "audio/sound.h"
#include "synth.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

namespace {

// Sampled sound carries nothing above half its rate, so this one stops at 11025 Hz. That still
// holds the 10000 Hz edge in impact, but not the 16000 Hz edges of the gunshots and explode, which
// use HIGH_RATE.
constexpr int LOW_RATE = 22050;
constexpr int HIGH_RATE = 44100;

// --- shared recipes ---

// A falling sine: the body of every thud, thump and boom.
void add_thud(std::vector<float>& out, int rate, float start, float freq_from, float freq_to, float decay, float gain)
{
    // The length follows from the decay, so callers give only one time. It can reach past the end
    // of out: explode passes a decay of 0.4, which asks for 2.4 s of tone in a 2.2 s clip.
    add_tone(out, rate, {start, decay * 6.0f, freq_from, freq_to, {0.002f, decay}, gain});
}

// Times are in seconds and frequencies in Hz. The recipes fill this by position, so reordering the
// fields would silently change the shots.
struct gunshot {
    float crack_decay;  // the supersonic crack: broadband and almost instantaneous
    float body_freq;    // the centre of the muzzle blast's band
    float body_decay;
    // Passed straight to add_thud: a sine gliding between the two pitches, lasting six times
    // thump_decay.
    float thump_from, thump_to, thump_decay;
    // tail_cut is the upper edge of the tail's band at its start; the edge falls to half of it,
    // from 1200 to 600 Hz in semishoot.
    float tail_cut, tail_decay, tail_gain;  // the report coming back from the surroundings
    // First of three consecutive seeds, one for each noise layer. A recipe that adds its own noise
    // must start at seed + 3, as shotgunshoot does with 523 after 520.
    uint32_t seed;
};

// Mixes four layers into out: crack, body, thump and tail. The first three start together at 0 and
// differ in band and decay, so the ear hears them one after another as the shorter ones die.
void add_gunshot(std::vector<float>& out, int rate, const gunshot& g)
{
    // Taken from the buffer, so out must already have its final size; the tail then lasts as long
    // as the clip.
    const float total = static_cast<float>(out.size()) / rate;
    add_noise(out, rate, {0.0f, g.crack_decay * 8, {0.0003f, g.crack_decay}, 1.0f, 900, 900, 16000, 9000, g.seed});
    // The band closes downwards as the blast fades: with a body_freq of 1400 it runs from 560 to
    // 3500 Hz at first and from 420 to 1400 Hz at the end.
    add_noise(out, rate,
              {0.0f, g.body_decay * 7, {0.0005f, g.body_decay}, 0.9f, g.body_freq * 0.4f, g.body_freq * 0.3f,
               g.body_freq * 2.5f, g.body_freq, g.seed + 1});
    add_thud(out, rate, 0.0f, g.thump_from, g.thump_to, g.thump_decay, 0.45f);
    // The 10 ms delay and the slower 20 ms attack keep the tail from blurring the crack.
    add_noise(out, rate,
              {0.01f, total, {0.02f, g.tail_decay}, g.tail_gain, 80, 60, g.tail_cut, g.tail_cut * 0.5f,
               g.seed + 2});
}

// One size drives length, decay and bubble count together, so a larger splash is also longer and
// busier. Uses seed to seed + 2.
void add_splash(std::vector<float>& out, int rate, float start, float size, uint32_t seed)
{
    // Two noise bands make the water: this bright one, and below it a duller one that rises more
    // slowly and lasts 50 ms longer.
    add_noise(out, rate, {start, 0.25f + size, {0.012f, 0.05f + 0.12f * size}, 0.8f, 500, 700, 2600, 1800, seed});
    add_noise(out, rate, {start, 0.3f + size, {0.02f, 0.08f + 0.15f * size}, 0.6f, 60, 60, 500, 300, seed + 1});
    // The cast drops the fraction: size 0.2 gives 6 + 2 = 8 bubbles, size 0.6 gives 6 + 8 = 14.
    add_bubbles(out, rate, start + 0.02f, 0.15f + 0.4f * size, 6 + static_cast<int>(14 * size), 350, 1100,
                0.35f, seed + 2);
}

// A mechanical clack: a resonant click on top of a lower knock.
void add_clack(std::vector<float>& out, int rate, float start, float high, float low, float gain, uint32_t seed)
{
    // Takes two seeds, this one and the next, which is why the recipes skip a number after a clack
    // (603, then 605 in semireload).
    add_click(out, rate, start, high, 8.0f, gain, seed);
    add_click(out, rate, start + 0.001f, low, 4.0f, gain * 0.8f, seed + 1);
}

// Metal sliding on metal: a short band of noise.
void add_slide(std::vector<float>& out, int rate, float start, float length, float centre, float gain, uint32_t seed)
{
    // Attack and decay scale with the length, so short slides keep the same shape. The band
    // narrows around the centre: for 1500 Hz from 900-2400 to 1200-2100.
    add_noise(out, rate, {start, length, {length * 0.3f, length * 0.25f}, gain, centre * 0.6f, centre * 0.8f,
                          centre * 1.6f, centre * 1.4f, seed});
}

// A voiced groan: a sawtooth through the formants of an "uh".
void add_voice(std::vector<float>& out, int rate, float start, float length, float pitch_from, float pitch_to,
               float gain)
{
    // The voice gets a buffer of its own because the formants must shape only the sawtooth, not
    // what out already holds, such as the thud in fallhurt. It has the size of out so that start
    // means the same moment in both.
    std::vector<float> glottis(out.size());
    add_tone(glottis, rate, {start, length, pitch_from, pitch_to, {0.03f, length * 0.35f, length * 0.2f}, gain,
                             wave_shape::saw, 5.5f, 0.02f});
    add_formants(out, rate, glottis, {{640, 6, 1.0f}, {1190, 8, 0.6f}, {2390, 10, 0.25f}});
}

// --- the effects ---

clip footstep(uint32_t variant)
{
    clip c(LOW_RATE, 0.22f);
    // Spreads the four variants evenly around 1: 0.88, 0.96, 1.04 and 1.12. The factor moves the
    // noise's upper edge and the thud's starting pitch, so steps in a row do not sound identical.
    const float shift = 1.0f + 0.08f * static_cast<float>(variant) - 0.12f;
    add_noise(c.mono(), c.rate, {0.0f, 0.2f, {0.003f, 0.035f}, 1.0f, 60, 60, 1100 * shift, 350, 100 + variant});
    add_thud(c.mono(), c.rate, 0.0f, 120 * shift, 70, 0.03f, 0.35f);
    add_grains(c.mono(), c.rate, 0.004f, 0.06f, 7, 2000, 4500, 0.12f, 110 + variant);
    // Comes after the last layer, here and in the other recipes, because it works on the finished
    // mix; a layer added later would miss it.
    clip_finish(c, 0.55f);
    return c;
}

clip wade(uint32_t variant)
{
    clip c(LOW_RATE, 0.45f);
    // Sizes run from 0.2 to 0.35. Seeds step by 7, more than the three a splash uses, so the
    // variants share none.
    add_splash(c.mono(), c.rate, 0.0f, 0.2f + 0.05f * variant, 200 + variant * 7);
    clip_finish(c, 0.5f);
    return c;
}

clip jump()
{
    clip c(LOW_RATE, 0.25f);
    add_noise(c.mono(), c.rate, {0.0f, 0.22f, {0.03f, 0.05f}, 0.7f, 300, 500, 1500, 900, 300});
    add_thud(c.mono(), c.rate, 0.0f, 110, 80, 0.025f, 0.5f);
    clip_finish(c, 0.45f);
    return c;
}

clip land()
{
    clip c(LOW_RATE, 0.3f);
    add_noise(c.mono(), c.rate, {0.0f, 0.28f, {0.002f, 0.06f}, 1.0f, 50, 50, 900, 250, 310});
    add_thud(c.mono(), c.rate, 0.0f, 95, 50, 0.07f, 0.9f);
    add_grains(c.mono(), c.rate, 0.005f, 0.1f, 10, 1500, 4000, 0.15f, 311);
    clip_finish(c, 0.7f);
    return c;
}

clip waterjump()
{
    clip c(LOW_RATE, 0.55f);
    add_splash(c.mono(), c.rate, 0.0f, 0.35f, 320);
    add_bubbles(c.mono(), c.rate, 0.05f, 0.3f, 8, 600, 1400, 0.3f, 321);
    clip_finish(c, 0.55f);
    return c;
}

clip waterland()
{
    clip c(LOW_RATE, 0.8f);
    add_thud(c.mono(), c.rate, 0.0f, 80, 45, 0.06f, 0.5f);
    add_splash(c.mono(), c.rate, 0.0f, 0.6f, 330);
    clip_finish(c, 0.7f);
    return c;
}

clip explode()
{
    clip c(HIGH_RATE, 2.2f);
    std::vector<float>& out = c.mono();
    add_noise(out, c.rate, {0.0f, 0.05f, {0.0003f, 0.006f}, 1.0f, 400, 400, 16000, 8000, 400});
    // The main blast: its upper edge sinks from 3500 to 140 Hz, so the roar turns into a rumble.
    // The 50 ms burst before it gives the sharp onset, and the later band below 180 Hz carries the
    // end.
    add_noise(out, c.rate, {0.0f, 1.6f, {0.002f, 0.35f}, 1.3f, 30, 25, 3500, 140, 401});
    add_thud(out, c.rate, 0.0f, 65, 28, 0.4f, 1.0f);
    add_noise(out, c.rate, {0.05f, 2.1f, {0.1f, 0.6f}, 0.6f, 20, 20, 180, 90, 402});
    add_grains(out, c.rate, 0.2f, 1.4f, 40, 600, 3000, 0.12f, 403);
    clip_finish(c, 0.9f);
    return c;
}

clip waterexplode()
{
    clip c(HIGH_RATE, 2.4f);
    std::vector<float>& out = c.mono();
    // The upper edge starts at 900 Hz, against 3500 in explode, so the blast sounds muffled. The
    // two brighter layers after it enter at 0.06 and 0.3 s with slow attacks, as water thrown up
    // and falling back.
    add_noise(out, c.rate, {0.0f, 1.2f, {0.003f, 0.25f}, 1.2f, 25, 25, 900, 100, 410});
    add_thud(out, c.rate, 0.0f, 55, 25, 0.35f, 1.0f);
    add_noise(out, c.rate, {0.06f, 1.2f, {0.03f, 0.3f}, 0.7f, 500, 800, 3000, 1500, 411});
    add_noise(out, c.rate, {0.3f, 2.0f, {0.2f, 0.5f}, 0.25f, 1500, 2000, 7000, 5000, 412});
    add_bubbles(out, c.rate, 0.1f, 1.6f, 45, 250, 900, 0.25f, 413);
    clip_finish(c, 0.9f);
    return c;
}

clip grenadebounce()
{
    clip c(LOW_RATE, 0.25f);
    // Each partial is a frequency ratio, a strength and a decay. Ratios that are not whole numbers
    // sound like struck metal; pickup uses 1, 2 and 3 for a musical note instead.
    add_bell(c.mono(), c.rate, 0.0f, 1850, {{1.0f, 1.0f, 0.04f}, {2.32f, 0.6f, 0.025f}, {3.3f, 0.4f, 0.015f}}, 0.6f);
    add_thud(c.mono(), c.rate, 0.0f, 260, 180, 0.015f, 0.5f);
    add_click(c.mono(), c.rate, 0.0f, 5000, 2.0f, 0.4f, 420);
    clip_finish(c, 0.6f);
    return c;
}

clip pin()
{
    clip c(LOW_RATE, 0.4f);
    add_click(c.mono(), c.rate, 0.0f, 3500, 6.0f, 0.5f, 430);
    add_bell(c.mono(), c.rate, 0.012f, 3150, {{1.0f, 1.0f, 0.12f}, {1.71f, 0.5f, 0.07f}, {2.52f, 0.3f, 0.04f}},
             0.5f);
    clip_finish(c, 0.55f);
    return c;
}

clip fallhurt()
{
    clip c(LOW_RATE, 0.55f);
    add_noise(c.mono(), c.rate, {0.0f, 0.3f, {0.002f, 0.07f}, 1.0f, 40, 40, 800, 200, 440});
    add_thud(c.mono(), c.rate, 0.0f, 85, 40, 0.09f, 1.0f);
    // The groan starts 50 ms after the impact, so the thud is heard first, and ends at 0.45 s,
    // inside the clip.
    add_voice(c.mono(), c.rate, 0.05f, 0.4f, 170, 115, 0.5f);
    clip_finish(c, 0.8f);
    return c;
}

clip pickup()
{
    clip c(HIGH_RATE, 0.9f);
    // A rising C major chord. Notes start 70 ms apart and ring over each other; the last starts at
    // 0.21 s and has 0.69 s left to fade.
    const float notes[] = {1046.5f, 1318.5f, 1568.0f, 2093.0f};
    for (int i = 0; i < 4; i++)
        add_bell(c.mono(), c.rate, 0.07f * i, notes[i], {{1.0f, 1.0f, 0.22f}, {2.0f, 0.3f, 0.12f}, {3.0f, 0.1f, 0.06f}},
                 0.5f);
    clip_finish(c, 0.7f);
    return c;
}

clip horn()
{
    clip c(HIGH_RATE, 1.3f);
    std::vector<float> raw(c.mono().size());
    // Three notes of a minor chord, each sliding up from 3 % below its pitch, so 311.1 Hz starts
    // near 301.8.
    for (const float freq : {311.1f, 370.0f, 466.2f})
        add_tone(raw, c.rate, {0.0f, 1.3f, freq * 0.97f, freq, {0.04f, 0.08f, 1.0f}, 0.3f, wave_shape::saw, 4.0f,
                               0.004f});
    // Soften the sawtooths' upper harmonics the way a horn's bell does.
    low_pass(raw, c.rate, 2500);
    // Replaces the whole channel, so anything mixed into c.mono() earlier would be lost. The
    // length stays right because raw was sized from it.
    c.mono() = raw;
    clip_finish(c, 0.8f);
    return c;
}

clip semishoot()
{
    clip c(HIGH_RATE, 0.7f);
    add_gunshot(c.mono(), c.rate, {0.006f, 1400, 0.05f, 150, 45, 0.045f, 1200, 0.2f, 0.22f, 500});
    clip_finish(c, 0.92f);
    return c;
}

clip smgshoot()
{
    clip c(HIGH_RATE, 0.3f);
    add_gunshot(c.mono(), c.rate, {0.004f, 2300, 0.025f, 210, 80, 0.02f, 1800, 0.07f, 0.15f, 510});
    clip_finish(c, 0.85f);
    return c;
}

clip shotgunshoot()
{
    clip c(HIGH_RATE, 1.1f);
    add_gunshot(c.mono(), c.rate, {0.009f, 900, 0.11f, 110, 32, 0.08f, 900, 0.35f, 0.35f, 520});
    // An extra bright burst 4 ms after the shot roughens the onset.
    add_noise(c.mono(), c.rate, {0.004f, 0.1f, {0.0005f, 0.012f}, 0.6f, 1500, 1500, 9000, 6000, 523});
    clip_finish(c, 0.95f);
    return c;
}

clip semireload()
{
    clip c(LOW_RATE, 0.75f);
    std::vector<float>& out = c.mono();
    // Timeline: a click, a slide out until 0.17 s, a pause, a slide in from 0.38 to 0.46 s, then
    // the clack at 0.47 s. Moving one event means moving those after it. smgreload follows the
    // same plan, faster.
    add_click(out, c.rate, 0.03f, 2800, 8.0f, 0.6f, 600);
    add_slide(out, c.rate, 0.08f, 0.09f, 1500, 0.3f, 601);
    add_slide(out, c.rate, 0.38f, 0.08f, 1300, 0.3f, 602);
    add_clack(out, c.rate, 0.47f, 2400, 950, 1.0f, 603);
    add_click(out, c.rate, 0.53f, 3600, 10.0f, 0.4f, 605);
    clip_finish(c, 0.6f);
    return c;
}

clip smgreload()
{
    clip c(LOW_RATE, 0.7f);
    std::vector<float>& out = c.mono();
    add_click(out, c.rate, 0.02f, 3300, 8.0f, 0.6f, 610);
    add_slide(out, c.rate, 0.06f, 0.07f, 1900, 0.3f, 611);
    add_slide(out, c.rate, 0.33f, 0.06f, 1700, 0.3f, 612);
    add_clack(out, c.rate, 0.40f, 2900, 1200, 1.0f, 613);
    add_clack(out, c.rate, 0.47f, 3400, 1400, 0.5f, 615);
    clip_finish(c, 0.6f);
    return c;
}

clip shotgunreload()
{
    clip c(LOW_RATE, 0.35f);
    add_slide(c.mono(), c.rate, 0.01f, 0.05f, 1100, 0.4f, 620);
    // Lands 5 ms after the slide ends at 0.06 s; the thud shares its start time so that both are
    // heard as one knock.
    add_clack(c.mono(), c.rate, 0.065f, 2100, 650, 1.0f, 621);
    add_thud(c.mono(), c.rate, 0.065f, 320, 250, 0.02f, 0.3f);
    clip_finish(c, 0.6f);
    return c;
}

clip cock()
{
    clip c(LOW_RATE, 0.35f);
    std::vector<float>& out = c.mono();
    add_click(out, c.rate, 0.02f, 3000, 8.0f, 0.6f, 630);
    add_slide(out, c.rate, 0.03f, 0.1f, 2500, 0.35f, 631);
    add_clack(out, c.rate, 0.16f, 3800, 1600, 1.0f, 632);
    clip_finish(c, 0.65f);
    return c;
}

clip hitground()
{
    clip c(LOW_RATE, 0.28f);
    add_thud(c.mono(), c.rate, 0.0f, 160, 110, 0.035f, 0.8f);
    add_noise(c.mono(), c.rate, {0.0f, 0.25f, {0.001f, 0.05f}, 1.0f, 250, 200, 1400, 700, 700});
    add_grains(c.mono(), c.rate, 0.003f, 0.12f, 12, 1200, 3500, 0.25f, 701);
    clip_finish(c, 0.7f);
    return c;
}

clip hitplayer()
{
    clip c(LOW_RATE, 0.25f);
    add_thud(c.mono(), c.rate, 0.0f, 100, 60, 0.05f, 1.0f);
    add_noise(c.mono(), c.rate, {0.0f, 0.2f, {0.001f, 0.035f}, 0.9f, 80, 80, 1300, 500, 710});
    add_noise(c.mono(), c.rate, {0.0f, 0.02f, {0.0005f, 0.003f}, 0.5f, 2000, 2000, 8000, 8000, 711});
    clip_finish(c, 0.75f);
    return c;
}

clip build()
{
    clip c(LOW_RATE, 0.22f);
    add_click(c.mono(), c.rate, 0.0f, 420, 12.0f, 1.0f, 720);
    add_click(c.mono(), c.rate, 0.0f, 980, 10.0f, 0.6f, 721);
    add_thud(c.mono(), c.rate, 0.0f, 170, 130, 0.025f, 0.3f);
    clip_finish(c, 0.6f);
    return c;
}

clip woosh()
{
    clip c(LOW_RATE, 0.35f);
    std::vector<float>& out = c.mono();
    // The band climbs from 300-900 to 1500-3200 Hz, and the second noise takes it from there down
    // to 400-900. They overlap from 0.15 to 0.17 s, so the sweep has no gap at its peak.
    add_noise(out, c.rate, {0.0f, 0.17f, {0.15f, 0.02f}, 1.0f, 300, 1500, 900, 3200, 730});
    add_noise(out, c.rate, {0.15f, 0.2f, {0.005f, 0.06f}, 1.0f, 1500, 400, 3200, 900, 731});
    clip_finish(c, 0.55f);
    return c;
}

clip whack()
{
    clip c(LOW_RATE, 0.5f);
    add_bell(c.mono(), c.rate, 0.0f, 520, {{1.0f, 1.0f, 0.18f}, {2.63f, 0.7f, 0.11f}, {4.25f, 0.4f, 0.07f}}, 0.5f);
    add_thud(c.mono(), c.rate, 0.0f, 110, 70, 0.05f, 0.9f);
    add_noise(c.mono(), c.rate, {0.0f, 0.1f, {0.0005f, 0.015f}, 0.8f, 300, 300, 5000, 3000, 740});
    clip_finish(c, 0.8f);
    return c;
}

clip death()
{
    clip c(LOW_RATE, 0.85f);
    // The same voice as in fallhurt, but twice as long and falling further, from 210 to 95 Hz.
    add_voice(c.mono(), c.rate, 0.0f, 0.8f, 210, 95, 1.0f);
    clip_finish(c, 0.7f);
    return c;
}

clip beep(float freq)
{
    clip c(LOW_RATE, 0.14f);
    add_tone(c.mono(), c.rate, {0.0f, 0.14f, freq, freq, {0.005f, 0.03f, 0.09f}, 1.0f});
    clip_finish(c, 0.5f);
    return c;
}

clip tool_switch()
{
    clip c(LOW_RATE, 0.16f);
    add_click(c.mono(), c.rate, 0.0f, 2500, 6.0f, 0.5f, 760);
    add_slide(c.mono(), c.rate, 0.01f, 0.06f, 1800, 0.2f, 761);
    add_click(c.mono(), c.rate, 0.075f, 3100, 8.0f, 0.8f, 762);
    clip_finish(c, 0.45f);
    return c;
}

clip empty()
{
    clip c(LOW_RATE, 0.12f);
    add_click(c.mono(), c.rate, 0.0f, 3500, 6.0f, 1.0f, 770);
    add_click(c.mono(), c.rate, 0.002f, 1200, 3.0f, 0.5f, 771);
    add_click(c.mono(), c.rate, 0.035f, 2700, 5.0f, 0.35f, 772);
    clip_finish(c, 0.5f);
    return c;
}

// A short fanfare: bell arpeggio over a pad, stereo so that the arpeggio moves across.
clip intro()
{
    // The third argument asks for two channels, which the code below fills separately instead of
    // through mono().
    clip c(HIGH_RATE, 2.6f, 2);
    const float notes[] = {440.0f, 554.4f, 659.3f, 880.0f};
    const std::vector<partial> bell = {{1.0f, 1.0f, 0.5f}, {2.0f, 0.35f, 0.3f}, {3.01f, 0.15f, 0.15f}};
    for (int i = 0; i < 4; i++) {
        // Runs from 0 for the first note to 1 for the last. Channel 0 fades from 0.45 to 0.18
        // while channel 1 rises from 0.18 to 0.45, so their sum stays at 0.63 and neither falls
        // silent.
        const float pan = static_cast<float>(i) / 3.0f;
        add_bell(c.channels[0], c.rate, 0.18f * i, notes[i], bell, 0.45f * (1.0f - 0.6f * pan));
        add_bell(c.channels[1], c.rate, 0.18f * i, notes[i], bell, 0.45f * (0.4f + 0.6f * pan));
    }
    // The arpeggio's chord an octave lower, held under it.
    for (const float freq : {220.0f, 277.2f, 329.6f}) {
        const envelope pad = {0.45f, 0.35f, 1.3f};
        add_tone(c.channels[0], c.rate, {0.0f, 2.6f, freq, freq, pad, 0.12f, wave_shape::triangle, 4.8f, 0.003f});
        // Tuned 0.3 % higher than channel 0, 220.66 against 220 Hz, and given a different
        // modulation rate, so the pad sounds wide instead of sitting in the middle.
        add_tone(c.channels[1], c.rate, {0.0f, 2.6f, freq * 1.003f, freq * 1.003f, pad, 0.12f, wave_shape::triangle,
                                         5.3f, 0.003f});
    }
    clip_finish(c, 0.7f);
    return c;
}

clip debris()
{
    clip c(LOW_RATE, 0.9f);
    add_grains(c.mono(), c.rate, 0.0f, 0.8f, 45, 700, 3200, 0.5f, 800);
    add_noise(c.mono(), c.rate, {0.0f, 0.8f, {0.01f, 0.25f}, 0.6f, 40, 40, 300, 150, 801});
    clip_finish(c, 0.65f);
    return c;
}

clip bounce()
{
    clip c(LOW_RATE, 0.15f);
    add_click(c.mono(), c.rate, 0.0f, 620, 6.0f, 1.0f, 810);
    add_thud(c.mono(), c.rate, 0.0f, 190, 140, 0.02f, 0.4f);
    clip_finish(c, 0.55f);
    return c;
}

clip impact()
{
    clip c(LOW_RATE, 0.4f);
    add_noise(c.mono(), c.rate, {0.0f, 0.03f, {0.0003f, 0.004f}, 1.0f, 1500, 1500, 10000, 8000, 820});
    add_thud(c.mono(), c.rate, 0.0f, 200, 120, 0.02f, 0.5f);
    add_grains(c.mono(), c.rate, 0.005f, 0.3f, 14, 1500, 4000, 0.3f, 821);
    clip_finish(c, 0.7f);
    return c;
}

// In the order of sound_id.
const std::function<clip()> recipes[SOUND_COUNT] = {
    [] { return footstep(0); }, [] { return footstep(1); }, [] { return footstep(2); }, [] { return footstep(3); },
    [] { return wade(0); },     [] { return wade(1); },     [] { return wade(2); },     [] { return wade(3); },
    jump,                       land,                       waterjump,                  waterland,
    explode,                    waterexplode,               grenadebounce,              pin,
    fallhurt,                   pickup,                     horn,                       semishoot,
    semireload,                 smgshoot,                   smgreload,                  shotgunshoot,
    shotgunreload,              cock,                       hitground,                  hitplayer,
    build,                      woosh,                      whack,                      death,
    [] { return beep(1320); },  [] { return beep(880); },   tool_switch,                empty,
    intro,                      debris,                     bounce,                     impact,
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: soundgen OUTPUT_DIR\n");
        return 1;
    }
    const std::filesystem::path dir = argv[1];
    // With an error code the call does not throw. A folder that could not be made shows up as a
    // failed write of the first clip.
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    // The same id indexes recipes and sound_effect_table, so both must keep the order of sound_id;
    // a swapped pair would write a good sound under the wrong name.
    for (int id = 0; id < SOUND_COUNT; id++) {
        // Drops the folders of the path the game loads from, so the files land directly in DIR.
        const std::string name = std::filesystem::path(sound_effect_table[id].path).filename();
        // Stops at the first failure with a non-zero exit code, which a build can detect; files
        // written before it stay in place.
        if (!clip_write(recipes[id](), (dir / name).string())) {
            fprintf(stderr, "soundgen: cannot write %s\n", (dir / name).c_str());
            return 1;
        }
    }
    return 0;
}
