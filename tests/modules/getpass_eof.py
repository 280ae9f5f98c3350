# getpass writes its prompt to the given stream; at the end of the console
# input it raises EOFError.
import getpass
import io
out = io.StringIO()
try:
    getpass.getpass("PIN: ", out)
except EOFError:
    print("EOFError", repr(out.getvalue()))
