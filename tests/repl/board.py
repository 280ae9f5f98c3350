"""A simulated board on a console, for the REPL system tests.

Board(binary) runs `zorvant board --console pty` and opens the board's
serial port (a raw pseudo-terminal, as a serial terminal or host tool
attaches to the USB port): the console's exact bytes.  console="terminal"
runs it on a terminal of its own as standard input and output (as a person
types at it; the terminal turns the board's "\n" into "\r\n");
console="pipes" gives it plain pipes.  The flash image
lives in a temporary directory removed by close().  Every wait is bounded.
"""
import os
import select
import subprocess
import tempfile
import time

POWER_OFF = b"\x1dq"  # the terminal key sequence that switches the board off


class Timeout(AssertionError):
    pass


class Board:
    def __init__(self, binary, console="pty", timeout=10.0, flash=None, extra=()):
        self.timeout = timeout
        self.console = console
        self._tmp = tempfile.TemporaryDirectory(prefix="zv-repl-")
        self.flash = flash or os.path.join(self._tmp.name, "flash.img")
        cmd = [binary, "board", "--flash", self.flash] + list(extra)
        self.buf = b""
        self.seen = b""  # everything read so far
        if console == "pty":
            self.proc = subprocess.Popen(cmd + ["--console", "pty"], stdin=subprocess.DEVNULL,
                                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            path = self.proc.stdout.readline().decode().strip()
            if not path.startswith("/dev/"):
                self.proc.kill()
                self.proc.wait()
                self.proc.stdout.close()
                self._tmp.cleanup()
                raise Timeout("no serial port from the board: %r" % path)
            self.rfd = self.wfd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        elif console == "terminal":
            master, slave = os.openpty()
            self.proc = subprocess.Popen(cmd, stdin=slave, stdout=slave, stderr=subprocess.DEVNULL,
                                         close_fds=True, start_new_session=True)
            os.close(slave)
            self.rfd = self.wfd = master
        else:
            self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         stderr=subprocess.DEVNULL)
            self.rfd = self.proc.stdout.fileno()
            self.wfd = self.proc.stdin.fileno()

    # -- output ------------------------------------------------------------
    def _fill(self, deadline):
        left = deadline - time.monotonic()
        if left <= 0:
            return False
        r, _, _ = select.select([self.rfd], [], [], left)
        if not r:
            return False
        try:
            data = os.read(self.rfd, 65536)
        except OSError:
            data = b""
        if not data:
            raise Timeout("console closed; got %r" % self.buf[-300:])
        self.buf += data
        self.seen += data
        return True

    def expect(self, marker, timeout=None):
        """Consumes output up to and including marker; returns what came before it."""
        deadline = time.monotonic() + (timeout or self.timeout)
        while marker not in self.buf:
            if not self._fill(deadline):
                raise Timeout("waiting for %r; got %r" % (marker, self.buf[-300:]))
        i = self.buf.index(marker)
        before = self.buf[:i]
        self.buf = self.buf[i + len(marker):]
        return before

    def read_exactly(self, n, timeout=None):
        deadline = time.monotonic() + (timeout or self.timeout)
        while len(self.buf) < n:
            if not self._fill(deadline):
                raise Timeout("waiting for %d bytes; got %r" % (n, self.buf[-300:]))
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def quiet_peek(self):
        """True if output is waiting (read into the buffer without blocking)."""
        if self.buf:
            return True
        r, _, _ = select.select([self.rfd], [], [], 0)
        if r:
            self._fill(time.monotonic() + 0.001)
        return bool(self.buf)

    def quiet(self, seconds):
        """Whatever arrives within seconds (then nothing more is awaited)."""
        deadline = time.monotonic() + seconds
        while self._fill(deadline):
            pass
        out, self.buf = self.buf, b""
        return out

    # -- input -------------------------------------------------------------
    def send(self, data):
        if isinstance(data, str):
            data = data.encode()
        while data:
            n = os.write(self.wfd, data)
            data = data[n:]

    def enter_repl(self):
        """From power-on to the friendly prompt."""
        self.expect(b"Press any key to enter the REPL. Use CTRL-D to reload.", timeout=30)
        self.send(b"\r")
        self.expect(b">>> ")

    # -- end ---------------------------------------------------------------
    def close(self):
        try:
            if self.proc.poll() is None:
                try:
                    if self.console == "terminal":
                        self.send(POWER_OFF)
                    elif self.console == "pty":
                        self.proc.terminate()  # a power cut
                    else:
                        self.proc.stdin.close()
                except OSError:
                    pass
                try:
                    self.proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    self.proc.kill()
                    self.proc.wait()
        finally:
            if self.console in ("terminal", "pty"):
                os.close(self.rfd)
                if self.proc.stdout is not None:
                    self.proc.stdout.close()
            else:
                for f in (self.proc.stdin, self.proc.stdout):
                    try:
                        f.close()
                    except OSError:
                        pass
            self._tmp.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
