"""Demos of a game against the test server: a game recorded from the connect on plays back with
the handlers' lines and the pictures of the live game; a recording begun in the middle of the
game starts with the game as it was; damaged files stop with a message and without a crash."""
import glob
import os
import random
import re
import shutil
import tempfile
import time
import unittest

from harness import ClientTestCase, address_box_y, wait_until
from test_handlers import HILLS_SEED, above_ground, hills_top
from test_network import ClosesServer, TestServer
from test_render import difference

# The local player stands at (256, 256) looking along +x; the remote player lands six units
# ahead, a wall and a block go up between them, the remote player steps aside and is killed.
# Each marker line starts a stretch in which nothing moves, for the pictures.
WALL_Z = hills_top(259, 253) - 1
SCENARIO = (
    f'0.5 PacketSpawn player=0 team=0 weapon=0 pos={above_ground(256, 256)} name="Me"\n'
    f'0.6 PacketSpawn player=1 team=1 weapon=1 pos={above_ground(262, 256)} name="Remote"\n'
    '0.7 PacketChat player=1 type=0 text="ready?"\n'
    f'2.0 PacketBlockSegment player=1 start=259,252,{WALL_Z} end=259,254,{WALL_Z}\n'
    f'2.2 PacketBlockEdit player=1 action=0 pos=259,258,{hills_top(259, 258) - 1}\n'
    f'2.4 PacketBlockEdit player=1 action=1 pos=259,252,{WALL_Z}\n'
    f'3.0 PacketPlayerStates form=25 records=1:262,259,{hills_top(262, 259) - 2.4}:-1,0,0\n'
    '6.0 PacketChat player=1 type=0 text="first"\n'
    '16.0 PacketKill victim=1 killer=0 kind=0 respawn=30\n'
    '18.0 PacketChat player=1 type=0 text="second"\n'
)
FIRST = r"Remote \(Green\): first"
SECOND = r"Remote \(Green\): second"
# What the handlers said, as the log has it: every chat and kill-feed line.
HANDLER_LINE = re.compile(r"INFO  gamestate\.cpp:\d+: (.*)")
# Lines of the client's own, which no server sent.
OWN_LINE = re.compile(r"^(Saved screenshot as|Recording demo|Demo saved as)")
# The render tests' tolerance: the share of pixels that may differ between equal scenes.
PICTURE_TOLERANCE = 0.01


def handler_lines(log):
    return [m.group(1) for m in HANDLER_LINE.finditer(log) if not OWN_LINE.match(m.group(1))]


class Demos(ClosesServer, ClientTestCase, unittest.TestCase):
    def setUp(self):
        super().setUp()
        self.scratch = tempfile.mkdtemp(prefix="vr-demo-")

    def tearDown(self):
        shutil.rmtree(self.scratch, ignore_errors=True)
        super().tearDown()

    # --- the live game ---

    def live_game(self, record_demos):
        self.server = TestServer("--map-hills", str(HILLS_SEED), scenario=SCENARIO)
        client = self.start_client(args=["-" + self.server.address], config={"record_demos": record_demos})
        client.wait_log("Connection to " + re.escape(self.server.address) + " successful", timeout=20)
        client.find_window()
        client.wait_log("Me joined the", timeout=15)
        client.key("Escape")  # the team menu, which a viewer of the demo never sees
        return client

    def pictures_at_markers(self, client, between=None):
        """Settled pictures after the first and after the second marker line; between() runs
        after the first marker, before its picture."""
        client.wait_log(FIRST, timeout=20)
        if between:
            between()
        first = client.settled_picture()
        client.wait_log(SECOND, timeout=30)
        return first, client.settled_picture()

    def finish(self, client):
        """Closes the live client, which closes its recording; returns the demo's path."""
        self.assertEqual(client.close(), 0)
        demos = glob.glob(os.path.join(client.dir, "demos", "*.vxrdemo"))
        self.assertEqual(len(demos), 1, demos)
        path = os.path.join(self.scratch, os.path.basename(demos[0]))
        shutil.copy(demos[0], path)
        return path

    # --- playback ---

    def play(self, path):
        client = self.start_client(args=["-" + path])
        client.find_window()
        return client

    def play_from_the_browser(self, path):
        """Types the demo's path into the browser's address box, as a map file's is."""
        client = self.start_client()
        client.find_window()
        client.wait_log("Could not resolve list.voxelrift.example")
        client.mouse_move(200, address_box_y(client.picture()))
        client.click()
        client.type(path)
        client.key("Return")
        return client

    def paused_picture_after(self, client, pattern):
        """Pauses (Space) once the handlers said pattern and takes a settled picture; plays on."""
        client.wait_log(pattern, timeout=30)
        client.key("space")
        picture = client.settled_picture()
        client.key("space")
        return picture

    def assertSamePicture(self, live, played, what):
        self.assertEqual(live.size, played.size)
        self.assertLess(difference(live, played), PICTURE_TOLERANCE, what)

    def test_a_recorded_game_plays_back_with_the_same_lines_and_pictures(self):
        live = self.live_game(record_demos=1)
        live_first, live_second = self.pictures_at_markers(live)
        live_lines = handler_lines(live.log())
        path = self.finish(live)
        self.assertRegex(os.path.basename(path), r"^\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d_.+\.vxrdemo$")

        played = self.play(path)
        played.wait_log("Playing the demo", timeout=20)
        self.assertSamePicture(live_first, self.paused_picture_after(played, FIRST), "before the kill")
        self.assertSamePicture(live_second, self.paused_picture_after(played, SECOND), "after the kill")
        self.assertEqual(handler_lines(played.log()), live_lines)
        # The kill leaves the body lying elsewhere: the two pictures tell the times apart.
        self.assertGreater(difference(live_first, live_second), PICTURE_TOLERANCE)
        self.assertNotRegex(played.log(), r"Connection to|ERROR")
        self.assertEqual(played.close(), 0)

    def test_a_recording_started_mid_game_plays_from_the_game_as_it_was(self):
        live = self.live_game(record_demos=0)

        def record():
            live.key("F8")
            live.wait_log(r"Recording demo demos/.+\.vxrdemo")

        live_first, live_second = self.pictures_at_markers(live, between=record)
        path = self.finish(live)

        played = self.play_from_the_browser(path)
        played.wait_log("Playing the demo", timeout=20)
        played.key("space")  # at its start: the map and the players as the key found them
        self.assertSamePicture(live_first, played.settled_picture(), "the demo's start")
        played.key("space")
        self.assertSamePicture(live_second, self.paused_picture_after(played, SECOND), "after the kill")
        self.assertEqual(played.close(), 0)

    def test_cut_and_damaged_demos_stop_with_a_message(self):
        live = self.live_game(record_demos=1)
        live.wait_log(SECOND, timeout=30)
        path = self.finish(live)
        with open(path, "rb") as f:
            whole = f.read()
        chance = random.Random(23)
        damaged = {f"cut at {n}": whole[:n] for n in sorted(chance.sample(range(1, len(whole)), 3))}
        flipped = bytearray(whole)
        for at in chance.sample(range(len(whole) // 2, len(whole)), 8):
            flipped[at] ^= 0xFF
        damaged["flipped bytes"] = bytes(flipped)

        for what, data in damaged.items():
            with self.subTest(what):
                bad = os.path.join(self.scratch, what.replace(" ", "_") + ".vxrdemo")
                with open(bad, "wb") as f:
                    f.write(data)
                client = self.play(bad)
                # The far end of the timeline: the stop reason is reached at once.
                client.wait_log(r"Playing the demo|The demo cannot be played", timeout=20)
                width, height = client.window_size()
                client.mouse_move(width - int(73 * height / 600), height - int(4 * height / 600))
                client.click()
                client.wait_log(r"The demo ends early at [\d.]+ s: |The demo cannot be played: ", timeout=20)
                time.sleep(1)
                self.assertTrue(client.running(), what)
                picture = client.picture()
                band = [picture.getpixel((x, y)) for y in range(int(0.7 * height) - 2, int(0.74 * height))
                        for x in range(width // 4, 3 * width // 4)]
                self.assertGreater(sum(1 for r, g, b, _ in band if r > 200 and g < 90 and b < 90), 20,
                                   "the stop reason in red over the world")
                self.assertEqual(client.close(), 0, what)


if __name__ == "__main__":
    unittest.main()
