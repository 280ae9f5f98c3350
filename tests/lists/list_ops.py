# Lists: storage, slicing, methods, operators and comparisons.

def attempt(text, fn):
    try:
        print(text, "->", fn())
    except Exception as e:
        print(text, "->", type(e).__name__)


def mutate(fn):
    # run fn on a fresh list and show the list afterwards
    def run():
        a = [1, 2, 3, 4, 5]
        r = fn(a)
        return a if r is None else (r, a)
    return run


def del_1_3(a):
    del a[1:3]


def ins_at_1(a):
    a[1:1] = [7, 8]


def assign_self(a):
    a[0:1] = a


def assign_all_self(a):
    a[:] = a


def assign_empty(a):
    a[1:4] = ()


def assign_tail(a):
    a[2:] = (9,)


def assign_int(a):
    a[1:2] = 5


def store_and_delete(a):
    a[-1] = 'z'
    del a[0]


def iadd_tuple(a):
    a += (9,)
    return a


def imul(a):
    a *= 2


attempt("repr", lambda: (repr([]), repr([1, 'a', None, [2]]), str([1.5, (1,)])))
attempt("reverse slice", lambda: [1, 2, 3][::-1])
attempt("step slices", lambda: ([1, 2, 3, 4, 5][::2], [1, 2, 3, 4, 5][4:0:-2], [1, 2, 3][5:], [1, 2, 3][-100:100]))
attempt("slice step 0", lambda: [1, 2][::0])
attempt("del a[1:3]", mutate(del_1_3))
attempt("a[1:1] = [7, 8]", mutate(ins_at_1))
attempt("a[0:1] = a", mutate(assign_self))
attempt("a[:] = a", mutate(assign_all_self))
attempt("a[1:4] = ()", mutate(assign_empty))
attempt("a[2:] = (9,)", mutate(assign_tail))
attempt("a[1:2] = 5", mutate(assign_int))
attempt("index", lambda: ([1, 2, 1, 2].index(2), [1, 2, 1, 2].index(2, 2), [1, 2, 1, 2].index(1, -2)))
attempt("index absent", lambda: [1, 2].index(3))
attempt("index outside range", lambda: [1, 2, 1, 2].index(2, 2, 3))
attempt("count", lambda: ([1, 2, 1, 2, 1].count(1), [].count(0), [[1], [1]].count([1])))
attempt("insert", mutate(lambda a: (a.insert(-100, 'f'), a.insert(100, 'e'), a.insert(-1, 'x'), a.insert(2, 'm')) and None))
attempt("pop", mutate(lambda a: (a.pop(), a.pop(0), a.pop(-2))))
attempt("pop empty", lambda: [].pop())
attempt("pop out of range", lambda: [1].pop(5))
attempt("remove", mutate(lambda a: a.remove(3)))
attempt("remove absent", lambda: [1].remove(2))
attempt("clear and copy", mutate(lambda a: (a.copy(), a.clear())))
attempt("extend", mutate(lambda a: (a.extend(range(3)), a.extend((7,)), a.extend(a)) and None))
attempt("reverse", mutate(lambda a: a.reverse()))
attempt("index errors", lambda: [1][1])
attempt("negative index", lambda: ([1, 2][-1], [1, 2][-2]))
attempt("empty [-1]", lambda: [][-1])
text_index = 'a'
attempt("non-int index", lambda: [1][text_index])
attempt("index beyond a small int", lambda: [1][2 ** 31 - 1])
attempt("store and delete", mutate(store_and_delete))
attempt("concat", lambda: ([1] + [2, 3], [] + []))
attempt("concat tuple", lambda: [1] + (2,))
attempt("+= tuple", mutate(iadd_tuple))
attempt("repeat", lambda: ([1, 2] * 2, [1] * -1, 3 * [0], [] * 5, [1] * 0))
attempt("*=", mutate(imul))
attempt("comparisons", lambda: ([1, 2] < [1, 2, 3], [1, 2] == (1, 2), [2] > [1, 5], [1, 2] <= [1, 2], [] < [0], [1, [2]] == [1, [2]]))
attempt("compare with tuple", lambda: [1] < (1,))
attempt("truth and len", lambda: (bool([]), bool([0]), len([1, 2, 3])))
attempt("list()", lambda: (list(), list(range(4)), list("ab"), list((1, 2)), list({1: 2})))
attempt("unhashable", lambda: hash([]))
attempt("nested equality", lambda: [[1, [2, [3]]]] == [[1, [2, [3]]]])
a = []
a.append(a)
attempt("self-containing repr", lambda: len(a))
b = []
b.append(b)
try:
    print("self-containing equality ->", a == b)
except RuntimeError:
    # the native stack limit, not a crash
    print("self-containing equality -> RuntimeError")
attempt("identity shortcut", lambda: a == a)
