/*
 * Declares the microcontroller module object and three type objects; nothing is defined here.
 */
#pragma once

#include "ports/zephyr-zv/common-hal/microcontroller/__init__.h"
#include "shared-bindings/util.h"

extern const px_obj_type_t mcu_processor_type;
extern const px_obj_type_t mcu_reset_reason_type;
extern const px_obj_type_t mcu_runmode_type;
extern const px_obj_module_t px_module_microcontroller;
