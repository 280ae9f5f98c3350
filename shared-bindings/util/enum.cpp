#include "shared-bindings/util/enum.h"
#include "py/objtype.h"

void enum_member_print(const px_print_t *print, px_obj_t self_in, qstr module) {
    const enum_member_t *self = (const enum_member_t *)PX_OBJ_TO_PTR(self_in);
    px_printf(print, "%q.%q.%q", module, (qstr)px_obj_get_type(self_in)->name, (qstr)self->name);
}

int enum_member_get_value(px_obj_t obj, const px_obj_type_t *type, qstr arg_name) {
    if (!px_obj_is_type(obj, type)) {
        px_raise_TypeError_varg(PX_ERROR_TEXT("%q must be of type %q, not %q"), arg_name, (qstr)type->name,
            (qstr)px_obj_get_type(obj)->name);
    }
    return ((const enum_member_t *)PX_OBJ_TO_PTR(obj))->value;
}

px_obj_t enum_member_find(const px_obj_type_t *type, int value) {
    const px_obj_dict_t *dict = (const px_obj_dict_t *)PX_OBJ_TYPE_GET_SLOT(type, locals_dict);
    for (size_t i = 0; i < dict->map.alloc; i++) {
        px_obj_t v = dict->map.table[i].value;
        if (px_obj_is_type(v, type) && ((const enum_member_t *)PX_OBJ_TO_PTR(v))->value == value) {
            return v;
        }
    }
    return px_const_none;
}
