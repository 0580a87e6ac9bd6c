"""Voxel models drawn by the real client: the capture-the-flag intels and bases a test server
places under the overview camera, in both model styles, in their teams' colours."""
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from harness import BUILD, ClientTestCase, load_image, wait_until

TESTSERVER = os.path.join(BUILD, "tools", "testserver", "testserver")
GROUND_Z = 40  # map layer of the flat ground's surface
# The overview camera looks straight down on the map centre; the objects stand around it.
NEAR_CENTRE = f"250,256,{GROUND_Z};262,256,{GROUND_Z};250,266,{GROUND_Z};262,246,{GROUND_Z}"
FAR_AWAY = f"20,20,{GROUND_Z};30,20,{GROUND_Z};20,30,{GROUND_Z};30,30,{GROUND_Z}"


def flat_map(path):
    """A VXL map whose every column is grey ground from layer 40 down."""
    column = bytes([0, GROUND_Z, GROUND_Z, 0, 128, 128, 128, 127])
    with open(path, "wb") as f:
        f.write(column * (512 * 512))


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


class ObjectiveModels(ClientTestCase, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.dir = tempfile.mkdtemp(prefix="vr-models-")
        cls.map_path = os.path.join(cls.dir, "flat.vxl")
        flat_map(cls.map_path)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)
        super().tearDownClass()

    def serve(self, positions):
        port_file = os.path.join(tempfile.mkdtemp(dir=self.dir), "port")
        server = subprocess.Popen([TESTSERVER, "--port", "0", "--port-file", port_file, "--duration", "60",
                                   "--map", self.map_path, "--ctf-positions", positions],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
        self.addCleanup(lambda: (server.terminate(), server.wait(5)))
        return int(wait_until(lambda: read_text(port_file).strip(), 10, what="the test server's port"))

    def team_pixels(self, positions, **config):
        port = self.serve(positions)
        client = self.start_client(args=[f"-vxr://127.0.0.1:{port}"], config=config)
        client.find_window()
        client.wait_log("map data was", timeout=30)
        time.sleep(1.0)  # the chunks of the new map are meshed and drawn
        pixels = list(load_image(client.screenshot()).getdata())
        self.assertEqual(client.close(), 0)
        blue = sum(1 for r, g, b, *_ in pixels if is_blue_team(r, g, b))
        green = sum(1 for r, g, b, *_ in pixels if is_green_team(r, g, b))
        return blue, green

    def test_intels_and_bases_show_their_team_colours_in_both_styles(self):
        for style in (0, 1):
            with self.subTest(voxlap_models=style):
                blue, green = self.team_pixels(NEAR_CENTRE, voxlap_models=style)
                self.assertGreater(blue, 40, "team 0's intel and base")
                self.assertGreater(green, 40, "team 1's intel and base")

    def test_objects_out_of_sight_leave_no_team_colour(self):
        self.assertEqual(self.team_pixels(FAR_AWAY), (0, 0))
