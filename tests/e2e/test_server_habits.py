"""Habits of independent servers, played by the project's test server against the real
client: a server that forgets the player's facing at every spawn, one that drops the
connection, and one that refuses the first protocol version."""
import time
import unittest

from harness import ClientTestCase, wait_until
from test_connecting import OFFLINE, address_box_y
from test_network import ClosesServer, TestServer

SPAWN = "PacketSpawn player=0 team=0 weapon=0 pos=256,256,30 name=Me"


class ServerHabits(ClosesServer, ClientTestCase, unittest.TestCase):
    def connect(self, *args, scenario=None):
        self.server = TestServer("--map-hills", "1", *args, scenario=scenario)
        client = self.start_client(args=["-" + self.server.address], config=OFFLINE)
        client.wait_log(f"Connection to {self.server.address} successful", timeout=20)
        client.find_window()
        return client

    def test_each_spawn_is_followed_by_the_facing_with_the_mouse_still(self):
        client = self.connect(scenario=f"1.0 {SPAWN}\n4.0 {SPAWN}\n")
        wait_until(lambda: len(self.server.packets("PacketOrientation")) >= 2, 15,
                   what="a PacketOrientation after each spawn")
        self.assertEqual(client.close(), 0)

    def test_frames_keep_coming_across_a_server_side_disconnect(self):
        client = self.connect(scenario="2.0 disconnect 4\n")
        client.wait_log("server disconnected! reason: Server full", timeout=15)
        started = time.monotonic()
        client.picture()
        self.assertLess(time.monotonic() - started, 2.5, "the browser is drawn at once, no wait for the peer")
        self.assertEqual(client.close(), 0)

    def test_frames_keep_coming_while_a_refused_version_gives_way_to_the_next(self):
        self.server = TestServer("--map-hills", "1", "--accept-version", "4")
        client = self.start_client(config=OFFLINE)
        client.find_window()
        client.wait_log("Could not resolve list.voxelrift.example")
        box_y = address_box_y(client.picture())
        client.mouse_move(200, box_y)
        client.click()
        client.type(self.server.address)
        client.key("Return")
        wait_until(lambda: self.server.events("refusing"), 15, 0.02, "the refusal of version 3")
        client.key("F5")
        success = f"Connection to {self.server.address} successful"
        client.wait_log(success, timeout=20)
        log = client.log()
        self.assertEqual(log[:log.find(success)].count("Saved screenshot as"), 2, "a frame drawn while joining")
        self.assertEqual([e[0] for e in self.server.events("connect")], ["3", "4"])
        self.assertNotIn("Disconnected from server", log)
        client.find_window()
        self.assertEqual(client.close(), 0)


if __name__ == "__main__":
    unittest.main()
