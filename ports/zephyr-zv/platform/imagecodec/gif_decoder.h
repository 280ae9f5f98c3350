// GIF decoding, a line at a time, from a file reached through callbacks.
#pragma once

#include <cstdint>
#include <cstddef>

#define GIF_MAX_WIDTH (320)

enum {
    GIF_SUCCESS = 0,
    GIF_DECODE_ERROR = 1,
    GIF_TOO_WIDE = 2,
    GIF_INVALID_PARAMETER = 3,
    GIF_UNSUPPORTED_FEATURE = 4,
    GIF_FILE_NOT_OPEN = 5,
    GIF_EARLY_EOF = 6,
    GIF_EMPTY_FRAME = 7,
    GIF_BAD_FILE = 8,
};

typedef struct {
    uint16_t x;  // frame position on the canvas
    uint16_t y;
    uint16_t width;  // pixels in this line
    uint16_t line;  // line within the frame
    const uint8_t *pixels;  // colour indices
    const uint8_t *palette;  // 256 RGB triples
    bool has_transparency;
    uint8_t transparent_index;
} gif_draw_t;

typedef int32_t (*gif_read_fun)(void *ctx, uint8_t *buf, int32_t len);  // bytes read, 0 at the end
typedef bool (*gif_seek_fun)(void *ctx, int32_t pos);
typedef void (*gif_draw_fun)(void *user, const gif_draw_t *draw);

typedef struct {
    int32_t frame_count;
    int32_t duration_ms;
    int32_t min_delay_ms;
    int32_t max_delay_ms;
} gif_info_t;

typedef struct {
    gif_read_fun read;
    gif_seek_fun seek;
    void *ctx;
    int32_t pos;  // file position of the next buffered byte
    uint8_t in[128];
    uint16_t in_len;
    uint16_t in_pos;
    uint16_t canvas_width;
    uint16_t canvas_height;
    int32_t first_frame_pos;
    uint8_t global_palette[768];
    uint8_t frame_palette[768];
    // LZW tables
    uint16_t prefix[4096];
    uint8_t suffix[4096];
    uint8_t stack[4097];
    uint8_t line[GIF_MAX_WIDTH];
    // data sub-block reader
    uint8_t block_left;
    bool blocks_done;
} gif_decoder_t;

// Reads the header and global palette.  GIF_TOO_WIDE for a canvas wider
// than GIF_MAX_WIDTH.
int gif_open(gif_decoder_t *gif, gif_read_fun read, gif_seek_fun seek, void *ctx);
// Decodes the next frame, handing every line to draw.  Returns 1 when more
// frames follow, 0 after the last one (the next call starts again at the
// first), or -error.  *delay_ms receives the frame's delay.
int gif_play_frame(gif_decoder_t *gif, int32_t *delay_ms, gif_draw_fun draw, void *user);
// Frame count and delays, by walking the whole file (then rewinding).
int gif_get_info(gif_decoder_t *gif, gif_info_t *info);
