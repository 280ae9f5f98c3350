// The flash chip stand-in: a missing image is made all 0xFF, partitions,
// NOR programming rules and their counters, page erases, fault injection
// and the power cut that leaves exactly what was programmed in the image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "ports/zephyr-zv/platform/flash/flash_area.h"
#include "ports/zephyr-zv/platform/flash/flash_sim.h"

namespace {

// Drives the simulated flash chip through the flash_area calls and the flash_sim controls, then
// checks return codes, counters and the raw bytes of the backing image file. The tests share one
// chip and one image, whose path carries the process id so that parallel runs do not collide. The
// image test has to come first, because the path is fixed once the chip is in use. Tests that
// count operations or inspect programmed bytes begin with flash_sim_reset_chip, and those that
// turn on strict mode or open failures turn them off again for the tests that follow.
std::string image_path() {
    static std::string path = "/tmp/zv_flash_sim_test_" + std::to_string(getpid()) + ".img";
    return path;
}

// googletest runs this TearDown once, after the last test, so the image outlives each single test.
// It also owns the registered object, which must not be deleted here.
struct ImageEnv : ::testing::Environment {
    void TearDown() override { unlink(image_path().c_str()); }
};
::testing::Environment *const image_env = ::testing::AddGlobalTestEnvironment(new ImageEnv);

// Uses EXPECT because ASSERT needs a function returning void. After a failed open the caller gets
// whatever the call left in fa, which starts out null.
const struct flash_area *open_fs() {
    const struct flash_area *fa = nullptr;
    EXPECT_EQ(flash_area_open(FLASH_AREA_ID_ZORVANTIX, &fa), 0);
    return fa;
}

// Reads the image with stdio, bypassing the flash calls, so off counts from the start of the chip
// and callers add the partition's offset. Bytes that could not be read stay 0, which cannot pass
// for erased 0xFF.
std::vector<uint8_t> file_bytes(off_t off, size_t len) {
    std::vector<uint8_t> out(len);
    FILE *f = fopen(image_path().c_str(), "rb");
    EXPECT_NE(f, nullptr);
    if (f != nullptr) {
        fseek(f, off, SEEK_SET);
        EXPECT_EQ(fread(out.data(), 1, len, f), len);
        fclose(f);
    }
    return out;
}

// First test of the program: the image is chosen before any operation.
TEST(FlashSim, MissingImageIsCreatedErased) {
    // A file left under the same process id would keep the creation path from being tested.
    unlink(image_path().c_str());
    ASSERT_TRUE(flash_sim_set_image(image_path().c_str()));
    struct stat st;
    ASSERT_EQ(stat(image_path().c_str(), &st), 0);
    EXPECT_EQ((size_t)st.st_size, (size_t)FLASH_SIM_SIZE);
    std::vector<uint8_t> all = file_bytes(0, FLASH_SIM_SIZE);
    EXPECT_EQ(std::count(all.begin(), all.end(), 0xFF), (long)FLASH_SIM_SIZE);
    EXPECT_FALSE(flash_sim_set_image("/tmp/other.img")) << "only before the first operation";
    EXPECT_TRUE(flash_sim_set_image(image_path().c_str())) << "the same image again";
    EXPECT_STREQ(flash_sim_image_path(), image_path().c_str());
}

TEST(FlashSim, PartitionsAndGeometry) {
    EXPECT_EQ(flash_area_id_from_label("zorvantix"), FLASH_AREA_ID_ZORVANTIX);
    EXPECT_EQ(flash_area_id_from_label("nvm"), FLASH_AREA_ID_NVM);
    EXPECT_EQ(flash_area_id_from_label("boot"), FLASH_ENOENT);
    const struct flash_area *fa = open_fs();
    ASSERT_NE(fa, nullptr);
    // The partitions adjoin: nvm covers 0x180000 to 0x180FFF, and this one runs from 0x181000 up
    // to 0x200000.
    EXPECT_EQ(fa->fa_off, 0x181000);
    EXPECT_EQ(fa->fa_size, 0x7F000u);
    const struct flash_area *nvm = nullptr;
    ASSERT_EQ(flash_area_open(FLASH_AREA_ID_NVM, &nvm), 0);
    EXPECT_EQ(nvm->fa_off, 0x180000);
    EXPECT_EQ(nvm->fa_size, 0x1000u);
    EXPECT_EQ(flash_area_erased_val(fa), 0xFF);
    struct flash_pages_info info;
    // The offset is chip-absolute: 0x181000 + 0x7F000 - 512 = 0x1FFE00, which lies in the
    // 4096-byte page starting at 0x1FF000.
    ASSERT_EQ(flash_get_page_info_by_offs(fa, fa->fa_off + fa->fa_size - 512, &info), 0);
    EXPECT_EQ(info.start_offset, 0x1FF000);
    EXPECT_EQ(info.size, 4096u);
    // bounds and alignment
    uint8_t b[16];
    // Starts inside the partition but ends at 0x1008, 8 bytes past its end.
    EXPECT_EQ(flash_area_read(nvm, 0x1000 - 8, b, 16), FLASH_EINVAL);
    EXPECT_EQ(flash_area_write(nvm, -1, b, 1), FLASH_EINVAL);
    EXPECT_EQ(flash_area_erase(fa, 512, 4096), FLASH_EINVAL);
    EXPECT_EQ(flash_area_erase(fa, 0, 100), FLASH_EINVAL);
    // Page-aligned in both offset and length, so only the bounds check can refuse it.
    EXPECT_EQ(flash_area_erase(fa, 0x7F000, 4096), FLASH_EINVAL);
}

TEST(FlashSim, ProgrammingOnlyClearsBits) {
    flash_sim_reset_chip();
    const struct flash_area *fa = open_fs();
    struct {
        bool strict;
        uint8_t first, second;
        int rc;
        uint8_t result;
        uint64_t bit_sets;
    } cases[] = {
        {false, 0x0F, 0x0F, 0, 0x0F, 0},  // the same again: allowed
        {false, 0x0F, 0x03, 0, 0x03, 0},  // clearing more bits
        {false, 0x0F, 0xF0, 0, 0x00, 1},  // would set bits: counted, only the clears happen
        {true, 0x0F, 0xF0, FLASH_EIO, 0x0F, 1},  // strict: refused, nothing changes
        {true, 0x0F, 0x01, 0, 0x01, 0},
    };
    for (const auto &c : cases) {
        // Each case needs an erased byte and zeroed counters, so that its second write is the one
        // reprogram counted.
        flash_sim_reset_chip();
        flash_sim_set_strict(c.strict);
        ASSERT_EQ(flash_area_write(fa, 100, &c.first, 1), 0);
        EXPECT_EQ(flash_area_write(fa, 100, &c.second, 1), c.rc) << (int)c.second;
        uint8_t got = 0;
        ASSERT_EQ(flash_area_read(fa, 100, &got, 1), 0);
        EXPECT_EQ(got, c.result);
        // Writing 0xF0 over 0x0F asks for four bits to be set yet adds 1, so this is not a count
        // of bits.
        EXPECT_EQ(flash_sim_stats()->bit_set_attempts, c.bit_sets);
        // The write refused in strict mode counts as a reprogram too.
        EXPECT_EQ(flash_sim_stats()->reprograms, 1u);
    }
    // the bytes are in the image file at the partition's offset
    EXPECT_EQ(file_bytes(0x181000 + 100, 1)[0], 0x01);
    flash_sim_set_strict(false);
}

TEST(FlashSim, EraseAndProgramCountersPerPage) {
    flash_sim_reset_chip();
    const struct flash_area *fa = open_fs();
    std::vector<uint8_t> row(512, 0x5A);
    // Covers offsets 3840 to 4351: one program operation, but one program for each of the two
    // pages.
    ASSERT_EQ(flash_area_write(fa, 4096 - 256, row.data(), 512), 0);  // spans pages 0 and 1
    ASSERT_EQ(flash_area_erase(fa, 0, 8192), 0);
    ASSERT_EQ(flash_area_write(fa, 0, row.data(), 512), 0);
    const flash_sim_stats_t *s = flash_sim_stats();
    // Page counters are indexed from the start of the chip, so the partition's first page is 385.
    uint32_t p0 = 0x181000 / 4096;
    EXPECT_EQ(s->page_programs[p0], 2u);
    EXPECT_EQ(s->page_programs[p0 + 1], 1u);
    EXPECT_EQ(s->page_erases[p0], 1u);
    EXPECT_EQ(s->page_erases[p0 + 1], 1u);
    EXPECT_EQ(s->page_erases[p0 + 2], 0u);
    EXPECT_EQ(s->reprograms, 0u) << "programs after the erase are first programs";
    uint8_t b[4];
    // This byte was programmed before the erase, so 0xFF shows that the 8192-byte erase reached
    // the second page.
    ASSERT_EQ(flash_area_read(fa, 4096, b, 4), 0);
    EXPECT_EQ(b[0], 0xFF) << "erased";
    // The pointer s was taken before the read above, so it must follow the live counters.
    EXPECT_EQ(s->ops[FLASH_SIM_READ], 1u);
    EXPECT_EQ(s->ops[FLASH_SIM_PROGRAM], 2u);
    EXPECT_EQ(s->ops[FLASH_SIM_ERASE], 1u);
}

TEST(FlashSim, InjectedFailuresHitTheNthOperationOnce) {
    flash_sim_reset_chip();
    const struct flash_area *fa = open_fs();
    uint8_t v = 0x11, got = 0;
    struct {
        flash_sim_op_t op;
        uint64_t n;
    } cases[] = {{FLASH_SIM_READ, 2}, {FLASH_SIM_PROGRAM, 3}, {FLASH_SIM_ERASE, 1}};
    for (const auto &c : cases) {
        flash_sim_fail_at(c.op, c.n);
        std::vector<int> rcs;
        for (int i = 0; i < 4; i++) {
            switch (c.op) {
                case FLASH_SIM_READ: rcs.push_back(flash_area_read(fa, 0, &got, 1)); break;
                case FLASH_SIM_PROGRAM: rcs.push_back(flash_area_write(fa, i, &v, 1)); break;
                case FLASH_SIM_ERASE: rcs.push_back(flash_area_erase(fa, 0, 4096)); break;
            }
        }
        std::vector<int> want(4, 0);
        // n counts from 1: for n = 3 the expected codes are 0, 0, FLASH_EIO, 0.
        want[c.n - 1] = FLASH_EIO;
        EXPECT_EQ(rcs, want) << c.op;
    }
    // the failed program wrote nothing
    std::vector<uint8_t> bytes(4);
    // Three injected failures have already fired above; the count of 1 expected below needs them
    // cleared.
    flash_sim_reset_chip();
    flash_sim_fail_at(FLASH_SIM_PROGRAM, 2);
    for (int i = 0; i < 3; i++) {
        flash_area_write(fa, i, &v, 1);
    }
    ASSERT_EQ(flash_area_read(fa, 0, bytes.data(), 3), 0);
    EXPECT_EQ(bytes[0], 0x11);
    EXPECT_EQ(bytes[1], 0xFF);
    EXPECT_EQ(bytes[2], 0x11);
    EXPECT_EQ(flash_sim_stats()->failures, 1u);

    flash_sim_set_fail_open(true);
    const struct flash_area *none = nullptr;
    EXPECT_EQ(flash_area_open(FLASH_AREA_ID_ZORVANTIX, &none), FLASH_ENODEV);
    flash_sim_set_fail_open(false);
    EXPECT_EQ(flash_area_open(FLASH_AREA_ID_ZORVANTIX, &none), 0);
}

TEST(FlashSim, EnvironmentSwitchesAreCountedFromWhenTheyAreRead) {
    flash_sim_reset_chip();
    const struct flash_area *fa = open_fs();
    uint8_t v = 0;
    // If the count included this earlier read, the first read after the configuration would fail
    // instead of the second.
    flash_area_read(fa, 0, &v, 1);
    setenv("ZV_FLASH_FAIL_READ_AT", "2", 1);
    setenv("ZV_FLASH_STRICT", "1", 1);
    flash_sim_configure_from_env();
    // The settings must hold without the variables, which are removed so that they cannot affect
    // later code.
    unsetenv("ZV_FLASH_FAIL_READ_AT");
    unsetenv("ZV_FLASH_STRICT");
    EXPECT_EQ(flash_area_read(fa, 0, &v, 1), 0);
    EXPECT_EQ(flash_area_read(fa, 0, &v, 1), FLASH_EIO);
    EXPECT_EQ(flash_area_read(fa, 0, &v, 1), 0);
    uint8_t a = 0x0F, b = 0xF0;
    ASSERT_EQ(flash_area_write(fa, 0, &a, 1), 0);
    EXPECT_EQ(flash_area_write(fa, 0, &b, 1), FLASH_EIO);
    flash_sim_set_strict(false);
}

// EXPECT_EXIT runs its block in a child process. The empty stderr pattern and the exit code both
// fail if the child gets past the cut and prints its message.
TEST(FlashSim, PowerCutEndsTheProcessAndKeepsWhatWasProgrammed) {
    flash_sim_reset_chip();
    const struct flash_area *fa = open_fs();
    std::vector<uint8_t> a(512, 0xA1), b(512, 0xB2);
    // Gives the child's erase something to remove; otherwise the 0xFF check at 8192 would prove
    // nothing.
    ASSERT_EQ(flash_area_write(fa, 8192, a.data(), 512), 0);
    // In a child: program, erase, then the third operation never happens.
    EXPECT_EXIT(
        {
            flash_sim_power_cut_at(3);
            flash_area_write(fa, 0, b.data(), 512);
            flash_area_erase(fa, 8192, 4096);
            flash_area_write(fa, 512, b.data(), 512);
            fprintf(stderr, "still running\n");
            exit(0);
        },
        ::testing::ExitedWithCode(FLASH_SIM_POWER_CUT_EXIT), "^$");
    // the image (shared with the child) holds the first two operations only
    EXPECT_EQ(file_bytes(0x181000, 512), b);
    // Still erased, because the cut came before the third operation wrote anything.
    EXPECT_EQ(file_bytes(0x181000 + 512, 512), std::vector<uint8_t>(512, 0xFF));
    EXPECT_EQ(file_bytes(0x181000 + 8192, 512), std::vector<uint8_t>(512, 0xFF));
}

}  // namespace
