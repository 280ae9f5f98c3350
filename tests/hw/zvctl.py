"""A client for the simulated board's control channel, and a harness that
runs a program on a board with parts attached (`zorvant run --devices`).

    with Board(binary, DEVICES, PROGRAM) as b:
        b.expect("ready")           # program output, bounded wait
        b.ctl("press btn")          # one request; data lines returned
        b.go()                      # a line on the console: the program's input() returns
        print(b.pin("GP14"))        # {'level': 'high', 'mode': 'output', ...}
    b.output, b.returncode          # after the run

Only the Python standard library is used.
"""
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time


class CtlError(Exception):
    """The board answered a request with an error line."""


class Ctl:
    def __init__(self, path, timeout=10.0):
        self.path = path
        self.timeout = timeout
        self.sock = None

    def connect(self, wait=10.0, alive=lambda: True):
        deadline = time.monotonic() + wait
        while True:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.settimeout(self.timeout)
            try:
                s.connect(self.path)
                self.sock = s
                self.buf = b""
                return
            except OSError:
                s.close()
                if time.monotonic() > deadline or not alive():
                    raise
                time.sleep(0.02)

    def close(self):
        if self.sock is not None:
            self.sock.close()
            self.sock = None

    def request(self, line):
        """Sends one request; returns its data lines, raises CtlError."""
        self.sock.sendall(line.encode() + b"\n")
        lines = []
        while True:
            while b"\n" not in self.buf:
                chunk = self.sock.recv(65536)
                if not chunk:
                    raise ConnectionError("control channel closed")
                self.buf += chunk
            raw, self.buf = self.buf.split(b"\n", 1)
            text = raw.decode()
            if text == "ok":
                return lines
            if text.startswith("error: "):
                raise CtlError(text[7:])
            lines.append(text)


def parse_fields(line):
    """'GP15 line=15 mode=input ...' -> {'name': 'GP15', 'line': '15', ...}"""
    words = line.split()
    out = {}
    for i, w in enumerate(words):
        if "=" in w:
            k, v = w.split("=", 1)
            out[k] = v
        elif i == 0:
            out["name"] = w
        else:
            out.setdefault("words", []).append(w)
    return out


def parse_trace(lines):
    """Trace lines as dicts with bytes for 'out' and 'in'."""
    records = []
    for line in lines:
        words = line.split()
        rec = {"seq": int(words[0]), "bus": words[2]}
        for w in words[1:]:
            if "=" in w:
                k, v = w.split("=", 1)
                rec[k] = v
        rec["out"] = bytes.fromhex(rec.get("out", ""))
        rec["in"] = bytes.fromhex(rec.get("in", ""))
        for k in ("freq", "result", "out_len", "in_len", "t"):
            rec[k] = int(rec[k])
        records.append(rec)
    return records


class Board:
    """A program on a simulated board with the parts of a description file."""

    def __init__(self, binary, devices, program, timeout=20.0, args=(), env=None, files=None,
                 command="run", workdir=None, command_args=()):
        self.binary = binary
        self.devices = devices
        self.program = program
        self.timeout = timeout
        self.args = list(args)
        self.env = env
        self.files = files or {}
        self.command = command
        self.workdir = workdir
        self.command_args = list(command_args)
        self.proc = None
        self.output = ""
        self.stderr = ""
        self.returncode = None

    # -- lifetime --------------------------------------------------------
    def __enter__(self):
        self.dir = self.workdir or tempfile.mkdtemp(prefix="zvhw-")
        self.owns_dir = self.workdir is None
        for name, content in self.files.items():
            mode = "wb" if isinstance(content, bytes) else "w"
            with open(os.path.join(self.dir, name), mode) as f:
                f.write(content)
        with open(os.path.join(self.dir, "devices.toml"), "w") as f:
            f.write(self.devices)
        with open(os.path.join(self.dir, "code.py"), "w") as f:
            f.write(self.program)
        self.ctl_path = os.path.join(self.dir, "ctl.sock")
        cmd = [self.binary, "--devices", os.path.join(self.dir, "devices.toml"), "--ctl", self.ctl_path]
        cmd += self.args
        if self.command == "run":
            cmd += [self.command, os.path.join(self.dir, "code.py")]
        else:
            cmd += [self.command] + self.command_args
        env = dict(os.environ)
        env.update(self.env or {})
        self.proc = subprocess.Popen(cmd, cwd=self.dir, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env)
        self._out = bytearray()
        self._err = bytearray()
        self._cond = threading.Condition()
        self._readers = [threading.Thread(target=self._pump, args=(self.proc.stdout, self._out), daemon=True),
                         threading.Thread(target=self._pump, args=(self.proc.stderr, self._err), daemon=True)]
        for t in self._readers:
            t.start()
        self.deadline = time.monotonic() + self.timeout
        self.client = Ctl(self.ctl_path)
        try:
            self.client.connect(wait=self.timeout, alive=lambda: self.proc.poll() is None)
        except OSError:
            if self.proc.poll() is not None:
                # A program that ended at once: its output is all there is.
                self.client = None
                return self
            self.__exit__(None, None, None)
            raise RuntimeError("no control channel; stderr: " + self._err.decode(errors="replace"))
        return self

    def __exit__(self, *exc):
        if self.client is not None:
            self.client.close()
        if self.proc is not None:
            try:
                self.proc.stdin.close()
            except OSError:
                pass
            try:
                self.proc.wait(timeout=max(0.1, self.deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
            for t in self._readers:
                t.join(timeout=5)
            self.returncode = self.proc.returncode
            self.output = self._out.decode(errors="replace")
            self.stderr = self._err.decode(errors="replace")
        if self.owns_dir:
            shutil.rmtree(self.dir, ignore_errors=True)
        return False

    def _pump(self, stream, sink):
        while True:
            chunk = stream.read1(65536)
            if not chunk:
                break
            with self._cond:
                sink.extend(chunk)
                self._cond.notify_all()
        with self._cond:
            self._cond.notify_all()

    # -- the program's side ----------------------------------------------
    def expect(self, text, timeout=None):
        """Waits until text appears in the program's output (after what an
        earlier expect consumed); returns the output up to and with it."""
        if not hasattr(self, "_seen"):
            self._seen = 0
        limit = time.monotonic() + (timeout if timeout is not None else self.timeout)
        needle = text.encode()
        with self._cond:
            while True:
                i = self._out.find(needle, self._seen)
                if i >= 0:
                    got = bytes(self._out[self._seen:i + len(needle)])
                    self._seen = i + len(needle)
                    return got.decode(errors="replace")
                left = limit - time.monotonic()
                if left <= 0 or (self.proc.poll() is not None and not any(t.is_alive() for t in self._readers)):
                    raise AssertionError("program never printed %r; output so far: %r; stderr: %r" % (
                        text, bytes(self._out).decode(errors="replace"), bytes(self._err).decode(errors="replace")))
                self._cond.wait(min(left, 0.1))

    def send(self, data):
        self.proc.stdin.write(data.encode() if isinstance(data, str) else data)
        self.proc.stdin.flush()

    def go(self):
        """Ends the program's wait in input()."""
        self.send("\n")

    def wait(self, timeout=None):
        """Waits for the program to end; returns its exit status."""
        try:
            return self.proc.wait(timeout=timeout if timeout is not None else max(0.1, self.deadline - time.monotonic()))
        finally:
            pass

    def stderr_text(self):
        with self._cond:
            return bytes(self._err).decode(errors="replace")

    def output_text(self):
        with self._cond:
            return bytes(self._out).decode(errors="replace")

    # -- the control channel ---------------------------------------------
    def ctl(self, line):
        if self.client is None:
            raise ConnectionError("the program ended before the control channel was reached")
        return self.client.request(line)

    def pin(self, name):
        return parse_fields(self.ctl("pin " + name)[0])

    def trace(self, after=0):
        return parse_trace(self.ctl("trace %d" % after if after else "trace"))
