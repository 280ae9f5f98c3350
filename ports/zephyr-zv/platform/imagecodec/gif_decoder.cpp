// GIF decoder: header, palettes, extensions and LZW image data.  The file is
// outside input: sizes, palette lengths, codes and sub-block lengths are all
// checked, and a damaged file returns an error code.

#include "ports/zephyr-zv/platform/imagecodec/gif_decoder.h"

#include <cstring>

namespace {

// -1 at the end of the file.
int next_byte(gif_decoder_t *g) {
    if (g->in_pos >= g->in_len) {
        // pos is the file offset of in[0], so it moves on by the length of the buffer just used
        // up. At the end of the file in_len becomes 0, and repeated calls then add nothing.
        g->pos += g->in_len;
        int32_t n = g->read(g->ctx, g->in, (int32_t)sizeof(g->in));
        if (n <= 0) {
            g->in_len = 0;
            g->in_pos = 0;
            return -1;
        }
        g->in_len = (uint16_t)(n > (int32_t)sizeof(g->in) ? sizeof(g->in) : n);
        g->in_pos = 0;
    }
    return g->in[g->in_pos++];
}

// Offset of the next unread byte: with pos 128 and 5 bytes taken from the buffer it is 133.
// gif_play_frame() and gif_open() save it to return there later.
int32_t tell(gif_decoder_t *g) {
    return g->pos + g->in_pos;
}

bool seek_to(gif_decoder_t *g, int32_t pos) {
    // The buffer has to be dropped with the move: a leftover in_len would be added to pos at the
    // next refill and put tell() out.
    g->in_len = 0;
    g->in_pos = 0;
    g->pos = pos;
    return g->seek(g->ctx, pos);
}

bool read_bytes(gif_decoder_t *g, uint8_t *buf, size_t n) {
    for (size_t i = 0; i < n; i++) {
        int c = next_byte(g);
        if (c < 0) {
            return false;
        }
        buf[i] = (uint8_t)c;
    }
    return true;
}

// Each sub-block is a length byte followed by that many bytes, and a zero length ends the chain.
// On success the reader stands just past that zero.
bool skip_sub_blocks(gif_decoder_t *g) {
    for (;;) {
        int len = next_byte(g);
        if (len < 0) {
            return false;
        }
        if (len == 0) {
            return true;
        }
        for (int i = 0; i < len; i++) {
            if (next_byte(g) < 0) {
                return false;
            }
        }
    }
}

// Next byte of the image data's sub-blocks; -1 when they end.
int data_byte(gif_decoder_t *g) {
    if (g->blocks_done) {
        return -1;
    }
    while (g->block_left == 0) {
        int len = next_byte(g);
        if (len <= 0) {
            // Remembered so that further calls do not read beyond the terminator and swallow the
            // start of the next block. The end of the file is treated the same way.
            g->blocks_done = true;
            return -1;
        }
        g->block_left = (uint8_t)len;
    }
    int c = next_byte(g);
    if (c < 0) {
        g->blocks_done = true;
        return -1;
    }
    g->block_left--;
    return c;
}

struct frame_t {
    uint16_t x, y, w, h;
    bool interlaced;
    bool has_transparency;
    uint8_t transparent;
    int32_t delay_ms;
};

// Reads extensions up to the next image descriptor.  1: a frame, 0: the
// trailer, <0: error.
int next_frame_header(gif_decoder_t *g, frame_t *f, bool read_palette) {
    // Cleared for every frame, so a frame without a graphic control extension gets no transparency
    // and no delay.
    f->has_transparency = false;
    f->transparent = 0;
    f->delay_ms = 0;
    for (;;) {
        int c = next_byte(g);
        if (c < 0 || c == 0x3b) {
            return 0;  // a file that just ends is treated as ending properly
        }
        if (c == 0x21) {
            int label = next_byte(g);
            if (label < 0) {
                return -GIF_EARLY_EOF;
            }
            if (label == 0xf9) {
                int len = next_byte(g);
                // Sized for the largest length a single byte can give, so len cannot overrun it.
                uint8_t b[255];
                if (len < 4 || !read_bytes(g, b, (size_t)len)) {
                    return -GIF_DECODE_ERROR;
                }
                f->has_transparency = (b[0] & 1) != 0;
                // The file holds the delay in hundredths of a second, low byte first: bytes 0x0A
                // 0x00 give 10 * 10 = 100 ms.
                f->delay_ms = (b[1] | b[2] << 8) * 10;
                f->transparent = b[3];
                if (!skip_sub_blocks(g)) {
                    return -GIF_EARLY_EOF;
                }
            } else if (!skip_sub_blocks(g)) {
                return -GIF_EARLY_EOF;
            }
            continue;
        }
        if (c != 0x2c) {
            return -GIF_DECODE_ERROR;
        }
        uint8_t d[9];
        if (!read_bytes(g, d, 9)) {
            return -GIF_EARLY_EOF;
        }
        f->x = (uint16_t)(d[0] | d[1] << 8);
        f->y = (uint16_t)(d[2] | d[3] << 8);
        f->w = (uint16_t)(d[4] | d[5] << 8);
        f->h = (uint16_t)(d[6] | d[7] << 8);
        f->interlaced = (d[8] & 0x40) != 0;
        if (d[8] & 0x80) {
            // Three bytes for each of 2^(k+1) colours, k being the low three bits: k = 0 gives 6
            // bytes and k = 7 gives 768, the full size of frame_palette.
            size_t n = (size_t)3 << ((d[8] & 7) + 1);
            if (read_palette) {
                // Entries beyond a short palette become black rather than keeping colours from an
                // earlier frame.
                memset(g->frame_palette, 0, sizeof(g->frame_palette));
                if (!read_bytes(g, g->frame_palette, n)) {
                    return -GIF_EARLY_EOF;
                }
            } else {
                // The palette still has to be read past, or the caller would take its bytes for
                // image data.
                for (size_t i = 0; i < n; i++) {
                    if (next_byte(g) < 0) {
                        return -GIF_EARLY_EOF;
                    }
                }
            }
        } else if (read_palette) {
            memcpy(g->frame_palette, g->global_palette, sizeof(g->frame_palette));
        }
        // g->line holds GIF_MAX_WIDTH pixels and decode_image() relies on this check. Frames can
        // be wider than the canvas that gif_open() tested.
        if (f->w > GIF_MAX_WIDTH) {
            return -GIF_TOO_WIDE;
        }
        return 1;
    }
}

// The frame line that the n-th decoded line is, for interlaced frames.
uint16_t interlaced_line(uint16_t n, uint16_t h) {
    static const uint8_t start[4] = {0, 4, 2, 1};
    static const uint8_t step[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; pass++) {
        uint16_t count = h > start[pass] ? (uint16_t)((h - start[pass] + step[pass] - 1) / step[pass]) : 0;
        if (n < count) {
            return (uint16_t)(start[pass] + n * step[pass]);
        }
        n = (uint16_t)(n - count);
    }
    return 0;
}

// Expands the LZW codes of one frame and calls draw for each completed line. g->line is reused for
// the next line, so draw must be done with d.pixels when it returns. The reader may stop short of
// the end of the data; gif_play_frame() skips the remainder. A frame of zero width or height draws
// nothing.
int decode_image(gif_decoder_t *g, const frame_t *f, gif_draw_fun draw, void *user) {
    int min_size = next_byte(g);
    if (min_size < 2 || min_size > 11) {
        return -GIF_DECODE_ERROR;
    }
    g->block_left = 0;
    g->blocks_done = false;
    const int clear = 1 << min_size;
    const int eoi = clear + 1;
    int code_size = min_size + 1;
    int next_code = eoi + 1;
    int prev = -1;
    uint8_t first_char = 0;
    uint32_t bits = 0;
    int n_bits = 0;
    uint32_t pixel = 0;
    uint32_t total = (uint32_t)f->w * f->h;
    uint16_t x = 0;
    uint16_t lines_done = 0;
    gif_draw_t d;
    d.x = f->x;
    d.y = f->y;
    d.width = f->w;
    d.pixels = g->line;
    d.palette = g->frame_palette;
    d.has_transparency = f->has_transparency;
    d.transparent_index = f->transparent;
    for (int i = 0; i < clear && i < 4096; i++) {
        g->prefix[i] = 0xffff;
        g->suffix[i] = (uint8_t)i;
    }
    while (pixel < total) {
        while (n_bits < code_size) {
            int c = data_byte(g);
            if (c < 0) {
                // Truncated data: what was decoded stays, the rest is not drawn.
                return pixel == 0 ? -GIF_EARLY_EOF : 0;
            }
            // Codes are packed lowest bit first. At most 11 bits are waiting when a byte is added,
            // so 19 is the most that bits ever holds.
            bits |= (uint32_t)c << n_bits;
            n_bits += 8;
        }
        int code = (int)(bits & ((1u << code_size) - 1));
        bits >>= code_size;
        n_bits -= code_size;
        if (code == clear) {
            // A clear code empties the table simply by moving next_code back; old entries are out
            // of reach because a code above next_code is refused.
            code_size = min_size + 1;
            next_code = eoi + 1;
            prev = -1;
            continue;
        }
        if (code == eoi) {
            break;
        }
        int sp = 0;
        int cur = code;
        if (prev < 0) {
            // With no previous string to build on, the first code after a clear must be a plain
            // colour index.
            if (code >= clear) {
                return -GIF_DECODE_ERROR;
            }
        } else if (code > next_code || (code == next_code && next_code >= 4096)) {
            return -GIF_DECODE_ERROR;
        }
        if (prev >= 0 && code == next_code) {
            // The code being defined: previous string plus its first character.
            g->stack[sp++] = first_char;
            cur = prev;
        }
        // The chain gives a string from its last pixel to its first, so it is stacked here and
        // popped in reverse below. The bounds keep both the stack and the table lookups within
        // their arrays.
        while (cur >= clear) {
            if (sp >= 4096 || cur >= 4096) {
                return -GIF_DECODE_ERROR;
            }
            g->stack[sp++] = g->suffix[cur];
            cur = g->prefix[cur];
        }
        g->stack[sp++] = (uint8_t)cur;
        first_char = (uint8_t)cur;
        // The new entry is the previous string plus the first pixel of this one. When the table is
        // full at 4096, decoding goes on with the existing entries until a clear code.
        if (prev >= 0 && next_code < 4096) {
            g->prefix[next_code] = (uint16_t)prev;
            g->suffix[next_code] = first_char;
            next_code++;
            // Codes widen as soon as next_code no longer fits. With min_size 2, next_code starts
            // at 6 with 3-bit codes; after entries 6 and 7 it is 8, and the next code is read with
            // 4 bits. Twelve bits is the limit.
            if (next_code == (1 << code_size) && code_size < 12) {
                code_size++;
            }
        }
        prev = code;
        // Pixels beyond the frame's area are dropped.
        while (sp > 0 && pixel < total) {
            g->line[x++] = g->stack[--sp];
            pixel++;
            if (x == f->w) {
                d.line = f->interlaced ? interlaced_line(lines_done, f->h) : lines_done;
                draw(user, &d);
                lines_done++;
                x = 0;
            }
        }
    }
    return 0;
}

}  // namespace

// Errors are returned as positive codes here and in gif_get_info(), while gif_play_frame() returns
// them negated.
int gif_open(gif_decoder_t *g, gif_read_fun read, gif_seek_fun seek, void *ctx) {
    g->read = read;
    g->seek = seek;
    g->ctx = ctx;
    if (!seek_to(g, 0)) {
        return GIF_FILE_NOT_OPEN;
    }
    uint8_t h[13];
    if (!read_bytes(g, h, 13)) {
        return GIF_BAD_FILE;
    }
    if (memcmp(h, "GIF87a", 6) != 0 && memcmp(h, "GIF89a", 6) != 0) {
        return GIF_BAD_FILE;
    }
    g->canvas_width = (uint16_t)(h[6] | h[7] << 8);
    g->canvas_height = (uint16_t)(h[8] | h[9] << 8);
    if (g->canvas_width == 0 || g->canvas_height == 0) {
        return GIF_BAD_FILE;
    }
    if (g->canvas_width > GIF_MAX_WIDTH) {
        return GIF_TOO_WIDE;
    }
    memset(g->global_palette, 0, sizeof(g->global_palette));
    if (h[10] & 0x80) {
        size_t n = (size_t)3 << ((h[10] & 7) + 1);
        if (!read_bytes(g, g->global_palette, n)) {
            return GIF_EARLY_EOF;
        }
    }
    // Taken before any extension is read, so a rewind to it also rereads the first frame's delay
    // and transparency.
    g->first_frame_pos = tell(g);
    // A file must hold at least one frame.
    frame_t f;
    int r = next_frame_header(g, &f, false);
    if (r <= 0) {
        return r == 0 ? GIF_EMPTY_FRAME : -r;
    }
    seek_to(g, g->first_frame_pos);
    return GIF_SUCCESS;
}

int gif_play_frame(gif_decoder_t *g, int32_t *delay_ms, gif_draw_fun draw, void *user) {
    frame_t f;
    int r = next_frame_header(g, &f, true);
    if (r == 0) {
        // Past the last frame: loop to the first.
        seek_to(g, g->first_frame_pos);
        r = next_frame_header(g, &f, true);
        if (r <= 0) {
            return r == 0 ? -GIF_EMPTY_FRAME : r;
        }
    }
    if (r < 0) {
        return r;
    }
    *delay_ms = f.delay_ms;
    r = decode_image(g, &f, draw, user);
    if (r < 0) {
        return r;
    }
    // Skip what is left of this frame's data, then look ahead for another.
    while (data_byte(g) >= 0) {
    }
    // Looks one byte ahead and then goes back to it, because next_frame_header() expects to read
    // the block's first byte itself. At the trailer or the end of the file it rewinds to the first
    // frame instead.
    int32_t here = tell(g);
    int c = next_byte(g);
    bool more = c >= 0 && c != 0x3b;
    seek_to(g, more ? here : g->first_frame_pos);
    return more ? 1 : 0;
}

// Walks the frames without decoding pixels. It moves the shared read position and leaves it at the
// first frame, so playback under way starts over. On an error, info holds the totals of the frames
// counted so far.
int gif_get_info(gif_decoder_t *g, gif_info_t *info) {
    info->frame_count = 0;
    info->duration_ms = 0;
    info->min_delay_ms = 0;
    info->max_delay_ms = 0;
    seek_to(g, g->first_frame_pos);
    for (;;) {
        frame_t f;
        int r = next_frame_header(g, &f, false);
        if (r <= 0) {
            seek_to(g, g->first_frame_pos);
            return r == 0 ? GIF_SUCCESS : -r;
        }
        // The byte read first is the LZW code size, which stands ahead of the sub-blocks and is
        // not part of them.
        if (next_byte(g) < 0 || !skip_sub_blocks(g)) {
            seek_to(g, g->first_frame_pos);
            return GIF_EARLY_EOF;
        }
        if (info->frame_count == 0 || f.delay_ms < info->min_delay_ms) {
            info->min_delay_ms = f.delay_ms;
        }
        if (f.delay_ms > info->max_delay_ms) {
            info->max_delay_ms = f.delay_ms;
        }
        info->frame_count++;
        info->duration_ms += f.delay_ms;
    }
}
