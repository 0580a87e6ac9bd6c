"""Files the player's folder holds in a state the client did not leave them in."""
import os
import re
import unittest

from harness import ClientTestCase


def file_in_the_way(*names):
    """A run folder where each named output folder is a plain file (root may ignore
    permission bits, a file where a folder should be stops everybody)."""
    def prepare(directory):
        for name in names:
            with open(os.path.join(directory, name), "w") as f:
                f.write("not a folder\n")
    return prepare


def damaged_fonts(directory):
    """The shipped faces replaced by a copy of each cut short inside its tables."""
    source = os.path.realpath(os.path.join(directory, "fonts"))
    os.remove(os.path.join(directory, "fonts"))
    os.mkdir(os.path.join(directory, "fonts"))
    for name in ("Fixedsys.ttf", "Terminal.ttf"):
        with open(os.path.join(source, name), "rb") as f:
            data = f.read()
        with open(os.path.join(directory, "fonts", name), "wb") as f:
            f.write(data[: len(data) // 3])


class UnwritableOutput(ClientTestCase, unittest.TestCase):
    def test_screenshot_and_map_saving_report_the_failure_in_the_chat(self):
        client = self.start_client(prepare=file_in_the_way("screenshots", "vxl"))
        client.find_window()
        for key, what, folder in (("F5", "screenshot", "screenshots"), ("F9", "map", "vxl")):
            with self.subTest(what):
                client.key(key)
                client.wait_log(rf"INFO .*Could not save {what} as {folder}/\S+: Not a directory")
                self.assertNotRegex(client.log(), rf"Saved {what} as")
        self.assertEqual(client.close(), 0)


class DamagedFont(ClientTestCase, unittest.TestCase):
    def test_a_cut_font_ends_the_start_with_a_fatal_line_naming_it(self):
        client = self.start_client(prepare=damaged_fonts)
        self.assertEqual(client.wait_exit(30), 1)
        self.assertRegex(client.output(), re.compile(r"FATAL .*Font fonts/Fixedsys\.ttf lists a table that lies outside"))
        self.assertNotIn("AddressSanitizer", client.output())


if __name__ == "__main__":
    unittest.main()
