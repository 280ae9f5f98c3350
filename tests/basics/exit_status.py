# SystemExit and exceptions caught by the program itself; output order.
import sys

def check(f):
    try:
        f()
    except SystemExit as e:
        print("SystemExit", e.args)
    except Exception as e:
        print(type(e).__name__)

check(lambda: sys.exit())
check(lambda: sys.exit(3))
check(lambda: sys.exit("bye"))
check(lambda: 1 // 0)
check(lambda: [][1])
print(sys.argv[0].endswith("exit_status.py"), len(sys.argv))
