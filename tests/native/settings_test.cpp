// The settings scanner over in-memory files: the values it hands out, the
// errors, and that a caller's fixed buffer is never written past its end.
#include <gtest/gtest.h>
#include <cstring>
#include <string>

#include "py/runtime.h"
#include "supervisor/shared/settings.h"

// Runs the settings scanner and its integer parser on text held in memory. The helper scan wraps a
// string in a byte source, hands the scanner a fixed buffer placed inside a larger patterned
// array, and checks the pattern on both sides afterwards. The tests are tables of input, expected
// error and expected value built on that helper.
__attribute__((weak)) px_state_ctx_t px_state_ctx;

namespace {

struct text_source {
    const std::string *text;
    size_t pos;
};

// The cast to unsigned char keeps a byte such as 0xFF at 255, so it cannot be mistaken for the -1
// that marks the end. At the end pos stays put, so repeated calls keep returning -1.
int read_byte(void *ctx) {
    text_source *t = (text_source *)ctx;
    return t->pos < t->text->size() ? (unsigned char)(*t->text)[t->pos++] : -1;
}

// Scans text for key into a fixed buffer of cap bytes guarded on both sides.
settings_err_t scan(const std::string &text, const char *key, std::string *value, bool *quoted, size_t cap = 64) {
    text_source t = {&text, 0};
    settings_source_t src = {read_byte, &t};
    char guarded[256];
    memset(guarded, 0x5A, sizeof(guarded));
    // The array has 256 bytes and 16 guard bytes on each side, so cap may be at most 224. With the
    // default 64, the rear guard is guarded[80] to guarded[95].
    char *buf = guarded + 16;
    vstr_t v;
    vstr_init_fixed_buf(&v, cap, buf);
    settings_err_t err = settings_scan(&src, key, &v, quoted);
    for (size_t i = 0; i < 16; i++) {
        EXPECT_EQ(guarded[i], 0x5A) << key;
        EXPECT_EQ(buf[cap + i], 0x5A) << key << ": written past the buffer";
    }
    *value = std::string(buf, v.len < cap ? v.len : cap);
    // The length may exceed the capacity: 16 characters in an 8-byte buffer come back as
    // "01234567<+8>".
    if (v.len > cap) {
        *value += "<+" + std::to_string(v.len - cap) + ">";
    }
    return err;
}

TEST(Settings, Values) {
    const std::string file =
        "# comment\n"
        "\tKEY = 12\r\n"
        "KEYLONGER = 1\n"
        "Q = \"a\\tb\\\\c\\\"d\\u00e9\\U0001F40D\"   # note\n"
        "BARE = some words \t # comment\n"
        "SPACED   =   \"x\"\n"
        "NOEQ 5\n"
        "EMPTY =\n"
        "OPEN = \"abc\n"
        "AFTER = \"x\" y\n"
        "BADHEX = \"\\u12g4\"\n"
        "BIG = \"\\U00110000\"\n"
        "SURR = \"\\udfff\"\n"
        "RAWBAD = \"\xc3\x28\"\n"
        "OVERLONG = \xc0\xaf\n"
        "ENDSLASH = \"a\\\n"
        "[table]\n"
        "HIDDEN = 1\n";
    // A null value means the text left in the buffer is not compared, though the error and the
    // quoted flag still are. K, a mere prefix of KEY, and HIDDEN, which stands after a table
    // header, must both be not found.
    struct { const char *key; settings_err_t err; const char *value; bool quoted; } cases[] = {
        {"KEY", SETTINGS_OK, "12", false},
        {"KEYLONGER", SETTINGS_OK, "1", false},
        {"Q", SETTINGS_OK, "a\tb\\c\"d\xc3\xa9\xf0\x9f\x90\x8d", true},
        {"BARE", SETTINGS_OK, "some words", false},
        {"SPACED", SETTINGS_OK, "x", true},
        {"NOEQ", SETTINGS_ERR_NOT_FOUND, "", false},
        {"EMPTY", SETTINGS_ERR_BAD_VALUE, "", false},
        {"OPEN", SETTINGS_ERR_BAD_VALUE, nullptr, true},
        {"AFTER", SETTINGS_ERR_BAD_VALUE, nullptr, true},
        {"BADHEX", SETTINGS_ERR_BAD_VALUE, nullptr, true},
        {"BIG", SETTINGS_ERR_UNICODE, nullptr, true},
        {"SURR", SETTINGS_ERR_UNICODE, nullptr, true},
        {"RAWBAD", SETTINGS_ERR_UNICODE, nullptr, true},
        {"OVERLONG", SETTINGS_ERR_UNICODE, nullptr, false},
        {"ENDSLASH", SETTINGS_ERR_BAD_VALUE, nullptr, true},
        {"HIDDEN", SETTINGS_ERR_NOT_FOUND, "", false},
        {"K", SETTINGS_ERR_NOT_FOUND, "", false},
    };
    for (const auto &c : cases) {
        std::string value;
        bool quoted = false;
        EXPECT_EQ(scan(file, c.key, &value, &quoted), c.err) << c.key;
        EXPECT_EQ(quoted, c.quoted) << c.key;
        if (c.value != nullptr) {
            EXPECT_EQ(value, c.value) << c.key;
        }
    }
}

TEST(Settings, AFullBufferOnlyCounts) {
    const std::string file = "LONG = \"0123456789abcdef\"\nBARE = 0123456789abcdef   \n";
    for (const char *key : {"LONG", "BARE"}) {
        std::string value;
        bool quoted;
        // Both values have 16 characters. The blanks after the bare one must not count, or its
        // excess would be 11 instead of 8.
        EXPECT_EQ(scan(file, key, &value, &quoted, 8), SETTINGS_OK) << key;
        EXPECT_EQ(value, "01234567<+8>") << key;
    }
}

TEST(Settings, Integers) {
    // A leading 0 selects octal, so "010" is 8 and "08" is refused. Values beyond 32 bits are
    // clamped to the nearest limit and still succeed.
    struct { const char *text; settings_err_t err; px_int_t value; } cases[] = {
        {"0x4000", SETTINGS_OK, 16384}, {"-12", SETTINGS_OK, -12}, {"010", SETTINGS_OK, 8},
        {"+7 ", SETTINGS_OK, 7}, {"0", SETTINGS_OK, 0}, {"99999999999", SETTINGS_OK, INT32_MAX},
        {"-99999999999", SETTINGS_OK, INT32_MIN}, {"16 kB", SETTINGS_ERR_BAD_VALUE, 0},
        {"0x", SETTINGS_ERR_BAD_VALUE, 0}, {"", SETTINGS_ERR_BAD_VALUE, 0}, {"08", SETTINGS_ERR_BAD_VALUE, 0},
    };
    for (const auto &c : cases) {
        px_int_t v = 0;
        EXPECT_EQ(settings_parse_int(c.text, &v), c.err) << c.text;
        if (c.err == SETTINGS_OK) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

}  // namespace
