# Integer arithmetic in a tight loop.
total = 0
i = 0
while i < 300000:
    total = (total + i * 7 - (i >> 2)) % 1000003
    i += 1
print(total)
