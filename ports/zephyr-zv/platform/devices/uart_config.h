// Line settings of the board's UART (the USB channels have none).
#pragma once

#include <cstdint>

struct device;

// 0, -EINVAL for a rate the UART cannot make (0, or above 921600), -ENOSYS
// for a device without line settings.
int uart_configure_baudrate(const struct device *dev, uint32_t baudrate);
