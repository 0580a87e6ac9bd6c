"""A whole game against the project's game server and one of its bots: the client finds the
server as the browser's LAN entry and joins it, picks a team and a gun, shoots the bot, is
shot, dies and respawns, kills the bot, walks, builds, digs the block away with the spade,
takes the enemy intel and
captures it. Each step is checked in the server's or the client's log and leaves a
screenshot; with VR_E2E_KEEP set the screenshots are kept and their folder is printed.

The server is set up so that the steps are deterministic: a flat map, a fixed spawn (the
player, on team 1 as the bot took team 0, appears on its base facing -x), the bot placed 25
units ahead on the player's line of sight with its own goal buried under its feet (it stands
and shoots), and every bot waiting until the player is in the game."""
import os
import shutil
import sys
import tempfile
import time
import unittest

from harness import ClientTestCase, address_box_y, start_on_lan_port, wait_until
from test_connecting import FAILURE_RED
from test_soak import GameServer

GROUND = 40  # map z of the flat map's surface
EYE = GROUND - 2.25
BASE = (400.5, 256.5)         # team 1's base, where the player spawns and captures
BOT_AT = (375.5, 256.5)       # the bot's place; team 1's intel buried 3 below it
ENEMY_INTEL = (406.5, 256.5)  # team 0's intel, behind the player
ENEMY_BASE = (10.5, 256.5)    # where the bot respawns, far out of sight
# The browser at 800 x 600 when the news service cannot be reached (no news strip): the
# address box, which filters the table while one types, and the first row below it. The line
# that says the list cannot be reached moves both down, so the box is found in the picture.
ADDRESS_BOX_X = 300
FIRST_ROW_X, FIRST_ROW_BELOW_BOX = 260, 53
NAME = "Tester"

BOT = "Bot 1"
# With mouse sensitivity 5 a pixel turns the view by 0.002 radians; 390 pixels (13 motions
# of 30) look about 45 degrees down, at the ground some two units ahead.
LOOK_DOWN = 390
RECOIL = 6
# The spade reaches 4 units from a point 1.1 above the eye to the struck block's lowest
# corner, which facing -x lies up to a block beyond the point struck: a steeper look keeps
# its target, the new block or the ground at its foot, in reach from most places.
SPADE_DOWN = 150


def shows_list_failure(image):
    """The line under the tab row that says the server list cannot be reached."""
    return any(image.getpixel((x, y))[:3] == FAILURE_RED for y in range(28, 70, 2) for x in range(105, 700, 3))


def flat_map(path):
    """A 512 x 512 map, every column one span from GROUND down, in a checkerboard of greens."""
    light = bytes([0, GROUND, GROUND, 0, 0x40, 0xB0, 0x30, 0x7F])
    dark = bytes([0, GROUND, GROUND, 0, 0x30, 0x80, 0x20, 0x7F])
    rows = [b"".join(light if (x // 4 + y // 4) % 2 else dark for x in range(512)) for y in range(8)]
    with open(path, "wb") as f:
        for y in range(512):
            f.write(rows[y % 8])


class LocalGame(ClientTestCase, unittest.TestCase):
    def setUp(self):
        super().setUp()
        self.scratch = tempfile.mkdtemp(prefix="vr-localgame-")
        self.shots = []

    def tearDown(self):
        if os.environ.get("VR_E2E_KEEP") and self.shots:
            kept = tempfile.mkdtemp(prefix="vr-localgame-shots-")
            for i, (step, path) in enumerate(self.shots):
                shutil.copy(path, os.path.join(kept, f"{i:02d}-{step}.png"))
            print(f"\nlocal game screenshots: {kept}", file=sys.stderr)
        super().tearDown()
        shutil.rmtree(self.scratch, ignore_errors=True)

    def step(self, client, name):
        self.shots.append((name, client.screenshot()))

    def start_server(self):
        # Other local servers may answer the discovery too; the map's name picks this one out.
        self.map_name = f"flat{os.getpid()}"
        map_path = os.path.join(self.scratch, self.map_name + ".vxl")
        flat_map(map_path)
        intel = f"{ENEMY_INTEL[0]},{ENEMY_INTEL[1]},{GROUND};{BOT_AT[0]},{BOT_AT[1]},{GROUND + 3}"
        bases = f"{ENEMY_BASE[0]},{ENEMY_BASE[1]},{GROUND};{BASE[0]},{BASE[1]},{GROUND}"
        return start_on_lan_port(lambda port: GameServer(
            "--map", map_path, "--name", "Voxelrift e2e", "--bots", "1", "--bot-accuracy", "0.5",
            "--bot-place", f"{BOT_AT[0]},{BOT_AT[1]},{EYE}", "--bots-wait",
            "--respawn-seconds", "3", "--spawn", f"1:{BASE[0]},{BASE[1]},{EYE}",
            "--ctf-positions", f"{intel};{bases}", duration=300, port=port))

    def join_from_lan_entry(self, client, server):
        """Filters the browser's table by the map's name and clicks the first row until the
        client connects."""
        # The list's address cannot answer: once the browser says so, the box stays where it is.
        box_y = address_box_y(client.picture_until(shows_list_failure, 20))
        client.mouse_move(ADDRESS_BOX_X, box_y)
        client.click()
        client.type(self.map_name)

        def connecting():
            if f"Connecting to 127.0.0.1 at port {server.port}" in client.log():
                return True
            client.mouse_move(FIRST_ROW_X, box_y + FIRST_ROW_BELOW_BOX)
            client.click()
            return False
        wait_until(connecting, 30, 1.0, what="the LAN entry's connection")

    def look(self, client, pixels):
        """Turns the view up or down in small motions, as a hand on the mouse would."""
        step = 30 if pixels > 0 else -30
        for _ in range(abs(pixels) // 30):
            client.mouse_move_relative(0, step)
            time.sleep(0.05)  # a hand's pace; the sum is what counts

    def press(self, client):
        """A click that some frame sees held: one round of the SMG (0.1 s between rounds),
        one block."""
        client.mouse_down()
        time.sleep(0.08)  # shorter than the 0.1 s between rounds, which a wait for a frame could overrun
        client.mouse_up()

    def shoot(self, client):
        """One round of the SMG, then the mouse pulls the view back down by the round's
        recoil (0.0125 radians, some 6 pixels), as a player holding the aim does."""
        self.press(client)
        client.mouse_move_relative(0, RECOIL)

    def fire_until(self, client, server, pattern, seconds):
        """Single rounds, reloading after each magazine, until the server logs the pattern."""
        deadline = time.monotonic() + seconds
        rounds = 0
        while not server.lines(pattern):
            self.assertLess(time.monotonic(), deadline, f"no server log line {pattern!r}")
            self.shoot(client)
            rounds += 1
            if rounds % 30 == 0:
                client.key("r")
                time.sleep(2.7)  # the reload's length, which the client reports nowhere
            time.sleep(0.15)  # a trigger finger's pace, slower than the gun's rate

    def test_join_fight_die_respawn_build_dig_and_capture(self):
        server = self.start_server()
        try:
            client = self.start_client(config={"name": NAME, "lan_broadcast": "127.0.0.1",
                                               "serverlist_host": "127.0.0.1:9", "service_host": "127.0.0.1:9",
                                               "xres": "800", "yres": "600", "mouse_sensitivity": "5.000000"})
            client.find_window()
            client.wait_frame()
            self.step(client, "browser")
            self.join_from_lan_entry(client, server)
            client.wait_log("map data was", timeout=60)
            client.sync()  # the state data has opened the team menu

            # The second team (the bot is on the first) and the SMG; the player stands on the
            # base, the bot 25 units ahead.
            client.key("2")
            client.sync()
            client.key("2")
            me = server.wait_line(rf"Join: player (\d+) \({NAME}\) team 1").group(1)
            bot = server.wait_line(rf"Join: player (\d+) \({BOT}, a bot\)").group(1)
            server.wait_line(rf"Spawn: player {me} team 1 at {BASE[0]:.2f} {BASE[1]:.2f}")
            self.step(client, "spawned")

            # One round at the bot's chest, 20 pixels below its head (the gun is ready 0.5 s
            # after the spawn).
            client.mouse_move_relative(0, 20)
            client.sync()
            # A round before the gun is ready fires nothing; the next one goes.
            for _ in range(8):
                self.shoot(client)
                try:
                    server.wait_line(rf"Hit: player {bot} hurt by {me} ", timeout=0.5)
                    break
                except TimeoutError:
                    pass
            server.wait_line(rf"Hit: player {bot} hurt by {me} ", timeout=2)
            self.step(client, "shot the bot")

            server.wait_line(rf"Hit: player {me} hurt by {bot} ", timeout=10)
            self.step(client, "is shot")
            server.wait_line(rf"Kill: player {me} killed by {bot} ", timeout=15)
            self.step(client, "dead")
            server.wait_line(rf"Spawn: player {me} team 1", count=2, timeout=10)
            self.step(client, "respawned")

            # The bot still stands on the line of sight: hold the trigger until it falls.
            client.sync()
            self.fire_until(client, server, rf"Kill: player {bot} killed by {me} ", 20)
            self.step(client, "killed the bot")

            # Walk on, look down at the ground and build, then dig there with the spade.
            client.key_down("w")
            time.sleep(1.0)  # the walk's length
            client.key_up("w")
            client.sync()
            self.step(client, "walked")
            client.key("2")
            self.look(client, LOOK_DOWN)
            client.sync()  # the look taken
            time.sleep(0.5)  # the block is raised for half a second, which the client reports nowhere
            self.step(client, "looking down")
            self.press(client)
            built = server.wait_line(rf"Block edit: player {me} action 0 at (\d+) \d+ \d+ accepted", timeout=5)
            self.assertLess(int(built.group(1)), BASE[0] - 4, "built ahead of where the walk began")
            self.step(client, "built")
            # Two spade blows (50 each) break a block, the new one or the ground at its foot,
            # or a held second button digs; a player who sees nothing happen steps closer and
            # tries again.
            client.key("1")
            self.look(client, SPADE_DOWN)
            client.sync()  # the look taken
            time.sleep(0.5)  # the spade is raised for half a second, which the client reports nowhere
            dug = None
            for _ in range(3):
                for button in (1, 3):
                    client.mouse_down(button)
                    try:
                        dug = server.wait_line(rf"Block edit: player {me} action [12] at .* accepted", timeout=3)
                    except TimeoutError:
                        pass
                    finally:
                        client.mouse_up(button)
                    if dug:
                        break
                    client.sync()  # a frame saw the release
                if dug:
                    break
                client.key("w", delay=150)
            self.assertIsNotNone(dug, "the spade broke or dug a block")
            self.step(client, "dug")
            self.look(client, -LOOK_DOWN - SPADE_DOWN)

            # Back over the enemy intel behind the base, then forward onto the base.
            client.key_down("s")
            try:
                client.wait_log(rf"{NAME} has the Blue Intel", timeout=8)
            finally:
                client.key_up("s")
            self.step(client, "took the intel")
            client.key_down("w")
            try:
                client.wait_log(rf"{NAME} has captured the Blue Intel", timeout=8)
            finally:
                client.key_up("w")
            self.step(client, "captured")
            self.assertEqual(client.close(), 0)
        except Exception:
            print("\ngame server's log:\n" + server.log()[-4000:], file=sys.stderr)
            raise
        finally:
            server.close()


if __name__ == "__main__":
    unittest.main()
