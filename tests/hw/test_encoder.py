"""rotaryio.IncrementalEncoder on an encoder part: both directions, raw
quadrature sequences, divisors, position writes and the encoder's end."""
from zvctl import Board

DEVICES = '''
[[encoder]]
name = "knob"
pin_a = "GP10"
pin_b = "GP11"
'''

PROGRAM = r'''
import board, rotaryio, gc
enc = None
print("ready")
while True:
    w = input().split()
    if not w:
        break
    try:
        if w[0] == "new":
            enc = rotaryio.IncrementalEncoder(board.GP10, board.GP11, divisor=int(w[1]))
            r = enc.position
        elif w[0] == "pos":
            r = enc.position
        elif w[0] == "setpos":
            enc.position = int(w[1])
            r = enc.position
        elif w[0] == "div":
            enc.divisor = int(w[1])
            r = enc.divisor
        elif w[0] == "deinit":
            enc.deinit()
            enc.deinit()
            r = "done"
        elif w[0] == "drop":
            enc = None
            gc.collect()
            r = "dropped"
        elif w[0] == "with":
            with rotaryio.IncrementalEncoder(board.GP10, board.GP11) as e:
                pass
            try:
                e.position
                r = "live"
            except ValueError:
                r = "deinited"
    except Exception as e:
        r = "%s: %s" % (type(e).__name__, e)
    print("<<%s>>" % r)
'''


def ask(b, line):
    b.send(line + "\n")
    got = b.expect(">>")
    return got[got.rindex("<<") + 2:-2]


def test_turning_both_ways(binary):
    with Board(binary, DEVICES, PROGRAM) as b:
        b.expect("ready")
        assert ask(b, "new 4") == "0"
        steps = [(1, "1"), (1, "2"), (-1, "1"), (-3, "-2"), (5, "3")]
        for detents, expected in steps:
            b.ctl("turn knob %d" % detents)
            assert ask(b, "pos") == expected, (detents, expected)
        b.go()


def test_raw_sequences_and_divisors(binary):
    # (divisor, raw states in turn, position after them); each row starts
    # from a fresh encoder resting at state 3.
    cases = [
        (4, "0", 0),                 # a jump over both lines counts nothing
        (4, "0 2 3 1 0", 1),         # after the jump: one full cycle with A leading
        (4, "0 1 3 2 0", -1),        # the reverse cycle
        (4, "1 0 2", 0),             # three transitions: not yet a step
        (1, "1 0 2 3", 4),           # divisor 1: every transition counts
        (1, "2 0 1 3", -4),
        (2, "1 0 2 3 1 0", 3),
        (4, "1 3 1 3 1 3", 0),       # bouncing contact: back and forth
        (127, "1 0 2 3", 0),
    ]
    with Board(binary, DEVICES, PROGRAM) as b:
        b.expect("ready")
        for divisor, states, expected in cases:
            b.ctl("encoder knob 3")
            assert ask(b, "new %d" % divisor) == "0"
            b.ctl("encoder knob " + states)
            assert ask(b, "pos") == str(expected), (divisor, states)
            ask(b, "deinit")
        b.go()


def test_position_write_keeps_partial_count(binary):
    with Board(binary, DEVICES, PROGRAM) as b:
        b.expect("ready")
        ask(b, "new 4")
        b.ctl("encoder knob 1 0")            # two transitions forward
        assert ask(b, "setpos 10") == "10"
        b.ctl("encoder knob 2 3")            # two more complete the step
        assert ask(b, "pos") == "11"
        assert ask(b, "div 2") == "2"
        b.ctl("turn knob -1")
        assert ask(b, "pos") == "9"
        b.go()


def test_divisor_range_and_end_of_life(binary):
    with Board(binary, DEVICES, PROGRAM) as b:
        b.expect("ready")
        for bad in ("0", "128", "-1"):
            assert ask(b, "new " + bad) == "ValueError: divisor must be 1-127", bad
        ask(b, "new 4")
        for bad in ("0", "200"):
            assert ask(b, "div " + bad) == "ValueError: divisor must be 1-127", bad
        assert ask(b, "div 3") == "3"
        assert ask(b, "deinit") == "done"
        assert ask(b, "pos").startswith("ValueError: Object has been deinitialized")
        b.ctl("turn knob 2")                 # no handler left to run
        assert ask(b, "new 4") == "0"
        assert ask(b, "drop") == "dropped"   # the finaliser releases the interrupts
        b.ctl("turn knob 3")
        assert ask(b, "with") == "deinited"
        b.go()
        assert b.wait() == 0
