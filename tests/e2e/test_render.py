"""The world drawn from a map file opened on the command line, in every mesher and fog variant."""
import os
import random
import shutil
import subprocess
import tempfile
import unittest

from harness import BUILD, ClientTestCase, load_image, wait_until

FOG = (128, 232, 255)  # the default fog colour, (0.5, 0.9098, 1.0) in bytes


def generate_map(seed):
    path = os.path.join(tempfile.mkdtemp(prefix="vr-map-"), f"map{seed}.vxl")
    subprocess.run([os.path.join(BUILD, "tools", "mapgen", "mapgen"), str(seed), path], check=True, timeout=60)
    return path


def difference(a, b):
    """Share of pixels that differ between two pictures of the same size."""
    pa, pb = a.getdata(), b.getdata()
    return sum(1 for x, y in zip(pa, pb) if x != y) / len(pa)


def largest_channel_difference(a, b):
    return max(abs(x - y) for p, q in zip(a.getdata(), b.getdata()) for x, y in zip(p[:3], q[:3]))


# Mesa then offers OpenGL 1.4: no buffer objects and no shaders, so the chunks keep the fog texture.
OPENGL_1 = {"MESA_GL_VERSION_OVERRIDE": "1.4"}


class MapView(ClientTestCase, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.map_path = generate_map(7)

    def picture(self, env=None, **config):
        client = self.start_client(args=["-" + self.map_path], config=config, env=env)
        client.find_window()
        title = "Voxelrift v0.1.5 - " + self.map_path
        wait_until(lambda: client.window_name() == title, 10, what="the window title")
        image = client.settled_picture()
        if env == OPENGL_1:
            client.wait_log(r"Version: 1\.4 ")
        self.assertNotIn("Shader program", client.log(), "a program that failed to build")
        self.assertEqual(client.close(), 0)
        return image

    def test_terrain_is_drawn_in_its_colours_under_the_fog(self):
        image = self.picture()
        pixels = list(image.getdata())
        greens = sum(1 for r, g, b, _ in pixels if g > r + 20 and g > b)
        blues = sum(1 for r, g, b, _ in pixels if b > r + 40)
        self.assertGreater(greens / len(pixels), 0.2, "grass")
        self.assertGreater(blues / len(pixels), 0.05, "water or fog")
        self.assertLess(sum(1 for p in pixels if p[:3] == FOG) / len(pixels), 0.5, "more than the clear colour")

    def test_display_lists_draw_the_same_picture_as_buffer_objects(self):
        # The two paths rasterise some edge pixels differently, and the held tool sways; a broken
        # path differs everywhere.
        self.assertLess(difference(self.picture(), self.picture(force_displaylist=1)), 0.01)

    def test_chunks_fogged_by_shaders_look_as_under_the_fog_texture(self):
        # Both runs draw display lists, so only the fog differs: the texture's grey levels are
        # truncated to 8 bits and sampled half a texel off centre, and faces a unit wide hold
        # one fog value each; together up to 3 levels.
        for setting in ({}, {"greedy_meshing": 1}, {"ambient_occlusion": 1}):
            with self.subTest(**setting):
                shaded = self.picture(force_displaylist=1, **setting)
                textured = self.picture(env=OPENGL_1, **setting)
                # Not one pixel apart would mean the programs never ran.
                self.assertGreater(difference(shaded, textured), 0)
                self.assertLessEqual(largest_channel_difference(shaded, textured), 4)

    def test_greedy_meshing_ambient_occlusion_and_smooth_fog_change_the_picture(self):
        base = self.picture()
        for setting in ("greedy_meshing", "ambient_occlusion", "smooth_fog"):
            with self.subTest(setting):
                self.assertGreater(difference(base, self.picture(**{setting: 1})), 0.001)


class BadImages(ClientTestCase, unittest.TestCase):
    def test_an_image_that_is_not_a_png_is_reported_and_the_client_runs_on(self):
        def replace_crosshair(run_dir):
            # The asset folders are shared links; give this run a png folder of its own.
            shared = os.path.realpath(os.path.join(run_dir, "png"))
            os.remove(os.path.join(run_dir, "png"))
            shutil.copytree(shared, os.path.join(run_dir, "png"))
            with open(os.path.join(run_dir, "png", "target.png"), "wb") as f:
                f.write(b"this is not a picture" * 10)
        client = self.start_client(prepare=replace_crosshair)
        client.find_window()
        client.wait_log(r"Could not load texture \(\d+\): ")
        load_image(client.screenshot())
        self.assertEqual(client.close(), 0)


class BadMapFiles(ClientTestCase, unittest.TestCase):
    def test_truncated_and_random_files_are_reported_and_shown_as_far_as_read(self):
        with open(generate_map(3), "rb") as f:
            source = f.read()
        cases = {"truncated": source[: len(source) // 3], "random": random.Random(3).randbytes(300000), "empty": b""}
        for name, content in cases.items():
            with self.subTest(name):
                path = os.path.join(tempfile.mkdtemp(prefix="vr-bad-"), name + ".vxl")
                with open(path, "wb") as f:
                    f.write(content)
                client = self.start_client(args=["-" + path])
                client.find_window()
                client.wait_log("ends early|has a malformed span")
                load_image(client.screenshot())
                self.assertEqual(client.close(), 0)


if __name__ == "__main__":
    unittest.main()
