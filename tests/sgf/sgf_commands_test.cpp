// printsgf over GTP: the reply carries the text a file receives, framed as one GTP reply.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/process.h"

namespace {

TEST(PrintSgf, ReplyHoldsTheFileTextWithoutBlankLines) {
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
    // The reply may hold no empty line before its end, or a controller would take the
    // rest of the game for the next reply.
    std::string reply = text;
    reply.replace(reply.find("]\n\n;B[dp]"), 4, "]\n;");
    reply.pop_back();
    EXPECT_EQ(r.out, "= \n\n= \n\n= " + reply + "\n\n= \n\n\n");
}

}  // namespace
