/*
 * Turns the command line into the global Settings record. apply_default_settings has to run before
 * read_command_line, because the option table shows the defaults found in Settings and thread
 * requests are measured against the cap computed there. Boost parses everything into one map, and
 * the blocks after it copy values over in an order that matters: later ones read what earlier ones
 * settled, and the benchmark block overrides several of them. A command line that cannot be used
 * prints its reason and leaves by a ProgramExit exception, with Settings possibly half filled.
 */
#include "app/options.h"

#include <algorithm>
#include <boost/program_options.hpp>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/settings.h"
#include "core/console.h"
#include "core/errors.h"
#include "core/rng.h"
#include "core/version.h"
#include "network/host_backend.h"

namespace po = boost::program_options;

namespace {

// hardware_concurrency may return 0 when the count is unknown, so the lower bound keeps the result
// usable: 0 gives 1, 12 stays 12 and 128 becomes 64.
int hardware_thread_cap() {
    const int hardware = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(hardware, 1, 64);
}

// Boost can only stream its description, so the text goes through a string and leaves by the same
// stdio stream as the banner, which keeps the two in order.
void print_option_list(const po::options_description& visible) {
    std::ostringstream text;
    text << visible << "\n";
    std::fputs(text.str().c_str(), stdout);
}

}  // namespace

void print_banner() {
    std::printf(
        "%s %s  Copyright (C) 2026  The Ravelin developers\n"
        "This program comes with ABSOLUTELY NO WARRANTY.\n"
        "This is free software, and you are welcome to redistribute it\n"
        "under the terms of the GNU General Public License, version 3 or later.\n\n",
        PROGRAM_NAME, PROGRAM_VERSION);
}

// Replaces the whole record, so values from an earlier call do not survive.
void apply_default_settings() {
    Settings = SettingsRecord{};
    Settings.thread_cap = hardware_thread_cap();
    // Needs thread_cap from the line above: a cap of 1 gives one thread, a cap of 8 gives two.
    Settings.threads = std::min(Settings.thread_cap, 2);
    Settings.gpu.clear();
    Settings.seed = derive_default_seed();
}

void read_command_line(int argc, char** argv) {
    // Lines are 80 columns wide, with at least 40 of them kept for the descriptions.
    po::options_description visible("Allowed options", 80, 40);
    // clang-format off
    visible.add_options()
        ("help,h", "Show commandline options.")
        ("gtp,g", "Enable GTP mode.")
        ("threads,t", po::value<int>()->default_value(Settings.threads),
                      "Number of threads to use.")
        ("playouts,p", po::value<int>(),
                       "Weaken engine by limiting the number of playouts. Requires --noponder.")
        ("visits,v", po::value<int>(),
                     "Weaken engine by limiting the number of visits.")
        ("timemanage", po::value<std::string>()->default_value("auto"),
                       "[auto|on|off|fast] Enable time management features.\n"
                       "auto = off when using -m, otherwise on")
        ("lagbuffer,b", po::value<int>()->default_value(Settings.lagbuffer),
                        "Safety margin for time usage in centiseconds.")
        ("resignpct,r", po::value<int>()->default_value(Settings.resignpct),
                        "Resign when winrate is less than x%.\n"
                        "-1 uses 10% but scales for handicap.")
        ("randomcnt,m", po::value<int>()->default_value(Settings.randomcnt),
                        "Play more randomly the first x moves.")
        ("noise,n", "Enable policy network randomization.")
        ("seed,s", po::value<std::uint64_t>(),
                   "Random number generation seed.")
        ("dumbpass,d", "Don't use heuristics for smarter passing.")
        ("weights,w", po::value<std::string>(), "File with network weights.")
        ("logfile,l", po::value<std::string>(), "File to log input/output to.")
        ("quiet,q", "Disable all diagnostic output.")
        ("noponder", "Disable thinking on opponent's time.")
        ("benchmark", "Test network and exit. Default args:\n-v3200 --noponder -m0 -t1 -s1.")
        ("gpu", po::value<std::vector<int>>(),
                "ID of the OpenCL device(s) to use (disables autodetection).")
        ("full-tuner", "Try harder to find an optimal OpenCL tuning.")
        ("tune-only", "Tune OpenCL only and then exit.")
        ("cpu-only", "Use the CPU for every network evaluation; do not use OpenCL.")
        ("eval-threads", po::value<int>(),
                      "With --cpu-only: threads that share each network evaluation.\n"
                      "Default: the cores the search threads leave over, up to 8.")
        ("batchsize", po::value<int>(),
                      "Positions evaluated together in one device pass: a batch is run when\n"
                      "it is full, when every search thread waits, or after a short wait.\n"
                      "1 evaluates each position alone. Default: 8 on GPUs, 4 on CPU devices,\n"
                      "1 with --cpu-only.")
        ;
    // clang-format on
    po::options_description hidden("Hidden options");
    // Kept out of the visible table so that it can be parsed without appearing in the help text.
    hidden.add_options()("arguments", po::value<std::vector<std::string>>());
    po::options_description all("All options");
    all.add(visible).add(hidden);
    po::positional_options_description positional;
    // -1 accepts any number of plain words. They are collected here and reported one by one below,
    // instead of failing the parse at the first.
    positional.add("arguments", -1);

    po::variables_map vm;
    try {
        // Unknown options and malformed values, such as letters for a thread count, throw here.
        // The as<>() calls further down can therefore rely on the declared types.
        po::store(po::command_line_parser(argc, argv).options(all).positional(positional).run(), vm);
        po::notify(vm);
    } catch (const boost::program_options::error& e) {
        std::printf("ERROR: %s\n", e.what());
        print_banner();
        print_option_list(visible);
        throw ProgramExit(1);
    }

    // Help is handled before the weights check, so it works without a network file. A stray word
    // turns the exit code into 1 even when --help is also present.
    if (vm.count("help") || vm.count("arguments")) {
        bool stray = false;
        if (vm.count("arguments")) {
            for (const auto& argument : vm["arguments"].as<std::vector<std::string>>()) {
                std::printf("Unrecognized argument: %s\n", argument.c_str());
                stray = true;
            }
        }
        print_banner();
        print_option_list(visible);
        throw ProgramExit(stray ? 1 : 0);
    }

    if (vm.count("quiet")) {
        Settings.quiet = true;
    }
    if (vm.count("benchmark")) {
        Settings.quiet = true;
    }
    // Both flags that imply quiet are read before this call, and the call comes before the first
    // diag_printf of this function.
    set_diagnostics_quiet(Settings.quiet);
    if (vm.count("logfile")) {
        Settings.logfile = vm["logfile"].as<std::string>();
        diag_printf("Logging to %s.\n", Settings.logfile.c_str());
        open_log_file(Settings.logfile);
    }
    if (!vm.count("weights")) {
        std::printf("A network weights file is required to use the program.\n");
        throw ProgramExit(1);
    }
    Settings.weights = vm["weights"].as<std::string>();
    if (vm.count("gtp")) {
        Settings.gtp = true;
    }
    // An option with a default is present in the map even when it was not typed, so count() cannot
    // tell. The answer is used again by the benchmark block.
    const bool threads_given = !vm["threads"].defaulted();
    if (threads_given) {
        const int requested = vm["threads"].as<int>();
        if (requested < 1) {
            // A search needs at least the thread that runs it.
            std::printf("Invalid thread count: %d. Use at least 1 thread.\n", requested);
            throw ProgramExit(1);
        }
        // Too many threads are reduced, not refused: with a cap of 8, -t 12 runs 8.
        if (requested > Settings.thread_cap) {
            diag_printf("Clamping threads to maximum = %d\n", Settings.thread_cap);
            Settings.threads = Settings.thread_cap;
        } else {
            Settings.threads = requested;
        }
        diag_printf("Using %d thread(s).\n", Settings.threads);
    }
    if (vm.count("seed")) {
        Settings.seed = vm["seed"].as<std::uint64_t>();
        // Reads the thread count settled above. Giving only --seed can still warn, since the
        // default is two threads where the cap allows it.
        if (Settings.threads > 1) {
            diag_printf("Seed specified but multiple threads enabled.\n");
            diag_printf("Games will likely not be reproducible.\n");
        }
        diag_printf("RNG seed: %llu\n", static_cast<unsigned long long>(Settings.seed));
    }
    if (vm.count("noponder")) {
        Settings.ponder = false;
    }
    if (vm.count("noise")) {
        Settings.noise = true;
    }
    if (vm.count("dumbpass")) {
        Settings.dumbpass = true;
    }
    if (vm.count("playouts")) {
        Settings.playouts = vm["playouts"].as<int>();
        // Looks for the typed option, not at Settings.ponder. --benchmark with --playouts
        // therefore needs --noponder as well, although the benchmark block turns pondering off
        // later.
        if (!vm.count("noponder")) {
            std::printf(
                "Nonsensical options: Playouts are restricted but thinking on the opponent's "
                "time is still allowed. Add --noponder if you want a weakened engine.\n");
            throw ProgramExit(1);
        }
        // Zero stands for no limit, here and for visits.
        if (Settings.playouts == 0) {
            Settings.playouts = UNLIMITED_PLAYOUTS;
        }
    }
    if (vm.count("visits")) {
        Settings.visits = vm["visits"].as<int>();
        if (Settings.visits == 0) {
            Settings.visits = UNLIMITED_PLAYOUTS;
        }
    }
    // This option and randomcnt carry defaults taken from Settings, so the assignment also runs
    // when nothing was typed and then writes back the same value.
    if (vm.count("resignpct")) {
        Settings.resignpct = vm["resignpct"].as<int>();
    }
    if (vm.count("randomcnt")) {
        Settings.randomcnt = vm["randomcnt"].as<int>();
    }
    const std::string timemanage = vm["timemanage"].as<std::string>();
    if (timemanage == "auto") {
        Settings.timemanage = TimeManageMode::AUTO;
    } else if (timemanage == "on") {
        Settings.timemanage = TimeManageMode::ON;
    } else if (timemanage == "off") {
        Settings.timemanage = TimeManageMode::OFF;
    } else if (timemanage == "fast") {
        Settings.timemanage = TimeManageMode::FAST;
    } else {
        std::printf("Invalid timemanage value.\n");
        throw ProgramExit(1);
    }
    // Has to follow the randomcnt block, because it resolves AUTO from that value: -m 30 gives
    // OFF, -m 0 gives ON. A typed on, off or fast is left as it is.
    if (Settings.timemanage == TimeManageMode::AUTO) {
        Settings.timemanage = Settings.randomcnt != 0 ? TimeManageMode::OFF : TimeManageMode::ON;
    }
    const int lagbuffer = vm["lagbuffer"].as<int>();
    // A typed margin equal to the current one stays silent. 250 centiseconds is reported as 2.50s.
    if (lagbuffer != Settings.lagbuffer) {
        diag_printf("Using per-move time margin of %.2fs.\n", lagbuffer / 100.0);
        Settings.lagbuffer = lagbuffer;
    }
    if (vm.count("gpu")) {
        Settings.gpu = vm["gpu"].as<std::vector<int>>();
    }
    if (vm.count("full-tuner")) {
        Settings.full_tuner = true;
    }
    if (vm.count("tune-only")) {
        Settings.tune_only = true;
    }
    if (vm.count("cpu-only")) {
        if (vm.count("gpu") || vm.count("tune-only") || vm.count("full-tuner")) {
            std::printf(
                "--cpu-only uses no OpenCL device: it cannot be combined with --gpu, "
                "--full-tuner or --tune-only.\n");
            throw ProgramExit(1);
        }
        Settings.cpu_only = true;
    }
    if (vm.count("eval-threads")) {
        const int requested = vm["eval-threads"].as<int>();
        // Depends on the --cpu-only block having run first. The order in which the user typed the
        // two options does not matter, as the map is already complete.
        if (!Settings.cpu_only) {
            std::printf("--eval-threads applies to --cpu-only only.\n");
            throw ProgramExit(1);
        }
        if (requested < 1 || requested > MAX_EVAL_THREADS) {
            std::printf("Invalid number of evaluation threads: %d. Use 1 to %d.\n", requested,
                        MAX_EVAL_THREADS);
            throw ProgramExit(1);
        }
        Settings.eval_threads = requested;
    }
    // The host pass takes a batch one position at a time: gathering would only serialise it.
    Settings.batchsize = Settings.cpu_only ? 1 : 0;
    // A typed size replaces either default, even with --cpu-only. Zero is refused here because
    // inside the record it means that the device set-up chooses.
    if (vm.count("batchsize")) {
        const int requested = vm["batchsize"].as<int>();
        if (requested < 1 || requested > MAX_BATCH_SIZE) {
            std::printf("Invalid batch size: %d. Use 1 to %d.\n", requested, MAX_BATCH_SIZE);
            throw ProgramExit(1);
        }
        Settings.batchsize = requested;
    }
    // Comes after the other options so that its values win: -m 30 or --timemanage on has no effect
    // in a benchmark. Typed thread, playout and visit values are kept.
    if (vm.count("benchmark")) {
        Settings.ponder = false;
        Settings.benchmark = true;
        Settings.noise = false;
        Settings.randomcnt = 0;
        Settings.seed = 1;
        Settings.timemanage = TimeManageMode::OFF;
        if (!threads_given) {
            Settings.threads = 1;
        }
        // Any typed limit suppresses the 3200 visits. With --playouts 500, visits stay unlimited.
        if (!vm.count("playouts") && !vm.count("visits")) {
            Settings.visits = 3200;
        }
    }
    std::string command_line;
    for (int i = 1; i < argc; i++) {
        command_line += " ";
        command_line += argv[i];
    }
    // Done after the benchmark block, so the recorded line names the seed really in use: a plain
    // --benchmark is stored as " --benchmark --seed 1".
    if (!vm.count("seed")) {
        command_line += " --seed " + std::to_string(Settings.seed);
    }
    Settings.command_line = command_line;
}
