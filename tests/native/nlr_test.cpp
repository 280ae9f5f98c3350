// Non-local return (push, pop, jump across frames, jump callbacks, the
// Python-stack top restored), the Python stack allocator and the native
// stack measurement.
#include <gtest/gtest.h>
#include <vector>

#include "py/runtime.h"
#include "py/gc.h"
#include "py/qstr.h"
#include "supervisor/shared/safe_mode.h"

// The jumping helpers recurse until a noreturn call ends them.
#pragma GCC diagnostic ignored "-Winfinite-recursion"

// The interpreter state normally comes with the runtime; a weak copy lets
// these tests link while it is not part of the build.
__attribute__((weak)) px_state_ctx_t px_state_ctx;
// Provided by the exceptions layer; the tests that need it skip without it.
PX_NORETURN void px_raise_recursion_depth(void) __attribute__((weak));
PX_NORETURN void px_raise_msg(const px_obj_type_t *exc_type, px_rom_error_text_t msg) __attribute__((weak));

namespace {

alignas(16) byte pystack_area[1024];
alignas(16) byte heap_area[16 * 1024];

class Nlr : public ::testing::Test {
protected:
    void SetUp() override {
        PX_STATE_THREAD(nlr_top) = nullptr;
        PX_STATE_THREAD(nlr_jump_callback_top) = nullptr;
        px_pystack_init(pystack_area, pystack_area + sizeof(pystack_area));
    }
};

// Raising builds exception objects: those tests get a heap.
class NlrWithHeap : public Nlr {
protected:
    void SetUp() override {
        Nlr::SetUp();
        volatile int top;
        px_stack_set_top((void *)&top);
        px_stack_set_limit(0);
        gc_init(heap_area, heap_area + sizeof(heap_area));
        qstr_init();
    }
    void TearDown() override {
        gc_deinit();
    }
};

PX_NOINLINE void jump_at_depth(int depth, void *val) {
    volatile char pad[64];
    pad[0] = (char)depth;
    if (depth == 0) {
        nlr_jump(val);
    }
    jump_at_depth(depth - 1, val);
    (void)pad[0];
}

TEST_F(Nlr, PushReturnsZeroThenOneWithTheValueAcrossFrames) {
    static int token;
    static const int depths[] = {0, 1, 5, 50};
    for (int depth : depths) {
        nlr_buf_t buf;
        volatile int passes = 0;
        if (nlr_push(&buf) == 0) {
            passes = passes + 1;
            EXPECT_EQ(PX_STATE_THREAD(nlr_top), &buf);
            jump_at_depth(depth, &token);
            FAIL() << "jump returned";
        } else {
            EXPECT_EQ(passes, 1);
            EXPECT_EQ(buf.ret_val, &token);
            EXPECT_EQ(PX_STATE_THREAD(nlr_top), nullptr);  // unlinked by the jump
        }
    }
}

TEST_F(Nlr, NestedBuffersUnwindNewestFirstAndPopUnlinks) {
    static int inner_val, outer_val;
    nlr_buf_t outer;
    volatile int caught_inner = 0;
    if (nlr_push(&outer) == 0) {
        nlr_buf_t inner;
        if (nlr_push(&inner) == 0) {
            nlr_jump(&inner_val);
        } else {
            caught_inner = 1;
            EXPECT_EQ(inner.ret_val, &inner_val);
            EXPECT_EQ(PX_STATE_THREAD(nlr_top), &outer);
        }
        // A normal exit from a region pops its buffer.
        nlr_buf_t third;
        if (nlr_push(&third) == 0) {
            nlr_pop();
            EXPECT_EQ(PX_STATE_THREAD(nlr_top), &outer);
        }
        nlr_jump(&outer_val);
    } else {
        EXPECT_EQ(caught_inner, 1);
        EXPECT_EQ(outer.ret_val, &outer_val);
        EXPECT_EQ(PX_STATE_THREAD(nlr_top), nullptr);
    }
}

struct logged_node_t {
    nlr_jump_callback_node_t node;
    std::vector<int> *log;
    int id;
};

void log_callback(void *ctx) {
    logged_node_t *n = (logged_node_t *)ctx;
    n->log->push_back(n->id);
}

PX_NOINLINE void register_and_jump(std::vector<int> *log, int levels) {
    logged_node_t n = {{}, log, levels};
    nlr_push_jump_callback(&n.node, log_callback);
    if (levels == 1) {
        nlr_jump(nullptr);
    }
    register_and_jump(log, levels - 1);
}

// Callbacks are told apart from the buffer by address (stack grows down),
// so the protected region lives in a callee of the frame holding the older
// node, as in real use.
PX_NOINLINE void protected_region(std::vector<int> *log) {
    nlr_buf_t buf;
    if (nlr_push(&buf) == 0) {
        register_and_jump(log, 3);
    }
}

TEST_F(Nlr, JumpRunsNewerCallbacksNewestFirstAndLeavesOlderOnes) {
    std::vector<int> log;
    logged_node_t older = {{}, &log, 100};
    nlr_push_jump_callback(&older.node, log_callback);
    protected_region(&log);
    // 1 was registered last (deepest), so it runs first.
    ASSERT_EQ(log, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(PX_STATE_THREAD(nlr_jump_callback_top), &older.node);
    nlr_pop_jump_callback(false);
    EXPECT_EQ(log.size(), 3u);
    EXPECT_EQ(PX_STATE_THREAD(nlr_jump_callback_top), nullptr);
    // Popping with run=true calls it.
    nlr_push_jump_callback(&older.node, log_callback);
    nlr_pop_jump_callback(true);
    EXPECT_EQ(log.back(), 100);
}

TEST_F(Nlr, JumpRestoresThePythonStackTop) {
    void *before = px_pystack_alloc(32);
    byte *top_at_push = PX_STATE_THREAD(pystack_cur);
    nlr_buf_t buf;
    if (nlr_push(&buf) == 0) {
        px_pystack_alloc(100);
        px_pystack_alloc(200);
        EXPECT_GT(PX_STATE_THREAD(pystack_cur), top_at_push);
        nlr_jump(nullptr);
    }
    EXPECT_EQ(PX_STATE_THREAD(pystack_cur), top_at_push);
    px_pystack_free(before);
    EXPECT_EQ(px_pystack_usage(), 0u);
}

TEST_F(Nlr, JumpWithoutAHandlerResetsIntoSafeMode) {
    EXPECT_EXIT({ PX_STATE_THREAD(nlr_top) = nullptr; nlr_jump(nullptr); },
                ::testing::ExitedWithCode(SAFE_MODE_HOST_EXIT_STATUS), "safe mode: 7");
}

TEST_F(Nlr, PystackIsAlignedLifoAndBounded) {
    EXPECT_EQ(px_pystack_limit(), sizeof(pystack_area));
    static const size_t sizes[] = {1, 15, 16, 17, 40, 0};
    std::vector<byte *> blocks;
    for (size_t n : sizes) {
        byte *p = (byte *)px_pystack_alloc(n);
        EXPECT_EQ((uintptr_t)p % 16, 0u) << n;
        if (!blocks.empty()) {
            EXPECT_GE(p, blocks.back() + 1);
        }
        blocks.push_back(p);
    }
    EXPECT_EQ(px_pystack_usage(), 16u + 16 + 16 + 32 + 48 + 0);
    px_pystack_free(blocks[2]);
    EXPECT_EQ(PX_STATE_THREAD(pystack_cur), blocks[2]);
    // A pointer outside the used part does not move the top.
    px_pystack_free(pystack_area + 900);
    EXPECT_EQ(PX_STATE_THREAD(pystack_cur), blocks[2]);
    px_pystack_free(blocks[0]);
    EXPECT_EQ(px_pystack_usage(), 0u);
    // Exactly the whole region fits.
    void *all = px_pystack_alloc(sizeof(pystack_area));
    EXPECT_EQ(all, (void *)pystack_area);
    px_pystack_free(all);
}

TEST_F(NlrWithHeap, PystackExhaustionRaises) {
    if (!px_raise_msg) {
        GTEST_SKIP() << "exceptions layer not linked";
    }
    static const size_t sizes[] = {sizeof(pystack_area) + 1, (size_t)-1, (size_t)-15, 0x7fffffff};
    for (size_t n : sizes) {
        nlr_buf_t buf;
        px_pystack_alloc(16);
        if (nlr_push(&buf) == 0) {
            px_pystack_alloc(n);
            nlr_pop();
            ADD_FAILURE() << "no error for " << n;
        } else {
            EXPECT_NE(buf.ret_val, nullptr);
        }
        EXPECT_EQ(px_pystack_usage(), 16u) << n;  // nothing was taken
        px_pystack_free(pystack_area);
    }
}

PX_NOINLINE size_t usage_at_depth(int depth) {
    volatile char pad[128];
    pad[0] = 0;
    if (depth == 0) {
        return px_stack_usage() + pad[0];
    }
    return usage_at_depth(depth - 1) + pad[0];
}

TEST_F(NlrWithHeap, StackUsageGrowsWithDepthAndTheCheckRaises) {
    volatile int top;
    px_stack_set_top((void *)&top);
    size_t shallow = usage_at_depth(1);
    size_t deep = usage_at_depth(20);
    EXPECT_GT(deep, shallow + 19 * 128);
    px_stack_set_limit(1u << 30);
    px_cstack_check();  // far from the limit: nothing happens
    if (!px_raise_recursion_depth) {
        return;
    }
    px_stack_set_limit(16);
    nlr_buf_t buf;
    volatile bool raised = false;
    if (nlr_push(&buf) == 0) {
        usage_at_depth(3);
        px_cstack_check();
        nlr_pop();
    } else {
        raised = true;
    }
    EXPECT_TRUE(raised);
    px_stack_set_limit(0);
}

}  // namespace
