"""Shared pieces of the drive tests: temporary folders, flash images, the
host program, and a board running in the background."""

import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

BINARY = os.environ.get("ZV_BINARY", "build/zorvant")
PARTITION_OFFSET = 0x181000
FS_BLOCKS = 1008
FLASH_SIZE = 2 * 1024 * 1024


def blank_image(path):
    with open(path, "wb") as f:
        f.write(b"\xff" * FLASH_SIZE)


def formatted_image(path, workdir):
    """A flash image whose drive was formatted by a host (mkfs.fat)."""
    blank_image(path)
    part = os.path.join(workdir, "part.img")
    subprocess.run(["mkfs.fat", "-n", "ZORVANTIX", "-C", part, str(FS_BLOCKS // 2)], check=True,
                   capture_output=True, timeout=30)
    with open(part, "rb") as f:
        data = f.read()
    os.unlink(part)
    with open(path, "r+b") as f:
        f.seek(PARTITION_OFFSET)
        f.write(data)


def image_filesystem(path):
    """The drive's filesystem bytes (without the made-up block 0)."""
    with open(path, "rb") as f:
        f.seek(PARTITION_OFFSET)
        return f.read(FS_BLOCKS * 512)


def fsck(fs_bytes, workdir):
    path = os.path.join(workdir, "fsck.img")
    with open(path, "wb") as f:
        f.write(fs_bytes)
    r = subprocess.run(["fsck.fat", "-n", path], capture_output=True, text=True, timeout=30)
    os.unlink(path)
    return r.returncode == 0, r.stdout + r.stderr


def drive(image, *args, timeout=60, input=None):
    """zorvant drive --flash IMAGE ARGS...: (exit status, stdout, stderr)."""
    r = subprocess.run([BINARY, "drive", "--flash", image] + list(args), capture_output=True,
                       timeout=timeout, input=input)
    return r.returncode, r.stdout, r.stderr.decode(errors="replace")


class DriveTest(unittest.TestCase):
    """A temporary folder per test; fsck.fat -n of the image's drive after
    every test that made one."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="zvdrive")
        self.image = os.path.join(self.tmp, "flash.img")
        self.procs = []

    def tearDown(self):
        for p in self.procs:
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        try:
            if os.path.exists(self.image):
                ok, out = fsck(image_filesystem(self.image), self.tmp)
                self.assertTrue(ok, "fsck.fat -n found faults:\n" + out)
        finally:
            shutil.rmtree(self.tmp, ignore_errors=True)

    def host_file(self, name, data):
        path = os.path.join(self.tmp, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def spawn(self, args, **kw):
        p = subprocess.Popen(args, **kw)
        self.procs.append(p)
        return p


def wait_until(predicate, timeout=10.0, interval=0.02):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(interval)
    return predicate()
