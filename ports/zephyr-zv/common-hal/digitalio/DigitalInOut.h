// A single GPIO line driven and read through the RTOS GPIO driver.
#pragma once

#include "ports/zephyr-zv/common-hal/microcontroller/Pin.h"

// Describes one GPIO line as an object: its pin plus the direction, drive mode, pull and last
// written value set for it. A successful construct leaves the line an input; the switch functions
// then change the direction together with the settings that belong to it. Calls that reach the
// port go through the pin, so they must come before deinit, which clears it.
typedef enum {
    DIRECTION_INPUT = 0,
    DIRECTION_OUTPUT = 1,
} digitalio_direction_t;

typedef enum {
    DRIVE_MODE_PUSH_PULL = 0,
    DRIVE_MODE_OPEN_DRAIN = 1,
} digitalio_drive_mode_t;

typedef enum {
    PULL_NONE = 0,
    PULL_UP = 1,
    PULL_DOWN = 2,
} digitalio_pull_t;

typedef enum {
    DIGITALINOUT_OK = 0,
    // Also the answer when the port is not ready or the driver refuses a configuration, not just
    // for a pin in use.
    DIGITALINOUT_PIN_BUSY = 1,
    // Comes from set_pull alone, when the driver refuses the flags.
    DIGITALINOUT_INVALID_PULL = 2,
} digitalinout_result_t;

typedef struct {
    px_obj_base_t base;
    const mcu_pin_obj_t *pin;  // null once deinitialised
    digitalio_direction_t direction;
    bool value;  // last value written, read back for an output
    digitalio_drive_mode_t drive_mode;
    // The last pull the driver accepted; switching to output leaves this field as it was.
    digitalio_pull_t pull;
} digitalio_digitalinout_obj_t;

digitalinout_result_t common_hal_digitalio_digitalinout_construct(digitalio_digitalinout_obj_t *self,
    const mcu_pin_obj_t *pin);
bool common_hal_digitalio_digitalinout_deinited(digitalio_digitalinout_obj_t *self);
void common_hal_digitalio_digitalinout_deinit(digitalio_digitalinout_obj_t *self);
digitalinout_result_t common_hal_digitalio_digitalinout_switch_to_input(digitalio_digitalinout_obj_t *self,
    digitalio_pull_t pull);
digitalinout_result_t common_hal_digitalio_digitalinout_switch_to_output(digitalio_digitalinout_obj_t *self,
    bool value, digitalio_drive_mode_t drive_mode);
digitalio_direction_t common_hal_digitalio_digitalinout_get_direction(digitalio_digitalinout_obj_t *self);
void common_hal_digitalio_digitalinout_set_value(digitalio_digitalinout_obj_t *self, bool value);
bool common_hal_digitalio_digitalinout_get_value(digitalio_digitalinout_obj_t *self);
digitalinout_result_t common_hal_digitalio_digitalinout_set_drive_mode(digitalio_digitalinout_obj_t *self,
    digitalio_drive_mode_t drive_mode);
digitalio_drive_mode_t common_hal_digitalio_digitalinout_get_drive_mode(digitalio_digitalinout_obj_t *self);
digitalinout_result_t common_hal_digitalio_digitalinout_set_pull(digitalio_digitalinout_obj_t *self,
    digitalio_pull_t pull);
digitalio_pull_t common_hal_digitalio_digitalinout_get_pull(digitalio_digitalinout_obj_t *self);
