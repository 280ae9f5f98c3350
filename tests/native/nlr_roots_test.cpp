// A protection buffer is scanned as part of its frame by the conservative
// collector: the register words the builtin setjmp leaves unwritten must not
// keep whatever an earlier call left at that stack address, or a dead object
// stays alive for as long as the frame runs.
#include <gtest/gtest.h>
#include <cstring>

#include "py/runtime.h"
#include "py/gc.h"

__attribute__((weak)) px_state_ctx_t px_state_ctx;

namespace {

alignas(16) byte heap_area[16 * 1024];

// Returns how many register words of a freshly pushed buffer still hold
// the stale pattern (after a jump back as well as after the push).
PX_NOINLINE int stale_words_after_push(uintptr_t value, bool jump) {
    nlr_buf_t nlr;
    memset((void *)&nlr, 0, sizeof(nlr));
    for (size_t i = 0; i < NLR_REG_COUNT; i++) {
        nlr.regs[i] = (void *)value;  // what an earlier call left here
    }
    int stale = 0;
    if (nlr_push(&nlr) == 0) {
        for (size_t i = 0; i < NLR_REG_COUNT; i++) {
            stale += nlr.regs[i] == (void *)value;
        }
        if (jump) {
            nlr_jump(nullptr);
        }
        nlr_pop();
    }
    return stale;
}

TEST(NlrRoots, UnusedRegisterWordsHoldNoStalePointers) {
    PX_STATE_THREAD(nlr_top) = nullptr;
    PX_STATE_THREAD(nlr_jump_callback_top) = nullptr;
    gc_init(heap_area, heap_area + sizeof(heap_area));
    // a real heap address, as a dead object's would be
    void *dead = gc_alloc(32, 0);
    ASSERT_NE(dead, nullptr);
    for (bool jump : {false, true}) {
        EXPECT_EQ(stale_words_after_push((uintptr_t)dead, jump), 0) << (jump ? "with a jump" : "push only");
        EXPECT_EQ(PX_STATE_THREAD(nlr_top), nullptr);
    }
    gc_deinit();
}

}  // namespace
