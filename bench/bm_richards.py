# Task scheduler simulation: a small operating-system kernel with devices,
# handlers, a worker and an idle task passing packets, in the classic style.
import sys

# The work grows linearly with SCALE (the first argument; fractions for
# instruction counts).
SCALE = float(sys.argv[1]) if len(sys.argv) > 1 else 1.0


def scaled(n):
    return max(1, round(n * SCALE))

I_IDLE, I_WORK, I_HANDLERA, I_HANDLERB, I_DEVA, I_DEVB = 1, 2, 3, 4, 5, 6
K_DEV, K_WORK = 1000, 1001
BUFSIZE = 4


class Packet:
    def __init__(self, link, ident, kind):
        self.link = link
        self.ident = ident
        self.kind = kind
        self.datum = 0
        self.data = [0] * BUFSIZE

    def append_to(self, lst):
        self.link = None
        if lst is None:
            return self
        p = lst
        while p.link is not None:
            p = p.link
        p.link = self
        return lst


class TaskState:
    def __init__(self):
        self.packet_pending = True
        self.task_waiting = False
        self.task_holding = False

    def waiting_with_packet(self):
        self.packet_pending = True
        self.task_waiting = True
        self.task_holding = False
        return self

    def is_held_or_suspended(self):
        return self.task_holding or (not self.packet_pending and self.task_waiting)

    def is_waiting_with_packet(self):
        return self.packet_pending and self.task_waiting and not self.task_holding


class Scheduler:
    def __init__(self):
        self.table = [None] * 10
        self.list = None
        self.current = None
        self.current_id = 0
        self.hold_count = 0
        self.qpkt_count = 0

    def add(self, task):
        self.table[task.ident] = task
        task.link = self.list
        self.list = task

    def find(self, ident):
        return self.table[ident]

    def run(self):
        t = self.list
        while t is not None:
            if t.is_held_or_suspended():
                t = t.link
            else:
                self.current = t
                self.current_id = t.ident
                t = t.run_task()

    def hold_self(self):
        self.hold_count += 1
        self.current.task_holding = True
        return self.current.link

    def release(self, ident):
        t = self.find(ident)
        t.task_holding = False
        if t.priority > self.current.priority:
            return t
        return self.current

    def wait(self):
        self.current.task_waiting = True
        return self.current

    def queue(self, pkt):
        t = self.find(pkt.ident)
        self.qpkt_count += 1
        pkt.link = None
        pkt.ident = self.current_id
        return t.add_packet(pkt, self.current)


class Task(TaskState):
    def __init__(self, sched, ident, priority, wkq, state):
        TaskState.__init__(self)
        self.sched = sched
        self.ident = ident
        self.priority = priority
        self.input = wkq
        self.packet_pending = state.packet_pending
        self.task_waiting = state.task_waiting
        self.task_holding = state.task_holding
        self.link = None
        sched.add(self)

    def add_packet(self, pkt, old):
        if self.input is None:
            self.input = pkt
            self.packet_pending = True
            if self.priority > old.priority:
                return self
        else:
            self.input = pkt.append_to(self.input)
        return old

    def run_task(self):
        if self.is_waiting_with_packet():
            pkt = self.input
            self.input = pkt.link
            if self.input is None:
                self.packet_pending = False
                self.task_waiting = False
                self.task_holding = False
            else:
                self.packet_pending = True
                self.task_waiting = False
                self.task_holding = False
        else:
            pkt = None
        return self.fn(pkt)


class DeviceTask(Task):
    def __init__(self, sched, ident, priority, wkq, state):
        Task.__init__(self, sched, ident, priority, wkq, state)
        self.pending = None

    def fn(self, pkt):
        s = self.sched
        if pkt is None:
            pkt = self.pending
            if pkt is None:
                return s.wait()
            self.pending = None
            return s.queue(pkt)
        self.pending = pkt
        return s.hold_self()


class HandlerTask(Task):
    def __init__(self, sched, ident, priority, wkq, state):
        Task.__init__(self, sched, ident, priority, wkq, state)
        self.work_in = None
        self.device_in = None

    def fn(self, pkt):
        s = self.sched
        if pkt is not None:
            if pkt.kind == K_WORK:
                self.work_in = pkt.append_to(self.work_in)
            else:
                self.device_in = pkt.append_to(self.device_in)
        if self.work_in is not None:
            w = self.work_in
            count = w.datum
            if count < BUFSIZE:
                if self.device_in is not None:
                    d = self.device_in
                    self.device_in = d.link
                    d.datum = w.data[count]
                    w.datum = count + 1
                    return s.queue(d)
            else:
                self.work_in = w.link
                return s.queue(w)
        return s.wait()


class IdleTask(Task):
    def __init__(self, sched, ident, priority, wkq, state, count):
        Task.__init__(self, sched, ident, priority, wkq, state)
        self.control = 1
        self.count = count

    def fn(self, pkt):
        s = self.sched
        self.count -= 1
        if self.count == 0:
            return s.hold_self()
        if self.control & 1 == 0:
            self.control >>= 1
            return s.release(I_DEVA)
        self.control = (self.control >> 1) ^ 0xD008
        return s.release(I_DEVB)


class WorkTask(Task):
    def __init__(self, sched, ident, priority, wkq, state):
        Task.__init__(self, sched, ident, priority, wkq, state)
        self.dest = I_HANDLERA
        self.count = 0

    def fn(self, pkt):
        s = self.sched
        if pkt is None:
            return s.wait()
        self.dest = I_HANDLERB if self.dest == I_HANDLERA else I_HANDLERA
        pkt.ident = self.dest
        pkt.datum = 0
        for i in range(BUFSIZE):
            self.count += 1
            if self.count > 26:
                self.count = 1
            pkt.data[i] = ord("A") + self.count - 1
        return s.queue(pkt)


def run_once(count):
    s = Scheduler()
    IdleTask(s, I_IDLE, 0, None, TaskState(), count)
    wkq = Packet(None, 0, K_WORK)
    wkq = Packet(wkq, 0, K_WORK)
    WorkTask(s, I_WORK, 1000, wkq, TaskState().waiting_with_packet())
    wkq = Packet(None, I_DEVA, K_DEV)
    wkq = Packet(wkq, I_DEVA, K_DEV)
    wkq = Packet(wkq, I_DEVA, K_DEV)
    HandlerTask(s, I_HANDLERA, 2000, wkq, TaskState().waiting_with_packet())
    wkq = Packet(None, I_DEVB, K_DEV)
    wkq = Packet(wkq, I_DEVB, K_DEV)
    wkq = Packet(wkq, I_DEVB, K_DEV)
    HandlerTask(s, I_HANDLERB, 3000, wkq, TaskState().waiting_with_packet())
    st = TaskState()
    st.packet_pending = False
    DeviceTask(s, I_DEVA, 4000, None, st)
    st = TaskState()
    st.packet_pending = False
    DeviceTask(s, I_DEVB, 5000, None, st)
    s.run()
    return s.qpkt_count, s.hold_count


total = 0
for _ in range(scaled(10)):
    q, h = run_once(10000)
    total += q + h
print("richards", total)
