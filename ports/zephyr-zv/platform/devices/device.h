// The device model of the board's RTOS, as the hardware modules see it: a
// named device with a driver API table and driver data, and a readiness
// check.  The devices of this board (one GPIO controller, one I2C and one SPI
// controller, one UART) are fixed objects, reached through the device-tree
// handles in devicetree.h.
#pragma once

#include <cstddef>
#include <cstdint>

struct device {
    const char *name;
    const void *api;  // the driver's function table
    void *data;       // the driver's per-device state
};

// A device is ready once its driver has been brought up.  The stand-in
// drivers are always up; a device a board description leaves out still
// answers (with nothing attached).
bool device_is_ready(const struct device *dev);
