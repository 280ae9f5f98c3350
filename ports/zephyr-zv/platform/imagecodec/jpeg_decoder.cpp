// Baseline JPEG decoder.  The file is outside input: every segment length,
// table, code and coefficient index is checked against the segment, the
// tables and the work area, and a damaged file ends in JPEG_FORMAT.

#include "ports/zephyr-zv/platform/imagecodec/jpeg_decoder.h"

#include <cstring>

namespace {

// Decodes a JPEG stream pulled through a callback into RGB565 rectangles, one per MCU, using
// memory from the caller's work area. jpeg_prepare must run first: it carves the input buffer and
// tables from the pool, walks the marker segments and stops right after the scan header.
// jpeg_decompress then continues from that input position, turning bits into coefficients,
// coefficients into samples and samples into pixels for the output function. Both share the
// decoder struct, which holds the input position, bit buffer, DC predictors and remaining pool.
// The IDCT table is static and shared by all decoders.
const uint8_t zigzag[64] = {
    0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6, 7, 14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// For output sizes N = 8, 4, 2 (scales 1/1, 1/2, 1/4): the 8-point basis
// sampled at the centres of N output pixels, cos((2x + 1) u pi / 2N) * c(u)
// / 2 in 2.13 fixed point (c(0) = 1/sqrt(2)).  A reduced block is the
// image the full block shows, seen at its own resolution.
int16_t idct_table[4][8][8];
bool idct_ready = false;

// Fills the table for each scale s with N = 8 >> s; multiplying the angle step by f = 1 << s lets
// the one cosine list in steps of pi/16 serve every size.
void init_idct_table() {
    // Built from a short series at first use: no floating point needed on
    // the board, and the table is 128 bytes of static data.
    static const int32_t cos16[33] = {
        // cos(k pi / 16) * 8192 for k = 0..32
        8192, 8035, 7568, 6811, 5793, 4551, 3135, 1598, 0, -1598, -3135, -4551, -5793, -6811, -7568, -8035,
        -8192, -8035, -7568, -6811, -5793, -4551, -3135, -1598, 0, 1598, 3135, 4551, 5793, 6811, 7568, 8035, 8192,
    };
    for (int s = 0; s < 4; s++) {
        int f = 1 << s;
        for (int x = 0; x < 8; x++) {
            for (int u = 0; u < 8; u++) {
                // The cosine repeats after 32 steps of pi/16, so the index wraps there. For s = 1,
                // x = 1, u = 3 the index is 3 * 3 * 2 = 18, giving -7568.
                int32_t c = cos16[((2 * x + 1) * u * f) % 32];
                if (u == 0) {
                    c = 5793;  // 8192 / sqrt(2)
                }
                // Halving supplies the 1/2 of the basis and rounds away from zero on both sides,
                // so the table stays symmetric: 8035 gives 4018 and -8035 gives -4018.
                idct_table[s][x][u] = (int16_t)(c >= 0 ? (c + 1) / 2 : -((1 - c) / 2));
            }
        }
    }
    idct_ready = true;
}

// Bump allocation with no single free: space comes back when a caller restores pool and pool_left,
// as jpeg_decompress does at its end. Sizes are rounded up to 4, so the 4-byte alignment set up by
// jpeg_prepare carries over to each block. A failed request leaves the pool unchanged.
void *pool_alloc(jpeg_decoder_t *jd, size_t n) {
    n = (n + 3) & ~(size_t)3;
    if (n > jd->pool_left) {
        return nullptr;
    }
    void *p = jd->pool;
    jd->pool += n;
    jd->pool_left -= n;
    return p;
}

#define INBUF_SIZE (512)

// Next byte of the input; -1 when it ended.
int in_byte(jpeg_decoder_t *jd) {
    if (jd->in_pos >= jd->in_len) {
        // The end is remembered, so the input function is not called again after it has returned
        // 0.
        if (jd->input_ended) {
            return -1;
        }
        jd->in_len = jd->input(jd, jd->inbuf, INBUF_SIZE);
        // A callback reporting more than it was asked for must not push in_pos past the buffer.
        if (jd->in_len > INBUF_SIZE) {
            jd->in_len = INBUF_SIZE;
        }
        jd->in_pos = 0;
        if (jd->in_len == 0) {
            jd->input_ended = true;
            return -1;
        }
    }
    return jd->inbuf[jd->in_pos++];
}

int in_u16(jpeg_decoder_t *jd) {
    int a = in_byte(jd);
    int b = in_byte(jd);
    // The result is big-endian and fits in 16 bits, so -1 cannot be mistaken for a value.
    return a < 0 || b < 0 ? -1 : a << 8 | b;
}

jpeg_result_t read_segment(jpeg_decoder_t *jd, uint8_t *buf, size_t n) {
    for (size_t i = 0; i < n; i++) {
        int c = in_byte(jd);
        if (c < 0) {
            return JPEG_INPUT_ERROR;
        }
        buf[i] = (uint8_t)c;
    }
    return JPEG_OK;
}

jpeg_result_t skip(jpeg_decoder_t *jd, size_t n) {
    for (size_t i = 0; i < n; i++) {
        if (in_byte(jd) < 0) {
            return JPEG_INPUT_ERROR;
        }
    }
    return JPEG_OK;
}

// One segment may hold several tables of 1 + 64 bytes each, so a body of 130 bytes defines two. A
// table id defined again overwrites its earlier values in place.
jpeg_result_t parse_dqt(jpeg_decoder_t *jd, size_t len) {
    while (len > 0) {
        int pq = in_byte(jd);
        if (pq < 0) {
            return JPEG_INPUT_ERROR;
        }
        len--;
        if ((pq >> 4) != 0) {
            return JPEG_UNSUPPORTED;  // 16-bit tables belong to 12-bit images
        }
        int id = pq & 15;
        if (id > 3 || len < 64) {
            return JPEG_FORMAT;
        }
        if (jd->qt[id] == nullptr) {
            jd->qt[id] = (uint16_t *)pool_alloc(jd, 64 * sizeof(uint16_t));
            if (jd->qt[id] == nullptr) {
                return JPEG_POOL_TOO_SMALL;
            }
        }
        for (int i = 0; i < 64; i++) {
            int v = in_byte(jd);
            if (v < 0) {
                return JPEG_INPUT_ERROR;
            }
            // Values stay in the file's zigzag order; decode_block indexes them by k, not by the
            // natural position.
            jd->qt[id][i] = (uint16_t)v;
        }
        len -= 64;
    }
    return JPEG_OK;
}

// Each table is 17 bytes of head (class and id, then 16 code counts) followed by its symbols; the
// loop repeats until the segment is used up.
jpeg_result_t parse_dht(jpeg_decoder_t *jd, size_t len) {
    while (len > 0) {
        uint8_t head[17];
        if (len < 17) {
            return JPEG_FORMAT;
        }
        jpeg_result_t r = read_segment(jd, head, 17);
        if (r != JPEG_OK) {
            return r;
        }
        len -= 17;
        int cls = head[0] >> 4, id = head[0] & 15;
        if (cls > 1 || id > 1) {
            return JPEG_FORMAT;
        }
        size_t total = 0;
        for (int i = 1; i <= 16; i++) {
            total += head[i];
        }
        // Checked before allocating and reading, so the symbols can neither exceed 256 nor run
        // past the segment.
        if (total > 256 || total > len) {
            return JPEG_FORMAT;
        }
        jpeg_huffman_t *h = jd->huff[cls][id];
        // An existing table is refilled if its count is large enough; otherwise a new one is taken
        // and the old one's pool space stays used.
        if (h == nullptr || h->count < total) {
            h = (jpeg_huffman_t *)pool_alloc(jd, sizeof(jpeg_huffman_t));
            uint8_t *symbols = (uint8_t *)pool_alloc(jd, total ? total : 1);
            if (h == nullptr || symbols == nullptr) {
                return JPEG_POOL_TOO_SMALL;
            }
            h->symbols = symbols;
            jd->huff[cls][id] = h;
        }
        h->count = (uint16_t)total;
        // Canonical codes: each length's codes follow the previous length's,
        // shifted; more codes than a length can hold is a damaged table.
        uint32_t code = 0;
        uint16_t index = 0;
        for (int l = 1; l <= 16; l++) {
            h->bits[l] = head[l];
            // Counts 0, 1, 5, 1 for lengths 1 to 4 give first codes 0, 0, 2, 14 and offsets 0, 0,
            // 1, 6: after length 3 the code is 2 + 5 = 7, which doubles to 14.
            h->first[l] = (uint16_t)code;
            h->offset[l] = index;
            code += head[l];
            index = (uint16_t)(index + head[l]);
            if (code > (1u << l)) {
                return JPEG_FORMAT;
            }
            code <<= 1;
        }
        r = read_segment(jd, h->symbols, total);
        if (r != JPEG_OK) {
            return r;
        }
        len -= total;
    }
    return JPEG_OK;
}

// Stores the image size, the sampling and each component's quantisation table id. A nonzero ncomp
// is later the sign, for parse_sos and jpeg_decompress, that a frame header was seen.
jpeg_result_t parse_sof(jpeg_decoder_t *jd, size_t len) {
    uint8_t b[6 + 3 * 4];
    if (len < 6) {
        return JPEG_FORMAT;
    }
    jpeg_result_t r = read_segment(jd, b, 6);
    if (r != JPEG_OK) {
        return r;
    }
    if (b[0] != 8) {
        return JPEG_UNSUPPORTED;
    }
    jd->height = (uint16_t)(b[1] << 8 | b[2]);
    jd->width = (uint16_t)(b[3] << 8 | b[4]);
    jd->ncomp = b[5];
    if (jd->width == 0 || jd->height == 0) {
        return JPEG_FORMAT;
    }
    if (jd->ncomp != 1 && jd->ncomp != 3) {
        return JPEG_UNSUPPORTED;
    }
    // With ncomp known to be 1 or 3, the exact length also bounds the second read to 9 bytes,
    // within b.
    if (len != 6 + 3u * jd->ncomp) {
        return JPEG_FORMAT;
    }
    r = read_segment(jd, b + 6, 3u * jd->ncomp);
    if (r != JPEG_OK) {
        return r;
    }
    for (int i = 0; i < jd->ncomp; i++) {
        uint8_t id = b[6 + 3 * i], hv = b[7 + 3 * i], tq = b[8 + 3 * i];
        if (tq > 3) {
            return JPEG_FORMAT;
        }
        jd->comp_id[i] = id;
        jd->qt_of[i] = tq;
        int h = hv >> 4, v = hv & 15;
        // The first component alone sets the MCU size; the others must be 1x1. A sampling byte of
        // 0x22 gives msx = msy = 2, an MCU of 16x16 pixels with four luma blocks.
        if (i == 0) {
            if (jd->ncomp == 1) {
                h = v = 1;  // a grey image's blocks are the MCU, whatever it claims
            }
            if (!((h == 1 && v == 1) || (h == 2 && v == 1) || (h == 2 && v == 2))) {
                return JPEG_UNSUPPORTED;
            }
            jd->msx = (uint8_t)h;
            jd->msy = (uint8_t)v;
        } else if (h != 1 || v != 1) {
            return JPEG_UNSUPPORTED;
        }
    }
    return JPEG_OK;
}

// Ties each component to its Huffman tables and checks that they and its quantisation table exist.
// decode_block uses these pointers without testing them, so the checks here must stay.
jpeg_result_t parse_sos(jpeg_decoder_t *jd, size_t len) {
    uint8_t b[1 + 2 * 3 + 3];
    if (len < 1) {
        return JPEG_FORMAT;
    }
    jpeg_result_t r = read_segment(jd, b, 1);
    if (r != JPEG_OK) {
        return r;
    }
    if (jd->ncomp == 0) {
        return JPEG_FORMAT;  // a scan before the frame header
    }
    // This also limits b[0] to 1 or 3 before it sizes the next read into b.
    if (b[0] != jd->ncomp) {
        return JPEG_UNSUPPORTED;  // one scan per component
    }
    if (len != 1 + 2u * b[0] + 3) {
        return JPEG_FORMAT;
    }
    r = read_segment(jd, b + 1, 2u * b[0] + 3);
    if (r != JPEG_OK) {
        return r;
    }
    for (int i = 0; i < jd->ncomp; i++) {
        if (b[1 + 2 * i] != jd->comp_id[i]) {
            return JPEG_FORMAT;
        }
        int td = b[2 + 2 * i] >> 4, ta = b[2 + 2 * i] & 15;
        if (td > 1 || ta > 1 || jd->huff[0][td] == nullptr || jd->huff[1][ta] == nullptr || jd->qt[jd->qt_of[i]] == nullptr) {
            return JPEG_FORMAT;
        }
        jd->dc_of[i] = (uint8_t)td;
        jd->ac_of[i] = (uint8_t)ta;
    }
    const uint8_t *tail = b + 1 + 2 * jd->ncomp;
    // A sequential scan covers coefficients 0 to 63 in one pass with no successive approximation.
    if (tail[0] != 0 || tail[1] != 63 || tail[2] != 0) {
        return JPEG_UNSUPPORTED_STANDARD;
    }
    return JPEG_OK;
}

// --- entropy-coded data ---

// One more byte into the bit buffer; markers stop the data (zeros follow).
void fill_bits(jpeg_decoder_t *jd) {
    // Valid bits sit at the top of bitbuf, and the loop runs while a whole byte still fits,
    // leaving 25 to 32 bits. With 10 bits held, the new byte is shifted left by 14, just below
    // them.
    while (jd->bitcount <= 24) {
        int c = 0;
        if (!jd->hit_marker) {
            c = in_byte(jd);
            if (c < 0) {
                c = 0;
                jd->hit_marker = true;
                jd->marker = 0;
            } else if (c == 0xff) {
                int d = in_byte(jd);
                while (d == 0xff) {
                    d = in_byte(jd);
                }
                // FF 00 stands for a data byte FF, so c keeps its value. Another second byte is a
                // marker: it is remembered for restart() and no more input is read until that
                // clears hit_marker.
                if (d != 0) {
                    jd->hit_marker = true;
                    jd->marker = (uint8_t)(d < 0 ? 0 : d);
                    c = 0;
                }
            }
        }
        jd->bitbuf |= (uint32_t)c << (24 - jd->bitcount);
        jd->bitcount += 8;
    }
}

uint32_t get_bits(jpeg_decoder_t *jd, int n) {
    // A shift of a 32-bit value by 32 is undefined, so zero bits must be handled apart. Zero is a
    // normal request, made when a DC difference has size 0.
    if (n == 0) {
        return 0;
    }
    if (jd->bitcount < n) {
        fill_bits(jd);
    }
    uint32_t v = jd->bitbuf >> (32 - n);
    jd->bitbuf <<= n;
    jd->bitcount -= n;
    return v;
}

// -1 when no code of 16 bits or fewer matches.
int decode_huffman(jpeg_decoder_t *jd, const jpeg_huffman_t *h) {
    uint32_t code = 0;
    for (int l = 1; l <= 16; l++) {
        code = code << 1 | get_bits(jd, 1);
        uint32_t d = code - h->first[l];
        // The first test is needed because d wraps to a huge value when code is below first.
        if (code >= h->first[l] && d < h->bits[l]) {
            uint32_t idx = h->offset[l] + d;
            return idx < h->count ? h->symbols[idx] : -1;
        }
    }
    return -1;
}

// Turns s raw bits into a signed value; a leading 0 bit means negative. For s = 3, v = 5 stays 5,
// while v = 2 becomes 2 - 7 = -5.
int32_t extend(uint32_t v, int s) {
    return s == 0 ? 0 : (v < (1u << (s - 1)) ? (int32_t)v - (int32_t)((1u << s) - 1) : (int32_t)v);
}

uint8_t clamp255(int32_t v) {
    return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Real coefficients of 8-bit images lie within +-1024 (a little more after
// quantisation); damaged data may claim anything, and the IDCT's 32-bit
// sums stay exact only for bounded inputs.
int32_t clamp_coef(int32_t v) {
    return v < -4096 ? -4096 : v > 4096 ? 4096 : v;
}

// Decodes one block into coef (dequantised, natural order).
jpeg_result_t decode_block(jpeg_decoder_t *jd, int comp, int32_t *coef, bool dc_only, bool *flat) {
    *flat = true;
    const uint16_t *q = jd->qt[jd->qt_of[comp]];
    memset(coef, 0, 64 * sizeof(int32_t));
    int s = decode_huffman(jd, jd->huff[0][jd->dc_of[comp]]);
    if (s < 0 || s > 11) {
        return JPEG_FORMAT;
    }
    // DC is coded as a difference from the previous block of the same component, so blocks must be
    // decoded in stream order and none skipped.
    int32_t dc = jd->dc_pred[comp] + extend(get_bits(jd, s), s);
    jd->dc_pred[comp] = (int16_t)dc;
    coef[0] = clamp_coef(dc * q[0]);
    const jpeg_huffman_t *ac = jd->huff[1][jd->ac_of[comp]];
    for (int k = 1; k < 64; k++) {
        int rs = decode_huffman(jd, ac);
        if (rs < 0) {
            return JPEG_FORMAT;
        }
        int r = rs >> 4, sz = rs & 15;
        if (sz == 0) {
            // Size 0 with a run of 15 skips sixteen zeros, fifteen here and one by the loop's own
            // step; with another run it ends the block.
            if (r != 15) {
                break;
            }
            k += 15;
            continue;
        }
        k += r;
        // Must come before zigzag[k] and q[k] are read, as a run can carry k past the last
        // coefficient.
        if (k > 63 || sz > 10) {
            return JPEG_FORMAT;
        }
        int32_t v = extend(get_bits(jd, sz), sz);
        // The bits were already consumed above, so the stream stays in step even when the AC
        // values are not wanted. In that case flat stays true and the caller skips the IDCT.
        if (!dc_only) {
            coef[zigzag[k]] = clamp_coef(v * q[k]);
            *flat = *flat && coef[zigzag[k]] == 0;
        }
    }
    return JPEG_OK;
}

// Inverse DCT of one block into nx x ny samples (n = 8 >> scale per
// axis), from its lowest frequencies.
void idct(const int32_t *coef, uint8_t *out, int scale_x, int scale_y) {
    // Separable transform, rows first and then columns. tmp keeps a stride of 8 at every scale,
    // but out is packed with a stride of nx, which the colour loop relies on.
    int nx = 8 >> scale_x, ny = 8 >> scale_y;
    const int16_t (*tx)[8] = idct_table[scale_x];
    const int16_t (*ty)[8] = idct_table[scale_y];
    int32_t tmp[64];
    for (int v = 0; v < ny; v++) {
        const int32_t *row = coef + 8 * v;
        for (int x = 0; x < nx; x++) {
            int32_t sum = 0;
            for (int u = 0; u < nx; u++) {
                sum += row[u] * tx[x][u];
            }
            tmp[8 * v + x] = (sum + (1 << 10)) >> 11;  // 2 fraction bits kept
        }
    }
    for (int x = 0; x < nx; x++) {
        for (int y = 0; y < ny; y++) {
            // Inputs clamped to 4096 keep this within 32 bits: a row sum is at most 4096 * 31569,
            // tmp at most 63138, and 63138 * 31569 is about 1.99e9.
            int32_t sum = 0;
            for (int v = 0; v < ny; v++) {
                sum += tmp[8 * v + x] * ty[y][v];
            }
            // Drops 13 table bits plus the 2 kept in tmp, with rounding, then undoes the level
            // shift. A lone DC of 80 gives tmp = 113, then 10, so a sample of 138, the same as the
            // flat shortcut.
            out[nx * y + x] = clamp255(((sum + (1 << 14)) >> 15) + 128);
        }
    }
}

uint16_t ycc_to_rgb565(int y, int cb, int cr) {
    cb -= 128;
    cr -= 128;
    // 1.402, 0.344136, 0.714136, 1.772 in 16.16
    int r = y + ((91881 * cr + 32768) >> 16);
    int g = y + ((-22554 * cb - 46802 * cr + 32768) >> 16);
    int b = y + ((116130 * cb + 32768) >> 16);
    return (uint16_t)((clamp255(r) >> 3) << 11 | (clamp255(g) >> 2) << 5 | (clamp255(b) >> 3));
}

jpeg_result_t restart(jpeg_decoder_t *jd) {
    // Drop the rest of the current byte and find the RSTn marker.
    jd->bitbuf = 0;
    jd->bitcount = 0;
    // The bit reader runs ahead and may have met the marker already; searching again would then
    // miss it and run on to a later one.
    if (!jd->hit_marker) {
        for (;;) {
            int c = in_byte(jd);
            if (c < 0) {
                return JPEG_INPUT_ERROR;
            }
            if (c != 0xff) {
                continue;
            }
            int d = in_byte(jd);
            while (d == 0xff) {
                d = in_byte(jd);
            }
            if (d < 0) {
                return JPEG_INPUT_ERROR;
            }
            if (d != 0) {
                jd->marker = (uint8_t)d;
                break;
            }
        }
    }
    if (jd->marker < 0xd0 || jd->marker > 0xd7) {
        return JPEG_FORMAT;
    }
    jd->hit_marker = false;
    // Each restart interval begins with fresh DC prediction, as the encoder does.
    jd->dc_pred[0] = jd->dc_pred[1] = jd->dc_pred[2] = 0;
    return JPEG_OK;
}

}  // namespace

jpeg_result_t jpeg_prepare(jpeg_decoder_t *jd, jpeg_input_fun input, void *work, size_t work_size, void *device) {
    if (jd == nullptr || input == nullptr || work == nullptr) {
        return JPEG_PARAMETER;
    }
    if (!idct_ready) {
        init_idct_table();
    }
    memset(jd, 0, sizeof(*jd));
    jd->device = device;
    jd->input = input;
    uintptr_t p = ((uintptr_t)work + 3) & ~(uintptr_t)3;
    // Room for the alignment padding and the input buffer is checked here, so the pool_alloc below
    // cannot fail.
    if (work_size < (p - (uintptr_t)work) + INBUF_SIZE) {
        return JPEG_POOL_TOO_SMALL;
    }
    jd->pool = (uint8_t *)p;
    jd->pool_left = work_size - (p - (uintptr_t)work);
    jd->inbuf = (uint8_t *)pool_alloc(jd, INBUF_SIZE);
    if (in_u16(jd) != 0xffd8) {
        return jd->input_ended ? JPEG_INPUT_ERROR : JPEG_FORMAT;
    }
    // One pass per marker segment. Each parser must consume exactly its body, because the next
    // byte is required to be FF.
    for (;;) {
        int c = in_byte(jd);
        if (c < 0) {
            return JPEG_INPUT_ERROR;
        }
        if (c != 0xff) {
            return JPEG_FORMAT;
        }
        int m = in_byte(jd);
        while (m == 0xff) {
            m = in_byte(jd);
        }
        if (m < 0) {
            return JPEG_INPUT_ERROR;
        }
        if (m == 0xd9) {
            return JPEG_FORMAT;  // the image ended before its scan
        }
        if (m == 0x01 || (m >= 0xd0 && m <= 0xd7)) {
            continue;  // markers without a length
        }
        int len = in_u16(jd);
        if (len < 0) {
            return JPEG_INPUT_ERROR;
        }
        // The length counts its own two bytes.
        if (len < 2) {
            return JPEG_FORMAT;
        }
        size_t body = (size_t)len - 2;
        jpeg_result_t r;
        switch (m) {
            case 0xc0:
                r = parse_sof(jd, body);
                break;
            case 0xc4:
                r = parse_dht(jd, body);
                break;
            case 0xdb:
                r = parse_dqt(jd, body);
                break;
            case 0xdd: {
                if (body != 2) {
                    return JPEG_FORMAT;
                }
                int ri = in_u16(jd);
                if (ri < 0) {
                    return JPEG_INPUT_ERROR;
                }
                jd->restart_interval = (uint16_t)ri;
                r = JPEG_OK;
                break;
            }
            case 0xda: {
                r = parse_sos(jd, body);
                if (r != JPEG_OK) {
                    return r;
                }
                size_t mcu_pixels = (size_t)jd->msx * 8 * jd->msy * 8;
                // Mirrors the three allocations of jpeg_decompress, so lack of space shows up
                // here; change both together. A 2x2 MCU needs 256 + 384 + 512 = 1152 bytes,
                // whatever the scale.
                size_t need = 64 * sizeof(int32_t) + 64 * ((size_t)jd->msx * jd->msy + 2) + mcu_pixels * 2;
                if (need > jd->pool_left) {
                    return JPEG_BUFFER_TOO_SMALL;
                }
                // The input now stands at the first entropy-coded byte, where jpeg_decompress
                // takes over.
                return JPEG_OK;
            }
            case 0xc1: case 0xc2: case 0xc3: case 0xc5: case 0xc6: case 0xc7:
            case 0xc9: case 0xca: case 0xcb: case 0xcd: case 0xce: case 0xcf:
                return JPEG_UNSUPPORTED_STANDARD;
            default:
                r = skip(jd, body);
                break;
        }
        if (r != JPEG_OK) {
            return r;
        }
    }
}

jpeg_result_t jpeg_decompress(jpeg_decoder_t *jd, jpeg_output_fun output, uint8_t scale) {
    if (scale > 3 || jd->ncomp == 0 || jd->inbuf == nullptr) {
        return JPEG_PARAMETER;
    }
    // Remembered so that the scratch buffers can be handed back at the end.
    uint8_t *pool = jd->pool;
    size_t pool_left = jd->pool_left;
    int32_t *coef = (int32_t *)pool_alloc(jd, 64 * sizeof(int32_t));
    int nblocks_y = jd->msx * jd->msy;
    uint8_t *samples = (uint8_t *)pool_alloc(jd, 64 * ((size_t)nblocks_y + 2));
    int bs = 8 >> scale;  // output size of one block
    int mcu_w = jd->msx * bs, mcu_h = jd->msy * bs;
    uint16_t *pixels = (uint16_t *)pool_alloc(jd, (size_t)jd->msx * 8 * jd->msy * 8 * 2);
    if (coef == nullptr || samples == nullptr || pixels == nullptr) {
        return JPEG_BUFFER_TOO_SMALL;
    }
    // Sizes round up, so partial pixels and partial MCUs count: a width of 100 at scale 3 gives 13
    // output pixels, and with 16-pixel MCUs 7 of them across.
    uint32_t out_w = ((uint32_t)jd->width + (1u << scale) - 1) >> scale;
    uint32_t out_h = ((uint32_t)jd->height + (1u << scale) - 1) >> scale;
    uint32_t mcus_x = ((uint32_t)jd->width + jd->msx * 8 - 1) / (jd->msx * 8u);
    uint32_t mcus_y = ((uint32_t)jd->height + jd->msy * 8 - 1) / (jd->msy * 8u);
    uint32_t until_restart = jd->restart_interval;
    jpeg_result_t result = JPEG_OK;
    // MCUs decoded since the data stopped (end of input or a marker): the
    // bit reader runs a little ahead, so one or two are normal; a damaged
    // header claiming a huge image must not decode zeros for ever.
    int past_end = 0;
    for (uint32_t my = 0; my < mcus_y && result == JPEG_OK; my++) {
        for (uint32_t mx = 0; mx < mcus_x; mx++) {
            if (jd->restart_interval != 0) {
                // The counter starts at the full interval, so no marker is expected before the
                // first MCU or after the last.
                if (until_restart == 0) {
                    result = restart(jd);
                    if (result != JPEG_OK) {
                        break;
                    }
                    until_restart = jd->restart_interval;
                }
                until_restart--;
            }
            if (jd->hit_marker && ++past_end > 2) {
                result = jd->input_ended ? JPEG_INPUT_ERROR : JPEG_FORMAT;
                break;
            }
            if (!jd->hit_marker) {
                past_end = 0;
            }
            // Decode the MCU's blocks: luma blocks, then Cb and Cr.
            int nb = nblocks_y + (jd->ncomp == 3 ? 2 : 0);
            for (int b = 0; b < nb && result == JPEG_OK; b++) {
                // With four luma blocks, b = 0 to 3 is component 0, b = 4 is 1 and b = 5 is 2.
                int comp = b < nblocks_y ? 0 : b - nblocks_y + 1;
                // Chroma subsampled both ways is decoded at the reduced
                // output's resolution where a block allows (as libjpeg's
                // scaled decoding does); otherwise at the luma's scale and
                // replicated.
                int sx = scale, sy = scale;
                if (comp != 0 && jd->msx == 2 && jd->msy == 2 && scale > 0) {
                    sx = sy = scale - 1;
                }
                bool flat;
                result = decode_block(jd, comp, coef, sx == 3 && sy == 3, &flat);
                if (result != JPEG_OK) {
                    break;
                }
                if (flat) {
                    // Only the DC term: every sample is the block's mean.
                    memset(samples + 64 * b, clamp255(((coef[0] + 4) >> 3) + 128), 64);
                } else {
                    idct(coef, samples + 64 * b, sx, sy);
                }
            }
            if (result != JPEG_OK) {
                break;
            }
            // Colour: the MCU's pixels from its luma and (replicated) chroma.
            int cnx = bs, cny = bs;
            // Must match the sx and sy chosen above, since chroma samples are packed with this
            // width. At scale 1 a 2x2 MCU is 8x8 pixels and its chroma block is also 8x8, one
            // sample per pixel.
            if (jd->msx == 2 && jd->msy == 2 && scale > 0) {
                cnx = cny = 2 * bs;
            }
            for (int y = 0; y < mcu_h; y++) {
                for (int x = 0; x < mcu_w; x++) {
                    int block = (y / bs) * jd->msx + (x / bs);
                    // Each block owns 64 bytes at every scale, but its rows are bs apart. At scale
                    // 0 with msx = 2, x = 9 and y = 3 fall in block 1, at 64 + 24 + 1 = 89.
                    int yv = samples[64 * block + (y % bs) * bs + (x % bs)];
                    uint16_t p;
                    if (jd->ncomp == 3) {
                        int ci = (y * cny / mcu_h) * cnx + (x * cnx / mcu_w);
                        p = ycc_to_rgb565(yv, samples[64 * nblocks_y + ci], samples[64 * (nblocks_y + 1) + ci]);
                    } else {
                        p = (uint16_t)((yv >> 3) << 11 | (yv >> 2) << 5 | (yv >> 3));
                    }
                    pixels[y * mcu_w + x] = p;
                }
            }
            jpeg_rect_t rect;
            rect.left = (uint16_t)(mx * mcu_w);
            rect.top = (uint16_t)(my * mcu_h);
            uint32_t right = mx * mcu_w + mcu_w - 1, bottom = my * mcu_h + mcu_h - 1;
            // MCUs on the right and bottom edges reach past the image, so the inclusive rectangle
            // is cut to the output size.
            rect.right = (uint16_t)(right < out_w ? right : out_w - 1);
            rect.bottom = (uint16_t)(bottom < out_h ? bottom : out_h - 1);
            // Rows of the rectangle are full MCU width; compact them to its width.
            int rw = rect.right - rect.left + 1;
            if (rw != mcu_w) {
                // Row 0 is already in place. Going downwards is needed: each row moves to a lower
                // address, so it cannot overwrite one still to be moved, though it may overlap
                // itself.
                for (int y = 1; y <= rect.bottom - rect.top; y++) {
                    memmove(pixels + y * rw, pixels + y * mcu_w, (size_t)rw * 2);
                }
            }
            // pixels is reused for the next MCU, so the output function must use or copy the data
            // before it returns.
            if (!output(jd, pixels, &rect)) {
                result = JPEG_INTERRUPTED;
                break;
            }
        }
    }
    jd->pool = pool;
    jd->pool_left = pool_left;
    return result;
}
