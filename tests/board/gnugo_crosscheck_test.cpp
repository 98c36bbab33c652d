#include "gnugo_crosscheck.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "board_test_support.h"

namespace {

// The suite plays a few dozen games; the gnugo_crosscheck program plays as many as asked.
TEST(GnuGoReferee, RandomGamesAgreeOnStonesPrisonersAndLegality) {
    if (::access(gnugo_command()[0].c_str(), X_OK) != 0) {
        GTEST_SKIP() << "GNU Go is not installed (scripts/bootstrap.sh --tests installs it)";
    }
    use_startup_keys();
    GtpPeer referee(gnugo_command());
    CrosscheckTotals totals;
    for (std::uint64_t seed = 1; seed <= 36; seed++) {
        const std::string error = crosscheck_game(referee, seed, totals);
        ASSERT_EQ(error, "");
    }
    // The games must actually exercise the rules being compared.
    EXPECT_GT(totals.captures, 100);
    EXPECT_GT(totals.ko_points, 3);
    EXPECT_GT(totals.undos, 10);
    EXPECT_GT(totals.illegal_points, 100);
}

}  // namespace
