// Careless and hostile input through the real engine binary: broken weights files,
// clocks at the ends of the int range. Each case says what the engine must answer or
// print, and that it ends the way a controller can rely on (no crash, no hang).
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "network/random_weights.h"
#include "support/process.h"

namespace {

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

void write_gzip(const std::string& path, const std::string& text) {
    gzFile file = gzopen(path.c_str(), "wb1");
    ASSERT_NE(file, nullptr);
    if (!text.empty()) {
        ASSERT_EQ(gzwrite(file, text.data(), static_cast<unsigned>(text.size())),
                  static_cast<int>(text.size()));
    }
    ASSERT_EQ(gzclose(file), Z_OK);
}

std::vector<std::string> net_lines() {
    std::vector<std::string> lines;
    std::istringstream in(NeuralNet::random_weights_text({1, 8, 1, 5}));
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) {
        text += l + "\n";
    }
    return text;
}

std::string repeated(const std::string& token, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += token + " ";
    }
    return text;
}

// Weights files that must stop start-up with exit code 1, one message on the
// diagnostic output, and nothing on the reply stream.
TEST(HostileInput, BrokenWeightsFilesEndStartUpWithOneMessage) {
    struct Case {
        const char* name;
        bool gzip;
        std::function<std::string()> text;
        std::string message;
    };
    // 1 block: line 20 holds the value filters, 23 the value variance.
    const Case cases[] = {
        {"nan_value_head", false,
         [] {
             auto l = net_lines();
             l[19] = repeated("nan", 8);
             return joined(l);
         },
         "Weight \"nan\" on line 20 is not a finite number.\n"},
        {"negative_variance", true,
         [] {
             auto l = net_lines();
             l[22] = "-0.25";
             return joined(l);
         },
         "Negative variance \"-0.25\" on line 23.\n"},
        {"empty_plain", false, [] { return std::string(); }, "The weights file is empty: "},
        {"empty_gzip", true, [] { return std::string(); }, "The weights file is empty: "},
        {"fifty_thousand_channels", true,
         [] {
             auto l = net_lines();
             l[2] = repeated("0", 50000);
             return joined(l);
         },
         "Too many channels on line 3: a network has at most 512.\n"},
    };
    for (const Case& c : cases) {
        const std::string path = scratch_dir(std::string("hostile_weights_") + c.name) + "/net";
        if (c.gzip) {
            write_gzip(path, c.text());
        } else {
            write_file(path, c.text());
        }
        const ProcessResult r = run_process({ravelin_binary(), "-w", path, "--gtp"}, "name\n");
        EXPECT_EQ(r.exit_code, 1) << c.name << "\n" << r.err;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_TRUE(has(r.err, c.message)) << c.name << "\n" << r.err;
    }
}

// Times near the int range saturate instead of overflowing (the sanitizer build
// aborts on a signed overflow).
TEST(HostileInput, ClocksAtTheEndsOfTheIntRangeSaturate) {
    const char* const sessions[] = {
        "time_settings 0 -21474837 1\ngenmove b\n",
        "time_left b -21474837 0\ngenmove b\n",
        "time_settings 0 21474837 -1\ngenmove b\ngenmove w\n",
        "time_settings 0 5 1\ntime_left b 10 -2147483648\ngenmove b\n",
        "time_settings 21474837 21474837 2147483647\ntime_left w 21474837 2147483647\ngenmove w\n",
    };
    for (const char* session : sessions) {
        const ProcessResult r =
            run_process({ravelin_binary(), "-w", test_network(), "--gtp", "-p", "3", "--noponder"}, session);
        EXPECT_EQ(r.exit_code, 0) << session << r.err;
        EXPECT_EQ(r.out.substr(0, 4), "= \n\n") << session << r.out;
    }
}

// A controller that closes its end during a long genmove waits for nothing: the search
// stops at once, the reply is written and the engine ends. Without that, this search
// would run for its whole budget of 90 seconds, past the run's time-out.
TEST(HostileInput, EndOfInputStopsALongSearch) {
    const ProcessResult r = run_process({ravelin_binary(), "-w", test_network(), "--gtp", "--noponder"},
                                        "time_settings 3600 0 0\ngenmove b\n", "", 30.0);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(r.out.substr(0, 5), "= \n\n=") << r.out;
    EXPECT_TRUE(has(r.err, "Thinking at most 90.0 seconds")) << r.err;
}

std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

ProcessResult run_engine(const std::string& input, const std::string& dir) {
    return run_process({ravelin_binary(), "-w", test_network(), "--gtp", "-p", "1", "--noponder"}, input,
                       dir);
}

// A failed load answers "?" and leaves the game as it was: the move played before can
// still be taken back.
TEST(HostileInput, LoadsgfOfAFileWithoutAGameKeepsTheGame) {
    const std::string data = std::string(RAVELIN_SOURCE_DIR) + "/tests/sgf/data/";
    for (const char* name : {"empty.sgf", "junk.sgf", "binary.sgf"}) {
        const ProcessResult r = run_engine("play b q16\nloadsgf " + data + name + "\nundo\nundo\n", "");
        EXPECT_EQ(r.out, "= \n\n? cannot load file\n\n= \n\n? cannot undo\n\n\n") << name << r.err;
        EXPECT_TRUE(has(r.err, "No SGF game in file")) << r.err;
    }
}

// Arguments are judged before anything is written: a missing output name is a syntax
// error, not a file named ".0.gz".
TEST(HostileInput, MissingFileNamesWriteNothing) {
    const std::string dir = scratch_dir("hostile_missing_names");
    const auto before = files_in(dir);
    const ProcessResult r = run_engine(
        "genmove b\ndump_training b\ndump_training\ndump_debug\ndump_supervised games.sgf\n"
        "save_training\nload_training\n",
        dir);
    // After the reply to genmove, six refusals and nothing else.
    std::string refusals;
    for (int i = 0; i < 6; i++) {
        refusals += "? syntax not understood\n\n";
    }
    EXPECT_EQ(r.out.substr(r.out.find("\n\n") + 2), refusals + "\n") << r.out;
    EXPECT_EQ(files_in(dir), before);
}

// File names keep their case; the command word does not need it.
TEST(HostileInput, FileNamesKeepTheirCase) {
    const std::string dir = scratch_dir("hostile_case");
    std::filesystem::create_directory(dir + "/Games");
    const ProcessResult r = run_engine(
        "play b q16\nPRINTSGF Games/MyGame.sgf\ngenmove w\nSave_Training Games/Log.TXT\n"
        "dump_training B Games/Chunk\nLoad_Training Games/Log.TXT\n",
        dir);
    EXPECT_FALSE(has(r.out, "?")) << r.out;
    EXPECT_EQ(files_in(dir + "/Games"), (std::vector<std::string>{"Chunk.0.gz", "Log.TXT", "MyGame.sgf"}));
}

}  // namespace
