# Exceptions raised and caught in a loop.
def check(i):
    if i % 3 == 0:
        raise ValueError(i)
    return i


n = 0
for i in range(20000):
    try:
        n += check(i)
    except ValueError as e:
        n -= 1
    finally:
        n += 1
print(n)
