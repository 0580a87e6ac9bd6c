"""A platform that the server builds on a pillar, seen from the overview camera straight
above the map centre, breaks off and falls when the server digs through the pillar."""
import time
import unittest

import test_network as net
from harness import ClientTestCase, load_image

CENTRE = 256
HALF = 10
TOP = 20  # map z of the platform: height 43, well above the hills
CUT = 24  # map z of the pillar cell that the server destroys

BUILD_AT = 12.0
DESTROY_AT = 30.0


def scenario():
    # The pillar runs from the bottom of the map up to the platform; a segment fills only the
    # free cells, so it starts at the terrain surface.
    lines = [f"{BUILD_AT} PacketBlockSegment player=0 start={CENTRE},{CENTRE},63 end={CENTRE},{CENTRE},{TOP + 1}"]
    for y in range(CENTRE - HALF, CENTRE + HALF + 1):
        lines.append(
            f"{BUILD_AT} PacketBlockSegment player=0 start={CENTRE - HALF},{y},{TOP} end={CENTRE + HALF},{y},{TOP}")
    lines.append(f"{DESTROY_AT} PacketBlockEdit player=0 action=1 pos={CENTRE},{CENTRE},{CUT}")
    return "\n".join(lines) + "\n"


def picture_when(client, predicate, timeout):
    """The first screenshot within timeout seconds for which predicate holds, else None."""
    until = time.monotonic() + timeout
    while time.monotonic() < until:
        shot = load_image(client.screenshot())
        if predicate(shot):
            return shot
    return None


def centre_share_changed(a, b):
    """Share of the pixels in the middle third of the picture that differ."""
    width, height = a.size
    box = (width // 3, height // 3, 2 * width // 3, 2 * height // 3)
    pa, pb = list(a.crop(box).getdata()), list(b.crop(box).getdata())
    return sum(1 for x, y in zip(pa, pb) if x != y) / len(pa)


class FallingPlatform(ClientTestCase, unittest.TestCase):
    def test_platform_on_a_cut_pillar_falls_out_of_the_view(self):
        server = net.TestServer("--map-hills", "4", scenario=scenario())
        try:
            client = self.start_client(args=["-" + server.address])
            client.wait_log("Connection to " + server.address + " successful", timeout=20)
            client.find_window()
            client.wait_log("map data was", timeout=30)
            opening_end = time.monotonic()
            plain = client.settled_picture()
            self.assertLess(time.monotonic() - opening_end, BUILD_AT, "the plain map was pictured in time")

            # The server's clock for the scenario starts when its opening has ended, which the
            # client sees only roughly; so the pictures are watched for each change instead.
            built = picture_when(client, lambda shot: centre_share_changed(plain, shot) > 0.3, BUILD_AT + 20)
            self.assertIsNotNone(built, "the platform covers the view's centre")
            # What is left is the pillar's stump under the cut, one column seen from above.
            after = picture_when(client, lambda shot: centre_share_changed(plain, shot) < 0.05, DESTROY_AT + 20)
            self.assertIsNotNone(after, "the platform fell and the view is the plain map again")
            self.assertEqual(client.close(), 0)
        finally:
            server.close()


if __name__ == "__main__":
    unittest.main()
