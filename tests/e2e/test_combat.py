"""Combat against the test server on flat ground: the local player shoots a remote player's
head and the block under its feet, drags a line of blocks with the right button, throws a
grenade whose explosion throws fragments, and sees another player's gunfire as tracers. The
server's packet log shows what the client asked for; the tool switches that follow running
out of blocks and grenades reach it too."""
import math
import os
import struct
import time
import unittest

from harness import load_image, wait_until
from test_models import GROUND_Z, FlatMapTestCase
from test_network import ClosesServer, TestServer
from test_render import difference

# Mouse sensitivity 5 makes one pixel of motion a turn of 0.002 radians.
RADIANS_PER_PIXEL = 0.002
DOWN_CLAMP = 3.14  # camera_rot_x looking straight down; pi / 2 is level
STAND_Z = GROUND_Z - 3  # protocol height to spawn at; the player lands on the ground
LOCAL = "256.5,256.5"


def cells(payload_hex, offset, count):
    return struct.unpack_from(f"<{count}i", bytes.fromhex(payload_hex), offset)


def floats(payload_hex, offset, count):
    return struct.unpack_from(f"<{count}f", bytes.fromhex(payload_hex), offset)


def tracer_pixels(image):
    """Warm pixels round the horizon: the tracers' streaks; the sky and the ground are cold or grey."""
    w, h = image.size
    band = image.crop((0, int(h * 0.4), w, int(h * 0.6))).getdata()
    return sum(1 for r, g, b, *_ in band if r > b + 40 and g > b)


class Combat(ClosesServer, FlatMapTestCase, unittest.TestCase):
    def play(self, scenario, ready_at):
        """Connects, waits for the scenario's "ready?" line (sent at ready_at), closes the team
        menu (the spawn already joined the game) and hides the HUD for the pictures. Returns
        the client and when the scenario started, on this clock."""
        self.server = TestServer("--map", self.map_path, scenario=scenario)
        client = self.start_client(args=["-" + self.server.address], config={"mouse_sensitivity": "5.000000"})
        client.wait_log("Connection to " + self.server.address + " successful", timeout=20)
        client.find_window()
        client.wait_log(r"ready\?", timeout=30)
        started = time.monotonic() - ready_at
        client.key("Escape")
        client.hide_hud()
        return client, started

    def turn(self, client, pixels):
        """Vertical mouse motion in steps the screen can hold; positive looks down."""
        step = 100 if pixels > 0 else -100
        for _ in range(abs(pixels) // 100):
            client.mouse_move_relative(0, step)
            time.sleep(0.03)  # a hand's pace; the sum is what counts
        rest = abs(pixels) % 100
        if rest:
            client.mouse_move_relative(0, rest if pixels > 0 else -rest)
        client.sync()  # a frame has taken the motion

    def look_down(self, client, radians):
        """Looks the given angle below level: straight down first, where the pitch stops, then up."""
        self.turn(client, 2000)
        self.turn(client, -round((DOWN_CLAMP - (math.pi / 2 + radians)) / RADIANS_PER_PIXEL))

    def click(self, client, button, hold=0.15):
        """A press held shorter than the rifle's delay between rounds: one round. A wait for a
        frame could hold it longer, so the hold is timed."""
        client.mouse_down(button)
        time.sleep(hold)
        client.mouse_up(button)

    def tools_selected(self):
        return [payload[2:] for payload in self.server.packets("PacketToolSelect")]

    def test_shots_block_line_and_grenade_reach_the_server(self):
        # The target stands six units ahead of the local player, who looks at its head on spawn.
        # Three blocks and one grenade: each runs out in one use.
        client, _ = self.play(
            f"0.5 PacketSpawn player=0 team=0 weapon=0 pos={LOCAL},{STAND_Z} name=Me\n"
            f"0.6 PacketSpawn player=1 team=1 weapon=0 pos=262.5,256.5,{STAND_Z} name=Target\n"
            "1.0 PacketPlayerStats subtype=0 player=0 health=100 blocks=3 grenades=1 clip=10 reserve=50\n"
            '1.2 PacketChat player=1 type=0 text="ready?"\n', 1.2)
        client.settled_picture()  # both have landed

        self.click(client, 1)
        self.assertEqual(wait_until(lambda: self.server.packets("PacketShotHit"), 10, what="the head shot"),
                         ["0101"], "player 1, part 1: the head")
        # The shot reports the press itself; the frame's sends after it must not repeat it.
        wait_until(lambda: len(self.server.packets("PacketButtons")) >= 2, 5, what="the release")
        # A repeat would come at once; its absence leaves nothing to wait for but this while.
        time.sleep(0.3)
        self.assertEqual(self.server.packets("PacketButtons"), ["0001", "0000"], "the press and the release, once each")

        # The block under the feet: the first rifle hit damages it, the second asks for it.
        self.turn(client, 2000)  # straight down
        # A press while the rifle is not ready again fires nothing; one more follows then.
        for _ in range(8):
            self.click(client, 1)
            try:
                wait_until(lambda: self.server.packets("PacketBlockEdit"), 1.0, what="the destroy request")
                break
            except TimeoutError:
                pass
        ground = struct.pack("<3i", 256, 256, GROUND_Z).hex()
        wait_until(lambda: self.server.packets("PacketBlockEdit"), 10, what="the destroy request")
        time.sleep(0.5)  # a second request would come at once; nothing else tells it will not
        self.assertEqual(self.server.packets("PacketBlockEdit"), ["0001" + ground])

        # A line from two to four units ahead, dragged by raising the view with the right button
        # held: three cells on the ground, all the blocks held, so the spade comes up.
        client.key("2")
        wait_until(lambda: self.tools_selected()[-1:] == ["01"], 5, what="the block tool")
        time.sleep(0.5)  # the tool is raised for half a second, which the client reports nowhere
        self.look_down(client, math.atan2(2.5, 2.0))
        client.mouse_down(3)
        client.sync()  # a frame saw the button held where the line begins
        self.turn(client, -round((math.atan2(2.5, 2.0) - math.atan2(2.5, 4.0)) / RADIANS_PER_PIXEL))
        client.mouse_up(3)
        segment = wait_until(lambda: self.server.packets("PacketBlockSegment"), 10, what="the block line")
        self.assertEqual(len(segment), 1)
        self.assertEqual(segment[0][:2], "00")
        self.assertEqual(cells(segment[0], 1, 6), (258, 256, GROUND_Z - 1, 260, 256, GROUND_Z - 1))
        wait_until(lambda: self.tools_selected()[-1:] == ["00"], 5, what="the spade after the last block")
        self.assertEqual(self.tools_selected()[-2:], ["01", "00"], "after the spawned gun")

        # The only grenade, thrown ahead and down after a short hold; the gun comes back up.
        client.key("4")
        wait_until(lambda: self.tools_selected()[-1:] == ["03"], 5, what="the grenade")
        time.sleep(1.0)  # the grenade is raised and ready, which the client reports nowhere
        client.mouse_down(1)
        time.sleep(0.3)  # the hold's length sets the fuse checked below
        client.mouse_up(1)
        thrown_at = time.monotonic()
        thrown = wait_until(lambda: self.server.packets("PacketGrenadeThrown"), 10, what="the grenade")
        self.assertEqual(len(thrown), 1)
        fuse, = floats(thrown[0], 1, 1)
        velocity = floats(thrown[0], 17, 3)
        self.assertGreater(fuse, 2.3)
        self.assertLess(fuse, 2.71)
        self.assertGreater(velocity[0], 0.5, "thrown along +x")
        self.assertGreater(velocity[2], 0.2, "and downward (protocol z grows down)")
        wait_until(lambda: self.tools_selected()[-1:] == ["02"], 5, what="the gun after the last grenade")
        self.assertEqual(self.tools_selected()[-4:], ["01", "00", "03", "02"])

        # The first picture of the run is taken at once; later ones wait for a second of
        # their own, which is why the calm pictures come after the fragments are gone.
        time.sleep(max(0.0, thrown_at + fuse + 0.1 - time.monotonic()))
        exploding = load_image(client.screenshot())
        self.assertLess(time.monotonic() - thrown_at, fuse + 0.8, "the fragments are still flying")
        calm = client.settled_picture()  # the fragments have fallen and gone
        still = load_image(client.screenshot())
        drift = difference(calm, still)
        self.assertGreater(difference(exploding, calm), max(0.01, 5 * drift), "the explosion's fragments are seen")
        self.assertEqual(client.close(), 0)

    def test_remote_gunfire_draws_tracers(self):
        # The shooter stands 25 units ahead of the local player and far to its side, out of
        # view, and fires its SMG across the view: each tracer crosses the picture near the
        # horizon for a fifth of a second, however slowly the frames come.
        client, started = self.play(
            f"0.5 PacketSpawn player=0 team=0 weapon=0 pos={LOCAL},{STAND_Z} name=Me\n"
            f"0.6 PacketSpawn player=2 team=0 weapon=1 pos=281.5,290,{STAND_Z} name=Shooter\n"
            f"0.7 PacketPlayerStates form=25 records=2:281.5,290,{GROUND_Z - 2.4}:0,-1,0\n"
            '0.8 PacketChat player=2 type=0 text="ready?"\n'
            "6.0 PacketButtons player=2 buttons=1\n"
            "9.0 PacketButtons player=2 buttons=0\n", 0.8)
        # The scenario's clock: the pictures must fall before and within its gunfire.
        time.sleep(max(0.0, started + 3.0 - time.monotonic()))
        quiet = tracer_pixels(load_image(client.screenshot()))
        self.assertLess(time.monotonic() - started, 5.5, "the quiet picture precedes the gunfire")
        time.sleep(max(0.0, started + 6.3 - time.monotonic()))
        firing = []
        while time.monotonic() < started + 8.6 and len(firing) < 3:
            firing.append(tracer_pixels(load_image(client.screenshot())))
        self.assertEqual(quiet, 0, "nothing tracer-coloured before the shots")
        self.assertGreater(max(firing, default=0), 10, f"tracers seen in one of {firing}")
        self.assertEqual(client.close(), 0)


if __name__ == "__main__":
    unittest.main()
