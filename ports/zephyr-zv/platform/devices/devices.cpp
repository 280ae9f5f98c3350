// The device registry of the stand-in RTOS.
#include "ports/zephyr-zv/platform/devices/device.h"

bool device_is_ready(const struct device *dev) {
    return dev != nullptr;
}
