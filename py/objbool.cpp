// bool: the two immediate words False and True, a subclass of int.
// Arithmetic treats them as the integers 0 and 1; &, | and ^ between two
// bools stay bools.
#include "py/runtime.h"
#include "py/objint.h"

// Operations on the two bool words are either answered directly with a bool or carried out on the
// integers 0 and 1. Unary operations do this on the value itself, while binary ones swap the bool
// for a small int and dispatch again through px_binary_op. Only the bitwise operations between two
// bools skip that second dispatch.
static inline px_int_t bool_value(px_obj_t o) {
    return o == px_const_true ? 1 : 0;
}

static void bool_print(const px_print_t *print, px_obj_t self_in, px_print_kind_t kind) {
    bool v = self_in == px_const_true;
    // JSON spells the constants in lower case, unlike Python's repr.
    if (kind == PRINT_JSON) {
        px_print_str(print, v ? "true" : "false");
    } else {
        px_print_str(print, v ? "True" : "False");
    }
}

static px_obj_t bool_make_new(const px_obj_type_t *type, size_t n_args, size_t n_kw, const px_obj_t *args) {
    (void)type;
    px_arg_check_num(n_args, n_kw, 0, 1, false);
    // bool() without an argument is False; otherwise the argument's truth value decides.
    if (n_args == 0) {
        return px_const_false;
    }
    return px_obj_new_bool(px_obj_is_true(args[0]));
}

static px_obj_t bool_unary_op(px_unary_op_t op, px_obj_t self_in) {
    px_int_t v = bool_value(self_in);
    switch (op) {
        case PX_UNARY_OP_BOOL:
            return self_in;
        case PX_UNARY_OP_NOT:
            return px_obj_new_bool(!v);
        // These give an integer, not a bool: +True is 1.
        case PX_UNARY_OP_HASH:
        case PX_UNARY_OP_POSITIVE:
        case PX_UNARY_OP_ABS:
        case PX_UNARY_OP_INT_MAYBE:
            return PX_OBJ_NEW_SMALL_INT(v);
        case PX_UNARY_OP_NEGATIVE:
            return PX_OBJ_NEW_SMALL_INT(-v);
        case PX_UNARY_OP_INVERT:
            // Inversion works on the integer, so ~True is -2 and ~False is -1.
            return PX_OBJ_NEW_SMALL_INT(~v);
        case PX_UNARY_OP_FLOAT_MAYBE:
            return px_obj_new_float((px_float_t)v);
        default:
            return PX_OBJ_NULL;
    }
}

static px_obj_t bool_binary_op(px_binary_op_t op, px_obj_t lhs_in, px_obj_t rhs_in) {
    if (px_obj_is_bool(rhs_in)) {
        // The three bitwise operations are symmetric, so the reverse forms need no swapping of
        // operands. Others, such as True + True, leave the switch and are done as integers.
        switch (op) {
            case PX_BINARY_OP_AND:
            case PX_BINARY_OP_INPLACE_AND:
            case PX_BINARY_OP_REVERSE_AND:
                return px_obj_new_bool(bool_value(lhs_in) & bool_value(rhs_in));
            case PX_BINARY_OP_OR:
            case PX_BINARY_OP_INPLACE_OR:
            case PX_BINARY_OP_REVERSE_OR:
                return px_obj_new_bool(bool_value(lhs_in) | bool_value(rhs_in));
            case PX_BINARY_OP_XOR:
            case PX_BINARY_OP_INPLACE_XOR:
            case PX_BINARY_OP_REVERSE_XOR:
                return px_obj_new_bool(bool_value(lhs_in) ^ bool_value(rhs_in));
            default:
                break;
        }
    }
    px_obj_t lhs = PX_OBJ_NEW_SMALL_INT(bool_value(lhs_in));
    // This test relies on the reverse operations being contiguous in the enum, from REVERSE_OR to
    // REVERSE_POWER, at a fixed distance from their plain forms. For a reverse subtraction with
    // self True and 5 on the other side, the call computes 5 - 1 = 4.
    if (op >= PX_BINARY_OP_REVERSE_OR && op <= PX_BINARY_OP_REVERSE_POWER) {
        // self is the right operand of the plain operation
        return px_binary_op((px_binary_op_t)(op - PX_BINARY_OP_PLAIN_TO_REVERSE), rhs_in, lhs);
    }
    return px_binary_op(op, lhs, rhs_in);
}

PX_DEFINE_CONST_OBJ_TYPE(px_type_bool, PX_QSTR_bool,
    PX_TYPE_FLAG_EQ_ANY_TYPE | PX_TYPE_FLAG_JSON_PRINTABLE,
    make_new, bool_make_new,
    print, bool_print,
    unary_op, bool_unary_op,
    binary_op, bool_binary_op,
    locals_dict, (px_obj_dict_t *)&px_obj_int_locals_dict,
    parent, &px_type_int);
