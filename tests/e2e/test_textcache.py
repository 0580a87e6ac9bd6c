"""The HUD's line cache on the real OpenGL implementation: every text drawn from the cache, and
every one-colour run drawn without the colour array, reads back byte for byte as the glyph path
and the colour array draw it (tools/textcheck does the drawing and the comparing)."""
import os
import subprocess
import unittest

from harness import BUILD, RUN_DIR, Display

TEXTCHECK = os.path.join(BUILD, "tools", "textcheck", "textcheck")


class LineCachePixels(unittest.TestCase):
    def test_cached_text_and_one_colour_runs_give_the_same_pixels(self):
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
