"""Start-up, command line, window, screenshot and shutdown of the real client."""
import os
import unittest

from harness import ClientTestCase, load_image

USAGE = ["Usage: client                     [server browser]",
         "       client -vxr://<ip>:<port>  [custom address]"]


class CommandLine(ClientTestCase, unittest.TestCase):
    def test_help_prints_the_two_usage_lines_and_exits_0(self):
        client = self.start_client(args=["--help"])
        self.assertEqual(client.wait_exit(), 0)
        lines = [line.split(": ", 1)[1] for line in client.log().splitlines() if "Usage" in line or "  client" in line]
        self.assertEqual(lines, USAGE)

    def test_an_address_that_cannot_connect_exits_1(self):
        client = self.start_client(args=["x"])
        self.assertEqual(client.wait_exit(), 1)
        self.assertIn("Error: Connection failed (use --help for instructions)", client.log())

    def test_missing_config_is_fatal(self):
        client = self.start_client(prepare=lambda d: os.remove(os.path.join(d, "config.ini")))
        self.assertEqual(client.wait_exit(), 1)
        self.assertIn("ERROR: failed to open 'config.ini', exiting", client.log())


class Window(ClientTestCase, unittest.TestCase):
    def test_window_has_the_configured_size_and_screenshot_matches_it(self):
        client = self.start_client(config={"xres": 640, "yres": 480})
        client.find_window()
        client.wait_log("Game started!")
        self.assertEqual(client.window_size(), (640, 480))
        image = load_image(client.screenshot())
        self.assertEqual(image.size, (640, 480))
        self.assertEqual(image.getextrema()[3], (255, 255))
        self.assertEqual(client.close(), 0)

    def test_f9_saves_the_empty_map_as_one_default_span_per_column(self):
        client = self.start_client()
        client.find_window()
        client.wait_log("cores enabled for chunk generation")
        client.key("F9")
        name = client.wait_log(r"Saved map as (vxl/\d+\.vxl)").group(1)
        with open(os.path.join(client.dir, name), "rb") as f:
            data = f.read()
        self.assertEqual(len(data), 2097152)
        column = bytes([0, 63, 63, 0, 0x28, 0x40, 0x67, 0x7F])
        self.assertEqual(data, column * (512 * 512))
        self.assertEqual(client.close(), 0)

    def test_bad_config_files_start_with_defaults(self):
        cases = {
            "binary garbage": bytes(range(256)) * 40,
            "very long lines": b"[client]\n" + b"x" * 10000 + b"\nxres = 700\n" + b"y" * 10000 + b"\n",
            "no sections": b"xres = 1000\nyres = 300\n",
        }
        expected = {"binary garbage": (800, 600), "very long lines": (700, 600), "no sections": (800, 600)}
        for name, content in cases.items():
            with self.subTest(name):
                def write(d, content=content):
                    with open(os.path.join(d, "config.ini"), "wb") as f:
                        f.write(content)
                client = self.start_client(prepare=write)
                client.find_window()
                self.assertEqual(client.window_size(), expected[name])
                self.assertEqual(client.close(), 0)


if __name__ == "__main__":
    unittest.main()
