// A command whose work raises an error answers a failure with the error's text and
// the processor goes on; an error that ends the program passes through to the entry.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>

#include "board/game_history.h"
#include "board/zobrist.h"
#include "core/errors.h"
#include "core/rng.h"
#include "gtp/gtp_engine.h"
#include "network/backend.h"
#include "network/neural_net.h"

namespace {

class ThrowingBackend : public Backend {
public:
    bool fatal = false;
    std::uint64_t asked = 0;  // the hash of the last position it was asked about
    std::vector<NetResult> evaluate(const std::vector<EvalRequest>& batch) override {
        asked = batch.front().position->hash();
        if (fatal) {
            throw ProgramExit(3, "the end");
        }
        throw std::runtime_error("no device answers");
    }
};

class GtpErrors : public ::testing::Test {
protected:
    void SetUp() override {
        Rng keys(5489);
        fill_zobrist_keys(keys);
        game_.start_game(BOARD_SIZE, 7.5f);
        NeuralNet::use_backend(&backend_);
    }
    void TearDown() override { NeuralNet::use_backend(nullptr); }

    std::string replies(const std::string& line) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        engine_.handle_line(game_, line);
        testing::internal::GetCapturedStderr();
        return testing::internal::GetCapturedStdout();
    }

    ThrowingBackend backend_;
    GtpEngine engine_;
    GameHistory game_;
};

TEST_F(GtpErrors, AFailedCommandAnswersAFailureAndTheNextCommandRuns) {
    EXPECT_EQ(replies("5 heatmap"), "?5 no device answers\n\n");
    EXPECT_EQ(replies("6 name"), "=6 Ravelin\n\n");
}

TEST_F(GtpErrors, AnAnalysisStreamThatFailsStillEndsAsOneReply) {
    // The head is out before the search starts; the error goes to the diagnostic output.
    EXPECT_EQ(replies("7 kata-analyze 10"), "=7\n\n");
    EXPECT_EQ(replies("8 kata-genmove_analyze b"), "=8\n\n");
    EXPECT_EQ(game_.move_number(), 0u) << "nothing played";
    EXPECT_EQ(replies("9 name"), "=9 Ravelin\n\n");
}

TEST_F(GtpErrors, AMoveSearchThatFailsLeavesTheGameAsItWas) {
    // After a pass, white to move: each command asks for the other side, and the cleanup
    // search also clears the passes, before the search fails.
    for (const char* command : {"genmove b", "kgs-genmove_cleanup b", "kata-genmove_analyze b"}) {
        SCOPED_TRACE(command);
        game_.start_game(BOARD_SIZE, 7.5f);
        replies("play b pass");
        replies(command);
        EXPECT_EQ(game_.side_to_move(), WHITE);
        EXPECT_EQ(game_.passes(), 1);
        EXPECT_EQ(game_.consistency_error(), "");
        EXPECT_EQ(replies("play w D4"), "= \n\n");
        EXPECT_EQ(replies("undo"), "= \n\n");
        EXPECT_EQ(game_.consistency_error(), "");
    }
}

TEST_F(GtpErrors, AnErrorThatEndsTheProgramPassesThrough) {
    backend_.fatal = true;
    testing::internal::CaptureStdout();
    try {
        engine_.handle_line(game_, "heatmap");
        ADD_FAILURE() << "no ProgramExit";
    } catch (const ProgramExit& e) {
        EXPECT_EQ(e.exit_code(), 3);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "no reply for a command that ends the program";
}

TEST_F(GtpErrors, ASearchRunsOnTheRecordItIsAskedAbout) {
    {
        GameHistory gone;
        gone.start_game(BOARD_SIZE, 7.5f);
        engine_.handle_line(gone, "name");  // the processor's searcher is made here
    }
    game_.make_move(BLACK, game_.vertex_at(3, 3));
    EXPECT_EQ(replies("4 genmove w"), "?4 no device answers\n\n");
    EXPECT_EQ(backend_.asked, game_.hash());
}

TEST_F(GtpErrors, QuitAnswersAndEndsTheProcessor) {
    EXPECT_TRUE(engine_.handle_line(game_, "# a comment"));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(engine_.handle_line(game_, "2 quit"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "=2 \n\n");
    EXPECT_FALSE(GtpEngine().handle_line(game_, "exit"));
}

}  // namespace
