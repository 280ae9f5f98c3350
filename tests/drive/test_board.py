"""The board's drive shared with a host on the USB cable: Python plays the
host (SCSI over the socket, mtools as an independent FAT driver over a
shadow image, and zorvant drive), the board runs its program."""

import os
import struct
import subprocess
import time
import unittest

import _cable
from _board import Board
from _cable import (ASC_INVALID_COMMAND, ASC_LBA_OUT_OF_RANGE, ASC_WRITE_PROTECTED, CHECK_CONDITION, DATA_PROTECT,
                    GOOD, ILLEGAL_REQUEST, Cable, Shadow)
from _harness import DriveTest, drive, fsck, wait_until

RELOADED = "\nCode stopped by auto-reload. Reloading soon.\n"

LOOPING = """import time
print("old program")
while True:
    time.sleep(0.05)
"""


class BoardTest(DriveTest):
    """A board booted on a blank image: it formats its drive and runs the
    default code.py; the cable is up once "Hello World!" is out."""

    def setUp(self):
        super().setUp()
        self.log = os.path.join(self.tmp, "kernel.log")
        self.board = Board(self, self.image, log=self.log)
        self.board.wait_for("Hello World!", timeout=30)
        self.assertTrue(_cable.wait_for_socket(self.board.cable_path))

    def tearDown(self):
        self.board.stop()
        super().tearDown()

    def cable(self):
        c = Cable(self.board.cable_path)
        self.addCleanup(c.close)
        return c

    def put_program(self, text, wait_for):
        """Saves code.py with zorvant drive and waits for its output."""
        src = self.host_file("code.py", text.encode())
        mark = self.board.mark()
        rc, _, err = drive(self.image, "put", src)
        self.assertEqual((rc, err), (0, ""))
        return self.board.wait_for(wait_for, mark)

    def kernel_log(self):
        with open(self.log, errors="replace") as f:
            return f.read()

    def check_disk(self, cable):
        ok, out = fsck(cable.read_disk()[512:], self.tmp)
        self.assertTrue(ok, out)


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
        # a fresh drive as the board made it
        rc, out, _ = drive(self.image, "ls")
        names = [l.split()[-1] for l in out.decode().splitlines()]
        for name in ["code.py", "lib/", "sd/", "settings.toml", ".fseventsd/"]:
            self.assertIn(name, names)
        self.check_disk(c)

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


class AutoReload(BoardTest):
    def test_save_with_mtools_while_the_program_runs(self):
        self.put_program(LOOPING, "old program\n")
        c = self.cable()
        shadow = Shadow(c, os.path.join(self.tmp, "shadow.img"))
        new = self.host_file("new.py", b'print("new program")\n')
        shadow.mtools("mcopy", "-o", new, "::/code.py")
        mark = self.board.mark()
        # directory entry first, data last: the board must not act before the sync
        replies = shadow.write_back(order=lambda blocks: sorted(blocks, reverse=True))
        self.assertTrue(all(r.status == GOOD for r in replies), replies)
        sync_time = time.monotonic()
        after = self.board.wait_for(RELOADED, mark)
        self.board.wait_for("code.py output:\nnew program\n", after)
        self.assertLess(time.monotonic() - sync_time, 5)
        self.check_disk(c)

    def test_host_that_never_syncs(self):
        self.put_program(LOOPING, "old program\n")
        c = self.cable()
        shadow = Shadow(c, os.path.join(self.tmp, "shadow.img"))
        shadow.mtools("mcopy", "-o", self.host_file("n.py", b'print("unsynced")\n'), "::/code.py")
        mark = self.board.mark()
        shadow.write_back(sync=False)
        # an idle second counts as the sync
        self.board.wait_for(RELOADED, mark, timeout=10)
        self.board.wait_for("unsynced\n", mark, timeout=10)
        self.check_disk(c)

    def test_sync_without_content_writes_does_nothing(self):
        c = self.cable()
        mark = self.board.mark()
        self.assertEqual(c.sync().status, GOOD)
        time.sleep(1.5)
        self.assertNotIn("auto-reload", self.board.text()[mark:])

    def test_drive_put_and_watch(self):
        self.put_program('print("first")\n', "first\n")
        src = os.path.join(self.tmp, "mycode")
        os.mkdir(src)
        with open(os.path.join(src, "code.py"), "w") as f:
            f.write(LOOPING)
        mark = self.board.mark()
        w = self.spawn([_cable_binary(), "drive", "--flash", self.image, "watch", src], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE)
        self.board.wait_for("old program\n", mark)
        mark = self.board.mark()
        with open(os.path.join(src, "code.py"), "w") as f:
            f.write('print("edited")\n')
        self.board.wait_for(RELOADED, mark)
        self.board.wait_for("edited\n", mark)
        w.terminate()
        w.wait(timeout=10)


def _cable_binary():
    from _harness import BINARY
    return BINARY


class WhoMayWrite(BoardTest):
    def test_python_refused_then_allowed_and_the_host_refused(self):
        self.put_program("try:\n    open('/x.txt', 'w')\nexcept OSError as e:\n    print('refused', e.errno)\n",
                         "refused 30\n")
        c = self.cable()
        self.assertFalse(c.write_protected())
        program = ("import storage\nstorage.remount('/', readonly=False)\n"
                   "with open('/x.txt', 'w') as f:\n    f.write('from python')\nprint('written')\n"
                   "import time\nwhile True:\n    time.sleep(0.05)\n")
        c.close()
        self.put_program(program, "written\n")
        c = self.cable()
        self.assertTrue(c.write_protected())
        # a host that writes anyway is refused, and nothing changes
        block1 = c.read(1, 1).data
        r = c.write(1, b"\0" * 512)
        self.assertEqual((r.status, r.key, r.asc), (CHECK_CONDITION, DATA_PROTECT, ASC_WRITE_PROTECTED))
        self.assertEqual(c.read(1, 1).data, block1)
        c.close()
        rc, out, err = drive(self.image, "cat", "x.txt")
        self.assertEqual((rc, out), (0, b"from python"))
        rc, _, err = drive(self.image, "put", self.host_file("y.py", b"pass\n"))
        self.assertEqual(rc, 1)
        self.assertIn("write-protected", err)
        c = self.cable()
        self.check_disk(c)


class Coherence(BoardTest):
    def test_host_writes_the_sector_in_the_boards_window(self):
        # the program leaves the root directory's sector in the board's window
        self.put_program("import os\nprint(sorted(os.listdir('/')))\n", "'code.py'")
        c = self.cable()
        shadow = Shadow(c, os.path.join(self.tmp, "shadow.img"))
        shadow.mtools("mcopy", self.host_file("added.txt", b"hello\n"), "::/added.txt")
        blocks, _ = shadow.changed_blocks()
        mark = self.board.mark()
        shadow.write_back()
        # the restarted program reads the directory afresh
        end = self.board.wait_for("code.py output:\n", mark)
        self.board.wait_for("'added.txt'", end)
        self.check_disk(c)

    def test_remount_reads_the_volume_afresh(self):
        # the host adds a file; Python then takes over writing and must see it
        c = self.cable()
        shadow = Shadow(c, os.path.join(self.tmp, "shadow.img"))
        shadow.mtools("mcopy", self.host_file("host.txt", b"by host\n"), "::/host.txt")
        program = ("import storage, os\nstorage.remount('/', readonly=False)\n"
                   "with open('/py.txt', 'w') as f:\n    f.write('by python')\n"
                   "print(sorted(n for n in os.listdir('/') if n.endswith('.txt')))\n")
        shadow.mtools("mcopy", "-o", self.host_file("code.py", program.encode()), "::/code.py")
        mark = self.board.mark()
        shadow.write_back()
        self.board.wait_for("['host.txt', 'py.txt']", mark)
        c.close()
        self.assertEqual(drive(self.image, "cat", "host.txt")[1], b"by host\n")
        self.assertEqual(drive(self.image, "cat", "py.txt")[1], b"by python")


if __name__ == "__main__":
    unittest.main()
