// A console reporter that also remembers the fastest seconds per iteration of every
// benchmark, so a program can print ratios between benchmarks of the same run. With
// --benchmark_repetitions the fastest repetition counts: other load only slows a run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class FastestRunReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                const double t = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
                const std::string name = run.run_name.function_name;
                const auto found = seconds.find(name);
                if (found == seconds.end() || t < found->second) {
                    seconds[name] = t;
                }
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
};
