# for loops over range() run as counters: the same values, the loop
# variable after the loop, break/continue/else, an end evaluated once,
# negative steps, and the general loop for other argument forms.
calls = []
def end(n):
    calls.append(n)
    return n
out = []
for i in range(end(4)):
    out.append(i)
print(out, i, calls)
for i in range(10, 0, -3):
    out.append(i)
print(out, i)
for i in range(5):
    if i == 1:
        continue
    if i == 3:
        break
    out.append(i * 100)
else:
    out.append("no else after break")
print(out, i)
for j in range(0):
    print("never")
else:
    print("else of an empty range")
try:
    j
except NameError:
    print("j unbound")
for k in range(2, 4):
    for m in range(k):
        pass
    else:
        out.append((k, m))
print(out[-2:])
r = (1, 7, 2)
print([n for n in range(*r)], list(range(3, 0, -1)))
try:
    for n in range(0, 10, 0):
        pass
except ValueError:
    print("zero step ValueError")
big = 2 ** 40
for n in range(big, big + 2):
    out.append(n)
print(out[-2:])
