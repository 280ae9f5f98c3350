// Compressed message texts: every text of the build expands back to itself,
// the generated tables form a valid canonical code, and hand-built records
// exercise the escape, word and empty cases.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "py/runtime.h"
#include "py/gc.h"

__attribute__((weak)) px_state_ctx_t px_state_ctx;

namespace {

std::string expand(px_rom_error_text_t t) {
    size_t n = px_rom_error_text_len(t);
    std::vector<char> buf(n + 8, '\x7f');
    px_rom_error_text_decompress(t, buf.data());
    EXPECT_EQ(buf[n], 0);
    EXPECT_EQ(buf[n + 1], '\x7f');  // nothing written past the text
    return std::string(buf.data(), n);
}

#if defined(PX_MESSAGE_COMPRESSION) && PX_MESSAGE_COMPRESSION

class ErrText : public ::testing::Test {
protected:
    void SetUp() override {
        qstr_init();
    }
};

TEST_F(ErrText, EveryTextRoundTrips) {
    ASSERT_TRUE(px_rom_error_text_is_compressed());
    ASSERT_GT(px_ctext::n_texts, 0u);
    size_t coded = 0, plain = 0;
    for (size_t i = 0; i < px_ctext::n_texts; i++) {
        const char *text = px_ctext::texts[i];
        px_rom_error_text_t rec = px_ctext::records[i];
        EXPECT_EQ(px_rom_error_text_len(rec), strlen(text)) << text;
        EXPECT_EQ(expand(rec), text) << i;
        coded += strlen(text);
        plain += strlen(rec + 1) + 1;  // approximate record size
        if (i > 0) {
            EXPECT_LT(strcmp(px_ctext::texts[i - 1], text), 0);  // sorted for the lookup
        }
    }
    EXPECT_LT(plain, coded);  // the records are smaller than the texts
}

TEST_F(ErrText, TextsExpandBeforeAnyVmExists) {
    // boot messages are printed before the interned-string state is set up
    PX_STATE_VM(last_pool) = nullptr;
    for (size_t i = 0; i < px_ctext::n_texts; i++) {
        ASSERT_EQ(expand(px_ctext::records[i]), px_ctext::texts[i]);
    }
    qstr_init();
}

TEST_F(ErrText, LiteralsPickTheirRecord) {
    // a text the firmware uses, and one only this test uses (stored plain)
    px_rom_error_text_t used = PX_ERROR_TEXT("name too long");
    EXPECT_EQ(expand(used), "name too long");
    px_rom_error_text_t own = PX_ERROR_TEXT("a text only the heap tests use, 100%");
    EXPECT_EQ(own[0], 0);
    EXPECT_EQ(expand(own), "a text only the heap tests use, 100%");
    EXPECT_EQ(PX_ERROR_TEXT("name too long"), used);  // one record per text
}

TEST_F(ErrText, TablesFormACanonicalCode) {
    EXPECT_EQ(px_ctext::lengths[0], 0);  // no one-bit codes
    size_t n_codes = 0;
    double kraft = 0;
    for (size_t l = 0; l < 13; l++) {
        n_codes += px_ctext::lengths[l];
        kraft += px_ctext::lengths[l] / double(1u << (l + 1));
    }
    EXPECT_EQ(n_codes, sizeof(px_ctext::values));
    EXPECT_LE(kraft, 1.0);
    size_t words = 0, chars = 0;
    for (size_t i = 0; i < 10; i++) {
        words += px_ctext::wlencount[i];
        chars += (i + 2) * px_ctext::wlencount[i];
    }
    EXPECT_EQ(words, px_ctext::n_words);
    EXPECT_LE(words, 77u);
    EXPECT_EQ(chars, px_ctext::words_len);
    // words refer only to earlier-defined symbols that exist
    for (size_t i = 0; i < px_ctext::words_len; i++) {
        uint8_t s = px_ctext::words[i];
        EXPECT_TRUE(s != 0 && s != 1 && (s < 128 || s >= 205 || s < 128 + words));
    }
}

// Bit writer for hand-built records, codes taken from the tables.
struct Writer {
    std::vector<uint8_t> bytes;
    int nbits = 0;
    void bit(unsigned b) {
        if (nbits % 8 == 0) {
            bytes.push_back(0);
        }
        if (b) {
            bytes.back() |= 0x80 >> (nbits % 8);
        }
        nbits++;
    }
    void bits(unsigned v, int n) {
        for (int i = n - 1; i >= 0; i--) {
            bit((v >> i) & 1);
        }
    }
};

// The canonical code of a symbol: false if the build has no code for it.
bool code_of(uint8_t sym, unsigned *code, int *len) {
    unsigned c = 0;
    size_t index = 0;
    for (int l = 1; l <= 13; l++) {
        for (unsigned k = 0; k < px_ctext::lengths[l - 1]; k++) {
            if (px_ctext::values[index] == sym) {
                *code = c;
                *len = l;
                return true;
            }
            index++;
            c++;
        }
        c <<= 1;
    }
    return false;
}

std::string record(uint8_t length, const Writer &w) {
    std::string r(1, (char)length);
    r.append(w.bytes.begin(), w.bytes.end());
    r.push_back(0);
    return r;
}

TEST_F(ErrText, EmptyTextReadsNoBits) {
    const char rec[] = {0, 0};
    EXPECT_EQ(px_rom_error_text_len(rec), 0u);
    EXPECT_EQ(expand(rec), "");
}

TEST_F(ErrText, InternedStringEscape) {
    unsigned code;
    int len;
    if (!code_of(1, &code, &len)) {
        GTEST_SKIP() << "no escapes in this build";
    }
    unsigned sp_code;
    int sp_len;
    ASSERT_TRUE(code_of(' ', &sp_code, &sp_len));
    Writer w;
    w.bits(code, len);
    w.bits(PX_QSTR_append - 1, 11);  // n + 1 is the qstr
    w.bits(sp_code, sp_len);
    w.bits(code, len);
    w.bits(0, 11);  // all zeros: qstr 1, the empty string
    w.bits(sp_code, sp_len);
    std::string r = record(8, w);
    EXPECT_EQ(expand(r.c_str()), "append  ");
}

// Word k's symbols and text from the tables.
std::vector<uint8_t> word_syms(size_t k) {
    size_t pos = 0;
    size_t l = 2;
    while (k >= px_ctext::wlencount[l - 2]) {
        k -= px_ctext::wlencount[l - 2];
        pos += l * px_ctext::wlencount[l - 2];
        l++;
    }
    pos += k * l;
    return std::vector<uint8_t>(px_ctext::words + pos, px_ctext::words + pos + l);
}
size_t word_symbols(size_t k) {
    return word_syms(k).size();
}
std::string word_text(size_t k) {
    std::string out;
    for (uint8_t s : word_syms(k)) {
        if (s >= 128 && s <= 204) {
            out += word_text(s - 128);
        } else if (s < 128) {
            out += (char)s;
        } else {
            out += (char)(0xC0 | (s >> 6));
            out += (char)(0x80 | (s & 0x3F));
        }
    }
    return out;
}

TEST_F(ErrText, WordsExpandBothLevels) {
    // find a word that contains another word
    size_t pos = 0;
    int found = -1;
    size_t k = 0;
    for (size_t l = 2; l <= 11 && found < 0; l++) {
        for (size_t j = 0; j < px_ctext::wlencount[l - 2] && found < 0; j++, k++) {
            for (size_t c = 0; c < l; c++) {
                uint8_t s = px_ctext::words[pos + j * l + c];
                if (s >= 128 && s <= 204) {
                    found = (int)k;
                    break;
                }
            }
        }
        pos += l * px_ctext::wlencount[l - 2];
    }
    if (found < 0) {
        GTEST_SKIP() << "no nested word in this build";
    }
    unsigned code;
    int len;
    if (!code_of(128 + found, &code, &len)) {
        GTEST_SKIP() << "nested word unused";
    }
    // the word's text, expanded here from the tables independently
    std::string expect = word_text(found);
    Writer w;
    w.bits(code, len);
    std::string r = record((uint8_t)expect.size(), w);
    EXPECT_EQ(expand(r.c_str()), expect);
    EXPECT_GT(expect.size(), word_symbols(found));  // the inner word was expanded
}

#else

TEST(ErrText, PlainTextsPassThrough) {
    EXPECT_FALSE(px_rom_error_text_is_compressed());
    EXPECT_EQ(expand(PX_ERROR_TEXT("name too long")), "name too long");
}

#endif

}  // namespace
