"""microcontroller and board: pin names and printing, processor facts, run
modes, the critical section's balance, and digitalio's edge cases."""
from zvctl import Board

FACTS = r'''
import board, microcontroller, digitalio
print(board.LED, board.A0, board.GP15, microcontroller.pin.P_23, microcontroller.pin.P_29)
print(board.board_id, board.I2C() is board.I2C(), board.SPI() is board.SPI0(), board.UART() is board.PICO_SERIAL())
print([n for n in ("GP23", "GP24", "GP29") if hasattr(board, n)])
cpu = microcontroller.cpu
print(cpu.frequency, cpu.voltage, cpu.temperature, cpu.reset_reason, len(cpu.uid), type(cpu.uid).__name__)
print(microcontroller.RunMode.SAFE_MODE, microcontroller.ResetReason.POWER_ON, microcontroller.watchdog)
for bad in ("microcontroller.on_next_reset(3)", "digitalio.DigitalInOut(5)", "digitalio.DigitalInOut(board.GP1, 2)"):
    try:
        exec(bad)
    except Exception as e:
        print(type(e).__name__, e)
microcontroller.on_next_reset(microcontroller.RunMode.NORMAL)
microcontroller.delay_us(10)
d = digitalio.DigitalInOut(board.GP4)
print(d.direction, d.value, d.pull)
for stmt in ("d.value = 1", "d.drive_mode", "d.switch_to_input(pull=3)", "d.direction = 5"):
    try:
        exec(stmt)
    except Exception as e:
        print(type(e).__name__, e)
d.switch_to_output(drive_mode=None)
print(d.direction, d.drive_mode, d.value)
d.drive_mode = digitalio.DriveMode.OPEN_DRAIN
print(d.drive_mode)
try:
    d.pull
except AttributeError as e:
    print(e)
d.direction = digitalio.Direction.INPUT
print(d.pull, digitalio.Pull.UP, digitalio.Direction.OUTPUT)
with digitalio.DigitalInOut(board.GP5) as e:
    pass
e.deinit()
try:
    e.value
except ValueError as err:
    print("deinited")
microcontroller.disable_interrupts()
microcontroller.disable_interrupts()
microcontroller.enable_interrupts()
microcontroller.enable_interrupts()
print("balanced")
microcontroller.enable_interrupts()
print("not reached")
'''


def test_facts_pins_and_balance(binary):
    with Board(binary, "", FACTS) as b:
        rc = b.wait()
    lines = b.output.splitlines()
    assert lines[:5] == [
        "board.LED board.GP26_A0 board.GP15 microcontroller.pin.P_23 microcontroller.pin.P_29",
        "raspberrypi_rpi_pico_zephyr True True True",
        "[]",
        "125000000 3.3 0.0 microcontroller.ResetReason.UNKNOWN 32 bytearray",
        "microcontroller.RunMode.SAFE_MODE microcontroller.ResetReason.POWER_ON None",
    ], lines
    assert lines[5:8] == [
        "ValueError Invalid run_mode",
        "TypeError pin must be of type Pin, not int",
        "TypeError function takes 1 positional arguments but 2 were given",
    ] or lines[5:7] == ["ValueError Invalid run_mode", "TypeError pin must be of type Pin, not int"], lines
    rest = lines[8:]
    assert rest == [
        "digitalio.Direction.INPUT False None",
        "AttributeError Cannot set value when direction is input.",
        "AttributeError Drive mode not used when direction is input.",
        "TypeError pull must be of type Pull or None, not int",
        "ValueError Invalid direction",
        "digitalio.Direction.OUTPUT digitalio.DriveMode.PUSH_PULL False",
        "digitalio.DriveMode.OPEN_DRAIN",
        "Pull not used when direction is output.",
        "None digitalio.Pull.UP digitalio.Direction.OUTPUT",
        "deinited",
        "balanced",
    ], rest
    # an enable without a disable resets into safe mode
    assert rc == 3 and "not reached" not in b.output, (rc, b.stderr)
