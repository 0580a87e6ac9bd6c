"""The in-game screen against the test server: the team and gun menus and the join request,
team and gun changes once joined, mouse look reaching the server as orientation, a chat line,
and leaving through the exit prompt."""
import math
import struct
import unittest

import test_network as net
from harness import ClientTestCase, wait_steady, wait_until

NAME = "Tester"
SPAWN_AT = 8.0  # seconds after the opening; the join request goes out well before


def heading(payload_hex):
    """The turn about the vertical axis of a PacketOrientation (protocol x and y across)."""
    ox, oy, _ = struct.unpack("<3f", bytes.fromhex(payload_hex))
    return math.atan2(ox, oy)


class InGame(ClientTestCase, unittest.TestCase):
    def test_join_change_look_chat_and_leave(self):
        scenario = f"{SPAWN_AT} PacketSpawn player=0 weapon=1 team=0 pos=256,256,10 name={NAME}\n"
        server = net.TestServer("--map-hills", "1", scenario=scenario)
        try:
            # 5 makes one pixel of motion one 0.002 radian turn.
            client = self.start_client(args=["-" + server.address],
                                       config={"name": NAME, "mouse_sensitivity": "5.000000"})
            client.wait_log("map data was", timeout=30)
            client.find_window()
            client.sync()

            # The state data opened the team menu: 1 picks the first team, 2 the SMG.
            client.key("1")
            client.sync()
            self.assertEqual(server.packets("PacketPlayerInfo"), [], "a team alone sends nothing")
            client.key("2")
            info = server.wait_packet("PacketPlayerInfo")[0]
            colour = info[16:22]
            self.assertEqual(info[:16], "00" "00" "01" "02" "00000000", "player 0, team 0, SMG, gun, score 0")
            self.assertEqual(colour, "6f6f6f", "the block colour, grey after a game starts")
            self.assertEqual(info[22:], NAME.encode().hex() + "00")

            wait_until(lambda: server.packets("PacketOrientation") or server.packets("PacketPosition"),
                       SPAWN_AT + 15, what="the spawned player's first report")
            client.sync()

            client.key("comma")
            client.sync()
            client.key("2")
            self.assertEqual(server.wait_packet("PacketTeamChange")[0], "0001")
            client.key("period")
            client.sync()
            client.key("3")
            self.assertEqual(server.wait_packet("ChangeWeaponPacket")[0], "0002")

            before = server.packets("PacketOrientation")
            start = heading(before[-1]) if before else None
            for _ in range(4):
                client.mouse_move_relative(50, 0)
                client.sync()  # each motion taken by a frame of its own, as a hand moves
            after = wait_until(lambda: [p for p in server.packets("PacketOrientation")[len(before):]],
                               10, what="an orientation after the turn")
            turned = heading(wait_steady(lambda: server.packets("PacketOrientation")[-1], 1.0, 15))
            if start is not None:
                delta = (turned - start + math.pi) % (2 * math.pi) - math.pi
                self.assertAlmostEqual(abs(delta), 0.4, delta=0.15,
                                       msg=f"200 pixels turn 0.4 radians, got {delta} over {len(after)} reports")

            client.key("t")
            client.sync()
            client.type("hello team")
            client.key("Return")
            self.assertEqual(server.wait_packet("PacketChat")[0], "0000" + b"hello team".hex() + "00")

            client.key("Escape")
            client.sync()
            self.assertEqual(server.events("disconnect"), [], "the prompt alone keeps the game")
            client.key("y")
            wait_until(lambda: server.events("disconnect"), 10, what="the client's disconnect")
            client.sync()
            self.assertTrue(client.running(), "back in the browser, not closed")
            self.assertEqual(client.close(), 0)
        finally:
            server.close()


if __name__ == "__main__":
    unittest.main()
