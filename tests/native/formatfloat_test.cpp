// The float formatter and the float scanner over single-precision words.
//
// CPython prints doubles, so the formatter is checked here on the host:
// a table of exact texts, round trips over a large seeded sample and over
// the boundary families (powers of ten and two, the range ends,
// subnormals), and the scanner against the host's correctly rounded strtof.
// ZV_EXHAUSTIVE=1 additionally sweeps every encodable float (2^30 of them;
// ZV_EXHAUSTIVE_SHARD=i/n runs one shard of n) and widens the sample that
// holds the direct read-back to the written-and-scanned one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "py/obj.h"
#include "py/formatfloat.h"
#include "py/parsenum.h"

namespace {

uint32_t bits_of(float f) {
    uint32_t r;
    memcpy(&r, &f, 4);
    return r;
}

float from_bits(uint32_t r) {
    float f;
    memcpy(&f, &r, 4);
    return f;
}

// The value a float word really holds (two low mantissa bits refilled).
float stored(float f) {
    return px_obj_float_get(px_obj_new_float(f));
}

std::string fmt(float f, char letter, int prec, char sign = 0) {
    char buf[40];
    memset(buf, 0x55, sizeof(buf));
    int n = px_format_float(f, buf, 33, letter, prec, sign);
    EXPECT_EQ((size_t)n, strlen(buf));
    EXPECT_LT(n, 33);
    return std::string(buf, (size_t)n);
}

float scan(const std::string &text, size_t *used = nullptr) {
    // The scanner reads unsigned texts; the formatter's sign is taken here.
    bool neg = !text.empty() && text[0] == '-';
    std::string s = neg ? text.substr(1) : text;
    float f = -12345.0f;
    const char *end = px_parse_float_internal(s.data(), s.size(), &f);
    if (used) {
        *used = end ? (size_t)(end - s.data()) + (neg ? 1 : 0) : (size_t)-1;
    }
    return neg ? -f : f;
}

bool same_stored(float a, float b) {
    return (bits_of(a) & ~3u) == (bits_of(b) & ~3u);
}

// repr text of a stored float must read back as the same stored value, with
// both the system's scanner and the host's.
void check_repr_round_trip(float f) {
    std::string s = fmt(f, 'g', 99);
    float back = scan(s);
    ASSERT_TRUE(same_stored(back, f)) << s << " from bits 0x" << std::hex << bits_of(f);
    float host = strtof(s.c_str(), nullptr);
    ASSERT_TRUE(same_stored(host, f)) << s << " (host) from bits 0x" << std::hex << bits_of(f);
}

struct FormatCase {
    float value;
    char letter;
    int prec;
    const char *text;
};

const FormatCase format_cases[] = {
    {0.1f, 'g', 99, "0.1"},
    {1e15f, 'g', 99, "1000000000000000"},
    {1e16f, 'g', 99, "1e+16"},
    {0.0001f, 'g', 99, "0.0001"},
    {0.00001f, 'g', 99, "1e-05"},
    {-0.0f, 'g', 99, "-0"},
    {0.0f, 'g', 99, "0"},
    {1.5f, 'g', 99, "1.5"},
    {INFINITY, 'g', 99, "inf"},
    {-INFINITY, 'g', 99, "-inf"},
    {NAN, 'g', 99, "nan"},
    {INFINITY, 'G', 6, "INF"},
    {NAN, 'E', 6, "NAN"},
    {1e30f, 'f', 2, "1e+30"},
    {0.1f, 'f', 9, "0.100000000"},
    {0.0f, 'e', 6, "0.000000e+00"},
    {0.0f, 'e', -1, "0.000000e+00"},
    {5.0f, 'e', 0, "5e+00"},
    {100000.0f, 'g', -1, "100000"},
    {1000000.0f, 'g', -1, "1e+06"},
    {1.0f, 'f', 6, "1.000000"},
    {1.5f, 'f', -1, "1.500000"},
    {0.5f, 'f', 6, "0.500000"},
    {0.001234f, 'f', 6, "0.001234"},
    {1e-8f, 'f', 6, "0.000000"},
    {0.001f, 'f', 2, "0.00"},
    {123.456f, 'f', 2, "123.46"},
    {-2.5f, 'f', 1, "-2.5"},
    {1e20f, 'f', -1, "100000000000000000000.000000"},
    // The stored pi is 3.1415925 (two bits refilled): six digits suffice.
    {3.14159265f, 'g', 99, "3.141592"},
    {123456.7f, 'g', 99, "123456.7"},
    // These differ from the integer only in the two unstored bits.
    {1048577.0f, 'g', 99, "1048577"},
    {4194303.0f, 'g', 99, "4194303"},
    {1e-10f, 'g', 99, "1e-10"},
    {1.0e38f, 'g', 99, "1e+38"},
    {12345.0f, 'e', 3, "1.235e+04"},  // a tie rounds half up
    {1e-40f, 'e', 2, "1.00e-40"},
    {2.0f, 'g', 0, "2"},
    {0.5f, 'g', 1, "0.5"},
    {1234.5f, 'E', 2, "1.23E+03"},
};

TEST(FormatFloat, ExactTexts) {
    for (const FormatCase &c : format_cases) {
        EXPECT_EQ(fmt(stored(c.value), c.letter, c.prec), c.text) << c.text;
    }
}

TEST(FormatFloat, SignCharacter) {
    EXPECT_EQ(fmt(1.0f, 'g', 99, '+'), "+1");
    EXPECT_EQ(fmt(1.0f, 'g', 99, ' '), " 1");
    EXPECT_EQ(fmt(-1.0f, 'g', 99, '+'), "-1");
    EXPECT_EQ(fmt(0.0f, 'f', 2, '+'), "+0.00");
    EXPECT_EQ(fmt(NAN, 'g', 99, '+'), "+nan");
    EXPECT_EQ(fmt(-INFINITY, 'f', 2, ' '), "-inf");
}

TEST(FormatFloat, SmallBuffers) {
    // 19 bytes is the smallest buffer the formatter accepts; every text must fit.
    std::mt19937 rng(7);
    char buf[19];
    for (int i = 0; i < 20000; i++) {
        float f = stored(from_bits(rng()));
        if (std::isnan(f)) {
            continue;
        }
        for (char letter : {'e', 'f', 'g'}) {
            for (int prec : {-1, 0, 3, 9, 30, 99}) {
                int n = px_format_float(f, buf, sizeof(buf), letter, prec, '+');
                ASSERT_LT(n, (int)sizeof(buf));
                ASSERT_EQ((size_t)n, strlen(buf));
            }
        }
    }
}

TEST(FormatFloat, ReprRoundTripSeededSample) {
    std::mt19937 rng(20261220);
    for (int i = 0; i < 300000; i++) {
        float f = stored(from_bits(rng()));
        if (!std::isfinite(f)) {
            continue;
        }
        check_repr_round_trip(f);
    }
}

TEST(FormatFloat, ReprRoundTripBoundaryFamilies) {
    for (int e = -45; e <= 38; e++) {
        float p = strtof(("1e" + std::to_string(e)).c_str(), nullptr);
        for (float v : {p, std::nextafter(p, 0.0f), std::nextafter(p, INFINITY), 9.999999f * p, 5.0f * p}) {
            if (std::isfinite(v)) {
                check_repr_round_trip(stored(v));
                check_repr_round_trip(stored(-v));
            }
        }
    }
    for (int e = -149; e <= 127; e++) {
        float p = std::ldexp(1.0f, e);
        check_repr_round_trip(stored(p));
        check_repr_round_trip(stored(std::nextafter(p, 0.0f)));
        check_repr_round_trip(stored(p * 1.5f));
    }
    check_repr_round_trip(stored(3.4028235e38f));
    check_repr_round_trip(stored(1.17549435e-38f));
    check_repr_round_trip(stored(1.4e-45f));
    for (int i = 0; i < 70000; i++) {
        check_repr_round_trip(stored((float)i));
        check_repr_round_trip(stored((float)i / 1000.0f));
    }
    // Integers below 2^20 survive the dropped bits exactly and print bare.
    EXPECT_EQ(fmt(stored(1048575.0f), 'g', 99), "1048575");
    EXPECT_EQ(fmt(stored(1.0000001f), 'g', 99), "1");
}

TEST(FormatFloat, FixedAndExponentAgreeWithValue) {
    // Texts with at least 9 significant digits identify the stored value.
    std::mt19937 rng(99);
    for (int i = 0; i < 50000; i++) {
        float f = stored(from_bits(rng() & 0xBFFFFFFFu));  // |f| < 2
        if (!std::isfinite(f)) {
            continue;
        }
        std::string e = fmt(f, 'e', 8);
        ASSERT_TRUE(same_stored(strtof(e.c_str(), nullptr), f)) << e;
        std::string g = fmt(f, 'g', 9);
        ASSERT_TRUE(same_stored(strtof(g.c_str(), nullptr), f)) << g;
    }
    // Fixed notation of moderate values keeps the requested places.
    for (int i = 0; i < 2000; i++) {
        float f = stored((float)i * 0.37f);
        std::string s = fmt(f, 'f', 3);
        size_t dot = s.find('.');
        ASSERT_NE(dot, std::string::npos) << s;
        ASSERT_EQ(s.size() - dot - 1, 3u) << s;
        ASSERT_NEAR(strtod(s.c_str(), nullptr), f, 0.0006 + f * 1e-6) << s;
    }
}

struct ScanCase {
    const char *text;
    float value;
    size_t used;  // (size_t)-1: malformed
};

const ScanCase scan_cases[] = {
    {"1.5", 1.5f, 3},
    {"1_000.5", 1000.5f, 7},
    {".5", 0.5f, 2},
    {"5.", 5.0f, 2},
    {"1e5", 1e5f, 3},
    {"1E+5", 1e5f, 4},
    {"2.5e-3", 2.5e-3f, 6},
    {"1e5x", 1e5f, 3},
    {"1.2.3", 1.2f, 3},
    {"1e", 0, (size_t)-1},
    {"1e+", 0, (size_t)-1},
    {"1ex", 0, (size_t)-1},
    {"", 0, (size_t)-1},
    {".", 0, (size_t)-1},
    {"e5", 0, (size_t)-1},
    {"1__0", 1.0f, 1},
    {"1_", 1.0f, 1},
    {"0000000000000000000000000001", 1.0f, 28},
    {"1e1_0", 1e10f, 5},
    {"1e999999999999", INFINITY, 14},
    {"1e-999999999999", 0.0f, 15},
    {"0e99999", 0.0f, 7},
    {"340282356779733661637539395458142568448", INFINITY, 39},
    {"340282356779733661637539395458142568447", 3.4028235e38f, 39},
    {"7.006492321624085e-46", 0.0f, 21},
    {"7.006492321624086e-46", 1.4e-45f, 21},
};

TEST(FloatScanner, Table) {
    for (const ScanCase &c : scan_cases) {
        size_t used;
        float f = scan(c.text, &used);
        EXPECT_EQ(used, c.used) << c.text;
        if (c.used != (size_t)-1) {
            EXPECT_EQ(bits_of(f), bits_of(c.value)) << c.text;
        }
    }
}

TEST(FloatScanner, CorrectlyRoundedLikeHost) {
    std::mt19937 rng(12345);
    char text[200];
    for (int i = 0; i < 200000; i++) {
        // Random digit strings of 1..25 digits with a random exponent, and
        // texts right at the midpoint between two floats.
        if (i % 2 == 0) {
            int nd = 1 + (int)(rng() % 25);
            int p = 0;
            for (int k = 0; k < nd; k++) {
                text[p++] = (char)('0' + rng() % 10);
                if (k == 0) {
                    text[p++] = '.';
                }
            }
            p += snprintf(text + p, 16, "e%d", (int)(rng() % 90) - 48);
            text[p] = 0;
        } else if (i % 4 == 1) {
            // Exact midpoints (glibc prints the exact expansion): ties to even.
            float a = from_bits(rng() & 0x7F7FFFFFu);
            double mid = ((double)a + (double)std::nextafter(a, INFINITY)) / 2;
            snprintf(text, sizeof(text), "%.130e", mid);
        } else {
            float a = from_bits(rng() & 0x7F7FFFFFu);
            float b = std::nextafter(a, INFINITY);
            double mid = ((double)a + (double)b) / 2;
            snprintf(text, sizeof(text), "%.17g", mid);
        }
        float want = strtof(text, nullptr);
        float got = scan(text);
        ASSERT_EQ(bits_of(got), bits_of(want)) << text;
    }
}

TEST(DecimalExp, Scaling) {
    EXPECT_EQ(px_decimal_exp(1.0f, 0), 1.0f);
    EXPECT_EQ(px_decimal_exp(0.0f, 30), 0.0f);
    EXPECT_EQ(px_decimal_exp(3.0f, 2), 300.0f);
    EXPECT_EQ(px_decimal_exp(1.0f, -1), 0.1f);
    EXPECT_EQ(px_decimal_exp(1.0f, 39), INFINITY);
    EXPECT_EQ(px_decimal_exp(1.0f, -50), 0.0f);
    EXPECT_NEAR(px_decimal_exp(1e38f, -70), 1e-32f, 1e-37f);
    EXPECT_NEAR(px_decimal_exp(1.4e-45f, 45), 1.4f, 0.1f);
}

#if PX_OPT_FAST_PATHS
// x * 10^d with the power of five applied in chunks of at most 25, the
// scaling the direct one must reproduce bit for bit.
float chunked_decimal_exp(float x, int d) {
    if (d == 0 || x == 0 || !std::isfinite(x)) {
        return x;
    }
    int ex;
    float r = std::frexp(x, &ex);
    int rem = d;
    while (rem != 0) {
        int chunk = rem > 25 ? 25 : (rem < -25 ? -25 : rem);
        if (chunk >= -10 && chunk <= -1) {
            r /= powf(5.0f, (float)-chunk);
        } else {
            r *= powf(5.0f, (float)chunk);
        }
        int k;
        r = std::frexp(r, &k);
        ex += k;
        rem -= chunk;
    }
    long total = (long)ex + d;
    total = total > 200 ? 200 : (total < -300 ? -300 : total);
    return std::ldexp(r, (int)total);
}

TEST(DecimalExp, MatchesChunkedScaling) {
    std::mt19937 rng(99);
    for (int i = 0; i < 200000; i++) {
        float x = from_bits(rng() & 0x7FFFFFFFu);
        if (!std::isfinite(x)) {
            continue;
        }
        int d = (int)(rng() % 81) - 40;
        ASSERT_EQ(bits_of(px_decimal_exp(x, d)), bits_of(chunked_decimal_exp(x, d))) << x << " " << d;
    }
}

// The direct read-back must choose exactly the text the written-and-scanned
// search chooses, for every format the runtime asks for.
TEST(FormatFloat, DirectReadBackMatchesText) {
    std::vector<float> values;
    std::mt19937 rng(4242);
    // ZV_EXHAUSTIVE=1 widens the sample a hundredfold.
    const char *wide = getenv("ZV_EXHAUSTIVE");
    int count = wide != nullptr && strcmp(wide, "1") == 0 ? 600000 : 6000;
    for (int i = 0; i < count; i++) {
        values.push_back(stored(from_bits(rng())));                     // any float
        values.push_back(stored((float)(rng() % 3000000) / 7.0f));        // running quotients
        values.push_back(stored((float)(int)(rng() % 2000001 - 1000000) / 100.0f));  // prices
        values.push_back(stored((float)(rng() % 100000)));                 // integers
        values.push_back(stored(ldexpf(1.0f, (int)(rng() % 250) - 125) * (1.0f + (float)(rng() % 16) / 16)));
    }
    for (int e = -46; e <= 39; e++) {
        float p = px_decimal_exp(1.0f, e);
        values.push_back(stored(p));
        values.push_back(stored(nextafterf(p, 0)));
        values.push_back(stored(nextafterf(nextafterf(p, INFINITY), INFINITY)));
    }
    for (float p : {0.5f, 0.05f, 0.005f, 9.5f, 99.5f, 999999.5f, 0.9999995f, 1e-5f, 1e10f, 3.4e38f, 1.2e-38f}) {
        values.push_back(stored(p));
        values.push_back(stored(nextafterf(p, 0)));
        values.push_back(stored(nextafterf(p, INFINITY)));
    }
    struct { char letter; int prec; size_t size; } forms[] = {
        {'f', 2, 157}, {'f', 0, 157}, {'f', 1, 33}, {'f', 3, 33}, {'f', 6, 33}, {'f', 9, 157}, {'f', 20, 33},
        {'e', -1, 33}, {'e', 0, 33}, {'e', 2, 157}, {'e', 8, 33}, {'E', 12, 33},
        {'g', -1, 33}, {'g', 0, 33}, {'g', 3, 33}, {'g', 7, 157}, {'g', 99, 33}, {'G', 10, 19}, {'f', 4, 19},
    };
    char a[160], b[160];
    for (float f : values) {
        if (std::isnan(f)) {
            continue;
        }
        for (const auto &form : forms) {
            int na = px_format_float(f, a, form.size, form.letter, form.prec, 0);
            int nb = px_format_float_by_text(f, b, form.size, form.letter, form.prec, 0);
            ASSERT_EQ(std::string(a, (size_t)na), std::string(b, (size_t)nb))
                << bits_of(f) << " " << form.letter << form.prec << " " << form.size;
        }
    }
}
#endif

TEST(FormatFloat, ExhaustiveSweep) {
    const char *on = getenv("ZV_EXHAUSTIVE");
    if (on == nullptr || strcmp(on, "1") != 0) {
        GTEST_SKIP() << "set ZV_EXHAUSTIVE=1 to sweep all 2^30 encodable floats";
    }
    uint32_t shard = 0, shards = 1;
    if (const char *s = getenv("ZV_EXHAUSTIVE_SHARD")) {
        sscanf(s, "%u/%u", &shard, &shards);
    }
    uint32_t total = 1u << 30, per = total / shards;
    for (uint32_t i = shard * per; i < (shard + 1 == shards ? total : (shard + 1) * per); i++) {
        float f = stored(from_bits(i << 2));
        if (!std::isfinite(f)) {
            continue;
        }
        std::string s = fmt(f, 'g', 99);
        ASSERT_TRUE(same_stored(scan(s), f)) << s;
    }
}

}  // namespace
