// Generators and coroutines: calling a generator function makes an instance
// that owns its frame on the heap; each resumption runs the interpreter on
// that frame until the next yield, a return or an exception.

#include <cstddef>
#include "py/runtime.h"
#include "py/bc.h"
#include "py/objfun.h"
#include "py/objgenerator.h"

// ---------------------------------------------------------------------------
// Generator functions

static px_obj_t gen_wrap_call(px_obj_t self_in, size_t n_args, size_t n_kw, const px_obj_t *args) {
    px_obj_fun_bc_t *self_fun = (px_obj_fun_bc_t *)PX_OBJ_TO_PTR(self_in);
    // decoded once, for the size and for the binding
    px_bytecode_prelude_t p;
    // The instance has no fixed size, because the frame's slots and exception stack sit in the
    // same block right behind the record. The prelude must therefore be read before anything is
    // allocated.
    px_bc_decode_prelude(self_fun->bytecode, &p);
    size_t n_state = p.n_state;
    size_t size = offsetof(px_obj_gen_instance_t, code_state) + px_bc_frame_size(&p);
    // Both wrapper types call this function, and the address of the wrapper's type picks the kind
    // of instance: px_type_coro_wrap gives a coroutine, the other a generator.
    const px_obj_type_t *type = self_fun->base.type == &px_type_coro_wrap ? &px_type_coro_instance : &px_type_gen_instance;
    px_obj_gen_instance_t *o = (px_obj_gen_instance_t *)px_obj_malloc_helper(size, type);
    // None means idle. It has to be stored before the first resumption, since a null here would be
    // taken for a generator that is already running.
    o->pend_exc = px_const_none;
    o->code_state.fun_bc = self_fun;
    o->code_state.n_state = (uint16_t)n_state;
    // argument errors are raised here, before any of the body runs
    px_setup_code_state_prelude(&o->code_state, &p, n_args, n_kw, args);
    return PX_OBJ_FROM_PTR(o);
}

static void gen_wrap_print(const px_print_t *print, px_obj_t o, px_print_kind_t kind) {
    (void)kind;
    px_printf(print, "<function %q at %p>", px_obj_fun_get_name(o), o);
}

// The two wrapper types have the same slots and differ in name and address. A slot changed for one
// normally has to be changed for the other too.
PX_DEFINE_CONST_OBJ_TYPE(px_type_gen_wrap, PX_QSTR_generator, PX_TYPE_FLAG_BINDS_SELF,
    call, gen_wrap_call, attr, px_obj_fun_bc_attr, print, gen_wrap_print);
PX_DEFINE_CONST_OBJ_TYPE(px_type_coro_wrap, PX_QSTR_coroutine, PX_TYPE_FLAG_BINDS_SELF,
    call, gen_wrap_call, attr, px_obj_fun_bc_attr, print, gen_wrap_print);

// ---------------------------------------------------------------------------
// Resumption

px_vm_return_kind_t px_obj_gen_resume(px_obj_t self_in, px_obj_t send_value, px_obj_t throw_value, px_obj_t *ret_val) {
    // A resumption runs the interpreter in a nested native call, so generators that drive other
    // generators use up native stack at each level.
    PX_STACK_CHECK();
    px_obj_gen_instance_t *self = (px_obj_gen_instance_t *)PX_OBJ_TO_PTR(self_in);
    px_code_state_t *cs = &self->code_state;
    // A null ip marks a finished generator; the return and exception cases below set it. Resuming
    // again runs nothing and looks like a return of None, so iteration gets the stop marker, send
    // raises StopIteration and close returns None.
    if (cs->ip == NULL) {
        *ret_val = px_const_none;
        return PX_VM_RETURN_NORMAL;
    }
    // pend_exc doubles as the running flag. A body that calls next() on its own generator arrives
    // here with null and gets the error, before anything writes into the live frame.
    if (self->pend_exc == PX_OBJ_NULL) {
        px_raise_ValueError(PX_ERROR_TEXT("generator already executing"));
    }
    if (send_value == PX_OBJ_NULL) {
        send_value = px_const_none;
    }
    // A stack pointer one below the first slot means the body has not reached a yield, so no yield
    // expression is waiting for a value. The check comes before the generator is marked running,
    // so it can still be resumed after this TypeError.
    if (cs->sp == &cs->state[0] - 1) {
        if (send_value != px_const_none && throw_value == PX_OBJ_NULL) {
            px_raise_TypeError(PX_ERROR_TEXT("can't send non-None value to a just-started generator"));
        }
    } else {
        // the value of the suspended yield expression
        *cs->sp = send_value;
    }

    // An exception left by pend_throw takes precedence over throw_value. It is used up here,
    // because the next line overwrites the field.
    px_obj_t inject = self->pend_exc != px_const_none ? self->pend_exc : throw_value;
    self->pend_exc = PX_OBJ_NULL;  // running
    // The body must see the globals of the module that defined it, not those of whoever resumes
    // it. They are saved anew at each resumption because the resumer can differ from one to the
    // next.
    cs->old_globals = px_globals_get();
    px_globals_set(px_obj_fun_bc_get_globals(cs->fun_bc));
    px_code_state_t *caller_state = PX_STATE_THREAD(current_code_state);
    PX_STATE_THREAD(current_code_state) = cs;
    px_vm_return_kind_t ret_kind = px_execute_bytecode(cs, inject);
    PX_STATE_THREAD(current_code_state) = caller_state;
    px_globals_set(cs->old_globals);
    self->pend_exc = px_const_none;

    switch (ret_kind) {
        // Clearing ip makes the finished state permanent; the returned value is on top of the
        // stack.
        case PX_VM_RETURN_NORMAL:
            cs->ip = NULL;
            *ret_val = *cs->sp;
            break;
        // ip stays set, so the frame can continue. Resetting the slot stops the suspended frame
        // from keeping the yielded object alive, and the next resumption stores the sent value in
        // that same slot.
        case PX_VM_RETURN_YIELD:
            *ret_val = *cs->sp;
            *cs->sp = px_const_none;
            break;
        case PX_VM_RETURN_EXCEPTION:
        default:
            cs->ip = NULL;
            *ret_val = cs->state[0];
            // A StopIteration escaping the body, say from next() on an empty iterator, would look
            // to the consumer like a normal end. It is replaced by a RuntimeError so that the
            // failure stays visible.
            if (px_obj_is_subclass_fast(PX_OBJ_FROM_PTR(px_obj_get_type(*ret_val)), PX_OBJ_FROM_PTR(&px_type_StopIteration))) {
                *ret_val = px_obj_new_exception_msg(&px_type_RuntimeError, PX_ERROR_TEXT("generator raised StopIteration"));
            }
            ret_kind = PX_VM_RETURN_EXCEPTION;
            break;
    }
    return ret_kind;
}

// The yielded value; a return raises StopIteration (raise_stop) or leaves
// its value in stop_iteration_arg and gives the stop marker.
static px_obj_t gen_resume_and_raise(px_obj_t self_in, px_obj_t send_value, px_obj_t throw_value, bool raise_stop) {
    px_obj_t ret;
    switch (px_obj_gen_resume(self_in, send_value, throw_value, &ret)) {
        case PX_VM_RETURN_NORMAL:
        default:
            // A plain return gives None, which becomes null here to mean a stop without a value.
            if (ret == px_const_none) {
                ret = PX_OBJ_NULL;
            }
            if (raise_stop) {
                px_raise_StopIteration(ret);
            }
            PX_STATE_THREAD(stop_iteration_arg) = ret;
            return PX_OBJ_NULL;
        case PX_VM_RETURN_YIELD:
            return ret;
        case PX_VM_RETURN_EXCEPTION:
            nlr_jump(PX_OBJ_TO_PTR(ret));
    }
}

static px_obj_t gen_instance_iternext(px_obj_t self_in) {
    return gen_resume_and_raise(self_in, px_const_none, PX_OBJ_NULL, false);
}

static px_obj_t gen_instance_send(px_obj_t self_in, px_obj_t send_value) {
    return gen_resume_and_raise(self_in, send_value, PX_OBJ_NULL, true);
}
static PX_DEFINE_CONST_FUN_OBJ_2(gen_instance_send_obj, gen_instance_send);

static px_obj_t gen_instance_throw(size_t n_args, const px_obj_t *args) {
    px_obj_t exc = args[1];
    // throw(ValueError, "x") builds ValueError("x"), while throw(ValueError, e) with an exception
    // instance e throws e itself. A fourth argument is accepted but not read.
    if (n_args > 2 && args[2] != px_const_none) {
        exc = args[2];
        // throw(Type, value): the value becomes the argument of the type
        if (!px_obj_is_exception_instance(exc) && px_obj_is_exception_type(args[1])) {
            exc = px_call_function_1(args[1], exc);
        }
    }
    return gen_resume_and_raise(args[0], px_const_none, exc, true);
}
static PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(gen_instance_throw_obj, 2, 4, gen_instance_throw);

static px_obj_t gen_instance_close(px_obj_t self_in) {
    // the preallocated instance: closing allocates nothing
    px_obj_exception_t *gen_exit = &PX_STATE_VM(px_generator_exit_exception);
    // The instance is shared by all closes, so it is set up afresh before each use.
    px_obj_exception_initialize0(gen_exit, &px_type_GeneratorExit);
    px_obj_t ret;
    switch (px_obj_gen_resume(self_in, px_const_none, PX_OBJ_FROM_PTR(gen_exit), &ret)) {
        case PX_VM_RETURN_YIELD:
            px_raise_RuntimeError(PX_ERROR_TEXT("generator ignored GeneratorExit"));
        case PX_VM_RETURN_EXCEPTION:
            // GeneratorExit coming back out is the expected end and is swallowed; a different
            // exception goes on to the caller. A body that catches it and returns ends in the
            // default case.
            if (px_obj_exception_match(ret, PX_OBJ_FROM_PTR(&px_type_GeneratorExit))) {
                px_obj_exception_initialize0(gen_exit, &px_type_GeneratorExit);
                return px_const_none;
            }
            nlr_jump(PX_OBJ_TO_PTR(ret));
        default:
            return px_const_none;
    }
}
static PX_DEFINE_CONST_FUN_OBJ_1(gen_instance_close_obj, gen_instance_close);

static px_obj_t gen_instance_pend_throw(px_obj_t self_in, px_obj_t exc_in) {
    px_obj_gen_instance_t *self = (px_obj_gen_instance_t *)PX_OBJ_TO_PTR(self_in);
    if (self->pend_exc == PX_OBJ_NULL) {
        px_raise_ValueError(PX_ERROR_TEXT("generator already executing"));
    }
    // The previous setting is handed back, so a caller can restore it; passing None cancels a
    // pending exception.
    px_obj_t prev = self->pend_exc;
    self->pend_exc = exc_in;
    return prev;
}
static PX_DEFINE_CONST_FUN_OBJ_2(gen_instance_pend_throw_obj, gen_instance_pend_throw);

static void gen_instance_print(const px_print_t *print, px_obj_t self_in, px_print_kind_t kind) {
    (void)kind;
    px_obj_gen_instance_t *self = (px_obj_gen_instance_t *)PX_OBJ_TO_PTR(self_in);
    const char *what = self->base.type == &px_type_coro_instance ? "coroutine" : "generator";
    px_printf(print, "<%s object '%q' at %p>", what, px_obj_fun_get_name(PX_OBJ_FROM_PTR(self->code_state.fun_bc)), self_in);
}

static const px_rom_map_elem_t gen_instance_locals_dict_table[] = {
    {PX_ROM_QSTR(PX_QSTR_close), PX_ROM_PTR(&gen_instance_close_obj)},
    {PX_ROM_QSTR(PX_QSTR_send), PX_ROM_PTR(&gen_instance_send_obj)},
    {PX_ROM_QSTR(PX_QSTR_throw), PX_ROM_PTR(&gen_instance_throw_obj)},
    {PX_ROM_QSTR(PX_QSTR_pend_throw), PX_ROM_PTR(&gen_instance_pend_throw_obj)},
};
static PX_DEFINE_CONST_DICT(gen_instance_locals_dict, gen_instance_locals_dict_table);

PX_DEFINE_CONST_OBJ_TYPE(px_type_gen_instance, PX_QSTR_generator, PX_TYPE_FLAG_ITER_IS_ITERNEXT,
    print, gen_instance_print, iternext, gen_instance_iternext,
    locals_dict, (px_obj_dict_t *)&gen_instance_locals_dict);

static const px_rom_map_elem_t coro_instance_locals_dict_table[] = {
    {PX_ROM_QSTR(PX_QSTR_close), PX_ROM_PTR(&gen_instance_close_obj)},
    {PX_ROM_QSTR(PX_QSTR_send), PX_ROM_PTR(&gen_instance_send_obj)},
    {PX_ROM_QSTR(PX_QSTR_throw), PX_ROM_PTR(&gen_instance_throw_obj)},
    {PX_ROM_QSTR(PX_QSTR_pend_throw), PX_ROM_PTR(&gen_instance_pend_throw_obj)},
    {PX_ROM_QSTR(PX_QSTR___await__), PX_ROM_PTR(&px_identity_obj)},
};
static PX_DEFINE_CONST_DICT(coro_instance_locals_dict, coro_instance_locals_dict_table);

PX_DEFINE_CONST_OBJ_TYPE(px_type_coro_instance, PX_QSTR_coroutine, PX_TYPE_FLAG_ITER_IS_ITERNEXT,
    print, gen_instance_print, iternext, gen_instance_iternext,
    locals_dict, (px_obj_dict_t *)&coro_instance_locals_dict);
