"""The server browser fed by a hostile list and news document: a list entry that names a map
file is not opened, and a news URL that is not a web page never reaches the URL opener."""
import base64
import json
import os
import unittest

from harness import ClientTestCase, wait_until
from test_browser import BrowserRig, png_bytes, silent_port, WIDTH, HEIGHT, NEWS_TILE, FIRST_ROW_Y, NAME_X
from test_render import generate_map


# Discovery goes to a documentation address where nobody answers: a test server of another
# run on this machine must not add a row above the ones this test clicks.
NO_LAN = "192.0.2.1"


class HostileList(ClientTestCase, unittest.TestCase):
    def setUp(self):
        super().setUp()
        self.rig = BrowserRig()

    def tearDown(self):
        self.rig.close()
        super().tearDown()

    def click(self, client, x, y):
        """The kit takes a press on what the pointer was over in the frame before, so a
        screenshot (a whole frame) comes between the move and the click."""
        client.mouse_move(x, y)
        client.picture()
        client.click()

    def test_a_map_path_in_the_list_and_a_file_url_in_the_news_open_nothing(self):
        map_path = generate_map(7)
        nobody = f"vxr://127.0.0.1:{silent_port()}"
        # The map entry has the most players, so it is the first row.
        servers = [
            {"name": "Free Map", "identifier": map_path, "map": "hills", "game_mode": "ctf",
             "country": "DE", "players_current": 9, "players_max": 12},
            {"name": "Nowhere", "identifier": nobody, "map": "plains", "game_mode": "ctf",
             "country": "FR", "players_current": 1, "players_max": 12},
        ]
        news = [{"caption": "Read me", "url": "file:///etc/passwd", "tilesize": 1.0, "color": 0xFFFF00,
                 "image": base64.b64encode(png_bytes((255, 0, 255, 255))).decode()}]
        self.rig.documents.documents = {
            "/serverlist.json": json.dumps(servers).encode(),
            "/vr/version/": b"v0.1.5",
            "/vr/news/": json.dumps(news).encode(),
        }
        client = self.start_client(config={"serverlist_host": self.rig.documents.host,
                                           "service_host": self.rig.documents.host,
                                           "lan_broadcast": NO_LAN, "xres": WIDTH, "yres": HEIGHT},
                                   env={"PATH": self.rig.path})
        client.find_window()
        title = client.window_name()
        # Pings go out only for listed entries, so a ping timeout means the rows are shown.
        client.wait_log("Ping timeout on " + nobody, timeout=30)

        self.click(client, NAME_X, FIRST_ROW_Y)
        client.wait_log("List entry " + map_path + " is not a server address")
        self.click(client, *NEWS_TILE)
        client.wait_log("Refusing to open file:///etc/passwd")
        self.assertEqual(client.window_name(), title)
        self.assertFalse(os.path.exists(self.rig.opened))
        self.assertEqual(client.close(), 0)


if __name__ == "__main__":
    unittest.main()
