# A mixed program: iterators over a linked list, generator pipelines,
# decorators with retry and chaining, a list subclass, a generator state
# machine, and continue/break through nested finally clauses.
class Node:
    def __init__(self, val, nxt=None):
        self.val, self.nxt = val, nxt
    def __iter__(self):
        n = self
        while n is not None:
            yield n.val
            n = n.nxt
    def __len__(self):
        return sum(1 for _ in self)
    def __repr__(self):
        return "Node(" + ", ".join(str(v) for v in self) + ")"
lst = None
for v in reversed(range(5)):
    lst = Node(v, lst)
print(lst, len(lst), list(lst), 3 in lst, max(lst))
def pipeline(src):
    evens = (x for x in src if x % 2 == 0)
    squares = (x * x for x in evens)
    return list(squares)
print(pipeline(range(20)))
def retry(times):
    def deco(fn):
        def wrapper(*a, **k):
            for i in range(times):
                try:
                    return fn(*a, **k)
                except ValueError as e:
                    last = e
                    continue
                finally:
                    pass
            raise RuntimeError("gave up") from last
        return wrapper
    return deco
calls = []
@retry(3)
def flaky(x):
    calls.append(x)
    if len(calls) < 3:
        raise ValueError("bad")
    return x * 10
print(flaky(4), calls)
@retry(2)
def always():
    raise ValueError("no")
try:
    always()
except RuntimeError as e:
    print(e, type(e.__cause__).__name__)
class Stack(list):
    def push(self, v): self.append(v)
    def peek(self): return self[-1]
s = Stack()
for i in range(4): s.push(i)
print(s.peek(), s.pop(), s, len(s), s == [0, 1, 2], isinstance(s, list))
d = {}
for word in "the quick brown the lazy the quick".split():
    d[word] = d.get(word, 0) + 1
print(sorted(d.items(), key=lambda kv: (-kv[1], kv[0])))
matrix = [[i * j for j in range(3)] for i in range(3)]
print(matrix, [row[1] for row in matrix], list(zip(*matrix)))
def gen_state():
    state = "idle"
    while True:
        cmd = yield state
        if cmd == "go": state = "running"
        elif cmd == "stop": state = "idle"
        elif cmd == "quit": return "bye"
m = gen_state()
print(next(m), m.send("go"), m.send("stop"))
try:
    m.send("quit")
except StopIteration as e:
    print(e.value)
x = 0
try:
    for i in range(10):
        try:
            if i == 3:
                raise KeyError(i)
        except KeyError:
            x += 100
            continue
        finally:
            x += 1
        if i == 6:
            break
finally:
    x += 1000
print(x)
print("%5.2f|%-4s|%04d" % (3.14159, "ab", 42), "{:>6}".format("r"), "{0}{1}{0}".format("a", "b"))
