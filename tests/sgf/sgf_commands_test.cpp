// printsgf over GTP: the reply carries the same text that a file receives.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/process.h"

namespace {

TEST(PrintSgf, ReplyAndFileHoldTheSameText) {
    const std::string dir = scratch_dir("printsgf-reply");
    const ProcessResult r = run_process({ravelin_binary(), "-w", test_network(), "--gtp", "--seed", "1"},
                                        "play b d4\nplay w pass\nprintsgf\nprintsgf out.sgf\n", dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::ifstream f(dir + "/out.sgf", std::ios::binary);
    ASSERT_TRUE(f);
    std::stringstream file;
    file << f.rdbuf();
    const std::string text = file.str();
    EXPECT_EQ(text.rfind("(;GM[1]FF[4]RU[Chinese]DT[", 0), 0u) << text;
    // The test network's file is tiny_net.txt: the engine's name takes its first 8 letters.
    EXPECT_NE(text.find("PB[Ravelin 0.13 tiny_net]PW[Human]RE[B+353.5]\nC[Ravelin options: -w " +
                        test_network() + " --gtp --seed 1]\n\n;B[dp];W[tt])\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(r.out, "= \n\n= \n\n= " + text + "\n\n\n= \n\n\n");
}

}  // namespace
