// The interpreter's global state.  The collector scans the root section
// (from dict_locals through vfs_mount_table) as one run of words, so the
// order of those fields matters and no non-word data may sit inside it.
#pragma once

#include "py/obj.h"
#include "py/gc.h"
#include "py/nlr.h"

struct _px_vfs_mount_t;
struct _px_code_state_t;

typedef struct _px_state_thread_t {
    // ---- root section, part 1 ----
    px_obj_dict_t *dict_locals;
    px_obj_dict_t *dict_globals;
    nlr_buf_t *nlr_top;
    nlr_jump_callback_node_t *nlr_jump_callback_top;
    volatile px_obj_t px_pending_exception;  // posted by Ctrl-C / auto-reload, taken at check points
    px_obj_t stop_iteration_arg;
#if PX_OPT_FAST_PATHS
    px_obj_t int_recycled;  // a dead big int kept for the next result (py/objint.cpp)
#endif
    px_obj_t warnings_action;
    // ---- end of part 1 ----

    // Native stack bounds of the thread that runs the VM.
    char *stack_top;
    size_t stack_limit;
    // Python stack: a LIFO region for frames and argument arrays.
    byte *pystack_start;
    byte *pystack_end;
    byte *pystack_cur;
    // bit 0: a collection runs; higher bits count explicit locks (units of 2).
    uint16_t gc_lock_depth;
    // The frame currently running (for tracebacks and locals()).
    struct _px_code_state_t *current_code_state;
} px_state_thread_t;

typedef struct _px_state_vm_t {
    // ---- root section, part 2 ----
    const qstr_pool_t *last_pool;
    void *m_tracked_head;
    px_obj_traceback_t px_emergency_traceback_obj;
    px_obj_exception_t px_emergency_exception_obj;
    px_obj_exception_t px_kbd_exception;
    px_obj_exception_t px_reload_exception;
    px_obj_exception_t px_generator_exit_exception;  // thrown by generator close(); reset per run
    px_obj_dict_t px_loaded_modules_dict;
    px_obj_dict_t dict_main;
    px_obj_dict_t *px_module_builtins_override_dict;
    px_obj_t cwd_path;
    const char *readline_hist[PX_READLINE_HIST_SIZE];
    px_obj_list_t px_sys_argv_obj;
    px_obj_t sys_mutable[1];  // [0] is sys.path
    struct _px_vfs_mount_t *vfs_cur;
    struct _px_vfs_mount_t *vfs_mount_table;
    // Hash index of the run-time interned strings (qstr ids), or null.
    uint32_t *qstr_index;
    // ---- end of root section; the collector also marks the next three ----
    char *qstr_last_chunk;
    size_t qstr_last_alloc;
    size_t qstr_last_used;
    size_t qstr_index_alloc;  // slots in qstr_index (a power of two), 0 when none
    // The pool that held the last run-time id looked up (reached from
    // last_pool as well: no root of its own is needed).
    const struct _qstr_pool_t *qstr_last_found_pool;
    px_int_t px_optimise_value;
    // Emergency traceback storage: three words, so the first error is reportable without heap.
    size_t px_emergency_traceback_data[3];
} px_state_vm_t;

typedef struct _px_state_ctx_t {
    px_state_thread_t thread;
    px_state_vm_t vm;
    px_state_mem_t mem;
} px_state_ctx_t;

extern px_state_ctx_t px_state_ctx;

#define PX_STATE_VM(x) (px_state_ctx.vm.x)
#define PX_STATE_MEM(x) (px_state_ctx.mem.x)
#define PX_STATE_THREAD(x) (px_state_ctx.thread.x)
#define PX_STATE_MAIN_THREAD(x) (px_state_ctx.thread.x)

#define PX_SYS_PATH_OBJ (PX_STATE_VM(sys_mutable)[0])
