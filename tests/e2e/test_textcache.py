"""The HUD's line cache on the real OpenGL implementation: every text drawn from the cache reads
back byte for byte as the glyph path draws it (tools/textcheck does the drawing and comparing)."""
import os
import subprocess
import unittest

from harness import BUILD, RUN_DIR, Display

TEXTCHECK = os.path.join(BUILD, "tools", "textcheck", "textcheck")


class LineCachePixels(unittest.TestCase):
    def test_cached_text_gives_the_glyph_paths_pixels(self):
        display = Display()
        try:
            env = dict(os.environ, DISPLAY=display.name, LIBGL_ALWAYS_SOFTWARE="1")
            env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
            result = subprocess.run([TEXTCHECK, RUN_DIR], env=env, capture_output=True, text=True, timeout=120)
        finally:
            display.close()
        report = "\n".join(line for line in result.stdout.splitlines() if "INFO" not in line)
        self.assertEqual(result.returncode, 0, report)


if __name__ == "__main__":
    unittest.main()
