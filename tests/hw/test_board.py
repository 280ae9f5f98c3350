"""Programs on `zorvant board` (the supervisor's run loop on a flash image):
the USB data channel read and written from the host side, and interrupts
a program left masked."""
import os
import re
import select
import subprocess
import tempfile
import time
from zvctl import Board


def put_files(binary, flash, files, d):
    for name, text in files.items():
        path = os.path.join(d, name)
        with open(path, "w") as f:
            f.write(text)
        subprocess.run([binary, "drive", "--flash", flash, "put", path, name], check=True, capture_output=True,
                       timeout=30)


DATA_BOOT = "import usb_cdc\nusb_cdc.enable(console=True, data=True)\n"
DATA_CODE = r'''
import usb_cdc
d = usb_cdc.data
print("data", d is not None, d.timeout, d.in_waiting, d.out_waiting)
for bad in (float("nan"), float("inf"), -float("inf")):
    try:
        d.timeout = bad
    except ValueError:
        print("refused", bad)
d.timeout = 0
print("nothing yet", d.read(10))
d.timeout = 5
d.write(b"hello host\n")
print("got", d.readline())
'''


def test_usb_data_channel_from_the_host(binary):
    with tempfile.TemporaryDirectory() as d:
        flash = os.path.join(d, "flash.img")
        put_files(binary, flash, {"boot.py": DATA_BOOT, "code.py": DATA_CODE}, d)
        with Board(binary, '[usb_data]\nmode = "pty"\n', "", command="board", workdir=d,
                   command_args=["--flash", flash, "--console", "pipes"]) as b:
            m = None
            deadline = time.monotonic() + 10
            while m is None and time.monotonic() < deadline:
                m = re.search(r"usb_cdc.data on (\S+)", b.stderr_text())
                time.sleep(0.02)
            assert m, b.stderr_text()
            fd = os.open(m.group(1), os.O_RDWR | os.O_NOCTTY)
            try:
                b.expect("nothing yet b''")
                got = b""
                while not got.endswith(b"\n"):
                    r, _, _ = select.select([fd], [], [], 5)
                    assert r, got
                    got += os.read(fd, 100)
                assert got == b"hello host\n"
                os.write(fd, b"hi board\n")
                b.expect("got b'hi board\\n'")
                b.expect("Code done running")
            finally:
                os.close(fd)
            b.proc.kill()
        out = b.output
        assert "data True None 0 0" in out, out
        assert "refused nan" in out and "refused inf" in out and "refused -inf" in out, out


MASKED = r'''
import microcontroller
nvm = microcontroller.nvm
if nvm[0] != 1:
    nvm[0] = 1
    microcontroller.disable_interrupts()
    microcontroller.disable_interrupts()
    microcontroller.enable_interrupts()
    print("left masked")
else:
    nvm[0] = 0
    print("spinning")
    while True:
        pass
'''


def test_interrupts_left_masked_are_restored(binary):
    with tempfile.TemporaryDirectory() as d:
        flash = os.path.join(d, "flash.img")
        put_files(binary, flash, {"code.py": MASKED}, d)
        with Board(binary, "", "", command="board", workdir=d,
                   command_args=["--flash", flash, "--console", "pipes"]) as b:
            b.expect("left masked")
            b.expect("Code done running")
            b.send(b"\x04")   # Ctrl-D: run again
            b.expect("spinning")
            # The next program never waits: only an unmasked receive
            # interrupt can deliver its Ctrl-C.
            b.send(b"\x03")
            b.expect("KeyboardInterrupt", timeout=5)
            b.proc.kill()


SD_LEFT_OPEN = r'''
import board, sdcardio, storage
sd = sdcardio.SDCard(board.SPI(), board.GP17)
storage.mount(storage.VfsFat(sd), "/sd")
f = open("/sd/left.txt", "w")
f.write("still open when the program ended\n" * 100)
print("leaving it open")
'''


def test_files_left_open_on_an_sd_card(binary):
    from test_sd import make_fat32, fsck, mtype
    with tempfile.TemporaryDirectory() as d:
        flash = os.path.join(d, "flash.img")
        put_files(binary, flash, {"code.py": SD_LEFT_OPEN}, d)
        make_fat32(os.path.join(d, "card.img"))
        devices = '[[sdcard]]\nname = "sd"\ncs = "GP17"\nimage = "card.img"\n'
        with Board(binary, devices, "", command="board", workdir=d,
                   command_args=["--flash", flash, "--console", "pipes"]) as b:
            b.expect("leaving it open")
            b.expect("Press any key")   # printed once the run was cleaned up
            b.proc.kill()
        img = os.path.join(d, "card.img")
        fsck(img)
        assert mtype(img, "left.txt") == b"still open when the program ended\n" * 100
