// Ticks, background callbacks, the VM's sleep and auto-reload, on the
// manual clock so every time rule is checked to the tick.
#include <gtest/gtest.h>

#include <vector>

#include "ports/zephyr-zv/platform/kernel/kernel.h"
#include "ports/zephyr-zv/platform/kernel/vclock.h"
#include "py/runtime.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/tick.h"

// Checks tick counting, the background callback queue, sleeping and auto-reload against a virtual
// clock. The state under test is global, so the fixture brings it back to a known start before
// each test. A test then moves the clock by hand, or lets it run by itself for sleeps, and looks
// at what became pending. Exceptions posted to the main thread are collected with take_pending,
// which also clears them so that the next check sees only newer ones.
__attribute__((weak)) px_state_ctx_t px_state_ctx;

namespace {

// Tests compare this address with the pending exception, so it is identity that counts, not the
// type.
px_obj_t reload_exc() {
    return PX_OBJ_FROM_PTR(&PX_STATE_VM(px_reload_exception));
}

// Reading without clearing would let an old exception satisfy a later check or cut short a later
// delay.
px_obj_t take_pending() {
    px_obj_t p = PX_STATE_THREAD(px_pending_exception);
    PX_STATE_THREAD(px_pending_exception) = PX_OBJ_NULL;
    return p;
}

class Supervisor : public ::testing::Test {
protected:
    // The exception objects live in the VM state and are posted by address, so they are set up
    // once before any test can trigger them.
    static void SetUpTestSuite() {
        px_obj_exception_initialize0(&PX_STATE_VM(px_reload_exception), &px_type_ReloadException);
        px_obj_exception_initialize0(&PX_STATE_VM(px_kbd_exception), &px_type_KeyboardInterrupt);
    }
    void SetUp() override {
        vclock_set_mode(VCLOCK_MANUAL);
        // Enables nest and the count outlives a test, so it is drained one step at a time.
        // Disabling at zero leaves it at zero.
        while (supervisor_tick_enable_count() > 0) {
            supervisor_disable_tick();
        }
        background_callback_run_all();
        take_pending();
        // The mask lifts the four lowest suspend bits. The enable that follows also forgets a
        // trigger stored by an earlier test.
        autoreload_resume(0xF);
        autoreload_enable();
    }
    void TearDown() override { vclock_set_mode(VCLOCK_REAL); }
};

TEST_F(Supervisor, TickRunsOnlyWhileEnabled) {
    // (enable +1 / disable -1, count after, does a 1 ms tick then happen)
    struct { int op; int count; bool ticks; } steps[] = {
        {+1, 1, true}, {+1, 2, true}, {-1, 1, true}, {-1, 0, false}, {-1, 0, false}, {+1, 1, true}, {-1, 0, false},
    };
    // The second enable only raises the count to 2, so the first disable still leaves ticks on.
    // The extra disable at 0 must not go negative, or the next enable would reach 0 instead of 1.
    for (const auto &st : steps) {
        if (st.op > 0) {
            supervisor_enable_tick();
        } else {
            supervisor_disable_tick();
        }
        EXPECT_EQ(supervisor_tick_enable_count(), st.count);
        uint64_t before = supervisor_get_last_finished_tick();
        vclock_advance(10);  // one millisecond
        // Advancing the clock only queues the tick's work. The last finished tick moves when the
        // callbacks run, which is why it is compared after run_all.
        EXPECT_EQ(background_callback_pending(), st.ticks);
        background_callback_run_all();
        EXPECT_EQ(supervisor_get_last_finished_tick() != before, st.ticks);
    }
}

std::vector<int> ran;
background_callback_t cb_a, cb_b;

void note(void *data) {
    ran.push_back((int)(intptr_t)data);
}

// Adds cb_b again while it is being run, which would loop forever if one pass also took records
// queued during that pass.
void note_and_readd(void *data) {
    ran.push_back((int)(intptr_t)data);
    background_callback_add(&cb_b, note_and_readd, data);
}

TEST_F(Supervisor, BackgroundCallbacksQueueOnceAndNeverNest) {
    ran.clear();
    background_callback_add(&cb_a, note, (void *)1);
    background_callback_add(&cb_a, note, (void *)2);  // the same record: once, with the latest data
    background_callback_add(&cb_b, note_and_readd, (void *)3);
    background_callback_run_all();
    EXPECT_EQ(ran, (std::vector<int>{2, 3}));
    // the record that re-added itself runs at the next pass, not in the same one
    background_callback_run_all();
    EXPECT_EQ(ran, (std::vector<int>{2, 3, 3}));
    // reset keeps records outside the collected heap
    background_callback_reset();
    // cb_b is still queued from its own last run. It is a static record, not a heap block, so the
    // reset keeps it.
    EXPECT_TRUE(background_callback_pending());
    // Swaps the function in the queued record for one that does not add itself again, so the next
    // pass can empty the queue.
    cb_b.fun = note;
    background_callback_run_all();
    EXPECT_FALSE(background_callback_pending());
}

// The exception is posted before the wake, so the main task finds it already pending when it
// resumes.
void post_kbd(struct k_timer *) {
    px_sched_keyboard_interrupt();
    port_wake_main_task();
}

TEST_F(Supervisor, DelayEndsOnTimeOrAtAPendingException) {
    // Nothing here advances the clock during the delay, so it has to move by itself.
    vclock_set_mode(VCLOCK_AUTO);
    int64_t t0 = k_uptime_ticks();
    px_hal_delay_ms(0);
    EXPECT_EQ(k_uptime_ticks(), t0);
    px_hal_delay_ms(250);
    int64_t took = k_uptime_ticks() - t0;
    // At 10 kernel ticks per millisecond, 250 ms is 2500 ticks, with at most one millisecond more
    // allowed.
    EXPECT_GE(took, 2500);
    EXPECT_LE(took, 2510) << "a sleep ends within a tick of its end";

    struct k_timer t;
    k_timer_init(&t, post_kbd, nullptr);
    t0 = k_uptime_ticks();
    k_timer_start(&t, K_MSEC(100), K_NO_WAIT);
    px_hal_delay_ms(10000);
    // The timer fires after 100 ms, or 1000 ticks, and the delay of 100000 ticks must end at that
    // very tick.
    EXPECT_EQ(k_uptime_ticks() - t0, 1000);
    EXPECT_EQ(take_pending(), PX_OBJ_FROM_PTR(&PX_STATE_VM(px_kbd_exception)));
}

TEST_F(Supervisor, WakeBeforeIdleIsNotLost) {
    port_wake_main_task();
    int64_t t0 = k_uptime_ticks();
    port_interrupt_after_ticks(1024 * 60);
    port_idle_until_interrupt();  // returns at once: the wake came first
    EXPECT_EQ(k_uptime_ticks(), t0);
}

// Moves the clock until the millisecond clock reaches ms.
void advance_to_ms(uint32_t ms) {
    // Steps by single kernel ticks, so it stops at the first one that shows the wanted
    // millisecond. The plain comparison needs a target that has not wrapped past 2^32.
    while (supervisor_ticks_ms32() < ms) {
        vclock_advance(1);
    }
}

TEST_F(Supervisor, AutoReloadStopsAtOnceAndRestartsAfterTheLastTrigger) {
    EXPECT_FALSE(autoreload_pending());
    autoreload_trigger();
    EXPECT_EQ(take_pending(), reload_exc()) << "the running program is stopped at once";
    EXPECT_EQ(supervisor_get_run_reason(), RUN_REASON_AUTO_RELOAD);
    EXPECT_TRUE(autoreload_pending());
    uint32_t first = supervisor_ticks_ms32();
    advance_to_ms(first + 500);
    autoreload_trigger();
    EXPECT_EQ(take_pending(), PX_OBJ_NULL) << "later triggers only restart the delay";
    uint32_t second = supervisor_ticks_ms32();
    // This is 751 ms after the first trigger but only 251 ms after the second, so being ready here
    // would mean the delay had not restarted.
    advance_to_ms(first + 751);
    EXPECT_FALSE(autoreload_ready());
    advance_to_ms(second + 750);
    EXPECT_FALSE(autoreload_ready()) << "strictly more than 750 ms";
    advance_to_ms(second + 751);
    EXPECT_TRUE(autoreload_ready());
    // Suspending hides a trigger that is due without dropping it, so resuming makes it ready again
    // with no further wait.
    autoreload_suspend(AUTORELOAD_SUSPEND_USB);
    EXPECT_FALSE(autoreload_ready()) << "the host is writing again";
    autoreload_resume(AUTORELOAD_SUSPEND_USB);
    EXPECT_TRUE(autoreload_ready());
    autoreload_reset();
    EXPECT_FALSE(autoreload_pending());
    EXPECT_FALSE(autoreload_ready());
}

TEST_F(Supervisor, AutoReloadIgnoresTriggersWhileHeldOff) {
    struct { bool enabled; uint32_t suspend; bool acts; } cases[] = {
        {true, 0, true},
        {false, 0, false},
        {true, AUTORELOAD_SUSPEND_REPL, false},
        {true, AUTORELOAD_SUSPEND_USB | AUTORELOAD_SUSPEND_WEB, false},
    };
    for (const auto &c : cases) {
        // Enabling first forgets the trigger stored by the previous row, which would otherwise
        // make a held-off row look pending.
        autoreload_enable();
        if (!c.enabled) {
            autoreload_disable();
        }
        autoreload_suspend(c.suspend);
        autoreload_trigger();
        EXPECT_EQ(autoreload_pending(), c.acts) << c.enabled << " " << c.suspend;
        EXPECT_EQ(take_pending() != PX_OBJ_NULL, c.acts);
        autoreload_resume(c.suspend);
    }
    // disabling keeps a stored trigger; enabling forgets it
    autoreload_enable();
    autoreload_trigger();
    take_pending();
    autoreload_disable();
    EXPECT_TRUE(autoreload_pending());
    autoreload_enable();
    EXPECT_FALSE(autoreload_pending());
}

TEST_F(Supervisor, AutoReloadDelayAcrossTheMillisecondClockWrap) {
    // 2^32 ms: the 32-bit clock wraps about 49.7 days after start
    int64_t ms_now = (int64_t)supervisor_ticks_ms64();
    // Picks the moment 300 ms before the next multiple of 2^32. In the first period that is
    // 4294966996, or 0xFFFFFED4, just above the bound asserted below.
    int64_t target_ms = ((ms_now >> 32) + 1) * (1LL << 32) - 300;
    vclock_advance((target_ms - ms_now) * 10);
    autoreload_trigger();
    take_pending();
    uint32_t trig = supervisor_ticks_ms32();
    ASSERT_GT(trig, 0xFFFFFE00u);
    // 700 ms after the trigger the 32-bit clock has already wrapped to about 400, yet the delay is
    // not over. Another 100 ms makes 800, past the 750 limit.
    vclock_advance(7000);
    EXPECT_FALSE(autoreload_ready());
    vclock_advance(1000);
    EXPECT_LT(supervisor_ticks_ms32(), trig) << "wrapped";
    EXPECT_TRUE(autoreload_ready());
}

}  // namespace
