/*
 * Runs I2C transactions on one controller for the Python bus object. Write, read and write_read
 * each build message records on the stack and pass them through one helper to the blocking driver
 * call, then turn the driver's result into a positive errno. The mutex and has_lock flag form the
 * bus lock, which the transfer functions do not check themselves, so the caller must take it
 * first.
 */
#include "ports/zephyr-zv/common-hal/busio/I2C.h"
#include "ports/zephyr-zv/platform/devices/dev_errno.h"

void common_hal_busio_i2c_construct_from_device(busio_i2c_obj_t *self, const struct device *dev) {
    self->i2c_device = dev;
    k_mutex_init(&self->mutex);
    self->has_lock = false;
}

// The object is a static singleton kept for the whole boot, so it never counts as released and
// deinit has nothing to do.
bool common_hal_busio_i2c_deinited(busio_i2c_obj_t *self) {
    return false;
}

void common_hal_busio_i2c_deinit(busio_i2c_obj_t *self) {
}

bool common_hal_busio_i2c_try_lock(busio_i2c_obj_t *self) {
    // K_NO_WAIT makes the call return at once when another thread holds the mutex, which leaves
    // retrying to the caller.
    self->has_lock = k_mutex_lock(&self->mutex, K_NO_WAIT) == 0;
    return self->has_lock;
}

bool common_hal_busio_i2c_has_lock(busio_i2c_obj_t *self) {
    return self->has_lock;
}

void common_hal_busio_i2c_unlock(busio_i2c_obj_t *self) {
    // Cleared while the mutex is still held; done after the release, it could wipe out the flag a
    // new holder has just set.
    self->has_lock = false;
    k_mutex_unlock(&self->mutex);
}

// Maps the driver's negative result to the errno values that the header promises: -DEV_EBUSY gives
// 16, -DEV_ENOTSUP gives 95 and any other nonzero result gives 5.
static uint8_t result_of(int rc) {
    if (rc == 0) {
        return 0;
    }
    if (rc == -DEV_EBUSY) {
        return 16;
    }
    if (rc == -DEV_ENOTSUP) {
        return 95;
    }
    return 5;
}

// Needs n of at least 1, because it writes to msgs[n - 1].
static int transfer(busio_i2c_obj_t *self, struct i2c_msg *msgs, uint8_t n, uint16_t addr) {
    // The last message always ends with a stop condition.
    msgs[n - 1].flags |= I2C_MSG_STOP;
    return i2c_transfer(self->i2c_device, msgs, n, addr);
}

// Sends a write with no data bytes, so success only tells that the address was answered. Every
// failure, a busy bus included, reads as false.
bool common_hal_busio_i2c_probe(busio_i2c_obj_t *self, uint8_t addr) {
    struct i2c_msg msg = {nullptr, 0, I2C_MSG_WRITE | I2C_MSG_STOP};
    return transfer(self, &msg, 1, addr) == 0;
}

uint8_t common_hal_busio_i2c_write(busio_i2c_obj_t *self, uint16_t addr, const uint8_t *data, size_t len) {
    struct i2c_msg msg = {(uint8_t *)data, (uint32_t)len, I2C_MSG_WRITE | I2C_MSG_STOP};
    return result_of(transfer(self, &msg, 1, addr));
}

uint8_t common_hal_busio_i2c_read(busio_i2c_obj_t *self, uint16_t addr, uint8_t *data, size_t len) {
    struct i2c_msg msg = {data, (uint32_t)len, I2C_MSG_READ | I2C_MSG_STOP};
    return result_of(transfer(self, &msg, 1, addr));
}

uint8_t common_hal_busio_i2c_write_read(busio_i2c_obj_t *self, uint16_t addr, uint8_t *out_data, size_t out_len,
    uint8_t *in_data, size_t in_len) {
    // The first message has no stop and the second opens with a restart, so the bus is not given
    // up between sending, say, a register number and reading its value.
    struct i2c_msg msgs[2] = {
        {out_data, (uint32_t)out_len, I2C_MSG_WRITE},
        {in_data, (uint32_t)in_len, I2C_MSG_READ | I2C_MSG_RESTART | I2C_MSG_STOP},
    };
    return result_of(transfer(self, msgs, 2, addr));
}
