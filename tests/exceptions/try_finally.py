# try/except/finally unwinding: returns, breaks and continues through
# finally clauses, re-raising, and handlers of nested blocks.

def ret_in_try():
    log = []
    try:
        log.append("try")
        return log
    finally:
        log.append("finally")

def ret_replaced():
    try:
        return 1
    finally:
        return 2

def break_discards():
    for i in range(3):
        try:
            raise ValueError(i)
        finally:
            break
    return "discarded", i

def continue_in_finally():
    out = []
    for i in range(4):
        try:
            if i % 2:
                continue
            out.append(i)
        finally:
            out.append("f%d" % i)
    return out

def nested_finally():
    log = []
    def inner():
        try:
            try:
                return "value"
            finally:
                log.append("inner")
        finally:
            log.append("outer")
    return inner(), log

def loop_return():
    for x in [1, 2, 3]:
        for y in "ab":
            try:
                if x == 2 and y == "b":
                    return (x, y)
            finally:
                pass

def except_order():
    out = []
    for exc in (KeyError, IndexError, ZeroDivisionError, ValueError):
        try:
            try:
                raise exc("x")
            except (KeyError, IndexError) as e:
                out.append("lookup:" + type(e).__name__)
            except ArithmeticError:
                out.append("arith")
        except Exception as e:
            out.append("outer:" + type(e).__name__)
    return out

def reraise():
    try:
        try:
            1 / 0
        except ZeroDivisionError:
            raise
    except ZeroDivisionError as e:
        return "reraised " + type(e).__name__

def bare_raise_outside():
    try:
        raise
    except RuntimeError:
        return "RuntimeError"

def exc_var_cleared():
    try:
        raise ValueError
    except ValueError as e:
        pass
    try:
        e
    except NameError:
        return "unbound after except"
    return "still bound"

def finally_reraises():
    log = []
    try:
        try:
            raise KeyError("k")
        finally:
            log.append("cleanup")
    except KeyError:
        log.append("caught")
    return log

def while_else():
    n = 0
    while n < 3:
        n += 1
    else:
        n += 10
    for i in []:
        pass
    else:
        n += 100
    return n

def stop_in_body():
    # a StopIteration raised by next() in a loop body is not the loop's end
    try:
        for i in [1, 2]:
            next(iter([]))
    except StopIteration:
        return "propagated"
    return "swallowed"

for fn in (ret_in_try, ret_replaced, break_discards, continue_in_finally, nested_finally,
           loop_return, except_order, reraise, bare_raise_outside, exc_var_cleared,
           finally_reraises, while_else, stop_in_body):
    print(fn.__name__, fn())
