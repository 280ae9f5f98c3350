// collections.deque: a bounded ring of maxlen + 1 slots, allocated once.

#include "py/runtime.h"
#include "py/objdeque.h"
#include "py/objlist.h"

// Keeps a bounded double-ended queue in a circular array. i_get marks the oldest item and i_put
// the slot for the next one, and both wrap at alloc. One slot more than maxlen is allocated, so
// equal indices mean empty and never full. Operations resolve their object through get_native,
// which also accepts instances that have a deque as native base. Inserting into a full ring drops
// the item at the opposite end, or raises if PX_DEQUE_FLAG_RAISE_IF_FULL is set.
static px_obj_deque_t *get_native(px_obj_t o) {
    if (px_obj_is_type(o, &px_type_deque)) {
        return (px_obj_deque_t *)PX_OBJ_TO_PTR(o);
    }
    px_obj_t native = px_obj_cast_to_native_base(o, &px_type_deque);
    if (native == PX_OBJ_NULL) {
        px_raise_TypeError(PX_ERROR_TEXT("expected a deque"));
    }
    return (px_obj_deque_t *)PX_OBJ_TO_PTR(native);
}

static size_t deque_len(px_obj_deque_t *self) {
    // The difference is signed because i_put may have wrapped while i_get has not. With alloc 4,
    // i_get 3 and i_put 1 it is -2, and adding 4 gives 2 items.
    px_int_t len = (px_int_t)self->i_put - (px_int_t)self->i_get;
    if (len < 0) {
        len += self->alloc;
    }
    return (size_t)len;
}

static px_obj_t deque_make_new(const px_obj_type_t *type, size_t n_args, size_t n_kw, const px_obj_t *args) {
    px_arg_check_num(n_args, n_kw, 2, 3, false);
    px_int_t maxlen = px_obj_get_int(args[1]);
    if (maxlen < 0) {
        px_raise_msg(&px_type_ValueError, NULL);
    }
    px_obj_deque_t *o = px_obj_malloc(px_obj_deque_t, type);
    // maxlen + 1 slots, computed so that a huge maxlen cannot wrap into a
    // short ring
    o->alloc = px_checked_add((size_t)maxlen, 1);
    o->i_get = o->i_put = 0;
    o->items = m_new0(px_obj_t, o->alloc);
    o->flags = n_args > 2 ? (uint32_t)px_obj_get_int(args[2]) : 0;
    // The indices, slots and flags must be set before this point, because filling goes through the
    // ordinary append and follows its rule for a full ring. With maxlen 0 the only slot is the
    // spare one, so an append without the flag leaves the deque empty.
    if (args[0] != px_const_empty_tuple) {
        px_obj_deque_extend(PX_OBJ_FROM_PTR(o), args[0]);
    }
    return PX_OBJ_FROM_PTR(o);
}

static px_obj_t deque_unary_op(px_unary_op_t op, px_obj_t self_in) {
    px_obj_deque_t *self = get_native(self_in);
    switch (op) {
        case PX_UNARY_OP_BOOL:
            return px_obj_new_bool(self->i_get != self->i_put);
        case PX_UNARY_OP_LEN:
            return PX_OBJ_NEW_SMALL_INT(deque_len(self));
        default:
            return PX_OBJ_NULL;
    }
}

px_obj_t px_obj_deque_append(px_obj_t self_in, px_obj_t arg) {
    px_obj_deque_t *self = get_native(self_in);
    size_t new_i_put = self->i_put + 1;
    if (new_i_put == self->alloc) {
        new_i_put = 0;
    }
    // Tested before anything is written, so a refused append leaves the ring as it was.
    if ((self->flags & PX_DEQUE_FLAG_RAISE_IF_FULL) && new_i_put == self->i_get) {
        px_raise_IndexError(PX_ERROR_TEXT("full"));
    }
    self->items[self->i_put] = arg;
    self->i_put = new_i_put;
    // With alloc 4, i_get 0 and i_put 3, the new i_put is 0 and meets i_get, so i_get moves to 1
    // and three items remain.
    if (self->i_get == new_i_put) {
        // full: drop the oldest item
        if (++self->i_get == self->alloc) {
            self->i_get = 0;
        }
    }
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_2(deque_append_obj, px_obj_deque_append);

px_obj_t px_obj_deque_appendleft(px_obj_t self_in, px_obj_t arg) {
    px_obj_deque_t *self = get_native(self_in);
    // Steps back before writing, because i_get points at an item in use, whereas i_put points at
    // the slot to fill.
    size_t new_i_get = self->i_get == 0 ? self->alloc - 1 : self->i_get - 1;
    if ((self->flags & PX_DEQUE_FLAG_RAISE_IF_FULL) && self->i_put == new_i_get) {
        px_raise_IndexError(PX_ERROR_TEXT("full"));
    }
    self->i_get = new_i_get;
    self->items[new_i_get] = arg;
    if (self->i_put == new_i_get) {
        // full: drop the newest item
        self->i_put = self->i_put == 0 ? self->alloc - 1 : self->i_put - 1;
    }
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_2(deque_appendleft_obj, px_obj_deque_appendleft);

px_obj_t px_obj_deque_extend(px_obj_t self_in, px_obj_t arg_in) {
    if (arg_in == self_in) {
        // extended by itself: from a snapshot, since the ring's own
        // iteration would follow the appended items for ever
        px_obj_t snapshot = px_obj_new_list(0, NULL);
        px_obj_list_extend(snapshot, arg_in);
        arg_in = snapshot;
    }
    px_obj_iter_buf_t iter_buf;
    px_obj_t iter = px_getiter(arg_in, &iter_buf);
    px_obj_t item;
    // Going through append means a long input leaves just its last maxlen items, or, with the
    // raise flag, fails part way with the earlier items already added.
    while ((item = px_iternext(iter)) != PX_OBJ_NULL) {
        px_obj_deque_append(self_in, item);
    }
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_2(deque_extend_obj, px_obj_deque_extend);

static px_obj_t deque_pop(px_obj_t self_in) {
    px_obj_deque_t *self = get_native(self_in);
    if (self->i_get == self->i_put) {
        px_raise_IndexError(PX_ERROR_TEXT("empty"));
    }
    // i_put lies one past the newest item, so it steps back first. Clearing the slot afterwards
    // drops the ring's reference to the popped item.
    self->i_put = self->i_put == 0 ? self->alloc - 1 : self->i_put - 1;
    px_obj_t ret = self->items[self->i_put];
    self->items[self->i_put] = PX_OBJ_NULL;
    return ret;
}
static PX_DEFINE_CONST_FUN_OBJ_1(deque_pop_obj, deque_pop);

static px_obj_t deque_popleft(px_obj_t self_in) {
    px_obj_deque_t *self = get_native(self_in);
    if (self->i_get == self->i_put) {
        px_raise_IndexError(PX_ERROR_TEXT("empty"));
    }
    px_obj_t ret = self->items[self->i_get];
    self->items[self->i_get] = PX_OBJ_NULL;
    if (++self->i_get == self->alloc) {
        self->i_get = 0;
    }
    return ret;
}
static PX_DEFINE_CONST_FUN_OBJ_1(deque_popleft_obj, deque_popleft);

static px_obj_t deque_subscr(px_obj_t self_in, px_obj_t index, px_obj_t value) {
    if (value == PX_OBJ_NULL) {
        return PX_OBJ_NULL;  // deletion unsupported
    }
    px_obj_deque_t *self = get_native(self_in);
    size_t offset = px_get_index(self->base.type, deque_len(self), index, false);
    size_t pos = self->i_get + offset;
    // One subtraction is enough while the offset stays below the length. With alloc 4, i_get 3 and
    // offset 2, position 5 becomes slot 1.
    if (pos >= self->alloc) {
        pos -= self->alloc;
    }
    // The sentinel asks for a read. Any other value replaces an existing item, so assignment does
    // not change the length.
    if (value == PX_OBJ_SENTINEL) {
        return self->items[pos];
    }
    self->items[pos] = value;
    return px_const_none;
}

// Iteration: polymorphic iterator (container, ring position) in the buffer;
// the deque's current end is re-read at every step.
typedef struct _deque_it_t {
    px_obj_base_t base;
    px_iternext_fun_t iternext;
    px_obj_deque_t *deque;
    size_t cur;
} deque_it_t;

static px_obj_t deque_it_iternext(px_obj_t self_in) {
    deque_it_t *self = (deque_it_t *)PX_OBJ_TO_PTR(self_in);
    px_obj_deque_t *deque = self->deque;
    // Comparing with the live i_put means that items appended during a loop are visited too.
    if (self->cur == deque->i_put || self->cur >= deque->alloc) {
        return PX_OBJ_NULL;
    }
    px_obj_t o = deque->items[self->cur];
    if (++self->cur == deque->alloc) {
        self->cur = 0;
    }
    return o;
}

// Builds the iterator inside the caller's buffer without a heap allocation, so the buffer must
// live as long as the iterator is used.
static px_obj_t deque_getiter(px_obj_t o_in, px_obj_iter_buf_t *iter_buf) {
    static_assert(sizeof(deque_it_t) <= sizeof(px_obj_iter_buf_t), "deque iterator fits the buffer");
    px_obj_deque_t *deque = get_native(o_in);
    deque_it_t *o = (deque_it_t *)iter_buf;
    o->base.type = &px_type_polymorph_iter;
    o->iternext = deque_it_iternext;
    o->deque = deque;
    o->cur = deque->i_get;
    return PX_OBJ_FROM_PTR(o);
}

static const px_rom_map_elem_t deque_locals_dict_table[] = {
    {PX_ROM_QSTR(PX_QSTR_append), PX_ROM_PTR(&deque_append_obj)},
    {PX_ROM_QSTR(PX_QSTR_appendleft), PX_ROM_PTR(&deque_appendleft_obj)},
    {PX_ROM_QSTR(PX_QSTR_extend), PX_ROM_PTR(&deque_extend_obj)},
    {PX_ROM_QSTR(PX_QSTR_pop), PX_ROM_PTR(&deque_pop_obj)},
    {PX_ROM_QSTR(PX_QSTR_popleft), PX_ROM_PTR(&deque_popleft_obj)},
};
static PX_DEFINE_CONST_DICT(deque_locals_dict, deque_locals_dict_table);

PX_DEFINE_CONST_OBJ_TYPE(px_type_deque, PX_QSTR_deque, PX_TYPE_FLAG_NONE,
    make_new, deque_make_new,
    unary_op, deque_unary_op,
    subscr, deque_subscr,
    iter, deque_getiter,
    locals_dict, (px_obj_dict_t *)&deque_locals_dict);
