/*
 * Turns a compressed chunk file into records that tests can compare field by field. A separate
 * gzip process supplies the text, which is cut into groups of 19 lines: 16 planes, the side to
 * move, the probabilities and the result. Shape errors are non-fatal expectations, so parsing goes
 * on after one and callers check the record count before they index.
 */
#include "chunk_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "support/process.h"

std::string gunzip_file(const std::string& path) {
    const ProcessResult r = run_process({"/bin/gzip", "-dc", path}, "");
    EXPECT_EQ(r.exit_code, 0) << "gzip could not read " << path << ": " << r.err;
    return r.out;
}

std::vector<ChunkRecord> parse_records(const std::string& text) {
    std::vector<ChunkRecord> records;
    std::istringstream in(text);
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    EXPECT_TRUE(text.empty() || text.back() == '\n') << "the last line has no newline";
    EXPECT_EQ(lines.size() % 19, 0u) << "records are 19 lines each";
    // Lines that do not fill a record are left out: 40 lines give records at 0 and 19, and the
    // last two are dropped.
    for (std::size_t at = 0; at + 19 <= lines.size(); at += 19) {
        ChunkRecord r;
        for (int p = 0; p < 16; p++) {
            const std::string& l = lines[at + static_cast<std::size_t>(p)];
            EXPECT_EQ(l.size(), 91u) << "plane line " << at + static_cast<std::size_t>(p);
            EXPECT_EQ(l.substr(0, 90).find_first_not_of("0123456789abcdef"), std::string::npos) << l;
            // The size is tested again because a failed expectation does not stop the loop, and a
            // short line must not be indexed at 90.
            EXPECT_TRUE(l.size() == 91 && (l[90] == '0' || l[90] == '1')) << l;
            r.planes.push_back(l);
        }
        const std::string& side = lines[at + 16];
        EXPECT_TRUE(side == "0" || side == "1") << side;
        r.white_to_move = side == "1" ? 1 : 0;
        const std::string& probs = lines[at + 17];
        EXPECT_TRUE(!probs.empty() && probs.front() != ' ' && probs.back() != ' ') << "no stray spaces";
        EXPECT_EQ(probs.find("  "), std::string::npos);
        std::istringstream ps(probs);
        double p = 0;
        while (ps >> p) {
            r.probs.push_back(p);
        }
        // The loop ends at the end of the line and also at a bad word; eof tells the two apart.
        EXPECT_TRUE(ps.eof()) << "probability line has a non-number";
        EXPECT_EQ(r.probs.size(), 362u);
        const std::string& result = lines[at + 18];
        EXPECT_TRUE(result == "1" || result == "-1") << result;
        r.result = result == "1" ? 1 : -1;
        records.push_back(r);
    }
    return records;
}

bool record_bit(const std::string& line, int i) {
    // 90 hex digits hold points 0 to 359, so the last point has a character of its own.
    if (i == 360) {
        return line[90] == '1';
    }
    const char c = line[static_cast<std::size_t>(i / 4)];
    const int digit = c <= '9' ? c - '0' : c - 'a' + 10;
    // The lowest point sits in the highest bit: point 7 is in digit 1, shifted by 3 - 3 = 0, so
    // "01" sets it.
    return ((digit >> (3 - i % 4)) & 1) != 0;
}

bool file_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}
