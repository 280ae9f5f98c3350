# Storing into builtins affects name lookup everywhere.
import builtins
seen = []
orig = print


def my_print(*args):
    seen.append(args)


builtins.print = my_print
print("captured")
builtins.print = orig
print(seen)
