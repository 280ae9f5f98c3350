// The list type.
//
// Methods that call user code (comparisons, __eq__, key functions) never
// hold a pointer into the item array across such a call: the call may grow,
// shrink or clear the list and so reallocate or free the array.  They
// re-read the length and the array afterwards, and sort works on a
// detached copy.
#include "py/objlist.h"
#include "py/objtuple.h"
#include "py/sequence.h"
#include "py/runtime.h"

#define LIST_MIN_ALLOC (4)

px_obj_list_t *px_obj_list_native(px_obj_t self_in) {
    if (px_obj_is_type(self_in, &px_type_list)) {
        return (px_obj_list_t *)PX_OBJ_TO_PTR(self_in);
    }
    px_obj_t native = px_obj_cast_to_native_base(self_in, &px_type_list);
    if (native == PX_OBJ_NULL) {
        px_raise_TypeError(PX_ERROR_TEXT("expected a list"));
    }
    return (px_obj_list_t *)PX_OBJ_TO_PTR(native);
}

// Copies n item words.  Lists are mostly short: a loop costs less than a
// call to memcpy there.
static inline void copy_items(px_obj_t *dst, const px_obj_t *src, size_t n) {
    if (PX_OPT_FAST_PATHS && n <= 16) {
        for (size_t i = 0; i < n; i++) {
            dst[i] = src[i];
        }
    } else {
        memcpy(dst, src, n * sizeof(px_obj_t));
    }
}

// A list made at a known length (a display, a slice, a concatenation) has
// its item array in the same block as its record, one allocation instead
// of two.  Growing it beyond that array moves the items to an array of
// their own and gives the block's tail back; until then the array is never
// reallocated or freed on its own.
static inline bool list_items_inline_at(const px_obj_list_t *o, const px_obj_t *items) {
    return PX_OPT_FAST_PATHS && items == (const px_obj_t *)(o + 1);
}

static inline bool list_items_inline(const px_obj_list_t *o) {
    return list_items_inline_at(o, o->items);
}

// Returns the tail of the record's block that held the items (moved
// elsewhere by now).  Shrinking in place cannot fail in a way that
// matters: at worst the tail stays unused until the list dies.
static void list_release_inline_tail(px_obj_list_t *o) {
    m_realloc_maybe(o, sizeof(px_obj_list_t), false);
}

// Moves inline items to their own array of alloc (> o->alloc) slots,
// already allocated.
static void list_move_out(px_obj_list_t *o, px_obj_t *items, size_t alloc) {
    memcpy(items, o->items, o->alloc * sizeof(px_obj_t));
    memset(items + o->alloc, 0, (alloc - o->alloc) * sizeof(px_obj_t));
    o->items = items;
    o->alloc = alloc;
    list_release_inline_tail(o);
}

// Reallocates the item array to exactly alloc slots, clearing new slots.
static void list_resize_storage(px_obj_list_t *o, size_t alloc) {
    if (list_items_inline(o)) {
        if (alloc <= o->alloc) {
            o->alloc = alloc;  // the block's spare tail stays with it
        } else {
            list_move_out(o, m_new(px_obj_t, alloc), alloc);
        }
        return;
    }
    px_obj_t *items = m_renew(px_obj_t, o->items, o->alloc, alloc);
    if (alloc > o->alloc) {
        memset(items + o->alloc, 0, (alloc - o->alloc) * sizeof(px_obj_t));
    }
    o->items = items;
    o->alloc = alloc;
}

px_obj_t px_obj_new_list(size_t n, px_obj_t *items) {
    size_t alloc = n < LIST_MIN_ALLOC ? LIST_MIN_ALLOC : n;
    px_obj_list_t *o;
    if (PX_OPT_FAST_PATHS) {
        // (the checked size only for lengths near the word's limit)
        size_t bytes = alloc <= (SIZE_MAX - sizeof(px_obj_list_t)) / sizeof(px_obj_t)
            ? sizeof(px_obj_list_t) + alloc * sizeof(px_obj_t)
            : px_checked_mul_add(sizeof(px_obj_t), alloc, sizeof(px_obj_list_t));
        o = (px_obj_list_t *)px_obj_malloc_helper(bytes, &px_type_list);
        o->items = (px_obj_t *)(o + 1);
    } else {
        o = px_obj_malloc(px_obj_list_t, &px_type_list);
        o->alloc = 0;
        o->len = 0;
        o->items = nullptr;
        o->items = m_new(px_obj_t, alloc);
    }
    // (the heap hands out cleared blocks: the slots past n are null already)
    if (items != nullptr) {
        copy_items(o->items, items, n);
    }
    o->alloc = alloc;
    o->len = n;
    return PX_OBJ_FROM_PTR(o);
}

void px_obj_list_get(px_obj_t self_in, size_t *len, px_obj_t **items) {
    px_obj_list_t *o = px_obj_list_native(self_in);
    *len = o->len;
    *items = o->items;
}

void px_obj_list_set_len(px_obj_t self_in, size_t len) {
    px_obj_list_t *o = px_obj_list_native(self_in);
    if (len < o->len) {
        memset(o->items + len, 0, (o->len - len) * sizeof(px_obj_t));
    }
    o->len = len;
}

// Position of an integer index.  Converting the index may run user code
// (__index__) that changes the list, so the result is checked against the
// length the list has afterwards.
static size_t list_index_checked(px_obj_list_t *o, px_obj_t index) {
    size_t i = px_get_index(o->base.type, o->len, index, false);
    if (i >= o->len) {
        px_raise_IndexError_varg(PX_ERROR_TEXT("%q out of range"), PX_QSTR_index);
    }
    return i;
}

void px_obj_list_store(px_obj_t self_in, px_obj_t index, px_obj_t value) {
    px_obj_list_t *o = px_obj_list_native(self_in);
    size_t i = list_index_checked(o, index);
    o->items[i] = value;
}

// Grows the array for one more item: doubled normally, but when memory is
// too short for that, by an eighth, so a list on the board can use the
// heap to its end instead of failing at half of it.
static void list_grow_for_append(px_obj_list_t *o) {
    size_t alloc;
    if (!px_mul_overflows(o->alloc, 2, &alloc)) {
        if (list_items_inline(o)) {
            px_obj_t *items = m_new_maybe(px_obj_t, alloc);
            if (items != nullptr) {
                list_move_out(o, items, alloc);
                return;
            }
        } else {
            px_obj_t *items = m_renew_maybe(px_obj_t, o->items, o->alloc, alloc, true);
            if (items != nullptr) {
                memset(items + o->alloc, 0, (alloc - o->alloc) * sizeof(px_obj_t));
                o->items = items;
                o->alloc = alloc;
                return;
            }
        }
    }
    list_resize_storage(o, px_checked_add(o->alloc, o->alloc / 8 + 4));
}

px_obj_t px_obj_list_append(px_obj_t self_in, px_obj_t arg) {
    px_obj_list_t *o = px_obj_list_native(self_in);
    if (o->len >= o->alloc) {
        list_grow_for_append(o);
    }
    o->items[o->len++] = arg;
    return px_const_none;
}

px_obj_t px_obj_list_extend(px_obj_t self_in, px_obj_t iterable) {
    px_obj_list_t *o = px_obj_list_native(self_in);
    if ((px_obj_get_type(iterable)->flags & PX_TYPE_FLAG_INSTANCE_TYPE)
        && px_obj_cast_to_native_base(iterable, PX_OBJ_FROM_PTR(&px_type_list)) == PX_OBJ_FROM_PTR(o)) {
        // an instance of a list subclass extended by itself: iterating it
        // while it grows would never end, so its items (as its own
        // iteration gives them) are taken first
        px_obj_t snapshot = px_obj_new_list(0, NULL);
        px_obj_list_extend(snapshot, iterable);
        iterable = snapshot;
    }
    if (px_obj_is_type(iterable, &px_type_list) || px_obj_is_type(iterable, &px_type_tuple)) {
        size_t n;
        px_obj_t *items;
        px_obj_get_array(iterable, &n, &items);
        size_t need = px_checked_add(o->len, n);
        if (o->alloc < need) {
            list_resize_storage(o, px_checked_add(need, 4));
            // a list extended by itself: its array just moved
            px_obj_get_array(iterable, &n, &items);
        }
        memcpy(o->items + o->len, items, n * sizeof(px_obj_t));
        o->len += n;
        return px_const_none;
    }
    px_obj_iter_buf_t iter_buf;
    px_obj_t it = px_getiter(iterable, &iter_buf);
    px_obj_t item;
    while ((item = px_iternext(it)) != PX_OBJ_NULL) {
        px_obj_list_append(self_in, item);
    }
    return px_const_none;
}

// Removes the item at position i (already checked) and returns it.
static px_obj_t list_pop_at(px_obj_list_t *o, size_t i) {
    px_obj_t item = o->items[i];
    o->len -= 1;
    if (i != o->len) {  // (pop() from the end, the common case, moves nothing)
        memmove(o->items + i, o->items + i + 1, (o->len - i) * sizeof(px_obj_t));
    }
    o->items[o->len] = PX_OBJ_NULL;
    if (o->alloc > LIST_MIN_ALLOC && 2 * o->len < o->alloc) {
        if (list_items_inline(o)) {
            // the block shrinks in place, the items staying where they are
            o->alloc /= 2;
            m_realloc_maybe(o, sizeof(px_obj_list_t) + o->alloc * sizeof(px_obj_t), false);
            return item;
        }
        // shrinking never fails in a way that matters: keep the old array
        px_obj_t *items = m_renew_maybe(px_obj_t, o->items, o->alloc, o->alloc / 2, true);
        if (items != nullptr) {
            o->items = items;
            o->alloc /= 2;
        }
    }
    return item;
}

px_obj_t px_obj_list_pop(px_obj_t self_in, px_obj_t index) {
    px_obj_list_t *o = px_obj_list_native(self_in);
    if (o->len == 0) {
        px_raise_IndexError_varg(PX_ERROR_TEXT("pop from empty %q"), PX_QSTR_list);
    }
    size_t i = index == PX_OBJ_NEW_SMALL_INT(-1) ? o->len - 1 : list_index_checked(o, index);
    return list_pop_at(o, i);
}

px_obj_t px_obj_list_remove(px_obj_t self_in, px_obj_t value) {
    px_obj_t args[2] = {self_in, value};
    px_obj_t index = px_seq_index_in(2, args);
    px_obj_list_t *o = px_obj_list_native(self_in);
    // the __eq__ that matched may itself have shrunk the list
    size_t i = (size_t)PX_OBJ_SMALL_INT_VALUE(index);
    if (i >= o->len) {
        px_raise_ValueError(PX_ERROR_TEXT("object not in sequence"));
    }
    list_pop_at(o, i);
    return px_const_none;
}

static void list_clear_storage(px_obj_list_t *o) {
    if (o->len == 0 && o->alloc <= LIST_MIN_ALLOC) {
        return;  // already as clear() leaves it
    }
    px_obj_t *items = m_new(px_obj_t, LIST_MIN_ALLOC);
    memset(items, 0, LIST_MIN_ALLOC * sizeof(px_obj_t));
    px_obj_t *old = o->items;
    o->items = items;
    o->alloc = LIST_MIN_ALLOC;
    o->len = 0;
    if (list_items_inline_at(o, old)) {
        list_release_inline_tail(o);
    } else {
        m_free(old);
    }
}

// ---------------------------------------------------------------------------
// The type's slots

px_obj_t px_obj_list_make_new(const px_obj_type_t *type_in, size_t n_args, size_t n_kw, const px_obj_t *args) {
    (void)type_in;
    px_arg_check_num(n_args, n_kw, 0, 1, false);
    if (PX_OPT_FAST_PATHS && n_args == 1
        && (px_obj_is_type(args[0], &px_type_list) || px_obj_is_type(args[0], &px_type_tuple))) {
        // a copy of a known length: made at its size, in one block
        size_t n;
        px_obj_t *items;
        px_obj_get_array(args[0], &n, &items);
        return px_obj_new_list(n, items);
    }
    px_obj_t list = px_obj_new_list(0, nullptr);
    if (n_args == 1) {
        px_obj_list_extend(list, args[0]);
    }
    return list;
}

static void list_print(const px_print_t *print, px_obj_t o_in, px_print_kind_t kind) {
    px_obj_list_t *o = px_obj_list_native(o_in);
    const char *sep = ", ";
    if (kind == PRINT_JSON) {
        sep = PX_PRINT_GET_EXT(print)->item_separator;
    } else {
        kind = PRINT_REPR;
    }
    px_seq_repr_guard_t guard;
    if (kind != PRINT_JSON && !px_seq_repr_enter(PX_OBJ_FROM_PTR(o), &guard)) {
        px_print_str(print, "[...]");  // the list contains itself
        return;
    }
    px_print_str(print, "[");
    // printing an item may run user code that shrinks the list
    for (size_t i = 0; i < o->len; ++i) {
        if (i > 0) {
            px_print_str(print, sep);
        }
        px_obj_print_helper(print, o->items[i], kind);
    }
    px_print_str(print, "]");
    if (kind != PRINT_JSON) {
        px_seq_repr_leave(&guard);
    }
}

static px_obj_t list_unary_op(px_unary_op_t op, px_obj_t self_in) {
    px_obj_list_t *o = px_obj_list_native(self_in);
    switch (op) {
        case PX_UNARY_OP_BOOL: return px_obj_new_bool(o->len != 0);
        case PX_UNARY_OP_LEN: return PX_OBJ_NEW_SMALL_INT(o->len);
        default: return PX_OBJ_NULL;
    }
}

// Replaces the list's contents by n copies of them.
static void list_repeat_inpl(px_obj_list_t *o, px_int_t n) {
    if (n <= 0 || o->len == 0) {
        memset(o->items, 0, o->len * sizeof(px_obj_t));
        o->len = 0;
        return;
    }
    size_t len = px_seq_multiply_len(o->len, (size_t)n);
    if (o->alloc < len) {
        list_resize_storage(o, len);
    }
    px_seq_multiply(o->items, sizeof(px_obj_t), o->len, (size_t)n - 1, o->items + o->len);
    o->len = len;
}

static px_obj_t list_concat(const px_obj_list_t *o, const px_obj_list_t *p) {
    px_obj_t res = px_obj_new_list(px_checked_add(o->len, p->len), nullptr);
    px_obj_list_t *r = (px_obj_list_t *)PX_OBJ_TO_PTR(res);
    copy_items(r->items, o->items, o->len);
    copy_items(r->items + o->len, p->items, p->len);
    return res;
}

px_obj_t px_obj_list_concat(px_obj_t a, px_obj_t b) {
    return list_concat((const px_obj_list_t *)PX_OBJ_TO_PTR(a), (const px_obj_list_t *)PX_OBJ_TO_PTR(b));
}

static px_obj_t list_binary_op(px_binary_op_t op, px_obj_t lhs, px_obj_t rhs) {
    px_obj_list_t *o = px_obj_list_native(lhs);
    switch (op) {
        case PX_BINARY_OP_ADD: {
            if (!px_obj_is_type(rhs, &px_type_list)) {
                return PX_OBJ_NULL;
            }
            return list_concat(o, (px_obj_list_t *)PX_OBJ_TO_PTR(rhs));
        }
        case PX_BINARY_OP_INPLACE_ADD:
            px_obj_list_extend(lhs, rhs);
            return lhs;
        case PX_BINARY_OP_MULTIPLY:
        case PX_BINARY_OP_INPLACE_MULTIPLY: {
            px_int_t n;
            if (!px_obj_get_int_maybe(rhs, &n)) {
                return PX_OBJ_NULL;
            }
            if (op == PX_BINARY_OP_INPLACE_MULTIPLY) {
                list_repeat_inpl(o, n);
                return lhs;
            }
            if (n < 0) {
                n = 0;
            }
            size_t len = px_seq_multiply_len(o->len, (size_t)n);
            px_obj_t res = px_obj_new_list(len, nullptr);
            px_seq_multiply(o->items, sizeof(px_obj_t), o->len, (size_t)n, ((px_obj_list_t *)PX_OBJ_TO_PTR(res))->items);
            return res;
        }
        case PX_BINARY_OP_EQUAL:
        case PX_BINARY_OP_LESS:
        case PX_BINARY_OP_LESS_EQUAL:
        case PX_BINARY_OP_MORE:
        case PX_BINARY_OP_MORE_EQUAL:
            if (!px_obj_is_type(rhs, &px_type_list)) {
                return op == PX_BINARY_OP_EQUAL ? px_const_false : PX_OBJ_NULL;
            }
            return px_obj_new_bool(px_seq_cmp_seqs(op, PX_OBJ_FROM_PTR(o), rhs));
        default:
            return PX_OBJ_NULL;
    }
}

PX_NORETURN static void raise_step_unsupported(void) {
    px_raise_msg(&px_type_NotImplementedError, nullptr);
}

#if PX_OPT_FAST_PATHS
#define SLICE_INLINE inline __attribute__((always_inline))  // (a call costs as much as the work)
#else
#define SLICE_INLINE
#endif

// Resolves a slice against the list.  The bounds may be objects whose
// conversion runs user code; a list resized meanwhile would leave the
// resolved positions pointing past its items, so that is an error.
// A slice position (small int v) over len items, clamped as slice.indices
// clamps it for the direction of the step.
static SLICE_INLINE px_int_t small_slice_pos(px_int_t v, px_int_t len, bool forward) {
    if (v < 0) {
        v += len;
        if (v < 0) {
            return forward ? 0 : -1;
        }
    }
    if (forward) {
        return v > len ? len : v;
    }
    return v >= len ? len - 1 : v;
}

// The bounds of a slice whose parts are small ints or None, normalised as
// px_seq_get_fast_slice_indexes normalises them; false for anything else
// (the general path converts, raises, and may run user code).  Lengths
// and small ints stay far from the word's limits, so nothing wraps.
static SLICE_INLINE bool small_slice_indexes(px_obj_t index, px_int_t len, px_bound_slice_t *b) {
    const px_obj_slice_t *s = (const px_obj_slice_t *)PX_OBJ_TO_PTR(index);
    px_int_t step = 1;
    if (s->step != px_const_none) {
        if (!px_obj_is_small_int(s->step) || s->step == PX_OBJ_NEW_SMALL_INT(0)) {
            return false;
        }
        step = PX_OBJ_SMALL_INT_VALUE(s->step);
    }
    bool forward = step > 0;
    px_int_t start = forward ? 0 : len - 1;
    px_int_t stop = forward ? len : -1;
    if (s->start != px_const_none) {
        if (!px_obj_is_small_int(s->start)) {
            return false;
        }
        start = small_slice_pos(PX_OBJ_SMALL_INT_VALUE(s->start), len, forward);
    }
    if (s->stop != px_const_none) {
        if (!px_obj_is_small_int(s->stop)) {
            return false;
        }
        stop = small_slice_pos(PX_OBJ_SMALL_INT_VALUE(s->stop), len, forward);
    }
    if (forward) {
        if (stop < start) {
            stop = start;
        }
    } else {
        if (stop > start) {
            stop = start;
        }
        stop += 1;
    }
    b->start = start;
    b->stop = stop;
    b->step = step;
    return true;
}

static bool list_slice_indexes(px_obj_list_t *o, px_obj_t index, px_bound_slice_t *b) {
    if (small_slice_indexes(index, (px_int_t)o->len, b)) {
        return b->step == 1;
    }
    size_t len = o->len;
    bool fast = px_seq_get_fast_slice_indexes(len, index, b);
    if (o->len != len) {
        px_raise_RuntimeError(PX_ERROR_TEXT("list changed size during slicing"));
    }
    return fast;
}

// a[start:stop] = value (step 1), deletion when value is PX_OBJ_NULL.
static void list_assign_slice(px_obj_list_t *o, px_obj_t index, px_obj_t value) {
    px_bound_slice_t b;
    if (PX_OPT_FAST_PATHS && value != PX_OBJ_NULL
        && (px_obj_is_type(value, &px_type_list) || px_obj_is_type(value, &px_type_tuple))
        && small_slice_indexes(index, (px_int_t)o->len, &b) && b.step == 1) {
        // bounds of small ints (no user code ran) replaced by as many items
        // of a list or tuple: copied over, in the direction that is safe
        // when the value is this very list
        size_t vlen;
        px_obj_t *vitems;
        if (px_obj_is_type(value, &px_type_list)) {
            vlen = ((px_obj_list_t *)PX_OBJ_TO_PTR(value))->len;
            vitems = ((px_obj_list_t *)PX_OBJ_TO_PTR(value))->items;
        } else {
            vlen = ((px_obj_tuple_t *)PX_OBJ_TO_PTR(value))->len;
            vitems = ((px_obj_tuple_t *)PX_OBJ_TO_PTR(value))->items;
        }
        size_t start = (size_t)b.start;
        if (vlen == (size_t)b.stop - start) {
            px_obj_t *dst = o->items + start;
            if (dst <= vitems) {
                for (size_t i = 0; i < vlen; i++) {
                    dst[i] = vitems[i];
                }
            } else {
                for (size_t i = vlen; i != 0; i--) {
                    dst[i - 1] = vitems[i - 1];
                }
            }
            return;
        }
    }
    size_t vlen = 0;
    px_obj_t *vitems = nullptr;
    if (value != PX_OBJ_NULL) {
        px_obj_get_array(value, &vlen, &vitems);
    }
    if (!list_slice_indexes(o, index, &b)) {
        raise_step_unsupported();
    }
    if (value != PX_OBJ_NULL) {
        // read again: resolving the bounds may have run user code
        px_obj_get_array(value, &vlen, &vitems);
    }
    // The value's items must be read before the list changes: when the
    // value is this list, take a private copy first.
    px_obj_t *copy = nullptr;
    if (vlen != 0 && vitems == o->items) {
        copy = m_new(px_obj_t, vlen);
        memcpy(copy, vitems, vlen * sizeof(px_obj_t));
        vitems = copy;
    }
    size_t start = (size_t)b.start, stop = (size_t)b.stop;
    size_t old_len = o->len;
    if (vlen <= stop - start) {
        size_t removed = (stop - start) - vlen;
        if (vlen != 0) {
            memcpy(o->items + start, vitems, vlen * sizeof(px_obj_t));
        }
        memmove(o->items + start + vlen, o->items + stop, (old_len - stop) * sizeof(px_obj_t));
        memset(o->items + old_len - removed, 0, removed * sizeof(px_obj_t));
        o->len = old_len - removed;
    } else {
        size_t added = vlen - (stop - start);
        size_t new_len = px_checked_add(old_len, added);
        if (o->alloc < new_len) {
            list_resize_storage(o, new_len);
        }
        memmove(o->items + stop + added, o->items + stop, (old_len - stop) * sizeof(px_obj_t));
        memcpy(o->items + start, vitems, vlen * sizeof(px_obj_t));
        o->len = new_len;
    }
    if (copy != nullptr) {
        m_free(copy);
    }
}

static px_obj_t list_subscr(px_obj_t self_in, px_obj_t index, px_obj_t value) {
    px_obj_list_t *o = px_obj_list_native(self_in);
    if (px_obj_is_type(index, &px_type_slice)) {
        if (value == PX_OBJ_SENTINEL) {
            px_bound_slice_t b;
            if (small_slice_indexes(index, (px_int_t)o->len, &b)) {
                // normalised: forward [start, stop), backward [stop, start]
                px_int_t step = b.step;
                size_t n = step == 1 ? (size_t)(b.stop - b.start)
                    : step > 0 ? (size_t)((b.stop - b.start + step - 1) / step)
                    : (size_t)((b.start - b.stop) / -step + 1);
                if (step < 0 && b.stop > b.start) {
                    n = 0;
                }
                if (step == 1) {
                    return px_obj_new_list(n, o->items + b.start);
                }
                px_obj_t res = px_obj_new_list(n, nullptr);
                px_obj_t *dst = ((px_obj_list_t *)PX_OBJ_TO_PTR(res))->items;
                const px_obj_t *src = o->items + b.start;
                for (size_t k = 0; k < n; ++k, src += step) {
                    dst[k] = *src;
                }
                return res;
            }
            if (list_slice_indexes(o, index, &b)) {
                return px_obj_new_list((size_t)(b.stop - b.start), o->items + b.start);
            }
            return px_seq_extract_slice(o->items, &b);
        }
        list_assign_slice(o, index, value);
        return px_const_none;
    }
    if (value == PX_OBJ_SENTINEL) {
        size_t i = list_index_checked(o, index);
        return o->items[i];
    }
    if (value == PX_OBJ_NULL) {
        px_obj_list_pop(self_in, index);
        return px_const_none;
    }
    size_t i = list_index_checked(o, index);
    o->items[i] = value;
    return px_const_none;
}

// Iteration re-reads the length each step, so a loop that changes the
// list sees its current contents and never reads past them.
// The interpreter loop steps it itself when iternext is list_it_iternext.
typedef px_obj_list_it_t list_it_t;
static_assert(sizeof(list_it_t) <= sizeof(px_obj_iter_buf_t), "list iterator fits the buffer");

px_obj_t px_obj_list_it_iternext(px_obj_t self_in) {
    list_it_t *self = (list_it_t *)PX_OBJ_TO_PTR(self_in);
    if (self->cur < self->list->len) {
        return self->list->items[self->cur++];
    }
    return PX_OBJ_NULL;
}

px_obj_t px_obj_list_getiter(px_obj_t o_in, px_obj_iter_buf_t *iter_buf) {
    list_it_t *o = (list_it_t *)iter_buf;
    o->base.type = &px_type_polymorph_iter;
    o->iternext = px_obj_list_it_iternext;
    o->list = px_obj_list_native(o_in);
    o->cur = 0;
    return PX_OBJ_FROM_PTR(o);
}

// ---------------------------------------------------------------------------
// Sorting
//
// A stable natural merge sort: the input is cut into its ascending and
// strictly descending runs (descending ones are reversed, which keeps them
// stable), short runs are extended to 16 items by insertion, and adjacent
// runs are merged pairwise until one is left, skipping merges whose runs
// are already in order.  Sorted and reverse-sorted input cost about n
// comparisons and no input goes quadratic.  It works on a detached copy:
// while it runs the list is empty, comparisons and key functions that
// change it cannot make the sort read freed memory, and a change is
// reported as ValueError afterwards.

typedef struct _sort_ctx_t {
    px_obj_t key;   // PX_OBJ_NULL for none
    bool reverse;
} sort_ctx_t;

// a sorts before b
static bool sort_less(const sort_ctx_t *ctx, px_obj_t a, px_obj_t b) {
    // keys are not cached: the key function runs at every comparison
    if (ctx->key != PX_OBJ_NULL) {
        a = px_call_function_1(ctx->key, a);
        b = px_call_function_1(ctx->key, b);
    }
    if (ctx->reverse) {
        // descending, keeping equal items in their original order
        px_obj_t t = a;
        a = b;
        b = t;
    }
    if (px_obj_is_small_int(a) && px_obj_is_small_int(b)) {
        return PX_OBJ_SMALL_INT_VALUE(a) < PX_OBJ_SMALL_INT_VALUE(b);
    }
    return px_binary_op(PX_BINARY_OP_LESS, a, b) == px_const_true;
}

#define SORT_MIN_RUN (16)

// Sorts items[lo, hi) whose prefix items[lo, sorted_end) is already sorted.
static void insertion_sort(const sort_ctx_t *ctx, px_obj_t *items, size_t lo, size_t sorted_end, size_t hi) {
    for (size_t i = sorted_end; i < hi; ++i) {
        px_obj_t x = items[i];
        size_t j = i;
        while (j > lo && sort_less(ctx, x, items[j - 1])) {
            items[j] = items[j - 1];
            --j;
        }
        items[j] = x;
    }
}

// Merges the sorted runs items[lo, mid) and items[mid, hi), copying the
// shorter one into buf (so buf never needs more than half the items).
static void merge_runs(const sort_ctx_t *ctx, px_obj_t *items, size_t lo, size_t mid, size_t hi, px_obj_t *buf) {
    if (!sort_less(ctx, items[mid], items[mid - 1])) {
        return;  // already in order
    }
    size_t nl = mid - lo, nr = hi - mid;
    if (nr <= nl) {
        // from the top: on a tie the right item goes last (stable)
        memcpy(buf, items + mid, nr * sizeof(px_obj_t));
        size_t i = mid, j = nr, k = hi;
        while (i > lo && j > 0) {
            if (sort_less(ctx, buf[j - 1], items[i - 1])) {
                items[--k] = items[--i];
            } else {
                items[--k] = buf[--j];
            }
        }
        while (j > 0) {
            items[--k] = buf[--j];
        }
    } else {
        // from the bottom: on a tie the left item goes first (stable)
        memcpy(buf, items + lo, nl * sizeof(px_obj_t));
        size_t i = 0, j = mid, k = lo;
        while (i < nl && j < hi) {
            if (sort_less(ctx, items[j], buf[i])) {
                items[k++] = items[j++];
            } else {
                items[k++] = buf[i++];
            }
        }
        while (i < nl) {
            items[k++] = buf[i++];
        }
    }
}

// runs has room for n / SORT_MIN_RUN + 2 boundaries.
static void sort_items(const sort_ctx_t *ctx, px_obj_t *items, size_t n, px_obj_t *buf, size_t *runs) {
    size_t n_runs = 0;
    for (size_t i = 0; i < n;) {
        size_t j = i + 1;
        if (j < n) {
            if (sort_less(ctx, items[j], items[j - 1])) {
                // strictly descending: reverse it in place
                while (j + 1 < n && sort_less(ctx, items[j + 1], items[j])) {
                    ++j;
                }
                ++j;
                for (size_t a = i, b = j; a + 1 < b; ++a, --b) {
                    px_obj_t t = items[a];
                    items[a] = items[b - 1];
                    items[b - 1] = t;
                }
            } else {
                while (j + 1 < n && !sort_less(ctx, items[j + 1], items[j])) {
                    ++j;
                }
                ++j;
            }
        }
        if (j - i < SORT_MIN_RUN && j < n) {
            size_t end = i + SORT_MIN_RUN < n ? i + SORT_MIN_RUN : n;
            insertion_sort(ctx, items, i, j, end);
            j = end;
        }
        runs[n_runs++] = i;
        i = j;
    }
    runs[n_runs] = n;
    // merge neighbours pairwise until one run is left
    while (n_runs > 1) {
        size_t out = 0;
        for (size_t r = 0; r < n_runs; r += 2) {
            if (r + 1 < n_runs) {
                merge_runs(ctx, items, runs[r], runs[r + 1], runs[r + 2], buf);
            }
            runs[out++] = runs[r];
        }
        runs[out] = n;
        n_runs = out;
    }
}

static void list_sort_impl(px_obj_list_t *o, px_obj_t key, bool reverse) {
    px_cstack_check();
    size_t n = o->len;
    if (n <= 1) {
        return;
    }
    // scanned scratch blocks keep every item alive while the list is empty
    px_obj_t *work = m_new(px_obj_t, n);
    // merges copy out their shorter run, at most half the items; every
    // run but the last has at least SORT_MIN_RUN items
    px_obj_t *buf = m_new(px_obj_t, n / 2 + 1);
    size_t *runs = m_new(size_t, n / SORT_MIN_RUN + 2);
    memcpy(work, o->items, n * sizeof(px_obj_t));
    px_obj_t *detached = m_new(px_obj_t, LIST_MIN_ALLOC);
    memset(detached, 0, LIST_MIN_ALLOC * sizeof(px_obj_t));

    px_obj_t *saved_items = o->items;
    size_t saved_alloc = o->alloc;
    o->items = detached;
    o->alloc = LIST_MIN_ALLOC;
    o->len = 0;

    sort_ctx_t ctx = {key, reverse};
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        sort_items(&ctx, work, n, buf, runs);
        nlr_pop();
    } else {
        // restore the original contents and pass the error on
        o->items = saved_items;
        o->alloc = saved_alloc;
        o->len = n;
        nlr_jump(nlr.ret_val);
    }
    bool modified = o->items != detached || o->len != 0;
    memcpy(saved_items, work, n * sizeof(px_obj_t));
    o->items = saved_items;
    o->alloc = saved_alloc;
    o->len = n;
    m_free(runs);
    m_free(buf);
    m_free(work);
    if (modified) {
        px_raise_ValueError(PX_ERROR_TEXT("list modified during sort"));
    }
}

px_obj_t px_obj_list_sort(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    enum { ARG_key, ARG_reverse };
    static const px_arg_t allowed[] = {
        {PX_QSTR_key, PX_ARG_KW_ONLY | PX_ARG_OBJ, {.u_rom_obj = PX_ROM_NONE}},
        {PX_QSTR_reverse, PX_ARG_KW_ONLY | PX_ARG_BOOL, {.u_bool = false}},
    };
    px_arg_val_t args[PX_ARRAY_SIZE(allowed)];
    px_arg_parse_all(n_args - 1, pos_args + 1, kw_args, PX_ARRAY_SIZE(allowed), allowed, args);
    px_obj_list_t *o = px_obj_list_native(pos_args[0]);
    px_obj_t key = args[ARG_key].u_obj == px_const_none ? PX_OBJ_NULL : args[ARG_key].u_obj;
    list_sort_impl(o, key, args[ARG_reverse].u_bool);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_KW(list_sort_obj, 1, px_obj_list_sort);

// ---------------------------------------------------------------------------
// Methods

static PX_DEFINE_CONST_FUN_OBJ_2(list_append_obj, px_obj_list_append);
static PX_DEFINE_CONST_FUN_OBJ_2(list_extend_obj, px_obj_list_extend);

static px_obj_t list_clear(px_obj_t self_in) {
    list_clear_storage(px_obj_list_native(self_in));
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_1(list_clear_obj, list_clear);

static px_obj_t list_copy(px_obj_t self_in) {
    px_obj_list_t *o = px_obj_list_native(self_in);
    return px_obj_new_list(o->len, o->items);
}
static PX_DEFINE_CONST_FUN_OBJ_1(list_copy_obj, list_copy);

static px_obj_t list_count(px_obj_t self_in, px_obj_t value) {
    return px_seq_count_in(PX_OBJ_FROM_PTR(px_obj_list_native(self_in)), value);
}
static PX_DEFINE_CONST_FUN_OBJ_2(list_count_obj, list_count);

static px_obj_t list_index(size_t n_args, const px_obj_t *args) {
    px_obj_t a[4];
    memcpy(a, args, n_args * sizeof(px_obj_t));
    a[0] = PX_OBJ_FROM_PTR(px_obj_list_native(args[0]));
    return px_seq_index_in(n_args, a);
}
static PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(list_index_obj, 2, 4, list_index);

static px_obj_t list_insert(px_obj_t self_in, px_obj_t index_in, px_obj_t value) {
    px_obj_list_t *o = px_obj_list_native(self_in);
    px_int_t index = px_obj_get_int(index_in);
    // clamp in 64 bits so that no index can wrap
    long long i = index;
    long long len = (long long)o->len;
    if (i < 0) {
        i += len;
        if (i < 0) {
            i = 0;
        }
    }
    if (i > len) {
        i = len;
    }
    px_obj_list_append(PX_OBJ_FROM_PTR(o), px_const_none);
    memmove(o->items + i + 1, o->items + i, (o->len - 1 - (size_t)i) * sizeof(px_obj_t));
    o->items[i] = value;
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_3(list_insert_obj, list_insert);

static px_obj_t list_pop(size_t n_args, const px_obj_t *args) {
    return px_obj_list_pop(args[0], n_args > 1 ? args[1] : PX_OBJ_NEW_SMALL_INT(-1));
}
static PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(list_pop_obj, 1, 2, list_pop);

static PX_DEFINE_CONST_FUN_OBJ_2(list_remove_obj, px_obj_list_remove);

static px_obj_t list_reverse(px_obj_t self_in) {
    px_obj_list_t *o = px_obj_list_native(self_in);
    for (size_t i = 0, j = o->len; i + 1 < j; ++i, --j) {
        px_obj_t t = o->items[i];
        o->items[i] = o->items[j - 1];
        o->items[j - 1] = t;
    }
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_1(list_reverse_obj, list_reverse);

static const px_rom_map_elem_t list_locals_dict_table[] = {
    {PX_ROM_QSTR(PX_QSTR_append), PX_ROM_PTR(&list_append_obj)},
    {PX_ROM_QSTR(PX_QSTR_clear), PX_ROM_PTR(&list_clear_obj)},
    {PX_ROM_QSTR(PX_QSTR_copy), PX_ROM_PTR(&list_copy_obj)},
    {PX_ROM_QSTR(PX_QSTR_count), PX_ROM_PTR(&list_count_obj)},
    {PX_ROM_QSTR(PX_QSTR_extend), PX_ROM_PTR(&list_extend_obj)},
    {PX_ROM_QSTR(PX_QSTR_index), PX_ROM_PTR(&list_index_obj)},
    {PX_ROM_QSTR(PX_QSTR_insert), PX_ROM_PTR(&list_insert_obj)},
    {PX_ROM_QSTR(PX_QSTR_pop), PX_ROM_PTR(&list_pop_obj)},
    {PX_ROM_QSTR(PX_QSTR_remove), PX_ROM_PTR(&list_remove_obj)},
    {PX_ROM_QSTR(PX_QSTR_reverse), PX_ROM_PTR(&list_reverse_obj)},
    {PX_ROM_QSTR(PX_QSTR_sort), PX_ROM_PTR(&list_sort_obj)},
};
static PX_DEFINE_CONST_DICT(list_locals_dict, list_locals_dict_table);

PX_DEFINE_CONST_OBJ_TYPE(px_type_list, PX_QSTR_list, PX_TYPE_FLAG_JSON_PRINTABLE | PX_TYPE_FLAG_STACK_SLICE_OK,
    make_new, px_obj_list_make_new,
    print, list_print,
    unary_op, list_unary_op,
    binary_op, list_binary_op,
    subscr, list_subscr,
    iter, px_obj_list_getiter,
    locals_dict, (px_obj_dict_t *)&list_locals_dict);
