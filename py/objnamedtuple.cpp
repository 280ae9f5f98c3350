// Named tuples.  Instances are plain tuples whose type record is a named
// tuple type: tuple slots for everything but construction, printing and
// attribute access, and tuple as the parent (count and index come from it).
#include "py/objnamedtuple.h"
#include "py/objtuple.h"
#include "py/objstr.h"
#include "py/runtime.h"

size_t px_obj_namedtuple_find_field(const px_obj_namedtuple_type_t *type, qstr name) {
    for (size_t i = 0; i < type->n_fields; ++i) {
        if (type->fields[i] == name) {
            return i;
        }
    }
    return (size_t)-1;
}

static const px_obj_namedtuple_type_t *nt_type(px_obj_t o) {
    return (const px_obj_namedtuple_type_t *)px_obj_get_type(o);
}

void px_namedtuple_print(const px_print_t *print, px_obj_t o_in, px_print_kind_t kind) {
    (void)kind;
    const px_obj_namedtuple_type_t *type = nt_type(o_in);
    const px_obj_tuple_t *o = (const px_obj_tuple_t *)PX_OBJ_TO_PTR(o_in);
    px_printf(print, "%q(", (qstr)type->name);
    for (size_t i = 0; i < o->len; ++i) {
        if (i > 0) {
            px_print_str(print, ", ");
        }
        px_printf(print, "%q=", type->fields[i]);
        px_obj_print_helper(print, o->items[i], PRINT_REPR);
    }
    px_print_str(print, ")");
}

void px_namedtuple_attr(px_obj_t self_in, qstr attr, px_obj_t *dest) {
    if (dest[0] == PX_OBJ_NULL) {
        size_t id = px_obj_namedtuple_find_field(nt_type(self_in), attr);
        if (id != (size_t)-1) {
            dest[0] = ((const px_obj_tuple_t *)PX_OBJ_TO_PTR(self_in))->items[id];
        } else {
            // count and index, inherited from tuple
            px_obj_tuple_load_method(self_in, attr, dest);
        }
        return;
    }
    px_raise_AttributeError(PX_ERROR_TEXT("can't set attribute"));
}

px_obj_t px_namedtuple_make_new(const px_obj_type_t *type_in, size_t n_args, size_t n_kw, const px_obj_t *args) {
    const px_obj_namedtuple_type_t *type = (const px_obj_namedtuple_type_t *)type_in;
    size_t n_fields = type->n_fields;
    if (n_args + n_kw != n_fields) {
        px_raise_TypeError_varg(PX_ERROR_TEXT("function takes %d positional arguments but %d were given"),
            (int)n_fields, (int)(n_args + n_kw));
    }
    // never the shared empty tuple: this object takes the named type
    px_obj_tuple_t *t = px_obj_malloc_var(px_obj_tuple_t, items, px_obj_t, n_fields, &px_type_tuple);
    t->len = n_fields;
    memset(t->items, 0, n_fields * sizeof(px_obj_t));
    // items start cleared: a non-null slot is a field already given
    if (n_args != 0) {
        memcpy(t->items, args, n_args * sizeof(px_obj_t));
    }
    for (size_t i = 0; i < n_kw; ++i) {
        qstr kw = px_obj_str_get_qstr(args[n_args + 2 * i]);
        size_t id = px_obj_namedtuple_find_field(type, kw);
        if (id == (size_t)-1) {
            px_raise_TypeError_varg(PX_ERROR_TEXT("unexpected keyword argument '%q'"), kw);
        }
        if (t->items[id] != PX_OBJ_NULL) {
            px_raise_TypeError_varg(PX_ERROR_TEXT("function got multiple values for argument '%q'"), kw);
        }
        t->items[id] = args[n_args + 2 * i + 1];
    }
    t->base.type = type_in;
    return PX_OBJ_FROM_PTR(t);
}

px_obj_t px_namedtuple_make_new_from_items(px_obj_t type, size_t n, const px_obj_t *items) {
    // never the shared empty tuple: this object takes the named type
    px_obj_tuple_t *t = px_obj_malloc_var(px_obj_tuple_t, items, px_obj_t, n, &px_type_tuple);
    t->len = n;
    if (n != 0) {
        memcpy(t->items, items, n * sizeof(px_obj_t));
    }
    t->base.type = (const px_obj_type_t *)PX_OBJ_TO_PTR(type);
    return PX_OBJ_FROM_PTR(t);
}

px_obj_namedtuple_type_t *px_obj_new_namedtuple_base(size_t n_fields, const px_obj_t *fields) {
    size_t size = px_checked_mul_add(sizeof(qstr), n_fields, sizeof(px_obj_namedtuple_type_t));
    px_obj_namedtuple_type_t *o = (px_obj_namedtuple_type_t *)m_malloc0(size);
    memset(o, 0, size);
    o->n_fields = n_fields;
    for (size_t i = 0; i < n_fields; ++i) {
        o->fields[i] = px_obj_str_get_qstr(fields[i]);
    }
    return o;
}

static px_obj_t namedtuple_new(px_obj_t name_in, px_obj_t fields_in) {
    qstr name = px_obj_str_get_qstr(name_in);
    size_t n_fields;
    px_obj_t *fields;
    if (px_obj_is_str(fields_in)) {
        // "x y" -> ['x', 'y']
        fields_in = px_call_function_1(PX_OBJ_FROM_PTR(&px_obj_str_split_obj), fields_in);
    }
    px_obj_get_array(fields_in, &n_fields, &fields);
    px_obj_namedtuple_type_t *o = px_obj_new_namedtuple_base(n_fields, fields);
    o->base.type = &px_type_type;
    o->flags = PX_TYPE_FLAG_EQ_ANY_TYPE;
    o->name = (uint16_t)name;
    PX_OBJ_TYPE_SET_SLOT((px_obj_type_t *)o, make_new, px_namedtuple_make_new, 1);
    PX_OBJ_TYPE_SET_SLOT((px_obj_type_t *)o, print, px_namedtuple_print, 2);
    PX_OBJ_TYPE_SET_SLOT((px_obj_type_t *)o, unary_op, px_obj_tuple_unary_op, 3);
    PX_OBJ_TYPE_SET_SLOT((px_obj_type_t *)o, binary_op, px_obj_tuple_binary_op, 4);
    PX_OBJ_TYPE_SET_SLOT((px_obj_type_t *)o, attr, px_namedtuple_attr, 5);
    PX_OBJ_TYPE_SET_SLOT((px_obj_type_t *)o, subscr, px_obj_tuple_subscr, 6);
    PX_OBJ_TYPE_SET_SLOT((px_obj_type_t *)o, iter, px_obj_tuple_getiter, 7);
    PX_OBJ_TYPE_SET_SLOT((px_obj_type_t *)o, parent, &px_type_tuple, 8);
    return PX_OBJ_FROM_PTR(o);
}
PX_DEFINE_CONST_FUN_OBJ_2(px_namedtuple_obj, namedtuple_new);
