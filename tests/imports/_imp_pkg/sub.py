from . import lazy
from .lazy import lazy_value
sub_value = "sub"
from_parent = lazy_value + "!"
