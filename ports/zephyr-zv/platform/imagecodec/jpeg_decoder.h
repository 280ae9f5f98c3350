// Baseline JPEG decoding inside a caller's work area, output as RGB565
// rectangles (one per MCU), scaled by 1/1, 1/2, 1/4 or 1/8.
#pragma once

#include <cstdint>
#include <cstddef>

// 3500 bytes: the tables, the input buffer and one MCU's samples and
// pixels of a 4:2:0 image with standard tables fit with room to spare.
#define JPEG_WORK_AREA_SIZE (3500)

typedef enum {
    JPEG_OK = 0,
    JPEG_INTERRUPTED = 1,      // the output function asked to stop
    JPEG_INPUT_ERROR = 2,      // input ended or failed
    JPEG_POOL_TOO_SMALL = 3,   // the work area cannot hold the tables
    JPEG_BUFFER_TOO_SMALL = 4, // an MCU does not fit the work area
    JPEG_PARAMETER = 5,        // bad argument
    JPEG_FORMAT = 6,           // damaged data
    JPEG_UNSUPPORTED = 7,      // right format, unsupported variant
    JPEG_UNSUPPORTED_STANDARD = 8, // progressive, arithmetic, lossless...
} jpeg_result_t;

typedef struct {
    uint16_t left, right, top, bottom;  // inclusive, in scaled output pixels
} jpeg_rect_t;

typedef struct jpeg_decoder jpeg_decoder_t;
// Reads up to n bytes into buf (skips them when buf is null); returns the count.
typedef size_t (*jpeg_input_fun)(jpeg_decoder_t *jd, uint8_t *buf, size_t n);
// Receives one rectangle of RGB565 pixels (row-major); false interrupts.
typedef bool (*jpeg_output_fun)(jpeg_decoder_t *jd, const uint16_t *pixels, const jpeg_rect_t *rect);

typedef struct {
    uint8_t bits[17];      // codes per length 1..16
    uint16_t first[17];    // first code of each length
    uint16_t offset[17];   // index of that code's symbol
    uint16_t count;
    uint8_t *symbols;
} jpeg_huffman_t;

struct jpeg_decoder {
    void *device;  // the caller's
    jpeg_input_fun input;
    uint16_t width;
    uint16_t height;
    uint8_t ncomp;
    uint8_t msx, msy;  // MCU size in luma blocks
    uint8_t qt_of[3];
    uint8_t dc_of[3];
    uint8_t ac_of[3];
    uint8_t comp_id[3];
    uint16_t restart_interval;
    // work area
    uint8_t *pool;
    size_t pool_left;
    uint16_t *qt[4];
    jpeg_huffman_t *huff[2][2];  // [class][id]
    uint8_t *inbuf;
    size_t in_len;
    size_t in_pos;
    bool input_ended;
    uint32_t bitbuf;
    int bitcount;
    bool hit_marker;
    uint8_t marker;
    int16_t dc_pred[3];
};

jpeg_result_t jpeg_prepare(jpeg_decoder_t *jd, jpeg_input_fun input, void *work, size_t work_size, void *device);
jpeg_result_t jpeg_decompress(jpeg_decoder_t *jd, jpeg_output_fun output, uint8_t scale);
