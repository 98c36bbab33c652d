// Feeds arbitrary text to the saved-log reader: it must stop at whatever it cannot
// read, keep only whole steps, and never crash or run away with memory.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "core/console.h"
#include "training/training_log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    set_diagnostics_quiet(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    TrainingLog log;
    const TrainingLoadResult r = log.load(in);
    if (r.loaded != log.size()) {
        __builtin_trap();
    }
    for (const auto& step : log.steps()) {
        if (step.side_to_move != 0 && step.side_to_move != 1) {
            __builtin_trap();
        }
    }
    return 0;
}
