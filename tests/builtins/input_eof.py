# input() at the end of the console input raises EOFError.
try:
    input("prompt> ")
except EOFError:
    print("\nEOFError")
