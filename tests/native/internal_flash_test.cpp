// The internal drive's block device over the flash stand-in: block 0, the
// page cache and when it is written back (exactly, on the manual clock),
// failures reported instead of lost, the scratch fallback, and two threads
// at once.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "ports/zephyr-zv/platform/flash/flash_sim.h"
#include "ports/zephyr-zv/platform/kernel/kernel.h"
#include "ports/zephyr-zv/platform/kernel/vclock.h"
#include "py/runtime.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/flash.h"
#include "supervisor/shared/tick.h"

__attribute__((weak)) px_state_ctx_t px_state_ctx;

namespace {

constexpr uint32_t PART = 0x181000;  // the partition's offset in the chip
constexpr uint32_t BLOCKS = 1008;

uint8_t *chip() {
    return flash_sim_memory();
}

// Device block n lives at partition offset (n - 1) * 512.
uint8_t *home(uint32_t device_block) {
    return chip() + PART + (device_block - 1) * 512;
}

std::vector<uint8_t> pattern(uint8_t seed) {
    std::vector<uint8_t> v(512);
    for (size_t i = 0; i < v.size(); i++) {
        v[i] = (uint8_t)(seed * 31 + i * 7);
    }
    return v;
}

std::vector<uint8_t> at(const uint8_t *p) {
    return std::vector<uint8_t>(p, p + 512);
}

std::vector<uint8_t> read_block(uint32_t n) {
    std::vector<uint8_t> v(512);
    EXPECT_EQ(flash_read_blocks(nullptr, v.data(), n, 1), 0u);
    return v;
}

uint32_t page_of(uint32_t device_block) {
    return (PART + (device_block - 1) * 512) / 4096;
}

// Fills the chip rows of device blocks directly (as an earlier life of the
// board left them).
void prefill(uint32_t first, uint32_t count, uint8_t seed) {
    for (uint32_t b = first; b < first + count; b++) {
        std::vector<uint8_t> v = pattern((uint8_t)(seed + b));
        memcpy(home(b), v.data(), 512);
    }
}

// Runs the clock forward and lets the main thread do its background work.
void advance(int64_t ticks) {
    vclock_advance(ticks);
    background_callback_run_all();
}

// Counts the flash operations of one flush, in a child whose changes to the
// image are then undone (the image is shared with it).
int count_flush_ops() {
    std::vector<uint8_t> saved(chip(), chip() + FLASH_SIM_SIZE);
    int ops = 0;
    EXPECT_EXIT(
        {
            flash_sim_reset_stats();
            supervisor_flash_flush();
            const flash_sim_stats_t *s = flash_sim_stats();
            _exit((int)(s->ops[0] + s->ops[1] + s->ops[2]));
        },
        [&](int status) {
            ops = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
            return ops > 0;
        },
        "");
    memcpy(chip(), saved.data(), FLASH_SIM_SIZE);
    return ops;
}

class InternalFlash : public ::testing::Test {
protected:
    static std::string image() { return "/tmp/zv_internal_flash_test_" + std::to_string(getpid()) + ".img"; }
    static void SetUpTestSuite() {
        port_heap_init();
        vclock_set_mode(VCLOCK_MANUAL);
        // an image file, so a child process's power cut shows in it
        ASSERT_TRUE(flash_sim_set_image(image().c_str()));
    }
    static void TearDownTestSuite() {
        vclock_set_mode(VCLOCK_REAL);
        unlink(image().c_str());
    }
    void SetUp() override {
        flash_sim_reset_chip();
        supervisor_flash_set_cache_alloc_fail_for_tests(false);
        supervisor_flash_deinit_for_tests();
        supervisor_flash_init();
        while (supervisor_flash_is_dirty()) {
            ASSERT_TRUE(supervisor_flash_flush());
        }
        filesystem_flush();  // the flush countdown starts from its full second
        background_callback_run_all();
        ASSERT_EQ(supervisor_tick_enable_count(), 0);
    }
    void TearDown() override {
        flash_sim_set_strict(false);
        supervisor_flash_set_cache_alloc_fail_for_tests(false);
        while (supervisor_flash_is_dirty()) {
            if (!supervisor_flash_flush()) {
                break;
            }
        }
    }
};

TEST_F(InternalFlash, BlockZeroIsAPartitionTableAndTheScratchPageIsHidden) {
    std::vector<uint8_t> buf(3 * 512);
    prefill(1, 2, 40);
    ASSERT_EQ(flash_read_blocks(nullptr, buf.data(), 0, 3), 0u);
    const uint8_t *mbr = buf.data();
    EXPECT_EQ(mbr[446], 0x00);
    EXPECT_EQ(mbr[447], 0xFF);
    EXPECT_EQ(mbr[450], 0x06);
    EXPECT_EQ(mbr[453], 0xFF);
    uint32_t first_lba, count;
    memcpy(&first_lba, mbr + 454, 4);
    memcpy(&count, mbr + 458, 4);
    EXPECT_EQ(first_lba, 1u);
    EXPECT_EQ(count, BLOCKS);
    EXPECT_EQ(mbr[510], 0x55);
    EXPECT_EQ(mbr[511], 0xAA);
    for (int i = 0; i < 446; i++) {
        ASSERT_EQ(mbr[i], 0) << i;
    }
    EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 512, buf.begin() + 1024), pattern(41));
    EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 1024, buf.end()), pattern(42));

    // writing block 0 alone changes nothing; with another block it fails
    std::vector<uint8_t> junk(1024, 0x12);
    EXPECT_EQ(flash_write_blocks(nullptr, junk.data(), 0, 1), 0u);
    EXPECT_EQ(flash_write_blocks(nullptr, junk.data(), 0, 2), 1u);
    EXPECT_EQ(at(home(1)), pattern(41));
    EXPECT_EQ(flash_sim_stats()->ops[FLASH_SIM_PROGRAM], 0u);

    // the last device block is 1008; 1009 would be the scratch page
    EXPECT_EQ(flash_read_blocks(nullptr, buf.data(), BLOCKS, 1), 0u);
    EXPECT_EQ(flash_read_blocks(nullptr, buf.data(), BLOCKS + 1, 1), 1u);
    EXPECT_EQ(flash_write_blocks(nullptr, junk.data(), BLOCKS + 1, 1), 1u);
    EXPECT_EQ(flash_write_blocks(nullptr, junk.data(), BLOCKS, 2), 1u) << "stops at the bad block";

    int32_t out = -1;
    EXPECT_TRUE(flash_ioctl(nullptr, BLOCKDEV_IOCTL_BLOCK_COUNT, 0, &out));
    EXPECT_EQ(out, (int32_t)BLOCKS + 1);
    EXPECT_TRUE(flash_ioctl(nullptr, BLOCKDEV_IOCTL_BLOCK_SIZE, 0, &out));
    EXPECT_EQ(out, 512);
    EXPECT_FALSE(flash_ioctl(nullptr, 99, 0, &out));
    EXPECT_EQ(out, 0);
}

TEST_F(InternalFlash, ErasedBlocksAreProgrammedStraightAway) {
    std::vector<uint8_t> a = pattern(1), b = pattern(2);
    std::vector<uint8_t> two(a);
    two.insert(two.end(), b.begin(), b.end());
    ASSERT_EQ(flash_write_blocks(nullptr, two.data(), 20, 2), 0u);
    EXPECT_EQ(at(home(20)), a);
    EXPECT_EQ(at(home(21)), b);
    uint64_t erases = 0;
    for (uint32_t p = 0; p < FLASH_SIM_PAGES; p++) {
        erases += flash_sim_stats()->page_erases[p];
    }
    EXPECT_EQ(erases, 0u);
    EXPECT_EQ(read_block(21), b);
}

TEST_F(InternalFlash, CachedWriteReachesFlashOneSecondLater) {
    // pages A (device blocks 1-8) and B (9-16) hold data; row 3 of A is erased
    prefill(1, 16, 0);
    memset(home(4), 0xFF, 512);
    flash_sim_reset_stats();
    const flash_sim_stats_t *s = flash_sim_stats();

    std::vector<uint8_t> na = pattern(100), nb = pattern(200);
    ASSERT_EQ(flash_write_blocks(nullptr, na.data(), 2, 1), 0u);
    EXPECT_EQ(at(home(2)), pattern(2)) << "cached, not yet in flash";
    EXPECT_EQ(read_block(2), na);
    EXPECT_EQ(read_block(3), pattern(3)) << "other rows read from flash";
    EXPECT_TRUE(supervisor_flash_is_dirty());
    EXPECT_EQ(supervisor_tick_enable_count(), 1);

    // touching page B writes page A back and keeps the periodic flush armed
    ASSERT_EQ(flash_write_blocks(nullptr, nb.data(), 10, 1), 0u);
    EXPECT_EQ(at(home(2)), na);
    EXPECT_EQ(at(home(1)), pattern(1)) << "unwritten rows keep their contents";
    EXPECT_EQ(at(home(4)), std::vector<uint8_t>(512, 0xFF));
    EXPECT_EQ(s->page_erases[page_of(1)], 1u);
    EXPECT_EQ(s->page_programs[page_of(1)], 7u) << "the erased row is not programmed";
    EXPECT_EQ(at(home(10)), pattern(10));
    EXPECT_TRUE(supervisor_flash_is_dirty());
    EXPECT_EQ(supervisor_tick_enable_count(), 1);

    // 1000 ticks of 1 ms after the tick started: not a tick sooner
    advance(9990);
    EXPECT_EQ(at(home(10)), pattern(10));
    EXPECT_EQ(s->page_erases[page_of(10)], 0u);
    advance(10);
    EXPECT_EQ(at(home(10)), nb);
    EXPECT_EQ(at(home(9)), pattern(9));
    EXPECT_EQ(s->page_erases[page_of(10)], 1u);
    EXPECT_FALSE(supervisor_flash_is_dirty());
    EXPECT_EQ(supervisor_tick_enable_count(), 0);
    // the cache is kept for more writes to B; the next write re-arms the tick
    ASSERT_EQ(flash_write_blocks(nullptr, na.data(), 11, 1), 0u);
    EXPECT_EQ(supervisor_tick_enable_count(), 1);
    advance(10000);
    EXPECT_EQ(at(home(11)), na);
    EXPECT_EQ(s->page_erases[page_of(10)], 2u);
}

TEST_F(InternalFlash, FlushFailuresAreReportedAndNothingIsLost) {
    // the nth operation of a kind within the flush fails: reading the page,
    // staging it in the journal, erasing it, programming it back
    struct {
        flash_sim_op_t op;
        uint64_t n;
        bool erases_before_retry;
    } cases[] = {{FLASH_SIM_READ, 1, false},    {FLASH_SIM_ERASE, 1, false}, {FLASH_SIM_PROGRAM, 1, false},
                 {FLASH_SIM_PROGRAM, 9, false}, {FLASH_SIM_ERASE, 2, false}, {FLASH_SIM_PROGRAM, 10, true}};
    for (const auto &c : cases) {
        SetUp();
        prefill(1, 8, 10);
        flash_sim_reset_stats();
        std::vector<uint8_t> nv = pattern(77);
        ASSERT_EQ(flash_write_blocks(nullptr, nv.data(), 5, 1), 0u);
        flash_sim_fail_at(c.op, c.n);
        int32_t out = 0;
        EXPECT_FALSE(supervisor_flash_flush()) << c.op << " " << c.n;
        flash_sim_fail_at(c.op, 1);
        EXPECT_TRUE(flash_ioctl(nullptr, BLOCKDEV_IOCTL_SYNC, 0, &out));
        EXPECT_EQ(out, -5) << c.op;
        flash_sim_fail_at(c.op, 0);
        EXPECT_EQ(flash_sim_stats()->page_erases[page_of(5)] > 0, c.erases_before_retry) << c.op;
        // still dirty, still armed, still readable
        EXPECT_TRUE(supervisor_flash_is_dirty());
        EXPECT_EQ(supervisor_tick_enable_count(), 1);
        EXPECT_EQ(read_block(5), nv);
        // the periodic flush retries and succeeds
        advance(10000);
        EXPECT_FALSE(supervisor_flash_is_dirty()) << c.op;
        EXPECT_EQ(supervisor_tick_enable_count(), 0);
        for (uint32_t b = 1; b <= 8; b++) {
            EXPECT_EQ(at(home(b)), b == 5 ? nv : pattern((uint8_t)(10 + b))) << c.op << " block " << b;
        }
        EXPECT_TRUE(flash_ioctl(nullptr, BLOCKDEV_IOCTL_SYNC, 0, &out));
        EXPECT_EQ(out, 0);
    }
    // a page that cannot be written back is never dropped for another
    SetUp();
    prefill(1, 16, 10);
    std::vector<uint8_t> nv = pattern(78);
    ASSERT_EQ(flash_write_blocks(nullptr, nv.data(), 3, 1), 0u);
    flash_sim_fail_at(FLASH_SIM_ERASE, 1);
    EXPECT_EQ(flash_write_blocks(nullptr, nv.data(), 12, 1), 1u);
    EXPECT_EQ(read_block(3), nv);
    EXPECT_EQ(read_block(12), pattern(22));
    EXPECT_TRUE(supervisor_flash_release_cache());
    EXPECT_EQ(at(home(3)), nv);
}

TEST_F(InternalFlash, ScratchFallbackNeverProgramsARowTwiceWithoutAnErase) {
    supervisor_flash_set_cache_alloc_fail_for_tests(true);
    flash_sim_set_strict(true);
    prefill(1, 16, 50);
    flash_sim_reset_stats();
    // rows 0 and 1 of page A, row 0 again, then row 2
    std::vector<std::pair<uint32_t, uint8_t>> writes = {{1, 1}, {2, 2}, {1, 3}, {3, 4}, {1, 5}};
    for (auto [block, seed] : writes) {
        std::vector<uint8_t> v = pattern(seed);
        ASSERT_EQ(flash_write_blocks(nullptr, v.data(), block, 1), 0u) << block;
        EXPECT_EQ(read_block(block), v);
    }
    EXPECT_EQ(read_block(2), pattern(2));
    EXPECT_EQ(read_block(4), pattern(54));
    ASSERT_TRUE(supervisor_flash_flush());
    EXPECT_EQ(at(home(1)), pattern(5));
    EXPECT_EQ(at(home(2)), pattern(2));
    EXPECT_EQ(at(home(3)), pattern(4));
    for (uint32_t b = 4; b <= 16; b++) {
        EXPECT_EQ(at(home(b)), pattern((uint8_t)(50 + b))) << b;
    }
    // moving on to page B after a fallback flush
    std::vector<uint8_t> v = pattern(9);
    ASSERT_EQ(flash_write_blocks(nullptr, v.data(), 12, 1), 0u);
    ASSERT_EQ(flash_write_blocks(nullptr, v.data(), 12, 1), 0u);
    ASSERT_TRUE(supervisor_flash_flush());
    EXPECT_EQ(at(home(12)), v);
    const flash_sim_stats_t *s = flash_sim_stats();
    EXPECT_EQ(s->reprograms, 0u);
    EXPECT_EQ(s->bit_set_attempts, 0u);
    EXPECT_EQ(s->failures, 0u);
}

// A power cut at any operation of a page rewrite (with the RAM cache, and
// in the scratch fallback): at the next power-up the page holds either all
// its old rows or all its new ones; rows that were not written are never lost.
TEST_F(InternalFlash, PowerCutDuringARewriteLosesNothingThatWasThere) {
    std::vector<uint8_t> nv = pattern(99);
    for (bool fallback : {false, true}) {
        int ops_of_flush = -1;
        for (int cut = 1; ops_of_flush < 0 || cut <= ops_of_flush; cut++) {
            SetUp();
            supervisor_flash_set_cache_alloc_fail_for_tests(fallback);
            prefill(1, 16, 30);
            ASSERT_EQ(flash_write_blocks(nullptr, nv.data(), 3, 1), 0u);
            flash_sim_reset_stats();
            if (ops_of_flush < 0) {
                ops_of_flush = count_flush_ops();
                ASSERT_GT(ops_of_flush, 20) << fallback;
            }
            EXPECT_EXIT(
                {
                    flash_sim_power_cut_at((uint64_t)cut);
                    supervisor_flash_flush();
                    _exit(0);
                },
                ::testing::ExitedWithCode(FLASH_SIM_POWER_CUT_EXIT), "")
                << cut;
            // power comes back: RAM is gone, the drive starts again
            supervisor_flash_deinit_for_tests();
            supervisor_flash_init();
            bool now_new = at(home(3)) == nv;
            EXPECT_TRUE(now_new || at(home(3)) == pattern(33)) << "cut at " << cut << " fallback " << fallback;
            for (uint32_t b = 1; b <= 16; b++) {
                if (b != 3) {
                    EXPECT_EQ(at(home(b)), pattern((uint8_t)(30 + b)))
                        << "cut at " << cut << " block " << b << " fallback " << fallback;
                }
            }
            // the next rewrite of the page works as ever
            std::vector<uint8_t> again = pattern(5);
            ASSERT_EQ(flash_write_blocks(nullptr, again.data(), 4, 1), 0u);
            ASSERT_TRUE(supervisor_flash_flush());
            EXPECT_EQ(at(home(4)), again);
            EXPECT_EQ(at(home(3)), now_new ? nv : pattern(33));
        }
    }
}

// Hundreds of rewrites wrap the journal's record page; a cut after that is
// still completed at power-up.
TEST_F(InternalFlash, JournalKeepsWorkingAfterItsRecordsWrap) {
    prefill(1, 8, 60);
    for (int i = 0; i < 300; i++) {
        std::vector<uint8_t> v = pattern((uint8_t)i);
        ASSERT_EQ(flash_write_blocks(nullptr, v.data(), 2, 1), 0u);
        ASSERT_TRUE(supervisor_flash_flush()) << i;
    }
    EXPECT_EQ(at(home(2)), pattern((uint8_t)299));
    supervisor_flash_deinit_for_tests();
    supervisor_flash_init();
    std::vector<uint8_t> nv = pattern(123);
    ASSERT_EQ(flash_write_blocks(nullptr, nv.data(), 2, 1), 0u);
    int ops = count_flush_ops();
    ASSERT_EQ(ops, 27);
    // cut while the page is being programmed back (the last ops before the done mark)
    EXPECT_EXIT(
        {
            flash_sim_power_cut_at((uint64_t)ops - 3);
            supervisor_flash_flush();
            _exit(0);
        },
        ::testing::ExitedWithCode(FLASH_SIM_POWER_CUT_EXIT), "");
    supervisor_flash_deinit_for_tests();
    supervisor_flash_init();
    EXPECT_EQ(at(home(2)), nv);
    for (uint32_t b = 3; b <= 8; b++) {
        EXPECT_EQ(at(home(b)), pattern((uint8_t)(60 + b))) << b;
    }
}

struct writer_args {
    uint32_t first;
    uint8_t seed;
    bool ok;
};

void writer(void *p1, void *, void *) {
    writer_args *w = (writer_args *)p1;
    w->ok = true;
    for (int round = 0; round < 3; round++) {
        for (uint32_t b = w->first; b < w->first + 40; b++) {
            std::vector<uint8_t> v = pattern((uint8_t)(w->seed + b + round));
            if (flash_write_blocks(nullptr, v.data(), b, 1) != 0) {
                w->ok = false;
            }
            std::vector<uint8_t> back(512);
            if (flash_read_blocks(nullptr, back.data(), b, 1) != 0 || back != v) {
                w->ok = false;
            }
        }
    }
}

TEST_F(InternalFlash, TwoThreadsAtOnceKeepDataAndTheTickCountInStep) {
    prefill(1, 200, 3);
    writer_args w1 = {1, 10, false}, w2 = {101, 20, false};
    struct k_thread t1, t2;
    k_thread_create(&t1, nullptr, 8192, writer, &w1, nullptr, nullptr, 5, 0, K_NO_WAIT);
    k_thread_create(&t2, nullptr, 8192, writer, &w2, nullptr, nullptr, 6, 0, K_NO_WAIT);
    // this thread flushes meanwhile, as the periodic flush would
    for (int i = 0; i < 50; i++) {
        supervisor_flash_flush();
    }
    ASSERT_EQ(k_thread_join(&t1, K_FOREVER), 0);
    ASSERT_EQ(k_thread_join(&t2, K_FOREVER), 0);
    EXPECT_TRUE(w1.ok);
    EXPECT_TRUE(w2.ok);
    ASSERT_TRUE(supervisor_flash_release_cache());
    ASSERT_TRUE(supervisor_flash_flush());
    EXPECT_EQ(supervisor_tick_enable_count(), 0);
    for (uint32_t b = 1; b <= 40; b++) {
        EXPECT_EQ(at(home(b)), pattern((uint8_t)(10 + b + 2))) << b;
        EXPECT_EQ(at(home(100 + b)), pattern((uint8_t)(20 + 100 + b + 2))) << b;
    }
}

}  // namespace
