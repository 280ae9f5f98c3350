// NoneType: its one value is the immediate word None, never a heap object.
#include "py/runtime.h"

// Prints, builds, tests and hashes None without allocating, since the functions work on the
// immediate word itself. Printing gives null in JSON output and None in every other kind.
static void none_print(const px_print_t *print, px_obj_t self_in, px_print_kind_t kind) {
    (void)self_in;
    if (kind == PRINT_JSON) {
        px_print_str(print, "null");
    } else {
        px_print_str(print, "None");
    }
}

static px_obj_t none_make_new(const px_obj_type_t *type, size_t n_args, size_t n_kw, const px_obj_t *args) {
    (void)type;
    (void)args;
    px_arg_check_num(n_args, n_kw, 0, 0, false);
    return px_const_none;
}

static px_obj_t none_unary_op(px_unary_op_t op, px_obj_t self_in) {
    switch (op) {
        case PX_UNARY_OP_BOOL:
            return px_const_false;
        case PX_UNARY_OP_HASH:
            // The object word itself serves as the hash; there is just one None, so the value is
            // the same wherever it is hashed.
            return PX_OBJ_NEW_SMALL_INT((px_uint_t)self_in);
        default:
            return PX_OBJ_NULL;
    }
}

PX_DEFINE_CONST_OBJ_TYPE(px_type_NoneType, PX_QSTR_NoneType, PX_TYPE_FLAG_JSON_PRINTABLE,
    make_new, none_make_new,
    print, none_print,
    unary_op, none_unary_op);
