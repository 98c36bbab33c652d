#include "core/lane_team.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

// Every lane runs each job once, on as many distinct threads as lanes, and a barrier
// lets no lane into a phase before every lane has finished the one before it.
TEST(LaneTeam, EveryLaneRunsEveryPhaseInStep) {
    for (const int lanes : {1, 2, 5}) {
        LaneTeam team(lanes);
        ASSERT_EQ(team.lanes(), lanes);
        constexpr int PHASES = 50;
        for (int run = 0; run < 20; ++run) {
            std::vector<int> written(static_cast<std::size_t>(lanes), -1);
            std::vector<std::thread::id> ids(static_cast<std::size_t>(lanes));
            std::atomic<int> out_of_step{0};
            team.run([&](int lane) {
                ids[static_cast<std::size_t>(lane)] = std::this_thread::get_id();
                for (int phase = 0; phase < PHASES; ++phase) {
                    written[static_cast<std::size_t>(lane)] = phase;
                    team.barrier();
                    // Everyone has written this phase and nobody the next one yet.
                    for (int other = 0; other < lanes; ++other) {
                        if (written[static_cast<std::size_t>(other)] != phase) {
                            out_of_step.fetch_add(1);
                        }
                    }
                    team.barrier();
                }
            });
            EXPECT_EQ(out_of_step.load(), 0) << lanes << " lanes";
            for (int lane = 0; lane < lanes; ++lane) {
                EXPECT_EQ(written[static_cast<std::size_t>(lane)], PHASES - 1);
            }
            EXPECT_EQ(ids[0], std::this_thread::get_id());
            for (int a = 0; a < lanes; ++a) {
                for (int b = a + 1; b < lanes; ++b) {
                    EXPECT_NE(ids[static_cast<std::size_t>(a)], ids[static_cast<std::size_t>(b)]);
                }
            }
        }
    }
}

// Helpers that have gone to sleep between jobs wake for the next one, and a team whose
// helpers sleep is destroyed without hanging.
TEST(LaneTeam, HelpersWakeAfterSleepingAndStopCleanly) {
    LaneTeam team(3);
    std::atomic<int> ran{0};
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        team.run([&](int) { ran.fetch_add(1); });
    }
    EXPECT_EQ(ran.load(), 9);
}
