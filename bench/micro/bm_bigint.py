# Big-integer arithmetic: factorial and powers.
def fact(n):
    r = 1
    for i in range(2, n + 1):
        r *= i
    return r

f = fact(300)
p = 3 ** 400
print(len(str(f)), (f // p) % 1000007, (f * p + 12345) % 999983)
