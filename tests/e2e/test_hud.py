"""The in-game 2D layer of the real client, read back from screenshots at two window sizes: the
loading screen while a map arrives, the scoreboard and controls help of the overview, the
health and tool counters, the minimap and the big map, and the frame counter."""
import os
import subprocess
import tempfile
import unittest

from harness import BUILD, ClientTestCase, load_image, wait_until
from test_network import TestServer

SIZES = ((800, 600), (1280, 720))
YELLOW = (255, 255, 50)
GREY = (68, 68, 68)
TEAM_COLORS = ((44, 117, 179), (137, 179, 44))  # what the test server's state data sends


def generate_map(seed):
    path = os.path.join(tempfile.mkdtemp(prefix="vr-map-"), f"map{seed}.vxl")
    subprocess.run([os.path.join(BUILD, "tools", "mapgen", "mapgen"), str(seed), path], check=True, timeout=60)
    return path


def near(pixel, color, tolerance=6):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel[:3], color))


class Screen:
    """A screenshot addressed in layout units: x from the left, y from the bottom, both times
    the window height / 600 (the HUD's sy)."""

    def __init__(self, image):
        self.image = image
        self.w, self.h = image.size
        self.sy = self.h / 600

    def at(self, x, y):
        """Pixel at window position (x, y), origin bottom-left, in pixels."""
        return self.image.getpixel((int(x), int(self.h - 1 - int(y))))

    def count(self, left, top, width, height, predicate):
        """Pixels matching predicate in a rectangle given by its top-left (origin bottom-left)."""
        box = (int(left), int(self.h - top), int(left + width), int(self.h - top + height))
        return sum(1 for p in self.image.crop(box).getdata() if predicate(p))


def exact(color):
    return lambda p: p[:3] == color


class LoadingScreen(ClientTestCase, unittest.TestCase):
    def test_a_quarter_received_map_fills_a_quarter_of_the_bar(self):
        # A 4096-byte map announced in the short form, then one chunk of 1024 bytes and no more:
        # the transfer stays at 1 KB of 4 KB.
        scenario = "0.2 raw 12 00 10 00 00\n0.4 raw 13 " + "00 " * 1024 + "\n"
        for width, height in SIZES:
            with self.subTest(size=(width, height)):
                server = TestServer("--opening", "version,extensions,challenge", scenario=scenario)
                try:
                    client = self.start_client(args=["-" + server.address], config={"xres": width, "yres": height})
                    client.find_window()
                    client.wait_log("Connection to", 10)
                    screen = wait_until(lambda: self.loading(client), 20, 0.2, "the loading bar at 1 KB of 4 KB")
                    bar_left, bar_w = (width - 440 * screen.sy) / 2, 440 * screen.sy
                    middle = height / 4 - 10 * screen.sy
                    for share, color in ((0.05, YELLOW), (0.2, YELLOW), (0.3, GREY), (0.9, GREY)):
                        self.assertTrue(near(screen.at(bar_left + share * bar_w, middle), color), (share, color))
                    self.assertEqual(client.close(), 0)
                finally:
                    server.close()

    @staticmethod
    def loading(client):
        screen = Screen(load_image(client.screenshot()))
        bar_left = (screen.w - 440 * screen.sy) / 2
        middle = screen.h / 4 - 10 * screen.sy
        filled = near(screen.at(bar_left + 0.1 * 440 * screen.sy, middle), YELLOW)
        return screen if filled and near(screen.at(bar_left + 0.5 * 440 * screen.sy, middle), GREY) else None


class Overview(ClientTestCase, unittest.TestCase):
    def test_the_overview_shows_team_scores_in_team_colours_and_the_controls(self):
        for width, height in SIZES:
            with self.subTest(size=(width, height)):
                server = TestServer("--map-hills", "3")
                try:
                    client = self.start_client(args=["-" + server.address], config={"xres": width, "yres": height})
                    client.find_window()
                    client.wait_log("Connection to", 10)
                    screen = wait_until(lambda: self.scoreboard(client), 30, 0.3, "the scoreboard")
                    # "CONTROLS" and the help rows in yellow, around the centre line.
                    self.assertGreater(screen.count(width / 2 - 150 * screen.sy, 420 * screen.sy, 300 * screen.sy,
                                                    340 * screen.sy, exact((255, 255, 0))), 200)
                    self.assertEqual(client.close(), 0)
                finally:
                    server.close()

    @staticmethod
    def scoreboard(client):
        screen = Screen(load_image(client.screenshot()))
        sy = screen.sy
        found = [screen.count(x - 80 * sy, 487 * sy, 160 * sy, 53 * sy, exact(color))
                 for x, color in ((screen.w / 4, TEAM_COLORS[0]), (3 * screen.w / 4, TEAM_COLORS[1]))]
        return screen if min(found) > 30 else None


class InGame(ClientTestCase, unittest.TestCase):
    """The first-person view of a map file: the local player of team 0 with the spade."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.map_path = generate_map(7)

    def open_map(self, width, height, **config):
        client = self.start_client(args=["-" + self.map_path], config={"xres": width, "yres": height, **config})
        client.find_window()
        wait_until(lambda: client.window_name().endswith(self.map_path), 10, what="the map view")
        return client

    def shot(self, client):
        return Screen(load_image(client.screenshot()))

    def test_health_and_tool_counter_sit_at_the_bottom_and_hide_with_the_hud(self):
        for width, height in SIZES:
            with self.subTest(size=(width, height)):
                client = self.open_map(width, height)
                shown = self.shot(client)
                client.key("F6")
                hidden = self.shot(client)
                sy = shown.sy
                # Health 0 in red, right-aligned at the centre; blocks 0 in yellow left of the icon.
                health = (width / 2 - 60 * sy, 53 * sy, 60 * sy, 53 * sy, exact((255, 0, 0)))
                tools = (width - 104 * sy, 53 * sy, 60 * sy, 53 * sy, exact((255, 255, 0)))
                for region in (health, tools):
                    self.assertGreater(shown.count(*region), 30)
                    self.assertEqual(hidden.count(*region), 0)
                # The crosshair at the centre of the window.
                self.assertGreater(shown.count(width / 2 - 8, height / 2 + 8, 16, 16, exact((255, 255, 255))), 10)
                self.assertEqual(client.close(), 0)

    def test_minimap_frame_and_the_big_map_on_m(self):
        for width, height in SIZES:
            with self.subTest(size=(width, height)):
                client = self.open_map(width, height)
                mini = self.shot(client)
                sy = mini.sy
                frame_x = width - 143.5 * sy
                self.assertEqual(mini.at(frame_x, 520 * sy)[:3], (0, 0, 0))
                self.assertEqual(mini.at(frame_x, 480 * sy)[:3], (0, 0, 0))
                # The local player, cyan, in the middle of the minimap window.
                cyan = lambda p: p[0] < 60 and p[1] > 200 and p[2] > 200 and abs(p[1] - p[2]) < 20
                centre = (width - 143 * sy + 64 * sy, (585 - 64) * sy)
                self.assertGreater(mini.count(centre[0] - 8 * sy, centre[1] + 8 * sy, 16 * sy, 16 * sy, cyan), 5)

                client.key("m")
                big = self.shot(client)
                x0, y0 = (width - 513 * sy) / 2, 556.5 * sy
                at_camera = (x0 + 256 * sy, y0 - 256 * sy)
                self.assertGreater(big.count(at_camera[0] - 8 * sy, at_camera[1] + 8 * sy, 16 * sy, 16 * sy, cyan), 5)
                self.assertNotEqual(big.at(frame_x, 520 * sy)[:3], (0, 0, 0), "the minimap is replaced")
                self.assertEqual(client.close(), 0)

    def test_scoreboard_while_tab_is_held(self):
        width, height = SIZES[0]
        client = self.open_map(width, height)
        before = self.shot(client)
        client.key_down("Tab")
        try:
            held = self.shot(client)
        finally:
            client.key_up("Tab")
        sy = held.sy
        # Without a server the teams are black: the "0-0" scores appear in black.
        for x in (width / 4, 3 * width / 4):
            region = (x - 60 * sy, 487 * sy, 120 * sy, 53 * sy, exact((0, 0, 0)))
            self.assertGreater(held.count(*region), before.count(*region) + 30)
        self.assertEqual(client.close(), 0)

    def test_frame_counter_with_show_fps(self):
        for width, height in SIZES:
            with self.subTest(size=(width, height)):
                white = exact((255, 255, 255))
                counts = []
                for show in (0, 1):
                    client = self.open_map(width, height, show_fps=show)
                    screen = self.shot(client)
                    sy = screen.sy
                    counts.append(screen.count(11 * sy, 0.33 * height, 70 * sy, 40 * sy, white))
                    self.assertEqual(client.close(), 0)
                self.assertGreater(counts[1], counts[0] + 20)

    def test_escape_asks_before_leaving_and_shows_the_playing_time(self):
        width, height = SIZES[1]
        client = self.open_map(width, height)
        red = exact((255, 0, 0))
        before = self.shot(client)
        client.key("Escape")
        asked = self.shot(client)
        sy = asked.sy
        prompt = (width / 2 - 250 * sy, height / 2 + 53 * sy, 500 * sy, 53 * sy, red)
        playing = (width - 300 * sy, height, 300 * sy, 27 * sy, red)
        for region in (prompt, playing):
            self.assertGreater(asked.count(*region), before.count(*region) + 50)
        client.key("n")
        self.assertEqual(self.shot(client).count(*prompt), before.count(*prompt))
        self.assertEqual(client.close(), 0)
