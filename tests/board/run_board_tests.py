"""System tests of the board's start-up: the drive made on a blank flash,
boot.py and boot_out.txt, the program files and their precedence, the
next-program record, safe mode with its texts and LED patterns, the
settings file, and the console over pipes and a pseudo-terminal.

usage: run_board_tests.py ZORVANT [-k NAME]
"""
import os
import subprocess
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (Board, READY, Timeout, drive_delete, drive_files, drive_read, drive_write,  # noqa: E402
                     fsck, PARTITION_OFFSET, PARTITION_SIZE)

DEFAULT_ENTRIES = sorted([
    "/.fseventsd/", "/.fseventsd/no_log", "/.metadata_never_index", "/.Trashes", "/.Trash-1000",
    "/sd/", "/sd/placeholder.txt", "/settings.toml", "/code.py", "/lib/",
])
SAFE_MODE_HEADING = b"\nYou are in safe mode because:\n"
SAFE_MODE_TAIL = b"\nPress reset to exit safe mode.\n"


def check(cond, what):
    if not cond:
        raise AssertionError(what)


def boot(binary, **kw):
    return Board(binary, **kw)


class Image:
    """A flash image that outlives several boots (a directory of its own)."""

    def __init__(self, binary, formatted=True):
        import tempfile
        self._dir = tempfile.TemporaryDirectory(prefix="zv-image-")
        self.path = os.path.join(self._dir.name, "flash.img")
        if formatted:
            with Board(binary, flash=self.path) as b:
                b.end_input()
                b.finish()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self._dir.cleanup()


# ---------------------------------------------------------------------------

def t_blank_flash_becomes_the_drive(binary):
    with boot(binary) as b:
        b.end_input()
        out, _, status = b.finish()
        check(status == 0, "status %r" % status)
        entries, label = drive_files(b.flash)
        check(entries == DEFAULT_ENTRIES, "entries %r" % entries)
        check(label.strip() == "Volume label is ZORVANTIX", "label %r" % label)
        check(drive_read(b.flash, "/code.py") == b'print("Hello World!")\n', "code.py")
        check(drive_read(b.flash, "/sd/placeholder.txt") ==
              b"SD cards mounted at /sd will hide this file from Python.\n", "placeholder")
        check(drive_read(b.flash, "/settings.toml") == b"", "settings.toml")
        rc, report = fsck(b.flash)
        check(rc == 0, "fsck: %s" % report)
        check(b"code.py output:\n\x1b]0;\xf0\x9f\x90\x8dcode.py | 0.1.0\x1b\\Hello World!\r\n"
              b"\x1b]0;\xf0\x9f\x90\x8dDone | 0.1.0\x1b\\\nCode done running.\n" in out, "first run: %r" % out[-300:])


def t_program_output_and_waiting_texts(binary):
    # The exact bytes around a program run, up to the press-any-key line.
    with boot(binary) as b:
        before = b.expect(READY)
        check(before.startswith(b"\r\nAuto-reload is on. Simply save files over USB to run them or enter REPL "
                                b"to disable.\n\x1b[2K\x1b[0Gcode.py output:\n"), "start: %r" % before[:200])
        check(b"\x1b]0;\xf0\x9f\x90\x8dcode.py | " in before, "status line while running: %r" % before)
        check(before.endswith(b"\nCode done running.\n\r\n"), "end: %r" % before[-80:])


def t_pipes_power_off_after_the_run(binary):
    # A closed input switches the board off once the current run is over.
    with boot(binary) as b:
        b.end_input()
        out, _, status = b.finish()
        check(status == 0 and out.endswith(READY), "status %r, %r" % (status, out[-100:]))
    with boot(binary) as b:
        b.expect(READY)
        b.send(b"\rprint(6*7)\r")
        b.end_input()
        out, _, status = b.finish()
        check(status == 0, "status %r" % status)
        check(b"print(6*7)\r\n42\r\n>>> " in out, "REPL over pipes: %r" % out[-200:])


def t_ctrl_d_reruns_the_program(binary):
    with boot(binary) as b:
        b.expect(READY)
        b.send(b"\x04")
        got = b.expect(READY)
        check(b"soft reboot\n" in got and b"Hello World!" in got, "%r" % got)
        b.send(b"\r")
        b.expect(b">>> ")
        out = b.repl("import supervisor; print(supervisor.runtime.run_reason)")
        check(out == b"supervisor.RunReason.REPL_RELOAD\r\n", "%r" % out)


def t_safe_mode_on_held_boot_button(binary):
    with Image(binary) as img, boot(binary, flash=img.path, extra=["--boot-button", "held"]) as b:
        got = b.expect(READY)
        check(b"Auto-reload is off.\nRunning in safe mode! Not running saved code.\n" + SAFE_MODE_HEADING +
              b"You pressed the boot button or reset during start-up.\n" + SAFE_MODE_TAIL in got, "%r" % got)
        check(b"Hello World!" not in got, "the program ran in safe mode")
        # The waiting loop: three blinks of 100 ms in 400 ms slots, 5 s dark.
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            ev = b.led_events()
            if sum(1 for e in ev if e and e[1]) >= 8:
                break
            time.sleep(0.02)
        ev = [e for e in b.led_events() if e is not None]
        # The window ends at once: one short light at 0 ms.
        check(ev[0] == (0, True) and ev[1][1] is False, "window %r" % ev[:4])
        ons = [t for t, lit in ev[2:] if lit]
        offs = [t for t, lit in ev[2:] if not lit]
        t0 = ons[0]
        want_on = [t0, t0 + 400, t0 + 800, t0 + 6200, t0 + 6600, t0 + 7000]
        check(ons[:6] == want_on, "blink starts %r, want %r" % (ons[:6], want_on))
        check(offs[:3] == [t0 + 100, t0 + 500, t0 + 900], "blink ends %r" % offs[:3])
        out = b.send(b"\r") or b.expect(b">>> ")
        out = b.repl("import supervisor; print(supervisor.runtime.autoreload)")
        check(out == b"False\r\n", "autoreload in safe mode: %r" % out)


def t_startup_window_blinks_four_times(binary):
    with boot(binary) as b:
        b.expect(READY)
        ev = [e for e in b.led_events() if e is not None]
        window = ev[:8]
        check(window == [(0, True), (125, False), (250, True), (375, False), (500, True), (625, False),
                         (750, True), (875, False)], "window %r" % window)
        # Then the program's end: one blink, 5 s dark.
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and sum(1 for e in b.led_events() if e and e[1]) < 7:
            time.sleep(0.02)
        ev = [e for e in b.led_events() if e is not None][8:]
        ons = [t for t, lit in ev if lit]
        offs = [t for t, lit in ev if not lit]
        check(ons[1] - ons[0] == 5400 and ons[2] - ons[1] == 5400, "done blinks %r" % ons[:3])
        check(offs[0] - ons[0] == 100, "blink length %r %r" % (ons[:1], offs[:1]))


def t_safe_mode_without_a_drive(binary):
    # A flash whose partition cannot be opened: no drive, safe mode, yet the
    # REPL works without files.
    with boot(binary, env={"ZV_FLASH_FAIL_OPEN": "1"}) as b:
        got = b.expect(READY)
        check(SAFE_MODE_HEADING + b"The internal drive could not be mounted or created.\n" + SAFE_MODE_TAIL in got,
              "%r" % got)
        b.send(b"\r")
        b.expect(b">>> ")
        out = b.repl("print(6*7)")
        check(out == b"42\r\n", "%r" % out)


def t_safe_mode_keeps_a_blank_flash_blank(binary):
    with boot(binary, extra=["--boot-button", "held"]) as b:
        got = b.expect(READY)
        check(b"The internal drive could not be mounted or created.\n" in got, "%r" % got)
        with open(b.flash, "rb") as f:
            f.seek(PARTITION_OFFSET)
            check(f.read(PARTITION_SIZE) == b"\xff" * PARTITION_SIZE, "the blank flash was written")


def t_reset_keeps_the_safe_mode_request(binary):
    # microcontroller.reset() restarts the process on the same console; a
    # safe-mode request survives it once.
    with boot(binary) as b:
        b.expect(READY)
        b.send(b"\r")
        b.expect(b">>> ")
        b.send(b"import microcontroller\r")
        b.expect(b">>> ")
        b.send(b"microcontroller.on_next_reset(microcontroller.RunMode.SAFE_MODE)\r")
        b.expect(b">>> ")
        b.send(b"microcontroller.reset()\r")
        got = b.expect(READY)
        check(SAFE_MODE_HEADING + b"The program asked for safe mode before the reset.\n" in got, "%r" % got[-400:])
        b.send(b"\r")
        b.expect(b">>> ")
        b.send(b"import microcontroller; microcontroller.reset()\r")
        got = b.expect(READY)
        check(b"safe mode" not in got and b"Hello World!" in got, "second reset: %r" % got[-300:])
        check(b.led_events().count(None) == 2, "reset markers %r" % b.led_events())


def t_pty_console(binary):
    with boot(binary, console="pty") as b:
        b.expect(READY)
        b.send(b"\r")
        b.expect(b">>> ")
        out = b.repl("print('pty', 1 + 1)")
        check(out == b"pty 2\r\n", "%r" % out)


TESTS = [
    t_blank_flash_becomes_the_drive,
    t_program_output_and_waiting_texts,
    t_pipes_power_off_after_the_run,
    t_ctrl_d_reruns_the_program,
    t_safe_mode_on_held_boot_button,
    t_startup_window_blinks_four_times,
    t_safe_mode_without_a_drive,
    t_safe_mode_keeps_a_blank_flash_blank,
    t_reset_keeps_the_safe_mode_request,
    t_pty_console,
]


def main():
    binary = os.path.abspath(sys.argv[1])
    only = sys.argv[3] if len(sys.argv) > 3 and sys.argv[2] == "-k" else None
    failures = 0
    ran = 0
    for t in TESTS:
        if only and only not in t.__name__:
            continue
        ran += 1
        start = time.monotonic()
        try:
            t(binary)
            print("ok   %s (%.1fs)" % (t.__name__, time.monotonic() - start))
        except Exception:
            failures += 1
            print("FAIL %s\n%s" % (t.__name__, traceback.format_exc(limit=3)))
    print("%d passed, %d failed" % (ran - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
