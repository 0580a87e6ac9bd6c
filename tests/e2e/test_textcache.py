"""The HUD's line cache on the real OpenGL implementation: every text drawn from the cache reads
back byte for byte as the glyph path draws it (tools/textcheck does the drawing and comparing)."""
import os
import unittest

from harness import BUILD, RUN_DIR, run_gl_tool

TEXTCHECK = os.path.join(BUILD, "tools", "textcheck", "textcheck")


class LineCachePixels(unittest.TestCase):
    def test_cached_text_gives_the_glyph_paths_pixels(self):
        returncode, report = run_gl_tool([TEXTCHECK, RUN_DIR], timeout=120)
        self.assertEqual(returncode, 0, report)


if __name__ == "__main__":
    unittest.main()
