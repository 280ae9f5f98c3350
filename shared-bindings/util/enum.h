// Enumeration types of the display modules (displayio.Colorspace,
// bitmaptools.BlendMode, ...): constant member objects that print as
// module.Type.Member and carry a small integer value.
#pragma once

#include "py/obj.h"
#include "py/runtime.h"

typedef struct {
    px_obj_base_t base;
    int16_t value;
    uint16_t name;  // qstr of the member
} enum_member_t;

#define ENUM_MEMBER(enum_type, c_name, member_value, member_qstr) \
    const enum_member_t c_name = {{&enum_type}, member_value, member_qstr}

// Prints "module.Type.Member".
void enum_member_print(const px_print_t *print, px_obj_t self_in, qstr module);
// The member's value; TypeError naming arg_name when obj is not of type.
int enum_member_get_value(px_obj_t obj, const px_obj_type_t *type, qstr arg_name);
// The member object of a type with the given value (for getters).
px_obj_t enum_member_find(const px_obj_type_t *type, int value);
