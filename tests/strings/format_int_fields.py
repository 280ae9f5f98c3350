# Integer fields across sign, fill, alignment and width options, for small
# ints, bools and ints beyond the small range, through both % and format().

values = [0, 7, -7, 42, -42, 123456, -123456, 2**40, -(2**40), True, False, 1073741823, -1073741824]

for fmt in ["", "5", "<5", ">6", "^7", "=6", "+", "-", " ", "+06", "=+8", " 05", "08", "<08", "^+9", "*^9", "x>4", "d", "+d", "3d"]:
    print(repr(fmt), [format(v, fmt) for v in values])

for tmpl in ["%d", "%5d|", "%-5d|", "%05d", "%+d", "% d", "%+05d", "% 6d", "%-+6d|", "%i", "%u", "%3i"]:
    print(repr(tmpl), [tmpl % v for v in values])

print("{}:{:>8}:{:<4}|{:^5}|{:+}".format(1, -2, 3, -4, 5), "%s=%05d,%d" % ("k", -3, 99))

edges = [0, 1, 9, 10, 11, 99, 100, 101, 999, 1000, 65535, 99999, 100000, 1073741823, -1073741824]
for k in range(10):
    edges += [10**k - 1, 10**k, 10**k + 1, -(10**k), 2**(3 * k)]
print([str(v) for v in edges])
print(["%d" % v for v in edges] == [str(v) for v in edges], ["{}".format(v) for v in edges] == [str(v) for v in edges])
print(["%07d|%-7d|%+d" % (v, v, v) for v in edges[:20]])
