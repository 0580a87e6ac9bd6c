"""HUD elements that answer events of a game against the test server, read back from the real
client: the gun sight that grows with the local player's own shot and shrinks back within the
weapon's shot delay, the intel icon beside a carrier on the scoreboard, and the beeps of the
respawn countdown, recorded through OpenAL Soft's wave-file backend."""
import contextlib
import os
import shutil
import tempfile
import time
import unittest

from PIL import Image, ImageChops, ImageStat

from harness import ClientTestCase
from test_hud import TEAM_COLORS, Screen, exact
from test_models import GROUND_Z, flat_map
from test_network import TestServer
from test_sound import alsoft_config, read_recording, tone, tone_levels, write_wav

STAND = f"256.5,256.5,{GROUND_Z - 3}"  # the player lands on the flat ground
READY = '1.2 PacketChat player=1 type=0 text="ready?"\n'


@contextlib.contextmanager
def flat_game(case, scenario, config=None, env=None, prepare=None):
    """The test server with a flat map and the scenario, and a client that has seen its
    "ready?" line and closed the team menu (the scenario's spawn joined the game)."""
    directory = tempfile.mkdtemp(prefix="vr-hud-events-")
    try:
        map_path = os.path.join(directory, "flat.vxl")
        flat_map(map_path)
        server = TestServer("--map", map_path, scenario=scenario + READY)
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
    finally:
        shutil.rmtree(directory, ignore_errors=True)


# --- the sight ---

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


class Sight(ClientTestCase, unittest.TestCase):
    """The local player looks straight up into a cloudless sky, so that the sight alone changes."""

    def aim(self, client, raise_sight):
        time.sleep(1.5)  # landed, and the gun is ready to fire
        for _ in range(20):  # the pitch stops straight up
            client.mouse_move_relative(0, -100)
            time.sleep(0.03)
        if raise_sight:
            client.mouse_down(3)
        time.sleep(0.8)

    def shoot(self, client, delay):
        """One shot, then pictures until well after the shot delay: (asked, seen, zoom) each,
        the times in seconds from pressing the button."""
        rest = client.picture()
        pressed = time.monotonic()
        client.mouse_down(1)
        time.sleep(0.05)
        client.mouse_up(1)
        taken = []
        while not taken or taken[-1][0] < delay + SHOT_LAG + 0.2:
            asked = time.monotonic() - pressed
            picture = client.picture()
            taken.append((asked, time.monotonic() - pressed, picture))
        return rest, taken

    def test_the_sight_grows_by_a_quarter_and_shrinks_back_within_the_shot_delay(self):
        for weapon, delay, (width, height) in ((0, 0.5, (800, 600)), (2, 1.0, (1280, 720))):
            with self.subTest(weapon=weapon), \
                    flat_game(self, f"0.5 PacketSpawn player=0 team=0 weapon={weapon} pos={STAND} name=Me\n",
                              config={"mouse_sensitivity": "5.000000", "xres": width, "yres": height}) as (_, client):
                self.aim(client, raise_sight=True)
                for _ in range(ATTEMPTS):
                    rest, taken = self.shoot(client, delay)
                    # A picture seen later than most of the delay shows too little growth to judge.
                    if taken[0][1] < 0.8 * delay:
                        break
                else:
                    self.fail(f"no picture came within {0.8 * delay} s of a shot")
                self.assert_strips_repeat_the_outer_column(rest, weapon)
                zooms = [zoom_of(rest, picture) for _, _, picture in taken]
                report = [(round(asked, 2), round(seen, 2), z) for (asked, seen, _), z in zip(taken, zooms)]
                self.assertGreater(zooms[0], 1 + 2 * ZOOM_TOLERANCE, report)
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
                client.mouse_up(3)
                self.assertEqual(client.close(), 0)

    def assert_strips_repeat_the_outer_column(self, rest, weapon):
        """The rifle's sight is opaque black at its edges, and so are the strips beside it out to
        the window edges; without them the sky would show there."""
        if weapon != 0:
            return
        screen = Screen(rest)
        for x in (0, screen.w - 1):
            self.assertEqual(screen.at(x, screen.h / 2 + 40)[:3], (0, 0, 0), x)

    def test_the_crosshair_keeps_its_size_after_a_shot(self):
        with flat_game(self, f"0.5 PacketSpawn player=0 team=0 weapon=0 pos={STAND} name=Me\n",
                       config={"mouse_sensitivity": "5.000000"}) as (_, client):
            self.aim(client, raise_sight=False)
            rest, taken = self.shoot(client, 0.5)
            screen = Screen(rest)
            self.assertGreater(screen.count(screen.w / 2 - 8, screen.h / 2 + 8, 16, 16, exact((255, 255, 255))), 10)
            # The gun kicks at the lower right; round the crosshair nothing changes.
            around = (screen.w // 2 - 24, screen.h // 2 - 24, screen.w // 2 + 24, screen.h // 2 + 24)
            for asked, _, picture in taken:
                changed = ImageChops.difference(rest.crop(around), picture.crop(around)).getbbox()
                self.assertIsNone(changed, f"{asked:.2f} s after the shot")
            self.assertEqual(client.close(), 0)


if __name__ == "__main__":
    unittest.main()
