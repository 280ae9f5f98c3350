// Helpers shared by the sequence types.
//
// Comparing and searching call user code (__eq__, __lt__), which may
// change a list while we walk it: the object forms re-read the length and
// the item array after every such call instead of holding a pointer into
// storage that may have been reallocated.
#include "py/sequence.h"
#include "py/runtime.h"

size_t px_seq_multiply_len(size_t len, size_t n) {
    size_t r;
    if (px_mul_overflows(len, n, &r)) {
        px_raise_OverflowError_varg(PX_ERROR_TEXT("small int overflow"));
    }
    return r;
}

void px_seq_multiply(const void *items, size_t item_size, size_t len, size_t n, void *dest) {
    size_t run = item_size * len;  // the caller allocated n * run bytes
    byte *d = (byte *)dest;
    for (size_t i = 0; i < n; ++i) {
        memcpy(d, items, run);
        d += run;
    }
}

bool px_seq_get_fast_slice_indexes(px_uint_t len, px_obj_t slice, px_bound_slice_t *indexes) {
    px_obj_slice_indices(slice, (px_int_t)len, indexes);
    // normalise stop for iteration: an empty selection gets stop at start
    if (indexes->step > 0) {
        if (indexes->stop < indexes->start) {
            indexes->stop = indexes->start;
        }
    } else {
        if (indexes->stop > indexes->start) {
            indexes->stop = indexes->start;
        }
        indexes->stop += 1;
    }
    return indexes->step == 1;
}

px_obj_t px_seq_extract_slice(const px_obj_t *items, const px_bound_slice_t *indexes) {
    px_int_t start = indexes->start, stop = indexes->stop, step = indexes->step;
    // count first (in 64 bits: start + step may leave the word range)
    size_t n = 0;
    if (step > 0) {
        if (stop > start) {
            n = (size_t)(((long long)stop - start + step - 1) / step);
        }
    } else if (stop <= start) {
        n = (size_t)(((long long)start - stop) / -(long long)step) + 1;
    }
    px_obj_t res = px_obj_new_list(n, nullptr);
    px_obj_list_t *list = (px_obj_list_t *)PX_OBJ_TO_PTR(res);
    long long i = start;
    for (size_t k = 0; k < n; ++k, i += step) {
        list->items[k] = items[i];
    }
    return res;
}

// The answer once a differing pair (a, b) is found.
static bool cmp_pair(px_binary_op_t op, px_obj_t a, px_obj_t b) {
    if (op == PX_BINARY_OP_EQUAL) {
        return false;
    }
    return px_binary_op(op, a, b) == px_const_true;
}

// The answer when one run is a prefix of the other.
static bool cmp_lengths(px_binary_op_t op, size_t len1, size_t len2) {
    if (len1 != len2) {
        bool less = len1 < len2;
        switch (op) {
            case PX_BINARY_OP_LESS:
            case PX_BINARY_OP_LESS_EQUAL: return less;
            case PX_BINARY_OP_MORE:
            case PX_BINARY_OP_MORE_EQUAL: return !less;
            default: return false;
        }
    }
    return op == PX_BINARY_OP_EQUAL || op == PX_BINARY_OP_LESS_EQUAL || op == PX_BINARY_OP_MORE_EQUAL;
}

bool px_seq_cmp_objs(px_binary_op_t op, const px_obj_t *items1, size_t len1, const px_obj_t *items2, size_t len2) {
    if (op == PX_BINARY_OP_EQUAL && len1 != len2) {
        return false;
    }
    // nested or self-containing sequences recurse through here
    px_cstack_check();
    size_t n = len1 < len2 ? len1 : len2;
    for (size_t i = 0; i < n; ++i) {
        if (!px_obj_equal(items1[i], items2[i])) {
            return cmp_pair(op, items1[i], items2[i]);
        }
    }
    return cmp_lengths(op, len1, len2);
}

bool px_seq_cmp_bytes(px_binary_op_t op, const byte *data1, size_t len1, const byte *data2, size_t len2) {
    if (op == PX_BINARY_OP_EQUAL && len1 != len2) {
        return false;
    }
    size_t n = len1 < len2 ? len1 : len2;
    int c = memcmp(data1, data2, n);
    if (c != 0) {
        switch (op) {
            case PX_BINARY_OP_LESS:
            case PX_BINARY_OP_LESS_EQUAL: return c < 0;
            case PX_BINARY_OP_MORE:
            case PX_BINARY_OP_MORE_EQUAL: return c > 0;
            default: return false;
        }
    }
    return cmp_lengths(op, len1, len2);
}

bool px_seq_cmp_seqs(px_binary_op_t op, px_obj_t seq1, px_obj_t seq2) {
    size_t len1, len2;
    px_obj_t *items1, *items2;
    px_obj_get_array(seq1, &len1, &items1);
    px_obj_get_array(seq2, &len2, &items2);
    if (op == PX_BINARY_OP_EQUAL && len1 != len2) {
        return false;
    }
    px_cstack_check();
    for (size_t i = 0;; ++i) {
        px_obj_get_array(seq1, &len1, &items1);
        px_obj_get_array(seq2, &len2, &items2);
        if (i >= len1 || i >= len2) {
            return cmp_lengths(op, len1, len2);
        }
        // hold the pair in locals: the call may drop them from the lists
        px_obj_t a = items1[i], b = items2[i];
        if (!px_obj_equal(a, b)) {
            return cmp_pair(op, a, b);
        }
    }
}

// Resolves the optional start and stop of index() against len.
static void index_bounds(size_t len, size_t n_args, const px_obj_t *args, size_t *start, size_t *stop) {
    const px_obj_type_t *type = px_obj_get_type(args[0]);
    *start = 0;
    *stop = len;
    if (n_args >= 3) {
        *start = px_get_index(type, len, args[2], true);
        if (n_args >= 4) {
            *stop = px_get_index(type, len, args[3], true);
        }
    }
}

PX_NORETURN static void raise_not_found(void) {
    px_raise_ValueError(PX_ERROR_TEXT("object not in sequence"));
}

px_obj_t px_seq_index_obj(const px_obj_t *items, size_t len, size_t n_args, const px_obj_t *args) {
    size_t start, stop;
    index_bounds(len, n_args, args, &start, &stop);
    for (size_t i = start; i < stop; ++i) {
        if (px_obj_equal(items[i], args[1])) {
            return PX_OBJ_NEW_SMALL_INT(i);
        }
    }
    raise_not_found();
}

px_obj_t px_seq_count_obj(const px_obj_t *items, size_t len, px_obj_t value) {
    size_t n = 0;
    for (size_t i = 0; i < len; ++i) {
        if (px_obj_equal(items[i], value)) {
            ++n;
        }
    }
    return PX_OBJ_NEW_SMALL_INT(n);
}

px_obj_t px_seq_index_in(size_t n_args, const px_obj_t *args) {
    size_t len;
    px_obj_t *items;
    px_obj_get_array(args[0], &len, &items);
    size_t start, stop;
    index_bounds(len, n_args, args, &start, &stop);
    for (size_t i = start; i < stop; ++i) {
        px_obj_get_array(args[0], &len, &items);
        if (i >= len) {
            break;
        }
        if (px_obj_equal(items[i], args[1])) {
            return PX_OBJ_NEW_SMALL_INT(i);
        }
    }
    raise_not_found();
}

px_obj_t px_seq_count_in(px_obj_t seq, px_obj_t value) {
    size_t n = 0;
    for (size_t i = 0;; ++i) {
        size_t len;
        px_obj_t *items;
        px_obj_get_array(seq, &len, &items);
        if (i >= len) {
            break;
        }
        if (px_obj_equal(items[i], value)) {
            ++n;
        }
    }
    return PX_OBJ_NEW_SMALL_INT(n);
}

// Containers being printed, outermost first.  Only pointers are compared,
// never followed, so the table needs no collector root.  16: cycles almost
// always close within the first few levels; deeper nesting still prints,
// guarded by the stack check.
#define REPR_TRACKED (16)
static px_const_obj_t repr_active[REPR_TRACKED];
static size_t repr_depth;

static void repr_unwind(void *ctx) {
    repr_depth = ((px_seq_repr_guard_t *)ctx)->depth;
}

bool px_seq_repr_enter(px_obj_t container, px_seq_repr_guard_t *guard) {
    size_t tracked = repr_depth < REPR_TRACKED ? repr_depth : REPR_TRACKED;
    for (size_t i = 0; i < tracked; ++i) {
        if (repr_active[i] == container) {
            return false;
        }
    }
    guard->depth = repr_depth;
    if (repr_depth < REPR_TRACKED) {
        repr_active[repr_depth] = container;
    }
    repr_depth += 1;
    nlr_push_jump_callback(&guard->node, repr_unwind);
    return true;
}

void px_seq_repr_leave(px_seq_repr_guard_t *guard) {
    nlr_pop_jump_callback(false);
    repr_depth = guard->depth;
}
