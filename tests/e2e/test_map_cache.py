"""The real client keeps the maps it downloads in cache/, so that joining the same map again
needs no chunks; and its chunk workers follow the CPUs it may run on."""
import os
import re
import shutil
import unittest
import zlib

from harness import ClientTestCase, wait_until
from test_network import ClosesServer, TestServer


def cached_maps(directory):
    folder = os.path.join(directory, "cache")
    return sorted(name for name in os.listdir(folder)) if os.path.isdir(folder) else []


def announced_crc(log):
    found = re.search(r"map crc32: 0x([0-9A-F]{8})", log)
    return int(found.group(1), 16) if found else None


class MapCache(ClosesServer, ClientTestCase, unittest.TestCase):
    def join(self, config=None, prepare=None):
        """One client that joins self.server and has the whole map; returns it and its log."""
        client = self.start_client(args=["-" + self.server.address], config=config, prepare=prepare)
        client.wait_log("Connection to " + self.server.address + " successful", timeout=20)
        client.wait_log("map data was", timeout=30)
        client.find_window()
        return client

    def test_a_rejoin_finds_the_downloaded_map_and_needs_no_chunks(self):
        self.server = TestServer("--map-hills", "2", "--chunk-size", "8192")
        first = self.join()
        self.assertEqual(self.server.wait_packet("PacketMapCached"), ["00"])
        crc = announced_crc(first.log())
        self.assertIsNotNone(crc, first.log())
        name = "".join(f"{crc >> shift & 0xFF:02X}" for shift in (0, 8, 16, 24)) + ".vxl"
        wait_until(lambda: cached_maps(first.dir) == [name], 10, what="the map in cache/")
        with open(os.path.join(first.dir, "cache", name), "rb") as f:
            self.assertEqual(zlib.crc32(f.read()), crc, "the file holds the announced map")
        self.assertEqual(first.close(), 0)

        def with_first_cache(directory):
            shutil.copytree(os.path.join(first.dir, "cache"), os.path.join(directory, "cache"), dirs_exist_ok=True)

        second = self.join(prepare=with_first_cache)
        wait_until(lambda: len(self.server.packets("PacketMapCached")) == 2, 10, what="the second answer")
        self.assertEqual(self.server.packets("PacketMapCached"), ["00", "01"])
        self.assertIn("map data was 0 bytes", second.log())
        self.assertEqual(cached_maps(second.dir), [name])
        self.assertEqual(second.close(), 0)

    def test_with_the_setting_off_nothing_is_kept(self):
        self.server = TestServer("--map-hills", "2")
        client = self.join(config={"keep_received_maps": "0"})
        self.assertEqual(self.server.wait_packet("PacketMapCached"), ["00"])
        self.assertEqual(client.close(), 0)
        self.assertEqual(cached_maps(client.dir), [])


class ChunkWorkers(ClientTestCase, unittest.TestCase):
    def test_two_allowed_cpus_give_one_worker(self):
        allowed = sorted(os.sched_getaffinity(0))
        if len(allowed) < 4:
            self.skipTest("needs four CPUs to tell the counts apart")
        os.sched_setaffinity(0, allowed[:2])  # the client inherits it, as under taskset -c
        try:
            client = self.start_client()
        finally:
            os.sched_setaffinity(0, allowed)
        client.wait_log("cores enabled for chunk generation")
        client.find_window()
        self.assertRegex(client.log(), r"\b1 cores enabled for chunk generation")
        self.assertEqual(client.close(), 0)


if __name__ == "__main__":
    unittest.main()
