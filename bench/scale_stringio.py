# Scaling: a 10**6-character string built one character at a time with StringIO.
import io
buf = io.StringIO()
for i in range(1000000):
    buf.write("abcdefghij"[i % 10])
s = buf.getvalue()
print(len(s), s[:12], s.count("j"))
