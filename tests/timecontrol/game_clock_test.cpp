/*
 * Checks the clock's arithmetic: the budget for a move, the charging of used time, reports from a
 * controller, and the text forms. Times are in hundredths of a second, and the constructor takes
 * board size, main time, overtime length, stones per overtime and number of periods. Stones select
 * Canadian overtime and periods byo-yomi. The two colours run separately, so a test can charge one
 * and check that the other is unchanged.
 */
#include "timecontrol/game_clock.h"

#include <gtest/gtest.h>

namespace {

class GameClockTest : public testing::Test {};

TEST_F(GameClockTest, BudgetsForEachKind) {
    GameClock hour(19, 360000, 0, 25, 0);
    EXPECT_EQ(hour.expected_moves(), 40);
    // The 100 is the default margin; the integer division gives 8997.
    EXPECT_EQ(hour.move_budget(BLACK), (360000 - 100) / 40);

    GameClock hour_off(19, 360000, 0, 25, 0, TimeParams{TimeManageMode::OFF, 100});
    EXPECT_EQ(hour_off.expected_moves(), 72);
    EXPECT_EQ(hour_off.move_budget(WHITE), (360000 - 100) / 72);
    GameClock hour_fast(19, 360000, 0, 25, 0, TimeParams{TimeManageMode::FAST, 100});
    hour_fast.set_board_size(9);
    EXPECT_EQ(hour_fast.expected_moves(), 9);
    hour_off.set_board_size(9);
    EXPECT_EQ(hour_off.expected_moves(), 16);
    // The margin comes off every budget.
    GameClock lagging(19, 360000, 0, 25, 0, TimeParams{TimeManageMode::ON, 1000});
    EXPECT_EQ(lagging.move_budget(BLACK), (360000 - 1000) / 40);

    GameClock byo(19, 0, 3000, 0, 5);
    EXPECT_TRUE(byo.in_overtime(BLACK));
    EXPECT_EQ(byo.remaining(BLACK), 3000);
    // Without main time the clock starts in overtime, and the move may use the whole period less
    // the margin.
    EXPECT_EQ(byo.move_budget(BLACK), 3000 - 100);

    GameClock byo_main(19, 60000, 3000, 0, 5);
    // Four of the five periods count as extra main time and the last is added on top: 71900 / 40 =
    // 1797, plus 2900, makes 4697.
    EXPECT_EQ(byo_main.move_budget(BLACK), (60000 + 4 * 3000 - 100) / 40 + (3000 - 100));

    GameClock canadian(19, 60000, 30000, 25, 0);
    // A stone's share of overtime is 30000 / 25 = 1200. It is added to the main time and again to
    // the move: 1527 + 1100 = 2627.
    EXPECT_EQ(canadian.move_budget(BLACK), (60000 + 1200 - 100) / 40 + (1200 - 100));
    canadian.set_time_left(WHITE, 30000, 5);
    EXPECT_TRUE(canadian.in_overtime(WHITE));
    EXPECT_EQ(canadian.move_budget(WHITE), (30000 - 100) / 5);

    GameClock unlimited(19, 0, 100, 0, 0);
    EXPECT_EQ(unlimited.move_budget(BLACK), 267840000);

    // Budgets never go negative, whatever the clock says.
    GameClock tiny(19, 50, 0, 0, 0);
    // 50 minus the margin of 100 would be negative, so the budget stops at 0.
    EXPECT_EQ(tiny.move_budget(BLACK), 0);
    // Here the periods multiplied out exceed 32 bits by far; an overflow could show up as a
    // negative budget.
    GameClock huge(19, 2000000000, 2000000000, 0, 2000000000);
    EXPECT_GE(huge.move_budget(BLACK), 0);
}

TEST_F(GameClockTest, ByoYomiPeriodLostOnlyAfterMoreThanThePeriod) {
    GameClock clock(19, 0, 3000, 0, 5);
    // Using exactly the period costs nothing; the 3100 charged next exceeds it, takes one period
    // and starts the following one in full.
    clock.charge_turn(BLACK, 3000);
    EXPECT_EQ(clock.periods_left(BLACK), 5);
    EXPECT_EQ(clock.remaining(BLACK), 3000);
    clock.charge_turn(BLACK, 3100);
    EXPECT_EQ(clock.periods_left(BLACK), 4);
    EXPECT_EQ(clock.remaining(BLACK), 3000);
    EXPECT_FALSE(clock.can_bank_time(BLACK));
    EXPECT_EQ(clock.periods_left(WHITE), 5);
}

TEST_F(GameClockTest, MainTimeRunsOutIntoOvertime) {
    GameClock clock(19, 1000, 3000, 0, 3);
    EXPECT_TRUE(clock.can_bank_time(BLACK));
    clock.charge_turn(BLACK, 600);
    EXPECT_FALSE(clock.in_overtime(BLACK));
    EXPECT_EQ(clock.remaining(BLACK), 400);
    // Only 400 was left. The 200 beyond it are not taken from the first period, which starts at
    // its full 3000.
    clock.charge_turn(BLACK, 600);
    EXPECT_TRUE(clock.in_overtime(BLACK));
    EXPECT_EQ(clock.remaining(BLACK), 3000);
    EXPECT_EQ(clock.periods_left(BLACK), 3);
}

TEST_F(GameClockTest, CanadianPeriodsRenew) {
    GameClock clock(19, 0, 30000, 3, 0);
    EXPECT_TRUE(clock.in_overtime(BLACK));
    EXPECT_TRUE(clock.can_bank_time(BLACK));
    clock.charge_turn(BLACK, 1000);
    clock.charge_turn(BLACK, 1000);
    EXPECT_EQ(clock.stones_left(BLACK), 1);
    EXPECT_EQ(clock.remaining(BLACK), 28000);
    // With one stone left, saved time would be lost, as the next move renews both stones and time.
    EXPECT_FALSE(clock.can_bank_time(BLACK));
    clock.charge_turn(BLACK, 1000);
    EXPECT_EQ(clock.stones_left(BLACK), 3);
    EXPECT_EQ(clock.remaining(BLACK), 30000);
}

TEST_F(GameClockTest, ControllerReports) {
    GameClock byo(19, 60000, 3000, 0, 3);
    // A report of no time and no periods still puts the player in overtime with a full period on
    // the clock, but with 0 periods left.
    byo.set_time_left(WHITE, 0, 0);
    EXPECT_TRUE(byo.in_overtime(WHITE));
    EXPECT_EQ(byo.remaining(WHITE), 3000);
    EXPECT_EQ(byo.periods_left(WHITE), 0);
    byo.set_time_left(BLACK, 2500, 2);
    EXPECT_TRUE(byo.in_overtime(BLACK));
    EXPECT_EQ(byo.periods_left(BLACK), 2);
    EXPECT_EQ(byo.remaining(BLACK), 2500);

    GameClock canadian(19, 0, 3000, 5, 0);
    canadian.set_time_left(BLACK, 0, 0);
    EXPECT_EQ(canadian.stones_left(BLACK), 0);
    EXPECT_EQ(canadian.remaining(BLACK), 3000);

    GameClock absolute(19, 60000, 0, 0, 0);
    // With no overtime configured, a zero second value does not mean overtime; the time is plain
    // main time.
    absolute.set_time_left(BLACK, 1234, 0);
    EXPECT_FALSE(absolute.in_overtime(BLACK));
    EXPECT_EQ(absolute.remaining(BLACK), 1234);
}

TEST_F(GameClockTest, TextForms) {
    EXPECT_EQ(GameClock(19, 60000, 0, 0, 0).sgf_time_properties(), "TM[600]");
    EXPECT_EQ(GameClock(19, 60000, 30000, 25, 0).sgf_time_properties(), "TM[600]OT[25/300 Canadian]");
    EXPECT_EQ(GameClock(19, 60000, 3000, 0, 5).sgf_time_properties(), "TM[600]OT[5x30 byo-yomi]");
    // Overtime with neither stones nor periods yields no time properties at all, not even the main
    // time.
    EXPECT_EQ(GameClock(19, 60000, 3000, 0, 0).sgf_time_properties(), "");

    testing::internal::CaptureStderr();
    // 3723 seconds are 1 hour, 2 minutes and 3 seconds.
    GameClock(19, 3723 * 100, 0, 0, 0).print_clock(BLACK);
    GameClock(19, 0, 3000, 0, 5).print_clock(WHITE);
    GameClock(19, 0, 30000, 25, 0).print_clock(BLACK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Black time: 01:02:03\n"
              "White time: 00:00:30, 5 period(s) of 30 seconds left\n"
              "Black time: 00:05:00, 25 stones left\n");
}

}  // namespace
