# import: modules beside the script, packages, relative imports, sys.modules.
import sys
import _imp_mod
print(_imp_mod.value, _imp_mod.double(21))
import _imp_mod as again
print(again is _imp_mod, "_imp_mod" in sys.modules)
from _imp_mod import double, value
print(double(value))
import _imp_pkg
print(_imp_pkg.pkg_value)
import _imp_pkg.sub
print(_imp_pkg.sub.sub_value, _imp_pkg.sub.from_parent)
from _imp_pkg import sub as s2
print(s2 is _imp_pkg.sub)
from _imp_pkg.sub import sub_value
print(sub_value)
from _imp_pkg import lazy
print(lazy.lazy_value)
try:
    import _imp_nonexistent
except ImportError:
    print("ImportError")
try:
    from _imp_mod import missing_name
except ImportError:
    print("ImportError from")
for attempt in range(2):
    try:
        import _imp_raises
    except ZeroDivisionError:
        print("ZeroDivisionError", attempt, "_imp_raises" in sys.modules)
