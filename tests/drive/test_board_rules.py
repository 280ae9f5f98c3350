"""The board's drive shared with a host on the USB cable while the board
runs its program: who may write, and how the host's and the board's views
of the drive stay whole.  Python plays the host (SCSI over the socket,
mtools as an independent FAT driver over a shadow image, zorvant drive)."""

import os
import subprocess
import time
import unittest

from _board import BoardTest
from _cable import ASC_WRITE_PROTECTED, CHECK_CONDITION, DATA_PROTECT, GOOD, Cable, Shadow
from _harness import BINARY, drive, wait_until

RELOADED = "\nCode stopped by auto-reload. Reloading soon.\n"

LOOPING = """import time
print("old program")
while True:
    time.sleep(0.05)
"""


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
    def test_host_writes_under_what_the_board_cached(self):
        # With auto-reload off the program keeps running while the host adds
        # a file.  Its free-space query leaves a FAT sector in the board's
        # window and the free count cached; both must follow the host's
        # writes, and so must the directory.
        program = ("import os, time, supervisor\nsupervisor.runtime.autoreload = False\n"
                   "free = os.statvfs('/')[3]\nprint('free', free)\n"
                   "for i in range(400):\n    if os.statvfs('/')[3] != free:\n        break\n"
                   "    time.sleep(0.02)\n"
                   "st = os.statvfs('/')\nprint('used', (free - st[3]) * st[0])\n"
                   "print(open('/added.txt').read(12))\n")
        self.put_program(program, "free ")
        c = self.cable()
        shadow = Shadow(c, os.path.join(self.tmp, "shadow.img"))
        shadow.mtools("mcopy", self.host_file("added.txt", b"hello\n" * 3000), "::/added.txt")
        mark = self.board.mark()
        # the data first, the directory entry last, as a careful host does
        shadow.write_back(order=lambda blocks: sorted(blocks, reverse=True))
        end = self.board.wait_for("used ", mark)
        self.board.wait_for("hello\nhello\n", end)
        used = int(self.board.text()[end:].split()[0])
        self.assertTrue(18000 <= used <= 18000 + 4096, used)
        self.check_disk(c)

    def test_remount_reads_the_volume_afresh(self):
        # the host adds a file; Python then takes over writing and must see it
        c = self.cable()
        shadow = Shadow(c, os.path.join(self.tmp, "shadow.img"))
        shadow.mtools("mcopy", self.host_file("host.txt", b"by host\n"), "::/host.txt")
        program = ("import storage, os\nstorage.remount('/', readonly=False)\n"
                   "with open('/py.txt', 'w') as f:\n    f.write('by python')\n"
                   "print(sorted(n for n in os.listdir('/') if n in ('host.txt', 'py.txt')))\n")
        shadow.mtools("mcopy", "-o", self.host_file("code.py", program.encode()), "::/code.py")
        mark = self.board.mark()
        shadow.write_back()
        self.board.wait_for("['host.txt', 'py.txt']", mark)
        c.close()
        self.assertEqual(drive(self.image, "cat", "host.txt")[1], b"by host\n")
        self.assertEqual(drive(self.image, "cat", "py.txt")[1], b"by python")


class Sharing(BoardTest):
    def test_erase_filesystem_takes_the_drive_from_the_host(self):
        program = ("import time, storage\nprint('erasing soon')\ntime.sleep(1)\n"
                   "storage.erase_filesystem()\n")
        self.put_program(program, "erasing soon\n")
        mark = self.board.mark()
        c = self.cable()
        self.assertEqual(c.test_unit_ready().status, GOOD)
        # the device leaves the bus before the drive is formatted
        self.assertTrue(c.is_closed(timeout=10))
        self.board.wait_for("Hello World!", mark, timeout=30)
        self.assertTrue(_cable_up(self.board.cable_path))
        rc, out, _ = drive(self.image, "cat", "code.py")
        self.assertEqual(out, b'print("Hello World!")\n')

    def test_a_dirty_window_under_a_host_write_is_reported(self):
        # both may write; the program leaves FAT changes in its window
        program = ("import storage, time\nstorage.remount('/', readonly=False, "
                   "disable_concurrent_write_protection=True)\n"
                   "f = open('/grow.bin', 'wb')\nf.write(bytes(3000))\nprint('holding')\n"
                   "while True:\n    time.sleep(0.05)\n")
        self.put_program(program, "holding\n")
        c = self.cable()
        self.assertFalse(c.write_protected())
        # the host rewrites the FAT area as it has it
        fat = c.read(2, 8).data
        self.assertEqual(c.write(2, fat).status, GOOD)
        self.assertTrue(wait_until(lambda: "unsaved changes" in self.kernel_log(), 5), self.kernel_log()[-2000:])


def _cable_up(path):
    def up():
        try:
            with Cable(path, timeout=2) as c:
                return c.test_unit_ready().status == GOOD
        except OSError:
            return False
    return wait_until(up, 20)


if __name__ == "__main__":
    unittest.main()
