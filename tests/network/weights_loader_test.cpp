// The weights loader against real files on disk: plain and gzip, every refusal with
// its message, and the values it leaves in memory.
#include "network/weights_loader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "network/random_weights.h"
#include "support/process.h"

namespace {

using NeuralNet::RandomNetShape;

// Tests the weights reader by writing files to scratch directories, loading them and checking the
// returned shape, the text on stderr and the values in memory. Most cases take a small valid
// network as lines of text, spoil one line, join the lines again and pass them through load_text.
// A refusal is recognised by the shape (0, 0), a message and an empty record, while a success is
// compared value by value with the generator's own network. Line numbers in messages count from 1
// with the version line first, so file line n is lines[n - 1].
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

// Puts the ending after the last line too, so an added "\n" makes one more, empty line. Another
// ending can be passed to imitate files from other systems.
std::string join_lines(const std::vector<std::string>& lines, const std::string& end = "\n") {
    std::string text;
    for (const auto& l : lines) {
        text += l + end;
    }
    return text;
}

void write_file(const std::string& path, const std::string& text) {
    // Binary mode keeps line endings as given, which matters for the carriage return test.
    std::ofstream out(path, std::ios::binary);
    out << text;
}

void write_gzip(const std::string& path, const std::string& text) {
    gzFile file = gzopen(path.c_str(), "wb9");
    ASSERT_NE(file, nullptr);
    // An empty text passes as well: gzwrite then returns 0, which equals the size.
    ASSERT_EQ(gzwrite(file, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
    // Closing writes the rest of the compressed data and the trailer, so the file is complete only
    // if this succeeds.
    ASSERT_EQ(gzclose(file), Z_OK);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// What one load attempt left behind: the shape as channels then blocks, the captured stderr and
// the record.
struct Load {
    std::pair<int, int> shape;
    std::string messages;
    NetWeightsRecord weights;
};

Load load(const std::string& path) {
    Load result;
    // The reader explains itself on stderr, so the capture must surround the call; GoogleTest
    // allows only one such capture at a time.
    testing::internal::CaptureStderr();
    result.shape = NeuralNet::read_weights_file(path.c_str(), result.weights);
    result.messages = testing::internal::GetCapturedStderr();
    return result;
}

Load load_text(const std::string& name, const std::string& text) {
    const std::string path = scratch_dir("loader_" + name) + "/net.txt";
    write_file(path, text);
    return load(path);
}

// Besides the shape and message, a refused file must leave no filters or dense weights behind that
// a caller could mistake for a network.
void expect_refused(const Load& l, const std::string& message) {
    EXPECT_EQ(l.shape, std::make_pair(0, 0));
    // Searches for a part of the output, since progress text may come before the message.
    EXPECT_NE(l.messages.find(message), std::string::npos) << l.messages;
    EXPECT_TRUE(l.weights.tower_filters.empty());
    EXPECT_TRUE(l.weights.policy_dense_weights.empty());
}

bool same_values(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Equality comes first so that matching zeros pass; otherwise the error may be one
        // millionth of b, such as 2e-6 for 2. Negating the whole test makes a NaN on either side
        // count as different.
        if (!(a[i] == b[i] || std::fabs(a[i] - b[i]) <= 1e-6f * std::fabs(b[i]))) {
            return false;
        }
    }
    return true;
}

void expect_same_network(const NetWeightsRecord& a, const NetWeightsRecord& b) {
    EXPECT_EQ(a.format_version, b.format_version);
    EXPECT_EQ(a.channels, b.channels);
    EXPECT_EQ(a.blocks, b.blocks);
    // Must be an ASSERT, because the loop indexes both networks by the size of the first.
    ASSERT_EQ(a.tower_filters.size(), b.tower_filters.size());
    for (std::size_t i = 0; i < a.tower_filters.size(); ++i) {
        EXPECT_TRUE(same_values(a.tower_filters[i], b.tower_filters[i])) << i;
        EXPECT_TRUE(same_values(a.tower_biases[i], b.tower_biases[i])) << i;
        EXPECT_TRUE(same_values(a.tower_bn_means[i], b.tower_bn_means[i])) << i;
        EXPECT_TRUE(same_values(a.tower_bn_scales[i], b.tower_bn_scales[i])) << i;
    }
    EXPECT_TRUE(same_values(a.policy_filters, b.policy_filters));
    EXPECT_TRUE(same_values(a.policy_biases, b.policy_biases));
    EXPECT_TRUE(same_values(a.policy_bn_means, b.policy_bn_means));
    EXPECT_TRUE(same_values(a.policy_bn_scales, b.policy_bn_scales));
    EXPECT_TRUE(same_values(a.policy_dense_weights, b.policy_dense_weights));
    EXPECT_TRUE(same_values(a.policy_dense_biases, b.policy_dense_biases));
    EXPECT_TRUE(same_values(a.value_filters, b.value_filters));
    EXPECT_TRUE(same_values(a.value_biases, b.value_biases));
    EXPECT_TRUE(same_values(a.value_bn_means, b.value_bn_means));
    EXPECT_TRUE(same_values(a.value_bn_scales, b.value_bn_scales));
    EXPECT_TRUE(same_values(a.value_hidden_weights, b.value_hidden_weights));
    EXPECT_TRUE(same_values(a.value_hidden_biases, b.value_hidden_biases));
    EXPECT_TRUE(same_values(a.value_out_weights, b.value_out_weights));
    // Wrapped in one-element vectors to get the same relative tolerance as the rest.
    EXPECT_TRUE(same_values({a.value_out_bias}, {b.value_out_bias}));
}

// A small network as text, with lines that tests can edit one by one.
std::vector<std::string> small_net_lines(int blocks = 1, int filters = 3, int version = 1) {
    // The fixed seed 11 gives the same text every time, with 19 + 8 * blocks lines.
    return split_lines(NeuralNet::random_weights_text(RandomNetShape{blocks, filters, version, 11}));
}

TEST(WeightsLoader, ToolFilesLoadAsTheNetworkInMemoryPlainAndGzip) {
    const std::string dir = scratch_dir("loader_tool");
    for (const bool gzip : {false, true}) {
        const std::string path = dir + (gzip ? "/net.gz" : "/net.txt");
        // The tool takes blocks before filters, but the reader returns channels first, so "2", "5"
        // loads as (5, 2).
        std::vector<std::string> argv = {MAKE_RANDOM_NET, path, "2", "5", "--seed", "99", "--version", "2"};
        if (gzip) {
            argv.push_back("--gzip");
        }
        const ProcessResult made = run_process(argv, "");
        ASSERT_EQ(made.exit_code, 0) << made.err;
        const Load l = load(path);
        EXPECT_EQ(l.shape, std::make_pair(5, 2));
        EXPECT_EQ(l.messages, "Detecting residual layers...v2...5 channels...2 blocks.\n");
        // The same seed must give the same network through the tool, the file and the reader as it
        // does directly in memory.
        expect_same_network(l.weights, NeuralNet::random_weights(RandomNetShape{2, 5, 2, 99}));
    }
    // gzip really compressed the second one.
    EXPECT_LT(read_file(dir + "/net.gz").size(), read_file(dir + "/net.txt").size() / 2);
}

TEST(WeightsLoader, ToolRefusesBadCommandLines) {
    const std::string dir = scratch_dir("loader_tool_usage");
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{dir + "/a"},
                                               {dir + "/a", "1", "0"},
                                               {dir + "/a", "-1", "4"},
                                               {dir + "/a", "1", "4", "--version", "3"},
                                               {dir + "/a", "1", "4", "--seed"},
                                               {dir + "/a", "x", "4"}}) {
        std::vector<std::string> argv = {MAKE_RANDOM_NET};
        argv.insert(argv.end(), args.begin(), args.end());
        // Exit code 2 stands for a bad command line: a missing shape, zero filters, negative
        // blocks, an unknown version, a seed without its value, or a word in place of a number.
        EXPECT_EQ(run_process(argv, "").exit_code, 2) << args.size();
    }
    // Here the arguments are valid and only the output file cannot be created, which has its own
    // exit code, 1.
    EXPECT_EQ(run_process({MAKE_RANDOM_NET, dir + "/no/such/dir/net", "0", "4"}, "").exit_code, 1);
}

TEST(WeightsLoader, GzipAndPlainLoadIdentically) {
    const std::string dir = scratch_dir("loader_gzip_plain");
    const std::string text = NeuralNet::random_weights_text(RandomNetShape{1, 4, 1, 3});
    write_file(dir + "/plain", text);
    write_gzip(dir + "/packed", text);
    const Load plain = load(dir + "/plain");
    const Load packed = load(dir + "/packed");
    EXPECT_EQ(plain.shape, std::make_pair(4, 1));
    EXPECT_EQ(packed.shape, plain.shape);
    // The messages must match too, so they may not depend on how the file was packed.
    EXPECT_EQ(packed.messages, plain.messages);
    expect_same_network(packed.weights, plain.weights);
}

TEST(WeightsLoader, NineteenLinesAreANetworkWithoutBlocks) {
    const auto lines = small_net_lines(0, 2);
    ASSERT_EQ(lines.size(), 19u);
    const Load l = load_text("nineteen", join_lines(lines));
    EXPECT_EQ(l.shape, std::make_pair(2, 0));
    EXPECT_EQ(l.weights.tower_filters.size(), 1u);
    // Two filters over 18 input planes with nine values each make 324.
    EXPECT_EQ(l.weights.tower_filters[0].size(), 2u * 18 * 9);
}

TEST(WeightsLoader, LineCountsThatAreNot19Plus8BAreInconsistent) {
    const auto lines = small_net_lines(1, 2);  // 27 lines
    // Below the minimum of 19, and on both sides of the gap between 19 and 27. Cutting to 19
    // itself would give a legal count.
    for (const std::size_t count : {18u, 20u, 26u, 2u}) {
        const std::vector<std::string> cut(lines.begin(), lines.begin() + count);
        expect_refused(load_text("count" + std::to_string(count), join_lines(cut)),
                       "\nInconsistent number of weights in the file.\n");
    }
    // An extra empty line at the end is one line too many.
    expect_refused(load_text("count_trailing", join_lines(lines) + "\n"),
                   "\nInconsistent number of weights in the file.\n");
}

TEST(WeightsLoader, StrayCharacterNamesItsFileLine) {
    for (const std::size_t line : {2u, 5u, 14u, 27u}) {
        auto lines = small_net_lines(1, 2);
        // This also makes the line one value too long, so the test shows that the unreadable token
        // is reported rather than the count.
        lines[line - 1] += " 0.5x";
        expect_refused(load_text("stray" + std::to_string(line), join_lines(lines)),
                       "\nFailed to parse weight file. Error on line " + std::to_string(line) + ".\n");
    }
}

TEST(WeightsLoader, FloatSyntax) {
    struct Case {
        const char* token;
        bool accepted;
    };
    const Case cases[] = {
        {"1", true},    {"-2.5", true}, {"+3", true},      {".5", true},   {"5.", true},
        {"1e3", true},  {"1E-3", true}, {"-1.5e+2", true}, {"1e", false},  {"0x10", false},
        {"1,5", false}, {"--1", false}, {"e5", false},     {".", false},   {"infinit", false},
        {"1_0", false}, {"abc", false}, {"nan(", false},   {"1-2", false}, {"1.5.5", false},
    };
    for (const Case& c : cases) {
        auto lines = small_net_lines(0, 2);
        // The leading 0 keeps the line at the two values a 2-channel network needs, so only the
        // syntax of the token decides.
        lines[3] = std::string("0 ") + c.token;  // the means of the input convolution
        const Load l = load_text("syntax", join_lines(lines));
        // An accepted token yields the 2 channels of the network, a refused one yields 0.
        EXPECT_EQ(l.shape.first, c.accepted ? 2 : 0) << c.token << "\n" << l.messages;
        if (!c.accepted) {
            EXPECT_NE(l.messages.find("Failed to parse weight file. Error on line 4."), std::string::npos)
                << c.token;
        }
    }
}

// A value that is not a number would only surface later as a wrong or crashing
// evaluation, so each is refused at load with the line it is on.
TEST(WeightsLoader, NonFiniteValuesAndNegativeVariancesNameTheirLine) {
    struct Case {
        std::size_t line;
        const char* token;
        const char* message;
    };
    const char* const NOT_FINITE = "is not a finite number.";
    const Case cases[] = {
        {4, "nan", NOT_FINITE},           {4, "NaN", NOT_FINITE},
        {2, "-inf", NOT_FINITE},          {3, "INF", NOT_FINITE},
        {18, "Infinity", NOT_FINITE},     {27, "nan(7)", NOT_FINITE},
        {5, "-0.5", "Negative variance"}, {17, "-1e-9", "Negative variance"},
        {23, "-2", "Negative variance"},
    };
    for (const Case& c : cases) {
        auto lines = small_net_lines(1, 2);
        std::string& line = lines[c.line - 1];
        line = line.substr(line.find(' ') == std::string::npos ? line.size() : line.find(' '));
        line = std::string(c.token) + line;
        const Load l = load_text("finite", join_lines(lines));
        expect_refused(l, "\"" + std::string(c.token) + "\" on line " + std::to_string(c.line));
        EXPECT_NE(l.messages.find(c.message), std::string::npos) << c.token << "\n" << l.messages;
    }
    // A zero variance is sound: the epsilon keeps its scale finite.
    auto lines = small_net_lines(1, 2);
    // The variances of the input convolution; their scale becomes 1 / sqrt(1e-5), about 316.
    lines[4] = "0 0";
    EXPECT_EQ(load_text("finite_zero", join_lines(lines)).shape, std::make_pair(2, 1));
}

// A file claiming a network larger than any that can exist is refused before its
// values are read; one message names the line.
TEST(WeightsLoader, HugeClaimsAreRefusedEarly) {
    const std::string dir = scratch_dir("loader_huge");
    auto lines = small_net_lines(0, 2);
    // 50,000 channels on line 3.
    std::string wide;
    for (int i = 0; i < 50000; ++i) {
        wide += "0 ";
    }
    lines[2] = wide;
    write_gzip(dir + "/wide.gz", join_lines(lines));
    const Load channels = load(dir + "/wide.gz");
    expect_refused(channels, "\nToo many channels on line 3: a network has at most 512.\n");
    // The early refusal must be the only one; a later complaint about the number of lines would
    // hide the cause.
    EXPECT_EQ(channels.messages.find("Inconsistent"), std::string::npos) << channels.messages;

    // One line far longer than any line of a 2-channel network.
    lines = small_net_lines(0, 2);
    std::string longest;
    for (int i = 0; i < 600000; ++i) {
        longest += "1 ";
    }
    // The limit of 261364 is 362 * 722, the size of the dense policy matrix, which is the longest
    // line in a network this narrow.
    lines[9] = longest;
    expect_refused(load_text("long", join_lines(lines)),
                   "\nToo many weights on line 10: no line of this network holds more than 261364.\n");

    // More lines than the largest number of blocks.
    lines = small_net_lines(0, 2);
    // 19 + 8 * 81 = 667 lines is a consistent count for 81 blocks, so only the limit of 80 can
    // refuse it.
    lines.resize(19 + 8 * 81, "0");
    expect_refused(load_text("many_blocks", join_lines(lines)),
                   "\nToo many lines for a network of at most 80 residual blocks.\n");
}

TEST(WeightsLoader, VersionLine) {
    auto lines = small_net_lines(0, 2);
    // Covers unknown versions, text, an empty line, a negative number and one too large for an
    // integer.
    for (const char* bad : {"3", "0", "word", "", "-1", "99999999999999999999"}) {
        lines[0] = bad;
        expect_refused(load_text("version", join_lines(lines)), "Weights file is the wrong version.\n");
    }
    // Leading spaces and anything after the number are ignored on the version line.
    lines[0] = "  2 trailing words";
    const Load l = load_text("version2", join_lines(lines));
    EXPECT_EQ(l.shape, std::make_pair(2, 0));
    EXPECT_EQ(l.weights.format_version, 2);
}

TEST(WeightsLoader, EmptyFileSaysSoPlainAndGzip) {
    const std::string dir = scratch_dir("loader_empty");
    write_file(dir + "/empty", "");
    // The packed file has a gzip header and trailer, so it is not empty on disk; the reader has to
    // judge by the unpacked content.
    write_gzip(dir + "/empty.gz", "");
    for (const char* name : {"/empty", "/empty.gz"}) {
        const Load l = load(dir + name);
        EXPECT_EQ(l.shape, std::make_pair(0, 0));
        EXPECT_EQ(l.messages, "The weights file is empty: " + dir + name + "\n");
    }
}

TEST(WeightsLoader, MissingFileAndUnreadablePath) {
    const std::string dir = scratch_dir("loader_missing");
    expect_refused(load(dir + "/absent"), "Could not open weights file: " + dir + "/absent\n");
    // A directory takes the place of a file here, and the failure must be reported as one of
    // reading, not of opening.
    expect_refused(load(dir), "Failed to decompress or read: " + dir + "\n");
}

TEST(WeightsLoader, CarriageReturnsAndTrailingSpacesParse) {
    const auto lines = small_net_lines(1, 3);
    const Load plain = load_text("crlf_plain", join_lines(lines));
    // Splitting at the newline leaves a space, a tab and a carriage return on each line, which
    // must count as blank space and not as stray characters.
    const Load crlf = load_text("crlf", join_lines(lines, " \t\r\n"));
    EXPECT_EQ(crlf.shape, std::make_pair(3, 1));
    expect_same_network(crlf.weights, plain.weights);
}

TEST(WeightsLoader, WrongValueCountNamesLineExpectedAndFound) {
    struct Case {
        std::size_t line;
        std::size_t expected;
    };
    // 1 block of 3 filters: 27 lines.
    const Case cases[] = {{2, 162 * 3},    {3, 3},    {5, 3},          {6, 81},   {13, 3}, {14, 6},
                          {15, 2},         {17, 2},   {18, 362 * 722}, {19, 362}, {20, 3}, {21, 1},
                          {24, 256 * 361}, {25, 256}, {26, 256},       {27, 1}};
    for (const Case& c : cases) {
        for (const bool longer : {false, true}) {
            auto lines = small_net_lines(1, 3);
            if (longer) {
                lines[c.line - 1] += " 1";
            } else {
                // Cuts after the last space, which removes the final value. Without any space
                // rfind returns npos, and npos + 1 wraps to 0, leaving an empty line.
                lines[c.line - 1] = lines[c.line - 1].substr(0, lines[c.line - 1].rfind(' ') + 1);
                if (c.expected == 1) {
                    lines[c.line - 1] = "";
                }
            }
            const std::size_t found = longer ? c.expected + 1 : c.expected - 1;
            const Load l = load_text("count_line", join_lines(lines));
            if (c.line == 3) {
                // Line 3 sets the filter count, so every other filter line disagrees.
                EXPECT_EQ(l.shape, std::make_pair(0, 0));
                EXPECT_NE(l.messages.find("Wrong number of weights on line 2: expected " +
                                          std::to_string(162 * found) + ", found 486.\n"),
                          std::string::npos)
                    << l.messages;
                continue;
            }
            expect_refused(l, "\nWrong number of weights on line " + std::to_string(c.line) + ": expected " +
                                  std::to_string(c.expected) + ", found " + std::to_string(found) + ".\n");
        }
    }
}

TEST(WeightsLoader, EmptyBiasLineMeansNoFilters) {
    auto lines = small_net_lines(0, 2);
    lines[2] = "";
    const Load l = load_text("no_filters", join_lines(lines));
    EXPECT_EQ(l.shape, std::make_pair(0, 0));
    EXPECT_NE(l.messages.find("0 channels..."), std::string::npos);
}

TEST(WeightsLoader, ScalesFromVariancesAndBiasFolding) {
    auto lines = small_net_lines(0, 2);
    // The test overwrites the short lines of a block-free network with values whose results can be
    // worked out exactly.
    lines[2] = "0.25 -1";   // biases
    lines[3] = "1 2";       // means
    lines[4] = "3 0";       // variances
    lines[6] = "0.5 0.75";  // policy biases
    lines[7] = "-1 1";
    // 0.99999 plus the epsilon of 1e-5 is 1, so the first scale comes out as 1; the second is 1 /
    // sqrt(2e-5).
    lines[8] = "0.99999 1e-5";
    lines[12] = "2";  // value bias
    lines[13] = "5";
    lines[14] = "0.25";
    Load l = load_text("folding", join_lines(lines));
    ASSERT_EQ(l.shape, std::make_pair(2, 0));
    NetWeightsRecord& w = l.weights;
    // The reader stores the reciprocal square root of variance plus epsilon, not the variance
    // itself.
    EXPECT_FLOAT_EQ(w.tower_bn_scales[0][0], 1.0f / std::sqrt(3.0f + 1e-5f));
    EXPECT_FLOAT_EQ(w.tower_bn_scales[0][1], 1.0f / std::sqrt(1e-5f));
    EXPECT_FLOAT_EQ(w.policy_bn_scales[0], 1.0f);
    EXPECT_FLOAT_EQ(w.policy_bn_scales[1], 1.0f / std::sqrt(2e-5f));
    EXPECT_FLOAT_EQ(w.value_bn_scales[0], 1.0f / std::sqrt(0.25f + 1e-5f));
    // Loading alone leaves the file's means and biases.
    EXPECT_FLOAT_EQ(w.tower_bn_means[0][0], 1.0f);
    EXPECT_FLOAT_EQ(w.tower_biases[0][1], -1.0f);

    // Since x + bias - mean equals x - (mean - bias), folding stores mean - bias and clears the
    // bias: 1 - 0.25 = 0.75 and 2 - (-1) = 3. These numbers are exact in binary, so plain equality
    // works.
    NeuralNet::fold_biases(w);
    EXPECT_EQ(w.tower_biases[0], std::vector<float>({0.0f, 0.0f}));
    EXPECT_EQ(w.tower_bn_means[0], std::vector<float>({0.75f, 3.0f}));
    EXPECT_EQ(w.policy_biases, std::vector<float>({0.0f, 0.0f}));
    // The policy means become -1 - 0.5 = -1.5 and 1 - 0.75 = 0.25.
    EXPECT_EQ(w.policy_bn_means, std::vector<float>({-1.5f, 0.25f}));
    EXPECT_EQ(w.value_biases, std::vector<float>({0.0f}));
    EXPECT_EQ(w.value_bn_means, std::vector<float>({3.0f}));
    // The scales do not take part in folding.
    EXPECT_FLOAT_EQ(w.tower_bn_scales[0][0], 1.0f / std::sqrt(3.0f + 1e-5f));
}

TEST(WeightsLoader, TruncatedGzipIsAReadError) {
    const std::string dir = scratch_dir("loader_truncated");
    const std::string text = NeuralNet::random_weights_text(RandomNetShape{1, 4, 1, 5});
    write_gzip(dir + "/full.gz", text);
    const std::string packed = read_file(dir + "/full.gz");
    // Even losing the last thousandth must count as a read error, although nearly all of the text
    // could still be unpacked.
    for (const double keep : {0.999, 0.5, 0.1}) {
        write_file(dir + "/cut.gz", packed.substr(0, static_cast<std::size_t>(packed.size() * keep)));
        expect_refused(load(dir + "/cut.gz"), "Failed to decompress or read: " + dir + "/cut.gz\n");
    }
    // A damaged body is refused the same way.
    std::string damaged = packed;
    // Alters 64 bytes from a third of the way in, well past the header. XOR with a nonzero value
    // changes every one of them, so the length stays right while the data does not.
    for (std::size_t i = damaged.size() / 3; i < damaged.size() / 3 + 64; ++i) {
        damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
    }
    write_file(dir + "/damaged.gz", damaged);
    expect_refused(load(dir + "/damaged.gz"), "Failed to decompress or read: " + dir + "/damaged.gz\n");
}

TEST(WeightsLoader, ParseWeightsOnAStringStream) {
    const std::string text = NeuralNet::random_weights_text(RandomNetShape{2, 3, 1, 8});
    std::istringstream stream(text);
    std::string first;
    // parse_weights starts after the version line, so the caller takes that line off and sets the
    // version in the record itself.
    std::getline(stream, first);
    NetWeightsRecord w;
    w.format_version = 1;
    // The capture just keeps the progress text out of the test log; its content is dropped.
    testing::internal::CaptureStderr();
    const auto shape = NeuralNet::parse_weights(stream, w);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(shape, std::make_pair(3, 2));
    expect_same_network(w, NeuralNet::random_weights(RandomNetShape{2, 3, 1, 8}));
}

}  // namespace
