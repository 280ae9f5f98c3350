"""The board's drive shared with a host on the USB cable, seen from the
host's side of the cable: what it enumerates as, and what it answers to
commands and frames a host gets wrong."""

import struct
import unittest

from _board import BoardTest
from _cable import ASC_INVALID_COMMAND, ASC_LBA_OUT_OF_RANGE, CHECK_CONDITION, GOOD, ILLEGAL_REQUEST, Cable
from _harness import drive


class Enumeration(BoardTest):
    def test_what_the_host_sees(self):
        c = self.cable()
        dev = c.descriptor(1, 0, 18).data
        self.assertEqual(dev[4:7], bytes([0xEF, 0x02, 0x01]))  # interface association
        self.assertEqual(struct.unpack("<HHH", dev[8:14]), (0x1209, 0x000C, 0x0403))
        product = c.descriptor(3, dev[15]).data[2:].decode("utf-16-le")
        self.assertEqual(product, "Raspberry Pi Pico")
        config = c.descriptor(2, 0, 255).data
        self.assertEqual(config[7:9], bytes([0x80, 100]))  # bus powered, 200 mA
        r = c.inquiry()
        self.assertEqual(r.data[8:36], b"Zephyr  FlashDisk       0.00")
        self.assertEqual(c.test_unit_ready().status, GOOD)
        self.assertEqual(c.capacity(), (1009, 512))
        self.assertFalse(c.write_protected())
        # the made-up partition table names the filesystem as partition 1
        mbr = c.read(0, 1).data
        self.assertEqual((mbr[450], struct.unpack("<II", mbr[454:462]), mbr[510:]), (6, (1, 1008), b"\x55\xaa"))
        # a fresh drive as the board made it (zorvant drive is another host:
        # unplug this one first)
        c.close()
        rc, out, _ = drive(self.image, "ls")
        names = [l.split()[-1] for l in out.decode().splitlines()]
        for name in ["code.py", "lib/", "sd/", "settings.toml", ".fseventsd/"]:
            self.assertIn(name, names)
        self.check_disk(self.cable())

    def test_errors_and_bad_frames(self):
        c = self.cable()
        cases = [
            ("unknown command", [0xA0] + [0] * 11, 16, ILLEGAL_REQUEST, ASC_INVALID_COMMAND),
            ("read past the end", Cable._rw10(0x28, 1008, 2), 1024, ILLEGAL_REQUEST, ASC_LBA_OUT_OF_RANGE),
            ("read far past the end", Cable._rw10(0x28, 5000, 1), 512, ILLEGAL_REQUEST, ASC_LBA_OUT_OF_RANGE),
        ]
        for what, cb, n, key, asc in cases:
            with self.subTest(what):
                r = c.command(cb, data_in=n)
                self.assertEqual((r.status, r.key, r.asc, r.data), (CHECK_CONDITION, key, asc, b""))
                s = c.request_sense()
                self.assertEqual((s.data[2], s.data[12]), (key, asc))
        r = c.write(1009, b"\0" * 512)
        self.assertEqual((r.status, r.key, r.asc), (CHECK_CONDITION, ILLEGAL_REQUEST, ASC_LBA_OUT_OF_RANGE))
        # malformed frames close their own connection, nothing else
        bad = [b"JUNK" + b"\0" * 27,
               b"USBC" + struct.pack("<IIBBB", 1, 0, 0x80, 0, 0) + b"\0" * 16,
               b"USBC" + struct.pack("<IIBBB", 1, 1 << 30, 0, 0, 10) + b"\0" * 16]
        c.close()
        for frame in bad:
            with self.subTest(frame=frame[:16]):
                b = Cable(self.board.cable_path)
                b.send_raw(frame)
                self.assertTrue(b.is_closed())
                b.close()
        c = self.cable()
        self.assertEqual(c.test_unit_ready().status, GOOD)
        # one host at a time
        other = Cable(self.board.cable_path)
        self.assertTrue(other.is_closed())
        other.close()
        self.assertEqual(c.test_unit_ready().status, GOOD)
        self.board.wait_for("Hello World!")



if __name__ == "__main__":
    unittest.main()
