"""Joining from the command line: the map shows within a fraction of a second of connecting
to the project's game server on loopback, and the log still says that the connection was
made. The window's pictures are read while the join runs."""
import sys
import time
import unittest

from PIL import Image

from harness import ClientTestCase, wait_until
from test_soak import GameServer

WIDTH, HEIGHT = 800, 600
# The server's world state puts the map in place about a tenth of a second after connecting;
# a join that waits out a fixed second before the game's first frame is what this catches.
LONGEST_WAIT = 0.6
# The team menu's join lines, red, stand in this band at 800 x 600.
JOIN_LINES = (0, 530, WIDTH, 565)


def shows_map(client):
    """The server's world state puts the map in place and opens the team menu in the same
    frame; neither the empty start-up world nor the loading screen has the menu's red lines."""
    image = Image.frombytes("RGB", (WIDTH, HEIGHT), client.window_image(), "raw", "BGRX")
    colours = image.crop(JOIN_LINES).getcolors(WIDTH * HEIGHT) or []
    return sum(count for count, (r, g, b) in colours if r > 200 and g < 80 and b < 80) > 200


class Arrival(ClientTestCase, unittest.TestCase):
    def test_command_line_join_shows_the_map_soon_after_connecting(self):
        server = GameServer("--map-seed", "1", duration=120)
        try:
            client = self.start_client(args=["-" + server.address],
                                       config={"name": "Arriver", "xres": str(WIDTH), "yres": str(HEIGHT)})
            wait_until(lambda: "Connecting to 127.0.0.1" in client.log(), 20, 0.002, "the connect")
            connected = time.monotonic()
            client.find_window()
            wait_until(lambda: shows_map(client), 10, 0, "the first frame with the map")
            waited = time.monotonic() - connected
            print(f"\nconnect -> first frame with the map: {waited:.3f} s", file=sys.stderr)
            self.assertLess(waited, LONGEST_WAIT)
            client.wait_log(f"Connection to {server.address} successful", timeout=5)
            self.assertEqual(client.close(), 0)
        finally:
            server.close()


if __name__ == "__main__":
    unittest.main()
