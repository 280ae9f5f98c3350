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
        # boot_out.txt is written at every boot where it would change.
        check(entries == sorted(DEFAULT_ENTRIES + ["/boot_out.txt"]), "entries %r" % entries)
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
        # The window ends at once: a light put out in the same millisecond.
        check(ev[0][1] is True and ev[1] == (ev[0][0], False), "window %r" % ev[:4])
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
        t0 = ev[0][0]
        window = [(t - t0, lit) for t, lit in ev[:8]]
        # the window opens at once after power-on: a few board milliseconds
        # late on a loaded machine or in the sanitizer build, where a stall
        # in start-up would show far beyond this bound
        check(t0 <= 25 and window == [(0, True), (125, False), (250, True), (375, False), (500, True),
                                     (625, False), (750, True), (875, False)], "window %r" % ev[:8])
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


def vm_sizes(log_path):
    """(Python stack, heap) of every VM start, from the kernel log."""
    import re
    with open(log_path) as f:
        return [(int(a), int(b)) for a, b in re.findall(r"VM start: Python stack (\d+) bytes, heap (\d+) bytes",
                                                        f.read())]


def run_once(binary, image, keys=b"", extra=(), env=None):
    """Boots on image, types keys, ends the input; returns (output, stderr)."""
    with boot(binary, flash=image, extra=extra, env=env) as b:
        if keys:
            b.expect(READY)
            b.send(keys)
        b.end_input()
        out, err, status = b.finish()
        check(status == 0, "status %r: %r" % (status, out[-300:]))
        return b.seen, err


def program_section(out):
    """The first run's bytes from the file name to "Code done running."."""
    i = out.index(b"\x1b[2K\x1b[0G")
    j = out.index(b"\nCode done running.\n", i)
    return out[i + 8:j + len(b"\nCode done running.\n")]


def t_program_precedence(binary):
    # (files on the drive) -> the one that runs, and whether the warning follows.
    cases = [
        (["code.py", "main.py"], "code.py", False),
        (["code.txt", "code.py"], "code.txt", False),
        (["main.py", "main.txt"], "main.py", False),
        (["main.txt"], "main.txt", False),
        (["code.py.txt"], "code.py.txt", True),
        (["main.py.py", "code.txt.py"], "code.txt.py", True),
    ]
    with Image(binary) as img:
        drive_delete(img.path, "/code.py")
        present = []
        for files, runs, warned in cases:
            for f in present:
                drive_delete(img.path, "/" + f)
            for f in files:
                drive_write(img.path, "/" + f, ("print('ran', %r)\n" % f).encode())
            present = files
            out, _ = run_once(binary, img.path)
            sec = program_section(out)
            check(sec.startswith(runs.encode() + b" output:\n"), "%r: %r" % (files, sec[:60]))
            check(("ran %s\r\n" % runs).encode() in sec, "%r ran %r" % (files, sec))
            warning = b"WARNING: Your code filename has two extensions\n"
            check(sec.endswith(warning + b"\nCode done running.\n") == warned, "%r warning: %r" % (files, sec[-90:]))
        for f in present:
            drive_delete(img.path, "/" + f)
        out, _ = run_once(binary, img.path)
        check(b" output:" not in out and b"\nCode done running.\n" in out, "no program: %r" % out)


def t_boot_out(binary):
    with Image(binary) as img:
        drive_write(img.path, "/boot.py", b"print('from boot.py')\n")
        out, _ = run_once(binary, img.path)
        check(b"from boot.py" not in out, "boot.py output reached the console")
        text = drive_read(img.path, "/boot_out.txt")
        lines = text.split(b"\n")
        check(lines[0].startswith(b"Tolvik Zorvant 0.1.0 on ") and
              lines[0].endswith(b"; Raspberry Pi Pico with rp2040"), "banner %r" % lines[0])
        check(lines[1] == b"Board ID:raspberrypi_rpi_pico_zephyr", "board id %r" % lines[1])
        check(lines[2].startswith(b"UID:") and len(lines[2]) == 4 + 64 and
              all(c in b"0123456789ABCDEF" for c in lines[2][4:]), "uid %r" % lines[2])
        check(lines[3:] == [b"boot.py output:", b"from boot.py", b""], "rest %r" % lines[3:])
        # Unchanged output: the file (and the whole image) stays as it is.
        with open(img.path, "rb") as f:
            before = f.read()
        run_once(binary, img.path)
        with open(img.path, "rb") as f:
            check(f.read() == before, "an unchanged boot_out.txt was written again")
        # Long output is cut at 512 bytes with a note.
        drive_write(img.path, "/boot.py", b"for i in range(100):\n    print('line', i)\n")
        run_once(binary, img.path)
        text = drive_read(img.path, "/boot_out.txt")
        check(len(text) <= 512 and text.endswith(b"[truncated due to length]\n"), "long: %d %r" % (
            len(text), text[-60:]))
        check(len(text) == 512 - 26 + 26, "cut length %d" % len(text))
        # boot.py may write the drive; the program may not.
        drive_write(img.path, "/boot.py", b"open('/from_boot.txt', 'w').write('b')\n")
        drive_write(img.path, "/code.py", b"import os\ntry:\n    open('/x', 'w')\nexcept OSError as e:\n"
                                          b"    print('code.py', e.args[0])\n")
        out, _ = run_once(binary, img.path)
        check(drive_read(img.path, "/from_boot.txt") == b"b", "boot.py could not write")
        check(b"code.py 30\r\n" in out, "code.py wrote: %r" % out)


def t_settings_sizes_and_getenv(binary):
    settings = (b'ZORVANTIX_HEAP_START_SIZE = 0x4000\n'
                b'ZORVANTIX_PYSTACK_SIZE = 4096  # bytes\n'
                b'NUMBER = 12\n'
                b'TEXT = "caf\\u00e9 \\"q\\" \\t" # comment\n'
                b'SURROGATE = "\\ud800"\n'
                b'BIG = "\\U00110000"\n'
                b'NUL = "a\\u0000b"\n'
                b'TRAILING = "x" y\n'
                b'EMPTY =\n'
                b'BARE = some words   # comment\n'
                b'RAW = "\xff"\n'
                b'[section]\n'
                b'HIDDEN = 1\n')
    code = (b"import os, supervisor\n"
            b"for k in ('NUMBER', 'TEXT', 'SURROGATE', 'BIG', 'NUL', 'TRAILING', 'EMPTY', 'BARE', 'RAW',\n"
            b"          'HIDDEN', 'MISSING'):\n"
            b"    print(k, repr(os.getenv(k, 5)))\n"
            b"print(repr(supervisor.get_setting('NUMBER', 0)), repr(supervisor.get_setting('MISSING', 7)))\n"
            b"try:\n    supervisor.get_setting('BIG', 0)\nexcept ValueError as e:\n    print('ValueError', e)\n")
    with Image(binary) as img:
        drive_write(img.path, "/settings.toml", settings)
        drive_write(img.path, "/code.py", code)
        log = os.path.join(os.path.dirname(img.path), "kernel.log")
        out, _ = run_once(binary, img.path, extra=["--log", log])
        check(vm_sizes(log)[-1] == (4096, 16384), "sizes %r" % vm_sizes(log))
        sec = program_section(out).replace(b"\r\n", b"\n")
        want = [b"NUMBER '12'", b"TEXT 'caf\xc3\xa9 \"q\" \\t'", b"SURROGATE 5", b"BIG 5",
                b"NUL 5", b"TRAILING 5", b"EMPTY 5", b"BARE 'some words'", b"RAW 5", b"HIDDEN 5",
                b"MISSING 5", b"12 7", b"ValueError Invalid value"]
        for w in want:
            check(w + b"\n" in sec, "%r not in %r" % (w, sec))
        # Settings the memory cannot use: a bad value is explained on the
        # console, a size too small on the kernel log; both use the default.
        drive_write(img.path, "/settings.toml", b"ZORVANTIX_HEAP_START_SIZE = 16 kB\nZORVANTIX_PYSTACK_SIZE = 100\n")
        os.unlink(log)
        out, err = run_once(binary, img.path, extra=["--log", log])
        check(b"An error occurred while retrieving 'ZORVANTIX_HEAP_START_SIZE':\nInvalid format\n" in out,
              "no diagnostic: %r" % out[:300])
        check(set(vm_sizes(log)) == {(2048, 8192)}, "defaults %r" % vm_sizes(log))
        check("ZORVANTIX_PYSTACK_SIZE = 100 is unusable" in open(log).read(), "no kernel-log diagnostic")
        # Misaligned sizes fall back as well; safe mode ignores the settings.
        drive_write(img.path, "/settings.toml", b"ZORVANTIX_HEAP_START_SIZE = 10001\nZORVANTIX_PYSTACK_SIZE = 4096\n")
        os.unlink(log)
        run_once(binary, img.path, extra=["--log", log])
        check(set(vm_sizes(log)) == {(4096, 8192)}, "misaligned %r" % vm_sizes(log))
        # A number too long for the reader's buffer is an internal error.
        drive_write(img.path, "/settings.toml", b"ZORVANTIX_PYSTACK_SIZE = 0000000000000000004096\n")
        os.unlink(log)
        out, _ = run_once(binary, img.path, extra=["--log", log])
        check(b"An error occurred while retrieving 'ZORVANTIX_PYSTACK_SIZE':\nInternal error\n" in out, "%r" % out)
        check(set(vm_sizes(log)) == {(2048, 8192)}, "too long %r" % vm_sizes(log))
        os.unlink(log)
        run_once(binary, img.path, keys=b"\r", extra=["--log", log, "--boot-button", "held"])
        check(set(vm_sizes(log)) == {(2048, 8192)}, "safe mode %r" % vm_sizes(log))


def t_next_code_file(binary):
    code = (b"import supervisor\n"
            b"print('code.py', supervisor.runtime.run_reason)\n"
            b"supervisor.set_next_code_file('other.py', sticky_on_success=%s)\n"
            b"supervisor.reload()\n")
    other = b"import supervisor\nprint('other.py', supervisor.runtime.run_reason)\n"
    for sticky in (False, True):
        with Image(binary) as img:
            drive_write(img.path, "/code.py", code % (b"True" if sticky else b"False"))
            drive_write(img.path, "/other.py", other)
            # Ctrl-D twice: the program list runs again each time.
            out, _ = run_once(binary, img.path, keys=b"\x04\x04")
            import re
            runs = re.findall(rb"(?:code|other)\.py supervisor\.RunReason\.[A-Z_]+", out)
            first = [b"code.py supervisor.RunReason.STARTUP", b"other.py supervisor.RunReason.SUPERVISOR_RELOAD"]
            if sticky:
                want = first + [b"other.py supervisor.RunReason.REPL_RELOAD"] * 2
            else:
                want = first + [b"code.py supervisor.RunReason.REPL_RELOAD",
                                b"other.py supervisor.RunReason.SUPERVISOR_RELOAD"]
            check(runs[:len(want)] == want, "sticky=%r: %r" % (sticky, runs))
    with Image(binary) as img:
        drive_write(img.path, "/code.py", b"import supervisor\n"
                    b"for args in (('nope.py',), ('code.py',), (3,)):\n"
                    b"    try:\n        supervisor.set_next_code_file(*args, working_directory='/nodir')\n"
                    b"    except Exception as e:\n        print(type(e).__name__, e)\n"
                    b"supervisor.set_next_code_file(None)\n")
        out, _ = run_once(binary, img.path)
        sec = program_section(out)
        check(b"ValueError File not found\r\nValueError Invalid working_directory\r\n"
              b"TypeError filename must be of type str or None, not int\r\n" in sec, "%r" % sec)


def t_traceback_and_status_after_an_error(binary):
    with Image(binary) as img:
        drive_write(img.path, "/code.py", b"E = type('A\\x1bB\\x07C', (Exception,), {})\nraise E('boom')\n")
        with boot(binary, flash=img.path) as b:
            got = b.expect(READY)
            # The title names the place; control bytes of the name are left out.
            check(b"\x1b]0;\xf0\x9f\x90\x8d2@code.py ABC | 0.1.0\x1b\\" in got, "%r" % got)
            # Two red blinks.
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and sum(1 for e in b.led_events() if e and e[1]) < 8:
                time.sleep(0.02)
            ev = [e for e in b.led_events() if e is not None][8:]
            ons = [t for t, lit in ev if lit]
            check(ons[1] - ons[0] == 400 and ons[2] - ons[1] == 5400, "error blinks %r" % ons[:4])
            b.send(b"\r")
            b.expect(b">>> ")
            out = b.repl("import supervisor; print(supervisor.get_previous_traceback())")
            check(out == b"Traceback (most recent call last):\r\n  File \"code.py\", line 2, in <module>\r\n"
                         b"A\x1bB\x07C: boom\r\n\r\n", "%r" % out)
    with Image(binary) as img:
        # Ctrl-C is not an error: green, one blink; reload_on_error does not restart it.
        drive_write(img.path, "/code.py", b"import supervisor\n"
                    b"supervisor.set_next_code_file('code.py', reload_on_error=True)\n"
                    b"print('started')\nwhile True:\n    pass\n")
        with boot(binary, flash=img.path) as b:
            b.expect(b"started\r\n")
            b.send(b"\x03")
            got = b.expect(READY)
            check(b"KeyboardInterrupt" in got, "%r" % got)
            b.send(b"\r")
            b.expect(b">>> ")


def t_end_of_run_cleanup(binary):
    # What a program leaves behind does not outlive its run: a file left open
    # is written out, interrupts it disabled are enabled again (the console
    # still answers), and the drive it unmounted is the root again.
    with Image(binary) as img:
        drive_write(img.path, "/code.py", b"import storage, microcontroller\n"
                    b"storage.remount('/', readonly=False)\n"
                    b"f = open('/left_open.txt', 'w')\nf.write('kept' * 300)\n"
                    b"storage.umount('/')\n"
                    b"microcontroller.disable_interrupts()\nmicrocontroller.disable_interrupts()\n")
        with boot(binary, flash=img.path) as b:
            b.expect(READY)
            b.send(b"\r")
            b.expect(b">>> ")
            out = b.repl("import os; print('left_open.txt' in os.listdir('/'), os.getcwd())")
            check(out == b"True /\r\n", "%r" % out)
            out = b.repl("print(len(open('/left_open.txt').read()))")
            check(out == b"1200\r\n", "%r" % out)
            # A busy loop still takes Ctrl-C: the receive interrupt is not masked.
            b.send(b"while True: pass\r\r")
            b.expect(b"... \r\n")
            time.sleep(0.2)
            b.send(b"\x03")
            got = b.expect(b">>> ", timeout=5)
            check(b"KeyboardInterrupt" in got, "%r" % got)
        check(drive_read(img.path, "/left_open.txt") == b"kept" * 300, "not on the image")


def t_auto_reload(binary):
    # A host that writes a program over USB stops the running one at once;
    # the new one starts about 750 ms after the host's last write, whether
    # the old one was running or the board was waiting.
    import tempfile
    with Image(binary) as img, tempfile.TemporaryDirectory(prefix="zv-host-") as host:
        drive_write(img.path, "/code.py", b"import time\nprint('running')\nwhile True:\n    time.sleep(0.01)\n")
        with boot(binary, flash=img.path, clock="real") as b:
            b.expect(b"running\r\n")
            for version in (2, 3):
                src = os.path.join(host, "new.py")
                with open(src, "w") as f:
                    f.write("print('version', %d)\n" % version)
                subprocess.run([binary, "drive", "--flash", img.path, "put", src, "/code.py"], check=True,
                               capture_output=True, timeout=30)
                done = time.monotonic()
                got = b.expect(b"version %d\r\n" % version, timeout=10)
                delay = time.monotonic() - done
                if version == 2:
                    check(b"\nCode stopped by auto-reload. Reloading soon.\n" in got, "%r" % got)
                check(b"soft reboot\n" in got, "%r" % got)
                check(0.5 < delay < 2.5, "version %d after %.2f s" % (version, delay))
                b.expect(READY)


def t_terminal_raw_mode_and_power_key(binary):
    # On a terminal the board takes raw keys, and Ctrl-] q switches it off
    # and gives the terminal back as it was.
    import select
    import termios
    with Image(binary) as img:
        master, slave = os.openpty()
        try:
            before = termios.tcgetattr(slave)
            proc = subprocess.Popen([binary, "--clock", "auto", "board", "--flash", img.path], stdin=slave,
                                    stdout=slave, stderr=subprocess.DEVNULL, start_new_session=True)
            buf = b""
            deadline = time.monotonic() + 20
            while READY.replace(b"\n", b"\r\n") not in buf and time.monotonic() < deadline:
                if select.select([master], [], [], 0.5)[0]:
                    buf += os.read(master, 4096)
            check(READY.replace(b"\n", b"\r\n") in buf, "no prompt on the terminal: %r" % buf[-200:])
            during = termios.tcgetattr(slave)
            check(not during[3] & (termios.ICANON | termios.ECHO | termios.ISIG), "not raw: %r" % during[3])
            os.write(master, b"\x1dq")
            check(proc.wait(timeout=10) == 0, "status %r" % proc.returncode)
            check(termios.tcgetattr(slave) == before, "terminal not restored")
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            os.close(master)
            os.close(slave)


def t_output_never_stops_the_board(binary):
    # Nobody reads the console: after a bounded wait the output is dropped
    # and the program still runs to its end (the LED shows it finished).
    with Image(binary) as img:
        drive_write(img.path, "/code.py", b"for i in range(4000):\n    print('x' * 60, i)\n")
        with boot(binary, flash=img.path) as b:
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline:
                ev = [e for e in b.led_events() if e is not None]
                if len(ev) > 8 and ev[8][1]:
                    break
                time.sleep(0.05)
            ev = [e for e in b.led_events() if e is not None]
            check(len(ev) > 8 and ev[8][1], "the program never ended: %r" % ev)


def t_receive_queue_and_status_bar_switch(binary):
    # The console's receive queue holds two raw-paste windows (256 bytes);
    # what comes beyond while nobody reads is dropped.  With
    # status_bar.console off no title reaches the console.
    with Image(binary) as img:
        drive_write(img.path, "/code.py", b"import time, supervisor\nprint('ready')\ntime.sleep(1)\n"
                    b"n = supervisor.runtime.serial_bytes_available\n"
                    b"import sys\nsys.stdin.read(n)\nprint('avail', n)\n"
                    b"supervisor.status_bar.console = False\n")
        with boot(binary, flash=img.path, console="pty", clock="real") as b:
            b.expect(b"ready\r\n")
            b.send(b"a" * 300)
            got = b.expect(READY)
            check(b"avail 256\r\n" in got, "%r" % got)
            b.send(b"\x04")
            got = b.expect(READY)
            check(b"soft reboot" in got and b"\x1b]0;" not in got, "title with the console switch off: %r" % got)


def t_supervisor_module(binary):
    code = b"""import supervisor, os
r = supervisor.runtime
print(r.run_reason, r.usb_connected, r.serial_connected, r.serial_bytes_available, r.autoreload)
print(supervisor.RunReason.AUTO_RELOAD, supervisor.SafeModeReason)
for attr, value in (('safe_mode_reason', None), ('ble_workflow', True), ('rgb_status_brightness', 256)):
    try:
        if value is None:
            getattr(r, attr)
        else:
            setattr(r, attr, value)
    except Exception as e:
        print(attr, type(e).__name__, e)
r.rgb_status_brightness = 10
print(r.rgb_status_brightness, r.ble_workflow)
r.autoreload = False
print(r.autoreload)
for k in ('T', 'F', 'FL', 'NEG', 'INF', 'HEX', 'S'):
    print(k, repr(supervisor.get_setting(k, None)))
print(supervisor.ticks_ms() > (1 << 29) - 65536 - 10)
supervisor.set_next_code_file('prog.py', working_directory='/lib')
supervisor.reload()
"""
    with Image(binary) as img:
        drive_write(img.path, "/settings.toml", b'T = true\nF = false\nFL = 1.5\nNEG = -0.25\nINF = -inf\n'
                    b'HEX = 0x10\nS = "text"\n')
        drive_write(img.path, "/code.py", code)
        drive_write(img.path, "/prog.py", b"print('the one in /')\n")
        # The name is found from the working directory.
        drive_write(img.path, "/lib/prog.py", b"import os\nprint('cwd', os.getcwd())\n")
        out, _ = run_once(binary, img.path)
        sec = program_section(out).replace(b"\r\n", b"\n")
        want = (b"supervisor.RunReason.STARTUP False True 0 True\n"
                b"supervisor.RunReason.AUTO_RELOAD None\n"
                b"safe_mode_reason NotImplementedError \n"
                b"ble_workflow NotImplementedError \n"
                b"rgb_status_brightness ValueError brightness must be 0-255\n"
                b"255 False\nFalse\n"
                b"T True\nF False\nFL 1.5\nNEG -0.25\nINF -inf\nHEX 16\nS 'text'\nTrue\n")
        check(want in sec, "%r" % sec)
        check(b"prog.py output:\n" in out and b"cwd /lib\r\n" in out, "%r" % out[-300:])
        # Turning auto-reload off holds across runs.
        check(b"Auto-reload is off.\n" in out.split(b"soft reboot\n", 1)[1], "%r" % out[-400:])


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
    t_program_precedence,
    t_boot_out,
    t_settings_sizes_and_getenv,
    t_next_code_file,
    t_traceback_and_status_after_an_error,
    t_end_of_run_cleanup,
    t_auto_reload,
    t_terminal_raw_mode_and_power_key,
    t_output_never_stops_the_board,
    t_receive_queue_and_status_bar_switch,
    t_supervisor_module,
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
