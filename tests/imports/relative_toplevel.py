# A relative import in a top-level module has no package to resolve against.
try:
    from . import anything
except ImportError:
    print("ImportError")
