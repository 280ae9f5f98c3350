"""A board running in the background on a flash image, its console on pipes,
its USB cable beside the image."""

import os
import re
import signal
import subprocess
import threading
import time

import _cable
from _cable import GOOD, Cable
from _harness import BINARY, DriveTest, drive, fsck


# The status line (a terminal title) and line clearing between the lines.
_CONTROL = re.compile(r"\x1b\][^\x1b\x07]*(\x1b\\|\x07)|\x1b\[[0-9;]*[A-Za-z]")


def _plain(raw):
    return _CONTROL.sub("", raw.decode(errors="replace")).replace("\r\n", "\n")


class Board:
    def __init__(self, test, image, log=None, extra=()):
        self.image = image
        self.cable_path = image + ".usb"
        args = [BINARY, "board", "--flash", image, "--console", "pipes"]
        if log:
            args += ["--log", log]
        self.proc = test.spawn(args + list(extra), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
        self.out = b""
        self.err = b""
        self.cond = threading.Condition()
        self.threads = [threading.Thread(target=self._read, args=(self.proc.stdout, "out"), daemon=True),
                        threading.Thread(target=self._read, args=(self.proc.stderr, "err"), daemon=True)]
        for t in self.threads:
            t.start()

    def _read(self, stream, name):
        while True:
            chunk = os.read(stream.fileno(), 4096)
            with self.cond:
                if not chunk:
                    self.cond.notify_all()
                    return
                setattr(self, name, getattr(self, name) + chunk)
                self.cond.notify_all()

    def text(self):
        """The console output without terminal controls."""
        with self.cond:
            return _plain(self.out)

    def mark(self):
        """A position in the output to wait from."""
        return len(self.text())

    def wait_for(self, needle, start=0, timeout=20.0):
        """Waits until needle appears in the output after start; answers
        the position just after it.  Fails with the output so far."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                text = _plain(self.out)
                i = text.find(needle, start)
                if i >= 0:
                    return i + len(needle)
                left = deadline - time.monotonic()
                if left <= 0 or (self.proc.poll() is not None and not self.threads[0].is_alive()):
                    raise AssertionError("%r not seen; board output:\n%s\nstderr:\n%s" % (
                        needle, text[start:][-3000:], self.err.decode(errors="replace")[-2000:]))
                self.cond.wait(min(left, 0.2))

    def send(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def stop(self):
        """Switches the board off the way a user does, so the flash holds
        everything written."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for t in self.threads:
            t.join(timeout=5)


class BoardTest(DriveTest):
    """A board booted on a blank image: it formats its drive, runs the
    default code.py and brings its USB device up after boot.py."""

    def setUp(self):
        super().setUp()
        self.log = os.path.join(self.tmp, "kernel.log")
        self.board = Board(self, self.image, log=self.log)
        self.assertTrue(_cable.wait_for_socket(self.board.cable_path))
        with Cable(self.board.cable_path) as c:
            self.assertEqual(c.test_unit_ready().status, GOOD)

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


