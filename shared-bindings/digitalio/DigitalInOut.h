#pragma once

#include "ports/zephyr-zv/common-hal/digitalio/DigitalInOut.h"

extern const px_obj_type_t digitalio_digitalinout_type;
extern const px_obj_type_t digitalio_direction_type;
extern const px_obj_type_t digitalio_drive_mode_type;
extern const px_obj_type_t digitalio_pull_type;
extern const px_obj_module_t px_module_digitalio;

digitalio_pull_t validate_pull(px_obj_t obj, qstr arg_name);
// Raises the error a hardware result stands for.
void digitalinout_check_result(digitalinout_result_t result);

// A pin argument of another module turned into an owned DigitalInOut (a
// chip-select line, a display bus's control line).  None gives None when
// allowed.  With use_port_allocation the object comes from the port heap
// (it outlives the VM); *owns_pin is set when an object was made.
px_obj_t digitalinout_protocol_from_pin(px_obj_t pin_obj, qstr arg_name, bool allow_none,
    bool use_port_allocation, bool *owns_pin);
void digitalinout_deinit(px_obj_t self);
void digitalinout_switch_to_output(px_obj_t self, bool value, digitalio_drive_mode_t drive_mode);
void digitalinout_set_value(px_obj_t self, bool value);
