/*
 * Checks that replies, diagnostics and input lines reach stdout, stderr and the log byte for byte.
 * The fixture points the global settings at a log in a scratch directory; each test captures the
 * streams, calls the writers, then compares the captured text and the log read back from disk.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "app/console.h"
#include "app/settings.h"
#include "support/process.h"

namespace {

// Captures what the reply writers put on stdout and in the log file.
class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = scratch_dir("console");
        Settings.logfile = dir_ + "/log.txt";
        open_log_file();
    }
    void TearDown() override {
        Settings.logfile.clear();
        open_log_file();
        // Quiet is a global setting; left on, it would swallow the diagnostics a later test
        // expects.
        Settings.quiet = false;
    }
    std::string log_text() {
        // Text still in the stream's buffer would be missing when the file is read through a
        // second handle.
        std::fflush(log_file);
        std::ifstream f(dir_ + "/log.txt");
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    std::string dir_;
};

TEST_F(ConsoleTest, RepliesAreByteExactOnStdoutAndInLog) {
    testing::internal::CaptureStdout();
    // An id of -1 leaves the number out, giving "= ", while 12 gives "=12 ".
    gtp_success(-1, "%s", "");
    gtp_failure(7, "illegal move");
    gtp_success(12, "%s", "a\nb");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "= \n\n?7 illegal move\n\n=12 a\nb\n\n");
    EXPECT_EQ(log_text(), "= \n\n?7 illegal move\n\n=12 a\nb\n\n");
}

TEST_F(ConsoleTest, QuietSilencesDiagnosticsButNotReplies) {
    Settings.quiet = true;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    diag_printf("board picture %d\n", 1);
    gtp_success(-1, "ok");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "= ok\n\n");
    EXPECT_EQ(log_text(), "= ok\n\n");
}

TEST_F(ConsoleTest, LogKeepsInputDiagnosticsAndRepliesInOrder) {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    log_input_line("name");
    diag_printf("thinking\n");
    gtp_success(-1, "Ravelin");
    // Lines logged before the reopening must still be in the log afterwards.
    reopen_log_file();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "thinking\n");
    EXPECT_EQ(log_text(), ">>name\nthinking\n= Ravelin\n\n");
}

}  // namespace
