"""The board's drive shared with a host on the USB cable while the board
runs its program: saving a program restarts it.  Python plays the host
(SCSI over the socket, mtools as an independent FAT driver over a shadow
image, zorvant drive)."""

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
        w = self.spawn([BINARY, "drive", "--flash", self.image, "watch", src], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE)
        self.board.wait_for("old program\n", mark)
        mark = self.board.mark()
        with open(os.path.join(src, "code.py"), "w") as f:
            f.write('print("edited")\n')
        self.board.wait_for(RELOADED, mark)
        self.board.wait_for("edited\n", mark)
        w.terminate()
        w.wait(timeout=10)


class MountedDrive(BoardTest):
    def test_saving_through_the_mounted_drive(self):
        import shutil
        if not (os.path.exists("/dev/fuse") and shutil.which("fusermount3")):
            print("\nSKIPPED: FUSE is not available here (/dev/fuse or fusermount3 missing)")
            self.skipTest("FUSE is not available here")
        mnt = os.path.join(self.tmp, "mnt")
        os.mkdir(mnt)
        p = self.spawn([BINARY, "drive", "--flash", self.image, "mount", mnt], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE)
        self.addCleanup(lambda: os.path.ismount(mnt) and subprocess.run(["fusermount3", "-u", mnt], timeout=10))
        if not wait_until(lambda: os.path.ismount(mnt)):
            self.skipTest("FUSE mount did not work here")
        mark = self.board.mark()
        # an editor saving in place
        with open(os.path.join(mnt, "code.py"), "w") as f:
            f.write(LOOPING)
        self.board.wait_for("old program\n", mark)
        mark = self.board.mark()
        with open(os.path.join(mnt, "code.py"), "w") as f:
            f.write('print("saved in the folder")\n')
        self.board.wait_for(RELOADED, mark)
        self.board.wait_for("saved in the folder\n", mark)
        subprocess.run(["fusermount3", "-u", mnt], check=True, timeout=10)
        self.assertEqual(p.wait(timeout=10), 0)


if __name__ == "__main__":
    unittest.main()
