#!/usr/bin/env python3
"""Compresses the firmware's message texts.

Usage: makecompresseddata.py SOURCE_ROOT BUILD_DIR

Scans every source for PX_ERROR_TEXT("...") literals and writes
genhdr/compressed_texts.h with:
  - the decoder tables: code lengths, symbols in canonical order, the
    frequent-substring words and their length counts;
  - one record per text: a length byte, then the coded symbols;
  - PX_ERROR_TEXT(literal), which picks a literal's record at compile time.

Symbols are byte values: 1 is an interned-string escape (11 more bits give
n, the text of qstr n + 1), 128..204 are words, anything else is that
character.  A text the code cannot carry (longer than 255 bytes, or with
characters that clash with word symbols) and any literal the scan did not
see are stored plain behind a zero length byte and a non-zero first
character; the decoder copies those as they are.

Only Python's standard library is used.
"""
import heapq
import os
import re
import sys
from collections import Counter

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import makeqstrdata  # noqa: E402

MAX_CODE_LEN = 13
N_WORDS_MAX = 77
WORD_MIN, WORD_MAX = 2, 11
WORD_BASE = 128
ESCAPE = 1
QSTR_ESC_MAX = 2048
QSTR_ESC_MIN_LEN = 4  # shorter names are cheaper as plain characters
SOURCE_DIRS = ("py", "extmod", "shared", "supervisor", "shared-bindings", "shared-module", "ports", "main.cpp", "sim")

_lit = r'"(?:[^"\\\n]|\\.)*"'
_piece_re = re.compile(_lit)
_simple_esc = {"n": 10, "t": 9, "r": 13, "0": 0, "\\": 92, '"': 34, "'": 39, "?": 63, "a": 7, "b": 8,
               "f": 12, "v": 11, "e": 27}


def c_unescape(body):
    """Bytes of a C string literal body (no quotes)."""
    out = bytearray()
    i = 0
    raw = body.encode("utf-8")
    while i < len(raw):
        c = raw[i]
        if c != 92:
            out.append(c)
            i += 1
            continue
        i += 1
        e = chr(raw[i])
        if e == "x":
            j = i + 1
            while j < len(raw) and chr(raw[j]) in "0123456789abcdefABCDEF":
                j += 1
            out.append(int(raw[i + 1:j], 16) & 0xFF)
            i = j
        elif e in "01234567":
            j = i
            while j < len(raw) and j < i + 3 and chr(raw[j]) in "01234567":
                j += 1
            out.append(int(raw[i:j], 8) & 0xFF)
            i = j
        else:
            out.append(_simple_esc.get(e, raw[i]))
            i += 1
    return bytes(out)


_wrapper_re = re.compile(r"#define\s+(\w+)\(\s*(\w+)\s*\)[^\n]*PX_ERROR_TEXT\(\s*\2\s*\)")


def scan_texts(root):
    """Literals given to PX_ERROR_TEXT directly or through a one-argument
    macro that passes its argument on to it."""
    texts = set()
    sources = []
    for d in SOURCE_DIRS:
        base = os.path.join(root, d)
        files = []
        if os.path.isfile(base):
            files = [base]
        elif os.path.isdir(base):
            for dp, _, fns in os.walk(base):
                files += [os.path.join(dp, f) for f in fns if f.endswith((".cpp", ".h", ".c"))]
        for f in sorted(files):
            with open(f, encoding="utf-8", errors="replace") as fh:
                sources.append(fh.read())
    wrappers = set()
    for src in sources:
        wrappers.update(m.group(1) for m in _wrapper_re.finditer(src))
    names = ["PX_ERROR_TEXT"] + sorted(wrappers)
    call_re = re.compile(r"\b(?:" + "|".join(names) + r")\(\s*((?:" + _lit + r"\s*)+)\)")
    for src in sources:
        for m in call_re.finditer(src):
            data = b"".join(c_unescape(p.group(0)[1:-1]) for p in _piece_re.finditer(m.group(1)))
            texts.add(data)
    return sorted(texts)


def codable(data):
    if len(data) > 255:
        return False
    try:
        s = data.decode("utf-8")
    except UnicodeDecodeError:
        return False
    for ch in s:
        o = ord(ch)
        if o == 0 or o == ESCAPE or (WORD_BASE <= o < WORD_BASE + N_WORDS_MAX) or o > 255:
            return False
    return True


# ---------------------------------------------------------------------------
# Symbol streams.  A text is a list of items: an int symbol, or ("q", n) for
# an interned-string escape naming qstr n + 1.

def to_symbols(text, qstr_ids):
    out = []
    for tok in re.split(r"([A-Za-z_][A-Za-z0-9_]*)", text):
        if not tok:
            continue
        q = qstr_ids.get(tok)
        if q is not None and len(tok) >= QSTR_ESC_MIN_LEN:
            out.append(("q", q - 1))
        else:
            out.extend(ord(c) for c in tok)
    return out


def choose_words(streams):
    """Greedy choice of frequent substrings; returns (words, streams) with
    words as symbol lists using provisional ids 1000 + k.

    The search runs over Python strings (one character per symbol, each
    escape a character of its own that never repeats), which keeps the
    build step fast."""
    escapes = []

    def enc(sym):
        if isinstance(sym, tuple):
            escapes.append(sym)
            return chr(0x20000 + len(escapes) - 1)
        if sym >= 1000:
            return chr(0x10000 + sym - 1000)
        return chr(sym)

    def dec(ch):
        o = ord(ch)
        if o >= 0x20000:
            return escapes[o - 0x20000]
        if o >= 0x10000:
            return 1000 + o - 0x10000
        return o

    strs = ["".join(enc(x) for x in st) for st in streams]
    words = []
    for k in range(N_WORDS_MAX):
        counts = Counter()
        for st in strs:
            n = len(st)
            for ln in range(WORD_MIN, WORD_MAX + 1):
                counts.update(st[i:i + ln] for i in range(n - ln + 1))
        best, best_gain = None, 0
        # each use saves (len - 1) symbols; the table costs len bytes
        for cand, cnt in counts.most_common(2000):
            if cnt < 2:
                break
            gain = cnt * (len(cand) - 1) - len(cand) - 1
            if gain > best_gain:
                best, best_gain = cand, gain
        if best is None or best_gain <= 2:
            break
        # a candidate's true count is its non-overlapping count
        sym = chr(0x10000 + k)
        words.append([dec(c) for c in best])
        strs = [st.replace(best, sym) for st in strs]
    return words, [[dec(c) for c in st] for st in strs]


def huffman_lengths(freq):
    """Code lengths for the symbols in freq, limited to MAX_CODE_LEN, none
    shorter than 2."""
    freq = dict(freq)
    filler = 32
    while len(freq) < 3:  # a code needs a few symbols to have no 1-bit code
        while filler in freq:
            filler += 1
        freq[filler] = 1
    scale = 1
    while True:
        f = {s: max(1, c // scale) for s, c in freq.items()}
        heap = [(c, i, (s,)) for i, (s, c) in enumerate(sorted(f.items()))]
        heapq.heapify(heap)
        depth = {s: 0 for s in f}
        uid = len(heap)
        while len(heap) > 1:
            c1, _, g1 = heapq.heappop(heap)
            c2, _, g2 = heapq.heappop(heap)
            for s in g1 + g2:
                depth[s] += 1
            heapq.heappush(heap, (c1 + c2, uid, g1 + g2))
            uid += 1
        if max(depth.values()) <= MAX_CODE_LEN:
            break
        scale *= 2
    return {s: max(2, d) for s, d in depth.items()}


def canonical(lengths):
    """(lengths table, values table, code per symbol)."""
    order = sorted(lengths, key=lambda s: (lengths[s], s))
    counts = [0] * MAX_CODE_LEN
    for s in order:
        counts[lengths[s] - 1] += 1
    codes = {}
    code = 0
    prev_len = lengths[order[0]]
    code <<= 0
    for s in order:
        ln = lengths[s]
        code <<= (ln - prev_len)
        prev_len = ln
        codes[s] = (code, ln)
        code += 1
    return counts, order, codes


def c_bytes(data):
    return '"' + "".join("\\%03o" % b for b in data) + '"'


def c_text(data):
    out = []
    for b in data:
        if 32 <= b < 127 and b not in (34, 92, 63):
            out.append(chr(b))
        else:
            out.append("\\%03o" % b)
    return '"' + "".join(out) + '"'


def main():
    root, outdir = sys.argv[1], sys.argv[2]
    static, main_pool = makeqstrdata.compute_pools(root)
    qstr_ids = {}
    for i, t in enumerate(list(static) + list(main_pool)):
        if t and 1 <= i <= QSTR_ESC_MAX and t not in qstr_ids:
            qstr_ids[t] = i
    all_texts = scan_texts(root)
    texts = [t for t in all_texts if codable(t)]
    streams = [to_symbols(t.decode("utf-8"), qstr_ids) for t in texts]
    words, streams = choose_words(streams)

    # Words sorted by length; renumber provisional ids (also inside words).
    order = sorted(range(len(words)), key=lambda k: (len(words[k]), k))
    remap = {1000 + old: WORD_BASE + new for new, old in enumerate(order)}

    def fix(sym):
        return remap.get(sym, sym) if not isinstance(sym, tuple) else sym

    words = [[fix(s) for s in words[k]] for k in order]
    streams = [[fix(s) for s in st] for st in streams]
    wlencount = [0] * (WORD_MAX - WORD_MIN + 1)
    for w in words:
        wlencount[len(w) - WORD_MIN] += 1
    words_flat = [s for w in words for s in w]

    freq = Counter()
    for st in streams:
        for s in st:
            freq[ESCAPE if isinstance(s, tuple) else s] += 1
    lengths = huffman_lengths(freq)
    counts, values, codes = canonical(lengths)

    records = []
    for t, st in zip(texts, streams):
        bits = []
        for s in st:
            if isinstance(s, tuple):
                code, ln = codes[ESCAPE]
                bits += [(code >> (ln - 1 - i)) & 1 for i in range(ln)]
                bits += [(s[1] >> (10 - i)) & 1 for i in range(11)]
            else:
                code, ln = codes[s]
                bits += [(code >> (ln - 1 - i)) & 1 for i in range(ln)]
        while len(bits) % 8:
            bits.append(0)
        data = bytearray([len(t)])
        for i in range(0, len(bits), 8):
            v = 0
            for b in bits[i:i + 8]:
                v = (v << 1) | b
            data.append(v)
        records.append(bytes(data))

    h = ["// Generated by tools/makecompresseddata.py; do not edit.", "#pragma once", "#include <cstddef>",
         "#include <cstdint>", ""]
    h.append("#define PX_COMPRESSED_TEXT_COUNT %d" % len(texts))
    h.append("#define PX_COMPRESSED_WORD_COUNT %d" % len(words))
    h.append("namespace px_ctext {")
    h.append("inline constexpr uint8_t lengths[%d] = {%s};" % (MAX_CODE_LEN, ", ".join(map(str, counts))))
    h.append("inline constexpr uint8_t values[%d] = {%s};" % (max(1, len(values)), ", ".join(map(str, values)) or "0"))
    h.append("inline constexpr uint8_t words[%d] = {%s};" % (max(1, len(words_flat)),
                                                           ", ".join(map(str, words_flat)) or "0"))
    h.append("inline constexpr uint8_t wlencount[%d] = {%s};" % (len(wlencount), ", ".join(map(str, wlencount))))
    h.append("inline constexpr size_t n_words = %d;" % len(words))
    h.append("inline constexpr size_t words_len = %d;" % len(words_flat))
    h.append("")
    # records sorted by their text's bytes, for the compile-time bisection
    for i, (t, r) in enumerate(zip(texts, records)):
        h.append("inline constexpr char d%d[] = %s;" % (i, c_bytes(r)))
    h.append("inline constexpr const char *texts[%d] = {" % max(1, len(texts)))
    for t in texts:
        h.append("    %s," % c_text(t))
    if not texts:
        h.append("    nullptr,")
    h.append("};")
    h.append("inline constexpr const char *records[%d] = {" % max(1, len(texts)))
    for i in range(len(texts)):
        h.append("    d%d," % i)
    if not texts:
        h.append("    nullptr,")
    h.append("};")
    h.append("inline constexpr size_t n_texts = %d;" % len(texts))
    h.append(r'''
// A literal as a template argument, so each text the scan missed gets one
// plain record of its own.
template <size_t N> struct literal {
    char s[N];
    consteval literal(const char (&a)[N]) : s{} {
        for (size_t i = 0; i < N; i++) {
            s[i] = a[i];
        }
    }
};
template <size_t N> struct plain_record {
    char d[N + 1];
};
template <size_t N> consteval plain_record<N> make_plain(const char (&s)[N]) {
    plain_record<N> r{};
    r.d[0] = 0;  // length byte 0 + a non-zero first character: stored plain
    for (size_t i = 0; i < N; i++) {
        r.d[i + 1] = s[i];
    }
    return r;
}
template <literal S> inline constexpr plain_record<sizeof(S.s)> plain = make_plain(S.s);

consteval int compare(const char *a, const char *b) {
    while (*a != 0 && *a == *b) {
        a++;
        b++;
    }
    return (int)(unsigned char)*a - (int)(unsigned char)*b;
}

template <literal S> consteval const char *lookup() {
    size_t lo = 0;
    size_t hi = n_texts;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        int c = compare(texts[mid], S.s);
        if (c == 0) {
            return records[mid];
        }
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return plain<S>.d;
}
}  // namespace px_ctext

#define PX_ERROR_TEXT(x) ((px_rom_error_text_t)px_ctext::lookup<px_ctext::literal(x)>())
''')
    path = os.path.join(outdir, "genhdr", "compressed_texts.h")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    new = "\n".join(h) + "\n"
    if not os.path.exists(path) or open(path).read() != new:
        with open(path, "w") as fh:
            fh.write(new)


if __name__ == "__main__":
    main()
