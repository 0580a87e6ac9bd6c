"""End-to-end harness: the real client under a virtual X server.

A Display starts its own Xvfb; a Client copies the build's run folder into a scratch
directory, starts `client` there and drives it with xdotool. Every wait is bounded.
"""
import glob
import os
import re
import shutil
import signal
import subprocess
import socket
import tempfile
import time
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.environ.get("VR_BUILD", os.path.join(ROOT, "build"))
RUN_DIR = os.path.join(BUILD, "run")
WINDOW_TITLE = "Voxelrift v0.1.5"
EXTRA_XVFB = os.environ.get("VR_XVFB_ARGS", "").split()
ASSET_DIRS = ("png", "kv6", "wav", "fonts")
# The client's LAN discovery asks these ports of the broadcast address.
LAN_PORTS = range(32882, 32892)


def wait_until(predicate, timeout, interval=0.05, what="condition"):
    """Polls predicate until it returns something true; raises after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise TimeoutError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


def wait_for(probe, holds, timeout, interval=0.05):
    """Calls probe until holds(value) is true or timeout seconds have passed; returns the last
    value either way, so that the checks that follow it say what was wrong when it never held."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if holds(value) or time.monotonic() >= deadline:
            return value
        time.sleep(interval)


def wait_steady(probe, quiet, timeout, interval=0.1):
    """Waits until probe's value has stayed the same for quiet seconds; returns that value."""
    deadline = time.monotonic() + timeout
    value, since = probe(), time.monotonic()
    while True:
        time.sleep(interval)
        now, current = time.monotonic(), probe()
        if current != value:
            value, since = current, now
        elif now - since >= quiet:
            return value
        if now >= deadline:
            raise TimeoutError(f"timed out after {timeout}s waiting for a steady value, last {value!r}")


def udp_port_free(port):
    """True when nothing holds this UDP port of 127.0.0.1 (nor of every address)."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            return False
        return True


def start_on_lan_port(start):
    """Starts a server on the first LAN port that nothing else holds.

    start(port) returns a server with .port and close(), or raises RuntimeError or
    TimeoutError when it could not listen there (another program may take the port between
    the check and the server's bind). The server is kept only when it holds the port asked
    for; when every LAN port is taken the test is skipped, saying so.
    """
    for port in LAN_PORTS:
        if not udp_port_free(port):
            continue
        try:
            server = start(port)
        except (RuntimeError, TimeoutError):
            continue
        if server.port == port:
            return server
        server.close()
    raise unittest.SkipTest(f"no LAN port {LAN_PORTS[0]}-{LAN_PORTS[-1]} of 127.0.0.1 could be had (each is held "
                            "by another program, or was taken before the server listened): no local server "
                            "for the discovery")


def lan_ports_held_by_others(mine):
    """The LAN ports, other than mine, where something listens and may answer the discovery."""
    return [port for port in LAN_PORTS if port not in mine and not udp_port_free(port)]


class Display:
    """A private Xvfb server; its number is picked by the server itself.

    By default an X server resets itself whenever its last client leaves, and a client that
    connects during the reset is refused ("Failed to open display"); tests start one client
    after another, so the server runs with -noreset. A server that dies or cannot be reached
    is replaced.
    """

    ATTEMPTS = 3

    def __init__(self, width=1920, height=1080):
        self.size = (width, height)
        self.process = None
        self.name = None
        self._start()

    def _start(self):
        for _ in range(self.ATTEMPTS):
            if self._launch() and self._reachable():
                return
            self.close()
        raise RuntimeError(f"Xvfb did not start in {self.ATTEMPTS} attempts")

    def _launch(self):
        read_fd, write_fd = os.pipe()
        width, height = self.size
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp", "-noreset",
             *EXTRA_XVFB],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        self.name = f":{number}"
        return bool(number)

    def _reachable(self, timeout=5):
        """True once an X client can connect to the server; False if it dies or stays shut."""
        from Xlib import display, error
        deadline = time.monotonic() + timeout
        while self.alive() and time.monotonic() < deadline:
            try:
                display.Display(self.name).close()
                return True
            except (error.DisplayError, ConnectionError, OSError):
                time.sleep(0.1)
        return False

    def alive(self):
        return self.process is not None and self.process.poll() is None

    def ensure_alive(self):
        """Starts a new server when the current one has gone away."""
        if not self.alive():
            self.close()
            self._start()

    def close(self):
        if self.process is None:
            return
        self.process.terminate()
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(5)
        self.process = None


def run_gl_tool(args, timeout, cwd=None, quiet=("INFO",)):
    """Runs one of the build's OpenGL check tools on a display of its own.

    Returns its exit code and its output without the log lines of the levels in quiet, which
    are what the tool's start-up logs rather than what it found.
    """
    display = Display()
    try:
        env = dict(os.environ, DISPLAY=display.name, LIBGL_ALWAYS_SOFTWARE="1")
        env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        result = subprocess.run(args, cwd=cwd, env=env, capture_output=True, text=True, timeout=timeout)
    finally:
        display.close()
    report = "\n".join(line for line in result.stdout.splitlines() if not any(level in line for level in quiet))
    return result.returncode, report


class Client:
    """One run of the client in a scratch copy of the run folder."""

    def __init__(self, display, args=(), config=None, env=None, prepare=None):
        self.display = display
        self.dir = tempfile.mkdtemp(prefix="vr-e2e-")
        self._copy_run_folder()
        if config:
            self.set_config(config)
        if prepare:
            prepare(self.dir)
        self.env = dict(os.environ, DISPLAY=display.name, LIBGL_ALWAYS_SOFTWARE="1")
        self.env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        self.env.update(env or {})
        self.stdout = open(os.path.join(self.dir, "stdout.txt"), "wb")
        self.process = subprocess.Popen([os.path.join(self.dir, "client"), *args], cwd=self.dir, env=self.env,
                                        stdin=subprocess.DEVNULL, stdout=self.stdout, stderr=subprocess.STDOUT)
        self.window = None
        self.returncode = None
        self.hud_hidden = False

    # --- set-up ---

    def _copy_run_folder(self):
        for name in os.listdir(RUN_DIR):
            source = os.path.join(RUN_DIR, name)
            target = os.path.join(self.dir, name)
            if name in ASSET_DIRS:
                os.symlink(source, target)
            elif os.path.isdir(source):
                continue  # logs, screenshots and other output of earlier manual runs
            else:
                shutil.copy2(source, target)

    def set_config(self, values, section="client"):
        """Sets keys of config.ini's section, adding those that are missing."""
        path = os.path.join(self.dir, "config.ini")
        text = ""
        if os.path.exists(path):
            with open(path, newline="") as f:
                text = f.read()
        lines = text.split("\r\n")
        current, done, header_at = "", set(), None
        for i, line in enumerate(lines):
            m = re.match(r"^\[(.*)\]$", line)
            if m:
                current = m.group(1)
                if current == section:
                    header_at = i
                continue
            m = re.match(r"^(\S+)\s*=", line)
            if m and current == section and m.group(1) in values:
                lines[i] = f"{m.group(1):<31}= {values[m.group(1)]}"
                done.add(m.group(1))
        missing = [f"{k:<31}= {v}" for k, v in values.items() if k not in done]
        if header_at is None:
            lines += ["", f"[{section}]"] + missing
        else:
            lines[header_at + 1:header_at + 1] = missing
        with open(path, "w", newline="") as f:
            f.write("\r\n".join(lines))

    # --- the process ---

    def wait_exit(self, timeout=15):
        try:
            self.returncode = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(5)
            raise TimeoutError("client did not exit")
        return self.returncode

    def running(self):
        return self.process.poll() is None

    def find_window(self, timeout=30):
        def search():
            if not self.running():
                raise RuntimeError("client exited early:\n" + self.output()[-3000:])
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Voxelrift"], env=self.env,
                                   capture_output=True, text=True).stdout.split()
            return found[0] if found else None
        self.window = wait_until(search, timeout, 0.1, "the client window")
        return self.window

    def window_size(self):
        out = subprocess.run(["xdotool", "getwindowgeometry", self.window], env=self.env,
                             capture_output=True, text=True).stdout
        m = re.search(r"Geometry: (\d+)x(\d+)", out)
        return int(m.group(1)), int(m.group(2))

    def window_image(self):
        """The window's pixels as the X server holds them, without a screenshot of the client's own."""
        from Xlib import X, display
        d = display.Display(self.display.name)
        try:
            window = d.create_resource_object("window", int(self.window))
            geometry = window.get_geometry()
            return window.get_image(0, 0, geometry.width, geometry.height, X.ZPixmap, 0xFFFFFFFF).data
        finally:
            d.close()

    def wait_frame(self, frames=2, timeout=15):
        """Waits until the window has shown new pictures this many times: the input sent before
        the call has been taken by a frame (the first may have read its input just before).
        Only for pictures that move on their own, as the browser's drifting background does."""
        for _ in range(frames):
            first = self.window_image()
            wait_until(lambda: self.window_image() != first, timeout, 0.02, "a new frame")

    def window_name(self):
        return subprocess.run(["xdotool", "getwindowname", self.window], env=self.env,
                              capture_output=True, text=True).stdout.strip()

    def close(self, timeout=15):
        """Closes the window as a user would (WM_DELETE_WINDOW) and returns the exit code.

        Under Xvfb with Mesa's software renderer a client message is now and then lost while
        the client swaps buffers, so the message is repeated every second until the client ends.
        """
        from Xlib import X, display, protocol
        deadline = time.monotonic() + timeout
        while True:
            d = display.Display(self.display.name)
            window = d.create_resource_object("window", int(self.window))
            event = protocol.event.ClientMessage(
                window=window, client_type=d.intern_atom("WM_PROTOCOLS"),
                data=(32, [d.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
            window.send_event(event, event_mask=X.NoEventMask)
            d.sync()
            d.close()
            try:
                self.returncode = self.process.wait(1)
                return self.returncode
            except subprocess.TimeoutExpired:
                if time.monotonic() >= deadline:
                    self.kill()
                    raise TimeoutError("client did not exit after WM_DELETE_WINDOW")

    def kill(self):
        if self.running():
            self.process.send_signal(signal.SIGKILL)
            self.process.wait(5)

    def cleanup(self, keep=False):
        self.kill()
        self.stdout.close()
        if not keep:
            shutil.rmtree(self.dir, ignore_errors=True)

    # --- input ---

    def _xdotool(self, *args):
        subprocess.run(["xdotool", "windowfocus", "--sync", self.window], env=self.env, check=False,
                       capture_output=True, timeout=10)
        subprocess.run(["xdotool", *args], env=self.env, check=True, capture_output=True, timeout=30)

    def key(self, *names, delay=60):
        self._xdotool("key", "--delay", str(delay), *names)

    def key_down(self, name):
        self._xdotool("keydown", name)

    def key_up(self, name):
        self._xdotool("keyup", name)

    def type(self, text):
        self._xdotool("type", "--delay", "40", text)

    def mouse_move(self, x, y):
        self._xdotool("mousemove", "--window", self.window, str(x), str(y))

    def mouse_move_relative(self, dx, dy):
        self._xdotool("mousemove_relative", "--", str(dx), str(dy))

    def click(self, button=1):
        self._xdotool("click", str(button))

    def mouse_down(self, button=1):
        self._xdotool("mousedown", str(button))

    def mouse_up(self, button=1):
        self._xdotool("mouseup", str(button))

    # --- output ---

    def output(self):
        self.stdout.flush()
        with open(os.path.join(self.dir, "stdout.txt"), errors="replace") as f:
            return f.read()

    def log(self):
        text = ""
        for path in sorted(glob.glob(os.path.join(self.dir, "logs", "*.log"))):
            with open(path, errors="replace") as f:
                text += f.read()
        return text

    def wait_log(self, pattern, timeout=15):
        """Waits for a log line matching the regular expression; returns the match."""
        regex = re.compile(pattern)

        def found():
            match = regex.search(self.log())
            if not match and not self.running():
                raise RuntimeError(f"client exited before logging {pattern!r}:\n" + self.output()[-3000:])
            return match
        return wait_until(found, timeout, 0.1, f"log line {pattern!r}")

    def screenshots(self):
        return sorted(glob.glob(os.path.join(self.dir, "screenshots", "*.png")), key=os.path.getmtime)

    def screenshot(self, timeout=20):
        """Presses F5 and returns the path of the new screenshot once it is written."""
        before = {p: os.path.getmtime(p) for p in self.screenshots()}
        if before:
            # Screenshots are named by the second; give this one a name of its own.
            time.sleep(1.05 - (time.time() % 1.0))
        saved_before = self.log().count("Saved screenshot as")
        self.key("F5")
        wait_until(lambda: self.log().count("Saved screenshot as") > saved_before, timeout, 0.1, "screenshot")

        def written():
            new = [p for p in self.screenshots() if before.get(p) != os.path.getmtime(p)]
            return new[-1] if new and os.path.getsize(new[-1]) > 0 else None
        return wait_until(written, 5, 0.1, "screenshot file")

    def picture(self, timeout=20):
        """A screenshot read at once and its file removed, so that the next one need not wait
        for a second of its own: pictures follow each other as fast as the client saves them."""
        path = self.screenshot(timeout)
        image = load_image(path)
        os.remove(path)
        return image

    def sync(self, timeout=20):
        """Returns once a frame has taken every input sent before: the client saves a
        screenshot (F5) in the frame that reads the keys queued ahead of it. The file is
        removed; the chat notes the screenshot."""
        os.remove(self.screenshot(timeout))

    def hide_hud(self):
        """F6 toggles the HUD; it is pressed only while the HUD shows."""
        if not self.hud_hidden:
            self.key("F6")
            self.hud_hidden = True

    def settled_picture(self, attempts=20, timeout=60):
        """Screenshots of the world alone until two in a row agree: every chunk meshed, the view
        at rest. The HUD is hidden first, for every screenshot adds its own chat line, and stays
        hidden. While the heavier settings (greedy meshing, ambient occlusion, display lists)
        still mesh the map on a busy machine a frame can take seconds, hence the long waits."""
        self.hide_hud()
        # A second apart, as the files are named; they are removed at the end, so that the
        # next screenshot need not wait for a second of its own.
        paths = [self.screenshot(timeout)]
        try:
            previous = load_image(paths[0])
            for _ in range(attempts):
                paths.append(self.screenshot(timeout))
                current = load_image(paths[-1])
                if list(current.getdata()) == list(previous.getdata()):
                    return current
                previous = current
            raise AssertionError("the picture never settled")
        finally:
            for path in paths:
                os.remove(path)

    def picture_until(self, holds, timeout=30):
        """Pictures until one shows holds(image) or timeout seconds have passed; returns the
        last, on which the test's checks then say what is wrong if it never held."""
        return wait_for(self.picture, holds, timeout, 0)


class ClientTestCase:
    """Mixin for unittest.TestCase: one Xvfb per test class, clients cleaned up after each test."""

    display = None

    @classmethod
    def setUpClass(cls):
        cls.display = Display()

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def setUp(self):
        self.clients = []

    def tearDown(self):
        failed = self._has_failed()
        for client in self.clients:
            client.cleanup(keep=failed and bool(os.environ.get("VR_E2E_KEEP")))

    def _has_failed(self):
        """True when this test (or one of its sub-tests) has failed or raised so far."""
        result = getattr(getattr(self, "_outcome", None), "result", None)
        if result is None:
            return False
        return any(getattr(test, "test_case", test) is self for test, _ in result.errors + result.failures)

    def start_client(self, *args, **kwargs):
        self.display.ensure_alive()
        client = Client(self.display, *args, **kwargs)
        self.clients.append(client)
        return client


# The address box's fill colour in the browser.
ADDRESS_BOX_COLOUR = (32, 32, 36)


def address_box_y(image):
    """The middle of the browser's address box while it has no focus: the first run of the
    box's colour down the window. Lines above it (a failure line) move it down."""
    run = []
    for y in range(image.height):
        if all(image.getpixel((x, y))[:3] == ADDRESS_BOX_COLOUR for x in (200, 300)):
            run.append(y)
        elif len(run) >= 8:
            break
        else:
            run = []
    if len(run) < 8:
        raise AssertionError("no address box in the browser")
    return (run[0] + run[-1]) // 2


def load_image(path):
    from PIL import Image
    return Image.open(path).convert("RGBA")
