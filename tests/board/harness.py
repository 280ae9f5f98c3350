"""The simulated board driven as a host would drive it, for the boot tests.

Board(binary, ...) runs `zorvant board` on a flash image in a temporary
directory, on the virtual clock (board time runs as fast as the board can
go, so timing rules are checked exactly and quickly), with its console on
pipes or on a pseudo-terminal.  Every wait is bounded; close() ends the
process and removes the directory.
"""
import os
import select
import shutil
import subprocess
import tempfile
import time

PARTITION_OFFSET = 0x181000   # the drive's partition in the 2 MiB flash image
PARTITION_SIZE = 0x7F000
READY = b"Press any key to enter the REPL. Use CTRL-D to reload.\n"


class Timeout(AssertionError):
    pass


class Board:
    def __init__(self, binary, console="pipes", flash=None, extra=(), env=None, clock="auto", timeout=20.0,
                 workdir=None):
        self.timeout = timeout
        self._tmp = tempfile.mkdtemp(prefix="zv-board-")
        self.dir = self._tmp
        self.flash = flash or os.path.join(self._tmp, "flash.img")
        self.led_log = os.path.join(self._tmp, "led.log")
        cmd = [binary, "--clock", clock, "board", "--flash", self.flash, "--led-log", self.led_log]
        cmd += ["--console", console] + list(extra)
        full_env = dict(os.environ)
        full_env.update(env or {})
        self.buf = b""
        self.seen = b""
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=full_env, cwd=workdir or self._tmp)
        self.pty = None
        if console == "pty":
            line = self._readline_stdout()
            self.pty = os.open(line.strip().decode(), os.O_RDWR | os.O_NOCTTY)
            self.rfd = self.wfd = self.pty
        else:
            self.rfd = self.proc.stdout.fileno()
            self.wfd = self.proc.stdin.fileno()

    def _readline_stdout(self):
        deadline = time.monotonic() + self.timeout
        line = b""
        while not line.endswith(b"\n"):
            left = deadline - time.monotonic()
            r, _, _ = select.select([self.proc.stdout], [], [], max(left, 0))
            if not r:
                raise Timeout("no pty path")
            c = os.read(self.proc.stdout.fileno(), 1)
            if not c:
                raise Timeout("no pty path")
            line += c
        return line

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
            raise Timeout("console closed; got %r" % self.buf[-400:])
        self.buf += data
        self.seen += data
        return True

    def expect(self, marker, timeout=None):
        """Consumes output up to and including marker; returns what came before it."""
        deadline = time.monotonic() + (timeout or self.timeout)
        while marker not in self.buf:
            if not self._fill(deadline):
                raise Timeout("waiting for %r; got %r" % (marker, self.buf[-400:]))
        i = self.buf.index(marker)
        before = self.buf[:i]
        self.buf = self.buf[i + len(marker):]
        return before

    def send(self, data):
        os.write(self.wfd, data)

    def end_input(self):
        self.proc.stdin.close()

    def finish(self, timeout=None):
        """Waits for the board to switch itself off; returns (output, stderr, status)."""
        deadline = time.monotonic() + (timeout or self.timeout)
        try:
            while True:
                if not self._fill(deadline):
                    raise Timeout("the board did not switch off; got %r" % self.buf[-400:])
        except Timeout as e:
            if "console closed" not in str(e):
                raise
        self.proc.wait(timeout=max(deadline - time.monotonic(), 0.1))
        err = self.proc.stderr.read()
        return self.buf, err, self.proc.returncode

    def repl(self, line, timeout=None):
        """Types a line at the friendly prompt; returns its output."""
        self.send(line.encode() + b"\r")
        self.expect(line.encode() + b"\r\n", timeout)
        return self.expect(b">>> ", timeout)

    def led_events(self):
        """[(board ms, lit)] of the status LED, and the reset markers as None."""
        events = []
        try:
            with open(self.led_log) as f:
                for line in f:
                    parts = line.split()
                    if parts == ["reset"]:
                        events.append(None)
                    elif len(parts) == 2:
                        events.append((int(parts[0]), parts[1] == "on"))
        except FileNotFoundError:
            pass
        return events

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        for f in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                f.close()
            except OSError:
                pass
        if self.pty is not None:
            os.close(self.pty)
        shutil.rmtree(self._tmp, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def mtools(image, *args, **kw):
    """Runs an mtools command on the drive's partition of a flash image."""
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    volume = "%s@@%d" % (image, PARTITION_OFFSET)
    return subprocess.run([args[0], "-i", volume] + list(args[1:]), capture_output=True, env=env, timeout=20, **kw)


def drive_files(image):
    """Every entry of the drive as a sorted list of paths ("/" ending directories), and its label."""
    out = mtools(image, "mdir", "-/", "-a", "-b", "::/", text=True).stdout
    entries = []
    for line in out.splitlines():
        path = line.strip()
        if path.startswith("::"):
            path = path[2:]
        if path:
            entries.append(path)
    label = mtools(image, "mlabel", "-s", "::", text=True).stdout
    return sorted(entries), label


def drive_read(image, path):
    r = mtools(image, "mtype", "::" + path)
    return r.stdout if r.returncode == 0 else None


def drive_write(image, path, data):
    """Puts a file on the drive as a host with the image would (mtools)."""
    with tempfile.NamedTemporaryFile(delete=False) as f:
        f.write(data)
        name = f.name
    try:
        mtools(image, "mcopy", "-o", name, "::" + path, check=True)
    finally:
        os.unlink(name)


def drive_delete(image, path):
    mtools(image, "mdel", "::" + path)


def fsck(image):
    """fsck.fat -n on the drive's partition: (status, report)."""
    with open(image, "rb") as f:
        f.seek(PARTITION_OFFSET)
        part = f.read(PARTITION_SIZE)
    with tempfile.NamedTemporaryFile(delete=False) as f:
        f.write(part)
        name = f.name
    try:
        r = subprocess.run(["fsck.fat", "-n", name], capture_output=True, text=True, timeout=20)
        return r.returncode, r.stdout + r.stderr
    finally:
        os.unlink(name)
