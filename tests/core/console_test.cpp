/*
 * Checks console output byte for byte on stdout, stderr and in the log file, and the probing of
 * standard input through a pipe put on descriptor 0. The log file, the quiet flag and descriptor 0
 * belong to the whole process, so the fixture and the pipe helper set them up for one test and put
 * them back afterwards.
 */
#include "core/console.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "support/process.h"

namespace {

// Captures what the reply writers put on stdout and in the log file.
class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = scratch_dir("console");
        open_log_file(dir_ + "/log.txt");
    }
    void TearDown() override {
        open_log_file("");
        // The flag outlives the fixture; left on, it would silence the diagnostics that a later
        // test expects on stderr.
        set_diagnostics_quiet(false);
    }
    std::string log_text() {
        // Replies may still sit in the stdio buffer; without the flush the separate stream below
        // could read a file that is too short.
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
    // An id of -1 leaves the number out of the reply, so this gives "= " where id 12 gives "=12 ".
    gtp_success(-1, "%s", "");
    gtp_failure(7, "illegal move");
    gtp_success(12, "%s", "a\nb");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "= \n\n?7 illegal move\n\n=12 a\nb\n\n");
    EXPECT_EQ(log_text(), "= \n\n?7 illegal move\n\n=12 a\nb\n\n");
}

// One empty line ends every reply: a text's own line ends never add another, and an
// empty line inside it would end the reply early.
TEST_F(ConsoleTest, ReplyTextNeverHoldsAnEmptyLine) {
    testing::internal::CaptureStdout();
    gtp_failure(-1, "%s", "Color in time adjust not understood.\n");
    // The leading line end stays, the three before "row 2" shrink to one and the trailing ones go;
    // the closing empty line is then added once.
    gtp_success(3, "%s", "\nrow 1\n\n\nrow 2\n\n");
    gtp_success(-1, "%s", "\n");
    const std::string expected = "? Color in time adjust not understood.\n\n=3 \nrow 1\nrow 2\n\n= \n\n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
    EXPECT_EQ(log_text(), expected);
}

TEST_F(ConsoleTest, QuietSilencesDiagnosticsButNotReplies) {
    set_diagnostics_quiet(true);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    // Quiet mode keeps this text out of the log as well as off stderr: the log below holds the
    // reply alone.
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
    // Reopening must not empty the file, since the text read back below still begins with the
    // input line.
    reopen_log_file();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "thinking\n");
    EXPECT_EQ(log_text(), ">>name\nthinking\n= Ravelin\n\n");
}

}  // namespace

namespace {

// Puts a fresh pipe on standard input for the duration of one test.
class StdinPipe {
public:
    StdinPipe() {
        // The old input is kept under another number so that the destructor can put it back on
        // descriptor 0.
        saved_ = ::dup(0);
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        ::dup2(fds[0], 0);
        ::close(fds[0]);
        // The read end now lives on as descriptor 0 alone, so the write end is the one descriptor
        // of the pipe left to track.
        writer_ = fds[1];
    }
    ~StdinPipe() {
        close_writer();
        ::dup2(saved_, 0);
        ::close(saved_);
    }
    void write(const char* text) { EXPECT_GT(::write(writer_, text, std::strlen(text)), 0); }
    void close_writer() {
        if (writer_ >= 0)
            ::close(writer_);
        // Marks the end as closed, so that the destructor, which calls this again, does not close
        // a number that may since belong to another file.
        writer_ = -1;
    }

private:
    int saved_ = -1;
    int writer_ = -1;
};

TEST(StdinHasData, ReportsWaitingInputAndEndsWhenTheWriterHasGone) {
    StdinPipe pipe;
    EXPECT_FALSE(stdin_has_data());
    pipe.write("genmove b\n");
    EXPECT_TRUE(stdin_has_data());
    char buffer[64];
    // "genmove b" and its line end make 10 bytes; reading them all empties the pipe for the next
    // probe.
    EXPECT_EQ(::read(0, buffer, sizeof(buffer)), 10);
    EXPECT_FALSE(stdin_has_data());
    pipe.write("x");
    pipe.close_writer();
    EXPECT_TRUE(stdin_has_data());  // unread input still counts after the writer closes
    EXPECT_EQ(::read(0, buffer, sizeof(buffer)), 1);
    // With the pipe empty and its writer gone the probe exits the process, so it has to run in the
    // child that EXPECT_EXIT starts.
    EXPECT_EXIT(as_the_program([] { stdin_has_data(); }), ::testing::ExitedWithCode(1),
                "Nothing at other end - exiting\n");
}

TEST(StdinAtEnd, OnlyOnceTheWriterHasGoneAndNothingIsLeft) {
    StdinPipe pipe;
    // An empty pipe whose writer is still open is not at its end, because more input may come.
    EXPECT_FALSE(stdin_at_end());
    pipe.write("x");
    pipe.close_writer();
    EXPECT_FALSE(stdin_at_end());  // the last command is still to be read
    char buffer[8];
    EXPECT_EQ(::read(0, buffer, sizeof(buffer)), 1);
    EXPECT_TRUE(stdin_at_end());
}

}  // namespace
