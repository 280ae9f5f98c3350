/*
 * Declares the encoder's type and its module, both defined in IncrementalEncoder.cpp.
 */
#pragma once

#include "py/obj.h"

extern const px_obj_type_t rotaryio_incrementalencoder_type;
extern const px_obj_module_t px_module_rotaryio;
