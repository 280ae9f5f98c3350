// Reload requests and the auto-reload state machine.
#include "supervisor/shared/reload.h"
#include "supervisor/shared/tick.h"
#include "supervisor/port.h"
#include "py/runtime.h"

#include <atomic>

// Turns bursts of triggers into one stop request and one delayed restart signal. A trigger stores
// its millisecond time in a shared atomic word, and the first also posts, through reload_initiate,
// the exception that stops the program. autoreload_ready measures from the latest stored time. The
// word stays set until autoreload_reset or autoreload_enable zeroes it, which rearms the immediate
// stop.
static std::atomic<bool> autoreload_enabled{false};
static std::atomic<uint32_t> autoreload_suspended{0};
static std::atomic<uint32_t> last_autoreload_trigger{0};  // 0: none pending
static std::atomic<int> run_reason{RUN_REASON_STARTUP};

// Weak: the supervisor's main loop may keep the run reason itself.
__attribute__((weak)) supervisor_run_reason_t supervisor_get_run_reason(void) {
    return (supervisor_run_reason_t)run_reason.load();
}

__attribute__((weak)) void supervisor_set_run_reason(supervisor_run_reason_t reason) {
    run_reason.store(reason);
}

void reload_initiate(supervisor_run_reason_t reason) {
    supervisor_set_run_reason(reason);
    px_obj_t exc = PX_OBJ_FROM_PTR(&PX_STATE_VM(px_reload_exception));
    // The same exception object serves every reload, so the traceback of an earlier one is dropped
    // before it is posted again.
    px_obj_exception_clear_traceback(exc);
    px_sched_exception(exc);
    port_wake_main_task();
}

void autoreload_enable(void) {
    autoreload_enabled.store(true);
    last_autoreload_trigger.store(0);
}

void autoreload_disable(void) {
    autoreload_enabled.store(false);
}

bool autoreload_is_enabled(void) {
    return autoreload_enabled.load();
}

void autoreload_suspend(uint32_t mask) {
    autoreload_suspended.fetch_or(mask);
}

// Suspensions are bits, not counts: one resume clears a bit however often it was set.
void autoreload_resume(uint32_t mask) {
    autoreload_suspended.fetch_and(~mask);
}

void autoreload_trigger(void) {
    if (!autoreload_enabled.load() || autoreload_suspended.load() != 0) {
        return;
    }
    uint32_t now = supervisor_ticks_ms32();
    if (now == 0) {
        now = 1;  // 0 means "none pending"
    }
    // Swapping in one atomic step lets only one of two racing triggers see 0. With triggers at
    // 5000 and 5300, the first requests the reload and readiness comes at 6051.
    uint32_t before = last_autoreload_trigger.exchange(now);
    if (before == 0) {
        // stop the running program now; the delay only holds off the restart
        reload_initiate(RUN_REASON_AUTO_RELOAD);
    }
}

bool autoreload_ready(void) {
    uint32_t last = last_autoreload_trigger.load();
    if (last == 0 || autoreload_suspended.load() != 0) {
        return false;
    }
    uint32_t now = supervisor_ticks_ms32();
    uint32_t diff = now - last;
    if (now < last) {
        diff -= 1;  // the clock wrapped past the trigger
    }
    return diff > AUTORELOAD_DELAY_MS;
}

bool autoreload_pending(void) {
    return last_autoreload_trigger.load() != 0;
}

void autoreload_reset(void) {
    last_autoreload_trigger.store(0);
}
