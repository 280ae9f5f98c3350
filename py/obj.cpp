// Generic object operations: type lookup, printing dispatch, truth,
// equality, number extraction, indexing, length, subscription, buffers,
// protocols and identity.  Each answers from the word itself where it can
// and falls back to the type record's slots.
#include <cassert>

#include "py/runtime.h"
#include "py/objtype.h"
#include "py/objcomplex.h"

// ---------------------------------------------------------------------------
// Types

// Type of a qstr or immediate word, indexed by bits 3-4 of the word.
static const px_obj_type_t *const immediate_types[4] = {
    &px_type_str,
    &px_type_NoneType,
    &px_type_str,
    &px_type_bool,
};

// The order of the tests matters. Bit 0 alone marks a small int, then low bits 00 mark a pointer,
// and whatever is left ends in 10 and is a qstr, an immediate or a float. PX_OBJ_NULL and
// PX_OBJ_SENTINEL also end in 00 and would be dereferenced here, so callers must rule them out
// first.
const px_obj_type_t *px_obj_get_type(px_const_obj_t o_in) {
    uintptr_t w = PX_OBJ_WORD(o_in);
    if (w & 1) {
        return &px_type_int;
    }
    if ((w & 3) == 0) {
        return ((const px_obj_base_t *)o_in)->type;
    }
    if ((w & 0xFF800007) == 0x6) {
        // Bit 3 separates a qstr (0) from an immediate (1), and bit 4 is the lowest bit of the id
        // or value. A qstr so lands on index 0 or 2, both str. None is 0x0E, index 1; False is
        // 0x1E and True is 0x3E, both index 3.
        return immediate_types[(w >> 3) & 3];
    }
    return &px_type_float;
}

const char *px_obj_get_type_str(px_const_obj_t o_in) {
    return qstr_str(px_obj_get_type(o_in)->name);
}

qstr px_obj_get_type_qstr(px_const_obj_t o_in) {
    return px_obj_get_type(o_in)->name;
}

// Matches the exact types; an instance of a user class derived from str or bytes has its own type
// record and gives false.
bool px_obj_is_str_or_bytes(px_const_obj_t o) {
    return px_obj_is_qstr(o) || px_obj_is_type(o, &px_type_str) || px_obj_is_type(o, &px_type_bytes);
}

// ---------------------------------------------------------------------------
// Memory for objects

void *px_obj_malloc_helper(size_t num_bytes, const px_obj_type_t *type) {
    px_obj_base_t *base = (px_obj_base_t *)m_malloc(num_bytes);
    // The type record must sit in the first word, because that is where px_obj_get_type looks. The
    // other fields are the caller's to fill in.
    base->type = type;
    return base;
}

void *px_obj_malloc_with_finaliser_helper(size_t num_bytes, const px_obj_type_t *type) {
    // Same as the plain helper except that the allocator is also told the block has a finaliser.
    px_obj_base_t *base = (px_obj_base_t *)m_malloc_helper(num_bytes, M_FLAG_RAISE | M_FLAG_SCAN | M_FLAG_FINALISER);
    base->type = type;
    return base;
}

// ---------------------------------------------------------------------------
// Printing

void px_obj_print_helper(const px_print_t *print, px_obj_t o_in, px_print_kind_t kind) {
    // Printing recurses through containers: guard the native stack.
    px_cstack_check();
    RUN_BACKGROUND_TASKS();
    // Ctrl-C while printing a long structure: stop at once, the pending
    // exception is raised at the interpreter's next check point.
    if (PX_STATE_THREAD(px_pending_exception) != PX_OBJ_NULL) {
        // Returning without an error leaves the output cut short; containers that call back into
        // this function for their items unwind quickly the same way.
        return;
    }
    // This has to come before the type lookup, which would read through address 0.
    if (o_in == PX_OBJ_NULL) {
        px_print_str(print, "(nil)");
        return;
    }
    const px_obj_type_t *type = px_obj_get_type(o_in);
    // The check runs for each object that is printed, so a container may already have written part
    // of its text when an item deeper down raises the TypeError.
    if (kind == PRINT_JSON && !(type->flags & PX_TYPE_FLAG_JSON_PRINTABLE)) {
        px_raise_msg_varg(&px_type_TypeError, PX_ERROR_TEXT("can't convert %q to %q"),
            (qstr)type->name, (qstr)PX_QSTR_json);
    }
    if (PX_OBJ_TYPE_HAS_SLOT(type, print)) {
        PX_OBJ_TYPE_GET_SLOT(type, print)(print, o_in, kind);
    } else {
        // A type without a print slot shows as its name in angle brackets.
        px_printf(print, "<%q>", (qstr)type->name);
    }
}

void px_obj_print(px_obj_t o, px_print_kind_t kind) {
    px_obj_print_helper(&px_sys_stdout_print, o, kind);
}

// ---------------------------------------------------------------------------
// Truth and callability

bool px_obj_is_true(px_obj_t arg) {
    // None and the two bools are single fixed words, so comparing words settles them without
    // touching a type record.
    if (arg == px_const_false || arg == px_const_none) {
        return false;
    }
    if (arg == px_const_true) {
        return true;
    }
    if (px_obj_is_small_int(arg)) {
        return PX_OBJ_SMALL_INT_VALUE(arg) != 0;
    }
    const px_obj_type_t *type = px_obj_get_type(arg);
    if (PX_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        // A null result means that the type has no opinion on truth, and the length is tried next.
        // Any other result except px_const_true counts as false.
        px_obj_t result = PX_OBJ_TYPE_GET_SLOT(type, unary_op)(PX_UNARY_OP_BOOL, arg);
        if (result != PX_OBJ_NULL) {
            return result == px_const_true;
        }
    }
    px_obj_t len = px_obj_len_maybe(arg);
    if (len != PX_OBJ_NULL) {
        // Comparing words is enough for zero, since the small int 0 has exactly one encoding, the
        // word 1.
        return len != PX_OBJ_NEW_SMALL_INT(0);
    }
    // An object with neither a truth value nor a length is true.
    return true;
}

bool px_obj_is_callable(px_obj_t o_in) {
    const px_obj_type_t *type = px_obj_get_type(o_in);
    if (!PX_OBJ_TYPE_HAS_SLOT(type, call)) {
        return false;
    }
    // Instances of user classes share px_obj_instance_call as their call slot whether or not the
    // class can be called, so the slot proves nothing for them and the instance itself has to be
    // asked.
    if (PX_OBJ_TYPE_GET_SLOT(type, call) != px_obj_instance_call) {
        return true;
    }
    return px_obj_instance_is_callable(o_in);
}

// ---------------------------------------------------------------------------
// Equality

px_obj_t px_obj_equal_not_equal(px_binary_op_t op, px_obj_t o1, px_obj_t o2) {
    // With NOT_EQUAL the two answers are swapped once here, so the shortcuts below can speak of
    // equality alone.
    px_obj_t local_true = (op == PX_BINARY_OP_NOT_EQUAL) ? px_const_false : px_const_true;
    px_obj_t local_false = (op == PX_BINARY_OP_NOT_EQUAL) ? px_const_true : px_const_false;
    int pass_number = 0;

    // Identity implies equality, unless the type says otherwise (NaN).
    if (o1 == o2 && (px_obj_is_small_int(o1) || !(px_obj_get_type(o1)->flags & PX_TYPE_FLAG_EQ_NOT_REFLEXIVE))) {
        return local_true;
    }

    // Containers compare their items recursively, and a container can hold
    // itself: guard the native stack so that becomes RuntimeError, not a crash.
    px_cstack_check();

    if (px_obj_is_str(o1)) {
        if (px_obj_is_str(o2)) {
            if (px_obj_is_qstr(o1) && px_obj_is_qstr(o2)) {
                return local_false;  // interned and distinct
            }
            return px_obj_str_equal(o1, o2) ? local_true : local_false;
        }
        // A str has nothing to say about a non-str, so its own turn is skipped. The jump counts as
        // pass 1 and swaps the operands; the other operand's type then gets the single remaining
        // turn.
        goto skip_one_pass;
    } else if (px_obj_is_small_int(o1)) {
        if (px_obj_is_small_int(o2)) {
            // Equal small ints have equal words and were answered by the identity test, so two
            // small ints that get here must differ.
            return local_false;
        }
        goto skip_one_pass;
    }

    // At most two turns: first the left operand's type, then, after a swap, the right operand's.
    // The operands are handed over in swapped order on the second turn, which is fine because
    // equality is symmetric.
    for (;;) {
        {
            // The extra braces end the scope of these variables before the label. Without them the
            // gotos above would jump past initialisers, which C++ rejects.
            const px_obj_type_t *type = px_obj_get_type(o1);
            // A handler sees an operand of a foreign type only if its type sets
            // PX_TYPE_FLAG_EQ_ANY_TYPE; other handlers may assume that both operands have their
            // own type.
            if (PX_OBJ_TYPE_HAS_SLOT(type, binary_op)
                && ((type->flags & PX_TYPE_FLAG_EQ_ANY_TYPE) || px_obj_get_type(o2) == type)) {
                px_binary_op_fun_t binop = PX_OBJ_TYPE_GET_SLOT(type, binary_op);
                // Types with their own != are asked directly. If they decline with null, or lack
                // the flag, the code asks for == and negates the answer.
                if (op == PX_BINARY_OP_NOT_EQUAL && (type->flags & PX_TYPE_FLAG_EQ_HAS_NE)) {
                    px_obj_t r = binop(PX_BINARY_OP_NOT_EQUAL, o1, o2);
                    if (r != PX_OBJ_NULL) {
                        return r;
                    }
                }
                px_obj_t r = binop(PX_BINARY_OP_EQUAL, o1, o2);
                if (r != PX_OBJ_NULL) {
                    if (op == PX_BINARY_OP_EQUAL) {
                        return r;
                    }
                    return px_obj_is_true(r) ? px_const_false : px_const_true;
                }
            }
        }
    skip_one_pass:
        if (++pass_number == 2) {
            break;
        }
        px_obj_t tmp = o1;
        o1 = o2;
        o2 = tmp;
    }

    // Neither type answered, so two objects are equal only if they are the same word.
    return o1 == o2 ? local_true : local_false;
}

bool px_obj_equal(px_obj_t o1, px_obj_t o2) {
    // A handler's result is passed through unchanged by the function above, so a result that is
    // not px_const_true counts as unequal here.
    return px_obj_equal_not_equal(PX_BINARY_OP_EQUAL, o1, o2) == px_const_true;
}

// ---------------------------------------------------------------------------
// Numbers out of objects

bool px_obj_get_int_maybe(px_const_obj_t arg, px_int_t *value) {
    // Bools become 0 and 1, ints are read directly, and any other type may offer a value through
    // PX_UNARY_OP_INT_MAYBE. False means that no conversion exists, and *value is then left
    // unwritten.
    if (arg == px_const_false) {
        *value = 0;
    } else if (arg == px_const_true) {
        *value = 1;
    } else if (px_obj_is_small_int(arg)) {
        *value = PX_OBJ_SMALL_INT_VALUE(arg);
    } else if (px_obj_is_type(arg, &px_type_int)) {
        *value = px_obj_int_get_checked(arg);
    } else {
        const px_obj_type_t *type = px_obj_get_type(arg);
        if (!PX_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
            return false;
        }
        px_obj_t r = PX_OBJ_TYPE_GET_SLOT(type, unary_op)(PX_UNARY_OP_INT_MAYBE, (px_obj_t)arg);
        if (r == PX_OBJ_NULL) {
            return false;
        }
        // The type's answer is itself an object and may be a small int, a heap int or a bool.
        // Anything else is treated as no conversion.
        if (px_obj_is_small_int(r)) {
            *value = PX_OBJ_SMALL_INT_VALUE(r);
        } else if (px_obj_is_type(r, &px_type_int)) {
            *value = px_obj_int_get_checked(r);
        } else if (px_obj_is_bool(r)) {
            *value = r == px_const_true;
        } else {
            return false;
        }
    }
    return true;
}

px_int_t px_obj_get_int(px_const_obj_t arg) {
    px_int_t val;
    if (!px_obj_get_int_maybe(arg, &val)) {
        px_raise_TypeError_int_conversion(arg);
    }
    return val;
}

px_int_t px_obj_get_int_truncated(px_const_obj_t arg) {
    if (px_obj_is_small_int(arg)) {
        return PX_OBJ_SMALL_INT_VALUE(arg);
    }
    if (px_obj_is_type(arg, &px_type_int)) {
        // Heap ints take the truncating path, unlike px_obj_get_int, which uses the checked one.
        // Everything that is not an int still goes through the ordinary conversion and its
        // TypeError.
        return px_obj_int_get_truncated(arg);
    }
    return px_obj_get_int(arg);
}

bool px_obj_get_float_maybe(px_obj_t arg, px_float_t *value) {
    if (arg == px_const_false) {
        *value = 0;
    } else if (arg == px_const_true) {
        *value = 1;
    } else if (px_obj_is_small_int(arg)) {
        *value = (px_float_t)PX_OBJ_SMALL_INT_VALUE(arg);
    } else if (px_obj_is_type(arg, &px_type_int)) {
        *value = px_obj_int_as_float_impl(arg);
    } else if (px_obj_is_float(arg)) {
        *value = px_obj_float_get(arg);
    } else {
        const px_obj_type_t *type = px_obj_get_type(arg);
        if (!PX_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
            return false;
        }
        px_obj_t r = PX_OBJ_TYPE_GET_SLOT(type, unary_op)(PX_UNARY_OP_FLOAT_MAYBE, arg);
        // The answer must be a float word. An int answer is refused, where the integer version
        // above also takes a bool.
        if (r == PX_OBJ_NULL || !px_obj_is_float(r)) {
            return false;
        }
        *value = px_obj_float_get(r);
    }
    return true;
}

px_float_t px_obj_get_float(px_obj_t arg) {
    px_float_t val;
    if (!px_obj_get_float_maybe(arg, &val)) {
        px_raise_TypeError_varg(PX_ERROR_TEXT("can't convert %s to float"), px_obj_get_type_str(arg));
    }
    return val;
}

bool px_obj_get_complex_maybe(px_obj_t arg, px_float_t *real, px_float_t *imag) {
    // Everything that converts to float is a real number with imaginary part 0, so the complex
    // type and the conversion slot are tried only after this fails.
    if (px_obj_get_float_maybe(arg, real)) {
        *imag = 0;
        return true;
    }
    if (px_obj_is_type(arg, &px_type_complex)) {
        px_obj_complex_get(arg, real, imag);
        return true;
    }
    const px_obj_type_t *type = px_obj_get_type(arg);
    if (!PX_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        return false;
    }
    px_obj_t r = PX_OBJ_TYPE_GET_SLOT(type, unary_op)(PX_UNARY_OP_COMPLEX_MAYBE, arg);
    if (r == PX_OBJ_NULL || !px_obj_is_type(r, &px_type_complex)) {
        return false;
    }
    px_obj_complex_get(r, real, imag);
    return true;
}

void px_obj_get_complex(px_obj_t arg, px_float_t *real, px_float_t *imag) {
    if (!px_obj_get_complex_maybe(arg, real, imag)) {
        px_raise_TypeError_varg(PX_ERROR_TEXT("can't convert %s to complex"), px_obj_get_type_str(arg));
    }
}

// ---------------------------------------------------------------------------
// Sequences

// A tuple is recognised by its iterator, so native tuple subclasses (such as
// attribute tuples) qualify as well.
static bool is_tuple_like(px_obj_t o) {
    if (!px_obj_is_obj(o)) {
        return false;
    }
    const px_obj_type_t *type = px_obj_get_type(o);
    // The tuple type's own slot is tested as well, because fetching an absent slot would read in
    // front of the slots array.
    return PX_OBJ_TYPE_HAS_SLOT(type, iter)
           && PX_OBJ_TYPE_HAS_SLOT(&px_type_tuple, iter)
           && PX_OBJ_TYPE_GET_SLOT(type, iter) == PX_OBJ_TYPE_GET_SLOT(&px_type_tuple, iter);
}

// The result points at the object's own storage, not at a copy, so writing through it changes the
// tuple or list. Lists are matched by exact type.
void px_obj_get_array(px_obj_t o, size_t *len, px_obj_t **items) {
    if (is_tuple_like(o)) {
        px_obj_tuple_t *t = (px_obj_tuple_t *)PX_OBJ_TO_PTR(o);
        *len = t->len;
        *items = t->items;
    } else if (px_obj_is_type(o, &px_type_list)) {
        px_obj_list_t *l = (px_obj_list_t *)PX_OBJ_TO_PTR(o);
        *len = l->len;
        *items = l->items;
    } else {
        px_raise_TypeError_varg(PX_ERROR_TEXT("object '%s' isn't a tuple or list"), px_obj_get_type_str(o));
    }
}

void px_obj_get_array_fixed_n(px_obj_t o, size_t len, px_obj_t **items) {
    size_t seq_len;
    // Raises TypeError for a wrong type before the length is compared, so the ValueError below is
    // about length alone.
    px_obj_get_array(o, &seq_len, items);
    if (seq_len != len) {
        px_raise_ValueError_varg(PX_ERROR_TEXT("requested length %d but object has length %d"), (int)len, (int)seq_len);
    }
}

// Turns a Python index into an offset. With len 5, index -2 gives 3, while 5 and -6 raise
// IndexError. With is_slice the result is clamped to 0..len instead: -9 becomes -4 and then 0, and
// 12 becomes 5, which is one past the last item.
size_t px_get_index(const px_obj_type_t *type, size_t len, px_obj_t index, bool is_slice) {
    px_int_t i;
    if (px_obj_is_small_int(index)) {
        i = PX_OBJ_SMALL_INT_VALUE(index);
    } else if (px_obj_is_int(index) && !px_obj_int_is_small_or_fits(index)) {
        // beyond a machine word: past either end
        i = px_obj_int_sign(index) < 0 ? INT32_MIN : INT32_MAX;
    } else if (!px_obj_get_int_maybe(index, &i)) {
        px_raise_TypeError_varg(PX_ERROR_TEXT("%q indices must be integers, not %s"),
            (qstr)type->name, px_obj_get_type_str(index));
    }
    // Work in 64 bits so a length near the top of the range cannot wrap.
    long long pos = i;
    // The length is added once; an index that is still negative lies before the start.
    if (pos < 0) {
        pos += (long long)len;
    }
    if (is_slice) {
        if (pos < 0) {
            pos = 0;
        } else if (pos > (long long)len) {
            pos = (long long)len;
        }
    } else if (pos < 0 || pos >= (long long)len) {
        px_raise_msg_varg(&px_type_IndexError, PX_ERROR_TEXT("%q out of range"), (qstr)PX_QSTR_index);
    }
    return (size_t)pos;
}

// ---------------------------------------------------------------------------
// Identity and length

px_obj_t px_obj_id(px_obj_t o_in) {
    px_int_t id = (px_int_t)PX_OBJ_WORD(o_in);
    if (!px_obj_is_obj(o_in)) {
        // Inline values use their word as the id, so the small int 5 has id 11 and -1 has id -1.
        return px_obj_new_int(id);
    }
    if (id >= 0) {
        return px_obj_new_int(id);
    }
    // An address with the top bit set is negative as a signed word; the unsigned constructor keeps
    // the id positive.
    return px_obj_new_int_from_uint((px_uint_t)id);
}

// Null means that the object has no length, which lets px_obj_is_true probe without raising. The
// exact bytes type is read straight from its header, without a call through its slot.
px_obj_t px_obj_len_maybe(px_obj_t o_in) {
    if (px_obj_is_type(o_in, &px_type_bytes)) {
        return PX_OBJ_NEW_SMALL_INT(((px_obj_str_t *)PX_OBJ_TO_PTR(o_in))->len);
    }
    const px_obj_type_t *type = px_obj_get_type(o_in);
    if (PX_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        return PX_OBJ_TYPE_GET_SLOT(type, unary_op)(PX_UNARY_OP_LEN, o_in);
    }
    return PX_OBJ_NULL;
}

px_obj_t px_obj_len(px_obj_t o_in) {
    px_obj_t len = px_obj_len_maybe(o_in);
    if (len == PX_OBJ_NULL) {
        px_raise_TypeError_varg(PX_ERROR_TEXT("object of type '%s' has no len()"), px_obj_get_type_str(o_in));
    }
    return len;
}

// ---------------------------------------------------------------------------
// Subscription

px_obj_t px_obj_subscr(px_obj_t base, px_obj_t index, px_obj_t value) {
    const px_obj_type_t *type = px_obj_get_type(base);
    if (PX_OBJ_TYPE_HAS_SLOT(type, subscr)) {
        // The value argument selects the operation: PX_OBJ_NULL deletes, PX_OBJ_SENTINEL loads and
        // any other word is stored. A null result means unsupported, and the same test below picks
        // the matching message.
        px_obj_t ret = PX_OBJ_TYPE_GET_SLOT(type, subscr)(base, index, value);
        if (ret != PX_OBJ_NULL) {
            return ret;
        }
    }
    if (value == PX_OBJ_NULL) {
        px_raise_TypeError_varg(PX_ERROR_TEXT("'%s' object doesn't support item deletion"), px_obj_get_type_str(base));
    } else if (value == PX_OBJ_SENTINEL) {
        px_raise_TypeError_varg(PX_ERROR_TEXT("'%s' object isn't subscriptable"), px_obj_get_type_str(base));
    } else {
        px_raise_TypeError_varg(PX_ERROR_TEXT("'%s' object doesn't support item assignment"), px_obj_get_type_str(base));
    }
}

// Iterator over obj[0], obj[1], ... for types with a length and subscr
// but no iterator of their own.  Built in the caller's iter_buf.
typedef struct _generic_subscr_it_t {
    px_obj_base_t base;
    // The type set for this iterator is px_type_polymorph_iter, so iternext must stay in word 1 as
    // in px_obj_polymorph_iter_t.
    px_iternext_fun_t iternext;
    px_obj_t obj;
    size_t cur;
} generic_subscr_it_t;
// The getiter casts the caller's buffer to this struct, so a larger struct would write past its
// end.
static_assert(sizeof(generic_subscr_it_t) <= sizeof(px_obj_iter_buf_t), "fits the iterator buffer");

static px_obj_t generic_subscr_it_iternext(px_obj_t self_in) {
    generic_subscr_it_t *self = (generic_subscr_it_t *)PX_OBJ_TO_PTR(self_in);
    const px_obj_type_t *type = px_obj_get_type(self->obj);
    if (!PX_OBJ_TYPE_HAS_SLOT(type, unary_op) || !PX_OBJ_TYPE_HAS_SLOT(type, subscr)) {
        return PX_OBJ_NULL;
    }
    // The length is read again each step: the object may shrink while
    // being iterated.
    px_obj_t len = PX_OBJ_TYPE_GET_SLOT(type, unary_op)(PX_UNARY_OP_LEN, self->obj);
    // A missing, oversized or negative length ends the iteration in the same way as reaching the
    // end.
    if (len == PX_OBJ_NULL || !px_obj_is_small_int(len) || PX_OBJ_SMALL_INT_VALUE(len) < 0
        || self->cur >= (size_t)PX_OBJ_SMALL_INT_VALUE(len)) {
        return PX_OBJ_NULL;
    }
    px_obj_t item = PX_OBJ_TYPE_GET_SLOT(type, subscr)(self->obj, PX_OBJ_NEW_SMALL_INT(self->cur), PX_OBJ_SENTINEL);
    // Advanced after the load, so if subscr raises, the next call tries the same index again.
    self->cur += 1;
    return item;
}

px_obj_t px_obj_generic_subscript_getiter(px_obj_t obj, px_obj_iter_buf_t *iter_buf) {
    // The iterator is the caller's buffer itself and must not be used after that buffer is gone.
    generic_subscr_it_t *it = (generic_subscr_it_t *)iter_buf;
    it->base.type = &px_type_polymorph_iter;
    it->iternext = generic_subscr_it_iternext;
    it->obj = obj;
    it->cur = 0;
    return PX_OBJ_FROM_PTR(it);
}

// Unary operations every object answers: the hash is its address.
px_obj_t px_generic_unary_op(px_unary_op_t op, px_obj_t o_in) {
    switch (op) {
        case PX_UNARY_OP_HASH:
            // Tagging shifts the address left by one, so its top bit is lost. Types whose equality
            // is not identity need their own hash.
            return PX_OBJ_NEW_SMALL_INT((px_uint_t)o_in);
        default:
            return PX_OBJ_NULL;
    }
}

// ---------------------------------------------------------------------------
// Buffers and protocols

bool px_get_buffer(px_obj_t obj, px_buffer_info_t *bufinfo, unsigned flags) {
    const px_obj_type_t *type = px_obj_get_type(obj);
    if (PX_OBJ_TYPE_HAS_SLOT(type, buffer)) {
        // The slot reports success with 0. The raise flag is masked off and handled here, so
        // buffer handlers see just the access bits.
        if (PX_OBJ_TYPE_GET_SLOT(type, buffer)(obj, bufinfo, flags & PX_BUFFER_RW) == 0) {
            return true;
        }
    }
    if (flags & PX_BUFFER_RAISE_IF_UNSUPPORTED) {
        px_raise_TypeError(PX_ERROR_TEXT("object with buffer protocol required"));
    }
    return false;
}

void px_get_buffer_raise(px_obj_t obj, px_buffer_info_t *bufinfo, unsigned flags) {
    // The result can be ignored, because a failure raises instead of returning false.
    px_get_buffer(obj, bufinfo, flags | PX_BUFFER_RAISE_IF_UNSUPPORTED);
}

const void *px_proto_get(uint16_t name, px_const_obj_t obj) {
    const px_obj_type_t *type = px_obj_get_type(obj);
    if (!PX_OBJ_TYPE_HAS_SLOT(type, protocol)) {
        return nullptr;
    }
    const void *proto = PX_OBJ_TYPE_GET_SLOT(type, protocol);
    // A protocol struct must begin with a uint16_t holding its name, which is how one untyped slot
    // serves different protocols. Callers cast the result to the struct that goes with that name.
    if (proto == nullptr || *(const uint16_t *)proto != name) {
        return nullptr;
    }
    return proto;
}

const void *px_proto_get_or_throw(uint16_t name, px_const_obj_t obj) {
    const void *proto = px_proto_get(name, obj);
    if (proto == nullptr) {
        px_raise_TypeError_varg(PX_ERROR_TEXT("'%q' object does not support '%q'"),
            (qstr)px_obj_get_type(obj)->name, (qstr)name);
    }
    return proto;
}

px_obj_t px_identity(px_obj_t self) {
    return self;
}
PX_DEFINE_CONST_FUN_OBJ_1(px_identity_obj, px_identity);
