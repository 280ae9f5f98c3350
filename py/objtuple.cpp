// The tuple type.
#include "py/objtuple.h"
#include "py/sequence.h"
#include "py/runtime.h"

// Builds, prints, hashes, compares, combines, indexes and iterates fixed-length arrays of object
// references stored in one block behind their length. Operations reach the items through
// px_obj_tuple_native, which accepts exact tuples, types that share the tuple iterator slot, and
// subclass instances through their native part. A result of length zero is this one constant
// object, so code that fills a new tuple must first know that it has at least one item. The type
// record at the end connects the operations to the interpreter's slots.
const px_obj_tuple_t px_const_empty_tuple_obj = {{&px_type_tuple}, 0};

// A null items asks for n null entries that the caller fills in itself, as tuple_repeat and the
// addition case do. With n zero the shared constant comes back and nothing is allocated.
px_obj_t px_obj_new_tuple(size_t n, const px_obj_t *items) {
    if (n == 0) {
        return px_const_empty_tuple;
    }
    px_obj_tuple_t *o = px_obj_malloc_var(px_obj_tuple_t, items, px_obj_t, n, &px_type_tuple);
    o->len = n;
    if (items != nullptr) {
        memcpy(o->items, items, n * sizeof(px_obj_t));
    } else {
        // Zeroing keeps stray heap contents from being taken for object references if a collection
        // happens before the caller has filled the items.
        memset(o->items, 0, n * sizeof(px_obj_t));
    }
    return PX_OBJ_FROM_PTR(o);
}

void px_obj_tuple_del(px_obj_t self_in) {
    // The constant empty tuple is not a heap block and must never reach m_free. The exact type
    // test also leaves subclass instances and other tuple-like types alone. The caller must hold
    // the last reference, since the block is freed at once.
    if (self_in != px_const_empty_tuple && px_obj_is_type(self_in, &px_type_tuple)) {
        m_free(PX_OBJ_TO_PTR(self_in));
    }
}

static bool is_tuple_like_type(const px_obj_type_t *t) {
    // Sharing the iterator function is the mark of the tuple layout, so a type that takes this
    // iter slot promises that its length and items lie where px_obj_tuple_t has them.
    return PX_OBJ_TYPE_HAS_SLOT(t, iter) && PX_OBJ_TYPE_GET_SLOT(t, iter) == px_obj_tuple_getiter;
}

px_obj_t px_obj_tuple_native(px_obj_t o) {
    if (!px_obj_is_obj(o)) {
        return PX_OBJ_NULL;
    }
    if (is_tuple_like_type(px_obj_get_type(o))) {
        return o;
    }
    // What remains is a user class instance, which yields its native tuple, or an unrelated type,
    // which yields null. An instance whose native tuple is not constructed yet raises.
    return px_obj_cast_to_native_base(o, &px_type_tuple);
}

void px_obj_tuple_get(px_obj_t self_in, size_t *len, px_obj_t **items) {
    px_obj_t native = px_obj_tuple_native(self_in);
    if (native == PX_OBJ_NULL) {
        px_raise_TypeError(PX_ERROR_TEXT("expected a tuple"));
    }
    px_obj_tuple_t *t = (px_obj_tuple_t *)PX_OBJ_TO_PTR(native);
    *len = t->len;
    *items = t->items;
}

// The tuple part of self, raising if a subclass instance has none.
static px_obj_tuple_t *native_tuple(px_obj_t self_in) {
    px_obj_t native = px_obj_tuple_native(self_in);
    if (native == PX_OBJ_NULL) {
        px_raise_TypeError(PX_ERROR_TEXT("expected a tuple"));
    }
    return (px_obj_tuple_t *)PX_OBJ_TO_PTR(native);
}

void px_obj_tuple_print(const px_print_t *print, px_obj_t o_in, px_print_kind_t kind) {
    px_obj_tuple_t *o = native_tuple(o_in);
    const char *sep = ", ";
    px_seq_repr_guard_t guard;
    if (kind == PRINT_JSON) {
        sep = PX_PRINT_GET_EXT(print)->item_separator;
        px_print_str(print, "[");
    } else {
        // The guard is entered on the native tuple, so a subclass instance and its tuple part
        // count as the same object when a cycle is met.
        if (!px_seq_repr_enter(PX_OBJ_FROM_PTR(o), &guard)) {
            px_print_str(print, "(...)");  // reached again through a list it holds
            return;
        }
        px_print_str(print, "(");
        // Items are shown in repr form even when the tuple is printed with str, so ('a',) keeps
        // its quotes.
        kind = PRINT_REPR;
    }
    for (size_t i = 0; i < o->len; ++i) {
        if (i > 0) {
            px_print_str(print, sep);
        }
        px_obj_print_helper(print, o->items[i], kind);
    }
    if (kind == PRINT_JSON) {
        px_print_str(print, "]");
    } else {
        // A single item needs the trailing comma, since (1) would read back as a plain number.
        if (o->len == 1) {
            px_print_str(print, ",");
        }
        px_print_str(print, ")");
        px_seq_repr_leave(&guard);
    }
}

px_obj_t px_obj_tuple_make_new(const px_obj_type_t *type_in, size_t n_args, size_t n_kw, const px_obj_t *args) {
    (void)type_in;
    px_arg_check_num(n_args, n_kw, 0, 1, false);
    if (n_args == 0) {
        return px_const_empty_tuple;
    }
    // An exact tuple is immutable and can be returned as it is; a subclass instance fails this
    // test and is copied through iteration.
    if (px_obj_is_type(args[0], &px_type_tuple)) {
        return args[0];
    }
    if (px_obj_is_type(args[0], &px_type_list)) {
        // one copy of the items; nothing runs user code in between
        size_t n;
        px_obj_t *items;
        px_obj_get_array(args[0], &n, &items);
        return px_obj_new_tuple(n, items);
    }
    // collect into a private array (4 slots, doubled when full); scanned,
    // so the collector keeps the items alive while the iteration runs
    size_t alloc = 4, len = 0;
    px_obj_t *items = m_new(px_obj_t, alloc);
    px_obj_iter_buf_t iter_buf;
    px_obj_t iterable = px_getiter(args[0], &iter_buf);
    px_obj_t item;
    while ((item = px_iternext(iterable)) != PX_OBJ_NULL) {
        if (len >= alloc) {
            items = m_renew(px_obj_t, items, alloc, px_checked_mul(alloc, 2));
            alloc *= 2;
        }
        items[len++] = item;
    }
    // The new tuple takes its own copy of exactly len items, so the collecting array can be freed
    // at once. Seven items, for example, grow the array from 4 to 8 slots and give a tuple of 7.
    px_obj_t t = px_obj_new_tuple(len, items);
    m_del(px_obj_t, items, alloc);
    return t;
}

px_int_t px_obj_tuple_hash(px_obj_t self_in) {
    px_obj_tuple_t *o = native_tuple(self_in);
    // nested tuples hash recursively
    px_cstack_check();
    px_uint_t h = (px_uint_t)(uintptr_t)&px_const_empty_tuple_obj;
    for (size_t i = 0; i < o->len; ++i) {
        // Summing makes the result independent of the order of the items, so (1, 2) and (2, 1)
        // share a hash and only the comparison tells them apart.
        h += (px_uint_t)px_obj_hash(o->items[i]);
    }
    return (px_int_t)h;
}

px_obj_t px_obj_tuple_unary_op(px_unary_op_t op, px_obj_t self_in) {
    px_obj_tuple_t *o = native_tuple(self_in);
    switch (op) {
        case PX_UNARY_OP_BOOL: return px_obj_new_bool(o->len != 0);
        case PX_UNARY_OP_LEN: return PX_OBJ_NEW_SMALL_INT(o->len);
        case PX_UNARY_OP_HASH: {
            px_uint_t h = (px_uint_t)px_obj_tuple_hash(self_in);
            // The two shifts drop the top bit of a 32-bit value and copy bit 30 into its place, so
            // the hash fits a 31-bit small int: 0x40000000 becomes 0x80000000 and then
            // -0x40000000.
            return PX_OBJ_NEW_SMALL_INT((px_int_t)((int32_t)(h << 1) >> 1));
        }
        default: return PX_OBJ_NULL;
    }
}

// A new tuple of n copies of o's items.
static px_obj_t tuple_repeat(px_obj_tuple_t *o, px_int_t n) {
    if (n <= 0 || o->len == 0) {
        return px_const_empty_tuple;
    }
    size_t len = px_seq_multiply_len(o->len, (size_t)n);
    // Both factors are at least one here, so this is a fresh heap tuple and filling its items in
    // place is allowed.
    px_obj_tuple_t *r = (px_obj_tuple_t *)PX_OBJ_TO_PTR(px_obj_new_tuple(len, nullptr));
    px_seq_multiply(o->items, sizeof(px_obj_t), o->len, (size_t)n, r->items);
    return PX_OBJ_FROM_PTR(r);
}

px_obj_t px_obj_tuple_binary_op(px_binary_op_t op, px_obj_t lhs, px_obj_t rhs) {
    px_obj_tuple_t *o = native_tuple(lhs);
    switch (op) {
        case PX_BINARY_OP_ADD:
        case PX_BINARY_OP_INPLACE_ADD: {
            px_obj_t other = px_obj_tuple_native(rhs);
            if (other == PX_OBJ_NULL) {
                return PX_OBJ_NULL;
            }
            px_obj_tuple_t *p = (px_obj_tuple_t *)PX_OBJ_TO_PTR(other);
            size_t len = px_checked_add(o->len, p->len);
            px_obj_tuple_t *r = (px_obj_tuple_t *)PX_OBJ_TO_PTR(px_obj_new_tuple(len, nullptr));
            // Two empty operands give the shared constant, which must not be written.
            if (len != 0) {
                memcpy(r->items, o->items, o->len * sizeof(px_obj_t));
                memcpy(r->items + o->len, p->items, p->len * sizeof(px_obj_t));
            }
            return PX_OBJ_FROM_PTR(r);
        }
        case PX_BINARY_OP_MULTIPLY:
        case PX_BINARY_OP_INPLACE_MULTIPLY: {
            px_int_t n;
            if (!px_obj_get_int_maybe(rhs, &n)) {
                return PX_OBJ_NULL;
            }
            return tuple_repeat(o, n);
        }
        case PX_BINARY_OP_EQUAL:
        case PX_BINARY_OP_LESS:
        case PX_BINARY_OP_LESS_EQUAL:
        case PX_BINARY_OP_MORE:
        case PX_BINARY_OP_MORE_EQUAL: {
            px_obj_t other = px_obj_tuple_native(rhs);
            if (other == PX_OBJ_NULL) {
                return PX_OBJ_NULL;
            }
            px_obj_tuple_t *p = (px_obj_tuple_t *)PX_OBJ_TO_PTR(other);
            return px_obj_new_bool(px_seq_cmp_objs(op, o->items, o->len, p->items, p->len));
        }
        default:
            return PX_OBJ_NULL;
    }
}

px_obj_t px_obj_tuple_subscr(px_obj_t self_in, px_obj_t index, px_obj_t value) {
    if (value != PX_OBJ_SENTINEL) {
        return PX_OBJ_NULL;  // immutable
    }
    px_obj_tuple_t *o = native_tuple(self_in);
    if (px_obj_is_type(index, &px_type_slice)) {
        px_bound_slice_t b;
        if (!px_seq_get_fast_slice_indexes(o->len, index, &b)) {
            px_raise_NotImplementedError(PX_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        return px_obj_new_tuple((size_t)(b.stop - b.start), o->items + b.start);
    }
    size_t i = px_get_index(px_obj_get_type(self_in), o->len, index, false);
    return o->items[i];
}

// Iteration: a polymorphic iterator in the caller's buffer.
typedef px_obj_tuple_it_t tuple_it_t;
static_assert(sizeof(tuple_it_t) <= sizeof(px_obj_iter_buf_t), "tuple iterator fits the buffer");

px_obj_t px_obj_tuple_it_iternext(px_obj_t self_in) {
    tuple_it_t *self = (tuple_it_t *)PX_OBJ_TO_PTR(self_in);
    if (self->cur < self->tuple->len) {
        return self->tuple->items[self->cur++];
    }
    return PX_OBJ_NULL;
}

px_obj_t px_obj_tuple_getiter(px_obj_t o_in, px_obj_iter_buf_t *iter_buf) {
    tuple_it_t *o = (tuple_it_t *)iter_buf;
    o->base.type = &px_type_polymorph_iter;
    o->iternext = px_obj_tuple_it_iternext;
    // The iterator points at the native tuple and lives in the caller's buffer, so it is valid
    // only as long as that buffer.
    o->tuple = native_tuple(o_in);
    o->cur = 0;
    return PX_OBJ_FROM_PTR(o);
}

static px_obj_t tuple_count(px_obj_t self_in, px_obj_t value) {
    px_obj_tuple_t *o = native_tuple(self_in);
    return px_seq_count_obj(o->items, o->len, value);
}
static PX_DEFINE_CONST_FUN_OBJ_2(tuple_count_obj, tuple_count);

static px_obj_t tuple_index(size_t n_args, const px_obj_t *args) {
    px_obj_tuple_t *o = native_tuple(args[0]);
    return px_seq_index_obj(o->items, o->len, n_args, args);
}
static PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tuple_index_obj, 2, 4, tuple_index);

static const px_rom_map_elem_t tuple_locals_dict_table[] = {
    {PX_ROM_QSTR(PX_QSTR_count), PX_ROM_PTR(&tuple_count_obj)},
    {PX_ROM_QSTR(PX_QSTR_index), PX_ROM_PTR(&tuple_index_obj)},
};
static PX_DEFINE_CONST_DICT(tuple_locals_dict, tuple_locals_dict_table);

void px_obj_tuple_load_method(px_obj_t self_in, qstr attr, px_obj_t *dest) {
    px_map_elem_t *elem = px_map_lookup((px_map_t *)&tuple_locals_dict.map, PX_OBJ_NEW_QSTR(attr), PX_MAP_LOOKUP);
    if (elem != nullptr) {
        dest[0] = elem->value;
        dest[1] = self_in;
    }
}

PX_DEFINE_CONST_OBJ_TYPE(px_type_tuple, PX_QSTR_tuple, PX_TYPE_FLAG_JSON_PRINTABLE | PX_TYPE_FLAG_STACK_SLICE_OK,
    make_new, px_obj_tuple_make_new,
    print, px_obj_tuple_print,
    unary_op, px_obj_tuple_unary_op,
    binary_op, px_obj_tuple_binary_op,
    subscr, px_obj_tuple_subscr,
    iter, px_obj_tuple_getiter,
    locals_dict, (px_obj_dict_t *)&tuple_locals_dict);
