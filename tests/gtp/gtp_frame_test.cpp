#include <gtest/gtest.h>

#include <set>

#include "gtp/gtp_engine.h"

namespace {

TEST(GtpFrame, CleaningRules) {
    struct Case {
        std::string raw, cleaned;
    };
    const Case cases[] = {
        {"PLAY B Q16", "play b q16"},
        {"play\tb\t\tq16", "play b q16"},
        {"play  b   q16 ", "play b q16 "},
        {"  name", " name"},
        {"na\x01m\x1f" "e\x7f", "name"},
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
    const Case cases[] = {
        {"name", -1, "name"},       {"1 name", 1, "name"},
        {"12", 12, ""},             {"7xname", 7, "name"},
        {"0 quit", 0, "quit"},      {"99999999999999999999 name", 2147483647, "name"},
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
    const auto& table = GtpEngine::DISPATCH_TABLE;
    for (std::size_t i = 0; i < table.size(); i++) {
        for (std::size_t j = i + 1; j < table.size(); j++) {
            const std::string earlier = table[i].keyword, later = table[j].keyword;
            if (!table[i].exact) {
                EXPECT_NE(later.rfind(earlier, 0), 0u) << earlier << " hides " << later;
            }
        }
    }
    std::set<std::string> advertised(GTP_COMMANDS.begin(), GTP_COMMANDS.end());
    EXPECT_EQ(advertised.size(), GTP_COMMANDS.size()) << "no name twice";
    for (const auto& name : advertised) {
        bool found = false;
        for (const auto& entry : table) {
            found = found || name == entry.keyword;
        }
        EXPECT_TRUE(found) << name;
    }
}

}  // namespace
