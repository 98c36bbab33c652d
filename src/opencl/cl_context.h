// One chosen OpenCL device with what every thread computing on it shares: the
// context, the program built with the device's tuned matrix-product parameters, and
// the device limits the forward pass needs.
#pragma once

#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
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

// What the device set-up is told at start-up; the defaults are those of tests and tools.
struct DeviceParams {
    std::vector<int> gpu;     // the devices to use by index; empty: the best one found
    bool full_tuner = false;  // tune over the full space, ignoring stored tunings
    bool tune_only = false;   // end the program once the tuning is there
    // Positions evaluated together in one device pass; 1 evaluates each alone, 0 lets
    // the device set-up choose for the device it finds.
    int batchsize = 1;
    int threads = 1;  // search threads that hand in positions
    // When non-zero, a tuning run tries at most this many of the valid configurations
    // (seconds instead of minutes on a slow device).
    std::size_t tuner_limit = 0;
};

// The batch size of OpenCL devices when none is given. GPUs get their speed from many
// positions per launch. On a CPU device the passes of several threads already share out
// the cores: at 8 threads batches of 4 measured as fast as single passes for 6x64 and
// faster for 6x96, batches of 8 slower for 6x64.
constexpr int DEFAULT_GPU_BATCH_SIZE = 8;
constexpr int DEFAULT_CPU_DEVICE_BATCH_SIZE = 4;
// Beyond this the device buffers of one pass grow past what any device needs.
constexpr int MAX_BATCH_SIZE = 256;

// The most positions one pass can get: the batch size (the device's own choice when
// none was given), but never more than there are threads to hand positions in.
int effective_batch_size(const DeviceParams& params, int device_choice);

// Score of one device: known vendors and GPUs first, newer platforms break ties.
int device_score(const std::string& vendor, cl_device_type type, float platform_version);
// The number in a platform version text such as "OpenCL 1.2 vendor-specific"; 0 when
// the second word is no number.
float platform_version_number(const std::string& version_text);

// Runs `build`, which raises cl::Error when the program fails to build. The runtime now and
// then fails a build without saying why (no compiler diagnostic in its log): such a failure
// is tried again, up to `attempts` builds in all, waiting `pause` times the number of
// failures so far before each. Returns nothing once a build succeeds, else the log of the
// failure that counts, for the caller to report.
std::optional<std::string> build_with_retries(
    const std::function<void()>& build, const std::function<std::string()>& log, int attempts = 4,
    std::chrono::milliseconds pause = std::chrono::milliseconds(250));

// Builds `program` for `device`, taking turns with other processes that share the
// runtime's kernel cache, with the retries above. Returns nothing on success, else the
// build log of the failure.
std::optional<std::string> try_build_program(cl::Program& program, const cl::Device& device,
                                             const std::string& options);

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
    explicit ClContext(DeviceParams device_params = {}) : params(std::move(device_params)) {}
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
    // The batch size the parameters ask for on this device (see DeviceParams::batchsize).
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

    DeviceParams params;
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
