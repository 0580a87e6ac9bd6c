"""What the sound module sends to a real audio device.

OpenAL Soft's wave-file backend stands in for the sound card: it records everything it
mixes into a WAV file (WAVE_FORMAT_EXTENSIBLE, usually 32-bit float stereo), which these
tests read back. The soundplay tool drives the module with a script of effects; the
effects under test are replaced by plain test tones in a scratch copy of the run folder.
The client itself is started under Xvfb to check its device set-up and its failures, and
plays a scripted game against the test server in which every effect is silent but a few
tones of their own pitch, told apart in the recording by their frequency.
"""

import array
import math
import operator
import os
import shutil
import struct
import subprocess
import tempfile
import time
import unittest
import wave

from harness import ClientTestCase
from test_handlers import HILLS_SEED, above_ground, hills_top
from test_network import TestServer

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("VR_BUILD", os.path.join(ROOT, "build"))
SOUNDPLAY = os.path.join(BUILD, "tools", "soundgen", "soundplay")
RUN_DIR = os.path.join(BUILD, "run")

TONE_AMPLITUDE = 0.5
SILENCE = 0.002


def tone(seconds=0.3, rate=44100, freq=440.0):
    return [TONE_AMPLITUDE * math.sin(2 * math.pi * freq * i / rate) for i in range(int(seconds * rate))]


def write_wav(path, channels, rate=44100):
    """channels: one list of float samples per channel, all the same length."""
    frames = array.array("h")
    for frame in zip(*channels):
        frames.extend(int(round(s * 32767)) for s in frame)
    with wave.open(path, "wb") as out:
        out.setnchannels(len(channels))
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(frames.tobytes())


def read_recording(path):
    """Samples of a recorded WAV, all channels interleaved, as floats in -1..1."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE", "not a RIFF/WAVE recording"
    at, fmt, samples = 12, None, None
    while at + 8 <= len(data):
        chunk, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        body = at + 8
        if chunk == b"fmt ":
            tag, _, _, _, _, bits = struct.unpack_from("<HHIIHH", data, body)
            if tag == 0xFFFE:  # extensible: the real tag opens the sub-format GUID
                tag = struct.unpack_from("<H", data, body + 24)[0]
            fmt = (tag, bits)
        elif chunk == b"data":
            # A recording cut short keeps its placeholder size; the file end is the truth.
            end = len(data) if size == 0 or body + size > len(data) else body + size
            samples = data[body:end]
            break
        at = body + size + (size & 1)
    assert fmt and samples is not None, "no fmt or data chunk"
    if fmt == (3, 32):
        values = array.array("f")
        values.frombytes(samples[:len(samples) // 4 * 4])
        return list(values)
    if fmt == (1, 16):
        values = array.array("h")
        values.frombytes(samples[:len(samples) // 2 * 2])
        return [v / 32768.0 for v in values]
    raise AssertionError("unexpected sample format %r" % (fmt,))


def alsoft_config(directory, recording=None):
    """An OpenAL Soft configuration: the wave backend into recording, or no usable backend."""
    path = os.path.join(directory, "alsoft.conf")
    with open(path, "w") as f:
        if recording:
            f.write("[general]\ndrivers = wave\n[wave]\nfile = %s\n" % recording)
        else:
            f.write("[general]\ndrivers = no-such-backend\n")
    return path


def peak(samples):
    return max((abs(s) for s in samples), default=0.0)


def window_peak(samples, start, end, rate=44100, channels=2):
    """Peak between two times (seconds from the start of the recording)."""
    return peak(samples[int(start * rate) * channels:int(end * rate) * channels])


# Pitches of the effects the game test listens for; 50 ms windows resolve 20 Hz.
INTRO_HZ, SHOT_HZ, EXPLOSION_HZ, FOOTSTEP_HZ = 400, 700, 1000, 1300
LEVEL_WINDOW = 0.05
HEARD = 0.1  # a tone of amplitude 0.5 within a few blocks of the listener is well above this
QUIET = 0.02


def tone_levels(samples, freq, start, end, channel=None, rate=44100, channels=2):
    """Amplitude of one frequency in each 50 ms window between two times, in one channel
    (0 left, 1 right) or the louder of the two."""
    n = int(LEVEL_WINDOW * rate)
    cos_table = [math.cos(2 * math.pi * freq * i / rate) for i in range(n)]
    sin_table = [math.sin(2 * math.pi * freq * i / rate) for i in range(n)]
    frames = len(samples) // channels
    levels = []
    for first in range(max(0, int(start * rate)), min(int(end * rate), frames) - n + 1, n):
        loudest = 0.0
        for c in range(channels) if channel is None else (channel,):
            window = samples[first * channels + c:(first + n) * channels:channels]
            re = sum(map(operator.mul, window, cos_table))
            im = sum(map(operator.mul, window, sin_table))
            loudest = max(loudest, 2 * math.hypot(re, im) / n)
        levels.append(loudest)
    return levels


def tone_level(samples, freq, window, channel=None):
    return max(tone_levels(samples, freq, *window, channel), default=0.0)


def tone_onset(samples, freq):
    """Time of the first window in which the frequency is heard."""
    for i, level in enumerate(tone_levels(samples, freq, 0, len(samples) / 2 / 44100)):
        if level > HEARD:
            return i * LEVEL_WINDOW
    raise AssertionError("%d Hz is never heard" % freq)


class SoundDevice(unittest.TestCase):
    def setUp(self):
        self.assertTrue(os.path.exists(SOUNDPLAY), "build the project first: " + SOUNDPLAY)
        self.dir = tempfile.mkdtemp(prefix="vr_sound_")
        self.addCleanup(shutil.rmtree, self.dir)
        shutil.copytree(os.path.join(RUN_DIR, "wav"), os.path.join(self.dir, "wav"))
        self.recording = os.path.join(self.dir, "out.wav")
        self.config = alsoft_config(self.dir, self.recording)

    def replace(self, effect, channels):
        write_wav(os.path.join(self.dir, "wav", effect + ".wav"), channels)

    def play(self, *script, volume=None):
        args = [SOUNDPLAY] + (["--volume", str(volume)] if volume is not None else []) + list(script)
        env = dict(os.environ, ALSOFT_CONF=self.config)
        return subprocess.run(args, cwd=self.dir, env=env, capture_output=True, text=True, timeout=30)

    def recorded_peak(self, *script, volume=None):
        result = self.play(*script, volume=volume)
        self.assertEqual(result.returncode, 0, result.stderr)
        return peak(read_recording(self.recording))

    def full_level(self):
        """The level of a world effect on the listener itself, where it is not attenuated."""
        self.replace("footstep1", [tone()])
        return self.recorded_peak("at", "footstep1", "0", "0", "0.03", "wait", "0.5")

    def test_a_local_sound_plays_at_full_level_wherever_the_camera_is(self):
        full = self.full_level()
        self.replace("intro", [tone()])
        near = self.recorded_peak("local", "intro", "wait", "0.5")
        far = self.recorded_peak("listener", "500", "60", "-300", "local", "intro", "wait", "0.5")
        # Centred in stereo, each channel carries a bit more than half the mono level.
        self.assertGreater(full, 0.5 * TONE_AMPLITUDE)
        self.assertAlmostEqual(near, full, delta=0.03 * full)
        self.assertAlmostEqual(far, full, delta=0.03 * full)

    def test_an_effect_of_range_32_is_heard_at_10_blocks_and_silent_at_40(self):
        full = self.full_level()
        at_10 = self.recorded_peak("at", "footstep1", "0", "0", "10", "wait", "0.5")
        at_40 = self.recorded_peak("at", "footstep1", "0", "0", "40", "wait", "0.5")
        # Linear from the reference distance 0.06 to the range 19.2 (audio units): 10 blocks
        # are 6 audio units, so 1 - (6 - 0.06) / (19.2 - 0.06) of the full level.
        self.assertAlmostEqual(at_10 / full, 1 - (6 - 0.06) / (19.2 - 0.06), delta=0.03)
        self.assertLess(at_40, SILENCE)

    def test_a_sticky_sound_follows_its_player_and_stops_when_the_player_leaves(self):
        self.replace("hitplayer", [tone(seconds=2.0)])
        # Both scripts switch at 0.6 s; the first window ends well before, the second starts
        # well after, leaving room for the device's mixing latency.
        for change in (["player", "3", "0", "0", "40"], ["gone", "3"]):
            result = self.play("player", "3", "0", "0", "5", "sticky", "hitplayer", "3", "wait", "0.6", *change,
                               "wait", "0.6")
            self.assertEqual(result.returncode, 0, result.stderr)
            recording = read_recording(self.recording)
            self.assertGreater(window_peak(recording, 0.15, 0.5), 0.3 * TONE_AMPLITUDE, change)
            self.assertLess(window_peak(recording, 0.85, 1.15), SILENCE, change)

    def test_volume_zero_is_silent(self):
        self.replace("intro", [tone()])
        self.assertLess(self.recorded_peak("local", "intro", "wait", "0.5", volume=0), SILENCE)

    def test_a_stereo_file_plays_as_the_average_of_its_channels(self):
        self.replace("intro", [tone()])
        full = self.recorded_peak("local", "intro", "wait", "0.5")
        signal = tone()
        self.replace("intro", [signal, [0.0] * len(signal)])
        half = self.recorded_peak("local", "intro", "wait", "0.5")
        self.assertAlmostEqual(half, full / 2, delta=0.05 * full)
        self.replace("intro", [signal, [-s for s in signal]])
        self.assertLess(self.recorded_peak("local", "intro", "wait", "0.5"), SILENCE)

    def test_a_truncated_effect_ends_the_program_with_the_fatal_line(self):
        path = os.path.join(self.dir, "wav", "explode.wav")
        with open(path, "r+b") as f:
            f.truncate(os.path.getsize(path) // 2)
        result = self.play("local", "intro", "wait", "0.1")
        self.assertEqual(result.returncode, 1)
        self.assertIn("FATAL", result.stderr)
        self.assertIn("Could not load sound wav/explode.wav", result.stderr)

    def test_without_a_device_the_module_warns_and_stays_silent(self):
        alsoft_config(self.dir)
        result = self.play("local", "intro", "at", "explode", "1", "1", "1", "wait", "0.2")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("WARN", result.stderr)
        self.assertIn("Could not open sound device!", result.stderr)
        self.assertFalse(os.path.exists(self.recording))


# Seconds after the test server's opening, which the client greets with the intro. The local
# player stands at (256, 256) facing +x (map y grows to its right), a remote rifleman ten
# blocks to its right.
GAME = {
    "spawn": 0.5,
    "shot": 3.0,
    "grenade": 6.0,  # lands five blocks to the left and explodes after its fuse
    "fuse": 0.5,
    "follow_shot": 9.0,
    "moved_away": 9.9,  # beyond the shot's range of 96
    "moved_back": 12.5,
    "last_shot": 13.5,
    "gone": 14.4,
    "walk": 17.0,
    "stop": 19.0,
    "end": 20.0,
}
SHOT_SECONDS = 2.5  # outlasts each change that should silence it


def game_scenario():
    def shot(at):
        return (f"{at} PacketButtons player=1 buttons=1\n"
                f"{at + 0.3} PacketButtons player=1 buttons=0\n")  # one shot: the rifle fires every 0.5 s

    def remote_at(at, x, y):
        return f"{at} PacketPlayerStates form=25 records=1:{above_ground(x, y)}:-1,0,0\n"
    g = GAME
    return (f'{g["spawn"]} PacketSpawn player=0 team=0 weapon=0 pos={above_ground(256, 256)} name="Me"\n'
            f'{g["spawn"] + 0.1} PacketSpawn player=1 team=1 weapon=0 pos={above_ground(256, 266)} name="Remote"\n'
            + shot(g["shot"])
            + f'{g["grenade"]} PacketGrenadeThrown player=1 fuse={g["fuse"]} pos=256,251,{hills_top(256, 251) - 2}\n'
            + shot(g["follow_shot"]) + remote_at(g["moved_away"], 106, 266) + remote_at(g["moved_back"], 256, 266)
            + shot(g["last_shot"]) + f'{g["gone"]} PacketPlayerGone player=1\n')


class ClientSound(ClientTestCase, unittest.TestCase):
    def setUp(self):
        super().setUp()
        self.scratch = tempfile.mkdtemp(prefix="vr_sound_client_")
        self.addCleanup(shutil.rmtree, self.scratch)
        self.recording = os.path.join(self.scratch, "out.wav")

    def start(self, config_path, prepare=None, args=(), config=None):
        return self.start_client(args=args, config=config, env={"ALSOFT_CONF": config_path}, prepare=prepare)

    def own_wav_folder(self, directory):
        """The harness links the run folder's wav/; this replaces the link by a copy."""
        wav = os.path.join(directory, "wav")
        source = os.path.realpath(wav)
        os.remove(wav)
        shutil.copytree(source, wav)
        return wav

    def play_game(self, alsoft):
        """Runs the scripted game with the shot, the explosion and the footsteps as tones."""
        server = TestServer("--map-hills", str(HILLS_SEED), scenario=game_scenario())
        self.addCleanup(server.close)

        def prepare(directory):
            wav = self.own_wav_folder(directory)
            for name in os.listdir(wav):
                write_wav(os.path.join(wav, name), [[0.0] * 441])
            tones = {"intro": tone(0.5, freq=INTRO_HZ), "semishoot": tone(SHOT_SECONDS, freq=SHOT_HZ),
                     "explode": tone(1.0, freq=EXPLOSION_HZ)}
            tones.update({"footstep%d" % i: tone(0.2, freq=FOOTSTEP_HZ) for i in range(1, 5)})
            for name, signal in tones.items():
                write_wav(os.path.join(wav, name + ".wav"), [signal])
        client = self.start(alsoft, prepare=prepare, args=["-" + server.address])
        client.find_window()
        client.wait_log(r"Me joined the \w+ team", timeout=30)
        zero = time.monotonic() - GAME["spawn"]

        def until(event):
            # The scenario's clock: its events come at fixed times, which are what is heard.
            time.sleep(max(0.0, zero + GAME[event] - time.monotonic()))
        until("walk")
        client.key_down("w")
        until("stop")
        client.key_up("w")
        until("end")
        client.wait_log("Remote disconnected")
        self.assertEqual(client.close(), 0)
        return client

    def test_a_shot_an_explosion_and_footsteps_are_heard_and_a_sticky_shot_follows_its_player(self):
        self.play_game(alsoft_config(self.scratch, self.recording))
        recording = read_recording(self.recording)
        start = tone_onset(recording, INTRO_HZ)
        g = GAME
        explosion = g["grenade"] + g["fuse"]
        # (what, pitch, a window where it is due, a window where it must not be heard), in
        # seconds of the game; the windows keep clear of the changes by the client's frame lag.
        cases = [
            ("a remote player's shot", SHOT_HZ, (g["shot"] - 0.2, g["shot"] + 1.0), (g["shot"] - 1.0, g["shot"] - 0.4)),
            ("a grenade's explosion", EXPLOSION_HZ, (explosion - 0.2, explosion + 0.8), (explosion - 1.5, explosion - 0.4)),
            ("footsteps", FOOTSTEP_HZ, (g["walk"] + 0.3, g["stop"]), (1.0, g["walk"] - 0.5)),
            ("a shot following its player out of range", SHOT_HZ, (g["follow_shot"], g["moved_away"] - 0.3),
             (g["moved_away"] + 0.5, g["follow_shot"] + SHOT_SECONDS - 0.3)),
            ("a shot whose player leaves", SHOT_HZ, (g["last_shot"], g["gone"] - 0.3),
             (g["gone"] + 0.5, g["last_shot"] + SHOT_SECONDS - 0.3)),
        ]
        for what, pitch, due, quiet in cases:
            with self.subTest(what):
                self.assertGreater(tone_level(recording, pitch, [start + t for t in due]), HEARD)
                self.assertLess(tone_level(recording, pitch, [start + t for t in quiet]), QUIET)
        # The listener faces the way the camera does: the shot comes from the right, the
        # explosion from the left.
        for what, pitch, due, near, far in [("the shot", SHOT_HZ, cases[0][2], 1, 0),
                                            ("the explosion", EXPLOSION_HZ, cases[1][2], 0, 1)]:
            with self.subTest(what + " on its side"):
                window = [start + t for t in due]
                self.assertGreater(tone_level(recording, pitch, window, near),
                                   2 * tone_level(recording, pitch, window, far))

    def test_without_a_device_the_client_plays_the_game_silently(self):
        client = self.play_game(alsoft_config(self.scratch))
        self.assertRegex(client.log(), "WARN .*Could not open sound device!")
        self.assertFalse(os.path.exists(self.recording))

    def join_level(self, intro, config=None):
        """Peak of the recording of a client joining a game, which plays the intro."""
        server = TestServer("--map-hills", "1")
        self.addCleanup(server.close)

        def prepare(directory):
            write_wav(os.path.join(self.own_wav_folder(directory), "intro.wav"), intro)
        client = self.start(alsoft_config(self.scratch, self.recording), prepare=prepare,
                            args=["-" + server.address], config=config)
        client.find_window()
        client.wait_log("map data was \\d+ bytes", timeout=30)
        # The half-second intro plays out; the recording, read once the client has closed,
        # tells nothing before that, so this is a span of time to let pass.
        time.sleep(1.0)
        self.assertEqual(client.close(), 0)
        return peak(read_recording(self.recording))

    def test_joining_plays_the_intro_at_full_level_and_volume_0_mutes_it(self):
        signal = tone(seconds=0.5)
        self.assertGreater(self.join_level([signal]), 0.5 * TONE_AMPLITUDE)
        self.assertLess(self.join_level([signal], config={"vol": 0}), SILENCE)

    def test_a_stereo_intro_plays_as_the_average_of_its_channels(self):
        signal = tone(seconds=0.5)
        full = self.join_level([signal])
        half = self.join_level([signal, [0.0] * len(signal)])
        self.assertAlmostEqual(half, full / 2, delta=0.05 * full)

    def test_the_client_plays_into_the_device_and_closes_it_at_exit(self):
        client = self.start(alsoft_config(self.scratch, self.recording))
        client.find_window()
        client.wait_log("Game started!")
        self.assertEqual(client.close(), 0)
        self.assertNotIn("Could not open sound device!", client.log())
        self.assertNotIn("Could not load sound", client.log())
        # Closing the device fills in the recording's lengths; the server browser is silent.
        with open(self.recording, "rb") as f:
            header = f.read(8)
        self.assertEqual(struct.unpack_from("<I", header, 4)[0] + 8, os.path.getsize(self.recording))
        self.assertLess(peak(read_recording(self.recording)), SILENCE)

    def test_without_a_device_the_client_warns_and_runs_silently(self):
        client = self.start(alsoft_config(self.scratch))
        client.find_window()
        client.wait_log("WARN .*Could not open sound device!")
        self.assertEqual(client.close(), 0)
        self.assertFalse(os.path.exists(self.recording))

    def test_a_bad_effect_file_ends_the_client_with_the_fatal_line(self):
        def replace_with(data):
            def spoil(path):
                with open(path, "wb") as f:
                    f.write(data)
            return spoil
        cases = {
            "empty": replace_with(b""),
            "truncated": lambda path: os.truncate(path, os.path.getsize(path) // 2),
            "not audio": replace_with(b"<html>not found</html>\n"),
        }
        for name, spoil in cases.items():
            with self.subTest(name):
                def prepare(directory, spoil=spoil):
                    spoil(os.path.join(self.own_wav_folder(directory), "shotgunshoot.wav"))
                client = self.start(alsoft_config(self.scratch, self.recording), prepare=prepare)
                self.assertEqual(client.wait_exit(), 1)
                self.assertRegex(client.log(), "FATAL .*Could not load sound wav/shotgunshoot.wav")


if __name__ == "__main__":
    unittest.main()
