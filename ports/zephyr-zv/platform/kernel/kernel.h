// The RTOS kernel as the firmware sees it: threads with priorities, owner
// mutexes, semaphores, event objects, message queues, poll signals, uptime,
// timers whose callbacks run in interrupt context, interrupt masking and the
// scheduler lock.  On the simulator these are built on the host's threads;
// a build for the real RTOS replaces this directory.
//
// Interrupt context: timer expiry functions and functions run through
// k_isr_run() (device models use it for their receive interrupts) run with
// k_is_in_isr() true, one at a time, and never while a thread holds
// irq_lock().  From interrupt context the kernel calls never wait: a timeout
// other than K_NO_WAIT is treated as K_NO_WAIT.
//
// Time: the uptime counts 10 000 ticks per second.  It follows the host's
// monotonic clock unless the virtual clock is switched on (vclock.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <pthread.h>

// ---------------------------------------------------------------------------
// Errors (negative returns)

#define K_EPERM (-1)
#define K_EAGAIN (-11)
#define K_ENOMEM (-12)
#define K_EBUSY (-16)
#define K_EINVAL (-22)
#define K_ENOMSG (-42)
#define K_ETIMEDOUT (-116)

// ---------------------------------------------------------------------------
// Time

#define K_TICKS_PER_SEC 10000

typedef struct {
    int64_t ticks;  // K_TICKS_FOREVER: no limit; 0: do not wait
} k_timeout_t;

#define K_TICKS_FOREVER ((int64_t)-1)
#define K_NO_WAIT (k_timeout_t{0})
#define K_FOREVER (k_timeout_t{K_TICKS_FOREVER})
#define K_TICKS(t) (k_timeout_t{(int64_t)(t)})
// Rounded up, so a wait is never shorter than asked.
#define K_MSEC(ms) (k_timeout_t{((int64_t)(ms) * K_TICKS_PER_SEC + 999) / 1000})
#define K_USEC(us) (k_timeout_t{((int64_t)(us) * K_TICKS_PER_SEC + 999999) / 1000000})
#define K_SECONDS(s) (k_timeout_t{(int64_t)(s) * K_TICKS_PER_SEC})

static inline bool k_timeout_is_forever(k_timeout_t t) {
    return t.ticks == K_TICKS_FOREVER;
}

// Ticks since start-up (the first call starts the count at zero).
int64_t k_uptime_ticks(void);
// Milliseconds since start-up.
int64_t k_uptime_get(void);
uint32_t k_uptime_get_32(void);

// Spins for us microseconds without giving up the processor (on the virtual
// clock: advances it by that much).
void k_busy_wait(uint32_t us);

// ---------------------------------------------------------------------------
// Threads

typedef void (*k_thread_entry_t)(void *p1, void *p2, void *p3);

struct k_thread {
    pthread_t handle;
    k_thread_entry_t entry;
    void *p1, *p2, *p3;
    int prio;  // lower numbers are more urgent, as on the board
    int64_t start_delay;
    std::atomic<bool> started;
    std::atomic<bool> finished;
    char name[32];
};
typedef struct k_thread *k_tid_t;

// Starts entry(p1, p2, p3) on a new thread.  stack may be null; stack_size is
// the board's size (the host adds room for its own bookkeeping).  The thread
// starts after delay (K_NO_WAIT: at once).  Returns thread, or null if the
// host could not start it.
k_tid_t k_thread_create(struct k_thread *thread, void *stack, size_t stack_size, k_thread_entry_t entry, void *p1,
                        void *p2, void *p3, int prio, uint32_t options, k_timeout_t delay);
// Waits for the thread to end: 0, or K_EAGAIN/K_EBUSY when it did not end in time.
int k_thread_join(struct k_thread *thread, k_timeout_t timeout);
// The calling thread (threads not started by k_thread_create get a record
// of their own at first use).
k_tid_t k_current_get(void);
int k_thread_priority_get(k_tid_t thread);
void k_thread_priority_set(k_tid_t thread, int prio);
int k_thread_name_set(k_tid_t thread, const char *name);
const char *k_thread_name_get(k_tid_t thread);
// Sleeps at least timeout; returns 0.
int32_t k_sleep(k_timeout_t timeout);
int32_t k_msleep(int32_t ms);
void k_yield(void);

// ---------------------------------------------------------------------------
// Interrupt context and masking

bool k_is_in_isr(void);
// Masks interrupts: no interrupt-context function runs until the matching
// unlock.  Nestable; each lock returns a key for its unlock.  A thread that
// waits in the kernel with interrupts masked lets them run while it waits
// and masks them again before it continues, as the board does.
unsigned int irq_lock(void);
void irq_unlock(unsigned int key);
// Runs fun(arg) in interrupt context (simulated interrupt of a device model).
void k_isr_run(void (*fun)(void *arg), void *arg);

// The scheduler lock: while a thread holds it, no other thread continues
// after a wait in the kernel (interrupt-context functions still run).
// Nestable by its owner.
void k_sched_lock(void);
void k_sched_unlock(void);

// ---------------------------------------------------------------------------
// Mutexes: owned by the thread that locked them, recursive for the owner.

struct k_mutex {
    k_tid_t owner;
    uint32_t lock_count;
};
#define K_MUTEX_DEFINE(name) struct k_mutex name = {nullptr, 0}

int k_mutex_init(struct k_mutex *mutex);
// 0, or K_EBUSY (no wait asked) / K_EAGAIN (timed out).
int k_mutex_lock(struct k_mutex *mutex, k_timeout_t timeout);
// 0, K_EPERM if the caller is not the owner, K_EINVAL if not locked.
int k_mutex_unlock(struct k_mutex *mutex);

// ---------------------------------------------------------------------------
// Counting semaphores

struct k_sem {
    uint32_t count;
    uint32_t limit;
};
#define K_SEM_DEFINE(name, initial, max) struct k_sem name = {(initial), (max)}

int k_sem_init(struct k_sem *sem, uint32_t initial_count, uint32_t limit);
// 0, or K_EBUSY (no wait asked) / K_EAGAIN (timed out).
int k_sem_take(struct k_sem *sem, k_timeout_t timeout);
// Never waits; safe from interrupt context.  The count stops at the limit.
void k_sem_give(struct k_sem *sem);
void k_sem_reset(struct k_sem *sem);
uint32_t k_sem_count_get(struct k_sem *sem);

// ---------------------------------------------------------------------------
// Events: a 32-bit set of flags that threads and interrupts post and
// threads wait for.

struct k_event {
    uint32_t events;
    uint32_t signal_events;  // posted by signal handlers, merged by waiters
};
#define K_EVENT_DEFINE(name) struct k_event name = {0, 0}

void k_event_init(struct k_event *event);
// Adds bits (never waits; safe from interrupt context).
void k_event_post(struct k_event *event, uint32_t events);
// Replaces the whole set.
void k_event_set(struct k_event *event, uint32_t events);
void k_event_clear(struct k_event *event, uint32_t events);
// Waits until any (wait_all: every) bit of events is set and returns the
// matching bits, or 0 on timeout.  With clear, the bits it returns are
// cleared after the wait succeeded, in the same step that saw them; bits
// posted before the wait began are therefore never lost.
uint32_t k_event_wait(struct k_event *event, uint32_t events, bool clear, k_timeout_t timeout);
uint32_t k_event_wait_all(struct k_event *event, uint32_t events, bool clear, k_timeout_t timeout);
// Posts bits from a host signal handler (takes no lock; a waiter sees them
// within a few milliseconds).
void k_event_post_from_signal(struct k_event *event, uint32_t events);

// ---------------------------------------------------------------------------
// Message queues: fixed-size messages in a caller-supplied ring buffer.

struct k_msgq {
    char *buffer;
    size_t msg_size;
    uint32_t max_msgs;
    uint32_t read_index;
    uint32_t used;
};
#define K_MSGQ_DEFINE(name, msg_size, max_msgs)                                  \
    static char name##_ring[(msg_size) * (max_msgs)];                          \
    struct k_msgq name = {name##_ring, (msg_size), (max_msgs), 0, 0}

void k_msgq_init(struct k_msgq *msgq, char *buffer, size_t msg_size, uint32_t max_msgs);
// 0, or K_ENOMSG (full, no wait) / K_EAGAIN (timed out).  From interrupt
// context it never waits.
int k_msgq_put(struct k_msgq *msgq, const void *data, k_timeout_t timeout);
// 0, or K_ENOMSG (empty, no wait) / K_EAGAIN (timed out).
int k_msgq_get(struct k_msgq *msgq, void *data, k_timeout_t timeout);
int k_msgq_peek(struct k_msgq *msgq, void *data);
void k_msgq_purge(struct k_msgq *msgq);
uint32_t k_msgq_num_used_get(struct k_msgq *msgq);
uint32_t k_msgq_num_free_get(struct k_msgq *msgq);

// ---------------------------------------------------------------------------
// Poll signals and k_poll

struct k_poll_signal {
    unsigned int signaled;
    int result;
};

void k_poll_signal_init(struct k_poll_signal *sig);
void k_poll_signal_reset(struct k_poll_signal *sig);
void k_poll_signal_check(struct k_poll_signal *sig, unsigned int *signaled, int *result);
// Safe from interrupt context.
int k_poll_signal_raise(struct k_poll_signal *sig, int result);

enum {
    K_POLL_TYPE_IGNORE = 0,
    K_POLL_TYPE_SIGNAL = 1,
    K_POLL_TYPE_SEM_AVAILABLE = 2,
    K_POLL_TYPE_MSGQ_DATA_AVAILABLE = 4,
};
enum {
    K_POLL_STATE_NOT_READY = 0,
    K_POLL_STATE_SIGNALED = 1,
    K_POLL_STATE_SEM_AVAILABLE = 2,
    K_POLL_STATE_MSGQ_DATA_AVAILABLE = 4,
};

struct k_poll_event {
    uint32_t type;
    uint32_t state;  // set by k_poll
    void *obj;       // k_poll_signal, k_sem or k_msgq
};

void k_poll_event_init(struct k_poll_event *event, uint32_t type, void *obj);
// Waits until at least one event is ready; sets each event's state.
// 0, or K_EAGAIN on timeout.
int k_poll(struct k_poll_event *events, int num_events, k_timeout_t timeout);

// ---------------------------------------------------------------------------
// Timers: expiry (and stop) functions run in interrupt context.

struct k_timer;
typedef void (*k_timer_expiry_t)(struct k_timer *timer);
typedef void (*k_timer_stop_t)(struct k_timer *timer);

struct k_timer {
    k_timer_expiry_t expiry_fn;
    k_timer_stop_t stop_fn;
    int64_t deadline;  // uptime tick of the next expiry
    int64_t period;    // 0: one-shot
    bool active;
    uint32_t status;   // expiries since the last status read
    void *user_data;
    struct k_timer *next_active;
};

void k_timer_init(struct k_timer *timer, k_timer_expiry_t expiry_fn, k_timer_stop_t stop_fn);
// First expiry after duration, then every period (K_NO_WAIT or K_FOREVER:
// once).  Restarting an active timer moves it.
void k_timer_start(struct k_timer *timer, k_timeout_t duration, k_timeout_t period);
void k_timer_stop(struct k_timer *timer);
// Expiries since the last call, resetting the count.
uint32_t k_timer_status_get(struct k_timer *timer);
bool k_timer_is_running(struct k_timer *timer);
// Ticks until the next expiry (0 when stopped).
int64_t k_timer_remaining_ticks(struct k_timer *timer);
void k_timer_user_data_set(struct k_timer *timer, void *user_data);
void *k_timer_user_data_get(struct k_timer *timer);
