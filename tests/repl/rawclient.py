"""A small raw-REPL client, as host tools speak the protocol.

exec_raw(code) sends a command in plain raw mode; exec_paste(code) uses raw
paste, sending only as much as the board has granted (one window per 0x01
byte).  Both answer (output, error text) as bytes.
"""


class ProtocolError(AssertionError):
    pass


class RawRepl:
    def __init__(self, board):
        self.b = board
        self.window = None
        self.grants = 0          # 0x01 grants received in the last paste

    def enter(self):
        # Ctrl-C twice stops whatever runs; Ctrl-A switches to raw mode.
        self.b.send(b"\r\x03\x03\x01")
        self.b.expect(b"raw REPL; CTRL-B to exit\r\n>")

    def leave(self):
        self.b.send(b"\x02")
        self.b.expect(b">>> ")

    def _result(self):
        out = self.b.expect(b"\x04")
        err = self.b.expect(b"\x04")
        self.b.expect(b">")
        return out, err

    def exec_raw(self, code):
        if isinstance(code, str):
            code = code.encode()
        self.b.send(code + b"\x04")
        ok = self.b.read_exactly(2)
        if ok != b"OK":
            raise ProtocolError("expected OK, got %r" % ok)
        return self._result()

    def exec_paste(self, code, chunk=None):
        if isinstance(code, str):
            code = code.encode()
        self.b.send(b"\x05A\x01")
        answer = self.b.read_exactly(2)
        if answer != b"R\x01":
            raise ProtocolError("raw paste refused: %r" % answer)
        self.window = int.from_bytes(self.b.read_exactly(2), "little")
        credit = 0
        self.grants = 0
        i = 0
        ended_early = False
        while i < len(code):
            # Take every flow byte that has arrived; with no credit, wait for one.
            while credit == 0 or self.b.quiet_peek():
                flow = self.b.read_exactly(1)
                if flow == b"\x01":
                    credit += self.window
                    self.grants += 1
                elif flow == b"\x04":
                    ended_early = True  # the board stopped reading (a compile error)
                    break
                else:
                    raise ProtocolError("unexpected flow byte %r" % flow)
            if ended_early:
                break
            n = min(credit, len(code) - i, chunk or credit)
            self.b.send(code[i:i + n])
            i += n
            credit -= n
        self.b.send(b"\x04")
        if not ended_early:
            # Grants may still come for the last window, then the acknowledgement.
            while True:
                flow = self.b.read_exactly(1)
                if flow == b"\x04":
                    break
                if flow != b"\x01":
                    raise ProtocolError("unexpected byte %r before the end" % flow)
                self.grants += 1
        return self._result()
