"""The real client against the project's test server over loopback: the handshake, the map
download and the cache, the habits of different servers, disconnect reasons, and a port
where nobody listens."""
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest
import zlib

from harness import BUILD, ClientTestCase, load_image, wait_until

TESTSERVER = os.path.join(BUILD, "tools", "testserver", "testserver")
MAPGEN = os.path.join(BUILD, "tools", "mapgen", "mapgen")
CHALLENGE = "5a1100c3"
EXTENSION_REPLY = "040001c001c101c201"
VERSION_PREFIX = "56000105" + b"Voxelrift (Linux) ".hex()


def read_text(path):
    if not os.path.exists(path):
        return ""
    with open(path) as f:
        return f.read()


class TestServer:
    """One test server process; its packet log is read by the tests."""

    def __init__(self, *args, scenario=None):
        self.dir = tempfile.mkdtemp(prefix="vr-testserver-")
        self.log_path = os.path.join(self.dir, "packets.log")
        port_file = os.path.join(self.dir, "port")
        command = [TESTSERVER, "--port", "0", "--port-file", port_file, "--log", self.log_path, "--duration", "90",
                   *args]
        if scenario:
            path = os.path.join(self.dir, "scenario.txt")
            with open(path, "w") as f:
                f.write(scenario)
            command += ["--scenario", path]
        self.process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
        self.port = int(wait_until(lambda: read_text(port_file).strip() or self._check(), 10,
                                   what="the test server's port"))
        self.address = f"vxr://127.0.0.1:{self.port}"

    def _check(self):
        """Raises when the server has ended, as it does when it cannot listen on its port."""
        if self.process.poll() is not None:
            raise RuntimeError(f"the test server ended early with code {self.process.returncode}")
        return None

    def lines(self):
        return [line.split() for line in read_text(self.log_path).splitlines() if line.strip()]

    def packets(self, name):
        """Payloads (hex) of the client's packets with this name, in order."""
        return [(fields[3] if len(fields) > 3 else "") for fields in self.lines() if fields[2] == name]

    def events(self, name):
        return [fields[3:] for fields in self.lines() if fields[1] == "-" and fields[2] == name]

    def wait_packet(self, name, timeout=10):
        return wait_until(lambda: self.packets(name), timeout, what=f"{name} from the client")

    def close(self):
        self.process.terminate()
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(5)
        shutil.rmtree(self.dir, ignore_errors=True)


class ClosesServer:
    """Test-case mixin: self.server, a TestServer a test may start, is closed after each test."""

    def setUp(self):
        super().setUp()
        self.server = None

    def tearDown(self):
        if self.server:
            self.server.close()
        super().tearDown()


def generated_map(directory, seed=3):
    path = os.path.join(directory, f"map{seed}.vxl")
    subprocess.run([MAPGEN, str(seed), path], check=True, capture_output=True, timeout=30)
    return path


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def cache_name(vxl_path):
    crc = zlib.crc32(read_bytes(vxl_path))
    return "".join(f"{crc >> shift & 0xFF:02X}" for shift in (0, 8, 16, 24)) + ".vxl"


class ServerConnection(ClientTestCase, unittest.TestCase):
    def setUp(self):
        super().setUp()
        self.servers = []
        self.scratch = tempfile.mkdtemp(prefix="vr-maps-")

    def tearDown(self):
        for server in self.servers:
            server.close()
        shutil.rmtree(self.scratch, ignore_errors=True)
        super().tearDown()

    def serve(self, *args, scenario=None):
        server = TestServer(*args, scenario=scenario)
        self.servers.append(server)
        return server

    def connect(self, server, prepare=None):
        client = self.start_client(args=["-" + server.address], prepare=prepare)
        client.wait_log("Connection to " + server.address + " successful", timeout=20)
        client.find_window()
        return client

    def test_handshake_is_answered_and_the_map_arrives_in_chunks(self):
        server = self.serve("--map-seed", "3", "--chunk-size", "4096")
        client = self.connect(server)
        self.assertEqual(server.wait_packet("PacketChallengeReply"), [CHALLENGE])
        version = server.wait_packet("PacketVersionInfo")
        self.assertEqual(len(version), 1)
        self.assertTrue(version[0].startswith(VERSION_PREFIX), version[0])
        revision = bytes.fromhex(version[0][len(VERSION_PREFIX):]).decode()
        self.assertRegex(revision, "^[0-9a-f]{7}$")
        self.assertEqual(server.wait_packet("PacketExtensions"), [EXTENSION_REPLY])
        self.assertEqual(server.wait_packet("PacketMapCached"), ["00"])
        compressed = int(server.events("map")[0][0])
        client.wait_log(f"map data was {compressed} bytes")
        self.assertGreater(compressed, 100000)
        self.assertIn("map crc32: 0x", client.log())
        pixels = list(client.settled_picture().getdata())
        greens = sum(1 for r, g, b, _ in pixels if g > r + 20 and g > b)
        self.assertGreater(greens / len(pixels), 0.2, "the downloaded map's grass is drawn")
        self.assertEqual(server.events("connect"), [["3"]])
        self.assertEqual(client.close(), 0)

    def test_cached_map_is_used_and_needs_no_chunks(self):
        vxl = generated_map(self.scratch)
        server = self.serve("--map", vxl)

        def with_cache(directory):
            os.makedirs(os.path.join(directory, "cache"), exist_ok=True)
            with open(os.path.join(directory, "cache", cache_name(vxl)), "wb") as f:
                f.write(read_bytes(vxl))

        client = self.connect(server, prepare=with_cache)
        self.assertEqual(server.wait_packet("PacketMapCached"), ["01"])
        client.wait_log("map data was 0 bytes")
        self.assertIn("cache/" + cache_name(vxl), client.log())
        self.assertEqual(client.close(), 0)

    def test_habits_of_real_servers(self):
        habits = {
            "map before the version query, no extensions": ["--opening", "map,state,version,challenge"],
            "4-byte map start": ["--short-map-start"],
            "state data longer than its layout": ["--state-length", "240"],
            "territory control": ["--mode", "tc"],
        }
        for name, args in habits.items():
            with self.subTest(name):
                server = self.serve("--map-hills", "2", *args)
                client = self.connect(server)
                compressed = int(wait_until(lambda: server.events("map"), 10, what="map start")[0][0])
                client.wait_log(f"map data was {compressed} bytes")
                self.assertEqual(server.wait_packet("PacketChallengeReply"), [CHALLENGE])
                self.assertTrue(server.wait_packet("PacketVersionInfo")[0].startswith(VERSION_PREFIX))
                if "--short-map-start" in args:
                    self.assertEqual(server.packets("PacketMapCached"), [])
                    self.assertNotIn("map name:", client.log())
                if "--opening" in args:
                    self.assertEqual(server.packets("PacketExtensions"), [])
                self.assertNotIn("Unknown gamemode!", client.log())
                self.assertEqual(client.close(), 0)

    def test_disconnect_reason_four_is_server_full(self):
        server = self.serve("--map-hills", "1", scenario="2.0 disconnect 4\n")
        client = self.connect(server)
        client.wait_log("server disconnected! reason: Server full")
        self.assertEqual(client.close(), 0)

    def test_port_where_nobody_listens_fails_after_both_versions(self):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        started = time.monotonic()
        client = self.start_client(args=[f"-vxr://127.0.0.1:{port}"])
        self.assertEqual(client.wait_exit(30), 1)
        self.assertGreaterEqual(time.monotonic() - started, 4.9, "two attempts of 2.5 s each")
        log = client.log()
        self.assertIn(f"Connecting to 127.0.0.1 at port {port}", log)
        self.assertIn("Error: Connection failed (use --help for instructions)", log)


if __name__ == "__main__":
    unittest.main()
