"""The server browser of the real client: the server list, version and news from a local HTTP
server, pings to and discovery of the project's test server, filtering, sorting, joining,
the version and disconnect dialogs, and the URL opener."""
import base64
import http.server
import io
import json
import os
import shutil
import socket
import stat
import tempfile
import threading
import time
import unittest

from harness import ClientTestCase, load_image, wait_until
from test_network import TestServer, read_text

WIDTH, HEIGHT = 800, 600
# The layout at 800 x 600, where the menu style is the kit's default: cells 20 high, 4 apart,
# the main window from x 100 to 700 with 5 pixels of padding.
NEWS_TILE = (167, 91)        # centre of the first tile, 114 pixels square at (110, 34)
ADDRESS_Y = 223              # below the 180-pixel news strip
HEADER_Y = 252               # first line of the "Servers" panel
FIRST_ROW_Y = 276            # rows follow every 24 pixels
ROW_STEP = 24
NAME_X = 260                 # inside the name column (208 to 434)
FLAG_X = (187, 201)          # inside the flag column (184 to 204), clear of the cell rims
PING_X = (645, 688)
VERSION_DIALOG = (225, 200, 350, 200)
DISCONNECT_DIALOG = (250, 250, 300, 100)
WINDOW_BG = (48, 48, 52)

DOWNLOAD_PAGE = "http://voxelrift.example/download"
NEWS_URL = "http://127.0.0.1:9/news?a=1;touch pwned&b=$(id)"


def free_udp_port(candidates):
    for port in candidates:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    raise unittest.SkipTest("no free discovery port")


def silent_port():
    """A UDP port where nobody answers."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def png_bytes(colour, size=64):
    from PIL import Image
    out = io.BytesIO()
    Image.new("RGBA", (size, size), colour).save(out, "PNG")
    return out.getvalue()


class Documents(http.server.ThreadingHTTPServer):
    """Serves the three browser documents; each test sets them."""

    def __init__(self):
        self.documents = {}
        self.requests = []
        super().__init__(("127.0.0.1", 0), DocumentHandler)
        self.thread = threading.Thread(target=self.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True)
        self.thread.start()

    @property
    def host(self):
        return f"127.0.0.1:{self.server_address[1]}"

    def close(self):
        self.shutdown()
        self.server_close()
        self.thread.join(5)


class DocumentHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.server.requests.append(self.path)
        body = self.server.documents.get(self.path)
        if body is None:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/json" if self.path.endswith("json") else "text/plain")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def pixel_near(p, colour, tolerance=12):
    return all(abs(a - b) <= tolerance for a, b in zip(p, colour))


def count(image, box, rule):
    x0, y0, x1, y1 = box
    return sum(1 for y in range(y0, y1) for x in range(x0, x1) if rule(image.getpixel((x, y))))


def row_box(index, x_range, half_height=9):
    y = FIRST_ROW_Y + index * ROW_STEP
    return (x_range[0], y - half_height, x_range[1], y + half_height)


def flags_of(image, rows):
    """The opaque middle of each row's flag; the panels around it show the drifting background."""
    return [image.crop(row_box(i, FLAG_X, 4)).tobytes() for i in rows]


def which_flags(image, rows, known):
    """For each row the index of the known flag it shows (filtering may differ by a level), or None."""
    def same(a, b):
        return max(abs(x - y) for x, y in zip(a, b)) <= 4
    return [next((k for k, flag in enumerate(known) if same(crop, flag)), None) for crop in flags_of(image, rows)]


class Browser(ClientTestCase, unittest.TestCase):
    def setUp(self):
        super().setUp()
        self.documents = Documents()
        self.servers = []
        self.scratch = tempfile.mkdtemp(prefix="vr-browser-")
        # The URL opener is found on PATH; this one notes its arguments, one per line.
        self.opened = os.path.join(self.scratch, "opened.txt")
        bin_dir = os.path.join(self.scratch, "bin")
        os.makedirs(bin_dir)
        opener = os.path.join(bin_dir, "xdg-open")
        with open(opener, "w") as f:
            f.write(f'#!/bin/sh\nfor a in "$@"; do printf "%s\\n" "$a" >> "{self.opened}"; done\n')
        os.chmod(opener, stat.S_IRWXU)
        self.path = bin_dir + os.pathsep + os.environ.get("PATH", "")

    def tearDown(self):
        for server in self.servers:
            server.close()
        self.documents.close()
        super().tearDown()
        shutil.rmtree(self.scratch, ignore_errors=True)

    def serve(self, *args, **kwargs):
        server = TestServer(*args, **kwargs)
        self.servers.append(server)
        return server

    def publish(self, servers, version="v0.1.5"):
        news = [{"caption": "Patch notes", "url": NEWS_URL, "tilesize": 1.0, "color": 0xFFFF00,
                 "image": base64.b64encode(png_bytes((255, 0, 255, 255))).decode()}]
        self.documents.documents = {
            "/serverlist.json": json.dumps(servers).encode(),
            "/vr/version/": version.encode(),
            "/vr/news/": json.dumps(news).encode(),
        }

    def start_browser(self):
        client = self.start_client(config={"serverlist_host": self.documents.host,
                                           "service_host": self.documents.host,
                                           "lan_broadcast": "127.0.0.1", "xres": WIDTH, "yres": HEIGHT},
                                   env={"PATH": self.path})
        client.find_window()
        client.wait_log("newest game version:", timeout=30)
        return client

    def click(self, client, x, y):
        client.mouse_move(x, y)
        time.sleep(0.3)
        client.click()
        time.sleep(0.3)

    def picture(self, client):
        return load_image(client.screenshot())

    def test_list_pings_discovery_filter_sort_and_join(self):
        arena = self.serve("--map-hills", "4", scenario="25.0 disconnect 4\n")
        lan = self.serve("--port", str(free_udp_port(range(32882, 32892))), "--map-hills", "5")
        nobody = [silent_port() for _ in range(3)]
        servers = [
            {"name": "Test Arena", "identifier": arena.address, "map": "hills", "game_mode": "ctf",
             "country": "DE", "players_current": 5, "players_max": 12},
            {"name": "Empty Yard", "identifier": f"vxr://127.0.0.1:{nobody[0]}", "map": "de_yard",
             "game_mode": "tc", "country": "FR", "players_current": 0, "players_max": 16},
            {"name": "Full House", "identifier": f"vxr://127.0.0.1:{nobody[1]}", "map": "de_house",
             "game_mode": "ctf", "country": "GB", "players_current": 8, "players_max": 8},
            {"name": "Nowhere", "identifier": f"vxr://127.0.0.1:{nobody[2]}", "map": "plains",
             "game_mode": "ctf", "country": "QQ", "players_current": 3, "players_max": 10},
        ]
        self.publish(servers)
        client = self.start_browser()

        # Three rounds: the fakes are retried and given up, the arena answered the first one.
        client.wait_log("Some servers did not reply to ping requests", timeout=40)
        log = client.log()
        for port in nobody:
            self.assertIn(f"Ping timeout on vxr://127.0.0.1:{port}, retrying (2)", log)
        self.assertNotIn(f"Ping timeout on {arena.address}", log)
        time.sleep(2)  # the discovery listens for 8 s after its broadcast
        self.assertNotIn("No local servers found", client.log())

        # Default order: the local server first, then by players: Full House, Test Arena,
        # Nowhere, Empty Yard.
        listed = self.picture(client)
        time.sleep(1.2)
        later = self.picture(client)
        margin = (0, 0, 90, HEIGHT)
        self.assertGreater(count(listed, margin, lambda p: p[0] > 4), 0.5 * 90 * HEIGHT, "tiled background")
        self.assertNotEqual(listed.crop(margin).tobytes(), later.crop(margin).tobytes(), "the background drifts")
        self.assertGreater(count(listed, (100, 5, 180, 25), lambda p: pixel_near(p, (255, 255, 0), 40)), 10,
                           "the current tab in yellow")
        # Icons are tinted with the text colour, 230 of 255.
        self.assertGreater(count(listed, (120, 44, 200, 120), lambda p: pixel_near(p, (230, 0, 230), 12)), 1000,
                           "the news image")
        flags = flags_of(listed, range(5))
        self.assertEqual(which_flags(listed, range(5), flags), [0, 1, 2, 3, 4], "five different flags")
        bright, dim = (230, 230, 230), (115, 115, 115)
        expect_dim = [True, True, False, False, True]  # the test server answers with 0 players
        for i, dimmed in enumerate(expect_dim):
            with self.subTest(row=i):
                names = row_box(i, (NAME_X - 60, NAME_X + 120))
                self.assertGreater(count(listed, names, lambda p: pixel_near(p, dim if dimmed else bright, 8)), 5)
                if dimmed:
                    self.assertEqual(count(listed, names, lambda p: pixel_near(p, bright, 8)), 0)
                green = (0, 127, 0) if dimmed else (0, 255, 0)
                self.assertGreater(count(listed, row_box(i, PING_X), lambda p: pixel_near(p, green, 30)), 3,
                                   "ping text in green")

        # "de_" in the address box keeps the two servers whose map has it.
        self.click(client, 150, ADDRESS_Y)
        client.type("de_")
        filtered = self.picture(client)
        self.assertEqual(which_flags(filtered, range(2), flags), [1, 4])
        for i in range(2, 5):
            box = row_box(i, (NAME_X - 60, NAME_X + 120))
            self.assertEqual(count(filtered, box, lambda p: pixel_near(p, dim, 8) or pixel_near(p, bright, 8)), 0)
        client.key("BackSpace", "BackSpace", "BackSpace")

        # A click on "Name" sorts by name: Empty Yard, Full House, LAN's name, Nowhere, Test Arena.
        self.click(client, NAME_X + 40, HEADER_Y)
        by_name = self.picture(client)
        lan_name = json.loads(lan_reply(lan))["name"]
        order = sorted([("Empty Yard", 4), ("Full House", 1), (lan_name, 0), ("Nowhere", 3), ("Test Arena", 2)])
        self.assertEqual(which_flags(by_name, range(5), flags), [i for _, i in order])

        # A click on the arena's row joins it; the world replaces the browser.
        arena_row = [i for _, i in order].index(2)
        self.click(client, NAME_X + 40, FIRST_ROW_Y + arena_row * ROW_STEP)
        wait_until(lambda: client.window_name() == "Voxelrift v0.1.5 - Test Arena", 10, what="the window title")
        client.wait_log(f"Connecting to 127.0.0.1 at port {arena.port}")
        arena.wait_packet("PacketChallengeReply", timeout=20)
        client.wait_log("map data was", timeout=30)
        in_game = list(client.settled_picture().getdata())
        greens = sum(1 for r, g, b, _ in in_game if g > r + 20 and g > b)
        self.assertGreater(greens, 0.2 * WIDTH * HEIGHT, "the map's grass instead of the browser")

        # The server drops the client: the browser is back with the reason.
        client.wait_log("server disconnected! reason: Server full", timeout=30)
        wait_until(lambda: client.window_name() == "Voxelrift v0.1.5", 10, what="the title back")
        dropped = self.picture(client)
        x, y, w, h = DISCONNECT_DIALOG
        self.assertGreater(count(dropped, (x + 5, y + 30, x + w - 5, y + h - 5),
                                 lambda p: pixel_near(p, WINDOW_BG, 3)), 0.3 * (w - 10) * (h - 35),
                           "the disconnect dialog")
        self.assertEqual(client.close(), 0)

    def test_version_dialog_url_opener_and_local_map(self):
        self.publish([], version="v0.2.0")
        client = self.start_browser()
        self.assertIn("newest game version: v0.2.0", client.log())
        x, y, w, h = VERSION_DIALOG
        inside = (x + 5, y + 30, x + w - 5, y + 130)

        def dialog_shown(image):
            return count(image, inside, lambda p: pixel_near(p, WINDOW_BG, 3)) > 0.3 * (w - 10) * 100

        wait_until(lambda: "/vr/news/" in self.documents.requests, 10, what="the news request")
        shown = self.picture(client)
        self.assertTrue(dialog_shown(shown))
        self.assertGreater(count(shown, (100, 34, 300, 300), lambda p: pixel_near(p, (0, 255, 255), 40)), 5,
                           "the news caption in its colour")

        # "Go to website" and the news tile open pages; each URL arrives as one argument.
        self.click(client, x + 60, 382)
        wait_until(lambda: os.path.exists(self.opened), 10, what="the URL opener")
        self.click(client, 540, 382)  # Close
        closed = self.picture(client)
        self.assertFalse(dialog_shown(closed))
        self.click(client, *NEWS_TILE)
        wait_until(lambda: len(read_text(self.opened).splitlines()) >= 2, 10, what="the second page")
        self.assertEqual(read_text(self.opened).splitlines(), [DOWNLOAD_PAGE, NEWS_URL])
        self.assertFalse(os.path.exists(os.path.join(client.dir, "pwned")))


        # A path typed into the address box opens that map file.
        from test_render import generate_map
        map_path = generate_map(5)
        client.close()
        client = self.start_browser()
        self.click(client, 150, ADDRESS_Y)
        client.type(map_path)
        client.key("Return")
        wait_until(lambda: client.window_name() == "Voxelrift v0.1.5 - " + map_path, 15, what="the map's title")
        self.assertEqual(client.close(), 0)


def lan_reply(server):
    """What the test server answers to the discovery query."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(5)
        s.sendto(b"HELLOLAN", ("127.0.0.1", server.port))
        return s.recv(512).decode()


if __name__ == "__main__":
    unittest.main()
