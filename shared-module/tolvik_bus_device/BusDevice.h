// Device helpers on any bus object that has the busio methods: an I2C
// device at an address, an SPI device behind a chip-select line.  The bus is
// reached through its Python methods, so a bus written in Python works too.
#pragma once

#include "py/obj.h"
#include "shared-bindings/digitalio/DigitalInOut.h"

typedef struct {
    px_obj_base_t base;
    px_obj_t i2c;
    uint8_t device_address;
} tolvik_bus_device_i2cdevice_obj_t;

typedef struct {
    px_obj_base_t base;
    px_obj_t spi;
    uint32_t baudrate;
    uint8_t polarity;
    uint8_t phase;
    uint8_t extra_clocks;
    px_obj_t chip_select;  // a DigitalInOut, or None
    bool cs_active_value;
} tolvik_bus_device_spidevice_obj_t;

void common_hal_tolvik_bus_device_i2cdevice_construct(tolvik_bus_device_i2cdevice_obj_t *self, px_obj_t i2c,
    uint8_t device_address);
void common_hal_tolvik_bus_device_i2cdevice_probe_for_device(tolvik_bus_device_i2cdevice_obj_t *self);
void common_hal_tolvik_bus_device_i2cdevice_lock(tolvik_bus_device_i2cdevice_obj_t *self);
void common_hal_tolvik_bus_device_i2cdevice_unlock(tolvik_bus_device_i2cdevice_obj_t *self);

void common_hal_tolvik_bus_device_spidevice_construct(tolvik_bus_device_spidevice_obj_t *self, px_obj_t spi,
    px_obj_t chip_select, bool cs_active_value, uint32_t baudrate, uint8_t polarity, uint8_t phase,
    uint8_t extra_clocks);
px_obj_t common_hal_tolvik_bus_device_spidevice_enter(tolvik_bus_device_spidevice_obj_t *self);
void common_hal_tolvik_bus_device_spidevice_exit(tolvik_bus_device_spidevice_obj_t *self);
