"""A host computer's side of the board's USB cable, for tests: SCSI commands
in frames over the board's Unix-domain socket, and a shadow image that an
independent FAT driver (mtools) works on."""

import os
import socket
import struct
import subprocess
import time

SIG_COMMAND = b"USBC"
SIG_CONTROL = b"USBQ"
SIG_STATUS = b"USBS"
GOOD, CHECK_CONDITION = 0, 2
NO_SENSE, NOT_READY, MEDIUM_ERROR, ILLEGAL_REQUEST, DATA_PROTECT = 0, 2, 3, 5, 7
ASC_INVALID_COMMAND, ASC_LBA_OUT_OF_RANGE, ASC_WRITE_PROTECTED = 0x20, 0x21, 0x27


class Reply:
    def __init__(self, status, key, asc, ascq, residue, data):
        self.status, self.key, self.asc, self.ascq = status, key, asc, ascq
        self.residue, self.data = residue, data

    def __repr__(self):
        return "Reply(status=%d, sense=%d/%#x/%#x, %d bytes)" % (
            self.status, self.key, self.asc, self.ascq, len(self.data))


class CableClosed(Exception):
    pass


class Cable:
    def __init__(self, path, timeout=20.0):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        self.sock.connect(path)
        self.tag = 0

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _recv(self, n):
        out = b""
        while len(out) < n:
            try:
                chunk = self.sock.recv(n - len(out))
            except ConnectionResetError:
                chunk = b""
            if not chunk:
                raise CableClosed()
            out += chunk
        return out

    def send_raw(self, data):
        self.sock.sendall(data)

    def is_closed(self, timeout=3.0):
        """True when the board has closed this connection."""
        self.sock.settimeout(timeout)
        try:
            return self.sock.recv(1) == b""
        except ConnectionResetError:
            return True
        except socket.timeout:
            return False

    def _reply(self, tag):
        h = self._recv(20)
        sig, rtag, residue, status, key, asc, ascq, n = struct.unpack("<4sIIBBBBI", h)
        assert sig == SIG_STATUS and rtag == tag, (sig, rtag, tag)
        return Reply(status, key, asc, ascq, residue, self._recv(n) if n else b"")

    def command(self, cb, data_in=0, data_out=b""):
        self.tag += 1
        flags = 0x80 if data_in else 0
        length = data_in if data_in else len(data_out)
        frame = SIG_COMMAND + struct.pack("<IIBBB", self.tag, length, flags, 0, len(cb)) + bytes(cb).ljust(16, b"\0")
        self.sock.sendall(frame + (b"" if data_in else bytes(data_out)))
        return self._reply(self.tag)

    def control(self, setup):
        self.tag += 1
        self.sock.sendall(SIG_CONTROL + struct.pack("<I", self.tag) + bytes(setup))
        return self._reply(self.tag)

    def descriptor(self, kind, index=0, length=255):
        return self.control(struct.pack("<BBHHH", 0x80, 6, kind << 8 | index, 0, length))

    # the block commands
    def inquiry(self):
        return self.command([0x12, 0, 0, 0, 36, 0], data_in=36)

    def test_unit_ready(self):
        return self.command([0, 0, 0, 0, 0, 0])

    def request_sense(self):
        return self.command([0x03, 0, 0, 0, 18, 0], data_in=18)

    def capacity(self):
        r = self.command([0x25] + [0] * 9, data_in=8)
        assert r.status == GOOD, r
        last, size = struct.unpack(">II", r.data)
        return last + 1, size

    def write_protected(self):
        r = self.command([0x1A, 0, 0x3F, 0, 4, 0], data_in=4)
        assert r.status == GOOD, r
        return bool(r.data[2] & 0x80)

    @staticmethod
    def _rw10(op, lba, n):
        return [op, 0] + list(struct.pack(">I", lba)) + [0] + list(struct.pack(">H", n)) + [0]

    def read(self, lba, n):
        return self.command(self._rw10(0x28, lba, n), data_in=512 * n)

    def write(self, lba, data):
        assert len(data) % 512 == 0
        return self.command(self._rw10(0x2A, lba, len(data) // 512), data_out=data)

    def sync(self):
        return self.command([0x35] + [0] * 9)

    def read_disk(self):
        blocks, _ = self.capacity()
        out = bytearray()
        for lba in range(0, blocks, 128):
            n = min(128, blocks - lba)
            r = self.read(lba, n)
            assert r.status == GOOD, r
            out += r.data
        return bytes(out)


def wait_for_socket(path, timeout=20.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if os.path.exists(path):
            return True
        time.sleep(0.02)
    return False


class Shadow:
    """The disk read through the cable into a file that mtools works on; the
    blocks mtools changed go back through the cable."""

    def __init__(self, cable, path):
        self.cable, self.path = cable, path
        self.original = cable.read_disk()
        with open(path, "wb") as f:
            f.write(self.original)

    def mtools(self, *args, check=True):
        env = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLS_NO_VFAT="0")
        cmd = [args[0], "-i", self.path + "@@512"] + list(args[1:])
        return subprocess.run(cmd, env=env, capture_output=True, text=True, check=check, timeout=30)

    def changed_blocks(self):
        with open(self.path, "rb") as f:
            now = f.read()
        return [b for b in range(len(now) // 512) if now[b * 512:(b + 1) * 512] != self.original[b * 512:(b + 1) * 512]], now

    def write_back(self, order=None, sync=True):
        """Writes the changed blocks (ascending, or sorted by order(blocks)),
        then synchronises unless told not to.  Answers the replies."""
        blocks, now = self.changed_blocks()
        if order is not None:
            blocks = order(blocks)
        replies = [self.cable.write(b, now[b * 512:(b + 1) * 512]) for b in blocks]
        if sync:
            replies.append(self.cable.sync())
        self.original = now
        return replies


def fsck_image(data, workdir):
    """fsck.fat -n over the filesystem in a disk's bytes; answers (ok, output)."""
    path = os.path.join(workdir, "fsck.img")
    with open(path, "wb") as f:
        f.write(data[512:])
    r = subprocess.run(["fsck.fat", "-n", path], capture_output=True, text=True, timeout=30)
    os.unlink(path)
    return r.returncode == 0, r.stdout + r.stderr
