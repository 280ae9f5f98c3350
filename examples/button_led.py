# A button on GP15 toggles the LED on GP14 at every press.
#
#   zorvant board --devices examples/devices.toml     (or: zorvant run --devices ... examples/button_led.py)
#   zorvant ctl press button; zorvant ctl release button; zorvant ctl led led
import board
import digitalio
import time

button = digitalio.DigitalInOut(board.GP15)
button.switch_to_input(pull=digitalio.Pull.UP)  # the button connects GP15 to ground
led = digitalio.DigitalInOut(board.GP14)
led.switch_to_output(value=False)

print("Press the button: zorvant ctl press button")
was_pressed = False
while True:
    pressed = not button.value
    if pressed and not was_pressed:
        led.value = not led.value
        print("LED", "on" if led.value else "off")
    was_pressed = pressed
    time.sleep(0.01)
