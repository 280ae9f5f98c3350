"""System tests of the console REPL: the simulated board driven as a person
at a terminal would (a pseudo-terminal) and as a host tool would (pipes,
the raw REPL protocol).  Checks the exact bytes of the prompts, the line
editor's echo and redraw, paste mode, the raw and raw-paste protocol and its
flow control, Ctrl-C, Ctrl-D and input().

usage: test_repl.py ZORVANT_BINARY [-k SUBSTRING]
"""
import os
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from board import Board  # noqa: E402
from rawclient import RawRepl  # noqa: E402

ESC = b"\x1b"


def check(cond, what):
    if not cond:
        raise AssertionError(what)


def exchange(b, typed, expected_echo_and_output, prompt=b">>> "):
    """Types bytes and checks everything up to the next prompt exactly."""
    b.send(typed)
    got = b.expect(prompt)
    check(got == expected_echo_and_output,
          "typed %r: expected %r, got %r" % (typed, expected_echo_and_output, got))


# ---------------------------------------------------------------------------
# A person at a terminal

def t_friendly_prompts_and_continuation(b):
    exchange(b, b"1+2\r", b"1+2\r\n3\r\n")
    exchange(b, b"\r", b"\r\n")
    # An unclosed bracket asks for more; the closing line completes it.
    exchange(b, b"print((1,\r", b"print((1,\r\n", prompt=b"... ")
    exchange(b, b"2))\r", b"2))\r\n(1, 2)\r\n")
    # A line ending in a backslash asks for more.
    exchange(b, b"x = 1 + \\\r", b"x = 1 + \\\r\n", prompt=b"... ")
    exchange(b, b"2\r", b"2\r\n")
    exchange(b, b"x\r", b"x\r\n3\r\n")
    # A compound statement is indented and runs only after its empty line.
    exchange(b, b"for i in range(2):\r", b"for i in range(2):\r\n", prompt=b"... ")
    check(b.read_exactly(4) == b"    ", "no automatic indentation")
    exchange(b, b"print(i)\r", b"print(i)\r\n", prompt=b"... ")
    check(b.read_exactly(4) == b"    ", "indentation not kept")
    exchange(b, b"\r", b"\r\n", prompt=b"... ")
    check(b.read_exactly(4) == b"    ", "a blank line inside the block is indented")
    exchange(b, b"\r", b"\r\n", prompt=b"... ")
    check(b.quiet(0.2) == b"", "the loop ran before its empty line")
    exchange(b, b"\r", b"\r\n0\r\n1\r\n")
    # A triple-quoted string keeps asking.
    exchange(b, b"s = '''a\r", b"s = '''a\r\n", prompt=b"... ")
    exchange(b, b"b'''\r", b"b'''\r\n")
    exchange(b, b"len(s)\r", b"len(s)\r\n3\r\n")


def t_ctrl_c(b):
    exchange(b, b"abc\x03", b"abc\r\n")
    # Ctrl-C on a continuation line abandons the whole statement.
    exchange(b, b"if 1:\r", b"if 1:\r\n", prompt=b"... ")
    b.expect(b"    ")
    exchange(b, b"print('no')\x03", b"print('no')\r\n")
    # Ctrl-C stops running code with a KeyboardInterrupt traceback.
    b.send(b"while True: pass\r\r")
    b.expect(b"while True: pass\r\n... \r\n")
    time.sleep(0.3)
    b.send(b"\x03")
    got = b.expect(b">>> ")
    check(b"KeyboardInterrupt" in got, "no KeyboardInterrupt in %r" % got)
    check(got.startswith(b"Traceback (most recent call last):"), "no traceback: %r" % got)


def t_editor_redraw_bytes(b):
    # Insert in the middle: the rest of the line is redrawn and the cursor
    # brought back over it.
    exchange(b, b"'ac'" + ESC + b"[D" + ESC + b"[Db\r", b"'ac'\x08\x08bc'\x08\x08\r\n'abc'\r\n")
    # Backspace erases to the end of the line.
    exchange(b, b"'ab\x7f'\r", b"'ab\x08\x1b[K'\r\n'a'\r\n")
    # Home then delete; Ctrl-E to the end.
    exchange(b, b"x1" + ESC + b"[H" + ESC + b"[3~\x05\r", b"x1\x08\x08\x1b[K1\x081\r\n1\r\n")
    # Left over many columns uses the CSI form.
    line = b"'" + b"z" * 10 + b"'"
    exchange(b, line + b"\x01\x05\r", line + ESC + b"[12D" + line + b"\r\n" + line + b"\r\n")
    # A UTF-8 character is one column: one backspace removes its 3 bytes.
    exchange(b, b"'\xe2\x82\xac\x7fe'\r", b"'\xe2\x82\xac\x08\x1b[Ke'\r\n'e'\r\n")
    # Stray continuation bytes never move the cursor.
    exchange(b, b"'a\x82\x82b'\r", b"'ab'\r\n'ab'\r\n")


def t_history_and_completion(b):
    exchange(b, b"alpha1 = 1\r", b"alpha1 = 1\r\n")
    exchange(b, b"alpha2 = 2\r", b"alpha2 = 2\r\n")
    # Up twice recalls the older line; down brings the newer one back.
    b.send(ESC + b"[A")
    check(b.read_exactly(10) == b"alpha2 = 2", "up did not recall the last line")
    b.send(ESC + b"[A")
    check(b.read_exactly(15) == b"\x1b[10Dalpha1 = 1", "second up: wrong redraw")
    b.send(ESC + b"[B\x03")
    b.expect(b">>> ")
    # Tab completes the common part, a second Tab lists the candidates.
    b.send(b"al\t")
    check(b.read_exactly(5) == b"alpha", "Tab did not complete")
    b.send(b"\t")
    listing = b.expect(b">>> alpha")
    check(listing == b"\r\nalpha1          alpha2\r\n", "candidate list: %r" % listing)
    exchange(b, b"1\r", b"1\r\n1\r\n")
    b.send(b"imp\t")
    check(b.read_exactly(7) == b"import ", "import not completed")
    exchange(b, b"sys\r", b"sys\r\n")


def t_paste_mode(b):
    b.send(b"\x05")
    b.expect(b"\r\npaste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== ")
    exchange(b, b"if True:\r    x = 7\r    print(x * 6)\r\x04",
             b"if True:\r\n===     x = 7\r\n===     print(x * 6)\r\n=== \r\n42\r\n")
    b.send(b"\x05print('no')\x03")
    got = b.expect(b">>> ")
    check(got.endswith(b"=== print('no')\r\n"), "cancel: %r" % got)


def t_input(b):
    # Editing keys work inside input(); the line comes back without them.
    b.send(b"s = input('? ')\r")
    b.expect(b"s = input('? ')\r\n? ")
    b.send(b"ab\x7fc" + ESC + b"[D" + ESC + b"[Dx\r")
    b.expect(b">>> ")
    exchange(b, b"s\r", b"s\r\n'xac'\r\n")
    # Ctrl-D on an empty line raises EOFError, Ctrl-C KeyboardInterrupt.
    b.send(b"input()\r")
    b.expect(b"input()\r\n")
    b.send(b"\x04")
    got = b.expect(b">>> ")
    check(b"EOFError" in got, "Ctrl-D in input(): %r" % got)
    b.send(b"input()\r")
    b.expect(b"input()\r\n")
    b.send(b"xy\x03")
    got = b.expect(b">>> ")
    check(b"KeyboardInterrupt" in got, "Ctrl-C in input(): %r" % got)
    # Ctrl-D after typing is ignored.
    b.send(b"input()\r")
    b.expect(b"input()\r\n")
    b.send(b"q\x04\r")
    got = b.expect(b">>> ")
    check(got == b"q\r\n'q'\r\n", "Ctrl-D after typing: %r" % got)


def t_soft_reboot(b):
    b.send(b"\x04")
    got = b.expect(b"Press any key to enter the REPL. Use CTRL-D to reload.")
    check(got.startswith(b"\r\n"), "Ctrl-D answer: %r" % got[:40])
    check(b"soft reboot" in got, "no soft reboot: %r" % got)
    check(b"Code done running." in got.split(b"soft reboot")[-1], "the program did not run again: %r" % got)
    b.send(b" ")
    b.expect(b">>> ")


def t_raw_repl(b):
    raw = RawRepl(b)
    raw.enter()
    out, err = raw.exec_raw("print('hi')")
    check((out, err) == (b"hi\r\n", b""), "raw exec: %r" % ((out, err),))
    out, err = raw.exec_raw("raise ValueError('v')")
    check(out == b"" and err.endswith(b"ValueError: v\r\n"), "raw error: %r" % ((out, err),))
    # Ctrl-C empties what was sent so far.
    b.send(b"junk\x03")
    out, err = raw.exec_raw("print(1)")
    check(out == b"1\r\n", "after Ctrl-C: %r" % out)
    # Raw paste: refused for an unknown kind, flow-controlled for "A".
    b.send(b"\x05B\x01")
    check(b.read_exactly(3) == b"R\x00>", "unknown raw-paste kind")
    # The exact start of a raw paste, and a grant only once a whole window
    # of 128 bytes has been taken.
    b.send(b"\x05A\x01")
    check(b.read_exactly(5) == b"R\x01\x80\x00\x01", "raw-paste start")
    b.send(b"#" * 127)
    check(b.quiet(0.3) == b"", "a grant before the window was used up")
    b.send(b"\n")
    check(b.read_exactly(1) == b"\x01", "no grant after a full window")
    b.send(b"print('w')\n\x04")
    check(b.read_exactly(1) == b"\x04", "end of transfer not acknowledged")
    check(raw._result() == (b"w\r\n", b""), "window-sized paste")
    program = "total = 0\n" + "total += 1\n" * 200 + "print(total)\n"
    out, err = raw.exec_paste(program)
    check((out, err) == (b"200\r\n", b""), "raw paste: %r" % ((out, err),))
    check(raw.window == 128, "window %r" % raw.window)
    need = (len(program) + 127) // 128
    check(raw.grants >= need, "only %d grants for %d bytes" % (raw.grants, len(program)))
    # A compile error ends the transfer early; the board skips the rest.
    out, err = raw.exec_paste("x = )\n" + "#" * 600 + "\n")
    check(b"SyntaxError" in err, "compile error: %r" % err)
    out, err = raw.exec_raw("print(2)")
    check(out == b"2\r\n", "after a failed paste: %r" % out)
    # Ctrl-B back to the friendly REPL.
    b.send(b"\x02")
    got = b.expect(b">>> ")
    check(got.startswith(b"\r\n"), "Ctrl-B: %r" % got)


def t_raw_soft_reboot_keeps_raw_mode(b):
    raw = RawRepl(b)
    raw.enter()
    b.send(b"\x04")
    b.expect(b"OK\r\n")
    got = b.expect(b"raw REPL; CTRL-B to exit\r\n>")
    check(b"soft reboot" in got, "raw soft reboot: %r" % got)
    out, err = raw.exec_raw("print(3)")
    check(out == b"3\r\n", "raw after reboot: %r" % out)
    raw.leave()


TERMINAL_TESTS = [
    t_friendly_prompts_and_continuation,
    t_ctrl_c,
    t_editor_redraw_bytes,
    t_history_and_completion,
    t_paste_mode,
    t_input,
    t_raw_repl,
    t_raw_soft_reboot_keeps_raw_mode,
    t_soft_reboot,
]


# ---------------------------------------------------------------------------
# A host tool on pipes

def t_pipes_raw_paste(binary):
    with Board(binary, console="pipes") as b:
        b.expect(b"Press any key to enter the REPL. Use CTRL-D to reload.", timeout=30)
        raw = RawRepl(b)
        raw.enter()
        out, err = raw.exec_paste("print(sum(range(10)))\n")
        check((out, err) == (b"45\r\n", b""), "pipes raw paste: %r" % ((out, err),))
        out, err = raw.exec_raw("import sys\nsys.exit(3)")
        check(err == b"", "SystemExit is not an error: %r" % err)


def t_pipes_end_of_input(binary):
    # Typed lines over a pipe end with "\n"; at the end of input the board
    # switches off by itself.
    with Board(binary, console="pipes") as b:
        b.expect(b"Press any key to enter the REPL. Use CTRL-D to reload.", timeout=30)
        b.send(b"\rprint(6*7)\n")
        b.proc.stdin.close()
        b.expect(b"print(6*7)\r\n42\r\n")
        b.proc.wait(timeout=10)


def t_terminal_session(binary):
    # A person at a terminal: keys reach the editor, the power-off key
    # sequence ends the session.
    with Board(binary, console="terminal") as b:
        b.enter_repl()
        b.send(b"'ab'" + ESC + b"[D\x7fc\r")
        got = b.expect(b">>> ")
        check(b"'ac'" in got.split(b"\n", 1)[-1], "terminal edit: %r" % got)
        b.send(b"\x1dq")
        b.proc.wait(timeout=10)


def main():
    binary = os.path.abspath(sys.argv[1])
    only = sys.argv[3] if len(sys.argv) > 3 and sys.argv[2] == "-k" else None
    failures = 0
    ran = 0
    b = None
    try:
        for t in TERMINAL_TESTS:
            if only and only not in t.__name__:
                continue
            if b is None:
                b = Board(binary)
                b.enter_repl()
            ran += 1
            try:
                t(b)
            except Exception:
                failures += 1
                print("FAIL %s\n%s" % (t.__name__, traceback.format_exc(limit=2)))
                b.close()
                b = None
        for t in (t_pipes_raw_paste, t_pipes_end_of_input, t_terminal_session):
            if only and only not in t.__name__:
                continue
            ran += 1
            try:
                t(binary)
            except Exception:
                failures += 1
                print("FAIL %s\n%s" % (t.__name__, traceback.format_exc(limit=2)))
    finally:
        if b is not None:
            b.close()
    print("%d passed, %d failed" % (ran - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
