// Runtime operations, raise helpers, argument parsing and VM lifetime.
#pragma once

#include "py/obj.h"
#include "py/state.h"
#include "py/print.h"

// ---------------------------------------------------------------------------
// VM lifetime (py/runtime.cpp)

void px_init(void);
void px_deinit(void);

// Pending exception (Ctrl-C, auto-reload): posted from other contexts, raised
// at the interpreter's next check point.
void px_sched_exception(px_obj_t exc);
void px_sched_keyboard_interrupt(void);
void px_handle_pending(bool raise_exc);
// Background callbacks run between bytecodes and while waiting; the
// supervisor installs the runner (null: nothing to run) and raises
// px_background_tasks_wanted when there is work for it, so the check the
// interpreter makes at every jump and return is one test of a flag.
extern void (*px_background_tasks_hook)(void);
extern volatile bool px_background_tasks_wanted;
#define RUN_BACKGROUND_TASKS() do { \
        if (PX_UNLIKELY(px_background_tasks_wanted) && px_background_tasks_hook) px_background_tasks_hook(); \
} while (0)

// Native-stack check: RuntimeError "maximum recursion depth exceeded" once
// the VM thread has used stack_limit bytes (py/stackctrl.cpp).
void px_stack_ctrl_init(void);
void px_stack_set_top(void *top);
void px_stack_set_limit(size_t limit);
size_t px_stack_usage(void);
void px_cstack_check(void);
void px_cstack_check_slow(void);
extern uintptr_t px_cstack_floor;
// The stack pointer itself: a local's address would add a variable (and,
// under the address sanitizer, its guard zones) to every checking frame.
static inline uintptr_t px_stack_pointer(void) {
    uintptr_t sp;
#if defined(__i386__)
    __asm__("movl %%esp, %0" : "=r"(sp));
#elif defined(__arm__)
    __asm__("mov %0, sp" : "=r"(sp));
#else
    sp = (uintptr_t)__builtin_frame_address(0);
#endif
    return sp;
}
static inline void px_cstack_check_inline(void) {
    if (PX_UNLIKELY(px_stack_pointer() <= px_cstack_floor)) {
        px_cstack_check_slow();
    }
}
#define PX_STACK_CHECK() px_cstack_check_inline()

// Python stack (py/pystack.cpp): LIFO region for frames and argument arrays.
void px_pystack_init(void *start, void *end);
void *px_pystack_alloc(size_t n_bytes);  // RuntimeError when exhausted
// Blocks are whole multiples of this (py/pystack.cpp).
#define PX_PYSTACK_ALIGN (16)
// px_pystack_alloc with the common case inline.
static inline void *px_pystack_alloc_inline(size_t n_bytes) {
    byte *cur = PX_STATE_THREAD(pystack_cur);
    size_t rounded = (n_bytes + PX_PYSTACK_ALIGN - 1) & ~(size_t)(PX_PYSTACK_ALIGN - 1);
    if (PX_LIKELY(n_bytes <= rounded && rounded <= (size_t)(PX_STATE_THREAD(pystack_end) - cur))) {
        PX_STATE_THREAD(pystack_cur) = cur + rounded;
        return cur;
    }
    return px_pystack_alloc(n_bytes);
}
void px_pystack_free(void *ptr);
static inline size_t px_pystack_usage(void) {
    return PX_STATE_THREAD(pystack_cur) - PX_STATE_THREAD(pystack_start);
}
static inline size_t px_pystack_limit(void) {
    return PX_STATE_THREAD(pystack_end) - PX_STATE_THREAD(pystack_start);
}

// ---------------------------------------------------------------------------
// Names and namespaces

static inline px_obj_dict_t *px_locals_get(void) { return PX_STATE_THREAD(dict_locals); }
static inline void px_locals_set(px_obj_dict_t *d) { PX_STATE_THREAD(dict_locals) = d; }
static inline px_obj_dict_t *px_globals_get(void) { return PX_STATE_THREAD(dict_globals); }
static inline void px_globals_set(px_obj_dict_t *d) { PX_STATE_THREAD(dict_globals) = d; }

// Runs code in other namespaces: px_namespace_push saves the current
// globals and locals, installs the given ones (null keeps the current one)
// and registers a jump callback that puts the saved pair back if an
// exception passes; px_namespace_pop puts it back on the normal path.
typedef struct _px_namespace_restore_t {
    nlr_jump_callback_node_t node;  // first: the callback receives its address
    px_obj_dict_t *globals;
    px_obj_dict_t *locals;
} px_namespace_restore_t;
void px_namespace_push(px_namespace_restore_t *saved, px_obj_dict_t *globals, px_obj_dict_t *locals);
void px_namespace_pop(px_namespace_restore_t *saved);

px_obj_t px_load_name(qstr qst);
px_obj_t px_load_global(qstr qst);
// The rest of a global lookup once the name proved absent from the globals.
px_obj_t px_load_global_not_in_globals(qstr qst);
px_obj_t px_load_build_class(void);
void px_store_name(qstr qst, px_obj_t obj);
void px_store_global(qstr qst, px_obj_t obj);
void px_delete_name(qstr qst);
void px_delete_global(qstr qst);

// ---------------------------------------------------------------------------
// Operators, calls, attributes, iteration (py/runtime.cpp)

px_obj_t px_unary_op(px_unary_op_t op, px_obj_t arg);
px_obj_t px_binary_op(px_binary_op_t op, px_obj_t lhs, px_obj_t rhs);

px_obj_t px_call_function_0(px_obj_t fun);
px_obj_t px_call_function_1(px_obj_t fun, px_obj_t arg);
px_obj_t px_call_function_2(px_obj_t fun, px_obj_t arg1, px_obj_t arg2);
px_obj_t px_call_function_n_kw(px_obj_t fun, size_t n_args, size_t n_kw, const px_obj_t *args);
// args: [fun, self or NULL, positional..., (kw name, kw value)...]
px_obj_t px_call_method_n_kw(size_t n_args, size_t n_kw, const px_obj_t *args);
px_obj_t px_call_method_n_kw_var(bool have_self, size_t n_args_n_kw, const px_obj_t *args);
px_obj_t px_call_method_self_n_kw(px_obj_t meth, px_obj_t self, size_t n_args, size_t n_kw, const px_obj_t *args);
// Calls fun(arg); an exception is printed on the console and null returned.
px_obj_t px_call_function_1_protected(px_obj_t fun, px_obj_t arg);

typedef struct _px_call_args_t {
    px_obj_t fun;
    size_t n_args, n_kw, n_alloc;
    px_obj_t *args;
} px_call_args_t;

void px_unpack_sequence(px_obj_t seq, size_t num, px_obj_t *items);
void px_unpack_ex(px_obj_t seq, size_t num, px_obj_t *items);
px_obj_t px_store_map(px_obj_t map, px_obj_t key, px_obj_t value);
px_obj_t px_load_attr(px_obj_t base, qstr attr);
void px_convert_member_lookup(px_obj_t obj, const px_obj_type_t *type, px_obj_t member, px_obj_t *dest);
void px_load_method(px_obj_t base, qstr attr, px_obj_t *dest);
void px_load_method_maybe(px_obj_t base, qstr attr, px_obj_t *dest);
void px_load_method_protected(px_obj_t obj, qstr attr, px_obj_t *dest, bool catch_all_exc);
void px_load_super_method(qstr attr, px_obj_t *dest);
void px_store_attr(px_obj_t base, qstr attr, px_obj_t val);

px_obj_t px_getiter(px_obj_t o, px_obj_iter_buf_t *iter_buf);
px_obj_t px_iternext_allow_raise(px_obj_t o);  // may return PX_OBJ_NULL instead of raising StopIteration
px_obj_t px_iternext(px_obj_t o);  // PX_OBJ_NULL when exhausted
// Result of running or resuming a frame.
typedef enum {
    PX_VM_RETURN_NORMAL = 0,
    PX_VM_RETURN_YIELD = 1,
    PX_VM_RETURN_EXCEPTION = 2,
} px_vm_return_kind_t;
px_vm_return_kind_t px_resume(px_obj_t self_in, px_obj_t send_value, px_obj_t throw_value, px_obj_t *ret_val);

px_obj_t px_make_raise_obj(px_obj_t o);
px_obj_t px_import_name(qstr name, px_obj_t fromlist, px_obj_t level);
px_obj_t px_import_from(px_obj_t module, qstr name);
void px_import_all(px_obj_t module);

px_obj_t px_generic_method_hash(px_obj_t o);  // hash as a small int (raises TypeError if unhashable)
px_int_t px_obj_hash(px_obj_t o);
px_obj_t px_obj_is_subclass(px_obj_t object, px_obj_t classinfo);

// ---------------------------------------------------------------------------
// Raising (py/objexcept.cpp).  None of these returns.

PX_NORETURN void px_raise_msg(const px_obj_type_t *exc_type, px_rom_error_text_t msg);
PX_NORETURN void px_raise_msg_varg(const px_obj_type_t *exc_type, px_rom_error_text_t fmt, ...);
PX_NORETURN void px_raise_msg_vlist(const px_obj_type_t *exc_type, px_rom_error_text_t fmt, va_list argptr);
PX_NORETURN void px_raise_msg_str(const px_obj_type_t *exc_type, const char *msg);
PX_NORETURN void px_raise_type_arg(const px_obj_type_t *exc_type, px_obj_t arg);
PX_NORETURN void px_raise_ValueError(px_rom_error_text_t msg);
PX_NORETURN void px_raise_ValueError_varg(px_rom_error_text_t fmt, ...);
PX_NORETURN void px_raise_TypeError(px_rom_error_text_t msg);
PX_NORETURN void px_raise_TypeError_varg(px_rom_error_text_t fmt, ...);
PX_NORETURN void px_raise_AttributeError(px_rom_error_text_t msg);
PX_NORETURN void px_raise_RuntimeError(px_rom_error_text_t msg);
PX_NORETURN void px_raise_RuntimeError_varg(px_rom_error_text_t fmt, ...);
PX_NORETURN void px_raise_IndexError(px_rom_error_text_t msg);
PX_NORETURN void px_raise_IndexError_varg(px_rom_error_text_t fmt, ...);
PX_NORETURN void px_raise_NotImplementedError(px_rom_error_text_t msg);
PX_NORETURN void px_raise_NotImplementedError_varg(px_rom_error_text_t fmt, ...);
PX_NORETURN void px_raise_OverflowError_varg(px_rom_error_text_t fmt, ...);
PX_NORETURN void px_raise_MemoryError(void);
PX_NORETURN void px_raise_OSError(int errno_);
PX_NORETURN void px_raise_OSError_errno_str(int errno_, px_obj_t str);
PX_NORETURN void px_raise_OSError_msg(px_rom_error_text_t msg);
PX_NORETURN void px_raise_StopIteration(px_obj_t arg);
PX_NORETURN void px_raise_ZeroDivisionError(void);
PX_NORETURN void px_raise_recursion_depth(void);
PX_NORETURN void px_raise_TypeError_int_conversion(px_const_obj_t arg);
PX_NORETURN void px_raise_NameError(qstr name);
PX_NORETURN void px_raise_obj(px_obj_t exc);  // = nlr_jump(px_make_raise_obj(exc))

// Error numbers: the system's own table (not the host's <errno.h>).
#define PX_EPERM (1)
#define PX_ENOENT (2)
#define PX_EIO (5)
#define PX_EBADF (9)
#define PX_EAGAIN (11)
#define PX_ENOMEM (12)
#define PX_EACCES (13)
#define PX_EEXIST (17)
#define PX_ENODEV (19)
#define PX_EISDIR (21)
#define PX_EINVAL (22)
#define PX_ENOSPC (28)
#define PX_EROFS (30)
#define PX_EOPNOTSUPP (95)
#define PX_EADDRINUSE (112)
#define PX_ECONNABORTED (113)
#define PX_ECONNRESET (104)
#define PX_ENOBUFS (105)
#define PX_ENOTCONN (128)
#define PX_ETIMEDOUT (116)
#define PX_ECONNREFUSED (111)
#define PX_EHOSTUNREACH (118)
#define PX_EALREADY (120)
#define PX_EINPROGRESS (119)
const char *px_common_errno_to_str(px_obj_t errno_val, char *buf, size_t len);
qstr px_errno_to_str(px_obj_t errno_val);

// ---------------------------------------------------------------------------
// Argument checking and parsing (py/argcheck.cpp)

typedef enum {
    PX_ARG_BOOL = 0x001,
    PX_ARG_INT = 0x002,
    PX_ARG_OBJ = 0x003,
    PX_ARG_KIND_MASK = 0x0ff,
    PX_ARG_REQUIRED = 0x100,
    PX_ARG_KW_ONLY = 0x200,
} px_arg_flag_t;

typedef union _px_arg_val_t {
    bool u_bool;
    px_int_t u_int;
    px_obj_t u_obj;
    px_const_obj_t u_rom_obj;
} px_arg_val_t;

typedef struct _px_arg_t {
    uint16_t qst;
    uint16_t flags;
    px_arg_val_t defval;
} px_arg_t;

void px_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig);
static inline void px_arg_check_num(size_t n_args, size_t n_kw, size_t n_args_min, size_t n_args_max, bool takes_kw) {
    px_arg_check_num_sig(n_args, n_kw, PX_OBJ_FUN_MAKE_SIG(n_args_min, n_args_max, takes_kw));
}
void px_arg_parse_all(size_t n_pos, const px_obj_t *pos, px_map_t *kws, size_t n_allowed, const px_arg_t *allowed, px_arg_val_t *out_vals);
void px_arg_parse_all_kw_array(size_t n_pos, size_t n_kw, const px_obj_t *args, size_t n_allowed, const px_arg_t *allowed, px_arg_val_t *out_vals);
PX_NORETURN void px_arg_error_terse_mismatch(void);
PX_NORETURN void px_arg_error_unimpl_kw(void);
PX_NORETURN void px_arg_error_invalid(qstr arg_name);
px_int_t px_arg_validate_int_min(px_int_t i, px_int_t min, qstr arg_name);
px_int_t px_arg_validate_int_range(px_int_t i, px_int_t min, px_int_t max, qstr arg_name);
px_int_t px_arg_validate_index_range(px_int_t index, px_int_t min, px_int_t max, qstr arg_name);
size_t px_arg_validate_length(size_t length, size_t required_length, qstr arg_name);
size_t px_arg_validate_length_min(size_t length, size_t min, qstr arg_name);
px_obj_t px_arg_validate_type(px_obj_t obj, const px_obj_type_t *type, qstr arg_name);
px_obj_t px_arg_validate_type_or_none(px_obj_t obj, const px_obj_type_t *type, qstr arg_name);
px_int_t px_arg_validate_type_int(px_obj_t obj, qstr arg_name);
px_float_t px_arg_validate_type_float(px_obj_t obj, qstr arg_name);
px_float_t px_arg_validate_obj_float_non_negative(px_obj_t float_in, px_float_t default_for_null, qstr arg_name);

// Var-uints of the bytecode format
size_t px_decode_uint(const byte **ptr);
size_t px_decode_uint_value(const byte *ptr);
const byte *px_decode_uint_skip(const byte *ptr);

// ---------------------------------------------------------------------------
// Running code: a helper every caller of compiled code uses.
// Compile source (from memory) as a module and run it in the given globals.
// Implemented by the execution layer (py/builtinevex.cpp / py/runtime.cpp).
px_obj_t px_parse_compile_execute(struct _px_lexer_t *lex, int parse_input_kind, px_obj_dict_t *globals, px_obj_dict_t *locals);
