// User classes and their instances, properties, super, and the special
// method names that connect Python methods to the type slots.
#pragma once

#include "py/obj.h"

// An instance of a class created by a class statement.  subobj[0] exists
// only when the class has a native base: the native part, or the
// placeholder until it is constructed.
typedef struct _px_obj_instance_t {
    px_obj_base_t base;
    px_map_t members;
    px_obj_t subobj[];
} px_obj_instance_t;

typedef struct _px_obj_property_t {
    px_obj_base_t base;
    px_obj_t proxy[3];  // getter, setter, deleter (None when absent)
} px_obj_property_t;

typedef struct _px_obj_super_t {
    px_obj_base_t base;
    const px_obj_type_t *type;
    px_obj_t obj;
} px_obj_super_t;

// Method names by operator (0 where an operator has none), as qstrs.
extern const uint16_t px_unary_op_method_name[PX_UNARY_OP_NUM_RUNTIME];
extern const uint16_t px_binary_op_method_name[PX_BINARY_OP_REVERSE_POWER + 1];

px_obj_t px_obj_new_instance(const px_obj_type_t *cls, const px_obj_type_t **native_base);
px_obj_t px_obj_instance_str_part_maybe(px_obj_t o);
px_obj_t px_obj_instance_make_new(const px_obj_type_t *self, size_t n_args, size_t n_kw, const px_obj_t *args);
px_obj_t px_obj_instance_call(px_obj_t self_in, size_t n_args, size_t n_kw, const px_obj_t *args);
void px_obj_instance_attr(px_obj_t self_in, qstr attr, px_obj_t *dest);
px_obj_t px_obj_instance_getiter(px_obj_t self_in, px_obj_iter_buf_t *iter_buf);
bool px_obj_instance_is_callable(px_obj_t self_in);
// NotImplementedError while a native part is still the placeholder.
void px_obj_assert_native_inited(px_obj_t native_obj);
// The placeholder object that marks a native part not yet constructed.
extern const px_obj_fun_builtin_var_t px_native_base_init_wrapper_obj;

static inline bool px_obj_is_instance_type(const px_obj_type_t *type) {
    return (type->flags & PX_TYPE_FLAG_INSTANCE_TYPE) != 0;
}
