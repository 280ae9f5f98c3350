# Wide padded fields come out whole (the buffer they are built in keeps
# growing across the padding).
for n in (1, 17, 1000, 30000):
    s = "%*d" % (n, -1)
    print(n, len(s), s[-2:], s.count(" "))
    s = "%-*d|" % (n, 5)
    print(len(s), s[:1], s[-2:])
    s = None
    print(len("{:>{}}".format("ab", n)), len(f"{7:0{n}d}"), len(b"%*d" % (n, 3)))
