# A first program for the board: greet, then do a little of everything a
# maker's script does — lists, a dictionary, a function, a loop and a file.

def bar(value, width=20):
    filled = round(value * width)
    return "[" + "#" * filled + "." * (width - filled) + "]"

print("Hello from Zorvant!")

readings = {"temperature": 0.62, "light": 0.25, "humidity": 0.9}
for name in sorted(readings):
    print("{:12} {} {:3d}%".format(name, bar(readings[name]), round(readings[name] * 100)))

squares = [n * n for n in range(1, 11)]
print("squares:", squares)
print("sum of squares:", sum(squares))

with open("hello_log.txt", "w") as log:
    log.write("readings: %d\n" % len(readings))
with open("hello_log.txt") as log:
    print("log says:", log.read().strip())

try:
    import os
    os.remove("hello_log.txt")
except (ImportError, OSError):
    pass
print("Bye!")
