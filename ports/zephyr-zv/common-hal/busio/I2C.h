// The board's I2C controller as a bus object with a lock.
#pragma once

#include "py/obj.h"
#include "ports/zephyr-zv/platform/devices/i2c.h"
#include "ports/zephyr-zv/platform/kernel/kernel.h"

// One controller with its lock state; it must stay at a fixed address, since the kernel mutex
// lives inside it.
typedef struct {
    px_obj_base_t base;
    const struct device *i2c_device;
    struct k_mutex mutex;
    // Lets the end-of-run cleanup tell whether a program left the bus locked, without touching the
    // mutex.
    bool has_lock;
} busio_i2c_obj_t;

// Leaves base untouched, so the caller sets base.type itself.
void common_hal_busio_i2c_construct_from_device(busio_i2c_obj_t *self, const struct device *dev);
bool common_hal_busio_i2c_deinited(busio_i2c_obj_t *self);
void common_hal_busio_i2c_deinit(busio_i2c_obj_t *self);
bool common_hal_busio_i2c_try_lock(busio_i2c_obj_t *self);
bool common_hal_busio_i2c_has_lock(busio_i2c_obj_t *self);
void common_hal_busio_i2c_unlock(busio_i2c_obj_t *self);
bool common_hal_busio_i2c_probe(busio_i2c_obj_t *self, uint8_t addr);
// 0, or the positive errno to raise (16 busy, 95 not supported, 5 other).
uint8_t common_hal_busio_i2c_write(busio_i2c_obj_t *self, uint16_t addr, const uint8_t *data, size_t len);
uint8_t common_hal_busio_i2c_read(busio_i2c_obj_t *self, uint16_t addr, uint8_t *data, size_t len);
// Writes, then reads after a restart in a single transaction; results are the same errno values as
// for write.
uint8_t common_hal_busio_i2c_write_read(busio_i2c_obj_t *self, uint16_t addr, uint8_t *out_data, size_t out_len,
    uint8_t *in_data, size_t in_len);
