// Ellipsis and NotImplemented: constant objects that print their name.
#include "py/runtime.h"

// The kind is ignored, so str() and repr() give the same text: the bare name.
static void singleton_print(const px_print_t *print, px_obj_t self_in, px_print_kind_t kind) {
    (void)kind;
    const px_obj_singleton_t *self = (const px_obj_singleton_t *)PX_OBJ_TO_PTR(self_in);
    px_printf(print, "%q", self->name);
}

// Print is the one slot filled; the two objects below differ only in the name they carry.
PX_DEFINE_CONST_OBJ_TYPE(px_type_singleton_generic, PX_QSTR_, PX_TYPE_FLAG_NONE,
    print, singleton_print);

const px_obj_singleton_t px_const_ellipsis_obj = {{&px_type_singleton_generic}, PX_QSTR_Ellipsis};
const px_obj_singleton_t px_const_notimplemented_obj = {{&px_type_singleton_generic}, PX_QSTR_NotImplemented};
