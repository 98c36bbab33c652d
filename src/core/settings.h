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
    // Positions evaluated together in one device pass; 1 evaluates each alone.
    int batchsize = 1;
    bool cpu_only = false;  // every evaluation on the host; OpenCL is never touched
    float exploration_factor = 0.8f;
    float policy_temperature = 1.0f;
    float unvisited_penalty = 0.25f;
    std::string command_line;
};

extern SettingsRecord Settings;

// The batch size of OpenCL devices when none is given: the best of 4, 8 and 16 for
// searches of 8 threads measured on a CPU device.
constexpr int DEFAULT_DEVICE_BATCH_SIZE = 8;
// Beyond this the device buffers of one pass grow past what any device needs.
constexpr int MAX_BATCH_SIZE = 256;

// The most positions one pass can get: the batch size, but never more than there are
// threads to hand positions in.
inline int effective_batch_size() {
    return std::max(1, std::min(Settings.batchsize, Settings.threads));
}
