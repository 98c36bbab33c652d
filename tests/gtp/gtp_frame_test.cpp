/*
 * Checks how the command processor prepares a line, first cleaning the raw text and then splitting
 * off a leading number, and that the order of its command table keeps each keyword reachable.
 */
#include <gtest/gtest.h>

#include <set>

#include "gtp/gtp_engine.h"

namespace {

TEST(GtpFrame, CleaningRules) {
    struct Case {
        std::string raw, cleaned;
    };
    // Letters become small except in the argument of loadsgf, and runs of tabs and spaces shrink
    // to one space. Control characters such as \x01, \r and \x7f go, while a zero byte and bytes
    // above \x7f stay.
    const Case cases[] = {
        {"PLAY B Q16", "play b q16"},
        {"play\tb\t\tq16", "play b q16"},
        {"play  b   q16 ", "play b q16 "},
        {"  name", " name"},
        {"na\x01m\x1f"
         "e\x7f",
         "name"},
        {"loadsgf Games/A.SGF 3", "loadsgf Games/A.SGF 3"},
        {"LOADSGF x", "loadsgf x"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"\r\n", "\n"},
        {"\t \t", " "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GtpEngine::clean_line(c.raw), c.cleaned) << "raw: " << c.raw;
    }
}

TEST(GtpFrame, IdSplitting) {
    struct Case {
        std::string cleaned;
        int id;
        std::string text;
    };
    // No number gives -1, and one too large for an int stops at 2147483647. One character after
    // the digits is dropped, whatever it is: "7xname" leaves "name" and "3  name" leaves " name".
    const Case cases[] = {
        {"name", -1, "name"},    {"1 name", 1, "name"}, {"12", 12, ""},
        {"7xname", 7, "name"},   {"0 quit", 0, "quit"}, {"99999999999999999999 name", 2147483647, "name"},
        {"3  name", 3, " name"},
    };
    for (const auto& c : cases) {
        const GtpCommand cmd = GtpEngine::split_id(c.cleaned);
        EXPECT_EQ(cmd.id, c.id) << c.cleaned;
        EXPECT_EQ(cmd.text, c.text) << c.cleaned;
    }
}

TEST(GtpFrame, DispatchTableOrderKeepsLongerKeywordsFirst) {
    // A prefix keyword must never hide a later keyword that starts with it.
    const auto& table = GtpEngine::COMMANDS;
    for (std::size_t i = 0; i < table.size(); i++) {
        for (std::size_t j = i + 1; j < table.size(); j++) {
            const std::string earlier = table[i].name, later = table[j].name;
            if (table[i].match != GtpEngine::Match::Exact) {
                // rfind with position 0 can match only at the start, so a result of 0 means that
                // the later name begins with the earlier one. Exact entries cannot hide a longer
                // name and are skipped.
                EXPECT_NE(later.rfind(earlier, 0), 0u) << earlier << " hides " << later;
            }
        }
    }
    std::set<std::string> names;
    std::size_t advertised = 0;
    for (const auto& entry : table) {
        names.insert(entry.name);
        advertised += entry.advertised ? 1 : 0;
    }
    EXPECT_EQ(names.size(), table.size()) << "no name twice";
    // The total is pinned, so adding or dropping an advertised command means changing this number
    // too.
    EXPECT_EQ(advertised, 28u);
}

}  // namespace
