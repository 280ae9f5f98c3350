// Bound methods: a function with the object it is called on.

#include "py/runtime.h"
#include "py/objfun.h"

// Calls a function with its receiver placed before the arguments, and provides the object that
// stores such a pair for later. Calling that object unpacks meth and self and takes the same route
// as a direct method call. Bytecode functions receive self separately, which avoids copying the
// arguments; other callables get one contiguous block. Equality and hashing both work on the two
// stored words.
px_obj_t px_call_method_self_n_kw(px_obj_t meth, px_obj_t self, size_t n_args, size_t n_kw, const px_obj_t *args) {
    if (px_obj_is_type(meth, &px_type_fun_bc)) {
        return px_obj_fun_bc_call_self(meth, self, n_args, n_kw, args);
    }
    // self first, then the arguments, in one Python-stack block
    size_t n_total = px_checked_add(px_checked_add(1, n_args), px_checked_mul(2, n_kw));
    // Each keyword takes two words, its name and its value, so two positional arguments and one
    // keyword need 1 + 2 + 2 = 5 words.
    px_obj_t *args2 = (px_obj_t *)px_pystack_alloc(px_checked_mul(n_total, sizeof(px_obj_t)));
    args2[0] = self;
    // Without arguments nothing is read from args, so it may then be null.
    if (n_total > 1) {
        memcpy(args2 + 1, args, (n_total - 1) * sizeof(px_obj_t));
    }
    // self counts as one more positional argument; the number of keywords is unchanged.
    px_obj_t res = px_call_function_n_kw(meth, n_args + 1, n_kw, args2);
    // The callee reads its arguments from this block, so it is released only after the call
    // returns.
    px_pystack_free(args2);
    return res;
}

static px_obj_t bound_meth_call(px_obj_t self_in, size_t n_args, size_t n_kw, const px_obj_t *args) {
    px_obj_bound_meth_t *self = (px_obj_bound_meth_t *)PX_OBJ_TO_PTR(self_in);
    return px_call_method_self_n_kw(self->meth, self->self, n_args, n_kw, args);
}

static px_obj_t bound_meth_unary_op(px_unary_op_t op, px_obj_t self_in) {
    px_obj_bound_meth_t *self = (px_obj_bound_meth_t *)PX_OBJ_TO_PTR(self_in);
    if (op == PX_UNARY_OP_HASH) {
        // Mixes the same two words that equality compares, so equal bound methods hash alike.
        return PX_OBJ_NEW_SMALL_INT((px_uint_t)self->self ^ (px_uint_t)self->meth);
    }
    return PX_OBJ_NULL;
}

static px_obj_t bound_meth_binary_op(px_binary_op_t op, px_obj_t lhs_in, px_obj_t rhs_in) {
    if (op != PX_BINARY_OP_EQUAL || !px_obj_is_type(rhs_in, &px_type_bound_meth)) {
        return PX_OBJ_NULL;
    }
    px_obj_bound_meth_t *lhs = (px_obj_bound_meth_t *)PX_OBJ_TO_PTR(lhs_in);
    px_obj_bound_meth_t *rhs = (px_obj_bound_meth_t *)PX_OBJ_TO_PTR(rhs_in);
    // Compares by identity: binding one function twice to the same object gives equal results, but
    // receivers that are merely equal in value do not.
    return px_obj_new_bool(lhs->self == rhs->self && lhs->meth == rhs->meth);
}

static void bound_meth_attr(px_obj_t self_in, qstr attr, px_obj_t *dest) {
    if (dest[0] != PX_OBJ_NULL) {
        return;  // no stores or deletes
    }
    px_obj_bound_meth_t *self = (px_obj_bound_meth_t *)PX_OBJ_TO_PTR(self_in);
    if (attr == PX_QSTR___self__) {
        dest[0] = self->self;
    } else if (attr == PX_QSTR___func__) {
        dest[0] = self->meth;
    } else {
        // Other names are looked up on the underlying function, so its attributes show through the
        // bound method.
        px_load_method_maybe(self->meth, attr, dest);
    }
}

static void bound_meth_print(const px_print_t *print, px_obj_t o, px_print_kind_t kind) {
    (void)kind;
    px_obj_bound_meth_t *self = (px_obj_bound_meth_t *)PX_OBJ_TO_PTR(o);
    (void)o;
    px_printf(print, "<bound method %q of ", px_obj_fun_get_name(self->meth));
    px_obj_print_helper(print, self->self, PRINT_REPR);
    px_print_str(print, ">");
}

PX_DEFINE_CONST_OBJ_TYPE(px_type_bound_meth, PX_QSTR_bound_method, PX_TYPE_FLAG_NONE,
    print, bound_meth_print, call, bound_meth_call, unary_op, bound_meth_unary_op,
    binary_op, bound_meth_binary_op, attr, bound_meth_attr);

px_obj_t px_obj_new_bound_meth(px_obj_t meth, px_obj_t self) {
    px_obj_bound_meth_t *o = px_obj_malloc(px_obj_bound_meth_t, &px_type_bound_meth);
    o->meth = meth;
    o->self = self;
    return PX_OBJ_FROM_PTR(o);
}
