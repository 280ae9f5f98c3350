// The kernel stand-in over host threads.
//
// Every kernel object is guarded by one lock (klock) and every waiter waits
// on one condition variable that is broadcast whenever any object changes:
// a board runs a handful of threads, so one wake-up list is cheap, and it
// makes the virtual clock's question "is every thread waiting?" a matter of
// counting under that lock.
//
// Counting: `waiting` is the number of waiters that looked at their
// condition since the last broadcast and found it false.  A broadcast sets
// it to zero and bumps `kgen`; each waiter counts itself again (once per
// generation) when it finds it still has to wait.  So a waiter that was
// woken but has not run yet is never counted as waiting, and the clock can
// never jump twice past a thread that had something to do.
//
// Interrupt context: one host thread runs timer expiries; k_isr_run lets any
// thread (device models) run a function as an interrupt.  Both hold irq_mu,
// which irq_lock also takes, so masking really excludes them.  Lock order:
// irq_mu before klock.
#include "kernel.h"
#include "log.h"
#include "vclock.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sched.h>

namespace {

// A waiter re-checks at least this often (host nanoseconds) for bits posted
// by signal handlers, which may not take the lock.
constexpr int64_t SIGNAL_SLICE_NS = 10 * 1000 * 1000;

struct kctx {
    struct k_thread own;       // record for threads not made by k_thread_create
    struct k_thread *self = nullptr;
    bool registered = false;   // counts towards "every thread waits"
    bool timer_thread = false;
    bool in_isr = false;
    int outside = 0;           // nesting of k_outside_wait_begin
    unsigned irq_depth = 0;    // irq_lock nesting held by this thread
    unsigned irq_released = 0; // depth given up while waiting
    int64_t deadline = -1;     // of the current wait; -1 none
    kctx *wprev = nullptr, *wnext = nullptr;  // list of current waiters
    bool in_list = false;
    ~kctx();
};

pthread_mutex_t klock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t kcond;
pthread_once_t kinit_once = PTHREAD_ONCE_INIT;
pthread_mutex_t irq_mu;

uint64_t kgen = 0;
int thread_count = 0;
int outside_count = 0;
int waiting = 0;
kctx *waiters = nullptr;

std::atomic<int> clock_mode{VCLOCK_REAL};
std::atomic<int64_t> vnow{0};
// Added to the host clock so the uptime never goes back when a test
// returns from the virtual clock to the real one.
std::atomic<int64_t> real_offset{0};
struct timespec start_ts;
pthread_once_t start_once = PTHREAD_ONCE_INIT;

struct k_thread *sched_owner = nullptr;
unsigned sched_count = 0;

// Timers
struct k_timer *active_timers = nullptr;
bool timers_changed = false;
bool timer_busy = false;  // the timer thread runs an expiry function
bool timer_thread_started = false;
pthread_once_t timer_once = PTHREAD_ONCE_INIT;

thread_local kctx tctx;

void start_clock(void) {
    clock_gettime(CLOCK_MONOTONIC, &start_ts);
}

int64_t real_ns(void) {
    pthread_once(&start_once, start_clock);
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)(now.tv_sec - start_ts.tv_sec) * 1000000000LL + (now.tv_nsec - start_ts.tv_nsec);
}

// Reads of the auto clock by a thread since it last waited in the kernel.
thread_local uint32_t reads_since_wait;
// 1000: far more than ordinary code reads between two waits; a loop that
// polls the clock until it moves gets past this and sees time go on.
constexpr uint32_t BUSY_POLL_READS = 1000;

int64_t now_ticks(void) {
    int mode = clock_mode.load(std::memory_order_relaxed);
    if (mode == VCLOCK_AUTO && ++reads_since_wait > BUSY_POLL_READS) {
        // a busy wait on the clock: each further read costs a tick, as the
        // loop would on the board (the timer thread notices within a slice)
        return vnow.fetch_add(1) + 1;
    }
    if (mode != VCLOCK_REAL) {
        return vnow.load();
    }
    return real_ns() / (1000000000LL / K_TICKS_PER_SEC) + real_offset.load();
}

// A process that forks (a test's child) must not inherit a kernel lock held
// by a thread that does not exist in the child.
void fork_prepare(void) {
    pthread_mutex_lock(&irq_mu);
    pthread_mutex_lock(&klock);
}

void fork_release(void) {
    pthread_mutex_unlock(&klock);
    pthread_mutex_unlock(&irq_mu);
}

void init_irq_mutex(void) {
    pthread_mutexattr_t ma;
    pthread_mutexattr_init(&ma);
    pthread_mutexattr_settype(&ma, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&irq_mu, &ma);
    pthread_mutexattr_destroy(&ma);
}

void init_cond(void) {
    pthread_condattr_t ca;
    pthread_condattr_init(&ca);
    pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
    pthread_cond_init(&kcond, &ca);
    pthread_condattr_destroy(&ca);
}

// The child's only thread has a new identity, so the locks are made afresh
// (a recursive lock would not accept its unlock) and the interrupt masking
// it held is taken again.
void fork_child(void) {
    pthread_mutex_init(&klock, nullptr);
    init_irq_mutex();
    init_cond();
    for (unsigned i = 0; i < tctx.irq_depth; i++) {
        pthread_mutex_lock(&irq_mu);
    }
}

void kinit(void) {
    init_cond();
    init_irq_mutex();
    pthread_atfork(fork_prepare, fork_release, fork_child);
    pthread_once(&start_once, start_clock);
}

kctx *me(void) {
    kctx *c = &tctx;
    if (c->self == nullptr) {
        c->self = &c->own;
        c->own.handle = pthread_self();
        c->own.prio = 0;
    }
    return c;
}

void klock_take(void) {
    pthread_once(&kinit_once, kinit);
    pthread_mutex_lock(&klock);
}

void klock_give(kctx *c) {
    pthread_mutex_unlock(&klock);
    // Interrupts given up during a wait are masked again only now, outside
    // klock (lock order).
    while (c->irq_released > 0) {
        pthread_mutex_lock(&irq_mu);
        c->irq_released--;
        c->irq_depth++;
    }
}

// Something changed: every waiter looks again.
void kbroadcast(void) {
    kgen++;
    waiting = 0;
    pthread_cond_broadcast(&kcond);
}

void ensure_registered(kctx *c) {
    if (!c->registered) {
        c->registered = true;
        thread_count++;
    }
}

int active_threads(void) {
    return thread_count - outside_count;
}

// On the auto clock, jumps to the earliest deadline once every thread waits.
// Returns true if it woke anybody (the caller then looks again).
bool maybe_advance(void) {
    if (clock_mode.load() != VCLOCK_AUTO) {
        return false;
    }
    int act = active_threads();
    if (waiting < act || act <= (timer_thread_started ? 1 : 0)) {
        return false;
    }
    int64_t next = -1;
    for (kctx *w = waiters; w != nullptr; w = w->wnext) {
        if (w->deadline >= 0 && (next < 0 || w->deadline < next)) {
            next = w->deadline;
        }
    }
    for (struct k_timer *t = active_timers; t != nullptr; t = t->next_active) {
        if (next < 0 || t->deadline < next) {
            next = t->deadline;
        }
    }
    if (next < 0) {
        return false;  // all wait without limit: only an outside event helps
    }
    if (next > vnow.load()) {
        vnow.store(next);
    }
    kbroadcast();
    return true;
}

bool sched_ok(kctx *c) {
    return sched_owner == nullptr || sched_owner == c->self;
}

void waiter_add(kctx *c) {
    c->wprev = nullptr;
    c->wnext = waiters;
    if (waiters != nullptr) {
        waiters->wprev = c;
    }
    waiters = c;
    c->in_list = true;
}

void waiter_remove(kctx *c) {
    if (!c->in_list) {
        return;
    }
    if (c->wprev != nullptr) {
        c->wprev->wnext = c->wnext;
    } else {
        waiters = c->wnext;
    }
    if (c->wnext != nullptr) {
        c->wnext->wprev = c->wprev;
    }
    c->in_list = false;
}

void cond_wait_slice(int64_t deadline) {
    int64_t wake_ns = real_ns() + SIGNAL_SLICE_NS;
    if (deadline >= 0 && clock_mode.load() == VCLOCK_REAL) {
        int64_t d_ns = (deadline - real_offset.load()) * (1000000000LL / K_TICKS_PER_SEC);
        if (d_ns < wake_ns) {
            wake_ns = d_ns;
        }
    }
    int64_t abs_ns = (int64_t)start_ts.tv_sec * 1000000000LL + start_ts.tv_nsec + wake_ns;
    struct timespec ts;
    ts.tv_sec = (time_t)(abs_ns / 1000000000LL);
    ts.tv_nsec = (long)(abs_ns % 1000000000LL);
    pthread_cond_timedwait(&kcond, &klock, &ts);
}

int64_t abs_deadline(k_timeout_t t) {
    if (k_timeout_is_forever(t)) {
        return -1;
    }
    return now_ticks() + (t.ticks > 0 ? t.ticks : 0);
}

// Waits (klock held) until pred(arg) holds and the scheduler lock allows
// this thread to go on, or until the absolute deadline (-1: none).  Returns
// whether pred held.  In interrupt context it never waits.
bool kwait(kctx *c, bool (*pred)(void *), void *arg, int64_t deadline) {
    if (pred(arg) && sched_ok(c)) {
        return true;
    }
    if (c->in_isr) {
        return false;
    }
    if (deadline >= 0 && now_ticks() >= deadline) {
        return false;
    }
    ensure_registered(c);
    reads_since_wait = 0;
    c->deadline = deadline;
    waiter_add(c);
    bool counted = false;
    uint64_t cgen = 0;
    bool ok;
    for (;;) {
        if (pred(arg) && sched_ok(c)) {
            ok = true;
            break;
        }
        if (deadline >= 0 && now_ticks() >= deadline) {
            ok = false;
            break;
        }
        if (!counted || cgen != kgen) {
            counted = true;
            cgen = kgen;
            waiting++;
            // Sleeping with interrupts masked lets them in, as on the board.
            while (c->irq_depth > 0) {
                c->irq_depth--;
                c->irq_released++;
                pthread_mutex_unlock(&irq_mu);
            }
            if (maybe_advance()) {
                continue;
            }
        }
        cond_wait_slice(deadline);
    }
    if (counted && cgen == kgen) {
        waiting--;
    }
    waiter_remove(c);
    c->deadline = -1;
    return ok;
}

kctx::~kctx() {
    if (!registered && outside == 0) {
        return;
    }
    klock_take();
    if (registered) {
        thread_count--;
        registered = false;
    }
    if (outside > 0) {
        outside_count--;
        outside = 0;
    }
    maybe_advance();
    pthread_mutex_unlock(&klock);
}

// ---------------------------------------------------------------------------
// The timer thread: interrupt context for expiry functions.

bool timer_due_or_changed(void *) {
    if (timers_changed) {
        return true;
    }
    int64_t now = now_ticks();
    for (struct k_timer *t = active_timers; t != nullptr; t = t->next_active) {
        if (t->deadline <= now) {
            return true;
        }
    }
    return false;
}

void timer_unlink(struct k_timer *timer) {
    for (struct k_timer **p = &active_timers; *p != nullptr; p = &(*p)->next_active) {
        if (*p == timer) {
            *p = timer->next_active;
            break;
        }
    }
    timer->next_active = nullptr;
    timer->active = false;
}

void *timer_thread_main(void *) {
    kctx *c = me();
    c->timer_thread = true;
    strncpy(c->own.name, "timer-isr", sizeof(c->own.name) - 1);
    klock_take();
    for (;;) {
        timers_changed = false;
        int64_t now = now_ticks();
        struct k_timer *due = nullptr;
        for (struct k_timer *t = active_timers; t != nullptr; t = t->next_active) {
            if (t->deadline <= now && (due == nullptr || t->deadline < due->deadline)) {
                due = t;
            }
        }
        if (due != nullptr) {
            if (due->period > 0) {
                due->deadline += due->period;
                if (clock_mode.load() == VCLOCK_REAL && due->deadline + due->period < now) {
                    // far behind (the host was suspended): drop the missed expiries
                    due->deadline = now + due->period;
                }
            } else {
                timer_unlink(due);
            }
            due->status++;
            k_timer_expiry_t fn = due->expiry_fn;
            timer_busy = true;
            pthread_mutex_unlock(&klock);
            if (fn != nullptr) {
                pthread_mutex_lock(&irq_mu);
                c->in_isr = true;
                fn(due);
                c->in_isr = false;
                pthread_mutex_unlock(&irq_mu);
            }
            klock_take();
            timer_busy = false;
            kbroadcast();
            continue;
        }
        int64_t next = -1;
        for (struct k_timer *t = active_timers; t != nullptr; t = t->next_active) {
            if (next < 0 || t->deadline < next) {
                next = t->deadline;
            }
        }
        kwait(c, timer_due_or_changed, nullptr, next);
    }
    return nullptr;
}

void start_timer_thread(void) {
    // Counted before it runs, so no jump of the clock can slip in between.
    klock_take();
    timer_thread_started = true;
    thread_count++;
    pthread_mutex_unlock(&klock);
    pthread_t th;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 512 * 1024);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (pthread_create(&th, &attr, [](void *a) -> void * {
            tctx.registered = true;  // counted by the starter
            return timer_thread_main(a);
        }, nullptr) != 0) {
        printk("kernel: cannot start the timer thread\n");
        abort();
    }
    pthread_attr_destroy(&attr);
}

}  // namespace

// ---------------------------------------------------------------------------
// Time

int64_t k_uptime_ticks(void) {
    return now_ticks();
}

int64_t k_uptime_get(void) {
    return now_ticks() * 1000 / K_TICKS_PER_SEC;
}

uint32_t k_uptime_get_32(void) {
    return (uint32_t)k_uptime_get();
}

void k_busy_wait(uint32_t us) {
    if (clock_mode.load() != VCLOCK_REAL) {
        vclock_advance(((int64_t)us * K_TICKS_PER_SEC + 999999) / 1000000);
        return;
    }
    int64_t end = real_ns() + (int64_t)us * 1000;
    while (real_ns() < end) {
    }
}

void vclock_set_mode(vclock_mode_t mode) {
    klock_take();
    int64_t now = now_ticks();
    if (mode == VCLOCK_REAL && clock_mode.load() != VCLOCK_REAL) {
        int64_t raw = real_ns() / (1000000000LL / K_TICKS_PER_SEC);
        real_offset.store(now > raw ? now - raw : 0);
    }
    vnow.store(now);
    clock_mode.store(mode);
    kbroadcast();
    pthread_mutex_unlock(&klock);
}

vclock_mode_t vclock_get_mode(void) {
    return (vclock_mode_t)clock_mode.load();
}

static bool timers_settled(void *) {
    if (timer_busy) {
        return false;
    }
    int64_t now = vnow.load();
    for (struct k_timer *t = active_timers; t != nullptr; t = t->next_active) {
        if (t->deadline <= now) {
            return false;
        }
    }
    return true;
}

void vclock_advance(int64_t ticks) {
    if (clock_mode.load() == VCLOCK_REAL || ticks <= 0) {
        return;
    }
    kctx *c = me();
    klock_take();
    // the timer thread must be able to run expiry functions meanwhile
    while (c->irq_depth > 0) {
        c->irq_depth--;
        c->irq_released++;
        pthread_mutex_unlock(&irq_mu);
    }
    int64_t target = vnow.load() + ticks;
    for (;;) {
        // wait for the timer thread to finish what is due now (this thread is
        // running, so it is not counted as waiting)
        while (!timers_settled(nullptr)) {
            if (c->in_isr || c->timer_thread) {
                break;  // advancing from an expiry function: cannot wait for itself
            }
            cond_wait_slice(-1);
        }
        int64_t next = -1;
        for (struct k_timer *t = active_timers; t != nullptr; t = t->next_active) {
            if (next < 0 || t->deadline < next) {
                next = t->deadline;
            }
        }
        if (next < 0 || next > target) {
            break;
        }
        if (next > vnow.load()) {
            vnow.store(next);
        }
        kbroadcast();
        if (c->in_isr || c->timer_thread) {
            break;
        }
    }
    if (target > vnow.load()) {
        vnow.store(target);
    }
    kbroadcast();
    klock_give(c);
}

void vclock_init_from_env(void) {
    const char *v = getenv("ZV_VCLOCK");
    if (v == nullptr) {
        return;
    }
    if (strcmp(v, "auto") == 0) {
        vclock_set_mode(VCLOCK_AUTO);
    } else if (strcmp(v, "manual") == 0) {
        vclock_set_mode(VCLOCK_MANUAL);
    }
}

void k_outside_wait_begin(void) {
    kctx *c = me();
    klock_take();
    if (c->outside++ == 0) {
        if (!c->registered) {
            // an unknown thread: it neither counted before nor does now
            c->outside = 0;
            pthread_mutex_unlock(&klock);
            return;
        }
        outside_count++;
        maybe_advance();
    }
    pthread_mutex_unlock(&klock);
}

void k_outside_wait_end(void) {
    kctx *c = me();
    klock_take();
    if (c->outside > 0 && --c->outside == 0) {
        outside_count--;
    }
    pthread_mutex_unlock(&klock);
}

// ---------------------------------------------------------------------------
// Threads

static void *thread_trampoline(void *arg) {
    struct k_thread *t = (struct k_thread *)arg;
    kctx *c = &tctx;
    c->self = t;
    c->registered = true;  // counted by the creator
    t->handle = pthread_self();
    t->started.store(true);
    if (t->start_delay > 0) {
        k_sleep(K_TICKS(t->start_delay));
    }
    t->entry(t->p1, t->p2, t->p3);
    klock_take();
    t->finished.store(true);
    kbroadcast();
    pthread_mutex_unlock(&klock);
    return nullptr;
}

k_tid_t k_thread_create(struct k_thread *thread, void *stack, size_t stack_size, k_thread_entry_t entry, void *p1,
                        void *p2, void *p3, int prio, uint32_t options, k_timeout_t delay) {
    (void)stack;
    (void)options;
    thread->entry = entry;
    thread->p1 = p1;
    thread->p2 = p2;
    thread->p3 = p3;
    thread->prio = prio;
    thread->start_delay = k_timeout_is_forever(delay) ? 0 : delay.ticks;
    thread->started.store(false);
    thread->finished.store(false);
    thread->name[0] = '\0';
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // room for the host's own frames and instrumentation
    size_t size = stack_size * 4 + 256 * 1024;
    pthread_attr_setstacksize(&attr, size);
    klock_take();
    thread_count++;
    pthread_mutex_unlock(&klock);
    int rc = pthread_create(&thread->handle, &attr, thread_trampoline, thread);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        klock_take();
        thread_count--;
        pthread_mutex_unlock(&klock);
        printk("kernel: cannot start a thread: %d\n", rc);
        return nullptr;
    }
    return thread;
}

static bool thread_finished(void *arg) {
    return ((struct k_thread *)arg)->finished.load();
}

int k_thread_join(struct k_thread *thread, k_timeout_t timeout) {
    kctx *c = me();
    klock_take();
    bool ok = kwait(c, thread_finished, thread, abs_deadline(timeout));
    klock_give(c);
    if (!ok) {
        return timeout.ticks == 0 ? K_EBUSY : K_EAGAIN;
    }
    pthread_join(thread->handle, nullptr);
    return 0;
}

k_tid_t k_current_get(void) {
    kctx *c = me();
    if (!c->registered) {
        klock_take();
        ensure_registered(c);
        pthread_mutex_unlock(&klock);
    }
    return c->self;
}

int k_thread_priority_get(k_tid_t thread) {
    return thread->prio;
}

void k_thread_priority_set(k_tid_t thread, int prio) {
    // Host threads share the processor fairly; the number is kept for the
    // code that asks for it.
    thread->prio = prio;
}

int k_thread_name_set(k_tid_t thread, const char *name) {
    if (thread == nullptr) {
        thread = me()->self;
    }
    strncpy(thread->name, name, sizeof(thread->name) - 1);
    thread->name[sizeof(thread->name) - 1] = '\0';
    // shown by host debuggers and tools (at most 15 characters there)
    char host_name[16];
    strncpy(host_name, thread->name, sizeof(host_name) - 1);
    host_name[sizeof(host_name) - 1] = '\0';
    pthread_setname_np(thread->handle, host_name);
    return 0;
}

const char *k_thread_name_get(k_tid_t thread) {
    return thread->name;
}

static bool never(void *) {
    return false;
}

int32_t k_sleep(k_timeout_t timeout) {
    kctx *c = me();
    if (timeout.ticks == 0) {
        sched_yield();
        return 0;
    }
    klock_take();
    kwait(c, never, nullptr, abs_deadline(timeout));
    klock_give(c);
    return 0;
}

int32_t k_msleep(int32_t ms) {
    return k_sleep(K_MSEC(ms));
}

void k_yield(void) {
    sched_yield();
}

// ---------------------------------------------------------------------------
// Interrupts and the scheduler lock

bool k_is_in_isr(void) {
    return tctx.in_isr;
}

unsigned int irq_lock(void) {
    pthread_once(&kinit_once, kinit);
    pthread_mutex_lock(&irq_mu);
    return tctx.irq_depth++;
}

void irq_unlock(unsigned int key) {
    (void)key;
    if (tctx.irq_depth == 0) {
        return;
    }
    tctx.irq_depth--;
    pthread_mutex_unlock(&irq_mu);
}

void k_isr_run(void (*fun)(void *arg), void *arg) {
    pthread_once(&kinit_once, kinit);
    kctx *c = me();
    pthread_mutex_lock(&irq_mu);
    bool was = c->in_isr;
    c->in_isr = true;
    fun(arg);
    c->in_isr = was;
    pthread_mutex_unlock(&irq_mu);
}

static bool sched_free(void *) {
    return true;  // kwait also requires sched_ok
}

void k_sched_lock(void) {
    kctx *c = me();
    klock_take();
    kwait(c, sched_free, nullptr, -1);
    sched_owner = c->self;
    sched_count++;
    klock_give(c);
}

void k_sched_unlock(void) {
    kctx *c = me();
    klock_take();
    if (sched_owner == c->self && sched_count > 0 && --sched_count == 0) {
        sched_owner = nullptr;
        kbroadcast();
    }
    klock_give(c);
}

// ---------------------------------------------------------------------------
// Mutexes

int k_mutex_init(struct k_mutex *mutex) {
    mutex->owner = nullptr;
    mutex->lock_count = 0;
    return 0;
}

static bool mutex_free(void *arg) {
    return ((struct k_mutex *)arg)->owner == nullptr;
}

int k_mutex_lock(struct k_mutex *mutex, k_timeout_t timeout) {
    kctx *c = me();
    klock_take();
    int rc = 0;
    if (mutex->owner == c->self) {
        mutex->lock_count++;
    } else if (kwait(c, mutex_free, mutex, abs_deadline(timeout))) {
        mutex->owner = c->self;
        mutex->lock_count = 1;
    } else {
        rc = timeout.ticks == 0 ? K_EBUSY : K_EAGAIN;
    }
    klock_give(c);
    return rc;
}

int k_mutex_unlock(struct k_mutex *mutex) {
    kctx *c = me();
    klock_take();
    int rc = 0;
    if (mutex->lock_count == 0) {
        rc = K_EINVAL;
    } else if (mutex->owner != c->self) {
        rc = K_EPERM;
    } else if (--mutex->lock_count == 0) {
        mutex->owner = nullptr;
        kbroadcast();
    }
    klock_give(c);
    return rc;
}

// ---------------------------------------------------------------------------
// Semaphores

int k_sem_init(struct k_sem *sem, uint32_t initial_count, uint32_t limit) {
    if (limit == 0 || initial_count > limit) {
        return K_EINVAL;
    }
    sem->count = initial_count;
    sem->limit = limit;
    return 0;
}

static bool sem_available(void *arg) {
    return ((struct k_sem *)arg)->count > 0;
}

int k_sem_take(struct k_sem *sem, k_timeout_t timeout) {
    kctx *c = me();
    klock_take();
    int rc = 0;
    if (kwait(c, sem_available, sem, abs_deadline(timeout))) {
        sem->count--;
    } else {
        rc = timeout.ticks == 0 || c->in_isr ? K_EBUSY : K_EAGAIN;
    }
    klock_give(c);
    return rc;
}

void k_sem_give(struct k_sem *sem) {
    kctx *c = me();
    klock_take();
    if (sem->count < sem->limit) {
        sem->count++;
    }
    kbroadcast();
    klock_give(c);
}

void k_sem_reset(struct k_sem *sem) {
    kctx *c = me();
    klock_take();
    sem->count = 0;
    kbroadcast();
    klock_give(c);
}

uint32_t k_sem_count_get(struct k_sem *sem) {
    klock_take();
    uint32_t n = sem->count;
    pthread_mutex_unlock(&klock);
    return n;
}

// ---------------------------------------------------------------------------
// Events

void k_event_init(struct k_event *event) {
    event->events = 0;
    event->signal_events = 0;
}

void k_event_post(struct k_event *event, uint32_t events) {
    kctx *c = me();
    klock_take();
    event->events |= events;
    kbroadcast();
    klock_give(c);
}

void k_event_set(struct k_event *event, uint32_t events) {
    kctx *c = me();
    klock_take();
    event->events = events;
    __atomic_store_n(&event->signal_events, 0, __ATOMIC_SEQ_CST);
    kbroadcast();
    klock_give(c);
}

void k_event_clear(struct k_event *event, uint32_t events) {
    kctx *c = me();
    klock_take();
    event->events &= ~events;
    __atomic_fetch_and(&event->signal_events, ~events, __ATOMIC_SEQ_CST);
    klock_give(c);
}

void k_event_post_from_signal(struct k_event *event, uint32_t events) {
    __atomic_fetch_or(&event->signal_events, events, __ATOMIC_SEQ_CST);
}

namespace {
struct event_wait {
    struct k_event *event;
    uint32_t mask;
    bool all;
};

bool event_ready(void *arg) {
    event_wait *w = (event_wait *)arg;
    if (__atomic_load_n(&w->event->signal_events, __ATOMIC_RELAXED) != 0) {
        w->event->events |= __atomic_exchange_n(&w->event->signal_events, 0, __ATOMIC_SEQ_CST);
    }
    uint32_t got = w->event->events & w->mask;
    return w->all ? got == w->mask : got != 0;
}

uint32_t event_wait_common(struct k_event *event, uint32_t events, bool all, bool clear, k_timeout_t timeout) {
    kctx *c = me();
    klock_take();
    event_wait w = {event, events, all};
    uint32_t got = 0;
    if (kwait(c, event_ready, &w, abs_deadline(timeout))) {
        got = event->events & events;
        // cleared in the same step that saw them: a post after this point
        // stays for the next wait
        if (clear) {
            event->events &= ~got;
        }
    }
    klock_give(c);
    return got;
}
}  // namespace

uint32_t k_event_wait(struct k_event *event, uint32_t events, bool clear, k_timeout_t timeout) {
    return event_wait_common(event, events, false, clear, timeout);
}

uint32_t k_event_wait_all(struct k_event *event, uint32_t events, bool clear, k_timeout_t timeout) {
    return event_wait_common(event, events, true, clear, timeout);
}

// ---------------------------------------------------------------------------
// Message queues

void k_msgq_init(struct k_msgq *msgq, char *buffer, size_t msg_size, uint32_t max_msgs) {
    msgq->buffer = buffer;
    msgq->msg_size = msg_size;
    msgq->max_msgs = max_msgs;
    msgq->read_index = 0;
    msgq->used = 0;
}

static bool msgq_has_room(void *arg) {
    struct k_msgq *q = (struct k_msgq *)arg;
    return q->used < q->max_msgs;
}

static bool msgq_has_data(void *arg) {
    return ((struct k_msgq *)arg)->used > 0;
}

int k_msgq_put(struct k_msgq *msgq, const void *data, k_timeout_t timeout) {
    kctx *c = me();
    klock_take();
    int rc = 0;
    if (kwait(c, msgq_has_room, msgq, c->in_isr ? now_ticks() : abs_deadline(timeout))) {
        uint32_t slot = (msgq->read_index + msgq->used) % msgq->max_msgs;
        memcpy(msgq->buffer + (size_t)slot * msgq->msg_size, data, msgq->msg_size);
        msgq->used++;
        kbroadcast();
    } else {
        rc = timeout.ticks == 0 || c->in_isr ? K_ENOMSG : K_EAGAIN;
    }
    klock_give(c);
    return rc;
}

int k_msgq_get(struct k_msgq *msgq, void *data, k_timeout_t timeout) {
    kctx *c = me();
    klock_take();
    int rc = 0;
    if (kwait(c, msgq_has_data, msgq, c->in_isr ? now_ticks() : abs_deadline(timeout))) {
        memcpy(data, msgq->buffer + (size_t)msgq->read_index * msgq->msg_size, msgq->msg_size);
        msgq->read_index = (msgq->read_index + 1) % msgq->max_msgs;
        msgq->used--;
        kbroadcast();
    } else {
        rc = timeout.ticks == 0 || c->in_isr ? K_ENOMSG : K_EAGAIN;
    }
    klock_give(c);
    return rc;
}

int k_msgq_peek(struct k_msgq *msgq, void *data) {
    klock_take();
    int rc = K_ENOMSG;
    if (msgq->used > 0) {
        memcpy(data, msgq->buffer + (size_t)msgq->read_index * msgq->msg_size, msgq->msg_size);
        rc = 0;
    }
    pthread_mutex_unlock(&klock);
    return rc;
}

void k_msgq_purge(struct k_msgq *msgq) {
    klock_take();
    msgq->used = 0;
    msgq->read_index = 0;
    kbroadcast();
    pthread_mutex_unlock(&klock);
}

uint32_t k_msgq_num_used_get(struct k_msgq *msgq) {
    klock_take();
    uint32_t n = msgq->used;
    pthread_mutex_unlock(&klock);
    return n;
}

uint32_t k_msgq_num_free_get(struct k_msgq *msgq) {
    klock_take();
    uint32_t n = msgq->max_msgs - msgq->used;
    pthread_mutex_unlock(&klock);
    return n;
}

// ---------------------------------------------------------------------------
// Poll signals

void k_poll_signal_init(struct k_poll_signal *sig) {
    sig->signaled = 0;
    sig->result = 0;
}

void k_poll_signal_reset(struct k_poll_signal *sig) {
    klock_take();
    sig->signaled = 0;
    pthread_mutex_unlock(&klock);
}

void k_poll_signal_check(struct k_poll_signal *sig, unsigned int *signaled, int *result) {
    klock_take();
    *signaled = sig->signaled;
    *result = sig->result;
    pthread_mutex_unlock(&klock);
}

int k_poll_signal_raise(struct k_poll_signal *sig, int result) {
    klock_take();
    sig->result = result;
    sig->signaled = 1;
    kbroadcast();
    pthread_mutex_unlock(&klock);
    return 0;
}

void k_poll_event_init(struct k_poll_event *event, uint32_t type, void *obj) {
    event->type = type;
    event->state = K_POLL_STATE_NOT_READY;
    event->obj = obj;
}

namespace {
struct poll_wait {
    struct k_poll_event *events;
    int n;
};

bool poll_ready(void *arg) {
    poll_wait *w = (poll_wait *)arg;
    bool any = false;
    for (int i = 0; i < w->n; i++) {
        struct k_poll_event *e = &w->events[i];
        e->state = K_POLL_STATE_NOT_READY;
        switch (e->type) {
            case K_POLL_TYPE_SIGNAL:
                if (((struct k_poll_signal *)e->obj)->signaled) {
                    e->state = K_POLL_STATE_SIGNALED;
                }
                break;
            case K_POLL_TYPE_SEM_AVAILABLE:
                if (((struct k_sem *)e->obj)->count > 0) {
                    e->state = K_POLL_STATE_SEM_AVAILABLE;
                }
                break;
            case K_POLL_TYPE_MSGQ_DATA_AVAILABLE:
                if (((struct k_msgq *)e->obj)->used > 0) {
                    e->state = K_POLL_STATE_MSGQ_DATA_AVAILABLE;
                }
                break;
            default:
                break;
        }
        any = any || e->state != K_POLL_STATE_NOT_READY;
    }
    return any;
}
}  // namespace

int k_poll(struct k_poll_event *events, int num_events, k_timeout_t timeout) {
    kctx *c = me();
    klock_take();
    poll_wait w = {events, num_events};
    bool ok = kwait(c, poll_ready, &w, abs_deadline(timeout));
    klock_give(c);
    return ok ? 0 : K_EAGAIN;
}

// ---------------------------------------------------------------------------
// Timers

void k_timer_init(struct k_timer *timer, k_timer_expiry_t expiry_fn, k_timer_stop_t stop_fn) {
    timer->expiry_fn = expiry_fn;
    timer->stop_fn = stop_fn;
    timer->deadline = 0;
    timer->period = 0;
    timer->active = false;
    timer->status = 0;
    timer->user_data = nullptr;
    timer->next_active = nullptr;
}

void k_timer_start(struct k_timer *timer, k_timeout_t duration, k_timeout_t period) {
    pthread_once(&timer_once, start_timer_thread);
    kctx *c = me();
    klock_take();
    if (timer->active) {
        timer_unlink(timer);
    }
    int64_t first = k_timeout_is_forever(duration) ? 0 : duration.ticks;
    timer->deadline = now_ticks() + (first > 0 ? first : 0);
    timer->period = (k_timeout_is_forever(period) || period.ticks <= 0) ? 0 : period.ticks;
    timer->status = 0;
    timer->active = true;
    timer->next_active = active_timers;
    active_timers = timer;
    timers_changed = true;
    kbroadcast();
    klock_give(c);
}

void k_timer_stop(struct k_timer *timer) {
    kctx *c = me();
    klock_take();
    bool was = timer->active;
    if (was) {
        timer_unlink(timer);
        timers_changed = true;
        kbroadcast();
    }
    klock_give(c);
    if (was && timer->stop_fn != nullptr) {
        timer->stop_fn(timer);
    }
}

uint32_t k_timer_status_get(struct k_timer *timer) {
    klock_take();
    uint32_t n = timer->status;
    timer->status = 0;
    pthread_mutex_unlock(&klock);
    return n;
}

bool k_timer_is_running(struct k_timer *timer) {
    klock_take();
    bool a = timer->active;
    pthread_mutex_unlock(&klock);
    return a;
}

int64_t k_timer_remaining_ticks(struct k_timer *timer) {
    klock_take();
    int64_t r = 0;
    if (timer->active) {
        r = timer->deadline - now_ticks();
        if (r < 0) {
            r = 0;
        }
    }
    pthread_mutex_unlock(&klock);
    return r;
}

void k_timer_user_data_set(struct k_timer *timer, void *user_data) {
    timer->user_data = user_data;
}

void *k_timer_user_data_get(struct k_timer *timer) {
    return timer->user_data;
}
