/*
 * Turns the list of OpenCL platforms into one chosen device with a built program, and gives
 * threads the kernels to run on it. ClContext::initialize scores the devices, creates the context
 * and a still unbuilt program, gets a tuning string, checks it with parse_tuning and only then
 * compiles, because the tuning goes in as compiler options. A second program for passes of several
 * positions must pad like the first. Threads share the programs and tiles, while queue and kernels
 * sit in thread-local data that prepare_thread fills, so initialize has to finish before other
 * threads compute.
 */
#include "opencl/cl_context.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/console.h"
#include "core/errors.h"
#include "network/input_planes.h"
#include "opencl/cl_thread_data.h"
#include "opencl/gemm_tuner.h"
#include "opencl/kernel_sources.h"

// The relaxed math option lets the compiler reorder arithmetic and assume that no NaN or infinity
// occurs, so a kernel cannot rely on testing for them.
const char* const CL_BUILD_OPTIONS =
    "-cl-mad-enable -cl-fast-relaxed-math -cl-no-signed-zeros -cl-denorms-are-zero";

// Under LeakSanitizer: the OpenCL runtime and its compiler keep their state alive until
// the process ends, which is theirs to free, not ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libpocl.so\nleak:libLLVM\nleak:libOpenCL.so\nleak:libclang-cpp\n";
}

// Each thread gets its own instance, made at its first call and destroyed when the thread ends, so
// access to its kernels and buffers needs no lock.
ClThreadData& cl_thread_data() {
    thread_local ClThreadData data;
    return data;
}

// Vendor matches ignore case and add up. A GPU with one 1000-point match on a 3.0 platform gets
// 1000 + 100 + 30 = 1130, a CPU with the 500-point match 500 + 30 = 530. A CPU without a match and
// without a readable version gets 0, which DeviceChoice::offer refuses unless the device is
// wanted.
int device_score(const std::string& vendor, cl_device_type type, float platform_version) {
    using boost::algorithm::icontains;
    const int v1 = icontains(vendor, "advanced micro devices") ? 1 : 0;
    const int v2 = icontains(vendor, "amd") ? 1 : 0;
    const int v3 = icontains(vendor, "nvidia") ? 1 : 0;
    const int v4 = icontains(vendor, "intel") ? 1 : 0;
    // Compared for equality, so a type with further bits set earns no GPU bonus.
    const int gpu = type == CL_DEVICE_TYPE_GPU ? 1 : 0;
    const int s = 1000 * (v1 + v2 + v3) + 500 * v4 + 100 * gpu;
    return static_cast<int>(static_cast<float>(s) + 10.0f * platform_version);
}

float platform_version_number(const std::string& version_text) {
    std::istringstream words(version_text);
    std::string skipped;
    float version = 0.0f;
    words >> skipped;
    // Empty text or a single word fails this read too; the 0 then costs a device its version
    // points but does not exclude it.
    if (!(words >> version)) {
        return 0.0f;
    }
    return version;
}

namespace {

const char* device_type_name(cl_device_type type) {
    switch (type) {
        case CL_DEVICE_TYPE_CPU:
            return "CPU";
        case CL_DEVICE_TYPE_GPU:
            return "GPU";
        case CL_DEVICE_TYPE_ACCELERATOR:
            return "Accelerator";
        default:
            return "Unknown";
    }
}

// Only an edited or damaged tuning file holds a bad entry: say which file, and that
// deleting it makes the next start tune again.
[[noreturn]] void invalid_tuning(const std::string& problem) {
    std::cerr << problem << std::endl
              << "The tuning file \"" << TUNING_FILE_NAME << "\" in the working directory holds a bad entry."
              << std::endl
              << "Delete that file to tune again." << std::endl;
    throw ProgramExit(-1);
}

// A whole token of optional sign and decimal digits that fits a 32-bit int.
bool parse_int32(const std::string& text, long& value) {
    if (text.empty()) {
        return false;
    }
    std::size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
    // A lone sign is refused here, because strtol would turn it into 0 without reporting an error.
    if (i == text.size()) {
        return false;
    }
    // strtol skips leading blanks and stops quietly at the first foreign character, so "16x" would
    // pass as 16; checking each character first rules that out.
    for (std::size_t j = i; j < text.size(); j++) {
        if (text[j] < '0' || text[j] > '9') {
            return false;
        }
    }
    // strtol sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call must be wiped. Where long has 64 bits, 2147483648 converts without error and
    // only the range check below refuses it.
    errno = 0;
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return errno == 0 && value >= INT_MIN && value <= INT_MAX;
}

// PoCL's kernel cache is not safe against two processes building the same program at
// once on an empty cache: one of them can abort inside the runtime (an assertion in its
// build) or fail the build without a diagnostic. Engines started side by side (a match, a
// test run) therefore take turns at building, by an advisory lock in the cache directory
// they share. Where no such directory exists (another runtime) nothing is locked, and a
// lock that cannot be had only means building without it.
class CacheBuildLock {
public:
    CacheBuildLock() {
        const std::string dir = cache_directory();
        if (dir.empty()) {
            return;
        }
        // Fails, leaving nothing locked, where the directory does not exist.
        const std::string path = dir + "/ravelin-build.lock";
        // O_CREAT makes the file but not its directory. O_CLOEXEC matters because a flock belongs
        // to the open file: a program started meanwhile would inherit the descriptor and keep the
        // lock held after this process closed it.
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ >= 0) {
            // Blocks until the other holder is done. A signal may interrupt the wait, which is
            // then resumed; another error ends the loop and the build goes on without the lock.
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~CacheBuildLock() {
        if (fd_ >= 0) {
            ::close(fd_);  // closing releases the lock
        }
    }
    // A copy would close the same descriptor a second time and release the lock while the original
    // still counts on it.
    CacheBuildLock(const CacheBuildLock&) = delete;
    CacheBuildLock& operator=(const CacheBuildLock&) = delete;

private:
    // Where PoCL keeps its cache: POCL_CACHE_DIR, else under the user's cache directory.
    static std::string cache_directory() {
        // A variable that is set but empty counts as unset, so the search moves on to the next
        // place.
        const char* pocl = std::getenv("POCL_CACHE_DIR");
        if (pocl != nullptr && *pocl != '\0') {
            return pocl;
        }
        const char* xdg = std::getenv("XDG_CACHE_HOME");
        if (xdg != nullptr && *xdg != '\0') {
            return std::string(xdg) + "/pocl";
        }
        const char* home = std::getenv("HOME");
        if (home != nullptr && *home != '\0') {
            return std::string(home) + "/.cache/pocl";
        }
        return "";
    }

    int fd_ = -1;
};

// A failed build prints the compiler's log and raises one error naming it.
void build_program(cl::Program& program, const cl::Device& device, const std::string& options) {
    // Success is the empty optional. A failure whose log is an empty string still holds a value
    // and is reported.
    if (const auto failure = try_build_program(program, device, options)) {
        diag_printf("Error building kernels: %s\n", failure->c_str());
        throw std::runtime_error("Error building OpenCL kernels.");
    }
}

}  // namespace

std::optional<std::string> try_build_program(cl::Program& program, const cl::Device& device,
                                             const std::string& options) {
    // Held until this function returns, through all tries and the pauses between them, so another
    // process waits for the whole series.
    const CacheBuildLock lock;
    bool first = true;
    return build_with_retries(
        [&] {
            // Each try starts from a fresh program object, so nothing the failed build
            // left behind in the runtime carries over.
            if (!first) {
                // Context and source are read back from the failed program. Since the caller's
                // reference is assigned, the caller ends up with the program that was really
                // built.
                program =
                    cl::Program(program.getInfo<CL_PROGRAM_CONTEXT>(), program.getInfo<CL_PROGRAM_SOURCE>());
            }
            first = false;
            program.build(std::vector<cl::Device>{device}, options.c_str());
        },
        [&] {
            // This runs while a build failure is being handled, so an exception from the log query
            // would replace that failure. An empty log contains no "error:" and therefore leads to
            // another try.
            try {
                return program.getBuildInfo<CL_PROGRAM_BUILD_LOG>(device);
            } catch (const cl::Error&) {
                return std::string();
            }
        });
}

// PoCL has been seen to fail a build that way on a busy machine (a sanitizer test run with
// many engines starting), where the same build passes the next time; a log with "error:"
// in it is the compiler's verdict on the source, which another try would not change.
std::optional<std::string> build_with_retries(const std::function<void()>& build,
                                              const std::function<std::string()>& log, int attempts,
                                              std::chrono::milliseconds pause) {
    // With the default 4 attempts and 250 ms the waits are 250, 500 and 750 ms, and the fourth
    // failure returns its log. The build runs at least once, even for attempts of 0. Exceptions
    // other than cl::Error pass straight through.
    for (int attempt = 1;; attempt++) {
        try {
            build();
            return std::nullopt;
        } catch (const cl::Error&) {
            std::string text = log();
            if (text.find("error:") != std::string::npos || attempt >= attempts) {
                return text;
            }
            std::this_thread::sleep_for(pause * attempt);
        }
    }
}

void ClContext::initialize(int channels, const std::vector<int>& gpus, bool silent) {
    std::vector<cl::Platform> platforms;
    try {
        cl::Platform::get(&platforms);
    } catch (const cl::Error& e) {
        diag_printf("OpenCL: %s\n", e.what());
        throw;
    }
    if (!silent) {
        diag_printf("Detected %d OpenCL platforms.\n", static_cast<int>(platforms.size()));
    }

    // Counts on across platforms: after a first platform with two devices, the next platform's
    // first device is 2. A platform whose device query fails uses up no index, so the numbers
    // match the printed IDs.
    int device_index = 0;
    DeviceChoice choice;
    cl::Platform best_platform;
    cl::Device best_device;
    float best_version = 0.0f;

    for (const auto& platform : platforms) {
        const auto version_text = platform.getInfo<CL_PLATFORM_VERSION>();
        if (!silent) {
            diag_printf("Platform version: %s\n", version_text.c_str());
            diag_printf("Platform profile: %s\n", platform.getInfo<CL_PLATFORM_PROFILE>().c_str());
            diag_printf("Platform name:    %s\n", platform.getInfo<CL_PLATFORM_NAME>().c_str());
            diag_printf("Platform vendor:  %s\n", platform.getInfo<CL_PLATFORM_VENDOR>().c_str());
        }
        const float version = platform_version_number(version_text);
        std::vector<cl::Device> devices;
        try {
            platform.getDevices(CL_DEVICE_TYPE_ALL, &devices);
        } catch (const cl::Error& e) {
            diag_printf("Error getting device(s): %s: %d\n", e.what(), e.err());
            continue;
        }
        for (const auto& candidate : devices) {
            const auto vendor = candidate.getInfo<CL_DEVICE_VENDOR>();
            const auto type = candidate.getInfo<CL_DEVICE_TYPE>();
            if (!silent) {
                const auto name = boost::algorithm::trim_copy(candidate.getInfo<CL_DEVICE_NAME>());
                diag_printf("Device ID:     %d\n", device_index);
                diag_printf("Device name:   %s\n", name.c_str());
                diag_printf("Device type:   %s\n", device_type_name(type));
                diag_printf("Device vendor: %s\n", vendor.c_str());
                diag_printf("Device driver: %s\n", candidate.getInfo<CL_DRIVER_VERSION>().c_str());
                diag_printf("Device speed:  %u MHz\n", candidate.getInfo<CL_DEVICE_MAX_CLOCK_FREQUENCY>());
                diag_printf("Device cores:  %u CU\n", candidate.getInfo<CL_DEVICE_MAX_COMPUTE_UNITS>());
            }
            const int score = device_score(vendor, type, version);
            if (!silent) {
                diag_printf("Device score:  %d\n", score);
            }
            const bool wanted = std::find(gpus.begin(), gpus.end(), device_index) != gpus.end();
            // The three best_ values change together, so they describe the device accepted last.
            // With gpus {0, 2} both are accepted in turn and device 2 stays. An index that no
            // device has is passed over, and the score decides.
            if (choice.offer(score, wanted)) {
                best_platform = platform;
                best_device = candidate;
                best_version = version;
            }
            device_index++;
        }
    }
    // Reached without devices, and also when each one scored 0 and none was wanted.
    if (!choice.found()) {
        throw std::runtime_error("No suitable OpenCL device found.");
    }

    diag_printf("Selected platform: %s\n", best_platform.getInfo<CL_PLATFORM_NAME>().c_str());
    diag_printf("Selected device: %s\n",
                boost::algorithm::trim_copy(best_device.getInfo<CL_DEVICE_NAME>()).c_str());
    diag_printf("with OpenCL %2.1f capability.\n", static_cast<double>(best_version));

    try {
        context = cl::Context(best_device);
    } catch (const cl::Error& e) {
        diag_printf("Error creating OpenCL context: %s: %d", e.what(), e.err());
        throw std::runtime_error("Error creating OpenCL context.");
    }
    // The batch size choice and the limit queries below read this member, so it must be set before
    // them.
    device = best_device;

    try {
        // This only hands over the source; compiling has to wait until the tuning definitions are
        // known.
        program = cl::Program(context, kernel_sources::full_program());
    } catch (const cl::Error& e) {
        diag_printf("Error getting kernels: %s: %d", e.what(), e.err());
        throw std::runtime_error("Error getting OpenCL kernels.");
    }

    // Kept as a member because use_batch_tuning compiles its own program with the same options.
    // The tuning is appended without a separator, so that string has to bring its own leading
    // blank.
    build_options = CL_BUILD_OPTIONS;

    const std::string tuning = GemmTuner(*this, context, device).load_or_tune(channels, channels);
    if (params.tune_only) {
        // Batched passes need a second tuning, so it is made before the program ends as well. The
        // first must be applied beforehand: the padding comparison divides by main_tiles, which
        // are still 0 until then.
        if (batch_size_for_device() > 1) {
            apply_tuning(tuning);
            set_up_batches(channels, batch_size_for_device());
        }
        throw ProgramExit(0);  // tuned, as asked: the program ends here
    }
    // A hand-edited tuning file may hold anything; judge the string before the compiler
    // does, so that a malformed one gets its own message rather than a build error.
    apply_tuning(tuning);

    build_program(program, device, build_options + tuning);

    set_up_batches(channels, batch_size_for_device());

    // The query below asks a kernel, not the device, so the calling thread needs its kernels by
    // now. ClNetwork rounds its launch sizes up to the wavefront size found this way.
    prepare_thread();

    wavefront_size =
        cl_thread_data().sgemm_kernel.getWorkGroupInfo<CL_KERNEL_PREFERRED_WORK_GROUP_SIZE_MULTIPLE>(device);
    diag_printf("Wavefront/Warp size: %d\n", static_cast<int>(wavefront_size));

    max_workgroup_size = device.getInfo<CL_DEVICE_MAX_WORK_GROUP_SIZE>();
    max_workgroup_dims.clear();
    for (const auto d : device.getInfo<CL_DEVICE_MAX_WORK_ITEM_SIZES>()) {
        max_workgroup_dims.push_back(d);
    }
    diag_printf("Max workgroup size: %d\n", static_cast<int>(max_workgroup_size));
    diag_printf("Max workgroup dimensions: ");
    for (const auto d : max_workgroup_dims) {
        diag_printf("%d ", static_cast<int>(d));
    }
    diag_printf("\n");
}

// For example, batchsize 0 with a device choice of 8 and 3 threads gives 3, and an explicit 16
// with 8 threads gives 8. The outer bound keeps the result at 1 even for 0 threads.
int effective_batch_size(const DeviceParams& params, int device_choice) {
    const int wanted = params.batchsize > 0 ? params.batchsize : device_choice;
    return std::max(1, std::min(wanted, params.threads));
}

// parse_tuning raises before the assignment, so a bad string leaves the previous tiles in place.
void ClContext::apply_tuning(const std::string& tuning) {
    main_tiles = parse_tuning(tuning);
}

// Splits the string at blanks and each token at its first equals sign: "-DMWG=32" becomes the name
// "-DMWG" and the value 32, stored through the table's pointer into t. Names outside the table are
// ignored but still need an integer value, and of a repeated name the last value wins.
GemmTiles ClContext::parse_tuning(const std::string& tuning) {
    GemmTiles t;
    struct Parameter {
        const char* name;
        std::uint64_t* field;
        bool seen;
    };
    Parameter parameters[] = {{"-DMWG", &t.MWG, false},     {"-DNWG", &t.NWG, false},
                              {"-DKWG", &t.KWG, false},     {"-DMDIMC", &t.MDIMC, false},
                              {"-DNDIMC", &t.NDIMC, false}, {"-DVWM", &t.VWM, false},
                              {"-DVWN", &t.VWN, false}};
    std::istringstream tokens(tuning);
    std::string token;
    while (tokens >> token) {
        const auto equals = token.find('=');
        long value = 0;
        if (equals == std::string::npos || !parse_int32(token.substr(equals + 1), value)) {
            invalid_tuning("Invalid tuner string: " + tuning);
        }
        const auto name = token.substr(0, equals);
        for (auto& p : parameters) {
            if (name == p.name) {
                // Tile sizes and vector widths divide sizes on the host side.
                if (value <= 0) {
                    invalid_tuning("Invalid tuner string: " + tuning);
                }
                *p.field = static_cast<std::uint64_t>(value);
                p.seen = true;
            }
        }
    }
    // Collects the absent names before failing, so one message lists them together; the + 2 drops
    // the "-D" prefix.
    std::string missing;
    for (const auto& p : parameters) {
        if (!p.seen) {
            missing += std::string(" ") + (p.name + 2);
        }
    }
    if (!missing.empty()) {
        invalid_tuning("Missing tuner parameters" + missing);
    }
    return t;
}

std::size_t ClContext::batch_size_for_device() const {
    // The device type is a bit field, so the CPU bit is tested alone.
    const bool cpu = (device.getInfo<CL_DEVICE_TYPE>() & CL_DEVICE_TYPE_CPU) != 0;
    return static_cast<std::size_t>(
        effective_batch_size(params, cpu ? DEFAULT_CPU_DEVICE_BATCH_SIZE : DEFAULT_GPU_BATCH_SIZE));
}

// Compares the two paddings that shape the weights: outputs by MWG, inputs by KWG, each then by
// VWM. With 96 channels and VWM 4, an MWG of 32 pads to 96 but one of 64 to 128, so those two
// cannot share an upload. NWG is left out because it pads the Winograd tiles of the positions, not
// the weights. Both sets of tiles must be non-zero, since they are divisors.
bool ClContext::pads_like_main(const GemmTiles& other, int channels) const {
    const auto outputs_pad = [](std::size_t n, const GemmTiles& t) {
        return ceil_multiple(ceil_multiple(n, t.MWG), t.VWM);
    };
    const auto inputs_pad = [](std::size_t n, const GemmTiles& t) {
        return ceil_multiple(ceil_multiple(n, t.KWG), t.VWM);
    };
    const GemmTiles mine = tiles();
    const auto c = static_cast<std::size_t>(channels);
    // The first layer takes INPUT_PLANES rather than channels as its input, so that padding needs
    // a comparison of its own.
    return outputs_pad(c, other) == outputs_pad(c, mine) && inputs_pad(c, other) == inputs_pad(c, mine) &&
           inputs_pad(INPUT_PLANES, other) == inputs_pad(INPUT_PLANES, mine);
}

void ClContext::set_up_batches(int channels, std::size_t positions) {
    if (positions < 2) {
        return;
    }
    // The tuner gets the padding rule as a predicate, and use_batch_tuning applies the same rule
    // again to whatever string comes back.
    const auto fits = [this, channels](const GemmTiles& t) { return pads_like_main(t, channels); };
    const std::string tuning = GemmTuner(*this, context, device)
                                   .load_or_tune(channels, channels, GemmTuner::tiles_for(positions), fits);
    if (!use_batch_tuning(channels, positions, tuning)) {
        throw std::runtime_error("The batch tuning pads the network differently.");
    }
}

bool ClContext::use_batch_tuning(int channels, std::size_t positions, const std::string& tuning) {
    if (positions < 2) {
        return true;
    }
    const GemmTiles t = parse_tuning(tuning);
    if (!pads_like_main(t, channels)) {
        return false;
    }
    // Compiled into a local program first: if the build raises, the members below keep describing
    // the previous batch tuning.
    cl::Program built(context, std::string(kernel_sources::XGEMM_BATCHED));
    build_program(built, device, build_options + tuning);
    batch_program = std::move(built);
    batch_tiles = t;
    batch_tuning = tuning;
    // A value above 0 is what prepare_batches and ClNetwork::forward take as the sign that a batch
    // program exists.
    batch_positions = positions;
    return true;
}

std::vector<std::size_t> ClContext::tuned_parameters() const {
    const GemmTiles& t = main_tiles;
    return {t.MWG, t.NWG, t.KWG, t.VWM, t.VWN, t.MDIMC, t.NDIMC};
}

// Vendor and name go in untrimmed, unlike in the device listing. A change to this text would no
// longer match keys already stored.
std::string ClContext::device_key() const {
    return "OpenCL: " + device.getInfo<CL_DEVICE_VENDOR>() + " " + device.getInfo<CL_DEVICE_NAME>() + " @ " +
           std::to_string(device.getInfo<CL_DEVICE_MAX_CLOCK_FREQUENCY>()) + "MHz";
}

// A kernel object remembers its arguments, so threads setting them on a shared one would mix up
// their passes; hence a set per thread. Later calls in the same thread return at once.
void ClContext::prepare_thread() {
    auto& data = cl_thread_data();
    if (data.kernels_ready) {
        return;
    }
    data.convolve1_kernel = cl::Kernel(program, "convolve1");
    data.merge_kernel = cl::Kernel(program, "merge");
    data.in_transform_kernel = cl::Kernel(program, "in_transform");
    data.sgemm_kernel = cl::Kernel(program, "XgemmBatched");
    data.out_transform_bn_kernel = cl::Kernel(program, "out_transform_fused_bn");
    data.out_transform_bn_in_kernel = cl::Kernel(program, "out_transform_fused_bn_in");
    // Created without properties, the queue runs its commands in order. ClNetwork relies on that,
    // as it chains kernels through shared buffers without events.
    data.queue = cl::CommandQueue(context, device);
    // Set last, so that a kernel that cannot be created leaves the flag false and the next call
    // starts over.
    data.kernels_ready = true;
}

void ClContext::prepare_batches() {
    prepare_thread();
    auto& data = cl_thread_data();
    // Both programs call their product XgemmBatched; the program it is taken from makes the
    // difference. A thread keeps the kernel it made first, so the batch tuning has to be in place
    // before its first batched pass.
    if (batch_positions > 0 && data.batch_sgemm_kernel.get() == nullptr) {
        data.batch_sgemm_kernel = cl::Kernel(batch_program, "XgemmBatched");
    }
}
