"""Feedback in the fight and when building, against the test server on flat ground: the hit
marker at the crosshair when our shot hits and the kill marker when the server says that we
killed; the outline of the block the spade would strike, the red edge of low health and the
name over a teammate; and, with every feedback setting off, the very pictures of a build
without them (VR_BASE_BUILD names that build's folder; the comparison is skipped without it)."""
import math
import os
import time
import unittest

import harness
from harness import wait_until
from test_models import GROUND_Z, FlatMapTestCase
from test_network import ClosesServer, TestServer
from test_render import difference

RADIANS_PER_PIXEL = 0.002  # mouse sensitivity 5
DOWN_CLAMP = 3.14
STAND_Z = GROUND_Z - 3
LOCAL = "256.5,256.5"
FEEDBACK_KEYS = ("hit_marker", "muzzle_flash", "explosion_smoke", "block_outline", "name_tags", "low_health_edge")
ALL_OFF = {key: "0" for key in FEEDBACK_KEYS}
KILL_AT = 9.0  # scenario time of the server's report that we killed the target


def marker_pixels(image, wanted):
    """Pixels along the four diagonals 5 to 8 pixels from the window's centre (where the
    marker's strokes run and the crosshair leaves the world showing) that wanted(r, g, b) picks."""
    w, h = image.size
    cx, cy = w // 2, h // 2
    picked = 0
    for d in range(5, 9):
        for sx, sy in ((1, 1), (1, -1), (-1, 1), (-1, -1)):
            r, g, b, *_ = image.getpixel((cx + sx * d, cy + sy * d))
            picked += wanted(r, g, b)
    return picked


def white(r, g, b):
    return min(r, g, b) > 215


def red(r, g, b):
    return r > 180 and g < 90 and b < 90


def dark_pixels(image, box):
    return sum(1 for r, g, b, *_ in image.crop(box).getdata() if max(r, g, b) < 70)


class Feedback(ClosesServer, FlatMapTestCase, unittest.TestCase):
    def play(self, scenario, ready_at, config=None):
        """Connects, waits for the scenario's "ready?" line (sent at ready_at) and closes the
        team menu. Returns the client and when the scenario started, on this clock."""
        if self.server:
            self.server.close()
        self.server = TestServer("--map", self.map_path, scenario=scenario)
        values = {"mouse_sensitivity": "5.000000"}
        values.update(config or {})
        client = self.start_client(args=["-" + self.server.address], config=values)
        client.wait_log("Connection to " + self.server.address + " successful", timeout=20)
        client.find_window()
        client.wait_log(r"ready\?", timeout=30)
        started = time.monotonic() - ready_at
        client.key("Escape")
        return client, started

    def turn(self, client, pixels):
        """Vertical mouse motion in steps the screen can hold; positive looks down."""
        step = 100 if pixels > 0 else -100
        for _ in range(abs(pixels) // 100):
            client.mouse_move_relative(0, step)
            time.sleep(0.03)
        rest = abs(pixels) % 100
        if rest:
            client.mouse_move_relative(0, rest if pixels > 0 else -rest)
        time.sleep(0.3)

    def test_hit_marker_at_the_crosshair_on_our_hit(self):
        # The target stands six units ahead; the local player looks at its head on spawn.
        client, _ = self.play(
            f"0.5 PacketSpawn player=0 team=0 weapon=0 pos={LOCAL},{STAND_Z} name=Me\n"
            f"0.6 PacketSpawn player=1 team=1 weapon=0 pos=262.5,256.5,{STAND_Z} name=Target\n"
            "1.0 PacketPlayerStats subtype=0 player=0 health=100 blocks=3 grenades=1 clip=10 reserve=50\n"
            '1.2 PacketChat player=1 type=0 text="ready?"\n', 1.2)
        time.sleep(2.5)  # both have landed
        self.assertEqual(marker_pixels(client.picture(), white), 0, "no marker before the shot")

        # The picture is taken with the button still down, well within the marker's time.
        client.mouse_down(1)
        hit = client.picture()
        client.mouse_up(1)
        wait_until(lambda: self.server.packets("PacketShotHit"), 10, what="the hit")
        self.assertGreaterEqual(marker_pixels(hit, white), 8, "the marker's four strokes")
        self.assertEqual(marker_pixels(hit, red), 0, "a hit is not a kill")
        time.sleep(1.0)
        self.assertEqual(marker_pixels(client.picture(), white), 0, "the marker has gone")
        self.assertEqual(client.close(), 0)

    def test_kill_marker_when_the_server_reports_our_kill(self):
        client, started = self.play(
            f"0.5 PacketSpawn player=0 team=0 weapon=0 pos={LOCAL},{STAND_Z} name=Me\n"
            f"0.6 PacketSpawn player=1 team=1 weapon=0 pos=262.5,256.5,{STAND_Z} name=Target\n"
            '1.2 PacketChat player=1 type=0 text="ready?"\n'
            f"{KILL_AT} PacketKill victim=1 killer=0 kind=0 respawn=5\n", 1.2)
        time.sleep(max(0.0, started + KILL_AT - 3.0 - time.monotonic()))
        self.assertEqual(marker_pixels(client.picture(), red), 0, "no kill yet")
        time.sleep(max(0.0, started + KILL_AT + 0.05 - time.monotonic()))
        self.assertGreaterEqual(marker_pixels(client.picture(), red), 8, "the kill's red strokes")
        self.assertEqual(client.close(), 0)

    def scene(self, config=None):
        """The local player at low health holds the spade, a teammate stands ahead to the
        side. Returns the first picture, HUD and all, looking level, and then the settled world
        alone while looking at the ground in the spade's reach."""
        client, _ = self.play(
            f"0.5 PacketSpawn player=0 team=0 weapon=0 pos={LOCAL},{STAND_Z} name=Me\n"
            f"0.6 PacketSpawn player=2 team=0 weapon=0 pos=262.5,259.5,{STAND_Z} name=Mate\n"
            "1.0 PacketPlayerStats subtype=0 player=0 health=20 blocks=3 grenades=1 clip=10 reserve=50\n"
            '1.2 PacketChat player=2 type=0 text="ready?"\n', 1.2, config)
        time.sleep(2.5)
        client.key("1")
        time.sleep(1.0)
        with_hud = client.picture()  # the first: no screenshot's chat line in it yet
        self.turn(client, 2000)  # straight down, where the pitch stops
        self.turn(client, -round((DOWN_CLAMP - (math.pi / 2 + 1.08)) / RADIANS_PER_PIXEL))
        world = client.settled_picture()
        self.assertEqual(client.close(), 0)
        return with_hud, world

    def test_outline_edge_and_name_and_with_every_setting_off_the_pictures_of_before(self):
        on_hud, on_world = self.scene()
        off_hud, off_world = self.scene(ALL_OFF)
        w, h = on_world.size
        centre = (w // 2 - 150, h // 2 - 150, w // 2 + 150, h // 2 + 60)
        self.assertGreater(dark_pixels(on_world, centre), 300, "the outline's lines round the struck block")
        self.assertLess(dark_pixels(off_world, centre), 20, "no outline with the setting off")
        edge_on, edge_off = on_hud.getpixel((2, h // 2)), off_hud.getpixel((2, h // 2))
        self.assertGreater(edge_on[0] - edge_on[2], edge_off[0] - edge_off[2] + 30, "the red edge at health 20")
        inner = (80, 150, w - 80, h - 200)  # inside the edge, below the minimap, above the chat
        self.assertGreater(difference(on_hud.crop(inner), off_hud.crop(inner)), 0.0005, "the teammate's name")

        base = os.environ.get("VR_BASE_BUILD")
        if not base:
            self.skipTest("VR_BASE_BUILD names no build without the feedback to compare with")
        built_here = harness.RUN_DIR
        harness.RUN_DIR = os.path.join(base, "run")
        try:
            base_hud, base_world = self.scene(ALL_OFF)
        finally:
            harness.RUN_DIR = built_here
        self.assertEqual(list(off_world.getdata()), list(base_world.getdata()), "the world as before")
        self.assertEqual(list(off_hud.getdata()), list(base_hud.getdata()), "the HUD as before")


if __name__ == "__main__":
    unittest.main()
