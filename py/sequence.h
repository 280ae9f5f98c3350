// Helpers shared by the sequence types (list, tuple, str, bytes): repeat,
// compare, search, count and slice extraction.
#pragma once

#include "py/obj.h"
#include "py/nlr.h"

// len * n; OverflowError "small int overflow" when it wraps a machine word.
size_t px_seq_multiply_len(size_t len, size_t n);
// Writes n consecutive copies of the len items (item_size bytes each) to dest.
void px_seq_multiply(const void *items, size_t item_size, size_t len, size_t n, void *dest);
// A new list of the items selected by a resolved slice (any step).
px_obj_t px_seq_extract_slice(const px_obj_t *items, const px_bound_slice_t *indexes);

// Comparison of two item runs (op LESS, MORE, EQUAL, LESS_EQUAL, MORE_EQUAL).
bool px_seq_cmp_objs(px_binary_op_t op, const px_obj_t *items1, size_t len1, const px_obj_t *items2, size_t len2);
bool px_seq_cmp_bytes(px_binary_op_t op, const byte *data1, size_t len1, const byte *data2, size_t len2);
// The same over two lists or tuples, re-reading their length and items after
// every call out to user code (an __eq__ or __lt__ may resize a list).
bool px_seq_cmp_seqs(px_binary_op_t op, px_obj_t seq1, px_obj_t seq2);

// index(value[, start[, stop]]) and count(value); args[0] is the sequence.
px_obj_t px_seq_index_obj(const px_obj_t *items, size_t len, size_t n_args, const px_obj_t *args);
px_obj_t px_seq_count_obj(const px_obj_t *items, size_t len, px_obj_t value);
// The same for a list or tuple in args[0], safe against mutation by __eq__.
px_obj_t px_seq_index_in(size_t n_args, const px_obj_t *args);
px_obj_t px_seq_count_in(px_obj_t seq, px_obj_t value);

// Printing a container that contains itself: between enter and leave the
// container is marked as being printed; enter returns false when it
// already is, and the caller prints "[...]" instead of recursing forever.
// A jump out of the printing unmarks it.
typedef struct _px_seq_repr_guard_t {
    nlr_jump_callback_node_t node;  // first: the callback receives the node
    size_t depth;
} px_seq_repr_guard_t;
bool px_seq_repr_enter(px_obj_t container, px_seq_repr_guard_t *guard);
void px_seq_repr_leave(px_seq_repr_guard_t *guard);
