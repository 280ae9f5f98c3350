// The kernel stand-in: events lose no wake-up, message queues take puts
// from interrupt context without waiting, interrupt masking excludes timer
// expiries, owner mutexes, the scheduler lock, and the virtual clock
// (exact timer expiries when advanced, jumps when every thread waits).
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "ports/zephyr-zv/platform/kernel/kernel.h"
#include "ports/zephyr-zv/platform/kernel/vclock.h"

namespace {

// Each test picks its clock; the real clock is restored afterwards.
struct ClockGuard {
    explicit ClockGuard(vclock_mode_t m) { vclock_set_mode(m); }
    ~ClockGuard() { vclock_set_mode(VCLOCK_REAL); }
};

// A wake-up posted just before the waiter waits must not be lost: a
// ping-pong of many rounds where the waiter re-checks work, then waits with
// clear.  A lost post leaves the waiter blocked and the round times out.
struct pingpong {
    struct k_event ev;
    struct k_sem ack;
    std::atomic<int> posted{0};
    int seen = 0;
    int rounds = 0;
    bool timed_out = false;
};

void pingpong_waiter(void *p1, void *, void *) {
    pingpong *pp = (pingpong *)p1;
    while (pp->seen < pp->rounds) {
        if (pp->posted.load() > pp->seen) {
            pp->seen++;
            k_sem_give(&pp->ack);
            continue;
        }
        if (k_event_wait(&pp->ev, 1, true, K_SECONDS(5)) == 0) {
            pp->timed_out = true;
            return;
        }
    }
}

TEST(Kernel, EventWaitersLoseNoWakeUp) {
    // posted before the wait began: seen at once, cleared only by the waiter
    struct k_event ev;
    k_event_init(&ev);
    k_event_post(&ev, 0x5);
    EXPECT_EQ(k_event_wait(&ev, 0x4, true, K_NO_WAIT), 0x4u);
    EXPECT_EQ(k_event_wait(&ev, 0x1, false, K_NO_WAIT), 0x1u);
    EXPECT_EQ(k_event_wait(&ev, 0x1, true, K_NO_WAIT), 0x1u);
    EXPECT_EQ(k_event_wait(&ev, 0x5, true, K_NO_WAIT), 0u);
    k_event_post(&ev, 0x3);
    EXPECT_EQ(k_event_wait_all(&ev, 0x7, false, K_NO_WAIT), 0u);
    EXPECT_EQ(k_event_wait_all(&ev, 0x3, true, K_NO_WAIT), 0x3u);

    pingpong pp;
    k_event_init(&pp.ev);
    k_sem_init(&pp.ack, 0, 1);
    pp.rounds = 3000;
    struct k_thread t;
    ASSERT_NE(k_thread_create(&t, nullptr, 4096, pingpong_waiter, &pp, nullptr, nullptr, 5, 0, K_NO_WAIT), nullptr);
    for (int i = 0; i < pp.rounds; i++) {
        pp.posted.fetch_add(1);
        k_event_post(&pp.ev, 1);
        ASSERT_EQ(k_sem_take(&pp.ack, K_SECONDS(5)), 0) << "round " << i;
    }
    EXPECT_EQ(k_thread_join(&t, K_SECONDS(5)), 0);
    EXPECT_FALSE(pp.timed_out);
    EXPECT_EQ(pp.seen, pp.rounds);
}

TEST(Kernel, EventPostedFromASignalHandlerIsSeen) {
    struct k_event ev;
    k_event_init(&ev);
    k_event_post_from_signal(&ev, 0x8);
    int64_t t0 = k_uptime_ticks();
    EXPECT_EQ(k_event_wait(&ev, 0x8, true, K_SECONDS(2)), 0x8u);
    EXPECT_LT(k_uptime_ticks() - t0, K_TICKS_PER_SEC);
}

struct isr_put {
    struct k_msgq *q;
    int value;
    int rc;
    bool in_isr;
};

void put_in_isr(void *arg) {
    isr_put *p = (isr_put *)arg;
    p->in_isr = k_is_in_isr();
    // asks to wait for room: interrupt context never waits
    p->rc = k_msgq_put(p->q, &p->value, K_FOREVER);
}

TEST(Kernel, MessageQueuePutFromInterruptNeverWaits) {
    K_MSGQ_DEFINE(q, sizeof(int), 4);
    EXPECT_FALSE(k_is_in_isr());
    std::vector<int> rcs;
    for (int i = 0; i < 6; i++) {
        isr_put p = {&q, 100 + i, 99, false};
        k_isr_run(put_in_isr, &p);
        EXPECT_TRUE(p.in_isr);
        rcs.push_back(p.rc);
    }
    EXPECT_EQ(rcs, (std::vector<int>{0, 0, 0, 0, K_ENOMSG, K_ENOMSG}));
    EXPECT_EQ(k_msgq_num_used_get(&q), 4u);
    int v = 0;
    EXPECT_EQ(k_msgq_peek(&q, &v), 0);
    EXPECT_EQ(v, 100);
    for (int i = 0; i < 4; i++) {
        ASSERT_EQ(k_msgq_get(&q, &v, K_NO_WAIT), 0);
        EXPECT_EQ(v, 100 + i);  // in order; the two that found it full are dropped
    }
    EXPECT_EQ(k_msgq_get(&q, &v, K_NO_WAIT), K_ENOMSG);
}

// A consumer blocked on an empty queue is woken by a timer's put.
struct timer_put {
    struct k_timer timer;
    struct k_msgq *q;
};

void timer_puts(struct k_timer *t) {
    timer_put *tp = (timer_put *)k_timer_user_data_get(t);
    int v = 7;
    EXPECT_TRUE(k_is_in_isr());
    k_msgq_put(tp->q, &v, K_FOREVER);
}

TEST(Kernel, TimerInterruptWakesAQueueReader) {
    ClockGuard g(VCLOCK_AUTO);
    K_MSGQ_DEFINE(q, sizeof(int), 2);
    timer_put tp;
    tp.q = &q;
    k_timer_init(&tp.timer, timer_puts, nullptr);
    k_timer_user_data_set(&tp.timer, &tp);
    int64_t t0 = k_uptime_ticks();
    k_timer_start(&tp.timer, K_MSEC(250), K_NO_WAIT);
    int v = 0;
    EXPECT_EQ(k_msgq_get(&q, &v, K_SECONDS(10)), 0);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(k_uptime_ticks() - t0, 2500);  // the clock jumped exactly to the expiry
    EXPECT_FALSE(k_timer_is_running(&tp.timer));
}

// Masking really excludes expiry functions: while masked, a 1-tick periodic
// timer's count does not move; unmasked, it does.
std::atomic<int> masked_hits{0};
std::atomic<bool> expiry_running{false};

void count_hit(struct k_timer *) {
    expiry_running.store(true);
    masked_hits.fetch_add(1);
    expiry_running.store(false);
}

// Waits (up to 2 s of a loaded machine) until the timer has run again.
bool hits_move_past(int before) {
    for (int i = 0; i < 400 && masked_hits.load() <= before; i++) {
        k_msleep(5);
    }
    return masked_hits.load() > before;
}

TEST(Kernel, IrqLockExcludesTimerExpiries) {
    struct k_timer t;
    k_timer_init(&t, count_hit, nullptr);
    k_timer_start(&t, K_TICKS(1), K_TICKS(1));
    EXPECT_TRUE(hits_move_past(0));
    for (int round = 0; round < 5; round++) {
        unsigned key = irq_lock();
        unsigned inner = irq_lock();  // nests
        EXPECT_FALSE(expiry_running.load());
        int before = masked_hits.load();
        k_busy_wait(5000);
        EXPECT_EQ(masked_hits.load(), before);
        irq_unlock(inner);
        k_busy_wait(2000);
        EXPECT_EQ(masked_hits.load(), before) << "still masked by the outer lock";
        irq_unlock(key);
    }
    EXPECT_TRUE(hits_move_past(masked_hits.load()));
    // waiting in the kernel while masked lets interrupts in, and masks again
    unsigned key = irq_lock();
    EXPECT_TRUE(hits_move_past(masked_hits.load()));
    int before = masked_hits.load();
    k_busy_wait(5000);
    EXPECT_EQ(masked_hits.load(), before);
    irq_unlock(key);
    k_timer_stop(&t);
}

std::atomic<int> other_steps{0};

void lock_from_other(void *p1, void *p2, void *) {
    struct k_mutex *m = (struct k_mutex *)p1;
    int *rcs = (int *)p2;
    rcs[0] = k_mutex_unlock(m);             // not the owner
    rcs[1] = k_mutex_lock(m, K_NO_WAIT);    // owned elsewhere
    rcs[2] = k_mutex_lock(m, K_MSEC(20));   // still owned
    other_steps.store(3);
    rcs[3] = k_mutex_lock(m, K_SECONDS(5)); // released meanwhile
    rcs[4] = k_mutex_unlock(m);
}

TEST(Kernel, MutexIsRecursiveForItsOwnerOnly) {
    K_MUTEX_DEFINE(m);
    EXPECT_EQ(k_mutex_unlock(&m), K_EINVAL);
    EXPECT_EQ(k_mutex_lock(&m, K_FOREVER), 0);
    EXPECT_EQ(k_mutex_lock(&m, K_NO_WAIT), 0);
    int rcs[5] = {1, 1, 1, 1, 1};
    struct k_thread t;
    k_thread_create(&t, nullptr, 4096, lock_from_other, &m, rcs, nullptr, 7, 0, K_NO_WAIT);
    for (int i = 0; i < 1000 && other_steps.load() < 3; i++) {
        k_msleep(5);
    }
    EXPECT_EQ(k_mutex_unlock(&m), 0);
    k_msleep(10);
    EXPECT_EQ(k_mutex_unlock(&m), 0);  // second level: now free
    EXPECT_EQ(k_thread_join(&t, K_SECONDS(5)), 0);
    EXPECT_EQ(rcs[0], K_EPERM);
    EXPECT_EQ(rcs[1], K_EBUSY);
    EXPECT_EQ(rcs[2], K_EAGAIN);
    EXPECT_EQ(rcs[3], 0);
    EXPECT_EQ(rcs[4], 0);
    EXPECT_EQ(k_thread_priority_get(&t), 7);
}

struct sched_case {
    struct k_sem go;
    std::atomic<int> progress{0};
};

void sched_waiter(void *p1, void *, void *) {
    sched_case *c = (sched_case *)p1;
    k_sem_take(&c->go, K_FOREVER);
    c->progress.store(1);
}

TEST(Kernel, SchedulerLockHoldsOtherThreadsAfterTheirWait) {
    sched_case c;
    k_sem_init(&c.go, 0, 1);
    struct k_thread t;
    k_thread_create(&t, nullptr, 4096, sched_waiter, &c, nullptr, nullptr, 5, 0, K_NO_WAIT);
    k_msleep(20);
    k_sched_lock();
    k_sched_lock();
    k_sem_give(&c.go);
    k_busy_wait(30000);
    EXPECT_EQ(c.progress.load(), 0);
    k_sched_unlock();
    k_busy_wait(10000);
    EXPECT_EQ(c.progress.load(), 0);
    k_sched_unlock();
    EXPECT_EQ(k_thread_join(&t, K_SECONDS(5)), 0);
    EXPECT_EQ(c.progress.load(), 1);
}

struct expiry_log {
    std::vector<int64_t> at;
};

void log_expiry(struct k_timer *t) {
    ((expiry_log *)k_timer_user_data_get(t))->at.push_back(k_uptime_ticks());
}

TEST(Kernel, ManualClockRunsEveryExpiryAtItsOwnTime) {
    ClockGuard g(VCLOCK_MANUAL);
    expiry_log periodic, once;
    struct k_timer tp, to;
    k_timer_init(&tp, log_expiry, nullptr);
    k_timer_user_data_set(&tp, &periodic);
    k_timer_init(&to, log_expiry, nullptr);
    k_timer_user_data_set(&to, &once);
    int64_t t0 = k_uptime_ticks();
    k_timer_start(&tp, K_TICKS(10), K_TICKS(10));
    k_timer_start(&to, K_TICKS(25), K_NO_WAIT);
    // a real pause changes nothing on this clock
    k_busy_wait(0);
    EXPECT_EQ(k_uptime_ticks(), t0);
    EXPECT_TRUE(periodic.at.empty());
    vclock_advance(9);
    EXPECT_TRUE(periodic.at.empty());
    vclock_advance(1);
    ASSERT_EQ(periodic.at.size(), 1u);
    vclock_advance(990);
    EXPECT_EQ(k_uptime_ticks(), t0 + 1000);
    ASSERT_EQ(periodic.at.size(), 100u);
    for (size_t i = 0; i < periodic.at.size(); i++) {
        EXPECT_EQ(periodic.at[i], t0 + 10 * (int64_t)(i + 1));
    }
    EXPECT_EQ(once.at, (std::vector<int64_t>{t0 + 25}));
    EXPECT_EQ(k_timer_status_get(&tp), 100u);
    EXPECT_EQ(k_timer_remaining_ticks(&tp), 10);
    k_timer_stop(&tp);
    vclock_advance(100);
    EXPECT_EQ(periodic.at.size(), 100u);
}

struct sleeper {
    int64_t ticks;
    int64_t woke_at;
};

void sleep_for(void *p1, void *, void *) {
    sleeper *s = (sleeper *)p1;
    k_sleep(K_TICKS(s->ticks));
    s->woke_at = k_uptime_ticks();
}

TEST(Kernel, AutoClockJumpsWhenEveryThreadWaits) {
    ClockGuard g(VCLOCK_AUTO);
    int64_t t0 = k_uptime_ticks();
    // a long sleep costs no real time
    k_sleep(K_SECONDS(3600));
    EXPECT_EQ(k_uptime_ticks() - t0, 3600LL * K_TICKS_PER_SEC);

    // threads wake in deadline order, each exactly at its deadline
    t0 = k_uptime_ticks();
    sleeper s[3] = {{30000, 0}, {10000, 0}, {20000, 0}};
    struct k_thread th[3];
    for (int i = 0; i < 3; i++) {
        k_thread_create(&th[i], nullptr, 4096, sleep_for, &s[i], nullptr, nullptr, 5, 0, K_NO_WAIT);
    }
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(k_thread_join(&th[i], K_FOREVER), 0);
    }
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(s[i].woke_at - t0, s[i].ticks) << i;
    }
    // a wait that something else ends early does not move the clock further
    struct k_sem sem;
    k_sem_init(&sem, 0, 1);
    t0 = k_uptime_ticks();
    EXPECT_EQ(k_sem_take(&sem, K_MSEC(300)), K_EAGAIN);
    EXPECT_EQ(k_uptime_ticks() - t0, 3000);
}

struct relay {
    struct k_sem sem;
    int64_t t0;
    std::vector<int64_t> given;
};

void relay_giver(void *p1, void *, void *) {
    relay *r = (relay *)p1;
    for (int i = 0; i < 200; i++) {
        k_sleep(K_TICKS(10));
        r->given.push_back(k_uptime_ticks() - r->t0);
        k_sem_give(&r->sem);
    }
}

// Two threads hand work to each other through sleeps and timed waits: the
// clock moves exactly as far as the sleeps and never past a thread that was
// woken but had not run yet (a taker with a generous timeout never times out).
TEST(Kernel, AutoClockNeverJumpsPastAWokenThread) {
    ClockGuard g(VCLOCK_AUTO);
    relay r;
    k_sem_init(&r.sem, 0, 1);
    r.t0 = k_uptime_ticks();
    struct k_thread t;
    k_thread_create(&t, nullptr, 4096, relay_giver, &r, nullptr, nullptr, 5, 0, K_NO_WAIT);
    std::vector<int64_t> taken;
    for (int i = 0; i < 200; i++) {
        ASSERT_EQ(k_sem_take(&r.sem, K_TICKS(15)), 0) << "round " << i;
        taken.push_back(k_uptime_ticks() - r.t0);
    }
    EXPECT_EQ(k_thread_join(&t, K_FOREVER), 0);
    for (int i = 0; i < 200; i++) {
        EXPECT_EQ(taken[i], 10 * (i + 1)) << i;
        EXPECT_EQ(r.given[i], 10 * (i + 1)) << i;
    }
}

}  // namespace
