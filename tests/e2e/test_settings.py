"""The settings and controls screens of the real client: switching tabs, changing the
resolution through the form and applying it, rebinding a key, and a rebound jump key
reaching a test server as the jump bit."""
import os
import re
import socket
import time
import unittest

import test_network as net
from harness import ClientTestCase, load_image, wait_until
from test_browser import Documents

# At 800 x 600 the menu style is the kit's default: cells 20 high and 4 apart, the main window
# from x 100 to 700 with 5 pixels of padding, the "Content" panel from y 29 with 5 more.
TAB_Y = 15
TAB_LEFT = 105
SPACING = 4
ENTRY_Y = [58 + 10 + 24 * i for i in range(22)]  # centres of the form's rows below the header
GAME_WIDTH_ROW, GAME_HEIGHT_ROW, APPLY_ROW = 4, 5, 21
EDITOR_X = 570  # inside the editor column (489 to 651)
# The controls screen with its first three headers (Block, Game, Information) collapsed:
# their rows, then "Movement" with Backward, Crouch, Forward and Jump below it.
HEADER_Y = [44, 68, 92]
JUMP_ROW = 6
ADDRESS = (300, 38)  # the browser's address box, with no news strip above it
KEY_J = 74
KEY_BIT_JUMP = 0x10
YELLOW = (255, 255, 0)
RED = (255, 0, 0)


def dead_host():
    """A local address where no HTTP server listens, so the browser stays quiet."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return f"127.0.0.1:{s.getsockname()[1]}"


def text_columns(image, colour, top, bottom):
    """The x extent of pixels of exactly this colour between two rows, or None."""
    xs = [x for y in range(top, bottom) for x in range(image.width)
          if image.getpixel((x, y))[:3] == colour]
    return (min(xs), max(xs)) if xs else None


def config_values(path):
    values = {}
    with open(path, newline="") as f:
        text = f.read()
    for line in text.split("\r\n"):
        m = re.match(r"^(\S+)\s*= (.*)$", line)
        if m:
            values.setdefault(m.group(1), m.group(2))
    return values


class SettingsScreens(ClientTestCase, unittest.TestCase):
    def start(self, host=None):
        host = host or dead_host()
        client = self.start_client(config={"serverlist_host": host, "service_host": host, "lan_broadcast": "127.0.0.1",
                                           "xres": 800, "yres": 600, "windowed": 1, "show_news": 0})
        client.find_window()
        client.wait_frame()
        return client

    def click(self, client, x, y):
        client.mouse_move(x, y)
        client.wait_frame()
        client.click()
        client.wait_frame()

    def tab_centres(self, client):
        """The three tabs' centres, measured from the yellow caption of the browser's own tab.
        The caption is centred in a cell 1.5 times its width, and the font is fixed-width."""
        columns = text_columns(load_image(client.screenshot()), YELLOW, 5, 25)
        self.assertIsNotNone(columns, "the current tab is drawn in yellow")
        char = (columns[1] - columns[0] + 1) / len("Servers")
        cells = [1.5 * char * len(name) for name in ("Servers", "Settings", "Controls")]
        left, centres = TAB_LEFT, []
        for width in cells:
            centres.append(int(left + width / 2))
            left += width + SPACING
        return centres, cells

    def selected_tab(self, client, centres, cells):
        image = load_image(client.screenshot())
        columns = text_columns(image, YELLOW, 5, 25)
        self.assertIsNotNone(columns)
        middle = (columns[0] + columns[1]) / 2
        return min(range(3), key=lambda i: abs(centres[i] - middle)), image

    # Shift + left click on a form editor, then the typed text and Enter.
    def type_into(self, client, x, y, text):
        client.mouse_move(x, y)
        client.wait_frame()
        client.key_down("shift")
        client.click()
        client.key_up("shift")
        client.wait_frame()
        client.key("BackSpace", "BackSpace", "BackSpace", "BackSpace")
        client.type(text)
        client.key("Return")
        client.wait_frame()

    def test_applied_resolution_resizes_the_window_and_is_saved(self):
        client = self.start()
        centres, cells = self.tab_centres(client)
        self.click(client, centres[1], TAB_Y)
        self.assertEqual(self.selected_tab(client, centres, cells)[0], 1, "the Settings tab is current")

        self.type_into(client, EDITOR_X, ENTRY_Y[GAME_WIDTH_ROW], "3")  # the fourth named width, 1024
        self.type_into(client, EDITOR_X, ENTRY_Y[GAME_HEIGHT_ROW], "3")  # the fourth named height, 768
        self.assertEqual(client.window_size(), (800, 600), "nothing changes before Apply changes")
        config = os.path.join(client.dir, "config.ini")
        self.assertEqual(config_values(config)["xres"], "800")

        self.click(client, EDITOR_X, ENTRY_Y[APPLY_ROW])
        wait_until(lambda: client.window_size() == (1024, 768), 10, 0.2, "the window at 1024 x 768")
        values = config_values(config)
        self.assertEqual((values["xres"], values["yres"]), ("1024", "768"))
        self.assertEqual(values["windowed"], "1")
        resized = client.picture_until(lambda image: image.size == (1024, 768), 10)
        self.assertEqual(resized.size, (1024, 768))
        self.assertEqual(client.close(), 0)

    def test_controls_screen_captures_a_key_in_red_and_saves_it(self):
        client = self.start()
        centres, cells = self.tab_centres(client)
        self.click(client, centres[2], TAB_Y)
        current, image = self.selected_tab(client, centres, cells)
        self.assertEqual(current, 2, "the Controls tab is current")
        self.assertIsNone(text_columns(image, RED, 29, 595), "no key waits for a capture yet")

        # The first row below the first category header is "Color down", its key button in the
        # editor column. Escape, pressed while it waits, becomes its key and is saved at once.
        config = os.path.join(client.dir, "config.ini")
        self.click(client, EDITOR_X, ENTRY_Y[0])
        client.key("Escape")
        wait_until(lambda: config_values(config)["cube_color_down"] == "256", 5, 0.2, "the new key saved")
        self.assertTrue(client.running(), "Escape was taken as the new key, not as quit")
        image = load_image(client.screenshot())
        self.assertIsNone(text_columns(image, RED, 29, 595), "the key press ended the capture")

        # Waiting again, the caption is red; the screenshot key itself is then the key captured.
        self.click(client, EDITOR_X, ENTRY_Y[0])
        image = load_image(client.screenshot())
        self.assertIsNotNone(text_columns(image, RED, ENTRY_Y[0] - 10, ENTRY_Y[0] + 10), "the waiting key is red")
        wait_until(lambda: config_values(config)["cube_color_down"] == "294", 5, 0.2, "F5 saved")
        self.assertEqual(client.close(), 0)

    def test_jump_rebound_to_j_jumps_in_game(self):
        # The spawn comes after the join request, which the team and gun menus send; their
        # screenshots take a second each.
        scenario = "6.0 PacketSpawn player=0 weapon=0 team=0 pos=256,256,10 name=Tester\n"
        server = net.TestServer("--map-hills", "1", scenario=scenario)
        # An empty list that arrives: while the browser retries a list it cannot fetch, a
        # retry drops a connection made in the same frame.
        documents = Documents()
        documents.documents = {"/serverlist.json": b"[]", "/vr/version/": b"v0.1.5"}
        try:
            client = self.start(documents.host)
            wait_until(lambda: "/serverlist.json" in documents.requests, 10, what="the list request")
            centres, cells = self.tab_centres(client)
            self.click(client, centres[2], TAB_Y)
            for y in HEADER_Y:
                self.click(client, EDITOR_X, y)
            config = os.path.join(client.dir, "config.ini")
            self.click(client, EDITOR_X, ENTRY_Y[JUMP_ROW])
            client.key("j")
            wait_until(lambda: config_values(config)["jump"] == str(KEY_J), 5, 0.2, "J saved as the jump key")

            # Into a game from the browser's address box, and joined.
            self.click(client, centres[0], TAB_Y)
            self.click(client, *ADDRESS)
            client.type(server.address)
            client.key("Return")
            client.wait_log("map data was", timeout=30)
            # The in-game screen takes the keys from the frame that logs the join's success.
            client.wait_log("Connection to .* successful")
            client.sync()  # the state data has opened the team menu
            client.key("1")
            client.sync()
            client.key("1")
            server.wait_packet("PacketPlayerInfo")
            wait_until(lambda: server.packets("PacketOrientation") or server.packets("PacketPosition"), 20,
                       what="the spawned player's first report")

            def jumps():
                return [p for p in server.packets("PacketKeys") if int(p[2:4], 16) & KEY_BIT_JUMP]

            for key in ("space", "j"):
                client.key_down(key)
                client.sync()  # a frame saw the key held
                client.key_up(key)
                client.sync()
                if key == "space":
                    # A packet that should not come leaves nothing to wait for; loopback
                    # delivers what the frame sent well within this.
                    time.sleep(0.5)
                    self.assertEqual(jumps(), [], "space jumps no more")
            wait_until(jumps, 5, what="a PacketKeys with the jump bit")
            self.assertEqual(client.close(), 0)
        finally:
            server.close()
            documents.close()


if __name__ == "__main__":
    unittest.main()
