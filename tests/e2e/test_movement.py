"""Walking and looking around in first person, on a map file opened from the command line."""
import unittest

from harness import ClientTestCase, load_image, wait_until
from test_render import difference, generate_map


class FirstPerson(ClientTestCase, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.map_path = generate_map(7)

    def open_map(self):
        client = self.start_client(args=["-" + self.map_path])
        client.find_window()
        title = "Voxelrift v0.1.5 - " + self.map_path
        wait_until(lambda: client.window_name() == title, 10, what="the window title")
        return client

    def test_holding_forward_walks_and_letting_go_stops(self):
        client = self.open_map()
        standing = client.settled_picture()
        client.key_down("w")
        moving = load_image(client.screenshot())
        client.key_up("w")
        walked = client.settled_picture()
        self.assertGreater(difference(standing, moving), 0.05, "the view moves while W is held")
        self.assertGreater(difference(standing, walked), 0.05, "the player ends up somewhere else")
        self.assertEqual(client.close(), 0)

    @unittest.skip("mouse look belongs to the in-game screen's input handlers, which are not written yet")
    def test_moving_the_mouse_turns_the_view(self):
        client = self.open_map()
        before = client.settled_picture()
        client.mouse_move_relative(200, 0)
        after = client.settled_picture()
        self.assertGreater(difference(before, after), 0.2)
        self.assertEqual(client.close(), 0)


if __name__ == "__main__":
    unittest.main()
