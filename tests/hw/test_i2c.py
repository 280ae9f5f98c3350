"""I2C on register devices: scans, reads and writes with auto-increment,
buffer ranges, NACK and busy answers, the trace, and I2CDevice."""
import os
from zvctl import Board

DEVICES = '''
[[i2c]]
name = "sensor"
address = 0x48
size = 16
registers = [[0x00, 0x19, 0x40], [0x0f, 0x75]]

[[i2c]]
name = "eeprom"
address = 0x50

[[i2c]]
name = "low"
address = 0x05

[[i2c]]
name = "high"
address = 0x7a
'''

# Runs the lines it is sent as Python statements and prints "<<repr>>" of
# the last expression (or of the exception).
RUNNER = r'''
import board, busio
from tolvik_bus_device.i2c_device import I2CDevice
i2c = board.I2C()
print("ready")
while True:
    line = input()
    if not line:
        break
    try:
        r = eval(line)
    except SyntaxError:
        try:
            exec(line)
            r = None
        except OSError as e:
            r = "OSError %d" % e.errno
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


def test_scan_and_lock(binary):
    with Board(binary, DEVICES, RUNNER) as b:
        b.expect("ready")
        assert ask(b, "i2c.scan()") == "'RuntimeError: Function requires lock'"
        assert ask(b, "board.I2C() is i2c") == "True"
        assert ask(b, "i2c.try_lock()") == "True"
        # 0x05 and 0x7a answer probes but lie outside the scanned range
        assert ask(b, "i2c.scan()") == "[72, 80]"
        assert ask(b, "(i2c.probe(0x05), i2c.probe(0x7a), i2c.probe(0x49), i2c.probe(0x148))") == \
            "(True, True, False, True)"
        b.ctl("i2c eeprom nack on")
        assert ask(b, "i2c.scan()") == "[72]"
        i2c_unlock = ask(b, "i2c.unlock()")
        assert i2c_unlock == "None"
        assert ask(b, "i2c.probe(0x48)") == "'RuntimeError: Function requires lock'"
        b.go()


def test_registers_auto_increment_and_ranges(binary):
    with Board(binary, DEVICES, RUNNER) as b:
        b.expect("ready")
        ask(b, "i2c.try_lock()")
        ask(b, "buf = bytearray(4)")
        assert ask(b, "i2c.writeto_then_readfrom(0x48, b'\\x00', buf) or buf") == "bytearray(b'\\x19@\\x00\\x00')"
        # writes fill registers from the pointer on; the pointer wraps at 16
        ask(b, "i2c.writeto(0x48, bytes([0x0e, 1, 2, 3]))")
        assert b.ctl("i2c sensor read 14 2") == ["0102"]
        assert b.ctl("i2c sensor read 0 1") == ["03"]
        # the host changes a register; the board reads it
        b.ctl("i2c sensor write 4 0xaa 0xbb 0xcc")
        cases = [
            ("i2c.writeto(0x48, b'\\x04'); buf = bytearray(4); i2c.readfrom_into(0x48, buf, start=2)", "bytearray(b'\\x00\\x00\\xaa\\xbb')"),
            ("i2c.writeto(0x48, b'\\x04'); buf = bytearray(4); i2c.readfrom_into(0x48, buf, end=-1)", "bytearray(b'\\xaa\\xbb\\xcc\\x00')"),
            ("i2c.writeto(0x48, b'\\x04'); buf = bytearray(4); i2c.readfrom_into(0x48, buf, start=-100, end=2)", "bytearray(b'\\xaa\\xbb\\x00\\x00')"),
            ("i2c.writeto(0x48, b'\\x04'); buf = bytearray(4); i2c.readfrom_into(0x48, buf, start=-1)", "bytearray(b'\\x00\\x00\\x00\\xaa')"),
        ]
        for stmt, expected in cases:
            ask(b, stmt)
            assert ask(b, "buf") == expected, (stmt, ask(b, "buf"))
        assert ask(b, "i2c.readfrom_into(0x48, bytearray(4), start=3, end=2)") == \
            "'ValueError: buffer length must be >= 1'"
        assert ask(b, "i2c.writeto_then_readfrom(0x48, b'\\x00', bytearray(0))") == \
            "'ValueError: in_buffer length must be >= 1'"
        # 2-byte items: start and end count items
        ask(b, "import array; a = array.array('H', [0, 0, 0])")
        ask(b, "i2c.writeto(0x48, b'\\x04'); i2c.readfrom_into(0x48, a, start=1, end=2)")
        assert ask(b, "list(a)") == "[0, 48042, 0]"
        b.go()


def test_nack_busy_and_trace(binary):
    with Board(binary, DEVICES, RUNNER) as b:
        b.expect("ready")
        ask(b, "i2c.try_lock()")
        b.ctl("trace clear")
        ask(b, "i2c.writeto_then_readfrom(0x48, b'\\x0f', bytearray(1))")
        ask(b, "i2c.writeto(0x50, b'')")
        recs = b.trace()
        assert [(r["addr"], r["flags"], r["out"], r["in"], r["freq"], r["result"]) for r in recs] == [
            ("0x48", "write", b"\x0f", b"", 100000, 0),
            ("0x48", "read,stop,restart", b"", b"\x75", 100000, 0),
            ("0x50", "write,stop", b"", b"", 100000, 0),
        ], recs
        b.ctl("i2c sensor nack on")
        assert ask(b, "i2c.writeto(0x48, b'\\x00')") == "'OSError 5'"
        b.ctl("i2c sensor nack off")
        b.ctl("i2c sensor busy on")
        assert ask(b, "i2c.readfrom_into(0x48, bytearray(1))") == "'OSError 16'"
        assert ask(b, "i2c.readfrom_into(0x33, bytearray(1))") == "'OSError 5'"
        assert b.trace()[-1]["result"] == -5
        b.ctl("i2c sensor busy off")
        assert ask(b, "i2c.readfrom_into(0x48, bytearray(1))") == "None"
        b.go()


def test_i2cdevice(binary):
    with Board(binary, DEVICES, RUNNER) as b:
        b.expect("ready")
        assert ask(b, "I2CDevice(i2c, 0x49)") == "'ValueError: No I2C device at address: 0x49'"
        assert ask(b, "i2c.try_lock()") == "True"   # the failed probe gave the bus back
        ask(b, "i2c.unlock()")
        ask(b, "d = I2CDevice(i2c, 0x48)")
        ask(b, "out = bytearray(3)")
        b.ctl("i2c sensor write 9 0x42")
        # out_end=1 sends only the 9: registers 9 and 10 land from index 1
        ask(b, "d.__enter__(); d.write_then_readinto(bytes([9, 0x0f]), out, out_end=1, in_start=1); d.__exit__(None, None, None)")
        assert ask(b, "out") == "bytearray(b'\\x00B\\x00')"
        ask(b, "with d: d.write(bytes([0x08, 7, 8, 9]), start=1, end=3)")
        # start=1, end=3 sends 7, 8: register 7 becomes 8
        assert b.ctl("i2c sensor read 7 3") == ["080042"]
        ask(b, "with d: d.write(b'\\x07'); d.readinto(out, end=2)")
        assert ask(b, "out") == "bytearray(b'\\x08\\x00\\x00')"
        assert ask(b, "I2CDevice(i2c, 0x49, probe=False) is not None") == "True"
        b.go()


def test_example_sensor(binary):
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    with open(os.path.join(root, "examples", "devices.toml")) as f:
        devices = f.read()
    with open(os.path.join(root, "examples", "i2c_sensor.py")) as f:
        program = f.read()
    with Board(binary, devices, program, env={"ZV_VCLOCK": "auto"}) as b:
        b.expect("sensor id 0x75")
        b.expect("temperature 25.25 C")
        b.ctl("i2c sensor write 0 0xe7 0x00")   # -25 degrees
        b.expect("temperature -25.00 C")
        b.proc.kill()
