// The folders of src/ are layers: a file may include headers of its own folder and of
// the folders below it, never of one above. Every #include "folder/..." of every
// source file is checked against that order.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Lowest first.
const std::vector<std::string> LAYERS = {"core",   "board",  "timecontrol", "sgf", "network",
                                         "opencl", "search", "training",    "gtp", "app"};

// The position in LAYERS is the height, from 0 for core to 9 for app. A name that is not listed
// gives -1, and so does the empty one returned for lines without a project header.
int layer_of(const std::string& folder) {
    const auto found = std::find(LAYERS.begin(), LAYERS.end(), folder);
    return found == LAYERS.end() ? -1 : static_cast<int>(found - LAYERS.begin());
}

// The folder named by an include line, or "" when the line includes no project header.
std::string included_folder(const std::string& line) {
    const std::string directive = "#include \"";
    const std::size_t start = line.find(directive);
    // Only blanks may stand before the directive: the first character that is not a blank must be
    // where it starts, which rules out an include inside a // comment.
    if (start == std::string::npos || line.find_first_not_of(" \t") != start) {
        return "";
    }
    const std::size_t name = start + directive.size();
    const std::size_t slash = line.find('/', name);
    const std::size_t quote = line.find('"', name);
    // The slash has to come before the closing quote. A header named without a folder has none
    // there, and a slash further along the line does not count.
    if (slash == std::string::npos || quote == std::string::npos || slash > quote) {
        return "";
    }
    // For #include "core/console.h" the name starts at 10 and the slash is at 14, so the 4
    // characters "core" are returned.
    return line.substr(name, slash - name);
}

// Every include of a folder above the file's own, as "file:line includes folder".
std::vector<std::string> upward_includes(const fs::path& src) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) {
            continue;
        }
        // The first part of the path below src: board/a.h gives "board". A file lying directly in
        // src gives its own file name, which is no layer.
        const std::string folder = fs::relative(entry.path(), src).begin()->string();
        const int own = layer_of(folder);
        std::ifstream in(entry.path());
        std::string line;
        int number = 0;
        while (std::getline(in, line)) {
            number++;
            const std::string target = included_folder(line);
            const int layer = layer_of(target);
            // Skips ordinary lines and also includes of folders that LAYERS does not list.
            if (layer < 0) {
                continue;
            }
            // A file outside the layers has no height to compare, so each include of a layer in it
            // is reported.
            if (own < 0 || layer > own) {
                found.push_back(fs::relative(entry.path(), src).string() + ":" + std::to_string(number) +
                                " includes " + target);
            }
        }
    }
    // Directory iteration has no fixed order; sorting gives the same report on each run.
    std::sort(found.begin(), found.end());
    return found;
}

TEST(Layers, EveryFolderOfSrcIsALayer) {
    for (const auto& entry : fs::directory_iterator(fs::path(RAVELIN_SOURCE_DIR) / "src")) {
        if (entry.is_directory()) {
            // Includes of an unlisted folder are skipped by the scan, so a new folder must be
            // entered in LAYERS before the next test can guard it.
            EXPECT_GE(layer_of(entry.path().filename().string()), 0) << entry.path();
        }
    }
}

TEST(Layers, NoFileIncludesAHeaderOfAFolderAboveItsOwn) {
    const std::vector<std::string> found = upward_includes(fs::path(RAVELIN_SOURCE_DIR) / "src");
    std::string list;
    for (const std::string& text : found) {
        list += text + "\n";
    }
    EXPECT_TRUE(found.empty()) << list;
}

TEST(Layers, TheCheckSeesAnUpwardInclude) {
    // The process id keeps test processes that run at the same time out of each other's folders.
    const fs::path src = fs::temp_directory_path() / ("ravelin_layers_" + std::to_string(::getpid()));
    fs::create_directories(src / "board");
    fs::create_directories(src / "gtp");
    // The temporary stream closes at the end of its statement, so the file is complete before the
    // scan reads it.
    std::ofstream(src / "board" / "a.h") << "#pragma once\n#include \"core/console.h\"\n#include <vector>\n";
    std::ofstream(src / "board" / "b.cpp")
        << "// #include \"gtp/x.h\" in a comment\n  #include \"search/y.h\"\n";
    std::ofstream(src / "gtp" / "c.cpp") << "#include \"board/a.h\"\n#include \"gtp/c.h\"\n";
    const std::vector<std::string> found = upward_includes(src);
    // Removed before the comparison, so the folder is gone even when the test fails.
    fs::remove_all(src);
    // Only the second line of b.cpp points upward, from board at 1 to search at 6. The include
    // above it is commented out, a.h looks down to core, and c.cpp names board and its own folder.
    EXPECT_EQ(found, std::vector<std::string>{"board/b.cpp:2 includes search"});
}

}  // namespace
