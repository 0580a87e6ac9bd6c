"""The real client against a server that sends what no real game does: a local position a
billion voxels down, a flood of 10,000 grenades with an endless fuse and a map whose stream is
random bytes. The client refuses each with a line in its log, tells the player that the map
could not be read, and plays on."""
import random
import struct
import unittest

from harness import ClientTestCase
from test_handlers import HILLS_SEED, above_ground
from test_network import ClosesServer, TestServer

FLOOD = 10000


def raw(time, packet):
    return f"{time} raw {packet.hex(' ')}\n"


def state_data():
    """PacketStateData of a capture-the-flag game, the local player in slot 0."""
    payload = bytearray(83)
    payload[10:14] = b"Blue"
    payload[20:25] = b"Green"
    return bytes([15]) + bytes(payload)


class HostileServer(ClosesServer, ClientTestCase, unittest.TestCase):
    def test_huge_position_grenade_flood_and_unreadable_map_leave_the_game_running(self):
        noise = random.Random(20).randbytes(200)
        scenario = (f'0.5 PacketSpawn player=0 team=0 weapon=0 pos={above_ground(256, 256)} name="Me"\n'
                    "1.0 PacketPosition pos=256,256,1e10\n"
                    + "".join(f"1.5 PacketGrenadeThrown player=0 fuse=1e9 pos=256,250,20 vel=0,0,0\n"
                              for _ in range(FLOOD))
                    + raw(3.0, bytes([18]) + struct.pack("<I", len(noise)))
                    + raw(3.1, bytes([19]) + noise)
                    + raw(3.2, state_data())
                    + '4.0 PacketChat player=1 type=0 text="still playing"\n')
        self.server = TestServer("--map-hills", str(HILLS_SEED), scenario=scenario)
        client = self.start_client(args=["-" + self.server.address])
        client.wait_log("Me joined the Blue team", timeout=20)
        client.wait_log("PacketPosition with a position off the map ignored")
        client.wait_log(r"ERROR .*The server's map could not be read \(the compressed data is corrupt")
        client.wait_log("The map could not be read: the compressed data is corrupt")
        client.wait_log("still playing")
        self.assertTrue(client.running())


if __name__ == "__main__":
    unittest.main()
