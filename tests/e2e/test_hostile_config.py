"""The real client started on config.ini files a careless user could leave behind."""
import os
import unittest

from harness import ClientTestCase


class HostileConfig(ClientTestCase, unittest.TestCase):
    def test_sizes_out_of_range_open_the_smallest_window_with_a_warning(self):
        client = self.start_client(config={"xres": 0, "yres": -1})
        client.find_window()
        client.wait_log("Game started!")
        self.assertEqual(client.window_size(), (320, 240))
        log = client.log()
        self.assertIn("config.ini: xres = 0 is outside", log)
        self.assertIn("config.ini: yres = -1 is outside", log)
        self.assertEqual(client.close(), 0)

    def test_a_config_ini_that_is_a_directory_is_refused_as_unopenable(self):
        def make_directory(folder):
            path = os.path.join(folder, "config.ini")
            os.remove(path)
            os.mkdir(path)

        client = self.start_client(prepare=make_directory)
        self.assertEqual(client.wait_exit(), 1)
        self.assertIn("ERROR: failed to open 'config.ini', exiting", client.log())
        self.assertNotIn("memory allocation failed", client.log())


if __name__ == "__main__":
    unittest.main()
