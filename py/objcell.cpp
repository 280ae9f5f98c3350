// Cells: the shared box behind a variable captured by an inner function.

#include "py/runtime.h"
#include "py/objfun.h"

PX_DEFINE_CONST_OBJ_TYPE(px_type_cell, PX_QSTR_, PX_TYPE_FLAG_NONE);

px_obj_t px_obj_new_cell(px_obj_t obj) {
    px_obj_cell_t *o = px_obj_malloc(px_obj_cell_t, &px_type_cell);
    o->obj = obj;
    return PX_OBJ_FROM_PTR(o);
}
