// The byte layouts of the saved log, the training records and the debug summary,
// and the chunk files they end up in.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "chunk_reader.h"
#include "support/process.h"
#include "training/chunk_writer.h"
#include "training/training_log.h"
#include "training/training_text.h"

namespace {

// Puts one stone on plane 0 and the whole probability on the same index, so the expected text can
// be written out by hand. The point must be below 361: a pass has no place on a plane.
TrainingStep step_with_point(int point, int side) {
    TrainingStep s;
    s.stone_planes[0].set(static_cast<std::size_t>(point));
    s.side_to_move = side;
    s.search_probs[static_cast<std::size_t>(point)] = 1.0f;
    return s;
}

// The newlines are dropped and a final one adds no empty entry, so the size is the number of lines
// in a text that ends with a newline.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) {
        out.push_back(l);
    }
    return out;
}

}  // namespace

TEST(TrainingFormats, FloatsAsAStreamWritesThem) {
    // A stream writes six significant digits by default, so 123456789 becomes 1.23457e+08,
    // 0.333333343 becomes 0.333333 and negative zero keeps its sign as -0.
    const float cases[] = {0.0f, 1.0f, 0.75f, 0.25f, 1e-5f, 123456789.0f, 0.333333343f, -0.0f, 2.5f};
    for (const float v : cases) {
        std::ostringstream expect;
        expect << v;
        std::string got;
        append_float(got, v);
        EXPECT_EQ(got, expect.str()) << v;
    }
}

TEST(TrainingFormats, RecordPlaneDigitsForPointZeroAndPoint360) {
    struct Case {
        int point;
        std::string line;
    };
    // Four points share a hex digit, the lowest in its highest bit: point 0 gives 8, point 1 gives
    // 4, and point 7 is the last bit of the second digit. Point 359 ends the 90th digit, and 360
    // has the final character to itself.
    const Case cases[] = {
        {0, "8" + std::string(89, '0') + "0"},   {360, std::string(90, '0') + "1"},
        {1, "4" + std::string(89, '0') + "0"},   {7, "01" + std::string(88, '0') + "0"},
        {359, std::string(89, '0') + "1" + "0"},
    };
    for (const auto& c : cases) {
        std::string text;
        append_training_record(text, step_with_point(c.point, BLACK), BLACK);
        const auto lines = lines_of(text);
        ASSERT_EQ(lines.size(), 19u);
        EXPECT_EQ(lines[0], c.line) << "point " << c.point;
        for (int p = 1; p < 16; p++) {
            EXPECT_EQ(lines[static_cast<std::size_t>(p)], std::string(91, '0'));
        }
    }
}

TEST(TrainingFormats, SavedPlaneIsHighestPointFirst) {
    struct Case {
        int point;
        std::string bits;
    };
    // The saved log writes a plane as 361 separate bits in falling order, the reverse of the
    // training record, so point 0 comes last.
    const Case cases[] = {{0, std::string(360, '0') + "1"}, {360, "1" + std::string(360, '0')}};
    for (const auto& c : cases) {
        std::string text;
        append_saved_step(text, step_with_point(c.point, BLACK));
        ASSERT_EQ(text.compare(0, 3, "18 "), 0);
        // The planes start after "18 " and take 362 characters each, 361 bits and a space, so the
        // second one starts at 365.
        EXPECT_EQ(text.substr(3, 362), c.bits + " ") << "point " << c.point;
        EXPECT_EQ(text.substr(3 + 362, 362), std::string(361, '0') + " ");
    }
}

TEST(TrainingFormats, SavedStepLayout) {
    TrainingStep s = step_with_point(0, WHITE);
    s.search_probs[0] = 0.75f;
    s.search_probs[361] = 0.25f;
    s.net_value = 0.5f;
    s.root_value = 0.125f;
    s.best_child_value = 1e-5f;
    s.best_child_visits = 30;
    std::string text;
    append_saved_step(text, s);
    std::string probs = "362 0.75 ";
    // Indexes 1 to 360 are zero; with the two values set at the ends they make up the 362
    // announced.
    for (int i = 1; i < 361; i++) {
        probs += "0 ";
    }
    probs += "0.25 ";
    const std::size_t planes_end = 3 + 18 * 362;
    // After the probabilities come the side, the net value, the root value, and the best child's
    // value and visits, closed by a newline.
    EXPECT_EQ(text.substr(planes_end), probs + "1 0.5 0.125 1e-05 30\n");
    std::istringstream in(text);
    TrainingStep back;
    std::string problem;
    ASSERT_TRUE(read_saved_step(in, back, problem)) << problem;
    EXPECT_EQ(back.stone_planes, s.stone_planes);
    // Exact comparison works here because 0, 0.75 and 0.25 lose nothing when written as decimal
    // text.
    EXPECT_EQ(back.search_probs, s.search_probs);
    EXPECT_EQ(back.side_to_move, WHITE);
    EXPECT_EQ(back.best_child_visits, 30);
    EXPECT_FLOAT_EQ(back.best_child_value, 1e-5f);
}

TEST(TrainingFormats, ResultLineByWinnerAndSideToMove) {
    struct Case {
        int side;
        int winner;
        const char* side_line;
        const char* result_line;
    };
    // The result is seen from the side to move, not from black: it is 1 when that side is the
    // winner and -1 otherwise.
    const Case cases[] = {{WHITE, WHITE, "1", "1"},
                          {BLACK, WHITE, "0", "-1"},
                          {BLACK, BLACK, "0", "1"},
                          {WHITE, BLACK, "1", "-1"}};
    for (const auto& c : cases) {
        std::string text;
        append_training_record(text, step_with_point(5, c.side), c.winner);
        const auto lines = lines_of(text);
        ASSERT_EQ(lines.size(), 19u);
        EXPECT_EQ(lines[16], c.side_line);
        EXPECT_EQ(lines[18], c.result_line);
        std::string probs;
        for (int i = 0; i < 362; i++) {
            // The blank goes in front of each value but the first, so the line has none at its
            // end, unlike the saved form, where a blank follows each probability.
            probs += i == 0 ? "" : " ";
            probs += i == 5 ? "1" : "0";
        }
        EXPECT_EQ(lines[17], probs);
    }
}

TEST(TrainingFormats, MalformedSavedStepsAreRefused) {
    std::string good;
    append_saved_step(good, step_with_point(3, BLACK));
    {
        // The unchanged text must be accepted first, or the refusals below could come from a fault
        // that the cases share.
        std::istringstream in(good);
        TrainingStep s;
        std::string problem;
        ASSERT_TRUE(read_saved_step(in, s, problem)) << problem;
    }
    const std::size_t first_plane = 3;
    // The planes hold just 0 and 1, so the first match is the count in front of the probabilities.
    const std::size_t probs_at = good.find("362 ");
    struct Case {
        const char* what;
        std::string text;
    };
    std::string bad_char = good;
    bad_char[first_plane + 10] = '2';
    std::string short_plane = good;
    // One character less leaves 360 bits before the space, while the planes after it stay whole.
    short_plane.erase(first_plane, 1);
    std::string bad_number = good;
    // The count and its space take four characters, so this replaces the first digit of the first
    // probability.
    bad_number.replace(probs_at + 4, 1, "x");
    const Case cases[] = {
        {"17 planes", "17 " + good.substr(3)},
        {"plane with a 2", bad_char},
        {"plane of 360 bits", short_plane},
        {"361 probabilities", good.substr(0, probs_at) + "361" + good.substr(probs_at + 3)},
        {"probability not a number", bad_number},
        {"truncated in the probabilities", good.substr(0, probs_at + 100)},
        {"truncated before the visits", good.substr(0, good.size() - 4)},
        {"side 2", good.substr(0, good.size() - 10) + "2 0 0 0 0\n"},
        {"empty", ""},
    };
    // Each case gets a fresh step and an empty problem text, so a message from an earlier case
    // cannot satisfy the check. The "side 2" case swaps the last ten characters: five one-digit
    // values, four blanks and a newline.
    for (const auto& c : cases) {
        std::istringstream in(c.text);
        TrainingStep s;
        std::string problem;
        EXPECT_FALSE(read_saved_step(in, s, problem)) << c.what;
        EXPECT_FALSE(problem.empty()) << c.what;
    }
}

TEST(TrainingLogLoad, StopsAtTheFirstBadStepKeepingTheOnesBefore) {
    std::string step_text;
    append_saved_step(step_text, step_with_point(9, WHITE));
    // Five steps announced, the third one cut short in its planes.
    const std::string text = "5 " + step_text + step_text + step_text.substr(0, 500);
    TrainingLog log;
    std::istringstream in(text);
    // The cut at 500 characters falls in the third step's second plane: the plane count and the
    // first plane take 3 + 362, which leaves 135 for the next.
    const TrainingLoadResult r = log.load(in);
    EXPECT_EQ(r.loaded, 2u);
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(log.size(), 2u);
    for (const auto& s : log.steps()) {
        EXPECT_TRUE(s.stone_planes[0].test(9));
        EXPECT_EQ(s.side_to_move, WHITE);
    }
    std::istringstream none("");
    // An empty stream loads nothing, and it must not clear the steps already held.
    EXPECT_EQ(log.load(none).loaded, 0u);
    EXPECT_EQ(log.size(), 2u);
}

TEST(TrainingLogSave, SaveThenLoadAppendsTheSameSteps) {
    TrainingLog log;
    for (int i = 0; i < 3; i++) {
        TrainingStep s = step_with_point(i * 100, i % 2);
        // The values 0, 0.1 and 0.2 come back unchanged from six digits, so the exact comparison
        // below holds; one third would not.
        s.net_value = 0.1f * static_cast<float>(i);
        s.best_child_visits = i;
        log.add_step(s);
    }
    const std::string file = scratch_dir("training_save") + "/saved";
    ASSERT_TRUE(log.save(file));
    std::ifstream in(file);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str().compare(0, 2, "3 "), 0);
    // The step count shares a line with the first step, so three steps make three lines and not
    // four.
    EXPECT_EQ(lines_of(content.str()).size(), 3u);
    std::istringstream again(content.str());
    const auto r = log.load(again);
    EXPECT_TRUE(r.complete);
    ASSERT_EQ(log.size(), 6u);
    // Loading into the same log appends, so steps 3 to 5 are the reloaded copies of 0 to 2.
    for (std::size_t i = 0; i < 3; i++) {
        EXPECT_EQ(log.steps()[i + 3].stone_planes, log.steps()[i].stone_planes);
        EXPECT_EQ(log.steps()[i + 3].search_probs, log.steps()[i].search_probs);
        EXPECT_EQ(log.steps()[i + 3].side_to_move, log.steps()[i].side_to_move);
        EXPECT_EQ(log.steps()[i + 3].net_value, log.steps()[i].net_value);
    }
    EXPECT_FALSE(log.save(scratch_dir("training_save") + "/no/such/dir/file"));
}

TEST(ChunkWriter, FiveStepsMakeOneChunkOf95Lines) {
    TrainingLog log;
    for (int i = 0; i < 5; i++) {
        log.add_step(step_with_point(i, i % 2));
    }
    const std::string base = scratch_dir("chunk_five") + "/base";
    {
        // One game does not fill a chunk, so the file is written when the writer is destroyed. The
        // inner block makes that happen before the file is read.
        ChunkWriter writer(base);
        log.write_game(WHITE, writer);
    }
    EXPECT_FALSE(file_exists(base + ".1.gz"));
    const auto records = parse_records(gunzip_file(base + ".0.gz"));
    ASSERT_EQ(records.size(), 5u);
    for (int i = 0; i < 5; i++) {
        const auto& r = records[static_cast<std::size_t>(i)];
        EXPECT_EQ(r.white_to_move, i % 2);
        EXPECT_EQ(r.result, i % 2 == WHITE ? 1 : -1);
        // Every point is checked, not just the set one, so a stray bit or a swapped bit order
        // fails too.
        for (int point = 0; point < 361; point++) {
            EXPECT_EQ(record_bit(r.planes[0], point), point == i);
        }
        EXPECT_EQ(r.probs[static_cast<std::size_t>(i)], 1.0);
    }
}

TEST(ChunkWriter, ThirtyTwoGamesAChunkAndNoFileForAnEmptyBuffer) {
    const std::string dir = scratch_dir("chunk_32");
    const std::string base = dir + "/games";
    {
        ChunkWriter writer(base);
        // With 31 games nothing is written yet; the 32nd triggers the write, after which the index
        // names the next chunk and the buffer starts again empty.
        for (int g = 0; g < 31; g++) {
            writer.append_game("game " + std::to_string(g) + "\n");
        }
        EXPECT_FALSE(file_exists(base + ".0.gz"));
        writer.append_game("game 31\n");
        EXPECT_TRUE(file_exists(base + ".0.gz"));
        EXPECT_EQ(writer.chunk_index(), 1u);
        EXPECT_EQ(writer.games_in_buffer(), 0u);
        EXPECT_TRUE(writer.buffer().empty());
        writer.flush();  // an empty buffer: no file, no error, no new index
        EXPECT_EQ(writer.chunk_index(), 1u);
        writer.append_game("game 32\n");
        EXPECT_FALSE(file_exists(base + ".1.gz"));
    }
    // The single game left over was written by the destructor, under index 1.
    EXPECT_TRUE(file_exists(base + ".1.gz"));
    EXPECT_FALSE(file_exists(base + ".2.gz"));
    const std::string first = gunzip_file(base + ".0.gz");
    EXPECT_EQ(lines_of(first).size(), 32u);
    EXPECT_EQ(lines_of(first).front(), "game 0");
    EXPECT_EQ(lines_of(first).back(), "game 31");
    EXPECT_EQ(gunzip_file(base + ".1.gz"), "game 32\n");
    {
        // Destroyed right after a flush at 32 games: nothing more is written.
        ChunkWriter writer(dir + "/exact");
        for (int g = 0; g < 32; g++) {
            writer.append_game("x\n");
        }
    }
    EXPECT_TRUE(file_exists(dir + "/exact.0.gz"));
    EXPECT_FALSE(file_exists(dir + "/exact.1.gz"));
    {
        ChunkWriter writer(dir + "/empty");
        // An empty log adds no text, so the destructor has nothing to write.
        TrainingLog().write_game(BLACK, writer);
    }
    EXPECT_FALSE(file_exists(dir + "/empty.0.gz"));
}

TEST(ChunkWriter, FailedWriteRaisesAndKeepsTheBuffer) {
    ChunkWriter writer(scratch_dir("chunk_fail") + "/missing/dir/base");
    writer.append_game("kept\n");
    try {
        writer.flush();
        // FAIL returns from the test, so the checks below run only after the exception has been
        // caught.
        FAIL() << "no error raised";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error in gzip output");
    }
    // A failed flush changes nothing: the text, the game count and the index stay, so another
    // flush would write the same game under the same number.
    EXPECT_EQ(writer.buffer(), "kept\n");
    EXPECT_EQ(writer.chunk_index(), 0u);
    EXPECT_EQ(writer.games_in_buffer(), 1u);
}

TEST(TrainingFormats, DebugSummary) {
    TrainingLog log;
    TrainingStep s;
    s.net_value = 0.5f;
    s.root_value = 0.25f;
    s.best_child_value = 0.75f;
    s.best_child_visits = 40;
    log.add_step(s);
    // The same object is changed and added again. The first step's line must still show 40 visits
    // and 0.5, so the log has to keep its own copy.
    s.best_child_visits = 0;
    s.net_value = 1.0f / 3.0f;
    log.add_step(s);
    const std::string base = scratch_dir("chunk_debug") + "/debug";
    {
        ChunkWriter writer(base);
        log.write_debug(writer, 10, "net.txt");
    }
    EXPECT_EQ(gunzip_file(base + ".0.gz"), "2\n10 net.txt\n0.5 0.25 0.75 40\n0.333333 0.25 0.75 0\n");
}

TEST(TrainingFormats, MoveIndexes) {
    // A vertex counts rows and columns from 1 on a board with a border, 21 to a row, while the
    // training index counts from 0 with 19 to a row. T19 is 19 * 21 + 19 = 418 and becomes 18 * 19
    // + 18 = 360.
    constexpr int SIDE = BOARD_SIZE + 2;
    EXPECT_EQ(training_index(1 * SIDE + 1), 0);         // A1
    EXPECT_EQ(training_index(1 * SIDE + 19), 18);       // T1
    EXPECT_EQ(training_index(19 * SIDE + 1), 18 * 19);  // A19
    EXPECT_EQ(training_index(19 * SIDE + 19), 360);     // T19
    EXPECT_EQ(training_index(PASS), 361);
}
