// Mutation fuzzing of the GIF and JPEG decoders: valid files made by
// Pillow and cjpeg, then thousands of damaged copies (flipped, set,
// inserted and dropped bytes, truncations).  The decoders must return
// (success or an error code) without touching memory outside their buffers;
// the sanitizer build checks that.  ZV_FUZZ_ITERATIONS raises the count.

#include "ports/zephyr-zv/platform/imagecodec/gif_decoder.h"
#include "ports/zephyr-zv/platform/imagecodec/jpeg_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

int iterations() {
    const char *e = getenv("ZV_FUZZ_ITERATIONS");
    return e != nullptr ? atoi(e) : 10000;
}

// Runs a fixture-making command in a scratch directory; returns the file.
std::vector<uint8_t> make_fixture(const std::string &command, const std::string &name) {
    char dir[] = "/tmp/zv_fuzz_XXXXXX";
    std::vector<uint8_t> data;
    if (mkdtemp(dir) == nullptr) {
        return data;
    }
    std::string cmd = "cd " + std::string(dir) + " && (" + command + ") >/dev/null 2>&1";
    if (system(cmd.c_str()) == 0) {
        FILE *f = fopen((std::string(dir) + "/" + name).c_str(), "rb");
        if (f != nullptr) {
            int c;
            while ((c = fgetc(f)) != EOF) {
                data.push_back((uint8_t)c);
            }
            fclose(f);
        }
    }
    std::string rm = "rm -rf " + std::string(dir);
    (void)!system(rm.c_str());
    return data;
}

std::vector<uint8_t> mutate(const std::vector<uint8_t> &in, std::mt19937 &rng) {
    std::vector<uint8_t> out = in;
    int edits = 1 + (int)(rng() % 6);
    for (int e = 0; e < edits && !out.empty(); e++) {
        size_t pos = rng() % out.size();
        switch (rng() % 6) {
            case 0:
                out[pos] ^= (uint8_t)(1u << (rng() % 8));
                break;
            case 1:
                out[pos] = (uint8_t)rng();
                break;
            case 2:
                out[pos] = (rng() & 1) ? 0xff : 0x00;
                break;
            case 3:
                out.insert(out.begin() + (long)pos, (uint8_t)rng());
                break;
            case 4:
                out.erase(out.begin() + (long)pos);
                break;
            default:
                out.resize(pos);
                break;
        }
    }
    return out;
}

struct mem_t {
    const std::vector<uint8_t> *data;
    size_t pos;
};

int32_t gif_read(void *ctx, uint8_t *buf, int32_t len) {
    mem_t *m = (mem_t *)ctx;
    size_t left = m->data->size() - m->pos;
    size_t n = (size_t)len < left ? (size_t)len : left;
    memcpy(buf, m->data->data() + m->pos, n);
    m->pos += n;
    return (int32_t)n;
}

bool gif_seek(void *ctx, int32_t pos) {
    mem_t *m = (mem_t *)ctx;
    if (pos < 0 || (size_t)pos > m->data->size()) {
        return false;
    }
    m->pos = (size_t)pos;
    return true;
}

uint32_t g_sink;

void gif_draw(void *user, const gif_draw_t *d) {
    // Touch everything handed out: the sanitizer sees any overrun.
    ASSERT_LE(d->width, GIF_MAX_WIDTH);
    for (int i = 0; i < d->width; i++) {
        g_sink += d->palette[3 * d->pixels[i] + 2];
    }
    (*(int *)user)++;
}

// Plays every frame of a file (at most a few loops' worth); returns the
// number of lines drawn, or -1 when opening failed.
int play_gif(const std::vector<uint8_t> &data) {
    static gif_decoder_t gif;
    mem_t m = {&data, 0};
    if (gif_open(&gif, gif_read, gif_seek, &m) != GIF_SUCCESS) {
        return -1;
    }
    gif_info_t info;
    gif_get_info(&gif, &info);
    int lines = 0;
    for (int frame = 0; frame < 8; frame++) {
        int32_t delay;
        int r = gif_play_frame(&gif, &delay, gif_draw, &lines);
        if (r <= 0) {
            break;
        }
    }
    return lines;
}

struct jpeg_src_t {
    const std::vector<uint8_t> *data;
    size_t pos;
    uint32_t pixels;
};

size_t jpeg_in(jpeg_decoder_t *jd, uint8_t *buf, size_t n) {
    jpeg_src_t *s = (jpeg_src_t *)jd->device;
    size_t left = s->data->size() - s->pos;
    n = n < left ? n : left;
    if (buf != nullptr) {
        memcpy(buf, s->data->data() + s->pos, n);
    }
    s->pos += n;
    return n;
}

bool jpeg_out(jpeg_decoder_t *jd, const uint16_t *pixels, const jpeg_rect_t *rect) {
    jpeg_src_t *s = (jpeg_src_t *)jd->device;
    EXPECT_LE(rect->left, rect->right);
    EXPECT_LE(rect->top, rect->bottom);
    uint32_t n = (uint32_t)(rect->right - rect->left + 1) * (rect->bottom - rect->top + 1);
    EXPECT_LE(n, 256u);  // one MCU of at most 16 x 16
    for (uint32_t i = 0; i < n; i++) {
        g_sink += pixels[i];
    }
    s->pixels += n;
    return true;
}

int decode_jpeg(const std::vector<uint8_t> &data, uint8_t scale, uint32_t *pixels) {
    // Exactly the work area the board gives the decoder, on the heap so the
    // sanitizer bounds it.
    std::vector<uint8_t> work(JPEG_WORK_AREA_SIZE);
    jpeg_decoder_t jd;
    jpeg_src_t src = {&data, 0, 0};
    jpeg_result_t r = jpeg_prepare(&jd, jpeg_in, work.data(), work.size(), &src);
    if (r == JPEG_OK) {
        r = jpeg_decompress(&jd, jpeg_out, scale);
    }
    *pixels = src.pixels;
    return r;
}

const char *kGifMaker =
    "/usr/bin/python3 -c \""
    "from PIL import Image, ImageDraw\n"
    "fr = []\n"
    "for i in range(3):\n"
    "    im = Image.new('RGB', (37, 23), (10 * i, 40, 90))\n"
    "    d = ImageDraw.Draw(im)\n"
    "    d.ellipse([i * 4, 2, i * 4 + 15, 19], fill=(250, 200, 10))\n"
    "    d.line([0, 22, 36, i], fill=(0, 255, 128), width=2)\n"
    "    fr.append(im.quantize(32 if i % 2 else 100))\n"
    "fr[0].save('f.gif', save_all=True, append_images=fr[1:], duration=[50, 70, 90], loop=0, interlace=True)\"";

const char *kJpegMaker =
    "/usr/bin/python3 -c \""
    "from PIL import Image, ImageDraw\n"
    "im = Image.new('RGB', (45, 35), (30, 90, 160))\n"
    "d = ImageDraw.Draw(im)\n"
    "d.ellipse([5, 5, 30, 28], fill=(240, 120, 20))\n"
    "d.rectangle([25, 2, 44, 15], fill=(20, 220, 60))\n"
    "im.save('f.ppm')\" && cjpeg -baseline -sample 2x2 -restart 1 -outfile f.jpg f.ppm";

TEST(ImageCodecFuzz, GifMutants) {
    std::vector<uint8_t> good = make_fixture(kGifMaker, "f.gif");
    if (good.empty()) {
        GTEST_SKIP() << "Pillow (python3-pil) is needed to make the fixture";
    }
    ASSERT_GT(play_gif(good), 23 * 3 - 1);
    std::mt19937 rng(1234);
    int opened = 0;
    int n = iterations();
    for (int i = 0; i < n; i++) {
        if (play_gif(mutate(good, rng)) >= 0) {
            opened++;
        }
    }
    // Most mutants still parse: the decoder was exercised, not just the header check.
    EXPECT_GT(opened, n / 4);
}

TEST(ImageCodecFuzz, JpegMutants) {
    std::vector<uint8_t> good = make_fixture(kJpegMaker, "f.jpg");
    if (good.empty()) {
        GTEST_SKIP() << "Pillow and cjpeg (libjpeg-turbo-progs) are needed to make the fixture";
    }
    uint32_t pixels = 0;
    ASSERT_EQ(decode_jpeg(good, 0, &pixels), JPEG_OK);
    EXPECT_EQ(pixels, 45u * 35u);
    std::mt19937 rng(99);
    int decoded = 0;
    int n = iterations();
    for (int i = 0; i < n; i++) {
        if (decode_jpeg(mutate(good, rng), (uint8_t)(i % 4), &pixels) == JPEG_OK) {
            decoded++;
        }
    }
    EXPECT_GT(decoded, 0);
}

TEST(ImageCodecFuzz, JpegWorkAreaIsEnough) {
    // A 4:2:0 image with standard tables decodes in the board's work area,
    // and refuses a smaller one with the pool error rather than overrunning.
    std::vector<uint8_t> good = make_fixture(kJpegMaker, "f.jpg");
    if (good.empty()) {
        GTEST_SKIP() << "fixture tools missing";
    }
    std::vector<uint8_t> work(900);
    jpeg_decoder_t jd;
    jpeg_src_t src = {&good, 0, 0};
    EXPECT_EQ(jpeg_prepare(&jd, jpeg_in, work.data(), work.size(), &src), JPEG_POOL_TOO_SMALL);
}

}  // namespace
