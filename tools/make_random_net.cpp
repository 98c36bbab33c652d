// Writes a network weights file with seeded random weights, for tests and benchmarks.
//
//   make_random_net OUTPUT BLOCKS FILTERS [--seed N] [--version 1|2] [--gzip]
//
// BLOCKS residual blocks (0 or more) of FILTERS filters (1 or more); the same seed
// always gives the same file. --gzip compresses the output, otherwise it is plain text.
// Exit code 0 on success, 1 when the file cannot be written, 2 on a bad command line.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "network/random_weights.h"

namespace {

bool parse_number(const char* text, long long lo, long long hi, long long& value) {
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || v < lo || v > hi) {
        return false;
    }
    value = v;
    return true;
}

int usage() {
    std::fprintf(stderr,
                 "usage: make_random_net OUTPUT BLOCKS FILTERS [--seed N] [--version 1|2] [--gzip]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        return usage();
    }
    NeuralNet::RandomNetShape shape;
    long long number = 0;
    if (!parse_number(argv[2], 0, 10000, number)) {
        return usage();
    }
    shape.blocks = static_cast<int>(number);
    if (!parse_number(argv[3], 1, 4096, number)) {
        return usage();
    }
    shape.filters = static_cast<int>(number);
    bool gzip = false;
    for (int a = 4; a < argc; ++a) {
        const std::string arg = argv[a];
        if (arg == "--gzip") {
            gzip = true;
        } else if (arg == "--seed" && a + 1 < argc) {
            char* end = nullptr;
            shape.seed = std::strtoull(argv[++a], &end, 10);
            if (*end != '\0') {
                return usage();
            }
        } else if (arg == "--version" && a + 1 < argc && parse_number(argv[a + 1], 1, 2, number)) {
            shape.version = static_cast<int>(number);
            ++a;
        } else {
            return usage();
        }
    }
    if (!NeuralNet::write_random_weights_file(argv[1], shape, gzip)) {
        std::fprintf(stderr, "make_random_net: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
