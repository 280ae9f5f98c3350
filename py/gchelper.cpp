// Root scanning of the VM thread: the callee-saved registers and the native
// stack.  The collector is conservative, so any word that looks like a heap
// pointer keeps its block alive.
#include "py/gc.h"
#include "py/state.h"

// Stores the registers that may hold pointers across calls into `regs` on
// the current stack.  Writing them to memory is what makes values that live
// only in registers visible to the stack scan below.
static PX_NOINLINE PX_NO_SANITIZE_ADDRESS void collect_regs(uintptr_t *regs) {
#if defined(__i386__)
    uintptr_t ebx, esi, edi, ebp, esp;
    __asm__ volatile("movl %%ebx, %0" : "=m"(ebx));
    __asm__ volatile("movl %%esi, %0" : "=m"(esi));
    __asm__ volatile("movl %%edi, %0" : "=m"(edi));
    __asm__ volatile("movl %%ebp, %0" : "=m"(ebp));
    __asm__ volatile("movl %%esp, %0" : "=m"(esp));
    regs[0] = ebx;
    regs[1] = esi;
    regs[2] = edi;
    regs[3] = ebp;
    regs[4] = esp;
#else
    // Other hosts: spill everything the compiler can through a builtin
    // setjmp, which saves the callee-saved registers it needs.
    __builtin_setjmp((void **)regs);
#endif
}

PX_NO_SANITIZE_ADDRESS PX_NOINLINE void gc_helper_collect_regs_and_stack(void) {
    volatile uintptr_t regs[10] = {0};
    collect_regs((uintptr_t *)regs);
    // Scan from the register array (the lowest live frame we care about) up
    // to the recorded top of the VM thread's stack.
    char *top = PX_STATE_THREAD(stack_top);
    uintptr_t sp = (uintptr_t)regs;
    if (top == nullptr || (uintptr_t)top <= sp) {
        // No top recorded: at least the registers themselves are roots.
        gc_collect_root((void **)regs, PX_ARRAY_SIZE(regs));
        return;
    }
    gc_collect_root((void **)regs, ((uintptr_t)top - sp) / sizeof(uintptr_t));
}
