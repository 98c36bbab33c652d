// Writes the tests' ready tuning file into directories, so that scripts that start the
// engine there (the trainer's checks) skip the first-start tuning run as the C++ tests do.
#include <cstdio>
#include <filesystem>

#include "support/process.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: write_test_tuning DIR...\n");
        return 2;
    }
    for (int i = 1; i < argc; i++) {
        std::filesystem::create_directories(argv[i]);
        write_test_tuning_file(argv[i]);
    }
    return 0;
}
