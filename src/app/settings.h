// The settings of the program as the command line gave them, and the parameter records
// each part is built with. Written during start-up only; nothing below the program
// reads them: the parts get their records from main.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "opencl/cl_context.h"
#include "search/search_params.h"
#include "timecontrol/game_clock.h"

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
    int eval_threads = 0;   // threads sharing one host evaluation; 0 chooses from the cores
    float exploration_factor = 0.8f;
    float unvisited_penalty = 0.25f;
    std::string command_line;
};

extern SettingsRecord Settings;

// What every search is told.
SearchParams search_params(const SettingsRecord& settings);
// What the device set-up is told.
DeviceParams device_params(const SettingsRecord& settings);
