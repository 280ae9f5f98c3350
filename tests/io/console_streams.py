# The console streams: sys.stdout.write counts characters, sys.stderr is a
# separate stream, and standard input at its end reads as empty (input()
# raises EOFError).  The harness runs scripts with no input.
import sys

print(sys.stdout.write("abc\n"))
sys.stdout.write("no newline")
sys.stdout.write("\n")
print(sys.stderr.write("to stderr\n"))
print(sys.stdout.flush())
print(repr(sys.stdin.read()))
print(repr(sys.stdin.readline()))
try:
    input("prompt> ")
except EOFError:
    print("EOFError")
