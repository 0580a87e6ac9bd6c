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

from harness import Client, ClientTestCase, lan_ports_held_by_others, start_on_lan_port, wait_for, wait_until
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
# Shell characters that must reach the opener as one argument, untouched.
NEWS_URL = "http://127.0.0.1:9/news?a=1;touch%20pwned&b=$(id)"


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


BRIGHT, DIM = (230, 230, 230), (115, 115, 115)
# The published servers and the local one, by the index of their row in the default order:
# the local server first, then by players.
LAN, FULL_HOUSE, TEST_ARENA, NOWHERE, EMPTY_YARD = range(5)
# The test server answers with 0 players; a full server is dimmed too.
DEFAULT_DIMMED = [True, True, False, False, True]
MARGIN = (0, 0, 90, HEIGHT)


class BrowserRig:
    """What a browser talks to: the documents server, test servers, and a URL opener on PATH
    that notes its arguments, one per line."""

    def __init__(self):
        self.documents = Documents()
        self.servers = []
        self.scratch = tempfile.mkdtemp(prefix="vr-browser-")
        self.opened = os.path.join(self.scratch, "opened.txt")
        bin_dir = os.path.join(self.scratch, "bin")
        os.makedirs(bin_dir)
        opener = os.path.join(bin_dir, "xdg-open")
        with open(opener, "w") as f:
            f.write(f'#!/bin/sh\nfor a in "$@"; do printf "%s\\n" "$a" >> "{self.opened}"; done\n')
        os.chmod(opener, stat.S_IRWXU)
        self.path = bin_dir + os.pathsep + os.environ.get("PATH", "")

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

    def client_options(self):
        return {"config": {"serverlist_host": self.documents.host, "service_host": self.documents.host,
                           "lan_broadcast": "127.0.0.1", "xres": WIDTH, "yres": HEIGHT},
                "env": {"PATH": self.path}}

    def close(self):
        for server in self.servers:
            server.close()
        self.documents.close()
        shutil.rmtree(self.scratch, ignore_errors=True)


def wait_browser(client):
    client.find_window()
    client.wait_log("newest game version:", timeout=30)
    return client


def click(client, x, y):
    """A click as a hand makes it: the UI takes the widget under the pointer as hovered in a
    frame before the button goes down, so a frame is drawn between the two."""
    client.mouse_move(x, y)
    client.wait_frame()
    client.click()
    client.wait_frame()


def default_rows_problems(image):
    """What the list in its default order shows wrong: five rows with flags of their own,
    names bright or dimmed as each server's players are, pings in green."""
    problems = []
    flags = which_flags(image, range(5), flags_of(image, range(5)))
    if flags != list(range(5)):
        problems.append(f"five different flags: {flags}")
    for i, dimmed in enumerate(DEFAULT_DIMMED):
        names = row_box(i, (NAME_X - 60, NAME_X + 120))
        if count(image, names, lambda p: pixel_near(p, DIM if dimmed else BRIGHT, 8)) <= 5:
            problems.append(f"row {i}: the name in {'dim' if dimmed else 'bright'} text")
        if dimmed and count(image, names, lambda p: pixel_near(p, BRIGHT, 8)) != 0:
            problems.append(f"row {i}: bright text in a dimmed name")
        green = (0, 127, 0) if dimmed else (0, 255, 0)
        if count(image, row_box(i, PING_X), lambda p: pixel_near(p, green, 30)) <= 3:
            problems.append(f"row {i}: ping text in green")
    return problems


def chrome_problems(image):
    """What the browser around the list shows wrong: the tiled background, the current tab,
    the news image (icons are tinted with the text colour, 230 of 255)."""
    problems = []
    if count(image, MARGIN, lambda p: p[0] > 4) <= 0.5 * 90 * HEIGHT:
        problems.append("tiled background")
    if count(image, (100, 5, 180, 25), lambda p: pixel_near(p, (255, 255, 0), 40)) <= 10:
        problems.append("the current tab in yellow")
    if count(image, (120, 44, 200, 120), lambda p: pixel_near(p, (230, 0, 230), 12)) <= 1000:
        problems.append("the news image")
    return problems


def answers_discovery(ports, timeout=1.0):
    """The ports among these where a server answers the discovery query."""
    answered = set()
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        for port in ports:
            s.sendto(b"HELLOLAN", ("127.0.0.1", port))
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            s.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                answered.add(s.recvfrom(512)[1][1])
            except socket.timeout:
                break
    return sorted(answered)


class ServerList(ClientTestCase, unittest.TestCase):
    """One browser listing four published servers, three of which never answer a ping, and
    the test server it finds on a LAN port. Its tests share it: the pings alone take three
    rounds of 2.5 s."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.rig = BrowserRig()
        cls.client = None
        cls.listed = None
        try:
            cls.start_browser()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def start_browser(cls):
        rig = cls.rig
        cls.arena = rig.serve("--map-hills", "4")
        cls.lan = start_on_lan_port(lambda port: rig.serve("--port", str(port), "--map-hills", "5"))
        # Another run's test server may hold a LAN port for a while (90 s at most).
        others = wait_for(lambda: answers_discovery(lan_ports_held_by_others({cls.lan.port})),
                          lambda found: not found, 100, 1.0)
        if others:
            raise unittest.SkipTest(f"local servers of other programs answer the discovery on ports {others} "
                                    "and would add rows to the list these tests read")
        cls.nobody = [silent_port() for _ in range(3)]
        rig.publish([
            {"name": "Test Arena", "identifier": cls.arena.address, "map": "hills", "game_mode": "ctf",
             "country": "DE", "players_current": 5, "players_max": 12},
            {"name": "Empty Yard", "identifier": f"vxr://127.0.0.1:{cls.nobody[0]}", "map": "de_yard",
             "game_mode": "tc", "country": "FR", "players_current": 0, "players_max": 16},
            {"name": "Full House", "identifier": f"vxr://127.0.0.1:{cls.nobody[1]}", "map": "de_house",
             "game_mode": "ctf", "country": "GB", "players_current": 8, "players_max": 8},
            {"name": "Nowhere", "identifier": f"vxr://127.0.0.1:{cls.nobody[2]}", "map": "plains",
             "game_mode": "ctf", "country": "QQ", "players_current": 3, "players_max": 10},
        ])
        cls.started = time.monotonic()
        cls.client = Client(cls.display, **rig.client_options())
        wait_browser(cls.client)
        # The rows as they stand, which a sort changes.
        cls.order = [LAN, FULL_HOUSE, TEST_ARENA, NOWHERE, EMPTY_YARD]

    @classmethod
    def tearDownClass(cls):
        if cls.client:
            cls.client.cleanup()
        cls.rig.close()
        super().tearDownClass()

    def default_list(self):
        """The first picture of the list in its default order once every ping has had its
        rounds (the last one, should it never show it)."""
        cls = type(self)
        if cls.listed is None:
            self.client.wait_log("Some servers did not reply to ping requests", timeout=60)
            cls.listed = self.client.picture_until(lambda image: not default_rows_problems(image), 60)
        return cls.listed

    def known_flags(self):
        listed = self.default_list()
        self.assertEqual(default_rows_problems(listed), [], "the default list these checks start from")
        return flags_of(listed, range(5))

    def test_pings_retry_the_silent_servers_and_give_up(self):
        # Three rounds: the fakes are retried and given up, the arena answered the first one.
        self.client.wait_log("Some servers did not reply to ping requests", timeout=60)
        log = self.client.log()
        for port in self.nobody:
            self.assertIn(f"Ping timeout on vxr://127.0.0.1:{port}, retrying (2)", log)
        self.assertNotIn(f"Ping timeout on {self.arena.address}", log)

    def test_lan_discovery_adds_the_local_server(self):
        # Only four servers are published: the fifth row is the one the discovery found.
        self.assertEqual(which_flags(self.default_list(), range(5), flags_of(self.default_list(), range(5))),
                         list(range(5)), "five different flags")
        # The discovery logs nothing when it found a server, so its silence counts only once
        # its listening (8 s from the broadcast, at the start) is over: a deadline, not a state.
        time.sleep(max(0.0, self.started + 8.5 - time.monotonic()))
        self.assertNotIn("No local servers found", self.client.log())

    def test_list_rows_in_default_order(self):
        self.assertEqual(default_rows_problems(self.default_list()), [])

    def test_background_tab_and_news(self):
        client = self.client
        shown = client.picture_until(lambda image: not chrome_problems(image))
        self.assertEqual(chrome_problems(shown), [])
        later = client.picture_until(lambda image: image.crop(MARGIN).tobytes() != shown.crop(MARGIN).tobytes(), 20)
        self.assertNotEqual(shown.crop(MARGIN).tobytes(), later.crop(MARGIN).tobytes(), "the background drifts")

    def test_filter_by_map_keeps_the_matching_rows(self):
        # "de_" in the address box keeps the two servers whose map has it.
        client, flags = self.client, self.known_flags()
        kept = [i for i in self.order if i in (FULL_HOUSE, EMPTY_YARD)]

        def problems(image):
            found = [] if which_flags(image, range(2), flags) == kept else [f"rows {which_flags(image, range(2), flags)}"]
            for i in range(2, 5):
                box = row_box(i, (NAME_X - 60, NAME_X + 120))
                if count(image, box, lambda p: pixel_near(p, DIM, 8) or pixel_near(p, BRIGHT, 8)):
                    found.append(f"row {i} is not empty")
            return found

        click(client, 150, ADDRESS_Y)
        client.type("de_")
        try:
            filtered = client.picture_until(lambda image: not problems(image))
            self.assertEqual(problems(filtered), [], f"only {kept} kept")
        finally:
            client.key("BackSpace", "BackSpace", "BackSpace")
            client.picture_until(lambda image: which_flags(image, range(5), flags) == self.order)

    def test_sort_by_name(self):
        # A click on "Name" sorts by name: Empty Yard, Full House, LAN's name, Nowhere, Test Arena.
        client, flags = self.client, self.known_flags()
        lan_name = json.loads(lan_reply(self.lan))["name"]
        order = [i for _, i in sorted([("Empty Yard", EMPTY_YARD), ("Full House", FULL_HOUSE), (lan_name, LAN),
                                       ("Nowhere", NOWHERE), ("Test Arena", TEST_ARENA)])]
        click(client, NAME_X + 40, HEADER_Y)
        type(self).order = order
        by_name = client.picture_until(lambda image: which_flags(image, range(5), flags) == order)
        self.assertEqual(which_flags(by_name, range(5), flags), order)


class Browser(ClientTestCase, unittest.TestCase):
    def setUp(self):
        super().setUp()
        self.rig = BrowserRig()

    def tearDown(self):
        self.rig.close()
        super().tearDown()

    def start_browser(self):
        return wait_browser(self.start_client(**self.rig.client_options()))

    def test_join_from_the_list_and_back_on_disconnect(self):
        arena = self.rig.serve("--map-hills", "4", scenario="25.0 disconnect 4\n")
        # A map name of its own, typed into the address box, keeps the arena the only row
        # whatever other local servers answer.
        self.rig.publish([{"name": "Test Arena", "identifier": arena.address, "map": "arena_hills",
                           "game_mode": "ctf", "country": "DE", "players_current": 5, "players_max": 12}])
        client = self.start_browser()
        click(client, 150, ADDRESS_Y)
        client.type("arena_hills")

        # A click on the arena's row joins it; the world replaces the browser.
        def connecting():
            if f"Connecting to 127.0.0.1 at port {arena.port}" in client.log():
                return True
            click(client, NAME_X + 40, FIRST_ROW_Y)
            return False
        wait_until(connecting, 30, 0.5, what="the arena's row to connect")
        wait_until(lambda: client.window_name() == "Voxelrift v0.1.5 - Test Arena", 10, what="the window title")
        arena.wait_packet("PacketChallengeReply", timeout=20)
        client.wait_log("map data was", timeout=30)
        in_game = list(client.settled_picture().getdata())
        greens = sum(1 for r, g, b, _ in in_game if g > r + 20 and g > b)
        self.assertGreater(greens, 0.2 * WIDTH * HEIGHT, "the map's grass instead of the browser")

        # The server drops the client: the browser is back with the reason.
        client.wait_log("server disconnected! reason: Server full", timeout=40)
        wait_until(lambda: client.window_name() == "Voxelrift v0.1.5", 10, what="the title back")
        x, y, w, h = DISCONNECT_DIALOG
        inside = (x + 5, y + 30, x + w - 5, y + h - 5)

        def dialog_shown(image):
            return count(image, inside, lambda p: pixel_near(p, WINDOW_BG, 3)) > 0.3 * (w - 10) * (h - 35)
        self.assertTrue(dialog_shown(client.picture_until(dialog_shown)), "the disconnect dialog")
        self.assertEqual(client.close(), 0)

    def test_version_dialog_url_opener_and_local_map(self):
        self.rig.publish([], version="v0.2.0")
        client = self.start_browser()
        self.assertIn("newest game version: v0.2.0", client.log())
        x, y, w, h = VERSION_DIALOG
        inside = (x + 5, y + 30, x + w - 5, y + 130)

        def dialog_shown(image):
            return count(image, inside, lambda p: pixel_near(p, WINDOW_BG, 3)) > 0.3 * (w - 10) * 100

        def caption_shown(image):
            return count(image, (100, 34, 300, 300), lambda p: pixel_near(p, (0, 255, 255), 40)) > 5

        wait_until(lambda: "/vr/news/" in self.rig.documents.requests, 10, what="the news request")
        shown = client.picture_until(lambda image: dialog_shown(image) and caption_shown(image))
        self.assertTrue(dialog_shown(shown))
        self.assertTrue(caption_shown(shown), "the news caption in its colour")

        # "Go to website" and the news tile open pages; each URL arrives as one argument.
        opened = self.rig.opened
        click(client, x + 60, 382)
        wait_until(lambda: os.path.exists(opened), 10, what="the URL opener")
        click(client, 540, 382)  # Close
        self.assertFalse(dialog_shown(client.picture_until(lambda image: not dialog_shown(image))))
        click(client, *NEWS_TILE)
        wait_until(lambda: len(read_text(opened).splitlines()) >= 2, 10, what="the second page")
        self.assertEqual(read_text(opened).splitlines(), [DOWNLOAD_PAGE, NEWS_URL])
        self.assertFalse(os.path.exists(os.path.join(client.dir, "pwned")))

        # A path typed into the address box opens that map file.
        from test_render import generate_map
        map_path = generate_map(5)
        client.close()
        client = self.start_browser()
        click(client, 150, ADDRESS_Y)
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
