// Named tuples: classes made at run time by collections.namedtuple whose
// instances are tuples with named fields.
#pragma once

#include "py/obj.h"
#include "py/objtuple.h"

// A type record with eight slots followed by the field names.  Its first
// part has exactly the layout of px_obj_type_t with eight slots.
typedef struct _px_obj_namedtuple_type_t {
    px_obj_base_t base;
    uint16_t flags;
    uint16_t name;
    px_slot_index_t slot_index;
    px_slot_t slots[8];
    size_t n_fields;
    qstr fields[];
} px_obj_namedtuple_type_t;

// A zeroed record with room for n_fields names, filled from fields (each
// converted to a qstr).
px_obj_namedtuple_type_t *px_obj_new_namedtuple_base(size_t n_fields, const px_obj_t *fields);
// Position of the field name, or -1.
size_t px_obj_namedtuple_find_field(const px_obj_namedtuple_type_t *type, qstr name);

PX_DECLARE_CONST_FUN_OBJ_2(px_namedtuple_obj);

// The named-tuple slots, for types defined in flash.
px_obj_t px_namedtuple_make_new(const px_obj_type_t *type_in, size_t n_args, size_t n_kw, const px_obj_t *args);
void px_namedtuple_print(const px_print_t *print, px_obj_t o_in, px_print_kind_t kind);
void px_namedtuple_attr(px_obj_t self_in, qstr attr, px_obj_t *dest);
// The attributes a named-tuple class itself has (_fields, _make, _asdict,
// _replace): true with dest filled when type is a named tuple and attr one
// of them.
bool px_namedtuple_type_attr(const px_obj_type_t *type, qstr attr, px_obj_t *dest);
// An instance of the named-tuple type holding the n items (n must equal
// the type's field count).
px_obj_t px_namedtuple_make_new_from_items(px_obj_t type, size_t n, const px_obj_t *items);

// A named-tuple type in flash, laid out like px_obj_namedtuple_type_t:
//   PX_DEFINE_CONST_NAMEDTUPLE_TYPE(my_type, PX_QSTR_point, 2, PX_QSTR_x, PX_QSTR_y);
// Use it through PX_OBJ_FROM_PTR(&my_type).
#define PX_DEFINE_CONST_NAMEDTUPLE_TYPE(sym, name_, n, ...) \
    const struct { \
        px_obj_base_t base; uint16_t flags; uint16_t name; px_slot_index_t slot_index; \
        px_slot_t slots[8]; size_t n_fields; qstr fields[n]; \
    } sym = { \
        {&px_type_type}, PX_TYPE_FLAG_EQ_ANY_TYPE, (uint16_t)(name_), \
        px_slot_index_make({PX_SLOT_KIND_make_new, PX_SLOT_KIND_print, PX_SLOT_KIND_unary_op, PX_SLOT_KIND_binary_op, \
            PX_SLOT_KIND_attr, PX_SLOT_KIND_subscr, PX_SLOT_KIND_iter, PX_SLOT_KIND_parent}), \
        {px_slot_t{.make_new = px_namedtuple_make_new}, px_slot_t{.print = px_namedtuple_print}, \
            px_slot_t{.unary_op = px_obj_tuple_unary_op}, px_slot_t{.binary_op = px_obj_tuple_binary_op}, \
            px_slot_t{.attr = px_namedtuple_attr}, px_slot_t{.subscr = px_obj_tuple_subscr}, \
            px_slot_t{.iter = px_obj_tuple_getiter}, px_slot_t{.parent = &px_type_tuple}}, \
        (n), {__VA_ARGS__}}
