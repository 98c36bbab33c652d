// One chosen OpenCL device with what every thread computing on it shares: the
// context, the program built with the device's tuned matrix-product parameters, and
// the device limits the forward pass needs.
#pragma once

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "opencl/cl_common.h"

// The tile sizes and vector widths of one tuning of the matrix product: what the host
// side pads its sizes by.
struct GemmTiles {
    std::uint64_t MWG = 0;
    std::uint64_t NWG = 0;
    std::uint64_t KWG = 0;
    std::uint64_t VWM = 0;
    std::uint64_t VWN = 0;
    std::uint64_t MDIMC = 0;
    std::uint64_t NDIMC = 0;
};

// Score of one device: known vendors and GPUs first, newer platforms break ties.
int device_score(const std::string& vendor, cl_device_type type, float platform_version);
// The number in a platform version text such as "OpenCL 1.2 vendor-specific"; 0 when
// the second word is no number.
float platform_version_number(const std::string& version_text);

// The running choice while devices are listed: the first device with the highest
// score, unless a wanted one comes along, which then cannot be displaced.
class DeviceChoice {
public:
    // True when the device just offered becomes the choice.
    bool offer(int score, bool wanted) {
        if (score > best_score_ || wanted) {
            best_score_ = wanted ? INT_MAX : score;
            found_ = true;
            return true;
        }
        return false;
    }
    bool found() const { return found_; }

private:
    int best_score_ = 0;
    bool found_ = false;
};

class ClContext {
public:
    ClContext() = default;
    ClContext(const ClContext&) = delete;
    ClContext& operator=(const ClContext&) = delete;

    // Lists and scores every device, picks one (or the one in `gpus`), creates the
    // context and program, loads or makes the tuning for `channels` and builds.
    // Under --tune-only, raises ProgramExit with status 0 once the tuning is there.
    void initialize(int channels, const std::vector<int>& gpus, bool silent);

    // Reads MWG, NWG, KWG, MDIMC, NDIMC, VWM and VWN out of a tuning string; raises
    // ProgramExit with status -1 when the string is malformed or incomplete.
    void apply_tuning(const std::string& tuning);
    static GemmTiles parse_tuning(const std::string& tuning);
    GemmTiles tiles() const { return main_tiles; }

    // Passes of several positions run their products with a tuning of their own, made for
    // `positions` boards side by side (loaded or tuned, then built). It pads the weights
    // exactly as the single-position tuning does, so both share one upload. Nothing
    // happens for fewer than 2 positions.
    void set_up_batches(int channels, std::size_t positions);
    // The same with a given tuning; false (and nothing changed) when it pads differently.
    bool use_batch_tuning(int channels, std::size_t positions, const std::string& tuning);
    // The batch size the settings ask for on this device (see Settings.batchsize).
    std::size_t batch_size_for_device() const;
    // True when tiles pad the layers of a network of `channels` as this context's do.
    bool pads_like_main(const GemmTiles& other, int channels) const;

    // MWG, NWG, KWG, VWM, VWN, MDIMC, NDIMC in this order.
    std::vector<std::size_t> tuned_parameters() const;

    // "OpenCL: <vendor> <name> @ <clock>MHz", the device's key in the tuning file.
    std::string device_key() const;

    // Gives the calling thread its queue and kernels for this context's program.
    void prepare_thread();
    // The same, plus the batch product's kernel when there is a batch tuning.
    void prepare_batches();

    cl::Device device;
    cl::Context context;
    cl::Program program;
    std::string build_options;

    // The tiles of the single-position tuning.
    GemmTiles main_tiles;

    // The tuning of batched passes; batch_positions is 0 while there is none.
    std::size_t batch_positions = 0;
    GemmTiles batch_tiles;
    std::string batch_tuning;
    cl::Program batch_program;

    std::uint64_t wavefront_size = 0;
    std::uint64_t max_workgroup_size = 0;
    std::vector<std::uint64_t> max_workgroup_dims;
};

// Compiler options of every build; the tuning definitions follow them.
extern const char* const CL_BUILD_OPTIONS;
