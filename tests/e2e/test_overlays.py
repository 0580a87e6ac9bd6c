"""The in-game 3D overlays of the real client against the test server: the two team figures
of the team menu, the three guns of the gun menu, the row of tools while a new tool comes up
(the held one lower and larger), and the carried intel in the upper left."""
import os
import shutil
import tempfile
import time
import unittest

import test_network as net
from harness import ClientTestCase, load_image, wait_until
from test_models import flat_map

SPAWN_AT = 10.0  # seconds after the opening: the menus are photographed well before
INTEL_AT = SPAWN_AT + 12.0  # after the tool row's pictures
SCENARIO = (f"{SPAWN_AT} PacketSpawn player=0 weapon=0 team=0 pos=256,256,37 name=Me\n"
            f"{INTEL_AT} PacketIntelTaken player=0\n")

# At 800 x 600 with the overlay's camera (70 degrees, aspect 4:3): the figures stand at a
# quarter and three quarters of the width, the guns at 0.253, 0.5 and 0.747, the tools at
# 0.30, 0.433, 0.567 and 0.70 (x = -2.25 + 1.5 k at depth 6).
WIDTH, HEIGHT = 800, 600
GUN_X = (202, 400, 598)
TOOL_X = (240, 347, 453, 560)
GUN_HALF = 40
# The tools turn, and a held gun or spade reaches well into the next slot; a narrow band
# round each slot's centre (the middle of the model's box) sees only its own tool.
TOOL_HALF = 15
BLOCK = 1


def team_0(r, g, b):
    # The test server's team 0 is (44, 117, 179); the figures, lit from under the map's
    # floor, keep its proportions at a fraction of its brightness.
    return b >= 20 and b > 2 * r and b > 1.3 * g


def team_1(r, g, b):
    # Team 1 is (137, 179, 44).
    return g >= 20 and g > 3 * b and g > 1.15 * r


def count(image, box, rule):
    return sum(1 for r, g, b, *_ in image.crop(box).getdata() if rule(r, g, b))


def dark(r, g, b):
    # Gun metal and wood; the fog and the far ground are all lighter.
    return max(r, g, b) < 90


def drawn_rows(image, x_centre, top, bottom):
    """Rows between top and bottom where the slot round x_centre differs from the ground.

    The first-person view looks over a flat grey map, so every row of the background is one
    colour across the width: its value at the picture's left edge."""
    rows = []
    for y in range(top, bottom):
        ground = image.getpixel((8, y))[:3]
        for x in range(x_centre - TOOL_HALF, x_centre + TOOL_HALF):
            pixel = image.getpixel((x, y))[:3]
            if sum(abs(a - b) for a, b in zip(pixel, ground)) > 30:
                rows.append(y)
                break
    return rows


class Overlays(ClientTestCase, unittest.TestCase):
    def keys_then_picture(self, client, *keys):
        """Presses the keys and then F5 in one quick sequence; returns the new screenshot.

        A new tool is raised for half a second; the picture is taken within it."""
        time.sleep(1.05 - (time.time() % 1.0))  # screenshots are named by the second
        saved = client.log().count("Saved screenshot as")
        client.key(*keys, "F5", delay=40)
        wait_until(lambda: client.log().count("Saved screenshot as") > saved, 20, 0.1, "screenshot")
        return load_image(wait_until(lambda: client.screenshots()[-1], 5, 0.1, "screenshot file"))

    def tool_slots(self, image):
        """Per tool the first and last row drawn in its slot, or None for an empty slot."""
        slots = []
        for x in TOOL_X:
            rows = drawn_rows(image, x, 330, 560)
            slots.append((rows[0], rows[-1]) if rows else None)
        return slots

    def test_figures_guns_tool_row_and_carried_intel(self):
        scratch = tempfile.mkdtemp(prefix="vr-overlays-")
        self.addCleanup(shutil.rmtree, scratch, True)
        map_path = os.path.join(scratch, "flat.vxl")
        flat_map(map_path)
        server = net.TestServer("--map", map_path, scenario=SCENARIO)
        try:
            client = self.start_client(args=["-" + server.address], config={"xres": WIDTH, "yres": HEIGHT})
            client.wait_log("map data was", timeout=30)
            client.find_window()
            client.sync()  # the state data has opened the team menu
            client.key("F6")  # the overlays stay; the menus' text and the chat go

            # The state data opened the team menu: team 0's figure on the left, team 1's right.
            figures = load_image(client.screenshot())
            left, right = (0, 300, WIDTH // 2, HEIGHT), (WIDTH // 2, 300, WIDTH, HEIGHT)
            self.assertGreater(count(figures, left, team_0), 2000, "team 0's figure on the left")
            self.assertLess(count(figures, left, team_1), 100)
            self.assertGreater(count(figures, right, team_1), 2000, "team 1's figure on the right")
            self.assertLess(count(figures, right, team_0), 100)
            self.assertEqual(count(figures, (0, 0, WIDTH, 300), lambda *p: team_0(*p) or team_1(*p)), 0)

            # 1 picks team 0 and opens the gun menu: three guns in a row, the figures gone.
            guns = self.keys_then_picture(client, "1")
            for x in GUN_X:
                with self.subTest(gun_at=x):
                    self.assertGreater(count(guns, (x - GUN_HALF, 390, x + GUN_HALF, 520), dark), 300)
            # Over a whole turn the guns reach up to 378 (the far end of a gun turned end-on).
            self.assertEqual(count(guns, (0, 0, WIDTH, 370), dark), 0, "nothing above the row")
            self.assertEqual(count(guns, (0, 0, WIDTH, HEIGHT), lambda *p: team_0(*p) or team_1(*p)), 0)

            client.key("1")  # the rifle: the join request
            server.wait_packet("PacketPlayerInfo")
            wait_until(lambda: server.packets("PacketOrientation") or server.packets("PacketPosition"),
                       SPAWN_AT + 15, what="the spawned player's first report")
            client.sync()

            # Spawned with everything: the block taken, then the grenade. Each picture shows all
            # four tools; the block, a cube whose height does not change as it turns, hangs
            # lower and is half as large again while it is the one held. (The grenade is not
            # measured: 0.3 s after a switch the held item in first person comes up over its
            # slot, and a slow frame could catch it.)
            block_held = self.tool_slots(self.keys_then_picture(client, "2"))
            grenade_held = self.tool_slots(self.keys_then_picture(client, "4"))
            for slots in (block_held, grenade_held):
                self.assertNotIn(None, slots, "something drawn where each tool stands")
            top, bottom = block_held[BLOCK]
            other_top, other_bottom = grenade_held[BLOCK]
            self.assertGreater(bottom, other_bottom + 20, "lower when held")
            self.assertGreater(bottom - top, 1.3 * (other_bottom - other_top), "larger when held")

            # Once the gun is up the row goes; the rifle held in first person stays out of the
            # left slots.
            client.key("3")
            settled = self.tool_slots(client.picture_until(lambda image: self.tool_slots(image)[:2] == [None, None], 10))
            self.assertEqual(settled[:2], [None, None], "no tool row once the gun is up")

            # Carrying team 1's intel: its icon turns near (0.1, 0.7) of the window from the
            # lower left, in team 1's colour.
            client.wait_log("Me has the Green Intel", timeout=INTEL_AT + 10)
            intel = client.picture_until(lambda image: count(image, (20, 100, 160, 260), team_1) > 50, 10)
            self.assertGreater(count(intel, (20, 100, 160, 260), team_1), 50, "the carried intel")
            self.assertEqual(count(intel, (200, 0, WIDTH, 300), team_1), 0, "only there")
            self.assertEqual(client.close(), 0)
        finally:
            server.close()


if __name__ == "__main__":
    unittest.main()
