# pend_throw: an exception stored in a suspended generator is thrown in at
# its next resumption of any kind; the previous pending value is returned.

def g():
    while True:
        try:
            yield "value"
        except ValueError as e:
            yield "caught " + str(e)

gen = g()
print(next(gen))
print(gen.pend_throw(ValueError("later")))
print(next(gen))
print(next(gen))

# replacing a pending exception returns the earlier one
gen.pend_throw(KeyError("first"))
prev = gen.pend_throw(ValueError("second"))
print(type(prev).__name__)
print(next(gen))

# an uncaught pending exception ends the generator
def plain():
    yield 1
    yield 2
p = plain()
next(p)
p.pend_throw(IndexError("stop"))
try:
    next(p)
except IndexError as e:
    print("raised", e)
print(list(p))

# pend_throw on a running generator
def selfpend():
    yield me.pend_throw(ValueError())
me = selfpend()
try:
    next(me)
except ValueError:
    print("running: ValueError")
