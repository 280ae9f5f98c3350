// property: getter, setter and deleter functions behind one attribute.

#include "py/runtime.h"
#include "py/objtype.h"

// Builds property objects, each a record of three functions held in proxy: slot 0 reads, 1 sets
// and 2 deletes. The constructor fills the slots, and getter, setter and deleter leave the
// receiver alone and hand back a changed copy, which lets a chain of decorators build up one
// attribute step by step. Attribute lookup serves fget, fset and fdel from the record and sends
// other names on to the method table.
static px_obj_t property_make_new(const px_obj_type_t *type, size_t n_args, size_t n_kw, const px_obj_t *args) {
    enum { ARG_fget, ARG_fset, ARG_fdel, ARG_doc };
    // The order must match the enum above, because vals is indexed by it; an omitted argument
    // comes out as None.
    static const px_arg_t allowed_args[] = {
        {PX_QSTR_, PX_ARG_OBJ, {.u_rom_obj = PX_ROM_NONE}},
        {PX_QSTR_, PX_ARG_OBJ, {.u_rom_obj = PX_ROM_NONE}},
        {PX_QSTR_, PX_ARG_OBJ, {.u_rom_obj = PX_ROM_NONE}},
        {PX_QSTR_doc, PX_ARG_OBJ, {.u_rom_obj = PX_ROM_NONE}},
    };
    px_arg_val_t vals[PX_ARRAY_SIZE(allowed_args)];
    px_arg_parse_all_kw_array(n_args, n_kw, args, PX_ARRAY_SIZE(allowed_args), allowed_args, vals);
    px_obj_property_t *o = px_obj_malloc(px_obj_property_t, type);
    o->proxy[0] = vals[ARG_fget].u_obj;
    o->proxy[1] = vals[ARG_fset].u_obj;
    o->proxy[2] = vals[ARG_fdel].u_obj;
    // doc is accepted and ignored
    return PX_OBJ_FROM_PTR(o);
}

static px_obj_t property_with(px_obj_t self_in, size_t which, px_obj_t fun) {
    px_obj_property_t *p2 = px_obj_malloc(px_obj_property_t, &px_type_property);
    *p2 = *(px_obj_property_t *)PX_OBJ_TO_PTR(self_in);
    // The struct copy above also replaced the base, so the new record has the receiver's type.
    // Just this slot differs: setter(f) on (g, None, None) gives (g, f, None).
    p2->proxy[which] = fun;
    return PX_OBJ_FROM_PTR(p2);
}

static px_obj_t property_getter(px_obj_t self_in, px_obj_t getter) {
    return property_with(self_in, 0, getter);
}
static PX_DEFINE_CONST_FUN_OBJ_2(property_getter_obj, property_getter);

static px_obj_t property_setter(px_obj_t self_in, px_obj_t setter) {
    return property_with(self_in, 1, setter);
}
static PX_DEFINE_CONST_FUN_OBJ_2(property_setter_obj, property_setter);

static px_obj_t property_deleter(px_obj_t self_in, px_obj_t deleter) {
    return property_with(self_in, 2, deleter);
}
static PX_DEFINE_CONST_FUN_OBJ_2(property_deleter_obj, property_deleter);

static void property_attr(px_obj_t self_in, qstr attr, px_obj_t *dest) {
    // dest[0] is already set on a store or delete; returning with dest untouched leaves such a
    // request unhandled.
    if (dest[0] != PX_OBJ_NULL) {
        return;
    }
    px_obj_property_t *self = (px_obj_property_t *)PX_OBJ_TO_PTR(self_in);
    if (attr == PX_QSTR_fget) {
        dest[0] = self->proxy[0];
    } else if (attr == PX_QSTR_fset) {
        dest[0] = self->proxy[1];
    } else if (attr == PX_QSTR_fdel) {
        dest[0] = self->proxy[2];
    } else {
        dest[1] = PX_OBJ_SENTINEL;  // go on to the methods
    }
}

static const px_rom_map_elem_t property_locals_dict_table[] = {
    {PX_ROM_QSTR(PX_QSTR_getter), PX_ROM_PTR(&property_getter_obj)},
    {PX_ROM_QSTR(PX_QSTR_setter), PX_ROM_PTR(&property_setter_obj)},
    {PX_ROM_QSTR(PX_QSTR_deleter), PX_ROM_PTR(&property_deleter_obj)},
};
static PX_DEFINE_CONST_DICT(property_locals_dict, property_locals_dict_table);

PX_DEFINE_CONST_OBJ_TYPE(px_type_property, PX_QSTR_property, PX_TYPE_FLAG_NONE,
    make_new, property_make_new, attr, property_attr,
    locals_dict, (px_obj_dict_t *)&property_locals_dict);
