// The chip's GPIO pins: one constant object per line of the GPIO
// controller.
#pragma once

#include "py/obj.h"
#include "ports/zephyr-zv/platform/devices/gpio.h"

typedef struct {
    px_obj_base_t base;
    const struct device *port;  // the GPIO controller
    gpio_pin_t number;          // the line on that controller
} mcu_pin_obj_t;

#define MCU_PIN_COUNT 30

// P_00 ... P_29, in line order.
extern const mcu_pin_obj_t mcu_pins[MCU_PIN_COUNT];

// Pin bookkeeping.  Pins are not reserved on this board: every pin counts as
// free and resetting one leaves the line as it is.
void claim_pin(const mcu_pin_obj_t *pin);
void reset_pin(const mcu_pin_obj_t *pin);
void reset_all_pins(void);
