// Out-of-memory robustness: each snippet is run once normally, then again
// with its 1st, 2nd, 3rd ... allocation failing, until a run no longer
// reaches the failing allocation.  Every run must end either with the
// snippet's normal output or with a clean MemoryError whose traceback
// follows output the normal run also printed; never a crash, never another
// exception type, nothing left pushed on the jump or Python stacks, and the
// heap must still collect and serve allocations afterwards.
#include <gtest/gtest.h>
#include <cstring>
#include <string>

#include "py/runtime.h"
#include "py/gc.h"
#include "py/gc_debug.h"
#include "shared/runtime/pyexec.h"

__attribute__((weak)) px_state_ctx_t px_state_ctx;

namespace {

alignas(16) byte heap_area[40 * 1024];
alignas(16) byte pystack_area[8192];

void fresh_interpreter() {
    volatile int top;
    px_stack_set_top((void *)&top);
    px_stack_set_limit(48 * 1024);
    PX_STATE_THREAD(nlr_top) = nullptr;
    PX_STATE_THREAD(nlr_jump_callback_top) = nullptr;
    px_pystack_init(pystack_area, pystack_area + sizeof(pystack_area));
    gc_init(heap_area, heap_area + sizeof(heap_area));
    px_init();
}

struct snippet {
    const char *name;
    const char *src;
    bool degrades;  // prints exception arguments, which a failure may drop
    // Printed by a finally block, so also while a MemoryError unwinds:
    // ignored when comparing what was printed before the error.
    const char *cleanup_line = nullptr;
};

struct run_result {
    int rc;
    std::string out;
    bool reached;       // the failing allocation was reached
    bool memory_error;  // the uncaught exception is a MemoryError
    bool clean;         // jump and Python stacks empty afterwards
};

run_result run_snippet(const char *src, int fail_at, bool collect_always) {
    fresh_interpreter();
    run_result r;
    pyexec_result_t result;
    testing::internal::CaptureStdout();
    gc_debug_fail_countdown = fail_at;
    gc_debug_collect_always = collect_always;
    r.rc = pyexec_str(src, strlen(src), 0, &result);
    r.reached = fail_at >= 0 && gc_debug_fail_countdown < 0;
    gc_debug_fail_countdown = -1;
    gc_debug_collect_always = false;
    r.out = testing::internal::GetCapturedStdout();
    r.memory_error = r.rc != 0 && result.exception != PX_OBJ_NULL
        && px_obj_is_type(result.exception, &px_type_MemoryError);
    r.clean = PX_STATE_THREAD(nlr_top) == nullptr && px_pystack_usage() == 0;
    // The heap must be consistent: a full collection walks every live
    // object, and fresh allocations must still be served and usable.
    gc_collect();
    for (int i = 0; i < 8; i++) {
        void *p = gc_alloc(64, 0);
        if (p != nullptr) {
            memset(p, 0xa5, 64);
        }
    }
    gc_collect();
    gc_deinit();
    return r;
}

size_t count_lines(const std::string &s) {
    size_t n = 0;
    for (char c : s) {
        n += c == '\n';
    }
    return n;
}

std::string without_line(std::string s, const char *line) {
    if (line == nullptr) {
        return s;
    }
    size_t n = strlen(line);
    for (size_t at; (at = s.find(line)) != std::string::npos;) {
        s.erase(at, n);
    }
    return s;
}

// stride > 1 fails only every stride-th allocation (for the slow runs that
// also collect before every allocation).
void check_every_failure(const snippet &snip, int stride = 1, bool collect_always = false) {
    const char *name = snip.name;
    const char *src = snip.src;
    bool degrades = snip.degrades;
    run_result normal = run_snippet(src, -1, collect_always);
    ASSERT_EQ(normal.rc, 0) << name << " failed without injected failures:\n" << normal.out;
    ASSERT_FALSE(normal.out.empty()) << name;
    int fail_at = 0;
    for (;; fail_at += stride) {
        ASSERT_LT(fail_at, 100000) << name << " never ran to the end";
        run_result r = run_snippet(src, fail_at, collect_always);
        EXPECT_TRUE(r.clean) << name << " left state pushed at failure " << fail_at;
        if (!r.reached) {
            EXPECT_EQ(r.rc, 0) << name << " at " << fail_at;
            EXPECT_EQ(r.out, normal.out) << name << " at " << fail_at;
            break;
        }
        if (r.rc == 0) {
            // The snippet recovered from the failure on its own (an
            // allocation retried smaller).  An exception whose argument
            // tuple could not be allocated is still raised and caught, only
            // with empty arguments: the program flow, and so the number of
            // lines printed, stays the same.
            if (degrades) {
                EXPECT_EQ(count_lines(r.out), count_lines(normal.out)) << name << " at " << fail_at << ":\n" << r.out;
            } else {
                EXPECT_EQ(r.out, normal.out) << name << " at " << fail_at;
            }
            continue;
        }
        EXPECT_TRUE(r.memory_error) << name << " at failure " << fail_at << " ended with:\n" << r.out;
        size_t tb = r.out.find("Traceback (most recent call last):\n");
        if (tb == std::string::npos) {
            // no room for a traceback: the exception line alone
            tb = r.out.find("MemoryError");
        }
        ASSERT_NE(tb, std::string::npos) << name << " at " << fail_at << ":\n" << r.out;
        std::string before = without_line(r.out.substr(0, tb), snip.cleanup_line);
        std::string expected = without_line(normal.out, snip.cleanup_line);
        EXPECT_EQ(expected.compare(0, before.size(), before), 0)
            << name << " at failure " << fail_at << " printed before the error:\n" << r.out.substr(0, tb);
        EXPECT_NE(r.out.find("MemoryError", tb), std::string::npos) << name << " at " << fail_at;
        if (::testing::Test::HasFailure()) {
            break;  // one report per snippet is enough to find the fault
        }
    }
    EXPECT_GT(fail_at / stride, collect_always ? 2 : 10) << name << " allocates too little to test anything";
    printf("%s: %d allocations failed in turn%s\n", name, fail_at / stride,
        collect_always ? ", collecting at every allocation" : "");
}

const snippet snippets[] = {
    {"containers",
     "l = [i * i for i in range(40)]\n"
     "l.extend(range(5))\n"
     "l.insert(0, -1)\n"
     "l.sort(reverse=True)\n"
     "print(l[:6], len(l), l[-3:])\n"
     "t = tuple(l[::7])\n"
     "print(t, t + (1, 2), t * 2 == t + t)\n"
     "d = {}\n"
     "for i in range(30):\n"
     "    d['k%d' % i] = [i] * (i % 4)\n"
     "d.update({'a': 1}, b=2)\n"
     "print(len(d), d['k7'], sorted(d)[:4], d.pop('a'), d.get('zz', 'none'))\n"
     "s = set(range(20)) | {100, 200}\n"
     "s -= {1, 2, 3}\n"
     "print(sorted(s)[:5], len(s), 5 in s, frozenset([1, 2]) <= frozenset([1, 2, 3]))\n"
     "print({k: v for k, v in zip('abc', range(3))}, list(enumerate('xy')))\n"
     "b = bytearray(b'abc'); b += b'def'; b[0] = 65\n"
     "print(b, bytes(b[1:4]), list(reversed(l[:4])))\n", false},
    {"strings",
     "s = 'The quick brown fox jumps over the lazy dog'\n"
     "w = s.split()\n"
     "print(w, '-'.join(w), s.upper(), s.replace('o', '0'))\n"
     "print(s.find('fox'), s.count('o'), s.startswith('The'), s[4:9], s[-8:])\n"
     "print('%s|%5d|%-6.2f|%x|%r' % ('a', 42, 3.25, 255, 'q'))\n"
     "print('{} {:>8} {:08.3f} {!r} {name}'.format(1, 'right', 2.5, 'x', name='n'))\n"
     "v = 7\n"
     "print(f'v={v} {v * 2:04d} {s[:3]!r} {[v, v]}')\n"
     "e = 'h\\u00e9llo w\\u00f6rld'.encode('utf-8')\n"
     "print(e, e.decode(), len(e), str(e, 'utf-8').lower())\n"
     "print(repr('tab\\tquote\\'' * 3), 'a,b,,c'.split(','), ' pad '.strip(), 'x'.center(9))\n"
     "print(str(12345678901234567890 * 98765432109876543210), hex(2 ** 70), int('1' * 30) // 7)\n"
     "print(1.5e10, 1 / 3, float('2.5') * 4, round(2.675, 2), divmod(17, 5))\n", false},
    {"classes",
     "class Shape:\n"
     "    count = 0\n"
     "    def __init__(self, name):\n"
     "        self.name = name\n"
     "        Shape.count += 1\n"
     "    def area(self):\n"
     "        return 0\n"
     "    def __repr__(self):\n"
     "        return '%s(%s, %s)' % (type(self).__name__, self.name, self.area())\n"
     "class Rect(Shape):\n"
     "    def __init__(self, w, h):\n"
     "        super().__init__('rect')\n"
     "        self.w, self.h = w, h\n"
     "    def area(self):\n"
     "        return self.w * self.h\n"
     "    @property\n"
     "    def wide(self):\n"
     "        return self.w > self.h\n"
     "class Square(Rect):\n"
     "    def __init__(self, s):\n"
     "        super().__init__(s, s)\n"
     "    def __eq__(self, other):\n"
     "        return isinstance(other, Square) and other.w == self.w\n"
     "    __hash__ = None\n"
     "shapes = [Rect(2, 3), Square(4), Shape('dot'), Rect(5, 1)]\n"
     "print(shapes, Shape.count, [s.area() for s in shapes])\n"
     "print(shapes[0].wide, shapes[3].wide, Square(4) == shapes[1], isinstance(shapes[1], Shape))\n"
     "print(sorted(shapes, key=lambda s: s.area()), getattr(shapes[0], 'nope', 'default'))\n"
     "class Slots:\n"
     "    def __getattr__(self, name):\n"
     "        return name * 2\n"
     "print(Slots().abc, hasattr(Slots(), 'x'), type(Square).__name__)\n", false},
    {"exceptions",
     "class AppError(Exception):\n"
     "    def __init__(self, code, msg):\n"
     "        super().__init__(msg)\n"
     "        self.code = code\n"
     "def risky(n):\n"
     "    if n % 3 == 0:\n"
     "        raise AppError(n, 'bad %d' % n)\n"
     "    if n % 3 == 1:\n"
     "        return {}['missing%d' % n]\n"
     "    return n\n"
     "log = []\n"
     "for i in range(12):\n"
     "    try:\n"
     "        log.append(risky(i))\n"
     "    except AppError as e:\n"
     "        log.append((e.code, str(e)))\n"
     "    except KeyError as e:\n"
     "        log.append(repr(e))\n"
     "    finally:\n"
     "        log.append('f')\n"
     "print(log)\n"
     "try:\n"
     "    try:\n"
     "        1 / 0\n"
     "    except ZeroDivisionError as e:\n"
     "        raise ValueError('wrapped') from e\n"
     "except ValueError as e:\n"
     "    print(type(e).__name__, e, type(e.__cause__).__name__, e.args)\n"
     "def deep(n):\n"
     "    if n == 0:\n"
     "        raise IndexError('bottom')\n"
     "    return deep(n - 1)\n"
     "try:\n"
     "    deep(15)\n"
     "except IndexError as e:\n"
     "    print('caught', e)\n"
     "with_ctx = []\n"
     "class Ctx:\n"
     "    def __enter__(self):\n"
     "        with_ctx.append('in')\n"
     "        return self\n"
     "    def __exit__(self, *a):\n"
     "        with_ctx.append(a[0].__name__ if a[0] else None)\n"
     "        return True\n"
     "with Ctx():\n"
     "    raise TypeError('suppressed')\n"
     "print(with_ctx)\n", true},
    {"generators",
     "def gen(n):\n"
     "    for i in range(n):\n"
     "        yield i * 2\n"
     "def chain(*its):\n"
     "    for it in its:\n"
     "        yield from it\n"
     "def counter():\n"
     "    total = 0\n"
     "    while True:\n"
     "        x = yield total\n"
     "        if x is None:\n"
     "            return total\n"
     "        total += x\n"
     "print(list(gen(8)), sum(x for x in gen(20) if x % 3), list(chain(gen(3), 'ab', [9])))\n"
     "c = counter(); next(c)\n"
     "print([c.send(v) for v in (1, 2, 3)])\n"
     "try:\n"
     "    c.send(None)\n"
     "except StopIteration as e:\n"
     "    print('returned', e.value)\n"
     "def make_adders():\n"
     "    return [lambda x, k=k: x + k for k in range(4)]\n"
     "def outer():\n"
     "    n = 0\n"
     "    def inc():\n"
     "        nonlocal n\n"
     "        n += 1\n"
     "        return n\n"
     "    return inc\n"
     "inc = outer(); inc(); inc()\n"
     "print([f(10) for f in make_adders()], inc(), list(map(str, filter(None, [0, 1, 2]))))\n"
     "g = gen(5); next(g); g.close()\n"
     "print(list(g), dict(zip(gen(3), 'xyz')), max(gen(6)), sorted(gen(4), reverse=True))\n", true},
    {"modules",
     "import gc, sys\n"
     "import math as m\n"
     "from math import sqrt, pi\n"
     "print(m.floor(2.5), sqrt(16.0), pi > 3, type(sys.path).__name__)\n"
     "print(__name__, sys.implementation.name == sys.implementation.name, gc.isenabled())\n"
     "ns = {}\n"
     "exec('def f(a, b=2):\\n    return a * b\\nr = f(21)', ns)\n"
     "print(ns['r'], eval('[x + 1 for x in range(3)]'), compile('1+1', 'e', 'eval') is not None)\n", false},
    {"growth",
     // tables and arrays that grow, rehash and shrink while filling
     "d = {}\n"
     "for i in range(70):\n"
     "    d[i] = str(i)\n"
     "    d['s%d' % i] = i\n"
     "for i in range(0, 70, 2):\n"
     "    del d[i]\n"
     "s = set()\n"
     "for i in range(80):\n"
     "    s.add(i * 7 % 97)\n"
     "    s.add((i, 'x'))\n"
     "s.discard(3)\n"
     "l = []\n"
     "for i in range(100):\n"
     "    l.append(i)\n"
     "    l[i // 2:i // 2] = [i]\n"
     "del l[10:60]\n"
     "parts = ','.join([str(x) for x in l])\n"
     "print(len(d), d[1], d['s69'], len(s), len(l), len(parts), parts[:20], hash(tuple(l)) == hash(tuple(l)))\n"
     "b = bytearray()\n"
     "for i in range(100):\n"
     "    b.append(i % 256)\n"
     "b.extend(bytes(range(50)))\n"
     "w = 'ab' * 100 + 'c'\n"
     "w2 = w.replace('ab', 'xyz').upper()\n"
     "print(len(b), b[-3:], len(w2), w2[-5:], w2.split('Z')[:3], sorted(str(k) for k in d)[:3])\n"
     "big = 1\n"
     "for i in range(1, 40):\n"
     "    big *= i\n"
     "print(big, big // 3 ** 20, str(big)[::1][:10], -big % 1000003, big.to_bytes(24, 'big')[:4])\n", false},
    {"bigints",
     // long enough for split multiplication, heap scratch in the long
     // division and several passes of the text conversion
     "a = 3 ** 2000\n"
     "b = 7 ** 900 + 1\n"
     "q, r = divmod(a * b + 12345, b)\n"
     "s = str(a * a)\n"
     "print(q == a, r, (a * a) % b % 1000003, len(s), s[:8], int(s[:60]) // 7, (-a >> 100) & 0xffff)\n"
     "print((a | -b) % 997, (a ^ b) >> 3000, ~b % 13, a.to_bytes(400, 'little')[:3], int.from_bytes(s[:50].encode(), 'big') % 101)\n", false},
    {"recovery",
     // Each operation that fails is abandoned and the program goes on with
     // the same objects: they must be whole (as before the operation or as
     // after it), so the invariants printed at the end always hold.
     "def guard(f, *a):\n"
     "    try:\n"
     "        f(*a)\n"
     "    except MemoryError:\n"
     "        pass\n"
     "d = {}\n"
     "s = set()\n"
     "l = []\n"
     "def fill(i):\n"
     "    d['k%d' % i] = [i]\n"
     "    s.add('v%d' % i)\n"
     "    l.append(str(i))\n"
     "for i in range(60):\n"
     "    guard(fill, i)\n"
     "guard(l.sort)\n"
     "guard(l.extend, [str(i) for i in range(60, 80)])\n"
     "guard(l.insert, 0, 'first')\n"
     "guard(d.update, {('t', i): i for i in range(10)})\n"
     "guard(s.update, ['w%d' % i for i in range(10)])\n"
     "def grow_str():\n"
     "    global text\n"
     "    text = text + '-'.join(l[:20])\n"
     "text = ''\n"
     "guard(grow_str)\n"
     "keys_ok = all(d[k] == [int(k[1:])] for k in d if isinstance(k, str))\n"
     "pairs_ok = all(d[k] == k[1] for k in d if isinstance(k, tuple))\n"
     "print(keys_ok, pairs_ok, len(list(d)) == len(d), len(d) <= 70)\n"
     "print(all(x in s for x in list(s)), len(s) <= 70, all(isinstance(x, str) for x in l), len(l) <= 81)\n"
     "print(text == '' or text.count('-') == 19, [k for k in list(d) if k not in d])\n", false},
    {"unwinding",
     // errors raised while loops, calls, generators and with blocks are live
     "class C:\n"
     "    def __enter__(self):\n"
     "        return self\n"
     "    def __exit__(self, t, v, tb):\n"
     "        return False\n"
     "def gen():\n"
     "    try:\n"
     "        for i in range(10):\n"
     "            yield [i] * i\n"
     "    finally:\n"
     "        print('gen closed')\n"
     "def work(n):\n"
     "    out = []\n"
     "    with C():\n"
     "        for chunk in gen():\n"
     "            for x in chunk:\n"
     "                out.append({'v': x, 'n': n})\n"
     "            if len(out) > 20:\n"
     "                break\n"
     "    return out\n"
     "r = [work(n) for n in range(3)]\n"
     "print(len(r), [len(x) for x in r], r[2][-1])\n"
     "def kw(a, *args, b=2, **kw):\n"
     "    return (a, args, b, sorted(kw.items()))\n"
     "print(kw(1), kw(1, 2, 3, b=4, c=5, d=6), kw(*[1, 2], **{'e': 7}))\n"
     "try:\n"
     "    for x in gen():\n"
     "        if x:\n"
     "            raise KeyError('stop')\n"
     "except KeyError:\n"
     "    print('stopped')\n", false, "gen closed\n"},
};

class Oom : public ::testing::TestWithParam<snippet> {
protected:
    void TearDown() override {
        gc_debug_fail_countdown = -1;
        gc_debug_collect_always = false;
    }
};

TEST_P(Oom, EveryFailedAllocationEndsInMemoryError) {
    check_every_failure(GetParam());
}

// The same with a full collection before every allocation, so a pointer
// that only a half-finished operation holds is freed at once and the rest
// of the run trips over it.
TEST_P(Oom, FailuresWhileCollectingAtEveryAllocation) {
    check_every_failure(GetParam(), 11, true);
}

INSTANTIATE_TEST_SUITE_P(Snippets, Oom, ::testing::ValuesIn(snippets),
    [](const ::testing::TestParamInfo<snippet> &info) { return std::string(info.param.name); });

}  // namespace
