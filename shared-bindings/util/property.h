// Constant property objects for the locals tables of native types.
#pragma once

#include "py/objtype.h"

#define PROPERTY_GETTER(name, getter) \
    const px_obj_property_t name = {{&px_type_property}, {PX_ROM_PTR(&getter), PX_ROM_NONE, PX_ROM_NONE}}
#define PROPERTY_GETSET(name, getter, setter) \
    const px_obj_property_t name = {{&px_type_property}, {PX_ROM_PTR(&getter), PX_ROM_PTR(&setter), PX_ROM_NONE}}

// The uniform error for an object used after deinit().
PX_NORETURN void raise_deinited_error(void);
