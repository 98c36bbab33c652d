// Runs every GTP transcript of one directory against the real engine.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/gtp_transcript.h"

namespace {

class Transcript : public ::testing::TestWithParam<std::string> {};

TEST_P(Transcript, RepliesByteExact) {
    const GtpTranscript t = load_transcript(GetParam());
    // A directory per transcript keeps files the engine writes away from other cases.
    const std::string dir = scratch_dir("transcript-" + std::filesystem::path(GetParam()).stem().string());
    const ProcessResult r = run_transcript(t, dir);
    EXPECT_EQ(r.out, t.expected) << "stderr:\n" << r.err;
    EXPECT_EQ(r.exit_code, t.exit_code);
}

// gtest accepts only letters, digits and underscores in these names, so "time-left.gtp" becomes
// "time_left"; two files that map to one name would clash.
std::string case_name(const ::testing::TestParamInfo<std::string>& info) {
    std::string name = std::filesystem::path(info.param).stem().string();
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

// The directory is read when the program runs, so a new transcript needs no change here.
INSTANTIATE_TEST_SUITE_P(Gtp, Transcript, ::testing::ValuesIn(transcript_files(TRANSCRIPT_DIR)), case_name);

}  // namespace
