// Element conversions that Python cannot reach directly: binary16 <->
// single precision in every corner, and the byte-order integer helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "py/binary.h"

namespace {

// The expected value is a bit pattern and not a float, so 0x0000 and 0x8000 stay distinct although
// 0.0 == -0.0.
struct HalfCase {
    float value;
    uint16_t half;
};

// Rounding can raise the exponent: 2047.9 lies between 2047 and 2048, rounds to 2^11, and is
// stored with exponent 11 + 15 = 26, which is 26 << 10 = 0x6800.
const HalfCase to_half_cases[] = {
    {1.0f, 0x3C00},
    {-2.0f, 0xC000},
    {0.0f, 0x0000},
    {-0.0f, 0x8000},
    {65504.0f, 0x7BFF},            // largest finite binary16
    {65520.0f, 0x7C00},            // rounds up into infinity
    {65536.0f, 0x7C00},
    {1e10f, 0x7C00},
    {2047.9f, 0x6800},             // carries into the exponent: 2048
    {0.5f, 0x3800},
    {6.1035156e-05f, 0x0400},      // smallest normal
    {5.9604645e-08f, 0x0001},      // smallest subnormal
    {2.9802322e-08f, 0x0000},      // below it: zero
    {1e-9f, 0x0000},
    {1e-40f, 0x0000},              // single-precision subnormal
    {INFINITY, 0x7C00},
    {-INFINITY, 0xFC00},
    {3.0517578e-05f, 0x0200},      // a subnormal result
};

TEST(Half, FromFloatTable) {
    for (const HalfCase &c : to_half_cases) {
        EXPECT_EQ(px_binary_float_to_half(c.value), c.half) << c.value;
    }
    // NaN has many encodings, so only an all-ones exponent and a non-zero mantissa are required.
    uint16_t n = px_binary_float_to_half(NAN);
    EXPECT_EQ(n & 0x7C00, 0x7C00);
    EXPECT_NE(n & 0x03FF, 0);
}

TEST(Half, EveryHalfReadsExactlyAndWritesBack) {
    // The counter is 32 bits wide because a uint16_t would wrap before reaching 0x10000 and the
    // loop would not end.
    for (uint32_t h = 0; h < 0x10000; h++) {
        float f = px_binary_half_to_float((uint16_t)h);
        bool is_nan = (h & 0x7C00) == 0x7C00 && (h & 0x3FF) != 0;
        if (is_nan) {
            EXPECT_TRUE(std::isnan(f)) << h;
            continue;
        }
        // Exact value check against the definition.
        int e = (int)((h >> 10) & 0x1F);
        int m = (int)(h & 0x3FF);
        // With e == 0 the value is m * 2^-24; otherwise the implicit bit adds 1024, so 0x3C00 (e =
        // 15, m = 0) is 1024 * 2^-10 = 1.
        double want = e == 0 ? std::ldexp((double)m, -24) : (e == 31 ? INFINITY : std::ldexp(1024.0 + m, e - 25));
        if (h & 0x8000) {
            want = -want;
        }
        EXPECT_EQ((double)f, want) << h;
        // This also covers the sign of zero, which the comparison above cannot see.
        EXPECT_EQ(px_binary_float_to_half(f), (uint16_t)h) << h;
    }
}

TEST(BinaryInt, GetAndSet) {
    // The same bytes serve both orders: the first two read big-endian are 0xFEFF, or -257 when
    // signed.
    const byte le[4] = {0xFE, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(px_binary_get_int(4, true, false, le), -2);
    EXPECT_EQ(px_binary_get_int(4, false, false, le), 0xFFFFFFFEll);
    EXPECT_EQ(px_binary_get_int(2, true, true, le), (long long)(int16_t)0xFEFF);
    EXPECT_EQ(px_binary_get_int(1, true, false, le), -2);
    const byte all[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(px_binary_get_int(8, true, false, all), -1);
    EXPECT_EQ((unsigned long long)px_binary_get_int(8, false, false, all), ~0ull);

    byte out[8] = {};
    px_binary_set_int(2, true, out, 0x0102);
    EXPECT_EQ(out[0], 0x01);
    EXPECT_EQ(out[1], 0x02);
    // -(1 << 40) is 0xFFFFFF0000000000, so little-endian bytes 0 to 4 are zero and 5 to 7 are
    // 0xFF.
    px_binary_set_int(8, false, out, (unsigned long long)-(1ll << 40));
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(out[4], 0x00);
    EXPECT_EQ(out[5], 0xFF);
    EXPECT_EQ(out[7], 0xFF);
}

TEST(BinaryInt, RoundTripAllSizes) {
    const long long values[] = {0, 1, -1, 127, -128, 32767, -32768, 0x7FFFFFFF, -0x7FFFFFFF - 1, (1ll << 62), -(1ll << 62)};
    for (size_t size : {1u, 2u, 4u, 8u}) {
        for (bool be : {false, true}) {
            for (long long v : values) {
                // Values outside the signed range are skipped, such as 32767 for size 1. Size 8
                // holds every long long, and its bound would need a shift by 63 that overflows.
                if (size < 8) {
                    long long lo = -(1ll << (8 * size - 1)), hi = (1ll << (8 * size - 1)) - 1;
                    if (v < lo || v > hi) {
                        continue;
                    }
                }
                byte buf[8];
                px_binary_set_int(size, be, buf, (unsigned long long)v);
                EXPECT_EQ(px_binary_get_int(size, true, be, buf), v) << size << " " << be << " " << v;
            }
        }
    }
}

}  // namespace
