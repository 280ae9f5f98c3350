// Polymorphic iterators: the iterator type of every built-in sequence.  The
// word after the type is the iternext function; the rest belongs to the
// creator, so one type serves lists, tuples, sets, strings and more.

#include "py/runtime.h"

static px_obj_t polymorph_it_iternext(px_obj_t self_in) {
    px_obj_polymorph_iter_t *self = (px_obj_polymorph_iter_t *)PX_OBJ_TO_PTR(self_in);
    // the type record's slot calls the creator's function
    return self->iternext(self_in);
}

PX_DEFINE_CONST_OBJ_TYPE(px_type_polymorph_iter, PX_QSTR_iterator, PX_TYPE_FLAG_ITER_IS_ITERNEXT,
    iternext, polymorph_it_iternext);

// With a finaliser: __del__ calls the stored finaliser (used by iterators
// that hold a resource, such as an open file scan).
static px_obj_t polymorph_it_del(px_obj_t self_in) {
    px_obj_polymorph_iter_with_finaliser_t *self = (px_obj_polymorph_iter_with_finaliser_t *)PX_OBJ_TO_PTR(self_in);
    return self->finaliser(self_in);
}
static PX_DEFINE_CONST_FUN_OBJ_1(polymorph_it_del_obj, polymorph_it_del);

static const px_rom_map_elem_t polymorph_it_finaliser_locals_dict_table[] = {
    {PX_ROM_QSTR(PX_QSTR___del__), PX_ROM_PTR(&polymorph_it_del_obj)},
};
static PX_DEFINE_CONST_DICT(polymorph_it_finaliser_locals_dict, polymorph_it_finaliser_locals_dict_table);

PX_DEFINE_CONST_OBJ_TYPE(px_type_polymorph_iter_with_finaliser, PX_QSTR_iterator, PX_TYPE_FLAG_ITER_IS_ITERNEXT,
    iternext, polymorph_it_iternext,
    locals_dict, (px_obj_dict_t *)&polymorph_it_finaliser_locals_dict);

// ---------------------------------------------------------------------------
// Iteration over __getitem__: index 0, 1, ... until IndexError or
// StopIteration (exactly those types; subclasses propagate).

typedef struct _px_obj_getitem_iter_t {
    px_obj_base_t base;
    px_obj_t args[3];  // method, self, next index
} px_obj_getitem_iter_t;

static px_obj_t getitem_it_iternext(px_obj_t self_in) {
    px_obj_getitem_iter_t *self = (px_obj_getitem_iter_t *)PX_OBJ_TO_PTR(self_in);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        px_obj_t value = px_call_method_n_kw(1, 0, self->args);
        self->args[2] = PX_OBJ_NEW_SMALL_INT(PX_OBJ_SMALL_INT_VALUE(self->args[2]) + 1);
        nlr_pop();
        return value;
    } else {
        px_obj_t exc = PX_OBJ_FROM_PTR(nlr.ret_val);
        const px_obj_type_t *t = px_obj_get_type(exc);
        if (t == &px_type_StopIteration || t == &px_type_IndexError) {
            return PX_OBJ_NULL;
        }
        nlr_jump(nlr.ret_val);
    }
}

static PX_DEFINE_CONST_OBJ_TYPE(px_type_getitem_iter, PX_QSTR_iterator, PX_TYPE_FLAG_ITER_IS_ITERNEXT,
    iternext, getitem_it_iternext);

px_obj_t px_obj_new_getitem_iter(px_obj_t *args, px_obj_iter_buf_t *iter_buf) {
    static_assert(sizeof(px_obj_getitem_iter_t) <= sizeof(px_obj_iter_buf_t), "getitem iterator fits the buffer");
    px_obj_getitem_iter_t *o = (px_obj_getitem_iter_t *)iter_buf;
    o->base.type = &px_type_getitem_iter;
    o->args[0] = args[0];
    o->args[1] = args[1];
    o->args[2] = PX_OBJ_NEW_SMALL_INT(0);
    return PX_OBJ_FROM_PTR(o);
}
