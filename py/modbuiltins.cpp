// The builtins module: the built-in functions and the constant namespace
// that name lookup falls back to.

#include <cmath>
#include "py/runtime.h"
#include "py/builtin.h"
#include "py/stream.h"
#include "py/objstr.h"
#include "shared/readline/readline.h"

// ---------------------------------------------------------------------------
// Simple functions

static px_obj_t px_builtin_abs(px_obj_t o_in) {
    // The work is left to the operator dispatch, so what abs() accepts is decided by the operand's
    // own type, as it is for hash() and divmod() below.
    return px_unary_op(PX_UNARY_OP_ABS, o_in);
}
PX_DEFINE_CONST_FUN_OBJ_1(px_builtin_abs_obj, px_builtin_abs);

// Walks the iterable and stops at the first false item, so later items are not fetched and a
// shared iterator is left just past that item. An empty iterable gives True because no item fails
// the test.
static px_obj_t px_builtin_all(px_obj_t o_in) {
    // Storage in this frame that px_getiter may use for the iterator. The iterator must therefore
    // not outlive this call, which holds here because only a bool is returned.
    px_obj_iter_buf_t iter_buf;
    px_obj_t iterable = px_getiter(o_in, &iter_buf);
    px_obj_t item;
    // PX_OBJ_NULL marks the end of the iteration. It is distinct from a Python None, which is an
    // ordinary item and counts as false.
    while ((item = px_iternext(iterable)) != PX_OBJ_NULL) {
        if (!px_obj_is_true(item)) {
            return px_const_false;
        }
    }
    return px_const_true;
}
PX_DEFINE_CONST_FUN_OBJ_1(px_builtin_all_obj, px_builtin_all);

// The mirror image of all(): the first true item ends the walk, and an empty iterable gives False.
static px_obj_t px_builtin_any(px_obj_t o_in) {
    px_obj_iter_buf_t iter_buf;
    px_obj_t iterable = px_getiter(o_in, &iter_buf);
    px_obj_t item;
    while ((item = px_iternext(iterable)) != PX_OBJ_NULL) {
        if (px_obj_is_true(item)) {
            return px_const_true;
        }
    }
    return px_const_false;
}
PX_DEFINE_CONST_FUN_OBJ_1(px_builtin_any_obj, px_builtin_any);

// Integer text with a base prefix through the int formatter (the same text
// the string formatter's alternate forms produce).
static px_obj_t int_text_with_prefix(px_obj_t x, int base, const char *prefix) {
    // Brings x to an int object before formatting. Ints pass unchanged, bools become 0 or 1, and
    // other objects are asked for an integer value.
    if (!px_obj_is_int(x)) {
        // bool is an int subtype for formatting purposes
        if (px_obj_is_bool(x)) {
            // The comparison yields 1 for True and 0 for False, so bin(True) formats the integer 1
            // and gives 0b1.
            x = PX_OBJ_NEW_SMALL_INT(x == px_const_true);
        } else {
            px_obj_t idx = px_unary_op(PX_UNARY_OP_INT_MAYBE, x);
            // Two failures share this test: the object offers no integer conversion, or the
            // conversion produced something that is not an int. The formatter below must only see
            // an int.
            if (idx == PX_OBJ_NULL || !px_obj_is_int(idx)) {
                px_raise_TypeError_varg(PX_ERROR_TEXT("'%s' object cannot be interpreted as an integer"),
                    px_obj_get_type_str(x));
            }
            x = idx;
        }
    }
    // Short results need no heap buffer. Binary text outgrows this quickly: 2**40 has 41 digits,
    // and with the two prefix characters it needs 43 bytes.
    char stack_buf[40];
    char *buf = stack_buf;
    size_t buf_size = sizeof(stack_buf);
    size_t fmt_size;
    // The formatter receives the addresses of buf and buf_size so that it can swap in a larger
    // buffer. The text is described by the returned str and fmt_size, so use those rather than
    // assuming that it starts at buf.
    char *str = px_obj_int_formatted(&buf, &buf_size, &fmt_size, x, base, prefix, 'a', '\0');
    px_obj_t res = px_obj_new_str_copy(&px_type_str, (const byte *)str, fmt_size);  // data: not interned
    // A changed pointer means that the formatter allocated a buffer, which is released here. This
    // has to follow the copy into res, since str may point into that buffer, and stack_buf must
    // never be passed to m_del.
    if (buf != stack_buf) {
        m_del(char, buf, buf_size);
    }
    return res;
}

// Needs the helper above because Python's % formatting has no binary conversion, whereas hex() and
// oct() can use the % operator.
static px_obj_t px_builtin_bin(px_obj_t o_in) {
    return int_text_with_prefix(o_in, 2, "0b");
}
PX_DEFINE_CONST_FUN_OBJ_1(px_builtin_bin_obj, px_builtin_bin);

static px_obj_t px_builtin_hex(px_obj_t o_in) {
    // The format string is the left operand of the modulo operator, so this runs ordinary string
    // formatting with o_in as its argument, including its type checks.
    return px_binary_op(PX_BINARY_OP_MODULO, PX_OBJ_NEW_QSTR(PX_QSTR__percent__hash_x), o_in);
}
PX_DEFINE_CONST_FUN_OBJ_1(px_builtin_hex_obj, px_builtin_hex);

static px_obj_t px_builtin_oct(px_obj_t o_in) {
    return px_binary_op(PX_BINARY_OP_MODULO, PX_OBJ_NEW_QSTR(PX_QSTR__percent__hash_o), o_in);
}
PX_DEFINE_CONST_FUN_OBJ_1(px_builtin_oct_obj, px_builtin_oct);

static px_obj_t px_builtin_callable(px_obj_t o_in) {
    return px_obj_new_bool(px_obj_is_callable(o_in));
}
PX_DEFINE_CONST_FUN_OBJ_1(px_builtin_callable_obj, px_builtin_callable);

static px_obj_t px_builtin_chr(px_obj_t o_in) {
    px_int_t c = px_obj_get_int(o_in);
    // Negative code points are out of range too: they must never reach the
    // UTF-8 encoder as a huge unsigned value.
    if (c < 0 || c > 0x10FFFF) {
        px_raise_ValueError(PX_ERROR_TEXT("chr() arg not in range(0x110000)"));
    }
    byte buf[4];
    // The length is carried explicitly because buf has no terminating zero and the character
    // itself may be zero. For example, chr(0x20AC) fills three bytes, E2 82 AC, while chr(65)
    // fills one.
    size_t len = utf8_encode((unichar)c, buf);
    return px_obj_new_str_via_qstr((const char *)buf, len);
}
PX_DEFINE_CONST_FUN_OBJ_1(px_builtin_chr_obj, px_builtin_chr);

// Accepts a str holding one character or a readable buffer holding one byte. The two cases count
// differently: a str is measured in characters, a buffer in bytes.
static px_obj_t px_builtin_ord(px_obj_t o_in) {
    size_t len;
    const byte *data;
    size_t charlen;
    if (px_obj_is_str(o_in)) {
        data = (const byte *)px_obj_str_get_data(o_in, &len);
        // The byte length cannot decide this: a single character takes up to four bytes in UTF-8.
        // The two bytes C3 A9 count as one character and give 233.
        charlen = utf8_charlen(data, len);
        if (charlen == 1) {
            return PX_OBJ_NEW_SMALL_INT(utf8_get_char(data));
        }
    } else {
        px_buffer_info_t bufinfo;
        if (!px_get_buffer(o_in, &bufinfo, PX_BUFFER_READ)) {
            px_raise_TypeError_varg(PX_ERROR_TEXT("ord() expected a character, but %s found"), px_obj_get_type_str(o_in));
        }
        charlen = bufinfo.len;
        if (charlen == 1) {
            // Reading through an unsigned byte pointer keeps the result in 0 to 255 whether or not
            // plain char is signed.
            return PX_OBJ_NEW_SMALL_INT(((const byte *)bufinfo.buf)[0]);
        }
    }
    // Reached from both branches when the length is not one, so an empty str or buffer also ends
    // here and is reported with length 0.
    px_raise_TypeError_varg(PX_ERROR_TEXT("ord() expected a character, but string of length %d found"), (int)charlen);
}
PX_DEFINE_CONST_FUN_OBJ_1(px_builtin_ord_obj, px_builtin_ord);

static px_obj_t px_builtin_hash(px_obj_t o_in) {
    return px_unary_op(PX_UNARY_OP_HASH, o_in);
}
PX_DEFINE_CONST_FUN_OBJ_1(px_builtin_hash_obj, px_builtin_hash);

static px_obj_t px_builtin_id(px_obj_t o_in) {
    return px_obj_id(o_in);
}
PX_DEFINE_CONST_FUN_OBJ_1(px_builtin_id_obj, px_builtin_id);

static px_obj_t px_builtin_iter(px_obj_t o_in) {
    // Passes NULL instead of a frame buffer, unlike all() and sum(), because this iterator is
    // returned to the caller and must survive this function's frame.
    return px_getiter(o_in, NULL);
}
PX_DEFINE_CONST_FUN_OBJ_1(px_builtin_iter_obj, px_builtin_iter);

// Turns the runtime's internal end marker into a Python exception. Loops such as the one in all()
// test for PX_OBJ_NULL directly and need no exception object.
static px_obj_t px_builtin_next(px_obj_t o_in) {
    px_obj_t ret = px_iternext_allow_raise(o_in);
    if (ret == PX_OBJ_NULL) {
        // The value that goes with the end of the iteration travels in per-thread state. It is
        // copied out and the slot is cleared before raising, as nothing after the raise runs and a
        // value left behind could be picked up by a later, unrelated StopIteration.
        px_obj_t arg = PX_STATE_THREAD(stop_iteration_arg);
        PX_STATE_THREAD(stop_iteration_arg) = PX_OBJ_NULL;
        px_raise_StopIteration(arg);
    }
    return ret;
}
PX_DEFINE_CONST_FUN_OBJ_1(px_builtin_next_obj, px_builtin_next);

static px_obj_t px_builtin_len(px_obj_t o_in) {
    return px_obj_len(o_in);
}
PX_DEFINE_CONST_FUN_OBJ_1(px_builtin_len_obj, px_builtin_len);

static px_obj_t px_builtin_repr(px_obj_t o_in) {
    vstr_t vstr;
    px_print_t print;
    // Ties the printer to the text buffer, so everything the print helper emits is appended to
    // vstr. The 16 is only the starting size and the buffer grows as needed.
    vstr_init_print(&vstr, 16, &print);
    px_obj_print_helper(&print, o_in, PRINT_REPR);
    return px_obj_new_str_from_utf8_vstr(&vstr);
}
PX_DEFINE_CONST_FUN_OBJ_1(px_builtin_repr_obj, px_builtin_repr);

static px_obj_t px_builtin___repl_print__(px_obj_t o) {
    // None is skipped entirely: nothing is printed, and the previous value of _ stays available.
    if (o != px_const_none) {
        px_obj_print_helper(&px_sys_stdout_print, o, PRINT_REPR);
        px_print_str(&px_sys_stdout_print, "\n");
        // keep the value as `_` in builtins (through the override dict)
        px_obj_t dest[2] = {PX_OBJ_SENTINEL, o};
        // Calls the module type's attribute handler in its store form, where PX_OBJ_SENTINEL in
        // dest[0] marks a request to change an attribute and dest[1] carries the new value. The
        // builtins table itself is constant data, so the value cannot be written into it directly.
        PX_OBJ_TYPE_GET_SLOT(&px_type_module, attr)((px_obj_t)&px_module_builtins, PX_QSTR__, dest);
    }
    return px_const_none;
}
PX_DEFINE_CONST_FUN_OBJ_1(px_builtin___repl_print___obj, px_builtin___repl_print__);

static px_obj_t px_builtin_delattr(px_obj_t obj, px_obj_t attr) {
    // Deleting and setting share one runtime entry point. PX_OBJ_NULL as the value means delete,
    // which cannot be confused with setattr(obj, name, None), as None is a real object.
    px_store_attr(obj, px_obj_str_get_qstr(attr), PX_OBJ_NULL);
    return px_const_none;
}
PX_DEFINE_CONST_FUN_OBJ_2(px_builtin_delattr_obj, px_builtin_delattr);

static px_obj_t px_builtin_setattr(px_obj_t base, px_obj_t attr, px_obj_t value) {
    px_store_attr(base, px_obj_str_get_qstr(attr), value);
    return px_const_none;
}
PX_DEFINE_CONST_FUN_OBJ_3(px_builtin_setattr_obj, px_builtin_setattr);

static px_obj_t px_builtin_divmod(px_obj_t o1, px_obj_t o2) {
    return px_binary_op(PX_BINARY_OP_DIVMOD, o1, o2);
}
PX_DEFINE_CONST_FUN_OBJ_2(px_builtin_divmod_obj, px_builtin_divmod);

static px_obj_t px_builtin_isinstance(px_obj_t object, px_obj_t classinfo) {
    // Reduces the question to a subclass test on the object's type, so isinstance() and
    // issubclass() share the same handling of classinfo.
    return px_obj_is_subclass(PX_OBJ_FROM_PTR(px_obj_get_type(object)), classinfo);
}
PX_DEFINE_CONST_FUN_OBJ_2(px_builtin_isinstance_obj, px_builtin_isinstance);

static px_obj_t px_builtin_issubclass(px_obj_t object, px_obj_t classinfo) {
    // The first argument has to be a type object before it goes to the shared subclass test.
    // isinstance() needs no such check because it passes the result of px_obj_get_type.
    if (!px_obj_is_type(object, &px_type_type)) {
        px_raise_TypeError(PX_ERROR_TEXT("issubclass() arg 1 must be a class"));
    }
    return px_obj_is_subclass(object, classinfo);
}
PX_DEFINE_CONST_FUN_OBJ_2(px_builtin_issubclass_obj, px_builtin_issubclass);

static px_obj_t px_builtin_globals(void) {
    // The runtime's current dictionary pointer is wrapped as an object with no copy made here, so
    // changes made through the result reach that same dictionary. locals() works the same way.
    return PX_OBJ_FROM_PTR(px_globals_get());
}
PX_DEFINE_CONST_FUN_OBJ_0(px_builtin_globals_obj, px_builtin_globals);

static px_obj_t px_builtin_locals(void) {
    return PX_OBJ_FROM_PTR(px_locals_get());
}
PX_DEFINE_CONST_FUN_OBJ_0(px_builtin_locals_obj, px_builtin_locals);

// ---------------------------------------------------------------------------
// Attribute functions

static px_obj_t px_builtin_getattr(size_t n_args, const px_obj_t *args) {
    // PX_OBJ_NULL stands for no default given. This keeps getattr(o, name, None) apart from
    // getattr(o, name): the first returns None for a missing name and the second raises.
    px_obj_t defval = PX_OBJ_NULL;
    if (n_args > 2) {
        defval = args[2];
    }
    qstr attr = px_obj_str_get_qstr(args[1]);
    px_obj_t dest[2];
    // The protected lookup reports a missing attribute by leaving dest[0] null instead of raising,
    // which gives the code below the chance to use the default.
    px_load_method_protected(args[0], attr, dest, false);
    if (dest[0] == PX_OBJ_NULL) {
        if (defval == PX_OBJ_NULL) {
            // not found and no default: raise the proper AttributeError
            px_load_method(args[0], attr, dest);
        }
        return defval;
    }
    // A lookup that finds a method returns the function in dest[0] and its self in dest[1]. The
    // pair has to be joined into one bound method object here, since returning dest[0] alone would
    // lose self. Plain values leave dest[1] null.
    if (dest[1] != PX_OBJ_NULL) {
        return px_obj_new_bound_meth(dest[0], dest[1]);
    }
    return dest[0];
}
PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(px_builtin_getattr_obj, 2, 3, px_builtin_getattr);

static px_obj_t px_builtin_hasattr(px_obj_t object_in, px_obj_t attr_in) {
    qstr attr = px_obj_str_get_qstr(attr_in);
    px_obj_t dest[2];
    px_load_method_protected(object_in, attr, dest, false);
    // Only the presence of a result matters, so no bound method is created even when the name
    // refers to a method.
    return px_obj_new_bool(dest[0] != PX_OBJ_NULL);
}
PX_DEFINE_CONST_FUN_OBJ_2(px_builtin_hasattr_obj, px_builtin_hasattr);

// Without an argument, lists the names of the current local scope. With one, tests the object
// against the interned names and keeps those that resolve.
static px_obj_t px_builtin_dir(size_t n_args, const px_obj_t *args) {
    px_obj_t dir = px_obj_new_list(0, NULL);
    if (n_args == 0) {
        // keys of the current locals
        px_map_t *map = &px_locals_get()->map;
        // Runs over alloc rather than a count of entries because the table can contain empty slots
        // between filled ones. The slot test must come before the key is read.
        for (size_t i = 0; i < map->alloc; i++) {
            if (px_map_slot_is_filled(map, i)) {
                px_obj_list_append(dir, map->table[i].key);
            }
        }
        return dir;
    }
    // Probe every interned name; cheap enough for an interactive aid and
    // needs no per-type listing code.
    size_t nqstr = QSTR_TOTAL();
    // Starting at __dir__ makes it the first name probed, so an object's own __dir__ can take over
    // before anything is listed. Names with lower qstr numbers are not probed.
    for (size_t i = PX_QSTR___dir__; i < nqstr; ++i) {
        px_obj_t dest[2];
        px_load_method_protected(args[0], i, dest, true);
        if (dest[0] != PX_OBJ_NULL) {
            // A non-null dest[1] means that __dir__ was found as a method with its self, so it can
            // be called with no further arguments and its result replaces the list. If it is found
            // without a self, it is listed like other names.
            if (i == PX_QSTR___dir__ && dest[1] != PX_OBJ_NULL) {
                return px_call_method_n_kw(0, 0, dest);
            }
            px_obj_list_append(dir, PX_OBJ_NEW_QSTR(i));
        }
    }
    return dir;
}
PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(px_builtin_dir_obj, 0, 1, px_builtin_dir);

// ---------------------------------------------------------------------------
// max / min / sorted / sum / pow / round

static px_obj_t min_max(size_t n_args, const px_obj_t *args, px_map_t *kwargs, px_binary_op_t op) {
    // min() and max() share this routine and differ only in op. It has two forms: a single
    // positional argument is iterated over, while two or more are compared with each other.
    px_map_elem_t *key_elem = px_map_lookup(kwargs, PX_OBJ_NEW_QSTR(PX_QSTR_key), PX_MAP_LOOKUP);
    px_map_elem_t *default_elem;
    px_obj_t key_fn = key_elem == NULL ? PX_OBJ_NULL : key_elem->value;
    // An explicit key=None is treated as no key, so items are compared directly instead of None
    // being called.
    if (key_fn == px_const_none) {
        key_fn = PX_OBJ_NULL;
    }
    // The function objects for min() and max() accept arbitrary keywords, so unknown names have to
    // be rejected here. This happens before the positional count is checked, so a wrong keyword is
    // the error reported when both are wrong.
    for (size_t i = 0; i < kwargs->alloc; i++) {
        if (px_map_slot_is_filled(kwargs, i)) {
            px_obj_t k = kwargs->table[i].key;
            if (k != PX_OBJ_NEW_QSTR(PX_QSTR_key) && k != PX_OBJ_NEW_QSTR(PX_QSTR_default)) {
                px_raise_TypeError_varg(PX_ERROR_TEXT("unexpected keyword argument '%q'"), px_obj_str_get_qstr(k));
            }
        }
    }
    if (n_args == 0) {
        px_raise_TypeError(PX_ERROR_TEXT("expected at least 1 argument, got 0"));
    }
    if (n_args == 1) {
        // given an iterable
        px_obj_iter_buf_t iter_buf;
        px_obj_t iterable = px_getiter(args[0], &iter_buf);
        // best_key is what gets compared and best_obj is what gets returned. Keeping both means
        // that the key function runs once per item. With key=len, the items "aa" and "b" compare
        // as 2 and 1.
        px_obj_t best_key = PX_OBJ_NULL;
        px_obj_t best_obj = PX_OBJ_NULL;
        px_obj_t item;
        while ((item = px_iternext(iterable)) != PX_OBJ_NULL) {
            px_obj_t key = key_fn == PX_OBJ_NULL ? item : px_call_function_1(key_fn, item);
            // The first item is taken without a comparison, as there is nothing to compare it
            // with. Later items must strictly beat the best key, so the earliest of equal items
            // wins: max([1, 1.0]) evaluates 1.0 > 1, gets false and keeps the int 1.
            if (best_obj == PX_OBJ_NULL || px_obj_is_true(px_binary_op(op, key, best_key))) {
                best_key = key;
                best_obj = item;
            }
        }
        // Still null only if the iterable produced nothing. The default is looked up at this point
        // alone, and it is returned as given without passing through the key function.
        if (best_obj == PX_OBJ_NULL) {
            default_elem = px_map_lookup(kwargs, PX_OBJ_NEW_QSTR(PX_QSTR_default), PX_MAP_LOOKUP);
            if (default_elem != NULL) {
                best_obj = default_elem->value;
            } else {
                px_raise_ValueError(PX_ERROR_TEXT("arg is an empty sequence"));
            }
        }
        return best_obj;
    }
    // given many args
    px_obj_t best_key = PX_OBJ_NULL;
    // At least two arguments are present here, so the loop is sure to set best_obj and no empty
    // case is needed.
    px_obj_t best_obj = PX_OBJ_NULL;
    for (size_t i = 0; i < n_args; i++) {
        px_obj_t key = key_fn == PX_OBJ_NULL ? args[i] : px_call_function_1(key_fn, args[i]);
        if (best_obj == PX_OBJ_NULL || px_obj_is_true(px_binary_op(op, key, best_key))) {
            best_key = key;
            best_obj = args[i];
        }
    }
    return best_obj;
}

static px_obj_t px_builtin_max(size_t n_args, const px_obj_t *args, px_map_t *kwargs) {
    // The operator is applied as new key against best key, so MORE keeps the largest item; min()
    // passes LESS for the smallest.
    return min_max(n_args, args, kwargs, PX_BINARY_OP_MORE);
}
PX_DEFINE_CONST_FUN_OBJ_KW(px_builtin_max_obj, 0, px_builtin_max);

static px_obj_t px_builtin_min(size_t n_args, const px_obj_t *args, px_map_t *kwargs) {
    return min_max(n_args, args, kwargs, PX_BINARY_OP_LESS);
}
PX_DEFINE_CONST_FUN_OBJ_KW(px_builtin_min_obj, 0, px_builtin_min);

static px_obj_t px_builtin_sorted(size_t n_args, const px_obj_t *args, px_map_t *kwargs) {
    // The function object enforces no positional count, so both limits are checked by hand.
    // Exactly one argument must remain, because the list constructor below is told to read one
    // from args.
    if (n_args > 1) {
        px_raise_TypeError(PX_ERROR_TEXT("must use keyword argument for key function"));
    }
    if (n_args == 0) {
        px_raise_TypeError(PX_ERROR_TEXT("sorted expected 1 argument, got 0"));
    }
    // Builds a new list from the iterable, so the caller's object is not reordered when the next
    // line sorts.
    px_obj_t self = px_obj_list_make_new(&px_type_list, 1, 0, args);
    // Calls the list's sort method directly with the new list as its only positional argument, and
    // forwards the keywords untouched for it to interpret. The sort works in place, which is why
    // self is returned rather than the result of the call.
    px_obj_list_sort(1, &self, kwargs);
    return self;
}
PX_DEFINE_CONST_FUN_OBJ_KW(px_builtin_sorted_obj, 0, px_builtin_sorted);

// Adds items from left to right onto the start value, which is 0 unless given. The start value is
// returned as it is for an empty iterable.
static px_obj_t px_builtin_sum(size_t n_args, const px_obj_t *args) {
    px_obj_t value = PX_OBJ_NEW_SMALL_INT(0);
    if (n_args == 2) {
        value = args[1];
    }
    px_obj_iter_buf_t iter_buf;
    px_obj_t iterable = px_getiter(args[0], &iter_buf);
    px_obj_t item;
    while ((item = px_iternext(iterable)) != PX_OBJ_NULL) {
        // The running value is the left operand, which matters for types whose addition depends on
        // order: sum([[1], [2]], []) builds [1] and then [1, 2]. With numbers, sum([1, 2], 10)
        // goes through 11 to 13.
        value = px_binary_op(PX_BINARY_OP_ADD, value, item);
    }
    return value;
}
PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(px_builtin_sum_obj, 1, 2, px_builtin_sum);

static px_obj_t px_builtin_pow(size_t n_args, const px_obj_t *args) {
    // The function object admits two or three arguments so that the three-argument form gets its
    // own error message instead of an argument count error.
    if (n_args == 2) {
        return px_binary_op(PX_BINARY_OP_POWER, args[0], args[1]);
    }
    px_raise_NotImplementedError(PX_ERROR_TEXT("3-arg pow() not supported"));
}
PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(px_builtin_pow_obj, 2, 3, px_builtin_pow);

// Integers stay in integer arithmetic throughout, so large values lose no digits. Other values are
// converted to float, giving an int when no digit count is supplied and a float otherwise.
static px_obj_t px_builtin_round(size_t n_args, const px_obj_t *args) {
    px_obj_t o_in = args[0];
    if (px_obj_is_int(o_in) || px_obj_is_bool(o_in)) {
        if (px_obj_is_bool(o_in)) {
            o_in = PX_OBJ_NEW_SMALL_INT(o_in == px_const_true);
        }
        if (n_args <= 1 || args[1] == px_const_none) {
            return o_in;
        }
        px_int_t num_dig = px_obj_get_int(args[1]);
        // An integer has no digits after the point, so a zero or positive digit count changes
        // nothing. Below this line num_dig is negative and mult is at least 10, which makes it
        // even and half_mult exact.
        if (num_dig >= 0) {
            return o_in;
        }
        // round to a multiple of 10**-n, ties to the even multiple
        px_obj_t mult = px_binary_op(PX_BINARY_OP_POWER, PX_OBJ_NEW_SMALL_INT(10), px_obj_new_int(-num_dig));
        px_obj_t half_mult = px_binary_op(PX_BINARY_OP_FLOOR_DIVIDE, mult, PX_OBJ_NEW_SMALL_INT(2));
        px_obj_t modulo = px_binary_op(PX_BINARY_OP_MODULO, o_in, mult);
        // Gives the multiple at or below o_in, since Python's modulo is never negative for a
        // positive divisor. For round(-1250, -2), modulo is 50 and rounded is -1300.
        px_obj_t rounded = px_binary_op(PX_BINARY_OP_SUBTRACT, o_in, modulo);
        // A remainder under half keeps the lower multiple and one over half moves up by one
        // multiple. For round(1249, -2) the remainder 49 gives 1200, and for 1251 the remainder 51
        // gives 1300.
        if (px_obj_is_true(px_binary_op(PX_BINARY_OP_MORE, half_mult, modulo))) {
            return rounded;
        } else if (px_obj_is_true(px_binary_op(PX_BINARY_OP_MORE, modulo, half_mult))) {
            return px_binary_op(PX_BINARY_OP_ADD, rounded, mult);
        } else {
            // tie: keep the even multiple
            px_obj_t quot = px_binary_op(PX_BINARY_OP_FLOOR_DIVIDE, rounded, mult);
            // An odd quotient means that the lower multiple is odd, so the next one up is the even
            // choice. 1250 has quotient 12 and stays at 1200; 1350 has quotient 13 and goes to
            // 1400; -1250 has quotient -13 and goes to -1200.
            if (px_obj_is_true(px_binary_op(PX_BINARY_OP_AND, quot, PX_OBJ_NEW_SMALL_INT(1)))) {
                return px_binary_op(PX_BINARY_OP_ADD, rounded, mult);
            }
            return rounded;
        }
    }
    px_float_t val = px_obj_get_float(o_in);
    if (n_args > 1 && args[1] != px_const_none) {
        px_int_t num_dig = px_obj_get_int(args[1]);
        // Beyond the precision of a float the value is already exact at that
        // many digits (and 10**n would overflow to inf): return it unchanged.
        if (num_dig > 38 || !std::isfinite(val)) {
            return px_obj_new_float(val);
        }
        // A single-precision value stays below 3.5e38, less than half of 10**39, so rounding to
        // such a coarse multiple always gives zero. Multiplying by zero rather than returning a
        // constant keeps the sign.
        if (num_dig < -38) {
            return px_obj_new_float(val * 0.0f);
        }
        // work in double so that the scaling itself does not lose the digit
        double mult = std::pow(10.0, (double)num_dig);
        double scaled = (double)val * mult;
        // Scaling can still overflow if the float type is wide enough; the value is then returned
        // unchanged rather than as an infinity.
        if (!std::isfinite(scaled)) {
            return px_obj_new_float(val);
        }
        // nearbyint resolves ties to the even integer in the default rounding mode. For
        // round(0.125, 2), scaled is 12.5, which becomes 12 and then 0.12.
        double rounded = std::nearbyint(scaled) / mult;
        return px_obj_new_float((px_float_t)rounded);
    }
    // With no digit count the result is an int and ties again go to even: 2.5 gives 2 and 3.5
    // gives 4.
    px_float_t rounded = std::nearbyintf(val);
    return px_obj_new_int_from_float(rounded);
}
PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(px_builtin_round_obj, 1, 2, px_builtin_round);

// ---------------------------------------------------------------------------
// print / input

typedef struct _stream_print_ctx_t {
    // Laid out as the argument array for a method call. The first two slots are filled once by the
    // lookup in print(), and the last is replaced for each run of text.
    px_obj_t write_meth[3];  // method, self, argument
} stream_print_ctx_t;

// For objects that only have a write method: each run of text as a plain
// heap str (not interned: printed text is data, not names).
static void stream_print_strn(void *data, const char *str, size_t len) {
    stream_print_ctx_t *ctx = (stream_print_ctx_t *)data;
    // The text arrives as pointer and length and may be a fragment of a larger output, so each run
    // gets its own str and its own call to write.
    ctx->write_meth[2] = px_obj_new_str(str, len);
    px_call_method_n_kw(1, 0, ctx->write_meth);
}

static px_obj_t px_builtin_print(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    // These values index args and must stay in the same order as the entries of allowed_args.
    enum { ARG_sep, ARG_end, ARG_flush, ARG_file };
    static const px_arg_t allowed_args[] = {
        {PX_QSTR_sep, PX_ARG_KW_ONLY | PX_ARG_OBJ, {.u_rom_obj = PX_ROM_QSTR(PX_QSTR__space_)}},
        {PX_QSTR_end, PX_ARG_KW_ONLY | PX_ARG_OBJ, {.u_rom_obj = PX_ROM_QSTR(PX_QSTR__newline_)}},
        {PX_QSTR_flush, PX_ARG_KW_ONLY | PX_ARG_BOOL, {.u_bool = false}},
        {PX_QSTR_file, PX_ARG_KW_ONLY | PX_ARG_OBJ, {.u_rom_obj = PX_OBJ_NULL}},
    };
    px_arg_val_t args[PX_ARRAY_SIZE(allowed_args)];
    // Only keywords are parsed, hence the zero positional count: the positional arguments are the
    // objects to print and are read from pos_args below.
    px_arg_parse_all(0, NULL, kw_args, PX_ARRAY_SIZE(allowed_args), allowed_args, args);

    // These stand in when sep or end is passed as None. Otherwise both are replaced by the given
    // strings, and their lengths travel with them so that embedded zero bytes are kept.
    const char *sep_data = " ";
    size_t sep_len = 1;
    const char *end_data = "\n";
    size_t end_len = 1;
    if (args[ARG_sep].u_obj != px_const_none) {
        sep_data = px_obj_str_get_data(args[ARG_sep].u_obj, &sep_len);
    }
    if (args[ARG_end].u_obj != px_const_none) {
        end_data = px_obj_str_get_data(args[ARG_end].u_obj, &end_len);
    }

    // Both live in this frame because out may point at print, and print.data at ctx, for the whole
    // loop below.
    stream_print_ctx_t ctx;
    px_print_t print;
    const px_print_t *out = &px_sys_stdout_print;
    px_obj_t file = args[ARG_file].u_obj;
    if (file != PX_OBJ_NULL && file != px_const_none) {
        // An object whose type provides a native protocol is written to directly. Others take the
        // slower route through their Python write method, and px_load_method raises here, before
        // any output, if there is none.
        if (px_proto_get(0, file) != NULL) {
            // a native stream: bytes go straight through its write operation
            print.data = PX_OBJ_TO_PTR(file);
            print.print_strn = px_stream_write_adaptor;
        } else {
            px_load_method(file, PX_QSTR_write, ctx.write_meth);
            print.data = &ctx;
            print.print_strn = stream_print_strn;
        }
        out = &print;
    } else {
        // Folds an explicit file=None into the absent case, so the flush step needs a single test.
        file = PX_OBJ_NULL;
    }
    for (size_t i = 0; i < n_args; i++) {
        if (i > 0) {
            out->print_strn(out->data, sep_data, sep_len);
        }
        px_obj_print_helper(out, pos_args[i], PRINT_STR);
    }
    // Written even when there are no objects, so print() alone outputs just the end string.
    out->print_strn(out->data, end_data, end_len);
    if (args[ARG_flush].u_bool && file != PX_OBJ_NULL) {
        px_obj_t dest[2];
        // The lookup tolerates an absent flush method, so flush=True also works with objects that
        // only implement write.
        px_load_method_maybe(file, PX_QSTR_flush, dest);
        if (dest[0] != PX_OBJ_NULL) {
            px_call_method_n_kw(0, 0, dest);
        }
    }
    return px_const_none;
}
PX_DEFINE_CONST_FUN_OBJ_KW(px_builtin_print_obj, 0, px_builtin_print);

// The line comes through the console's line editor, so its editing keys
// work; Ctrl-C raises KeyboardInterrupt and Ctrl-D on an empty line (or the
// end of the host's input) raises EOFError.
static px_obj_t px_builtin_input(size_t n_args, const px_obj_t *args) {
    // The prompt is printed in its str form, without quotes, before the line editor starts.
    if (n_args == 1) {
        px_obj_print_helper(&px_sys_stdout_print, args[0], PRINT_STR);
    }
    vstr_t line;
    vstr_init(&line, 16);
    int ret = readline_text(&line, "");
    if (ret == CHAR_CTRL_C) {
        // Does not return, so the partly typed line is dropped. Both exits are tested before the
        // buffer is turned into a result, as the text is only wanted after a normal end of line.
        nlr_jump(px_obj_new_exception(&px_type_KeyboardInterrupt));
    }
    if (ret == CHAR_CTRL_D) {
        px_raise_msg(&px_type_EOFError, NULL);
    }
    // a line of input is data, not a name: a plain str, never interned
    // (the pool keeps every entry until the run ends)
    return px_obj_new_str_from_vstr(&line);
}
PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(px_builtin_input_obj, 0, 1, px_builtin_input);

// ---------------------------------------------------------------------------
// The namespace

static const px_rom_map_elem_t px_module_builtins_globals_table[] = {
    {PX_ROM_QSTR(PX_QSTR___name__), PX_ROM_QSTR(PX_QSTR_builtins)},
    {PX_ROM_QSTR(PX_QSTR___build_class__), PX_ROM_PTR(&px_builtin___build_class___obj)},
    {PX_ROM_QSTR(PX_QSTR___import__), PX_ROM_PTR(&px_builtin___import___obj)},
    {PX_ROM_QSTR(PX_QSTR___repl_print__), PX_ROM_PTR(&px_builtin___repl_print___obj)},

    // types
    {PX_ROM_QSTR(PX_QSTR_bool), PX_ROM_PTR(&px_type_bool)},
    {PX_ROM_QSTR(PX_QSTR_bytes), PX_ROM_PTR(&px_type_bytes)},
    {PX_ROM_QSTR(PX_QSTR_bytearray), PX_ROM_PTR(&px_type_bytearray)},
    {PX_ROM_QSTR(PX_QSTR_complex), PX_ROM_PTR(&px_type_complex)},
    {PX_ROM_QSTR(PX_QSTR_dict), PX_ROM_PTR(&px_type_dict)},
    {PX_ROM_QSTR(PX_QSTR_enumerate), PX_ROM_PTR(&px_type_enumerate)},
    {PX_ROM_QSTR(PX_QSTR_filter), PX_ROM_PTR(&px_type_filter)},
    {PX_ROM_QSTR(PX_QSTR_float), PX_ROM_PTR(&px_type_float)},
    {PX_ROM_QSTR(PX_QSTR_frozenset), PX_ROM_PTR(&px_type_frozenset)},
    {PX_ROM_QSTR(PX_QSTR_int), PX_ROM_PTR(&px_type_int)},
    {PX_ROM_QSTR(PX_QSTR_list), PX_ROM_PTR(&px_type_list)},
    {PX_ROM_QSTR(PX_QSTR_map), PX_ROM_PTR(&px_type_map)},
    {PX_ROM_QSTR(PX_QSTR_memoryview), PX_ROM_PTR(&px_type_memoryview)},
    {PX_ROM_QSTR(PX_QSTR_object), PX_ROM_PTR(&px_type_object)},
    {PX_ROM_QSTR(PX_QSTR_property), PX_ROM_PTR(&px_type_property)},
    {PX_ROM_QSTR(PX_QSTR_range), PX_ROM_PTR(&px_type_range)},
    {PX_ROM_QSTR(PX_QSTR_reversed), PX_ROM_PTR(&px_type_reversed)},
    {PX_ROM_QSTR(PX_QSTR_set), PX_ROM_PTR(&px_type_set)},
    {PX_ROM_QSTR(PX_QSTR_slice), PX_ROM_PTR(&px_type_slice)},
    {PX_ROM_QSTR(PX_QSTR_str), PX_ROM_PTR(&px_type_str)},
    {PX_ROM_QSTR(PX_QSTR_super), PX_ROM_PTR(&px_type_super)},
    {PX_ROM_QSTR(PX_QSTR_tuple), PX_ROM_PTR(&px_type_tuple)},
    {PX_ROM_QSTR(PX_QSTR_type), PX_ROM_PTR(&px_type_type)},
    {PX_ROM_QSTR(PX_QSTR_zip), PX_ROM_PTR(&px_type_zip)},
    {PX_ROM_QSTR(PX_QSTR_classmethod), PX_ROM_PTR(&px_type_classmethod)},
    {PX_ROM_QSTR(PX_QSTR_staticmethod), PX_ROM_PTR(&px_type_staticmethod)},

    // constants
    {PX_ROM_QSTR(PX_QSTR_Ellipsis), PX_ROM_ELLIPSIS},
    {PX_ROM_QSTR(PX_QSTR_NotImplemented), px_const_notimplemented},

    // functions
    {PX_ROM_QSTR(PX_QSTR_abs), PX_ROM_PTR(&px_builtin_abs_obj)},
    {PX_ROM_QSTR(PX_QSTR_all), PX_ROM_PTR(&px_builtin_all_obj)},
    {PX_ROM_QSTR(PX_QSTR_any), PX_ROM_PTR(&px_builtin_any_obj)},
    {PX_ROM_QSTR(PX_QSTR_bin), PX_ROM_PTR(&px_builtin_bin_obj)},
    {PX_ROM_QSTR(PX_QSTR_callable), PX_ROM_PTR(&px_builtin_callable_obj)},
    {PX_ROM_QSTR(PX_QSTR_compile), PX_ROM_PTR(&px_builtin_compile_obj)},
    {PX_ROM_QSTR(PX_QSTR_chr), PX_ROM_PTR(&px_builtin_chr_obj)},
    {PX_ROM_QSTR(PX_QSTR_delattr), PX_ROM_PTR(&px_builtin_delattr_obj)},
    {PX_ROM_QSTR(PX_QSTR_dir), PX_ROM_PTR(&px_builtin_dir_obj)},
    {PX_ROM_QSTR(PX_QSTR_divmod), PX_ROM_PTR(&px_builtin_divmod_obj)},
    {PX_ROM_QSTR(PX_QSTR_eval), PX_ROM_PTR(&px_builtin_eval_obj)},
    {PX_ROM_QSTR(PX_QSTR_exec), PX_ROM_PTR(&px_builtin_exec_obj)},
    {PX_ROM_QSTR(PX_QSTR_format), PX_ROM_PTR(&px_builtin_format_obj)},
    {PX_ROM_QSTR(PX_QSTR_getattr), PX_ROM_PTR(&px_builtin_getattr_obj)},
    {PX_ROM_QSTR(PX_QSTR_setattr), PX_ROM_PTR(&px_builtin_setattr_obj)},
    {PX_ROM_QSTR(PX_QSTR_globals), PX_ROM_PTR(&px_builtin_globals_obj)},
    {PX_ROM_QSTR(PX_QSTR_hasattr), PX_ROM_PTR(&px_builtin_hasattr_obj)},
    {PX_ROM_QSTR(PX_QSTR_hash), PX_ROM_PTR(&px_builtin_hash_obj)},
    {PX_ROM_QSTR(PX_QSTR_help), PX_ROM_PTR(&px_builtin_help_obj)},
    {PX_ROM_QSTR(PX_QSTR_hex), PX_ROM_PTR(&px_builtin_hex_obj)},
    {PX_ROM_QSTR(PX_QSTR_id), PX_ROM_PTR(&px_builtin_id_obj)},
    {PX_ROM_QSTR(PX_QSTR_input), PX_ROM_PTR(&px_builtin_input_obj)},
    {PX_ROM_QSTR(PX_QSTR_isinstance), PX_ROM_PTR(&px_builtin_isinstance_obj)},
    {PX_ROM_QSTR(PX_QSTR_issubclass), PX_ROM_PTR(&px_builtin_issubclass_obj)},
    {PX_ROM_QSTR(PX_QSTR_iter), PX_ROM_PTR(&px_builtin_iter_obj)},
    {PX_ROM_QSTR(PX_QSTR_len), PX_ROM_PTR(&px_builtin_len_obj)},
    {PX_ROM_QSTR(PX_QSTR_locals), PX_ROM_PTR(&px_builtin_locals_obj)},
    {PX_ROM_QSTR(PX_QSTR_max), PX_ROM_PTR(&px_builtin_max_obj)},
    {PX_ROM_QSTR(PX_QSTR_min), PX_ROM_PTR(&px_builtin_min_obj)},
    {PX_ROM_QSTR(PX_QSTR_next), PX_ROM_PTR(&px_builtin_next_obj)},
    {PX_ROM_QSTR(PX_QSTR_oct), PX_ROM_PTR(&px_builtin_oct_obj)},
    {PX_ROM_QSTR(PX_QSTR_open), PX_ROM_PTR(&px_builtin_open_obj)},
    {PX_ROM_QSTR(PX_QSTR_ord), PX_ROM_PTR(&px_builtin_ord_obj)},
    {PX_ROM_QSTR(PX_QSTR_pow), PX_ROM_PTR(&px_builtin_pow_obj)},
    {PX_ROM_QSTR(PX_QSTR_print), PX_ROM_PTR(&px_builtin_print_obj)},
    {PX_ROM_QSTR(PX_QSTR_repr), PX_ROM_PTR(&px_builtin_repr_obj)},
    {PX_ROM_QSTR(PX_QSTR_round), PX_ROM_PTR(&px_builtin_round_obj)},
    {PX_ROM_QSTR(PX_QSTR_sorted), PX_ROM_PTR(&px_builtin_sorted_obj)},
    {PX_ROM_QSTR(PX_QSTR_sum), PX_ROM_PTR(&px_builtin_sum_obj)},

    // exceptions
    {PX_ROM_QSTR(PX_QSTR_BaseException), PX_ROM_PTR(&px_type_BaseException)},
    {PX_ROM_QSTR(PX_QSTR_ArithmeticError), PX_ROM_PTR(&px_type_ArithmeticError)},
    {PX_ROM_QSTR(PX_QSTR_AssertionError), PX_ROM_PTR(&px_type_AssertionError)},
    {PX_ROM_QSTR(PX_QSTR_AttributeError), PX_ROM_PTR(&px_type_AttributeError)},
    {PX_ROM_QSTR(PX_QSTR_EOFError), PX_ROM_PTR(&px_type_EOFError)},
    {PX_ROM_QSTR(PX_QSTR_Exception), PX_ROM_PTR(&px_type_Exception)},
    {PX_ROM_QSTR(PX_QSTR_GeneratorExit), PX_ROM_PTR(&px_type_GeneratorExit)},
    {PX_ROM_QSTR(PX_QSTR_ImportError), PX_ROM_PTR(&px_type_ImportError)},
    {PX_ROM_QSTR(PX_QSTR_IndentationError), PX_ROM_PTR(&px_type_IndentationError)},
    {PX_ROM_QSTR(PX_QSTR_IndexError), PX_ROM_PTR(&px_type_IndexError)},
    {PX_ROM_QSTR(PX_QSTR_KeyboardInterrupt), PX_ROM_PTR(&px_type_KeyboardInterrupt)},
    {PX_ROM_QSTR(PX_QSTR_ReloadException), PX_ROM_PTR(&px_type_ReloadException)},
    {PX_ROM_QSTR(PX_QSTR_KeyError), PX_ROM_PTR(&px_type_KeyError)},
    {PX_ROM_QSTR(PX_QSTR_LookupError), PX_ROM_PTR(&px_type_LookupError)},
    {PX_ROM_QSTR(PX_QSTR_MemoryError), PX_ROM_PTR(&px_type_MemoryError)},
    {PX_ROM_QSTR(PX_QSTR_NameError), PX_ROM_PTR(&px_type_NameError)},
    {PX_ROM_QSTR(PX_QSTR_NotImplementedError), PX_ROM_PTR(&px_type_NotImplementedError)},
    {PX_ROM_QSTR(PX_QSTR_OSError), PX_ROM_PTR(&px_type_OSError)},
    {PX_ROM_QSTR(PX_QSTR_TimeoutError), PX_ROM_PTR(&px_type_TimeoutError)},
    {PX_ROM_QSTR(PX_QSTR_ConnectionError), PX_ROM_PTR(&px_type_ConnectionError)},
    {PX_ROM_QSTR(PX_QSTR_BrokenPipeError), PX_ROM_PTR(&px_type_BrokenPipeError)},
    {PX_ROM_QSTR(PX_QSTR_OverflowError), PX_ROM_PTR(&px_type_OverflowError)},
    {PX_ROM_QSTR(PX_QSTR_RuntimeError), PX_ROM_PTR(&px_type_RuntimeError)},
    {PX_ROM_QSTR(PX_QSTR_StopAsyncIteration), PX_ROM_PTR(&px_type_StopAsyncIteration)},
    {PX_ROM_QSTR(PX_QSTR_StopIteration), PX_ROM_PTR(&px_type_StopIteration)},
    {PX_ROM_QSTR(PX_QSTR_SyntaxError), PX_ROM_PTR(&px_type_SyntaxError)},
    {PX_ROM_QSTR(PX_QSTR_SystemExit), PX_ROM_PTR(&px_type_SystemExit)},
    {PX_ROM_QSTR(PX_QSTR_TypeError), PX_ROM_PTR(&px_type_TypeError)},
    {PX_ROM_QSTR(PX_QSTR_UnicodeError), PX_ROM_PTR(&px_type_UnicodeError)},
    {PX_ROM_QSTR(PX_QSTR_ValueError), PX_ROM_PTR(&px_type_ValueError)},
    {PX_ROM_QSTR(PX_QSTR_ZeroDivisionError), PX_ROM_PTR(&px_type_ZeroDivisionError)},
    {PX_ROM_QSTR(PX_QSTR_Warning), PX_ROM_PTR(&px_type_Warning)},
    {PX_ROM_QSTR(PX_QSTR_FutureWarning), PX_ROM_PTR(&px_type_FutureWarning)},
};

// Wraps the table as a constant dictionary. A function defined above becomes visible to Python
// code only through an entry there, under the name given by its key.
PX_DEFINE_CONST_DICT(px_module_builtins_globals, px_module_builtins_globals_table);

// The cast only satisfies the field's type: the dictionary remains constant, so new names must go
// through the module type's attribute handler, as __repl_print__ does for _.
const px_obj_module_t px_module_builtins = {
    {&px_type_module},
    (px_obj_dict_t *)&px_module_builtins_globals,
};
