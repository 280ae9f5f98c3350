// Safe mode: a fatal reason resets (the simulator ends with its own status),
// a second serious one while already in safe mode halts with the three
// diagnostic lines, and the console explanation per reason.
#include <gtest/gtest.h>
#include <string>

#include "py/runtime.h"
#include "supervisor/shared/safe_mode.h"
#include "supervisor/port.h"

// Checks the safe mode calls from three sides: how a fatal reason ends the process, how a request
// is carried in the saved word, and what reaches the console. The current mode and the saved word
// are process-wide state, so the tests set or clear them around each use, while the cases that
// exit run in a child process.
__attribute__((weak)) px_state_ctx_t px_state_ctx;

namespace {

TEST(SafeMode, ResetOrHaltDependsOnTheCurrentMode) {
    // Both the current mode and the reason decide the outcome: in mode 8, reason 1 still resets
    // but reason 9 halts, and in mode 1 reason 9 resets.
    struct { safe_mode_t current, reason; const char *diag; } cases[] = {
        {SAFE_MODE_NONE, SAFE_MODE_NLR_JUMP_FAIL, "Resetting into safe mode: 7"},
        {SAFE_MODE_NONE, SAFE_MODE_NO_HEAP, "Resetting into safe mode: 9"},
        {SAFE_MODE_BROWNOUT, SAFE_MODE_NO_HEAP, "Resetting into safe mode: 9"},
        {SAFE_MODE_NO_ZORVANTIX, SAFE_MODE_BROWNOUT, "Resetting into safe mode: 1"},
        {SAFE_MODE_NO_ZORVANTIX, SAFE_MODE_NO_HEAP, "Already in safe mode\nReason: 9\nCurrent safe mode: 8\n"},
        {SAFE_MODE_USER, SAFE_MODE_NLR_JUMP_FAIL, "Already in safe mode\nReason: 7\nCurrent safe mode: 17\n"},
    };
    for (const auto &c : cases) {
        // EXPECT_EXIT runs the statement in a child process, so the mode set there never reaches
        // this one. It matches the text as a regular expression found anywhere in stderr.
        EXPECT_EXIT({ set_safe_mode(c.current); reset_into_safe_mode(c.reason); },
                    ::testing::ExitedWithCode(SAFE_MODE_HOST_EXIT_STATUS), c.diag)
            << c.current << " " << c.reason;
    }
}

TEST(SafeMode, ARequestSurvivesOneReset) {
    // The reason sits in bits 8 to 15 between fixed marker bytes: 0xAD0011AF carries 0x11, which
    // is 17, SAFE_MODE_USER.
    struct { uint32_t word; safe_mode_t entered; } cases[] = {
        {0xAD000AAFu, SAFE_MODE_PROGRAMMATIC},
        {0xAD0011AFu, SAFE_MODE_USER},
        {0xAD0000AFu, SAFE_MODE_NONE},  // reason 0: a normal start
        {0xAC0011AFu, SAFE_MODE_NONE},  // not a request
    };
    for (const auto &c : cases) {
        port_set_saved_word(c.word);
        // Clears the mode the previous row entered, so the result comes from the saved word alone.
        set_safe_mode(SAFE_MODE_NONE);
        EXPECT_EQ(wait_for_safe_mode_reset(), c.entered) << std::hex << c.word;
        EXPECT_EQ(get_safe_mode(), c.entered);
        if (c.entered != SAFE_MODE_NONE) {
            // Used once: the word no longer holds a request.
            EXPECT_EQ(port_get_saved_word(), 0xAD0000AFu) << std::hex << c.word;
        }
    }
    safe_mode_on_next_reset(SAFE_MODE_PROGRAMMATIC);
    EXPECT_EQ(port_get_saved_word(), 0xAD000AAFu);
    // Drops the request just stored, or a later test in this process could pick it up.
    port_set_saved_word(0);
}

TEST(SafeMode, ConsoleMessages) {
    struct { safe_mode_t reason; bool crash_preface; } cases[] = {
        {SAFE_MODE_USER, false},
        {SAFE_MODE_NO_ZORVANTIX, false},
        {SAFE_MODE_PROGRAMMATIC, false},
        {SAFE_MODE_NLR_JUMP_FAIL, true},
        {SAFE_MODE_NO_HEAP, true},
        {SAFE_MODE_MANUAL, true},
        {(safe_mode_t)25, true},  // beyond the known reasons
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStdout();
        print_safe_mode_message(c.reason);
        std::string out = testing::internal::GetCapturedStdout();
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test.
        EXPECT_EQ(out.rfind("\nYou are in safe mode because:\n", 0), 0u) << c.reason;
        EXPECT_EQ(out.find("Zorvant core code crashed hard. Whoops!\n") != std::string::npos, c.crash_preface) << c.reason;
        const std::string tail = "\nPress reset to exit safe mode.\n";
        // Must stop the test on short output, since the subtraction below would wrap and substr
        // would throw.
        ASSERT_GE(out.size(), tail.size());
        EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << c.reason;
    }
    testing::internal::CaptureStdout();
    print_safe_mode_message(SAFE_MODE_NONE);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
