# String building and methods.
parts = []
for i in range(20000):
    parts.append(str(i))
s = ",".join(parts)
words = s.split(",")
up = s.replace("1", "one").upper()
print(len(s), len(words), up.count("ONE"), s.find("19999"))
