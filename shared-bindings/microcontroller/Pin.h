// microcontroller.Pin and the pin checks every hardware binding uses.
#pragma once

#include "ports/zephyr-zv/common-hal/microcontroller/Pin.h"

extern const px_obj_type_t mcu_pin_type;
extern const px_obj_module_t mcu_pin_module;

bool common_hal_mcu_pin_is_free(const mcu_pin_obj_t *pin);
void common_hal_reset_pin(const mcu_pin_obj_t *pin);
void common_hal_never_reset_pin(const mcu_pin_obj_t *pin);

const mcu_pin_obj_t *validate_obj_is_pin(px_obj_t obj, qstr arg_name);
const mcu_pin_obj_t *validate_obj_is_free_pin(px_obj_t obj, qstr arg_name);
// None gives null.
const mcu_pin_obj_t *validate_obj_is_free_pin_or_none(px_obj_t obj, qstr arg_name);
void assert_pin_free(const mcu_pin_obj_t *pin);
// The first board name of a pin, or 0 when the board does not name it.
qstr board_pin_name(const mcu_pin_obj_t *pin);
