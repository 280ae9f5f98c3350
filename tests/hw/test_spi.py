"""SPI: transfers on devices selected by their chip-select lines, checked in
the bus trace; configuration; SPIDevice; Ctrl-C in a long transfer."""
import signal
import time
from zvctl import Board

DEVICES = '''
[[spi]]
name = "echo"
cs = "GP13"

[[spi]]
name = "fixed"
cs = "GP12"
cs_active = "high"
reply = [0xa5, 0x5a]
'''

RUNNER = r'''
import board, busio, digitalio
from tolvik_bus_device.spi_device import SPIDevice
spi = board.SPI()
cs_echo = digitalio.DigitalInOut(board.GP13)
cs_echo.switch_to_output(value=True)
cs_fixed = digitalio.DigitalInOut(board.GP12)
cs_fixed.switch_to_output(value=False)
print("ready")
while True:
    line = input()
    if not line:
        break
    try:
        try:
            r = eval(line)
        except SyntaxError:
            exec(line)
            r = None
    except OSError as e:
        r = "OSError %d" % e.errno
    except Exception as e:
        r = "%s: %s" % (type(e).__name__, e)
    print("<<%r>>" % (r,))
'''


def ask(b, line):
    b.send(line + "\n")
    got = b.expect(">>\n")
    return got[got.rindex("<<") + 2:-3]


def test_transfers_and_trace(binary):
    with Board(binary, DEVICES, RUNNER) as b:
        b.expect("ready")
        assert ask(b, "spi.write(b'x')") == "'RuntimeError: Function requires lock'"
        assert ask(b, "spi.try_lock()") == "True"
        ask(b, "spi.configure(baudrate=1000000)")
        assert ask(b, "spi.frequency") == "1000000"
        b.ctl("trace clear")
        ask(b, "cs_echo.value = False")
        ask(b, "i = bytearray(3); spi.write_readinto(b'\\x01\\x02\\x03', i)")
        assert ask(b, "i") == "bytearray(b'\\x01\\x02\\x03')"
        ask(b, "i = bytearray(4); spi.readinto(i, write_value=0xff)")
        assert ask(b, "i") == "bytearray(b'\\xff\\xff\\xff\\xff')"
        ask(b, "cs_echo.value = True")
        ask(b, "spi.configure(baudrate=500000, polarity=1, phase=1)")
        ask(b, "cs_fixed.value = True")
        ask(b, "i = bytearray(5); spi.readinto(i)")
        assert ask(b, "i") == "bytearray(b'\\xa5Z\\xa5Z\\xa5')"
        ask(b, "spi.write(b'abcdef', start=-3, end=-1)")
        ask(b, "cs_fixed.value = False")
        ask(b, "i = bytearray(2); spi.readinto(i)")   # nobody selected: the line idles high
        assert ask(b, "i") == "bytearray(b'\\xff\\xff')"
        got = [(r["cs"], r["freq"], r["mode"], r["bits"], r["out"], r["in"]) for r in b.trace()]
        assert got == [
            ("GP13", 1000000, "0", "8", b"\x01\x02\x03", b"\x01\x02\x03"),
            ("GP13", 1000000, "0", "8", b"\xff" * 4, b"\xff" * 4),
            ("GP12", 500000, "3", "8", b"\x00" * 5, b"\xa5\x5a\xa5\x5a\xa5"),
            ("GP12", 500000, "3", "8", b"de", b"\x5a\xa5"),   # the reply runs on while selected
            ("none", 500000, "3", "8", b"\x00\x00", b"\xff\xff"),
        ], got
        b.go()


def test_configure_and_argument_errors(binary):
    with Board(binary, DEVICES, RUNNER) as b:
        b.expect("ready")
        ask(b, "spi.try_lock()")
        cases = [
            ("spi.configure(bits=16)", "'ValueError: bits must be 8-9'"),
            ("spi.configure(polarity=2)", "'ValueError: polarity must be 0-1'"),
            ("spi.configure(phase=-1)", "'ValueError: phase must be 0-1'"),
            ("spi.write_readinto(bytearray(3), bytearray(4))", "'ValueError: buffer slices must be of equal length'"),
            ("spi.write(b'')", "None"),
            ("spi.readinto(bytearray(4), start=3, end=1)", "None"),
            ("spi.write(42)", "'TypeError: object with buffer protocol required'"),
            ("busio.SPI(board.GP2, MOSI=board.GP3)", "'NotImplementedError: Use device tree to define SPI devices'"),
            ("busio.SPI(board.GP2, MOSI=5)", "'TypeError: mosi must be of type Pin, not int'"),
        ]
        for stmt, expected in cases:
            assert ask(b, stmt) == expected, (stmt, ask(b, stmt))
        b.go()


def test_spidevice_extra_clocks(binary):
    with Board(binary, DEVICES, RUNNER) as b:
        b.expect("ready")
        ask(b, "cs = digitalio.DigitalInOut(board.GP14)")
        ask(b, "dev = SPIDevice(spi, cs_echo, baudrate=250000, extra_clocks=9)")
        assert b.pin("GP13")["level"] == "high"
        b.ctl("trace clear")
        ask(b, "with dev as s: s.write(b'\\x42')")
        assert ask(b, "spi.try_lock()") == "True"   # the device gave the bus back
        ask(b, "spi.unlock()")
        got = [(r["cs"], r["freq"], r["out"]) for r in b.trace()]
        assert got == [("GP13", 250000, b"\x42"), ("none", 250000, b"\xff"), ("none", 250000, b"\xff")], got
        assert ask(b, "SPIDevice(spi, board.GP13)") == \
            "'TypeError: chip_select must be of type DigitalInOut or None, not Pin'"
        b.go()


LONG = r'''
import board
spi = board.SPI()
spi.try_lock()
spi.configure(baudrate=100000)
buf = bytearray(100000)      # 8 s of the bus at 100 kHz
print("start")
try:
    spi.write(buf)
    print("finished")
except KeyboardInterrupt:
    print("interrupted")
print("bus free:", spi.try_lock())
spi.write(b"\x01\x02")
print("next transfer done")
input()
'''


def test_ctrl_c_during_long_transfer(binary):
    with Board(binary, "", LONG) as b:
        b.expect("start")
        time.sleep(0.3)
        t0 = time.monotonic()
        b.proc.send_signal(signal.SIGINT)
        b.expect("interrupted")
        assert time.monotonic() - t0 < 2.0
        b.expect("next transfer done")
        recs = b.trace()
        long, short = recs[-2], recs[-1]
        assert long["result"] == -140 and 0 < long["out_len"] < 100000, long
        assert short["result"] == 0 and short["out"] == b"\x01\x02", short
        b.go()
        assert b.wait() == 0
