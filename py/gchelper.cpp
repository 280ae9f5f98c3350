// Root scanning of the VM thread: the callee-saved registers and the native
// stack.  The collector is conservative, so any word that looks like a heap
// pointer keeps its block alive.
#include "py/gc.h"
#include "py/state.h"

PX_NO_SANITIZE_ADDRESS PX_NOINLINE void gc_helper_collect_regs_and_stack(void) {
    // Registers that may hold pointers across calls are stored into a
    // ten-word array on this frame; the stack scan below starts at the
    // array, so values that live only in registers are seen too.
    volatile uintptr_t regs[10] = {0};
    // Also make the compiler save every callee-saved register in this
    // function's prologue (above the array, so inside the scanned range):
    // nothing a caller keeps in a register can escape the scan.
    __builtin_unwind_init();
#if defined(__i386__)
    __asm__ volatile(
        "movl %%ebx, 0(%0)\n\t"
        "movl %%esi, 4(%0)\n\t"
        "movl %%edi, 8(%0)\n\t"
        "movl %%ebp, 12(%0)\n\t"
        "movl %%esp, 16(%0)\n\t"
        :
        : "r"(regs)
        : "memory");
#else
    __builtin_setjmp((void **)regs);
#endif
    char *top = PX_STATE_THREAD(stack_top);
    uintptr_t sp = (uintptr_t)regs;
    if (top == nullptr || (uintptr_t)top <= sp) {
        // No top recorded: at least the registers themselves are roots.
        gc_collect_root((void **)regs, PX_ARRAY_SIZE(regs));
        return;
    }
    gc_collect_root((void **)regs, ((uintptr_t)top - sp) / sizeof(uintptr_t));
}
