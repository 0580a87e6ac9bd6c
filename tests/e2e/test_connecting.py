"""The browser's honest states, with the real client: the server list that cannot be reached,
a join that runs while frames keep coming and ends with its reason, Escape that cancels it,
the Quit button, and an address argument written without a dash."""
import socket
import time
import unittest

from harness import ClientTestCase, address_box_y, load_image, wait_until
from test_network import ClosesServer, TestServer

WIDTH, HEIGHT = 800, 600
# A host that cannot resolve anywhere: the whole browser runs as on a machine offline.
OFFLINE = {"xres": str(WIDTH), "yres": str(HEIGHT), "serverlist_host": "list.voxelrift.example",
           "service_host": "list.voxelrift.example"}
FAILURE_RED = (255, 96, 96)
# The address row's buttons at 800 x 600, right of the box: Refresh, then Quit.
REFRESH_X, QUIT_X = 578, 660


def silent_port():
    """A UDP port where nobody answers."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def light_pixels(image, box):
    x0, y0, x1, y1 = box
    return sum(1 for y in range(y0, y1) for x in range(x0, x1) if min(image.getpixel((x, y))[:3]) > 150)


class Connecting(ClosesServer, ClientTestCase, unittest.TestCase):
    def offline_browser(self):
        client = self.start_client(config=OFFLINE)
        client.find_window()
        client.wait_log("Could not resolve list.voxelrift.example")
        picture = client.picture()
        return client, picture, address_box_y(picture)

    def join(self, client, box_y, address):
        client.mouse_move(200, box_y)
        client.click()
        client.type(address)
        client.key("Return")

    def test_offline_browser_says_what_failed_and_refresh_keeps_the_address(self):
        client, picture, box_y = self.offline_browser()
        band = [picture.getpixel((x, y))[:3] for y in range(28, box_y - 10) for x in range(100, 700)]
        self.assertGreater(sum(1 for p in band if p == FAILURE_RED), 200, "the failure line under the tab row")
        client.mouse_move(200, box_y)
        client.click()
        client.type("vxr://127.0.0.1:9")
        client.mouse_move(REFRESH_X, box_y)
        client.click()
        time.sleep(1.5)
        kept = client.picture()
        self.assertGreater(light_pixels(kept, (104, box_y - 8, 455, box_y + 8)), 20, "the typed address stays")
        self.assertEqual(client.close(), 0)

    def test_join_to_a_silent_port_keeps_frames_coming_and_ends_with_its_reason(self):
        client, _, box_y = self.offline_browser()
        port = silent_port()
        address = f"vxr://127.0.0.1:{port}"
        started = time.monotonic()
        self.join(client, box_y, address)
        client.wait_log(f"Connecting to 127.0.0.1 at port {port}")
        early = client.picture()
        later = client.picture()
        self.assertLess(time.monotonic() - started, 4.5, "both pictures were drawn while connecting")
        failed = f"Could not connect to {address}: No response"
        self.assertNotIn(failed, client.log())
        self.assertNotEqual(list(early.getdata()), list(later.getdata()), "the attempt's time moves on")
        client.wait_log(failed, timeout=15)
        self.assertGreaterEqual(time.monotonic() - started, 4.9, "two attempts of 2.5 s each")
        self.assertNotIn("Disconnected from server", client.log())
        self.assertTrue(client.running())
        self.assertEqual(client.close(), 0)

    def test_escape_cancels_a_join(self):
        client, _, box_y = self.offline_browser()
        port = silent_port()
        self.join(client, box_y, f"vxr://127.0.0.1:{port}")
        client.wait_log(f"Connecting to 127.0.0.1 at port {port}")
        client.key("Escape")
        client.wait_log(f"Connecting to vxr://127.0.0.1:{port} cancelled")
        time.sleep(6)
        self.assertNotIn("Could not connect", client.log())
        self.assertEqual(client.close(), 0)

    def test_quit_button_ends_the_program_normally(self):
        client, _, box_y = self.offline_browser()
        client.mouse_move(QUIT_X, box_y)
        client.click()
        self.assertEqual(client.wait_exit(15), 0)

    def test_an_address_argument_without_a_dash_is_taken_whole(self):
        self.server = TestServer("--map-hills", "1")
        client = self.start_client(args=[self.server.address], config=OFFLINE)
        client.wait_log(f"Connection to {self.server.address} successful", timeout=20)
        client.find_window()
        self.assertEqual(client.close(), 0)


if __name__ == "__main__":
    unittest.main()
