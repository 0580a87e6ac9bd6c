"""Walking and looking around in first person: on a map file opened from the command line, and
against a test server that checks what the client reports of its turns, keys and moves."""
import math
import time
import unittest

from harness import ClientTestCase, load_image, wait_steady, wait_until
from test_handlers import above_ground, angle, vector
from test_network import TestServer
from test_render import difference, generate_map

HALF_DEGREE = math.radians(0.5)


class FirstPerson(ClientTestCase, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.map_path = generate_map(7)

    def open_map(self):
        client = self.start_client(args=["-" + self.map_path])
        client.find_window()
        title = "Voxelrift v0.1.5 - " + self.map_path
        wait_until(lambda: client.window_name() == title, 10, what="the window title")
        return client

    def test_holding_forward_walks_and_letting_go_stops(self):
        client = self.open_map()
        standing = client.settled_picture()
        client.key_down("w")
        try:
            moving = client.picture_until(lambda image: difference(standing, image) > 0.05, 10)
        finally:
            client.key_up("w")
        walked = client.settled_picture()
        self.assertGreater(difference(standing, moving), 0.05, "the view moves while W is held")
        self.assertGreater(difference(standing, walked), 0.05, "the player ends up somewhere else")
        self.assertEqual(client.close(), 0)

    def test_moving_the_mouse_turns_the_view(self):
        client = self.open_map()
        before = client.settled_picture()
        client.mouse_move_relative(200, 0)
        after = client.settled_picture()
        self.assertGreater(difference(before, after), 0.2)
        self.assertEqual(client.close(), 0)


def heading(orientation):
    """The turn about the vertical of a protocol orientation (x and y across the ground)."""
    return math.atan2(orientation[0], orientation[1])


class Reports(ClientTestCase, unittest.TestCase):
    def setUp(self):
        super().setUp()
        self.server = TestServer("--map-hills", "1",
                                 scenario=f'0.5 PacketSpawn player=0 team=0 weapon=0 pos={above_ground(256, 256)} '
                                          'name="Me"\n')
        self.addCleanup(self.server.close)

    def timed(self, name):
        return [(float(f[0]), f[3] if len(f) > 3 else "") for f in self.server.lines() if f[2] == name]

    def spawned_client(self):
        client = self.start_client(args=["-" + self.server.address])
        client.wait_log("Me joined the Blue team", timeout=20)
        client.find_window()
        client.key("comma")  # closes the team menu that the server's placement left open
        # Landed, and the view has settled on the spawn heading: a falling player reports its
        # position once a second.
        wait_steady(lambda: (len(self.timed("PacketPosition")), len(self.timed("PacketOrientation"))), 2.0, 30)
        return client

    def orientations_since(self, count):
        return [vector(p) for p in self.server.packets("PacketOrientation")[count:]]

    def test_turns_are_reported_past_half_a_degree_keys_on_change_positions_once_a_second(self):
        client = self.spawned_client()
        before = self.server.packets("PacketOrientation")
        self.assertTrue(before, "the spawn heading was reported")
        start = vector(before[-1])

        # One pixel turns 0.002 radians at the default sensitivity: three are 0.34 degrees.
        for _ in range(3):
            client.mouse_move_relative(1, 0)
            client.sync()  # each pixel taken by a frame of its own
        # The frame that took the last pixel would have sent the report; loopback brings it
        # well within this, and a report that must not come leaves nothing else to wait for.
        time.sleep(0.3)
        self.assertEqual(self.orientations_since(len(before)), [], "a turn under half a degree stays unreported")
        for _ in range(2):
            client.mouse_move_relative(1, 0)
            client.sync()
        first = wait_until(lambda: self.orientations_since(len(before)), 5, what="the 0.57 degree turn")
        self.assertGreater(angle(start, first[0]), HALF_DEGREE)

        for _ in range(8):
            client.mouse_move_relative(25, 0)
            client.sync()  # the sweep goes on over several frames
        wait_steady(lambda: len(self.server.packets("PacketOrientation")), 0.5, 10)
        sweep = [start] + self.orientations_since(len(before))
        self.assertGreater(len(sweep), 5, "a sweep of 0.4 radians is reported as it goes")
        for a, b in zip(sweep, sweep[1:]):
            self.assertGreater(angle(a, b), HALF_DEGREE * 0.99, "each report is half a degree past the last")
        turned = (heading(start) - heading(sweep[-1]) + math.pi) % (2 * math.pi) - math.pi
        self.assertAlmostEqual(abs(turned), 0.41, delta=0.02, msg="205 pixels turn 0.41 radians")

        # The holds' lengths are the walk that the position reports below measure.
        client.key_down("w")
        time.sleep(1.6)
        client.key_down("a")
        time.sleep(1.6)
        client.key_up("a")
        client.sync()  # a frame apart: a report of its own
        client.key_up("w")
        wait_until(lambda: len(self.timed("PacketKeys")) >= 4, 5, what="four PacketKeys")
        # Positions up to 1.2 s after the release count: a span of time, not a state.
        time.sleep(1.5)
        keys = self.timed("PacketKeys")
        self.assertEqual([p for _, p in keys], ["0001", "0005", "0001", "0000"], "one PacketKeys per change")
        pressed, released = keys[0][0], keys[-1][0]
        walking = [(t, vector(p)) for t, p in self.timed("PacketPosition") if pressed - 0.05 <= t <= released + 1.2]
        self.assertGreaterEqual(len(walking), 3)
        for (t0, a), (t1, b) in zip(walking, walking[1:]):
            self.assertGreater(t1 - t0, 0.9, "at most one position a second")
            self.assertGreater(math.dist(a, b), 0.1, "only after a move of more than 0.1")
        self.assertEqual(client.close(), 0)


if __name__ == "__main__":
    unittest.main()
