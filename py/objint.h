// The int type: small ints live in the object word, everything else is a
// heap object around an arbitrary-precision number.  Results of binary
// operations are narrowed back to small ints whenever they fit.
#pragma once

#include "py/obj.h"
#include "py/mpz.h"

typedef struct _px_obj_int_t {
    px_obj_base_t base;
    mpz_t mpz;  // digits in a separate, unscanned heap block
} px_obj_int_t;

// A new big-int object holding 0 (to be filled by the caller).
px_obj_int_t *px_obj_int_new_mpz(void);
// Small int if the number fits a small int, else o itself.
px_obj_t px_obj_int_narrow(px_obj_int_t *o);

// Hashing.  Equal numbers hash equal: an int's hash is the low 32 bits of
// its magnitude, negated for a negative value (wrapping), and then kept as
// a small int would keep it (top bit dropped, bit 30 sign-extended).  A
// small int therefore hashes as itself.  Floats with an integral value hash
// the same way (py/objfloat.cpp px_float_hash).
static inline px_int_t px_int_hash_word(px_uint_t low32_signed) {
    return (px_int_t)((int32_t)(low32_signed << 1) >> 1);
}

// The operators on two small ints, with Python's semantics; a result that
// leaves the small-int range becomes a big int.  The runtime's fast path
// may call this directly; PX_OBJ_NULL means the op is not an int op.
px_obj_t px_obj_int_small_binary_op(px_binary_op_t op, px_int_t lhs, px_int_t rhs);

// lhs op rhs for two ints where spare, a big int that is one of them, is
// held by nothing else and ends with this operation: a sum, difference or
// one-digit product is written over its digits when they have room, and
// spare (or its small-int value) is the result.  Otherwise as the int
// type's binary_op.
px_obj_t px_obj_int_binary_op_reuse(px_binary_op_t op, px_obj_t lhs, px_obj_t rhs, px_obj_t spare);
// dead, a big int nothing holds any more, is freed, or kept (in the
// collector's roots) for the next big-int result of about its size.
void px_obj_int_discard(px_obj_t dead);
// Drops the interpreter loop's note of big-int operands made for reuse
// (py/vm.cpp), at the start of a run.
void px_vm_forget_int_operands(void);

// Buffer size px_obj_int_formatted needs for a number of num_bits bits.
size_t px_int_format_size(size_t num_bits, int base, const char *prefix, char comma);

// bit_length() of any int.
size_t px_obj_int_bit_length(px_const_obj_t self_in);
// int's methods, shared with bool
extern const px_obj_dict_t px_obj_int_locals_dict;
