# Helper module of frames_across_calls.py: functions that run in this
# module's globals while called from another module.
SCALE = 100


def scaled(x):
    return x * SCALE


def call_back(fn, x):
    # fn runs in its own module's globals, then this one's are back
    return (fn(x), SCALE)


def fail(x):
    if x > 1:
        return fail(x - 1)
    raise KeyError(SCALE)
