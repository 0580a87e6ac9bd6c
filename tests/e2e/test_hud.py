"""The in-game 2D layer of the real client, read back from screenshots at two window sizes: the
loading screen while a map arrives, the scoreboard and controls help of the overview, the
health and tool counters, the minimap and the big map, the frame counter, the exit prompt, and
in a joined game the team and gun menus, the scoreboard of both game modes, chat both ways and
the kill feed."""
import contextlib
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
# The minimap's left edge from the window's right, and a gap: texts in the top right end there.
MINIMAP_CLEARANCE = 152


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

    def _box(self, left, top, width, height):
        return (int(left), int(self.h - top), int(left + width), int(self.h - top + height))

    def count(self, left, top, width, height, predicate):
        """Pixels matching predicate in a rectangle given by its top-left (origin bottom-left)."""
        return sum(1 for p in self.image.crop(self._box(left, top, width, height)).getdata() if predicate(p))

    def columns(self, left, top, width, height, predicate):
        """Window x of every column of the rectangle holding a matching pixel, left to right."""
        box = self._box(left, top, width, height)
        crop = self.image.crop(box)
        pixels = crop.load()
        return [box[0] + x for x in range(crop.size[0])
                if any(predicate(pixels[x, y]) for y in range(crop.size[1]))]

    def extent(self, left, top, width, height, predicate):
        """(leftmost, rightmost) window x of the matching pixels in the rectangle, or None."""
        found = self.columns(left, top, width, height, predicate)
        return (found[0], found[-1]) if found else None


def exact(color):
    return lambda p: p[:3] == color


RED = exact((255, 0, 0))
WHITE = exact((255, 255, 255))
# The small face's narrow strokes leave few pixels at full colour; its ink is near it.
WHITE_INK = lambda p: min(p[:3]) >= 224
RED_INK = lambda p: p[0] >= 224 and max(p[1], p[2]) < 64
NAME = "Tester"
SPAWN_AT = 4.0  # seconds after the opening; the join request goes out well before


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
        for width, height in SIZES:
            with self.subTest(size=(width, height)):
                client = self.open_map(width, height)
                red = exact((255, 0, 0))
                before = self.shot(client)
                client.key("Escape")
                asked = self.shot(client)
                sy = asked.sy
                prompt = (width / 2 - 250 * sy, height / 2 + 53 * sy, 500 * sy, 53 * sy, red)
                # "Playing for ..." stands left of the minimap, which holds the top right corner.
                playing = (width - (MINIMAP_CLEARANCE + 300) * sy, height, 300 * sy, 27 * sy, red)
                for region in (prompt, playing):
                    self.assertGreater(asked.count(*region), before.count(*region) + 50)
                # "EXIT GAME? Y/N" is centred; "Playing for ..." ends at the minimap's left.
                left, right = asked.extent(*prompt)
                self.assertAlmostEqual((left + right) / 2, width / 2, delta=4 * sy)
                self.assertGreater(asked.extent(*playing)[1], width - (MINIMAP_CLEARANCE + 8) * sy)
                client.key("n")
                self.assertEqual(self.shot(client).count(*prompt), before.count(*prompt))
                self.assertEqual(client.close(), 0)


class Joined(ClientTestCase, unittest.TestCase):
    """A game against the test server that the local player joins on the Blue team."""

    @contextlib.contextmanager
    def game(self, width, height, scenario="", *server_args):
        """A server and a client connected to it and through the map; both end with the block,
        so that a failed sub-test leaves no window behind for the next one to find."""
        spawn = f"{SPAWN_AT} PacketSpawn player=0 weapon=0 team=0 pos=256,256,10 name={NAME}\n"
        server = TestServer("--map-hills", "1", *server_args, scenario=spawn + scenario)
        try:
            client = self.start_client(args=["-" + server.address],
                                       config={"xres": width, "yres": height, "name": NAME})
            try:
                client.wait_log("map data was", timeout=30)
                client.find_window()
                client.sync()  # the state data has opened the team menu
                yield server, client
            finally:
                client.kill()
        finally:
            server.close()

    @staticmethod
    def join(client):
        """The first team (Blue) and the rifle from the menus, then the spawn."""
        client.key("1")
        client.sync()
        client.key("1")
        client.wait_log(f"{NAME} joined the Blue team", SPAWN_AT + 15)
        client.sync()

    @staticmethod
    def shot(client):
        return Screen(load_image(client.screenshot()))

    def assert_prompts_centred(self, screen, what):
        """Three red prompts 18 sy high at 61 sy, centred at a quarter, half and three quarters of
        the width. Each column of red goes to the nearest of the three centres: the prompts come
        closer than their own word spaces are wide, so gaps cannot tell them apart."""
        sy = screen.sy
        centres = (screen.w / 4, screen.w / 2, 3 * screen.w / 4)
        groups = [[], [], []]
        for x in screen.columns(0, 61 * sy, screen.w, 18 * sy, RED):
            groups[min(range(3), key=lambda i: abs(x - centres[i]))].append(x)
        self.assertTrue(all(groups), f"{what}: a prompt is missing")
        extents = [(g[0], g[-1]) for g in groups]
        for (left, right), centre in zip(extents, centres):
            self.assertAlmostEqual((left + right) / 2, centre, delta=4 * sy, msg=f"{what}: {extents}")
        return extents

    def test_team_and_gun_menus_centre_their_prompts_and_close_on_the_choice(self):
        for width, height in SIZES:
            with self.subTest(size=(width, height)), self.game(width, height) as (server, client):
                team = self.assert_prompts_centred(self.shot(client), "team menu")
                client.key("1")
                gun = self.assert_prompts_centred(self.shot(client), "gun menu")
                # "Press 1 to join Blue" is wider than "Press 1 to select", "Press 3 to spectate"
                # than "Press 2 to select".
                for i in (0, 1):
                    self.assertGreater(team[i][1] - team[i][0], gun[i][1] - gun[i][0])
                client.key("1")
                server.wait_packet("PacketPlayerInfo")
                sy = height / 600

                def prompts(image):
                    return Screen(image).count(0, 61 * sy, width, 18 * sy, RED)
                self.assertEqual(prompts(client.picture_until(lambda image: prompts(image) == 0, 10)), 0)
                self.assertEqual(client.close(), 0)

    def test_chat_typed_both_ways_and_the_kill_feed(self):
        later = (f"{SPAWN_AT + 0.1} PacketSpawn player=1 weapon=1 team=1 pos=300,300,10 name=Remote\n"
                 f"{SPAWN_AT + 18} PacketChat player=1 type=0 text=\"greetings from the server\"\n"
                 f"{SPAWN_AT + 18.5} PacketKill victim=1 killer=0 kind=0 respawn=5\n")
        for width, height in SIZES:
            with self.subTest(size=(width, height)), self.game(width, height, later) as (server, client):
                self.join(client)
                sy = height / 600
                chat_base = 0.15 * height
                # The glyphs of the Terminal face stand a little above their line's top.
                label = (0, chat_base + 22 * sy, width / 2, 9 * sy)
                typed = (0, chat_base + 12 * sy, width / 2, 9 * sy)

                client.key("t")
                client.sync()
                empty = self.shot(client)
                client.type("hello all")
                global_typed = self.shot(client)
                self.assertIsNone(empty.extent(*typed, WHITE_INK), "nothing typed yet")
                line = global_typed.extent(*typed, WHITE_INK)
                self.assertIsNotNone(line, "the typed text")
                self.assertAlmostEqual(line[0], 11 * sy, delta=3 * sy)
                self.assertGreater(line[1] - line[0], 8 * 2.5 * sy, "about a narrow face's width of each letter")
                global_label = global_typed.extent(*label, WHITE_INK)
                self.assertEqual(empty.extent(*label, WHITE_INK), global_label)
                client.key("Return")
                self.assertEqual(server.wait_packet("PacketChat")[0], "0000" + b"hello all".hex() + "00")

                client.key("y")
                client.sync()
                client.type("to my team")
                team_typed = self.shot(client)
                team_label = team_typed.extent(*label, WHITE_INK)
                # "Team:" is shorter than "Global:".
                self.assertAlmostEqual(team_label[0], global_label[0], delta=2 * sy)
                self.assertLess(team_label[1], global_label[1] - 2 * sy)
                client.key("Return")
                wait_until(lambda: len(server.packets("PacketChat")) == 2, 10, what="the team chat")
                self.assertEqual(server.packets("PacketChat")[1], "0001" + b"to my team".hex() + "00")
                closed = Screen(client.picture_until(
                    lambda image: Screen(image).extent(*typed, WHITE_INK) is None
                    and Screen(image).extent(*label, WHITE_INK) is None, 10))
                self.assertIsNone(closed.extent(*typed, WHITE_INK), "the input line closes with Enter")
                self.assertIsNone(closed.extent(*label, WHITE_INK))

                # Left of the health counter, which is right-aligned at the centre.
                main_chat = (0, chat_base + 2 * sy, width / 2 - 120 * sy, 62 * sy)
                feed = (0, height - 20 * sy, width / 2, 12 * sy)
                before = closed
                self.assertNotIn("greetings", client.log(), "the picture before the line was taken too late")
                client.wait_log(r"Remote \(Green\): greetings from the server", SPAWN_AT + 30)
                after = Screen(client.picture_until(
                    lambda image: Screen(image).extent(*main_chat, WHITE_INK) is not None
                    and Screen(image).count(*feed, RED_INK) > 30, 10))
                # The received line is white, the only white one among the red notices.
                self.assertIsNone(before.extent(*main_chat, WHITE_INK))
                received = after.extent(*main_chat, WHITE_INK)
                self.assertIsNotNone(received, "the received chat line")
                self.assertAlmostEqual(received[0], 11 * sy, delta=3 * sy)
                # The local player's kill, in red at the top left.
                self.assertEqual(before.count(*feed, RED_INK), 0)
                self.assertGreater(after.count(*feed, RED_INK), 30)
                self.assertAlmostEqual(after.extent(*feed, RED_INK)[0], 11 * sy, delta=3 * sy)
                self.assertEqual(client.close(), 0)

    def test_scoreboard_on_tab_sorts_the_players_in_both_game_modes(self):
        # Green: Highscorer (9, then 10 for the kill), Middling (5, dead), Lo (2).
        later = (f"{SPAWN_AT + 0.1} PacketPlayerInfo player=1 team=1 score=2 name=Lo\n"
                 f"{SPAWN_AT + 0.1} PacketPlayerInfo player=2 team=1 score=9 name=Highscorer\n"
                 f"{SPAWN_AT + 0.1} PacketPlayerInfo player=3 team=1 score=5 name=Middling\n"
                 f"{SPAWN_AT + 0.2} PacketKill victim=3 killer=2 kind=0 respawn=5\n")
        yellow, grey = exact((255, 255, 0)), exact((153, 153, 153))
        for width, height in SIZES:
            score_widths = {}
            for mode in ("ctf", "tc"):
                with self.subTest(size=(width, height), mode=mode), \
                        self.game(width, height, later, "--mode", mode) as (server, client):
                    self.join(client)
                    client.wait_log("Middling joined the Green team")
                    before = self.shot(client)
                    client.key_down("Tab")
                    try:
                        held = self.shot(client)
                    finally:
                        client.key_up("Tab")
                    sy = held.sy
                    blue, green = width / 4, 3 * width / 4
                    # The upper part of the score text, above the team name that ends where it begins.
                    for x, color in ((blue, TEAM_COLORS[0]), (green, TEAM_COLORS[1])):
                        score = (x - 100 * sy, 487 * sy, 200 * sy, 25 * sy, exact(color))
                        self.assertEqual(before.count(*score), 0, "no scoreboard without Tab")
                        left, right = held.extent(*score)
                        # Centred by advance widths; the ink of a "1" sits off its cell's middle.
                        self.assertAlmostEqual((left + right) / 2, x, delta=8 * sy)
                        score_widths[mode] = right - left
                    ping = held.extent(width / 2 - 80 * sy, 0.92 * height + 2 * sy, 160 * sy, 12 * sy, RED)
                    self.assertAlmostEqual((ping[0] + ping[1]) / 2, width / 2, delta=4 * sy)

                    # The local player in yellow: the name ending at the column, "#0" and the score after it.
                    name = held.extent(blue - 150 * sy, 427 * sy, 150 * sy, 18 * sy, yellow)
                    self.assertGreater(name[1], blue - 8 * sy)
                    after_name = held.extent(blue + 2 * sy, 427 * sy, 80 * sy, 18 * sy, yellow)
                    self.assertAlmostEqual(after_name[0], blue + 8.82 * sy, delta=3 * sy)
                    # Highest score first: the longest name reaches furthest left; the dead one is grey.
                    rows = [(green - 200 * sy, (427 - 18 * k) * sy, 200 * sy, 18 * sy) for k in range(3)]
                    lefts = [held.extent(*row, WHITE if k != 1 else grey) for k, row in enumerate(rows)]
                    self.assertTrue(all(lefts), lefts)
                    self.assertLess(lefts[0][0], lefts[1][0])
                    self.assertLess(lefts[1][0], lefts[2][0])
                    self.assertEqual(held.count(*rows[1], WHITE), 0, "the dead player's row is grey")
                    self.assertEqual(client.close(), 0)
            # Capture-the-flag shows "0-10" (score and limit), territory control "1-4".
            if len(score_widths) == 2:
                self.assertGreater(score_widths["ctf"], score_widths["tc"] + 10 * height / 600)
