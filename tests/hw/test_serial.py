"""The board UART (loopback and a pty read and written from the host side),
usb_cdc's attributes, and NVM surviving a reset."""
import os
import re
import select
import tempfile
import time
from zvctl import Board

LOOPBACK = r'''
import board, busio
u = board.UART()
print(u is board.UART(), u.timeout, u.baudrate)
u.timeout = 0
print("empty", u.read(10), u.in_waiting)
u.write(b"hello\nworld")
print(u.in_waiting, u.readline(), u.read(3), u.read(10))
u.write(b"abc")
u.reset_input_buffer()
print("reset", u.in_waiting)
u.timeout = 0.05
print("timed", u.read(1))
for bad in ("u.baudrate = 0", "u.baudrate = -9600", "u.baudrate = 10**7", "u.timeout = float('nan')",
            "u.timeout = float('inf')", "busio.UART(board.GP0, board.GP1, baudrate=0)",
            "busio.UART(board.GP0, board.GP1)"):
    try:
        exec(bad)
        print(bad, "accepted")
    except Exception as e:
        print(type(e).__name__, e)
u.baudrate = 9600
u.timeout = None
print(u.baudrate, u.timeout)
'''


def test_uart_loopback(binary):
    with Board(binary, '[uart]\nmode = "loopback"\n', LOOPBACK) as b:
        assert b.wait() == 0
    lines = b.output.splitlines()
    assert lines[:6] == [
        "True None 115200",
        "empty b'' 0",
        "11 b'hello\\n' b'wor' b'ld'",
        "reset 0",
        "timed b''",
        "ValueError baudrate must be >= 1",
    ], lines
    assert lines[6] == "ValueError baudrate must be >= 1"
    assert lines[7] == "ValueError Invalid baudrate"
    assert lines[8].startswith("ValueError timeout must be a finite")
    assert lines[9].startswith("ValueError timeout must be a finite")
    assert lines[10] == "ValueError baudrate must be >= 1"
    assert lines[11] == "NotImplementedError "
    assert lines[12] == "9600 None"


PTY = r'''
import board
u = board.UART()
u.write(b"ping from board\n")
print("sent")
line = u.readline()
print("got", line)
u.timeout = 0.2
print("more", u.read(100))
u.timeout = None
print("waiting")
try:
    while True:
        u.read(1)
except KeyboardInterrupt:
    print("interrupted, left:", u.in_waiting)
'''


def test_uart_pty_from_the_host(binary):
    with Board(binary, '[uart]\nmode = "pty"\n', PTY) as b:
        m = None
        deadline = time.monotonic() + 10
        while m is None and time.monotonic() < deadline:
            m = re.search(r"UART0 on (\S+)", b.stderr_text())
            time.sleep(0.02)
        assert m, b.stderr_text()
        fd = os.open(m.group(1), os.O_RDWR | os.O_NOCTTY)
        try:
            b.expect("sent")
            got = b""
            while not got.endswith(b"\n"):
                r, _, _ = select.select([fd], [], [], 5)
                assert r, got
                got += os.read(fd, 100)
            assert got == b"ping from board\n"
            os.write(fd, b"pong\x00\xff\r\nrest")
            b.expect("waiting")
            # The interrupt character empties the queue and stops the program's read.
            os.write(fd, b"xyz\x03")
            b.expect("interrupted, left: 0")
            assert b.wait() == 0
        finally:
            os.close(fd)
    assert "got b'pong\\x00\\xff\\r\\n'" in b.output and "more b'rest'" in b.output, b.output


USB_CDC = r'''
import usb_cdc
print(usb_cdc.data)
usb_cdc.enable(console=True, data=True)
usb_cdc.disable()
usb_cdc.enable()
print("flags set")
'''


def test_usb_cdc_module(binary):
    with Board(binary, "", USB_CDC) as b:
        assert b.wait() == 0
    assert b.output == "None\nflags set\n", b.output


NVM_WRITE = r'''
import microcontroller
nvm = microcontroller.nvm
print(len(nvm), nvm[0:4])
nvm[0:4] = b"\x01\x02\x03\x04"
nvm[4095] = 0x7e
nvm[100:103] = bytearray(b"abc")
for bad in ("nvm[0:4] = b'ab'", "nvm[0] = 256", "nvm[::2]", "nvm[0:2] = [1, 2]", "nvm[4096]"):
    try:
        exec(bad)
        print(bad, "accepted")
    except Exception as e:
        print(type(e).__name__)
print("resetting")
microcontroller.reset()
'''

NVM_READ = r'''
import microcontroller
nvm = microcontroller.nvm
print(nvm[0:5], nvm[-1], nvm[100:103], nvm[5:100] == bytearray(b"\xff" * 95))
'''


def test_nvm_survives_a_reset(binary):
    with tempfile.TemporaryDirectory() as d:
        env = {"ZV_FLASH_IMAGE": os.path.join(d, "flash.img")}
        with Board(binary, "", NVM_WRITE, env=env) as b:
            b.expect("resetting")
            b.wait()
        assert b.output.splitlines() == [
            "4096 bytearray(b'\\xff\\xff\\xff\\xff')", "ValueError", "ValueError", "NotImplementedError",
            "NotImplementedError", "IndexError", "resetting"], b.output
        with Board(binary, "", NVM_READ, env=env) as b:
            assert b.wait() == 0
        assert b.output == "bytearray(b'\\x01\\x02\\x03\\x04\\xff') 126 bytearray(b'abc') True\n", b.output
        with open(os.path.join(d, "flash.img"), "rb") as f:
            f.seek(0x180000)
            assert f.read(4) == b"\x01\x02\x03\x04"
