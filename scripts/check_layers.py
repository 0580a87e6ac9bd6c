#!/usr/bin/env python3
"""Checks that the layers under src/ include one way only.

Every quoted include names its layer folder ("world/movement.h"); a file may include its own
layer and the layers listed for it below. The lowest layers hold pure logic and include no
OpenGL, GLFW, OpenAL or ENet header; GLFW stays in the window layer and the application.

    check_layers.py [SRC_DIR]     (default: the src/ folder beside this script's folder)

Prints one line per fault and exits 1 when there is any, 0 otherwise.
"""
import pathlib
import re
import sys

ALLOWED = {
    "base": set(),
    "protocol": {"base"},
    "world": {"base", "protocol"},
    "net": {"base", "protocol", "world"},
    "services": {"base", "protocol"},
    "platform": {"base"},
    "render": {"base", "protocol", "world"},
    "audio": {"base", "world"},
    "ui": {"base", "protocol", "world", "net", "services", "platform", "render", "audio"},
    "app": {"base", "protocol", "world", "net", "services", "platform", "render", "audio", "ui"},
}

PURE_LAYERS = {"base", "protocol", "world"}
GLFW_LAYERS = {"platform", "app"}

# System headers of the libraries that the pure layers must not see.
GL_HEADER = re.compile(r"^(GL|GLFW|AL|enet)/")
GLFW_HEADER = re.compile(r"^GLFW/")

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def faults_of_file(path: pathlib.Path, layer: str):
    allowed = ALLOWED[layer] | {layer}
    for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
        match = INCLUDE.match(line)
        if not match:
            continue
        quoted, name = match.group(1) == '"', match.group(2)
        where = f"{path}:{number}: {layer} includes {name}"
        if quoted:
            folder = name.split("/", 1)[0] if "/" in name else None
            if folder is None:
                yield f"{where}: a quoted include names its layer folder"
            elif folder not in ALLOWED:
                yield f"{where}: no layer is called {folder}"
            elif folder not in allowed:
                yield f"{where}: {layer} may include only {', '.join(sorted(allowed))}"
        if layer in PURE_LAYERS and GL_HEADER.match(name):
            yield f"{where}: {layer} holds pure logic and includes no OpenGL, GLFW, OpenAL or ENet header"
        elif layer not in GLFW_LAYERS and GLFW_HEADER.match(name):
            yield f"{where}: GLFW belongs to platform and app"


def faults_of_tree(src: pathlib.Path):
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".cpp", ".h") or not path.is_file():
            continue
        layer = path.relative_to(src).parts[0]
        if layer not in ALLOWED:
            yield f"{path}: not inside a layer folder ({', '.join(ALLOWED)})"
            continue
        yield from faults_of_file(path, layer)


def main(argv):
    src = pathlib.Path(argv[1]) if len(argv) > 1 else pathlib.Path(__file__).resolve().parent.parent / "src"
    if not src.is_dir():
        print(f"check_layers: {src} is no folder", file=sys.stderr)
        return 2
    faults = list(faults_of_tree(src))
    for fault in faults:
        print(fault)
    if faults:
        print(f"check_layers: {len(faults)} include(s) run against the layers")
        return 1
    print("check_layers: every include runs one way")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
