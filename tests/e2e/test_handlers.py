"""The real client against a test server that plays a game: the local player spawns and walks
while the server watches what the client reports, a remote player spawns and moves in view,
and a kill sends the local camera falling and then following the body."""
import math
import struct
import time
import unittest

from harness import ClientTestCase, load_image, wait_for, wait_steady, wait_until
from test_network import ClosesServer, TestServer
from test_render import difference

HILLS_SEED = 1


def hills_top(x, y, seed=HILLS_SEED):
    """Protocol height of the top voxel of the test server's hills map (its own formula)."""
    phase = seed * 0.7
    h = 34 + 10 * math.sin(x / 37 + phase) * math.cos(y / 29 - phase) + 4 * math.sin((x + y) / 11)
    return min(max(int(h), 1), 62)


def above_ground(x, y):
    """A protocol position three voxels over the ground, to land on."""
    return f"{x},{y},{hills_top(x, y) - 3}"


def vector(payload_hex):
    return struct.unpack("<fff", bytes.fromhex(payload_hex)[:12])


def angle(a, b):
    dot = sum(p * q for p, q in zip(a, b))
    norm = math.sqrt(sum(p * p for p in a) * sum(q * q for q in b))
    return math.acos(max(-1.0, min(1.0, dot / norm)))


class PlayedGame(ClosesServer, ClientTestCase, unittest.TestCase):
    def play(self, scenario):
        self.server = TestServer("--map-hills", str(HILLS_SEED), scenario=scenario)
        client = self.start_client(args=["-" + self.server.address])
        client.wait_log("Connection to " + self.server.address + " successful", timeout=20)
        client.find_window()
        return client

    def timed(self, name):
        """(server time, payload) of every client packet with this name."""
        return [(float(f[0]), f[3] if len(f) > 3 else "") for f in self.server.lines() if f[2] == name]

    def test_local_player_reports_keys_moves_and_turns_within_their_limits(self):
        # Team 1 looks along -x, which is downhill here; the respawn on team 0 turns it round.
        client = self.play(f'0.5 PacketSpawn player=0 team=1 weapon=0 pos={above_ground(256, 256)} name="Me"\n'
                           f'9.0 PacketSpawn player=0 team=0 weapon=0 pos={above_ground(250, 256)} name="Me"\n')
        client.wait_log("Me joined the Green team", timeout=15)
        # Landed and standing: a falling player reports its position once a second.
        wait_steady(lambda: len(self.timed("PacketPosition")), 2.0, 30)
        client.key_down("w")
        time.sleep(3.5)  # the walk's length, which the reports below measure
        client.key_up("w")
        wait_until(lambda: len(self.timed("PacketKeys")) >= 2, 5, what="two PacketKeys")
        released_at = self.timed("PacketKeys")[1][0]
        # The respawn's turn, until it faces +x.
        wait_for(lambda: [vector(p) for t, p in self.timed("PacketOrientation") if t > released_at + 0.5],
                 lambda turning: turning and turning[-1][0] > 0.9, 20)

        keys = self.timed("PacketKeys")
        self.assertEqual([payload for _, payload in keys], ["0001", "0000"], "one PacketKeys per change")
        pressed, released = keys[0][0], keys[1][0]
        positions = self.timed("PacketPosition")
        # The respawn reports everything again, its facing first among them; the walk ends there.
        respawned = min((t for t, _ in self.timed("PacketOrientation") if t > released), default=math.inf)
        walking = [(t, vector(p)) for t, p in positions if pressed - 0.05 <= t <= released + 1.2 and t < respawned]
        self.assertGreaterEqual(len(walking), 3, positions)
        for (t0, a), (t1, b) in zip(walking, walking[1:]):
            self.assertGreater(t1 - t0, 0.9, "at most one position a second")
            self.assertGreater(math.dist(a, b), 0.1)
        self.assertLess(walking[-1][1][0], walking[0][1][0] - 1, "walked along -x")
        standing = [t for t, _ in positions if pressed - 1.5 < t < pressed - 0.05]
        self.assertEqual(standing, [], "nothing sent while standing still")

        orientations = self.timed("PacketOrientation")
        self.assertEqual([t for t, _ in orientations if pressed - 0.05 <= t <= released], [],
                         "walking straight is no turn")
        turning = [vector(p) for t, p in orientations if t > released + 0.5]
        self.assertGreaterEqual(len(turning), 1, "the respawn facing +x turns the view")
        for a, b in zip(turning, turning[1:]):
            self.assertGreater(angle(a, b), math.radians(0.5) * 0.99)
        self.assertGreater(turning[-1][0], 0.9, f"ends facing +x: {orientations}")
        self.assertEqual(client.close(), 0)

    def test_remote_player_moves_in_view_and_a_kill_drops_the_camera(self):
        # The local player on team 0 looks along +x at the remote player six units ahead,
        # who steps three units aside and then kills it.
        client = self.play(
            f'0.5 PacketSpawn player=0 team=0 weapon=0 pos={above_ground(256, 256)} name="Me"\n'
            f'0.6 PacketSpawn player=1 team=1 weapon=1 pos={above_ground(262, 256)} name="Remote"\n'
            '0.7 PacketChat player=1 type=0 text="ready?"\n'
            f'7.0 PacketPlayerStates form=25 records=1:262,259,{hills_top(262, 259) - 2.4}:-1,0,0\n'
            '13.0 PacketKill victim=0 killer=1 kind=0 respawn=5\n')
        client.wait_log("Remote joined the Blue team|Remote joined the Green team", timeout=15)
        started = time.monotonic()
        client.wait_log(r"Remote \(Green\): ready\?")
        # Both players land and the view comes to rest within the scenario's quiet time, which
        # the two pictures must fall in: a span of the scenario's clock.
        time.sleep(3)
        before = load_image(client.screenshot())
        still = load_image(client.screenshot())
        self.assertLess(time.monotonic() - started, 6.8, "both pictures precede the move")
        time.sleep(max(0.0, started + 8.0 - time.monotonic()))  # after the scenario's step aside
        moved = load_image(client.screenshot())
        # Between two frames of a still scene about 1 % of the picture changes anyway; the remote
        # player stepping aside changes several times that.
        drift = difference(before, still)
        self.assertGreater(difference(still, moved), max(0.02, 3 * drift), "the remote player is seen elsewhere")

        time.sleep(max(0.0, started + 12.6 - time.monotonic()))  # just before the scenario's kill
        alive = load_image(client.screenshot())
        wait_until(lambda: time.monotonic() > started + 13.2, 5, what="the kill")
        falling = load_image(client.screenshot())
        self.assertGreater(difference(alive, falling), 0.05, "the camera leaves the eye on the kill")
        previous = falling
        for _ in range(10):
            current = load_image(client.screenshot())
            if difference(previous, current) < 0.001:
                break
            previous = current
        else:
            self.fail("the camera never came to rest behind the body")
        self.assertEqual(client.close(), 0)


if __name__ == "__main__":
    unittest.main()
