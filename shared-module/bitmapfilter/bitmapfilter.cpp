// Image filters on byte-swapped RGB565 bitmaps, in 16.16 fixed point.
// Parameters come from Python floats and ints of any size: they are
// converted with saturation and the sums are 64-bit, so extreme weights,
// scales and kernel sizes clamp instead of wrapping.

#include "shared-module/bitmapfilter/bitmapfilter.h"
#include "py/runtime.h"
#include "supervisor/port.h"

#include <cmath>

namespace {

// Exchanging the two bytes is its own inverse (0x1234 becomes 0x3412), so get and put both use it.
inline uint16_t swap(uint32_t p) {
    return (uint16_t)(((p & 0xff) << 8) | ((p >> 8) & 0xff));
}
inline int r5(uint16_t v) { return v >> 11; }
inline int g6(uint16_t v) { return (v >> 5) & 63; }
inline int b5(uint16_t v) { return v & 31; }
// Copies the top bits into the low ones so that the full range is reached: 31 becomes 255 and 16
// becomes 132. g8 does the same from six bits.
inline int r8(uint16_t v) { int c = r5(v); return (c << 3) | (c >> 2); }
inline int g8(uint16_t v) { int c = g6(v); return (c << 2) | (c >> 4); }
inline int b8(uint16_t v) { int c = b5(v); return (c << 3) | (c >> 2); }
// The weights add up to 128, which the shift divides out, so white gives 255 and the result fits a
// 256-entry table.
inline int luma(uint16_t v) { return (38 * r8(v) + 75 * g8(v) + 15 * b8(v)) >> 7; }
inline uint16_t pack(int r, int g, int b) { return (uint16_t)((r << 11) | (g << 5) | b); }

// Nearest integer (halves away from zero), saturated to 32 bits.
int32_t round_sat(double v) {
    // NaN is the one value unequal to itself; it becomes 0. It has to be caught here because it
    // would pass both limit tests below and reach the cast, which is undefined for it.
    if (!(v == v)) {
        return 0;
    }
    v = v < 0 ? v - 0.5 : v + 0.5;
    if (v >= 2147483647.0) {
        return INT32_MAX;
    }
    if (v <= -2147483648.0) {
        return INT32_MIN;
    }
    return (int32_t)v;
}

// Turns a 16.16 sum into a channel value from 0 to max, dropping the fraction: with max 31, a
// total of 20.9 gives 20, and 32.0 or more gives 31.
int clamp_channel(int64_t total, int max) {
    if (total < 0) {
        return 0;
    }
    if (total >= ((int64_t)(max + 1) << 16)) {
        return max;
    }
    return (int)(total >> 16);
}

// A nonzero mask pixel shields the bitmap pixel from the filter; without a mask, nothing is
// shielded.
bool masked(displayio_bitmap_t *mask, int x, int y) {
    return mask != NULL && common_hal_displayio_bitmap_get_pixel(mask, (int16_t)x, (int16_t)y) != 0;
}

// Neither get nor put checks bounds, so callers must keep x and y inside the bitmap.
inline uint16_t get(displayio_bitmap_t *b, int x, int y) {
    return swap(displayio_bitmap_read_unchecked(b, (int16_t)x, (int16_t)y));
}

inline void put(displayio_bitmap_t *b, int x, int y, uint16_t v) {
    displayio_bitmap_write_unchecked(b, (int16_t)x, (int16_t)y, swap(v));
}

int clampi(int v, int lo, int hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

uint16_t yuv_to_rgb565(int y, int u, int v) {
    int r = clampi(y + ((v * 91881) >> 16), 0, 255);
    int g = clampi(y - ((u * 22554 + v * 46802) >> 16), 0, 255);
    int b = clampi(y + ((u * 116130) >> 16), 0, 255);
    return (uint16_t)(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

// The convolution's scratch rows: port heap, kept between calls (and runs).
uint16_t *scratch = NULL;
size_t scratch_size = 0;

}  // namespace

// Convolves in place with a kernel of (2k+1) by (2k+1) entries, stored row by row. Results wait in
// a ring of k + 1 scratch rows, because the windows of later rows still need the original pixels.
// With k = 1, rows 0 and 2 share a slot, and row 0 is written back right after row 1 is computed.
void shared_module_bitmapfilter_morph(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask, int k, const int32_t *kernel,
    float mul, float add, bool threshold, int offset, bool invert) {
    int32_t m = round_sat((double)mul * 65536);
    int32_t a = round_sat((double)add * 4128768);
    int w = bitmap->width, h = bitmap->height;
    int n = 2 * k + 1;
    // Rounds the row length up to an even number of pixels: 5 becomes 6.
    size_t row_px = (size_t)(w + 1) & ~(size_t)1;
    size_t need = px_checked_mul(px_checked_mul(row_px, (size_t)k + 1), sizeof(uint16_t));
    // A bitmap of zero width needs no rows; the scratch memory is released instead of being kept.
    if (need == 0) {
        if (scratch != NULL) {
            port_free(scratch);
        }
        scratch = NULL;
        scratch_size = 0;
        return;
    }
    if (need > scratch_size) {
        uint16_t *p = (uint16_t *)port_realloc(scratch, need, false);
        if (p == NULL) {
            m_malloc_fail(need);
        }
        // The pointer and size are replaced only after the allocation succeeded, so a failure
        // leaves the old pair matching.
        scratch = p;
        scratch_size = need;
    }
    for (int y = 0; y < h; y++) {
        uint16_t *out = scratch + (size_t)(y % (k + 1)) * row_px;
        for (int x = 0; x < w; x++) {
            uint16_t old = get(bitmap, x, y);
            if (masked(mask, x, y)) {
                // Whole rows are copied back later, so a masked pixel must be placed in the
                // scratch row as well.
                out[x] = old;
                continue;
            }
            int64_t rs = 0, gs = 0, bs = 0;
            for (int j = -k; j <= k; j++) {
                // Windows that reach over the border repeat the edge pixels.
                int yy = clampi(y + j, 0, h - 1);
                for (int i = -k; i <= k; i++) {
                    int xx = clampi(x + i, 0, w - 1);
                    uint16_t p = get(bitmap, xx, yy);
                    int64_t kv = kernel[(j + k) * n + (i + k)];
                    rs += kv * r5(p);
                    gs += kv * g6(p);
                    bs += kv * b5(p);
                }
            }
            int r = clamp_channel((int64_t)a + (int64_t)m * rs, 31);
            // Green gets twice the offset because its channel runs to 63, not 31.
            int g = clamp_channel(2 * (int64_t)a + (int64_t)m * gs, 63);
            int b = clamp_channel((int64_t)a + (int64_t)m * bs, 31);
            uint16_t v = pack(r, g, b);
            if (threshold) {
                // With offset 10, a result of luma 100 over an old pixel of luma 120 compares 90 <
                // 120 and gives white, or black when invert is set.
                bool below = (luma(v) - offset) < luma(old);
                v = below != invert ? 0xffff : 0;
            }
            out[x] = v;
        }
        if (y >= k) {
            // Row y - k is no longer read by any window: write it back.
            const uint16_t *done = scratch + (size_t)((y - k) % (k + 1)) * row_px;
            for (int x = 0; x < w; x++) {
                put(bitmap, x, y - k, done[x]);
            }
        }
    }
    // The last k rows were still waiting when the loop ended. If k exceeds the height, that means
    // all rows, starting from 0.
    for (int y = (h - k > 0 ? h - k : 0); y < h; y++) {
        const uint16_t *done = scratch + (size_t)(y % (k + 1)) * row_px;
        for (int x = 0; x < w; x++) {
            put(bitmap, x, y, done[x]);
        }
    }
}

void shared_module_bitmapfilter_mix(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask, const float weights[12]) {
    // Three rows of four: the factors for red, green and blue input, then a constant. Where input
    // and output differ in width, the factor makes up for it: green into red is halved (32768),
    // red into green doubled (131072).
    static const double scale[12] = {65536, 32768, 65536, 2031585, 131072, 65536, 131072, 4128705, 65536, 32768, 65536, 2031585};
    int32_t w[12];
    for (int i = 0; i < 12; i++) {
        w[i] = round_sat(scale[i] * weights[i]);
    }
    for (int y = 0; y < bitmap->height; y++) {
        for (int x = 0; x < bitmap->width; x++) {
            if (masked(mask, x, y)) {
                continue;
            }
            uint16_t p = get(bitmap, x, y);
            // The input channels are read once up front, so all three outputs are computed from
            // the old pixel.
            int64_t c[3] = {r5(p), g6(p), b5(p)};
            int out[3];
            for (int o = 0; o < 3; o++) {
                int64_t t = (int64_t)w[4 * o] * c[0] + (int64_t)w[4 * o + 1] * c[1] + (int64_t)w[4 * o + 2] * c[2] + w[4 * o + 3];
                out[o] = clamp_channel(t, o == 1 ? 63 : 31);
            }
            put(bitmap, x, y, pack(out[0], out[1], out[2]));
        }
    }
}

void shared_module_bitmapfilter_solarize(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask, float threshold) {
    int32_t t = round_sat((double)threshold * 256);
    for (int y = 0; y < bitmap->height; y++) {
        for (int x = 0; x < bitmap->width; x++) {
            if (masked(mask, x, y)) {
                continue;
            }
            uint16_t p = get(bitmap, x, y);
            int Y = luma(p);
            if (Y <= t) {
                continue;
            }
            // Luma above the threshold is mirrored at it: with threshold 0.5, t is 128 and a luma
            // of 200 becomes 56. The 64-bit product keeps a saturated t from overflowing.
            int64_t ny = 2 * (int64_t)t - Y;
            int yy = ny < 0 ? 0 : ny > 255 ? 255 : (int)ny;
            int R = r8(p), G = g8(p), B = b8(p);
            // The factors in each line cancel out, so equal R, G and B give 0 and a gray pixel
            // stays gray while its luma changes.
            int u = (64 * B - 43 * G - 21 * R) >> 7;
            int v = (64 * R - 54 * G - 10 * B) >> 7;
            put(bitmap, x, y, yuv_to_rgb565(yy, u, v));
        }
    }
}

void shared_module_bitmapfilter_lookup(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask, const bitmapfilter_lookup_table_t *t) {
    for (int y = 0; y < bitmap->height; y++) {
        for (int x = 0; x < bitmap->width; x++) {
            if (masked(mask, x, y)) {
                continue;
            }
            uint16_t p = get(bitmap, x, y);
            // Table entries are not masked here, so they must fit their channel: up to 31 for red
            // and blue, 63 for green.
            put(bitmap, x, y, (uint16_t)((t->r[r5(p)] << 11) | (t->g[g6(p)] << 5) | t->b[b5(p)]));
        }
    }
}

void shared_module_bitmapfilter_false_color(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask, const uint32_t colors[256]) {
    uint16_t table[256];
    for (int i = 0; i < 256; i++) {
        uint32_t c = colors[i];
        // Converts 0xRRGGBB once per entry rather than once per pixel, keeping the top 5, 6 and 5
        // bits: 0xff8000 becomes 0xfc00.
        table[i] = (uint16_t)((((c >> 19) & 31) << 11) | (((c >> 10) & 63) << 5) | ((c >> 3) & 31));
    }
    for (int y = 0; y < bitmap->height; y++) {
        for (int x = 0; x < bitmap->width; x++) {
            if (!masked(mask, x, y)) {
                put(bitmap, x, y, table[luma(get(bitmap, x, y))]);
            }
        }
    }
}

// Calls the Python function for all 4096 pairs of 6-bit levels; the first argument selects the row
// of 64. If a call raises, the table is left partly filled.
void shared_module_bitmapfilter_blend_precompute(px_obj_t fun, uint8_t table[4096]) {
    for (int i = 0; i < 64; i++) {
        for (int j = 0; j < 64; j++) {
            float x = (float)i * (1.0f / 63), y = (float)j * (1.0f / 63);
            px_obj_t r = px_call_function_2(fun, px_obj_new_float(x), px_obj_new_float(y));
            float z = (float)px_obj_get_float(r);
            // Results are clamped to 0..1 before scaling, so 0.5 gives 32 and 1.0 gives 63; NaN
            // passes both tests and round_sat makes it 0.
            table[64 * i + j] = z < 0 ? 0 : z > 1 ? 63 : (uint8_t)round_sat((double)z * 63);
        }
    }
}

// Both sources must be at least as large as dest, since get does not check bounds. A masked pixel
// takes src1 unchanged.
void shared_module_bitmapfilter_blend(displayio_bitmap_t *dest, displayio_bitmap_t *src1, displayio_bitmap_t *src2,
    displayio_bitmap_t *mask, const uint8_t table[4096]) {
    for (int y = 0; y < dest->height; y++) {
        for (int x = 0; x < dest->width; x++) {
            uint16_t s1 = get(src1, x, y);
            if (masked(mask, x, y)) {
                put(dest, x, y, s1);
                continue;
            }
            uint16_t s2 = get(src2, x, y);
            // The table is indexed with 6-bit levels, so red and blue are widened by repeating
            // their low bit: 31 becomes 63 and 16 becomes 32. The shift after the lookup brings
            // them back to 5 bits.
            int r1 = (r5(s1) << 1) | (r5(s1) & 1), r2 = (r5(s2) << 1) | (r5(s2) & 1);
            int b1 = (b5(s1) << 1) | (b5(s1) & 1), b2 = (b5(s2) << 1) | (b5(s2) & 1);
            int r = table[64 * r1 + r2] >> 1;
            int g = table[64 * g6(s1) + g6(s2)];
            int b = table[64 * b1 + b2] >> 1;
            put(dest, x, y, pack(r, g, b));
        }
    }
}
