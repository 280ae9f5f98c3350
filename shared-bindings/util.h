// Helpers shared by the hardware modules' bindings: the one error for a
// deinitialised object, enumeration members, attribute tables and buffer
// ranges.
#pragma once

#include "py/obj.h"

// Every use of a deinitialised hardware object raises this ValueError.
PX_NORETURN void raise_deinited_error(void);

// A member of an enumeration-like class (digitalio.Pull.UP, ...): a constant
// singleton compared by identity that prints as module.Type.MEMBER.
typedef struct {
    px_obj_base_t base;
    int16_t value;
    uint16_t module;  // qstr
    uint16_t name;    // qstr
} hw_enum_member_t;

void hw_enum_member_print(const px_print_t *print, px_obj_t self_in, px_print_kind_t kind);

#define HW_ENUM_MEMBER(sym, type_, module_, name_, value_) \
    const hw_enum_member_t sym = {{&(type_)}, (int16_t)(value_), (uint16_t)(module_), (uint16_t)(name_)}

static inline int hw_enum_value(px_obj_t member) {
    return ((const hw_enum_member_t *)PX_OBJ_TO_PTR(member))->value;
}

// Attributes handled through a type's attr slot: a getter, and a setter or
// null for a read-only attribute.  hw_attr_dispatch returns false when the
// attribute is not in the table (the caller then lets the locals dict
// answer).
typedef struct {
    uint16_t name;  // qstr
    px_obj_t (*get)(px_obj_t self);
    void (*set)(px_obj_t self, px_obj_t value);
} hw_attr_t;

bool hw_attr_dispatch(const hw_attr_t *table, size_t n, px_obj_t self, qstr attr, px_obj_t *dest);

#define HW_ATTR_SLOT(fun_name, table) \
    static void fun_name(px_obj_t self, qstr attr, px_obj_t *dest) { \
        if (!hw_attr_dispatch(table, PX_ARRAY_SIZE(table), self, attr, dest)) { \
            dest[1] = PX_OBJ_SENTINEL; \
        } \
    }

// The element range [start, end) of a buffer of length elements: negative
// values count from the end; a start still negative after that is clamped
// to 0 (never bytes before the buffer), an end past the length becomes the
// length.  Returns the number of elements (0 when end < start) and stores
// the clamped start.
size_t normalize_buffer_bounds(px_int_t *start, px_int_t end, size_t length);

// An RTOS error number (negative) as OSError with the positive number; the
// error's name goes to the kernel console.  0 does nothing.
void raise_zephyr_error(int err);
