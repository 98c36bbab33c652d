// The one process-wide configuration record. It is written during start-up only
// (defaults, then the command line) and read without locks by every thread afterwards.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

enum class TimeManageMode : int { AUTO = -1, OFF = 0, ON = 1, FAST = 2 };

// Playout and visit counts at or above this mean "no limit".
constexpr int UNLIMITED_PLAYOUTS = 0x3FFFFFFF;

struct SettingsRecord {
    bool gtp = false;
    int thread_cap = 1;
    int threads = 1;
    int playouts = UNLIMITED_PLAYOUTS;
    int visits = UNLIMITED_PLAYOUTS;
    TimeManageMode timemanage = TimeManageMode::AUTO;
    int lagbuffer = 100;  // centiseconds
    int resignpct = -1;
    int randomcnt = 0;
    bool noise = false;
    std::uint64_t seed = 0;
    bool dumbpass = false;
    std::string weights;
    std::string logfile;
    bool quiet = false;
    bool ponder = true;
    bool benchmark = false;
    std::vector<int> gpu;
    bool full_tuner = false;
    bool tune_only = false;
    // Positions evaluated together in one device pass; 1 evaluates each alone, 0 lets
    // the device set-up choose for the device it finds.
    int batchsize = 1;
    bool cpu_only = false;  // every evaluation on the host; OpenCL is never touched
    float exploration_factor = 0.8f;
    float unvisited_penalty = 0.25f;
    std::string command_line;
};

extern SettingsRecord Settings;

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
inline int effective_batch_size(int device_choice) {
    const int wanted = Settings.batchsize > 0 ? Settings.batchsize : device_choice;
    return std::max(1, std::min(wanted, Settings.threads));
}
