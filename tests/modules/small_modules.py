# rainbowio, warnings and getpass.
import rainbowio
print(hex(rainbowio.colorwheel(0)), hex(rainbowio.colorwheel(85)), hex(rainbowio.colorwheel(170)))
print(rainbowio.colorwheel(256) == rainbowio.colorwheel(0), hex(rainbowio.colorwheel(42)), hex(rainbowio.colorwheel(-1)))
import warnings
warnings.warn("plain")


class MyWarning(Warning):
    pass


warnings.warn("custom", MyWarning)
try:
    warnings.warn("bad", ValueError)
except TypeError as e:
    print("TypeError", e)
warnings.simplefilter("ignore")
warnings.warn("hidden")
warnings.simplefilter("error")
try:
    warnings.warn("raised", MyWarning)
except MyWarning as e:
    print("raised", e)
try:
    warnings.simplefilter("sometimes")
except ValueError:
    print("ValueError")
warnings.simplefilter("always")
