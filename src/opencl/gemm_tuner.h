// Finds, for one device and channel count, the parameters of the batched matrix
// product that run fastest while computing the exact product, and keeps them in the
// tuning file so that later runs on the same device load them instead.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "opencl/cl_common.h"

class ClContext;
struct GemmTiles;

// One candidate: parameter name to value, iterated in byte order of the names.
using GemmConfig = std::map<std::string, unsigned>;

// The candidate lists of every parameter, in the order that numbers configurations.
using GemmSpace = std::vector<std::pair<std::string, std::vector<unsigned>>>;

extern const char* const TUNING_FILE_NAME;

class GemmTuner {
public:
    GemmTuner(ClContext& cl, cl::Context context, cl::Device device);

    // Which configurations may be chosen; an empty filter takes every one.
    using Filter = std::function<bool(const GemmTiles&)>;

    // The stored tuning for this device and size, or a fresh one (then stored). N is
    // the number of tiles side by side: 100 for one board, tiles_for(B) for B boards;
    // a stored line the filter refuses does not apply.
    std::string load_or_tune(int M, int K, int N = SINGLE_BOARD_TILES, const Filter& filter = {});
    // The tuning string of the fastest correct configuration; throws when none works.
    std::string tune(int M, int K, int N = SINGLE_BOARD_TILES, const Filter& filter = {});
    // Writes this device's line for the size, keeping every unrelated line.
    void store(int M, int K, const std::string& tuning, int N = SINGLE_BOARD_TILES);
    // Field 6 of a line that applies to this device and size, else "".
    std::string match_line(const std::string& line, int M, int K, int N = SINGLE_BOARD_TILES) const;

    // The 2x2 tiles of one 19x19 board, and of `positions` boards side by side.
    static constexpr int SINGLE_BOARD_TILES = 100;
    static int tiles_for(std::size_t positions) { return static_cast<int>(positions) * SINGLE_BOARD_TILES; }

    static const GemmSpace& normal_space();
    static const GemmSpace& full_space();
    static std::size_t space_size(const GemmSpace& space);
    // Configuration number `index`, the first parameter varying fastest.
    static GemmConfig decode(const GemmSpace& space, std::size_t index);
    static bool is_valid(const GemmConfig& config, bool normal);
    // " -DKWG=16 -DKWI=2 ..." and "KWG=16 KWI=2 ...".
    static std::string tuning_string(const GemmConfig& config);
    static std::string display_string(const GemmConfig& config);

private:
    ClContext& cl_;
    cl::Context context_;
    cl::Device device_;
};
