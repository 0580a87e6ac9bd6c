"""The layer check fails on an include that runs up or sideways, and on a library header that a
layer may not see; it passes on a tree that keeps to the table."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
CHECK = ROOT / "scripts" / "check_layers.py"


def run_check(src):
    return subprocess.run([sys.executable, str(CHECK), str(src)], capture_output=True, text=True, timeout=60)


class CheckLayers(unittest.TestCase):
    def tree(self, files):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        src = pathlib.Path(scratch.name)
        for name, text in files.items():
            (src / name).parent.mkdir(parents=True, exist_ok=True)
            (src / name).write_text(text)
        return src

    def test_the_projects_tree_keeps_to_the_table(self):
        result = run_check(ROOT / "src")
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_each_fault_is_named_and_fails_the_check(self):
        cases = [
            ("world/a.cpp", '#include "render/chunk.h"\n', "world may include only"),
            ("base/a.h", '#include "protocol/packets.h"\n', "base may include only"),
            ("services/a.cpp", '#include "net/network.h"\n', "services may include only"),
            ("platform/a.cpp", '#include "ui/hud.h"\n', "platform may include only"),
            ("world/a.cpp", "#include <GL/glew.h>\n", "includes no OpenGL"),
            ("protocol/a.cpp", "#include <enet/enet.h>\n", "includes no OpenGL"),
            ("base/a.cpp", "#include <AL/al.h>\n", "includes no OpenGL"),
            ("render/a.cpp", "#include <GLFW/glfw3.h>\n", "GLFW belongs to platform and app"),
            ("ui/a.cpp", '#include "hud.h"\n', "names its layer folder"),
            ("loose.cpp", "", "not inside a layer folder"),
        ]
        for name, text, message in cases:
            with self.subTest(name=name, text=text):
                result = run_check(self.tree({name: text}))
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(message, result.stdout)

    def test_includes_down_the_table_pass(self):
        src = self.tree({
            "app/main.cpp": '#include "ui/hud.h"\n#include <GLFW/glfw3.h>\n',
            "ui/hud.cpp": '#include "render/font.h"\n#include "net/network.h"\n',
            "render/font.cpp": '#include "world/voxelmap.h"\n#include <GL/glew.h>\n',
            "platform/window.cpp": '#include "base/log.h"\n#include <GLFW/glfw3.h>\n',
            "world/voxelmap.cpp": '#include "protocol/packets.h"\n#include "world/voxelmap.h"\n',
        })
        result = run_check(src)
        self.assertEqual(result.returncode, 0, result.stdout)


if __name__ == "__main__":
    unittest.main()
