"""bitmapfilter against models written from the filters' fixed-point
rules, with masks, and the argument errors; extreme parameters clamp."""
import random

import gfxlib

rng = random.Random(21)
W, H = 9, 7
PIX = [rng.randrange(0x10000) for _ in range(W * H)]
MASK = [1 if rng.random() < 0.2 else 0 for _ in range(W * H)]


def sw(p):
    return ((p & 255) << 8) | (p >> 8)


def ch(v):
    return v >> 11, (v >> 5) & 63, v & 31


def e8(v):
    r, g, b = ch(v)
    return (r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2)


def Y(v):
    r, g, b = e8(v)
    return (38 * r + 75 * g + 15 * b) >> 7


def rnd(x):
    return int(x + 0.5) if x >= 0 else -int(-x + 0.5)


def clampc(t, mx):
    return 0 if t < 0 else mx if t >= (mx + 1) << 16 else t >> 16


def m_morph(px, mask, kern, mul=None, add=0.0, threshold=False, offset=0, invert=False):
    import struct
    f = lambda x: struct.unpack("f", struct.pack("f", x))[0]
    n = int(len(kern) ** 0.5)
    k = (n - 1) // 2
    s = sum(kern)
    mul = f(1.0 / s) if mul is None and s else (1.0 if mul is None else mul)
    m, a = rnd(f(mul) * 65536), rnd(f(add) * 4128768)
    out = []
    for y in range(H):
        for x in range(W):
            old = sw(px[y * W + x])
            if mask and mask[y * W + x]:
                out.append(px[y * W + x])
                continue
            rs = gs = bs = 0
            for j in range(-k, k + 1):
                for i in range(-k, k + 1):
                    p = sw(px[min(max(y + j, 0), H - 1) * W + min(max(x + i, 0), W - 1)])
                    kv = kern[(j + k) * n + i + k]
                    r, g, b = ch(p)
                    rs, gs, bs = rs + kv * r, gs + kv * g, bs + kv * b
            v = clampc(a + m * rs, 31) << 11 | clampc(2 * a + m * gs, 63) << 5 | clampc(a + m * bs, 31)
            if threshold:
                v = 0xFFFF if ((Y(v) - offset) < Y(old)) != invert else 0
            out.append(sw(v))
    return out


def m_mix(px, mask, W12):
    sc = [65536, 32768, 65536, 2031585, 131072, 65536, 131072, 4128705, 65536, 32768, 65536, 2031585]
    w = [rnd(s * x) for s, x in zip(sc, W12)]
    out = []
    for i, p0 in enumerate(px):
        if mask and mask[i]:
            out.append(p0)
            continue
        c = ch(sw(p0))
        o = [w[4 * r] * c[0] + w[4 * r + 1] * c[1] + w[4 * r + 2] * c[2] + w[4 * r + 3] for r in range(3)]
        out.append(sw(clampc(o[0], 31) << 11 | clampc(o[1], 63) << 5 | clampc(o[2], 31)))
    return out


def m_solarize(px, mask, th):
    t = rnd(th * 256)
    out = []
    for i, p0 in enumerate(px):
        v = sw(p0)
        y = Y(v)
        if (mask and mask[i]) or y <= t:
            out.append(p0)
            continue
        yy = min(max(2 * t - y, 0), 255)
        R, G, B = e8(v)
        u = (64 * B - 43 * G - 21 * R) >> 7
        vv = (64 * R - 54 * G - 10 * B) >> 7
        r = min(max(yy + ((vv * 91881) >> 16), 0), 255)
        g = min(max(yy - ((u * 22554 + vv * 46802) >> 16), 0), 255)
        b = min(max(yy + ((u * 116130) >> 16), 0), 255)
        out.append(sw(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)))
    return out


def m_lookup(px, fr, fg, fb):
    r = [rnd(31 * fr(i / 31)) for i in range(32)]
    g = [rnd(63 * fg(i / 63)) for i in range(64)]
    b = [rnd(31 * fb(i / 31)) for i in range(32)]
    out = []
    for p0 in px:
        c = ch(sw(p0))
        out.append(sw((r[c[0]] << 11) | (g[c[1]] << 5) | b[c[2]]))
    return out


PAL = [rng.randrange(0x1000000) for _ in range(256)]


def m_false(px):
    t = [(((c >> 19) & 31) << 11) | (((c >> 10) & 63) << 5) | ((c >> 3) & 31) for c in PAL]
    return [sw(t[Y(sw(p))]) for p in px]


def m_blend(a, b, mask, fun):
    import struct
    f = lambda x: struct.unpack("f", struct.pack("f", x))[0]
    table = []
    for i in range(64):
        for j in range(64):
            z = f(fun(f(i * f(1 / 63)), f(j * f(1 / 63))))
            table.append(0 if z < 0 else 63 if z > 1 else rnd(z * 63))
    out = []
    for k in range(len(a)):
        if mask and mask[k]:
            out.append(a[k])
            continue
        s1, s2 = ch(sw(a[k])), ch(sw(b[k]))
        w1 = [(s1[0] << 1) | (s1[0] & 1), s1[1], (s1[2] << 1) | (s1[2] & 1)]
        w2 = [(s2[0] << 1) | (s2[0] & 1), s2[1], (s2[2] << 1) | (s2[2] & 1)]
        r, g, bb = table[64 * w1[0] + w2[0]] >> 1, table[64 * w1[1] + w2[1]], table[64 * w1[2] + w2[2]] >> 1
        out.append(sw((r << 11) | (g << 5) | bb))
    return out


def f32_blend(a, b):
    # the board's floats are single precision: round after every operation
    import struct
    f = lambda x: struct.unpack("f", struct.pack("f", x))[0]
    return f(f(a * f(0.7)) + f(b * f(0.3)))


PIX2 = [rng.randrange(0x10000) for _ in range(W * H)]
PROGRAM = """
import displayio, bitmapfilter
def bm(vals):
    b = displayio.Bitmap(%(W)d, %(H)d, 65536)
    for i, v in enumerate(vals):
        b[i] = v
    return b
def dump(b):
    print([b[i] for i in range(%(W)d * %(H)d)])
mask = displayio.Bitmap(%(W)d, %(H)d, 2)
for i, v in enumerate(%(MASK)r):
    mask[i] = v
dump(bitmapfilter.morph(bm(%(PIX)r), [1] * 9))
dump(bitmapfilter.morph(bm(%(PIX)r), [1, 2, 1, 2, 4, 2, 1, 2, 1], mask=mask))
dump(bitmapfilter.morph(bm(%(PIX)r), [-1, -1, -1, -1, 8, -1, -1, -1, -1]))
dump(bitmapfilter.morph(bm(%(PIX)r), [0] * 12 + [1] + [0] * 12, mul=1.5, add=0.1, threshold=True, offset=3))
dump(bitmapfilter.morph(bm(%(PIX)r), [1] * 25, mul=1e30, add=-1e30))
dump(bitmapfilter.mix(bm(%(PIX)r), bitmapfilter.ChannelScale(1, 1, 1)))
dump(bitmapfilter.mix(bm(%(PIX)r), bitmapfilter.ChannelMixerOffset(0.2, 0.5, 0.3, 0.1, -0.4, 1.2, 0.1, 0.0, 0.3, 0.3, 0.3, -0.05), mask=mask))
dump(bitmapfilter.mix(bm(%(PIX)r), bitmapfilter.ChannelScaleOffset(1e12, -1e12, 3, 0, 0, 0)))
dump(bitmapfilter.solarize(bm(%(PIX)r), 0.3, mask=mask))
dump(bitmapfilter.solarize(bm(%(PIX)r), 1.0))
dump(bitmapfilter.lookup(bm(%(PIX)r), (lambda v: 1 - v, lambda v: v * v, lambda v: 0.5)))
p = displayio.Palette(256)
for i, c in enumerate(%(PAL)r):
    p[i] = c
dump(bitmapfilter.false_color(bm(%(PIX)r), p))
d = bm(%(PIX)r)
dump(bitmapfilter.blend(d, d, bm(%(PIX2)r), lambda a, b: a if b < 0.5 else 1 - a, mask=mask))
t = bitmapfilter.blend_precompute(lambda a, b: 2.0)
print(len(t), set(t))
def e(f):
    try:
        f()
        print("no error")
    except Exception as x:
        print(type(x).__name__, x)
e(lambda: bitmapfilter.morph(bm([]), [1] * 8))
e(lambda: bitmapfilter.morph(bm([]), []))
e(lambda: bitmapfilter.morph(bm([]), 5))
e(lambda: bitmapfilter.morph(displayio.Bitmap(3, 3, 256), [1] * 9))
e(lambda: bitmapfilter.mix(bm([]), (1, 1, 1)))
e(lambda: bitmapfilter.false_color(bm([]), displayio.Palette(255)))
e(lambda: bitmapfilter.lookup(bm([]), (abs, abs)))
e(lambda: bitmapfilter.blend(bm([]), bm([]), displayio.Bitmap(3, 3, 65536), bytes(4096)))
e(lambda: bitmapfilter.blend(bm([]), bm([]), bm([]), 3))
e(lambda: bitmapfilter.blend_precompute(abs, bytes(4096)))
e(lambda: bitmapfilter.blend_precompute(lambda a, b: 1 / 0))
"""

ERRORS = """4096 {63}
ValueError weights must be a sequence with an odd square number of elements (usually 9 or 25)
ValueError weights must be a sequence with an odd square number of elements (usually 9 or 25)
ValueError weights must be of type Sequence, not int
ValueError unsupported bitmap depth
ValueError weights must be an object of type ChannelScale, ChannelScaleOffset, ChannelMixer, or ChannelMixerOffset, not tuple 
ValueError palette length must be 256
ValueError lookup length must be 3
ValueError bitmap size and depth must match
TypeError lookup must be of type callable or ReadableBuffer, not int
TypeError table must be of type NoneType or WritableBuffer, not bytes
ZeroDivisionError division by zero
"""


def run(s, checks):
    out = s.run_ok(PROGRAM % dict(W=W, H=H, PIX=PIX, PIX2=PIX2, MASK=MASK, PAL=PAL))
    lines = out.splitlines()
    got = [eval(l) for l in lines[:13]]
    want = [
        ("morph box blur", m_morph(PIX, None, [1] * 9)),
        ("morph with mask", m_morph(PIX, MASK, [1, 2, 1, 2, 4, 2, 1, 2, 1])),
        ("morph edge kernel (mul 1.0)", m_morph(PIX, None, [-1, -1, -1, -1, 8, -1, -1, -1, -1])),
        ("morph 5x5 threshold", m_morph(PIX, None, [0] * 12 + [1] + [0] * 12, 1.5, 0.1, True, 3)),
        ("morph extreme mul and add saturate", m_morph(PIX, None, [1] * 25, 1e30, -1e30)),
        ("mix ChannelScale(1, 1, 1) is the identity", list(PIX)),
        ("mix ChannelMixerOffset with mask", m_mix(PIX, MASK, [0.2, 0.5, 0.3, 0.1, -0.4, 1.2, 0.1, 0.0, 0.3, 0.3, 0.3, -0.05])),
        ("mix extreme weights saturate", m_mix(PIX, None, [1e12, 0, 0, 0, 0, -1e12, 0, 0, 0, 0, 3, 0])),
        ("solarize with mask", m_solarize(PIX, MASK, 0.3)),
        ("solarize threshold 1.0 changes nothing", list(PIX)),
        ("lookup curves", m_lookup(PIX, lambda v: 1 - v, lambda v: v * v, lambda v: 0.5)),
        ("false_color", m_false(PIX)),
        ("blend with mask", m_blend(PIX, PIX2, MASK, lambda a, b: a if b < 0.5 else 1 - a)),
    ]
    for (name, w), g in zip(want, got):
        diff = sum(1 for p, q in zip(w, g) if p != q)
        checks.check("bitmapfilter " + name, g == w, "%d pixels differ" % diff)
    tail = "\n".join(lines[13:]) + "\n"
    checks.check("bitmapfilter argument errors", tail == ERRORS, "\n" + tail)
