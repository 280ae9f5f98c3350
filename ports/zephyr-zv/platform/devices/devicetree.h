// The board's device tree: the controllers the hardware modules bind to.
#pragma once

#include "ports/zephyr-zv/platform/devices/device.h"

extern const struct device zv_dt_gpio0;
extern const struct device zv_dt_i2c0;
extern const struct device zv_dt_spi0;
extern const struct device zv_dt_uart0;

#define ZV_DT_GPIO0 (&zv_dt_gpio0)
#define ZV_DT_I2C0 (&zv_dt_i2c0)
#define ZV_DT_SPI0 (&zv_dt_spi0)
#define ZV_DT_UART0 (&zv_dt_uart0)
