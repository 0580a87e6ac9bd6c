"""HUD elements that answer events of a game against the test server, read back from the real
client: the gun sight that grows with the local player's own shot and shrinks back within the
weapon's shot delay, the intel icon beside a carrier on the scoreboard, and the beeps of the
respawn countdown, recorded through OpenAL Soft's wave-file backend."""
import contextlib
import os
import tempfile
import time
import unittest

from PIL import Image, ImageChops, ImageStat

from harness import wait_steady
from test_hud import Screen, exact
from test_models import GROUND_Z, FlatMapTestCase
from test_network import TestServer
from test_sound import alsoft_config, read_recording, tone, tone_levels, write_wav

STAND = f"256.5,256.5,{GROUND_Z - 3}"  # the player lands on the flat ground
READY = '1.2 PacketChat player=1 type=0 text="ready?"\n'


@contextlib.contextmanager
def flat_game(case, scenario, config=None, env=None, prepare=None):
    """The test server with the test class's flat map and the scenario, and a client that has
    seen its "ready?" line and closed the team menu (the scenario's spawn joined the game)."""
    server = TestServer("--map", case.map_path, scenario=scenario + READY)
    try:
        client = case.start_client(args=["-" + server.address], config=config, env=env, prepare=prepare)
        try:
            client.find_window()
            client.wait_log(r"ready\?", timeout=30)
            client.key("Escape")
            yield server, client
        finally:
            client.kill()
    finally:
        server.close()


# --- the sight ---

def sight_at_rest(client, attempts=20):
    """The first picture whose sight is as in the one before: not growing or shrinking. Only
    the sight is compared, for each screenshot adds its own line to the chat."""
    previous = client.picture()
    for _ in range(attempts):
        current = client.picture()
        if current.crop(sight_box(current)).tobytes() == previous.crop(sight_box(previous)).tobytes():
            return current
        previous = current
    raise AssertionError("the sight never came to rest")


SIGHT_GROWTH = 0.25  # right after a shot the sight is 1.25 times its size
ZOOM_STEP = 0.002
ZOOM_TOLERANCE = 0.01
SHOT_LAG = 0.3  # from pressing the button to the frame that fires, with room for a slow frame
ATTEMPTS = 3


def sight_box(image):
    """A band round the window centre, 0.9 H wide and H / 2 high: the sight's middle, clear of
    the chat, the counters and the minimap."""
    w, h = image.size
    return (int(w / 2 - 0.45 * h), int(h / 4), int(w / 2 + 0.45 * h), int(3 * h / 4))


def magnified_box(image, z):
    """The sight box of the picture enlarged z times about the window centre."""
    left, top, right, bottom = sight_box(image)
    cx, cy = image.size[0] / 2, image.size[1] / 2
    return image.transform((right - left, bottom - top), Image.AFFINE,
                           (1 / z, 0, cx + (left - cx) / z, 0, 1 / z, cy + (top - cy) / z),
                           resample=Image.BILINEAR).convert("RGB")


def mismatch(rest, picture, z):
    diff = ImageChops.difference(magnified_box(rest, z), picture.crop(sight_box(picture)).convert("RGB"))
    return sum(ImageStat.Stat(diff).mean)


def zoom_of(rest, picture):
    """The magnification (1 to 1.3) of the picture at rest that matches the picture best: a
    search in steps of 0.01, then of 0.002 round the best of those."""
    def best(candidates):
        return min(candidates, key=lambda z: mismatch(rest, picture, z))
    coarse = best([1 + i * 5 * ZOOM_STEP for i in range(31)])
    return round(best([z for z in (coarse + i * ZOOM_STEP for i in range(-5, 6)) if z >= 1]), 3)


@contextlib.contextmanager
def held(client, button):
    """A mouse button held down for the block and released however it ends: the X server
    would keep it down for the next client."""
    client.mouse_down(button)
    try:
        yield
    finally:
        client.mouse_up(button)


class Sight(FlatMapTestCase, unittest.TestCase):
    """The local player looks straight up into a cloudless sky, so that the sight alone changes."""

    @staticmethod
    def look_up(server, client):
        # Landed (a falling player reports its position once a second), and so long after the
        # spawn that the gun is ready to fire.
        wait_steady(lambda: len(server.packets("PacketPosition")), 1.5, 30)
        for _ in range(20):  # the pitch stops straight up
            client.mouse_move_relative(0, -100)
            time.sleep(0.03)  # a hand's pace; the sum is what counts

    @staticmethod
    def shoot(client, delay):
        """The picture at rest, then one shot and pictures until well after the shot delay:
        (asked, seen, picture) each, the times in seconds from pressing the button."""
        rest = sight_at_rest(client)
        pressed = time.monotonic()
        with held(client, 1):
            # A frame with the button down, which fires; held shorter than the delay between
            # rounds, which a wait for a frame could overrun.
            time.sleep(0.1)
        taken = []
        while not taken or taken[-1][0] < delay + SHOT_LAG + 0.2:
            asked = time.monotonic() - pressed
            picture = client.picture()
            taken.append((asked, time.monotonic() - pressed, picture))
        return rest, taken

    def grown_shot(self, client, delay):
        """A shot whose first picture was seen soon enough to show the growth, and shows it; a
        frame too slow to see the button or the picture in time is given more attempts."""
        seen = []
        for _ in range(ATTEMPTS):
            rest, taken = self.shoot(client, delay)
            first_seen, first = taken[0][1], taken[0][2]
            seen.append((round(first_seen, 2), zoom_of(rest, first)))
            if first_seen < 0.8 * delay and seen[-1][1] > 1 + 2 * ZOOM_TOLERANCE:
                return rest, taken
        self.fail(f"no shot showed a grown sight within {0.8 * delay} s: (seen, zoom) {seen}")

    def test_the_sight_grows_by_a_quarter_and_shrinks_back_within_the_shot_delay(self):
        # (weapon, its shot delay, window size, colour of the sight's outermost column): the
        # rifle's sight is opaque black at its edges, the shotgun's is clear there.
        for weapon, delay, (width, height), edge in ((0, 0.5, (800, 600), (0, 0, 0)), (2, 1.0, (1280, 720), None)):
            with self.subTest(weapon=weapon), \
                    flat_game(self, f"0.5 PacketSpawn player=0 team=0 weapon={weapon} pos={STAND} name=Me\n",
                              config={"mouse_sensitivity": "5.000000", "xres": width, "yres": height}) as (server, client):
                self.look_up(server, client)
                with held(client, 3):
                    rest, taken = self.grown_shot(client, delay)
                if edge:
                    # The strips from the sight out to the window edges repeat that column.
                    for x in (0, width - 1):
                        self.assertEqual(Screen(rest).at(x, height / 2 + 40)[:3], edge, x)
                zooms = [zoom_of(rest, picture) for _, _, picture in taken]
                report = [(round(asked, 2), round(seen, 2), z) for (asked, seen, _), z in zip(taken, zooms)]
                for (asked, seen, _), z, previous in zip(taken, zooms, [zooms[0]] + zooms):
                    # Seen at `seen`, the picture is at most that old: z = 1 + 0.25 (1 - t / delay).
                    self.assertLessEqual(z, 1 + SIGHT_GROWTH + ZOOM_TOLERANCE, report)
                    self.assertGreaterEqual(z, 1 + SIGHT_GROWTH * max(0.0, 1 - seen / delay) - ZOOM_TOLERANCE, report)
                    self.assertLessEqual(z, previous + ZOOM_TOLERANCE, report)
                    if asked > delay + SHOT_LAG:
                        self.assertLessEqual(z, 1 + ZOOM_TOLERANCE, report)
                # Grown about the window centre: the enlarged picture at rest matches the grown one.
                first = taken[0][2]
                self.assertLess(mismatch(rest, first, zooms[0]), 0.5 * mismatch(rest, first, 1.0))
                self.assertEqual(client.close(), 0)

    def test_the_crosshair_keeps_its_size_after_a_shot(self):
        with flat_game(self, f"0.5 PacketSpawn player=0 team=0 weapon=0 pos={STAND} name=Me\n",
                       config={"mouse_sensitivity": "5.000000"}) as (server, client):
            self.look_up(server, client)
            rest, taken = self.shoot(client, 0.5)
            screen = Screen(rest)
            self.assertGreater(screen.count(screen.w / 2 - 8, screen.h / 2 + 8, 16, 16, exact((255, 255, 255))), 10)
            # The gun kicks at the lower right; round the crosshair nothing changes.
            around = (screen.w // 2 - 24, screen.h // 2 - 24, screen.w // 2 + 24, screen.h // 2 + 24)
            for asked, _, picture in taken:
                changed = ImageChops.difference(rest.crop(around), picture.crop(around)).getbbox()
                self.assertIsNone(changed, f"{asked:.2f} s after the shot")
            # The shot was fired: the clip counter went from "10" to "9", with less yellow ink.
            sy = screen.sy
            counter = (screen.w - 200 * sy, 53 * sy, 156 * sy, 53 * sy, exact((255, 255, 0)))
            self.assertLess(Screen(taken[-1][2]).count(*counter), screen.count(*counter))
            self.assertEqual(client.close(), 0)


# --- the intel icon on the scoreboard ---

SIZES = ((800, 600), (1280, 720))
YELLOW = exact((255, 255, 0))
WHITE = exact((255, 255, 255))
INTEL_AT = 4.0  # both intels are taken then, after the picture before


class IntelOnScoreboard(FlatMapTestCase, unittest.TestCase):
    """The local player (Blue) and Carrier (Green) each take the other team's intel; Bystander
    (Green, fewer points, so in the row below Carrier) takes nothing."""

    SCENARIO = (f"0.5 PacketSpawn player=0 team=0 weapon=0 pos={STAND} name=Me\n"
                "0.6 PacketPlayerInfo player=1 team=1 score=7 name=Carrier\n"
                "0.6 PacketPlayerInfo player=2 team=1 score=3 name=Bystander\n"
                f"{INTEL_AT} PacketIntelTaken player=1\n"
                f"{INTEL_AT} PacketIntelTaken player=0\n")

    @staticmethod
    def scoreboard(client):
        client.key_down("Tab")
        try:
            client.sync()  # a frame drawn with Tab held, not only the one before it
            return Screen(client.picture())
        finally:
            client.key_up("Tab")

    @staticmethod
    def changes_left_of(before, after, name_left, top, carrying):
        """(left, top, right, bottom) in window coordinates of what changed just left of a name
        on the row whose top is at top, or None. A carrier's band reaches a little above and
        below the row to see the icon's extent (the local carrier also holds the intel model
        further left); the others' keeps clear of the icons of the rows round it."""
        h, sy = after.h, after.sy
        if carrying:
            pad = 4 * sy
            box = (int(name_left - 36 * sy), int(h - top - pad), int(name_left - 1), int(h - top + 18 * sy + pad))
        else:
            box = (int(name_left - 30 * sy), int(h - top + 1), int(name_left - 6 * sy), int(h - top + 18 * sy - 1))
        changed = ImageChops.difference(before.image.crop(box).convert("RGB"),
                                        after.image.crop(box).convert("RGB")).getbbox()
        if changed is None:
            return None
        return (box[0] + changed[0], h - (box[1] + changed[1]), box[0] + changed[2], h - (box[1] + changed[3]))

    def test_a_carrier_has_the_intel_icon_left_of_the_name_in_the_row_colour(self):
        for width, height in SIZES:
            with self.subTest(size=(width, height)), \
                    flat_game(self, self.SCENARIO, config={"xres": width, "yres": height}) as (_, client):
                client.wait_log("Carrier joined the Green team")
                client.wait_log("Bystander joined the Green team")
                before = self.scoreboard(client)
                self.assertNotIn("Intel", client.log(), "the picture before the intels were taken came too late")
                client.wait_log("Carrier has the Blue Intel")
                client.wait_log("Me has the Green Intel")
                client.sync()  # a frame drawn since
                after = self.scoreboard(client)
                sy = after.sy
                # (column, row, the row's colour, carrying): Me in yellow, the others in white.
                rows = {"Me": (width / 4, 0, YELLOW, True), "Carrier": (3 * width / 4, 0, WHITE, True),
                        "Bystander": (3 * width / 4, 1, WHITE, False)}
                for name, (x, k, colour, carrying) in rows.items():
                    with self.subTest(name):
                        top = (427 - 18 * k) * sy
                        name_left = before.extent(x - 200 * sy, top, 200 * sy, 18 * sy, colour)[0]
                        changed = self.changes_left_of(before, after, name_left, top, carrying)
                        if not carrying:
                            self.assertIsNone(changed, "no icon without an intel")
                            continue
                        self.assertIsNotNone(changed, "the intel icon")
                        left, icon_top, right, icon_bottom = changed
                        # An 18 sy square whose left edge is 27 sy before the name's advance
                        # begins; the name's ink starts a pixel or so inside it.
                        self.assertAlmostEqual(left, name_left - 27 * sy, delta=3 * sy)
                        self.assertLessEqual(right, name_left - 9 * sy + 2)
                        self.assertGreater(right - left, 12 * sy)
                        self.assertAlmostEqual(icon_top, top, delta=2)
                        self.assertGreaterEqual(icon_bottom, top - 18 * sy - 2)
                        icon = (left, top, right - left, 18 * sy)
                        self.assertGreater(after.count(*icon, colour), 20 * sy * sy, "drawn in the row's colour")
                self.assertEqual(client.close(), 0)


# --- the respawn countdown's beeps ---

# Pitches that tell the recorded effects apart; every other effect is silent.
INTRO_HZ, BEEP1_HZ, BEEP2_HZ = 400, 1500, 900
BEEP_SECONDS = 0.2
HEARD = 0.1
WINDOW = 0.05  # the resolution of tone_levels
FIRST_DEATH, RESPAWN, SECOND_DEATH = 3.0, 9.0, 11.0  # seconds after the opening
FRAME_LAG = 0.35  # from a change of the countdown to the beep in the recording, at most


def silent_but(directory, tones):
    """Replaces the run folder's linked wav/ by silent effects, but for the given tones."""
    wav = os.path.join(directory, "wav")
    names = os.listdir(os.path.realpath(wav))
    os.remove(wav)
    os.mkdir(wav)
    for name in names:
        write_wav(os.path.join(wav, name), [tones.get(name[:-len(".wav")], [0.0] * 441)])


def onsets(samples, freq, end):
    """Times at which the frequency starts being heard, to the 50 ms of a window."""
    levels = tone_levels(samples, freq, 0, end)
    return [i * WINDOW for i, level in enumerate(levels) if level > HEARD and (i == 0 or levels[i - 1] <= HEARD)]


class CountdownBeeps(FlatMapTestCase, unittest.TestCase):
    """The local player dies twice: first with a respawn delay of 5 s, then, after a respawn,
    of 2 s. The countdown shows (and beeps) only in the follow view, which comes once the
    falling view of the death has come to rest, a second or so after it. The intro, played
    when the opening's state data arrive, marks the scenario's start in the recording."""

    SCENARIO = (f"0.5 PacketSpawn player=0 team=0 weapon=0 pos={STAND} name=Me\n"
                f"0.6 PacketSpawn player=1 team=1 weapon=0 pos=262.5,256.5,{GROUND_Z - 3} name=Killer\n"
                f"{FIRST_DEATH} PacketKill victim=0 killer=1 kind=0 respawn=5\n"
                f"{RESPAWN} PacketSpawn player=0 team=0 weapon=0 pos={STAND} name=Me\n"
                f"{SECOND_DEATH} PacketKill victim=0 killer=1 kind=0 respawn=2\n"
                f'{SECOND_DEATH + 2} PacketChat player=1 type=0 text="over"\n')

    def record(self):
        scratch = tempfile.mkdtemp(dir=self.dir)
        recording = os.path.join(scratch, "out.wav")
        tones = {"intro": tone(BEEP_SECONDS, freq=INTRO_HZ), "beep1": tone(BEEP_SECONDS, freq=BEEP1_HZ),
                 "beep2": tone(BEEP_SECONDS, freq=BEEP2_HZ)}
        env = {"ALSOFT_CONF": alsoft_config(scratch, recording)}
        with flat_game(self, self.SCENARIO, env=env, prepare=lambda d: silent_but(d, tones)) as (_, client):
            client.wait_log(r"\): over", timeout=SECOND_DEATH + 10)
            self.assertEqual(client.close(), 0)
        return read_recording(recording)

    def test_the_countdown_beeps_at_3_2_and_1_and_afresh_after_the_next_death(self):
        samples = self.record()
        end = len(samples) / 2 / 44100
        intro = onsets(samples, INTRO_HZ, end)
        self.assertEqual(len(intro), 1, intro)
        since = lambda freq: [round(t - intro[0], 2) for t in onsets(samples, freq, end)]
        beep1, beep2 = since(BEEP1_HZ), since(BEEP2_HZ)
        report = f"beep1 at {beep1}, beep2 at {beep2}"
        # The countdown n = 5 - truncate(seconds since the death) is 5 and 4 at first (no beep),
        # 3 and 2 (beep2) and 1 (beep1); it reaches 0 only at the very instant the delay ends.
        first = [(beep2, FIRST_DEATH + 2), (beep2, FIRST_DEATH + 3), (beep1, FIRST_DEATH + 4)]
        for beeps, due in first:
            self.assertEqual(len([t for t in beeps if due - WINDOW <= t <= due + FRAME_LAG]), 1, report)
        self.assertEqual(len([t for t in beep1 + beep2 if t < SECOND_DEATH]), len(first), report)
        # The second countdown begins at 2 and is 1 from a second after the death: its beep1
        # follows although the first countdown ended on 1 too. Its 2 (beep2) is heard only when
        # the falling view comes to rest within that first second.
        after = lambda beeps: [t for t in beeps if t >= SECOND_DEATH]
        self.assertEqual(len(after(beep1)), 1, report)
        self.assertGreaterEqual(after(beep1)[0], SECOND_DEATH + 1 - WINDOW, report)
        self.assertLessEqual(after(beep1)[0], SECOND_DEATH + 2, report)
        self.assertLessEqual(len(after(beep2)), 1, report)
        self.assertTrue(all(t <= SECOND_DEATH + 1 + FRAME_LAG for t in after(beep2)), report)


if __name__ == "__main__":
    unittest.main()
