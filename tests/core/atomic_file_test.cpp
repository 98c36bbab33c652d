// Replacing files through a temporary file beside them: a failed write, here a file
// size limit standing in for a full disk, leaves the old file whole and nothing else.
#include "core/atomic_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

TEST(AtomicFile, ReplacesTheWholeFileOrNothing) {
    const std::string dir = scratch_dir("atomic_file");
    const std::string path = dir + "/saved";
    const std::string old_text = "the old file\n";
    { std::ofstream(path) << old_text; }
    std::filesystem::remove(dir + "/ravelin_opencl_tuning");

    // 8 KB into a 4 KB limit: refused, old file whole, no temporary file left.
    EXPECT_EQ(run_with_file_size_limit(
                  4096, [&] { return write_file_atomically(path, std::string(8192, 'x')) ? 1 : 0; }),
              0);
    EXPECT_EQ(read_file(path), old_text);
    EXPECT_EQ(files_in(dir), std::vector<std::string>{"saved"});

    // A folder that does not exist: refused at once.
    EXPECT_FALSE(write_file_atomically(dir + "/missing/saved", "x"));
    EXPECT_FALSE(write_file_atomically("", "x"));

    // Within the limit the new text replaces the old.
    EXPECT_TRUE(write_file_atomically(path, "new\n"));
    EXPECT_EQ(read_file(path), "new\n");
    EXPECT_EQ(files_in(dir), std::vector<std::string>{"saved"});

    // A writer that gives up (commit(false)) or is dropped leaves the old file too.
    {
        AtomicFile file(path);
        ASSERT_TRUE(file.ok());
        EXPECT_TRUE(file.write("half"));
        EXPECT_FALSE(file.commit(false));
    }
    {
        AtomicFile file(path);
        EXPECT_TRUE(file.write("dropped"));
    }
    EXPECT_EQ(read_file(path), "new\n");
    EXPECT_EQ(files_in(dir), std::vector<std::string>{"saved"});
}

}  // namespace
