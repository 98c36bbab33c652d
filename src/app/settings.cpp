#include "app/settings.h"

SettingsRecord Settings;

SearchParams search_params(const SettingsRecord& settings) {
    SearchParams params;
    params.threads = settings.threads;
    params.playouts = settings.playouts;
    params.visits = settings.visits;
    // The options resolve AUTO before anything searches; a record that never went through
    // them still means "on", as the clocks always read it.
    params.time.timemanage =
        settings.timemanage == TimeManageMode::AUTO ? TimeManageMode::ON : settings.timemanage;
    params.time.lagbuffer = settings.lagbuffer;
    params.resignpct = settings.resignpct;
    params.randomcnt = settings.randomcnt;
    params.noise = settings.noise;
    params.dumbpass = settings.dumbpass;
    params.exploration_factor = settings.exploration_factor;
    params.unvisited_penalty = settings.unvisited_penalty;
    return params;
}

DeviceParams device_params(const SettingsRecord& settings) {
    DeviceParams params;
    params.gpu = settings.gpu;
    params.full_tuner = settings.full_tuner;
    params.tune_only = settings.tune_only;
    params.batchsize = settings.batchsize;
    params.threads = settings.threads;
    return params;
}
