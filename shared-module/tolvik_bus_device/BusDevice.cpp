/*
 * Runs transactions on I2C and SPI buses by calling the bus object's own methods for locking,
 * setup and transfer. Waiting for a lock keeps background callbacks running. For I2C, lock and
 * unlock bracket the caller's transfers, and the probe uses both itself. For SPI, enter takes the
 * lock, applies the device's settings and asserts chip select; exit must follow, to release chip
 * select and then the lock.
 */
#include "shared-module/tolvik_bus_device/BusDevice.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/shared/background_callback.h"
#include "py/runtime.h"

static px_obj_t call_method0(px_obj_t obj, qstr name) {
    px_obj_t dest[2];
    px_load_method(obj, name, dest);
    return px_call_method_n_kw(0, 0, dest);
}

void common_hal_tolvik_bus_device_i2cdevice_construct(tolvik_bus_device_i2cdevice_obj_t *self, px_obj_t i2c,
    uint8_t device_address) {
    self->i2c = i2c;
    self->device_address = device_address;
}

// Waits for the bus, running background work; a pending exception (Ctrl-C)
// ends the wait without the lock and surfaces at the next check point.
void common_hal_tolvik_bus_device_i2cdevice_lock(tolvik_bus_device_i2cdevice_obj_t *self) {
    for (;;) {
        if (px_obj_is_true(call_method0(self->i2c, PX_QSTR_try_lock))) {
            return;
        }
        if (px_hal_is_interrupted()) {
            return;
        }
        background_callback_run_all();
    }
}

void common_hal_tolvik_bus_device_i2cdevice_unlock(tolvik_bus_device_i2cdevice_obj_t *self) {
    call_method0(self->i2c, PX_QSTR_unlock);
}

// Asks the bus whether the device's address answers and raises ValueError if the result is not
// true. The lock is given back before that error is raised.
void common_hal_tolvik_bus_device_i2cdevice_probe_for_device(tolvik_bus_device_i2cdevice_obj_t *self) {
    common_hal_tolvik_bus_device_i2cdevice_lock(self);
    px_obj_t dest[3];
    px_load_method(self->i2c, PX_QSTR_probe, dest);
    dest[2] = PX_OBJ_NEW_SMALL_INT(self->device_address);
    // The bus is unlocked whatever the probe does.
    nlr_buf_t nlr;
    px_obj_t found = px_const_false;
    if (nlr_push(&nlr) == 0) {
        found = px_call_method_n_kw(1, 0, dest);
        nlr_pop();
    } else {
        common_hal_tolvik_bus_device_i2cdevice_unlock(self);
        // Unlocking has to come first because nlr_jump does not return; it passes the bus's own
        // exception on to the caller.
        nlr_jump(nlr.ret_val);
    }
    common_hal_tolvik_bus_device_i2cdevice_unlock(self);
    if (!px_obj_is_true(found)) {
        px_raise_ValueError_varg(PX_ERROR_TEXT("No I2C device at address: 0x%x"), self->device_address);
    }
}

void common_hal_tolvik_bus_device_spidevice_construct(tolvik_bus_device_spidevice_obj_t *self, px_obj_t spi,
    px_obj_t chip_select, bool cs_active_value, uint32_t baudrate, uint8_t polarity, uint8_t phase,
    uint8_t extra_clocks) {
    self->spi = spi;
    self->baudrate = baudrate;
    self->polarity = polarity;
    self->phase = phase;
    self->extra_clocks = extra_clocks;
    self->chip_select = chip_select;
    self->cs_active_value = cs_active_value;
    if (chip_select != px_const_none) {
        digitalinout_switch_to_output(chip_select, true, DRIVE_MODE_PUSH_PULL);
    }
}

px_obj_t common_hal_tolvik_bus_device_spidevice_enter(tolvik_bus_device_spidevice_obj_t *self) {
    while (!px_obj_is_true(call_method0(self->spi, PX_QSTR_try_lock))) {
        background_callback_run_all();
        // Raises a pending exception such as Ctrl-C, so the wait can be broken while no lock is
        // held.
        px_handle_pending(true);
    }
    // Two slots for the method and its self, then four name and value pairs: 2 + 4 * 2 = 10.
    px_obj_t dest[10];
    px_load_method(self->spi, PX_QSTR_configure, dest);
    dest[2] = PX_OBJ_NEW_QSTR(PX_QSTR_baudrate);
    dest[3] = px_obj_new_int_from_uint(self->baudrate);
    dest[4] = PX_OBJ_NEW_QSTR(PX_QSTR_polarity);
    dest[5] = PX_OBJ_NEW_SMALL_INT(self->polarity);
    dest[6] = PX_OBJ_NEW_QSTR(PX_QSTR_phase);
    dest[7] = PX_OBJ_NEW_SMALL_INT(self->phase);
    dest[8] = PX_OBJ_NEW_QSTR(PX_QSTR_bits);
    dest[9] = PX_OBJ_NEW_SMALL_INT(8);
    px_call_method_n_kw(0, 4, dest);
    // Chip select goes active only after configure, so the device is not selected while the clock
    // settings change.
    if (self->chip_select != px_const_none) {
        digitalinout_set_value(self->chip_select, self->cs_active_value);
    }
    return self->spi;
}

void common_hal_tolvik_bus_device_spidevice_exit(tolvik_bus_device_spidevice_obj_t *self) {
    if (self->chip_select != px_const_none) {
        digitalinout_set_value(self->chip_select, !self->cs_active_value);
    }
    // The extra clocks are sent after chip select has gone inactive but with the lock still held,
    // so no other user of the bus can cut in. Whole bytes are written, rounding up: 10 clocks give
    // (10 + 7) / 8 = 2 bytes, or 16 clocks.
    if (self->extra_clocks > 0) {
        static const uint8_t ones[1] = {0xff};
        px_obj_t buffer = px_obj_new_bytearray(1, ones);
        for (int i = 0; i < (self->extra_clocks + 7) / 8; i++) {
            px_obj_t dest[3];
            px_load_method(self->spi, PX_QSTR_write, dest);
            dest[2] = buffer;
            px_call_method_n_kw(1, 0, dest);
        }
    }
    call_method0(self->spi, PX_QSTR_unlock);
}
