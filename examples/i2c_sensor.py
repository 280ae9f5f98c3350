# Reads the temperature sensor at I2C address 0x48 once a second.
#
#   zorvant run --devices examples/devices.toml examples/i2c_sensor.py
#   zorvant ctl i2c sensor write 0 0x1c 0x80      (28.5 degrees)
import board
import time
from tolvik_bus_device.i2c_device import I2CDevice

sensor = I2CDevice(board.I2C(), 0x48)
chip_id = bytearray(1)
with sensor:
    sensor.write_then_readinto(bytes([0x0F]), chip_id)
print("sensor id 0x%02x" % chip_id[0])

raw = bytearray(2)
while True:
    with sensor:
        sensor.write_then_readinto(bytes([0x00]), raw)
    value = (raw[0] << 8 | raw[1]) >> 4
    if value & 0x800:
        value -= 0x1000
    print("temperature %.2f C" % (value / 16))
    time.sleep(1)
