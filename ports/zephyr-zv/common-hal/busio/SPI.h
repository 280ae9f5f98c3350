// The board's SPI controller as a bus object with a lock.
//
// The lock has an owner.  Python code (the try_lock method) and native users
// that run in background callbacks (a display refresh) share the main
// thread, so the thread-owned mutex alone would let a background user into
// a transaction Python holds the bus for; with an owner token a user other
// than the holder is refused and skips its turn until the bus is free.
#pragma once

#include "py/obj.h"
#include "ports/zephyr-zv/platform/devices/spi.h"
#include "ports/zephyr-zv/platform/kernel/kernel.h"

typedef struct {
    px_obj_base_t base;
    const struct device *spi_device;
    struct k_mutex mutex;
    bool has_lock;           // Python holds the bus
    struct spi_config config[2];
    uint8_t active_config;
    struct k_poll_signal signal;
    const void *owner;       // who holds the lock; null when free
    uint32_t owner_depth;    // nested locks of that owner
} busio_spi_obj_t;

// The token of Python code; native users pass any unique pointer of theirs
// (their own object).
extern const char busio_spi_python_owner;

void common_hal_busio_spi_construct_from_device(busio_spi_obj_t *self, const struct device *dev);
bool common_hal_busio_spi_deinited(busio_spi_obj_t *self);
void common_hal_busio_spi_deinit(busio_spi_obj_t *self);
// Python's lock (the try_lock and unlock methods).
bool common_hal_busio_spi_try_lock(busio_spi_obj_t *self);
bool common_hal_busio_spi_has_lock(busio_spi_obj_t *self);
void common_hal_busio_spi_unlock(busio_spi_obj_t *self);
// A native user's lock: false while anyone else holds the bus (the same
// owner may nest).  unlock_owner by anyone but the holder does nothing.
bool common_hal_busio_spi_try_lock_owner(busio_spi_obj_t *self, const void *owner);
void common_hal_busio_spi_unlock_owner(busio_spi_obj_t *self, const void *owner);
// Waits up to timeout_ms for owner's lock, running background callbacks;
// false on timeout or when an interrupt is pending.
bool common_hal_busio_spi_wait_for_lock(busio_spi_obj_t *self, const void *owner, uint32_t timeout_ms);
bool common_hal_busio_spi_configure(busio_spi_obj_t *self, uint32_t baudrate, uint8_t polarity, uint8_t phase,
    uint8_t bits);
// Transfers return false on failure; *interrupted says the wait was ended
// by a pending exception (Ctrl-C, reload).  The transfer is stopped before
// returning in every case, so the buffers are free again.
bool common_hal_busio_spi_write(busio_spi_obj_t *self, const uint8_t *data, size_t len);
bool common_hal_busio_spi_read(busio_spi_obj_t *self, uint8_t *data, size_t len, uint8_t write_value);
bool common_hal_busio_spi_transfer(busio_spi_obj_t *self, const uint8_t *data_out, uint8_t *data_in, size_t len);
bool common_hal_busio_spi_last_interrupted(busio_spi_obj_t *self);
uint32_t common_hal_busio_spi_get_frequency(busio_spi_obj_t *self);
uint8_t common_hal_busio_spi_get_phase(busio_spi_obj_t *self);
uint8_t common_hal_busio_spi_get_polarity(busio_spi_obj_t *self);
// End of a run: stops a transfer still running and frees the bus of
// every owner (nothing of the run may hold it into the next).
void common_hal_busio_spi_reset(busio_spi_obj_t *self);
