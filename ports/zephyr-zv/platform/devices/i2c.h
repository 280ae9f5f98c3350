// I2C controller driver calls of the board's RTOS.
#pragma once

#include <cstdint>

#include "ports/zephyr-zv/platform/devices/device.h"

#define I2C_MSG_WRITE 0u
#define I2C_MSG_READ 1u
#define I2C_MSG_RW_MASK 1u
#define I2C_MSG_STOP 2u
#define I2C_MSG_RESTART 4u
#define I2C_MSG_ADDR_10_BITS 8u

#define I2C_SPEED_STANDARD 1u  // 100 kHz
#define I2C_SPEED_FAST 2u      // 400 kHz
#define I2C_SPEED_FAST_PLUS 3u // 1 MHz
#define I2C_SPEED_SET(speed) (((speed) << 1) & 0xeu)
#define I2C_SPEED_GET(cfg) (((cfg) & 0xeu) >> 1)
#define I2C_MODE_CONTROLLER 0x10u

struct i2c_msg {
    uint8_t *buf;
    uint32_t len;
    uint8_t flags;
};

// Runs the messages as one transaction to the 7-bit address addr: a start,
// each message (a repeated start where the direction changes or RESTART is
// set), a stop after messages with STOP and after the last.  0, -EIO when
// the target does not acknowledge, -EBUSY when the bus is held.
int i2c_transfer(const struct device *dev, struct i2c_msg *msgs, uint8_t num_msgs, uint16_t addr);
int i2c_configure(const struct device *dev, uint32_t dev_config);
int i2c_get_config(const struct device *dev, uint32_t *dev_config);
