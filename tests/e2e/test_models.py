"""Voxel models drawn by the real client: the capture-the-flag intels and bases and two remote
players (one crouching, one dead) that a test server places under the overview camera, in
both model styles, in their teams' colours; in first person the held gun, with the arms only
when show_player_arms is set; and cube models whose alike faces are merged draw the picture of
one quad per voxel face (tools/modelpicture draws and compares the frames)."""
import os
import shutil
import subprocess
import tempfile
import unittest

from harness import BUILD, ClientTestCase, run_gl_tool, wait_until

TESTSERVER = os.path.join(BUILD, "tools", "testserver", "testserver")
MODELPICTURE = os.path.join(BUILD, "tools", "modelpicture", "modelpicture")
GROUND_Z = 40  # map layer of the flat ground's surface
# The overview camera looks straight down on the map centre; the objects stand around it.
NEAR_CENTRE = f"250,256,{GROUND_Z};262,256,{GROUND_Z};250,266,{GROUND_Z};262,246,{GROUND_Z}"
FAR_AWAY = f"20,20,{GROUND_Z};30,20,{GROUND_Z};20,30,{GROUND_Z};30,30,{GROUND_Z}"


# Player 1 (team 0) crouches, player 2 (team 1) dies; both stand on the ground by the centre.
PLAYERS = f"""0.2 PacketSpawn player=1 weapon=0 team=0 pos=252,256,{GROUND_Z - 3} name=Crouching
0.2 PacketSpawn player=2 weapon=1 team=1 pos=260,256,{GROUND_Z - 3} name=Fallen
0.4 PacketKeys player=1 keys=32
0.4 PacketKill victim=2 killer=1 kind=0 respawn=9
"""


LOCAL_SPAWN = f"0.2 PacketSpawn player=0 weapon=0 team=0 pos=256,256,{GROUND_Z - 3} name=Me\n"


def flat_map(path):
    """A VXL map whose every column is grey ground from layer 40 down."""
    column = bytes([0, GROUND_Z, GROUND_Z, 0, 128, 128, 128, 127])
    with open(path, "wb") as f:
        f.write(column * (512 * 512))


class FlatMapTestCase(ClientTestCase):
    """A client test class whose tests share a scratch folder (cls.dir) holding the flat map
    (cls.map_path)."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.dir = tempfile.mkdtemp(prefix=f"vr-{cls.__name__.lower()}-")
        cls.map_path = os.path.join(cls.dir, "flat.vxl")
        flat_map(cls.map_path)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)
        super().tearDownClass()


def read_text(path):
    if not os.path.exists(path):
        return ""
    with open(path) as f:
        return f.read()


def is_blue_team(r, g, b):
    # Team 0 of the test server is (44, 117, 179); the fog's bright blue stays out.
    return b > r + 40 and b > g + 15 and b < 200


def is_green_team(r, g, b):
    # Team 1 is (137, 179, 44).
    return g > b + 40 and g > r + 10


def is_gun_metal(r, g, b):
    return r < 60 and g < 60 and b < 60


def is_skin(r, g, b):
    # The arms' skin; the wooden stock is darker, the HUD's yellow and white have no such red lead.
    return r > 150 and g > 100 and 20 < r - g < 80 and r - b > 50


class ObjectiveModels(FlatMapTestCase, unittest.TestCase):
    def serve(self, positions, scenario=None):
        scratch = tempfile.mkdtemp(dir=self.dir)
        port_file = os.path.join(scratch, "port")
        command = [TESTSERVER, "--port", "0", "--port-file", port_file, "--duration", "60", "--map", self.map_path,
                   "--ctf-positions", positions]
        if scenario:
            with open(os.path.join(scratch, "scenario.txt"), "w") as f:
                f.write(scenario)
            command += ["--scenario", os.path.join(scratch, "scenario.txt")]
        server = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
        self.addCleanup(lambda: (server.terminate(), server.wait(5)))
        return int(wait_until(lambda: read_text(port_file).strip(), 10, what="the test server's port"))

    def team_pixels(self, positions, scenario=None, **config):
        port = self.serve(positions, scenario)
        client = self.start_client(args=[f"-vxr://127.0.0.1:{port}"], config=config)
        client.find_window()
        client.wait_log("map data was", timeout=30)
        # The chunks of the new map are drawn and the scenario has played; the HUD goes, which
        # leaves the middle as it was.
        image = client.settled_picture()
        self.assertEqual(client.close(), 0)
        # Only the middle of the screen, round the intels and the players: the HUD writes team
        # names and scores in team colours further out.
        w, h = image.size
        pixels = list(image.crop((int(w * 0.4), int(h * 0.42), int(w * 0.6), int(h * 0.58))).getdata())
        blue = sum(1 for r, g, b, *_ in pixels if is_blue_team(r, g, b))
        green = sum(1 for r, g, b, *_ in pixels if is_green_team(r, g, b))
        return blue, green

    def test_intels_show_their_team_colours_in_both_styles(self):
        for style in (0, 1):
            with self.subTest(voxlap_models=style):
                blue, green = self.team_pixels(NEAR_CENTRE, voxlap_models=style)
                self.assertGreater(blue, 40, "team 0's intel")
                self.assertGreater(green, 40, "team 1's intel")

    def test_a_crouching_and_a_dead_player_show_their_team_colours_in_both_styles(self):
        for style in (0, 1):
            with self.subTest(voxlap_models=style):
                blue, green = self.team_pixels(FAR_AWAY, PLAYERS, voxlap_models=style)
                self.assertGreater(blue, 15, "the crouching player of team 0")
                self.assertGreater(green, 15, "the dead player of team 1")

    def first_person_pixels(self, arms_expected, **config):
        """Gun-metal and skin pixels in the lower middle of the screen, where the held item is,
        once the rifle (and the arms if expected) are up."""
        port = self.serve(FAR_AWAY, LOCAL_SPAWN)
        client = self.start_client(args=[f"-vxr://127.0.0.1:{port}"], config=config)
        client.find_window()
        client.wait_log("Me joined the Blue team", timeout=30)
        client.sync()
        # Placed by the server without picking a side here, the player still has the team
        # menu open, which hides the own model; the menu key closes it once joined.
        client.key("comma")

        def counts(image):
            w, h = image.size
            # Right of the chat, whose red lines (one per screenshot taken) have skin's hues.
            pixels = list(image.crop((int(w * 0.35), int(h * 0.55), int(w * 0.8), int(h * 0.9))).getdata())
            return (sum(1 for r, g, b, *_ in pixels if is_gun_metal(r, g, b)),
                    sum(1 for r, g, b, *_ in pixels if is_skin(r, g, b)))

        # The camera and the held item move into place after the spawn; only a picture
        # that the one before it equals shows where they came to rest.
        previous = [None]

        def raised_and_still(image):
            metal, skin = now = counts(image)
            still, previous[0] = now == previous[0], now
            return still and metal > 500 and (skin > 300 or not arms_expected)
        image = client.picture_until(raised_and_still, 15)
        self.assertEqual(client.close(), 0)
        return counts(image)

    def test_first_person_shows_the_gun_and_the_arms_only_when_asked(self):
        for arms in (0, 1):
            with self.subTest(show_player_arms=arms):
                metal, skin = self.first_person_pixels(arms, show_player_arms=arms)
                self.assertGreater(metal, 500, "the rifle")
                if arms:
                    self.assertGreater(skin, 300, "the arms")
                else:
                    self.assertLess(skin, 20, "no arms")

    def test_objects_out_of_sight_leave_no_team_colour(self):
        self.assertEqual(self.team_pixels(FAR_AWAY), (0, 0))


class MergedCubePicture(unittest.TestCase):
    def test_merged_faces_draw_the_picture_of_one_quad_per_voxel_face(self):
        # Started from the build folder, where it finds the run folder.
        returncode, report = run_gl_tool([MODELPICTURE], timeout=300, cwd=BUILD, quiet=("INFO", "WARN"))
        self.assertEqual(returncode, 0, report)
