"""Digital pins on the simulated board: pulls, outside drivers and pulls,
open drain, wired pins, a button and LEDs, and the board LED."""
from zvctl import Board

# A program that configures pins as told on the console and answers with
# what Python reads: each answer is "<<value>>".
DRIVER = r'''
import board, digitalio
pins = {}
def pin(name):
    if name not in pins:
        pins[name] = digitalio.DigitalInOut(getattr(board, name))
    return pins[name]
PULLS = {"up": digitalio.Pull.UP, "down": digitalio.Pull.DOWN, "none": None}
print("ready")
while True:
    w = input().split()
    if not w:
        break
    p = pin(w[0])
    if w[1] == "in":
        p.switch_to_input(pull=PULLS[w[2]])
    elif w[1] == "out":
        p.switch_to_output(value=w[2] == "1")
    elif w[1] == "od":
        p.switch_to_output(value=w[2] == "1", drive_mode=digitalio.DriveMode.OPEN_DRAIN)
    elif w[1] == "set":
        p.value = w[2] == "1"
    print("<<%s>>" % p.value)
'''

NO_PARTS = "# nothing attached\n"


def ask(b, line):
    b.send(line + "\n")
    got = b.expect(">>")
    return got[got.rindex("<<") + 2:-2]


def test_inputs_pulls_and_outside(binary):
    # (board pull, outside drive, outside pull) -> (Python value, level, floating)
    cases = [
        ("none", "float", "none", "False", "low", "1"),
        ("up", "float", "none", "True", "high", "0"),
        ("down", "float", "none", "False", "low", "0"),
        ("up", "low", "none", "False", "low", "0"),
        ("down", "high", "none", "True", "high", "0"),
        ("none", "float", "up", "True", "high", "0"),
        ("none", "float", "down", "False", "low", "0"),
        ("up", "float", "down", "False", "low", "0"),   # pulls fight: no defined level
        ("down", "low", "up", "False", "low", "0"),
    ]
    with Board(binary, NO_PARTS, DRIVER) as b:
        b.expect("ready")
        for pull, drive, ext_pull, value, level, floating in cases:
            b.ctl("pin GP5 %s" % drive)
            b.ctl("pin GP5 pull %s" % ext_pull)
            got = ask(b, "GP5 in %s" % pull)
            st = b.pin("GP5")
            where = (pull, drive, ext_pull)
            assert got == value, (where, got)
            assert st["mode"] == "input" and st["pull"] == pull and st["drive"] == "none", (where, st)
            assert st["level"] == level and st["floating"] == floating, (where, st)
        b.go()


def test_outputs_and_open_drain(binary):
    # (mode, value, outside drive, outside pull) -> (board drive, level, contention, Python value)
    cases = [
        ("out", "1", "float", "none", "high", "high", "0", "True"),
        ("out", "0", "float", "up", "low", "low", "0", "False"),
        ("out", "1", "low", "none", "high", "low", "1", "True"),    # shorted: contention, low wins
        ("od", "1", "float", "none", "none", "low", "0", "True"),   # released, nothing pulls: floats
        ("od", "1", "float", "up", "none", "high", "0", "True"),
        ("od", "0", "float", "up", "low", "low", "0", "False"),
        ("od", "1", "low", "up", "none", "low", "0", "True"),       # held low outside: value reads as written
    ]
    with Board(binary, NO_PARTS, DRIVER) as b:
        b.expect("ready")
        for mode, value, drive, ext_pull, board_drive, level, contention, pyvalue in cases:
            b.ctl("pin GP6 %s" % drive)
            b.ctl("pin GP6 pull %s" % ext_pull)
            got = ask(b, "GP6 %s %s" % (mode, value))
            st = b.pin("GP6")
            where = (mode, value, drive, ext_pull)
            assert got == pyvalue, (where, got)
            assert st["mode"] == ("open-drain" if mode == "od" else "output"), (where, st)
            assert st["drive"] == board_drive and st["level"] == level, (where, st)
            assert st["contention"] == contention, (where, st)
        b.go()


WIRED = '''
[[wire]]
pins = ["GP2", "GP3"]

[[wire]]
pins = ["GP7", "GP8", "GP9"]
'''


def test_wired_pins(binary):
    with Board(binary, WIRED, DRIVER) as b:
        b.expect("ready")
        assert ask(b, "GP3 in none") == "False"
        assert ask(b, "GP2 out 1") == "True"
        assert ask(b, "GP3 in none") == "True"
        assert ask(b, "GP2 set 0") == "False"
        assert ask(b, "GP3 in up") == "False"
        # an open-drain bus of three pins: any one pulls all low
        assert ask(b, "GP7 od 1") == "True"
        assert ask(b, "GP8 od 1") == "True"
        assert ask(b, "GP9 in up") == "True"
        assert ask(b, "GP8 set 0") == "False"
        assert ask(b, "GP9 in up") == "False"
        assert b.pin("GP7")["level"] == "low"
        # two push-pull outputs against each other
        assert ask(b, "GP2 out 1") == "True"
        assert ask(b, "GP3 out 0") == "False"
        assert b.pin("GP2")["contention"] == "1"
        # wires do not reach other pins
        assert ask(b, "GP4 in down") == "False"
        b.go()


BUTTON_LED = '''
[[button]]
name = "button"
pin = "GP15"

[[button]]
name = "up"
pin = "GP16"
active = "high"
pull = "down"

[[led]]
name = "red"
pin = "GP14"

[[led]]
name = "sink"
pin = "GP13"
active = "low"
'''


def test_buttons_and_leds(binary):
    with Board(binary, BUTTON_LED, DRIVER) as b:
        b.expect("ready")
        assert ask(b, "GP15 in up") == "True"
        b.ctl("press button")
        assert b.ctl("button button") == ["pressed"]
        assert ask(b, "GP15 in up") == "False"
        b.ctl("release button")
        assert ask(b, "GP15 in up") == "True"
        # the active-high button has its own pull-down
        assert ask(b, "GP16 in none") == "False"
        b.ctl("press up")
        assert ask(b, "GP16 in none") == "True"
        assert b.ctl("led red") == ["off"]          # not driven: dark
        ask(b, "GP14 out 1")
        assert b.ctl("led red") == ["on"]
        ask(b, "GP13 out 1")
        assert b.ctl("led sink") == ["off"]
        ask(b, "GP13 set 0")
        assert b.ctl("led sink") == ["on"]
        ask(b, "LED out 1")
        assert b.pin("LED")["level"] == "high" and b.pin("25")["drive"] == "high"
        b.go()


def test_example_button_toggles_led(binary):
    import os, time
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    with open(os.path.join(root, "examples", "devices.toml")) as f:
        devices = f.read()
    with open(os.path.join(root, "examples", "button_led.py")) as f:
        program = f.read()
    with Board(binary, devices, program) as b:
        b.expect("zorvant ctl press button")
        for expected in ("on", "off", "on"):
            b.ctl("press button")
            b.expect("LED %s" % expected)
            assert b.ctl("led led") == [expected]
            b.ctl("release button")
            time.sleep(0.1)  # the program looks every 10 ms: let it see the release
        b.proc.kill()


def test_bad_description_files(binary):
    import subprocess, tempfile, os
    cases = [
        ('[[button]]\nname = "b"\npin = "GP99"\n', 'no pin named "GP99"'),
        ('[[button]]\npin = "GP1"\n', "needs a name"),
        ('[[led]]\nname = "x"\npin = "GP1"\ncolour = "red"\n', 'unknown key "colour"'),
        ('[[i2c]]\nname = "a"\naddress = 0x48\n[[i2c]]\nname = "b"\naddress = 0x48\n', "already taken"),
        ('[[i2c]]\nname = "a"\naddress = 200\n', "address must be"),
        ('[[gizmo]]\nname = "a"\n', "unknown kind of part"),
        ('[[led]\n', "devices.toml:1"),
    ]
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "devices.toml")
        for text, message in cases:
            with open(path, "w") as f:
                f.write(text)
            p = subprocess.run([binary, "--devices", path, "--ctl", os.path.join(d, "s"), "-c", "print(1)"],
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
            assert p.returncode == 2 and message in p.stderr.decode(), (text, p.returncode, p.stderr)
            assert p.stdout == b"", (text, p.stdout)


def test_zorvant_ctl_command(binary):
    import subprocess
    with Board(binary, BUTTON_LED, DRIVER) as b:
        b.expect("ready")
        ctl = [binary, "ctl", "--ctl", b.ctl_path]
        p = subprocess.run(ctl + ["pin", "GP15", "low"], capture_output=True, text=True, timeout=20)
        assert (p.returncode, p.stdout, p.stderr) == (0, "", ""), p
        assert ask(b, "GP15 in up") == "False"
        p = subprocess.run(ctl + ["pin", "GP15"], capture_output=True, text=True, timeout=20)
        assert p.returncode == 0 and p.stdout.startswith("GP15 line=15 mode=input pull=up"), p
        p = subprocess.run(ctl + ["press", "nobody"], capture_output=True, text=True, timeout=20)
        assert (p.returncode, p.stderr) == (1, 'zorvant ctl: no button named "nobody"\n'), p
        p = subprocess.run(ctl + ["help"], capture_output=True, text=True, timeout=20)
        assert p.returncode == 0 and "turn ENCODER DETENTS" in p.stdout, p
        b.go()
    p = subprocess.run(ctl + ["list"], capture_output=True, text=True, timeout=20)
    assert p.returncode == 2 and "no board listening" in p.stderr, p
