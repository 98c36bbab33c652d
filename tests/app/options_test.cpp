/*
 * Checks the command line in two ways. Command lines that end the program run in the real engine
 * binary, where exit code and output can be seen from outside. Valid ones go through parse()
 * inside the test process, which resets the defaults, reads the arguments and returns the
 * diagnostics, so the tests can then look at the global Settings. As Settings outlives each test,
 * those that turn quiet on turn it off again at the end.
 */
#include "app/options.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/settings.h"
#include "support/process.h"

namespace {

// Command lines that end in the option parser: exit code and standard output.
TEST(Options, RejectedAndHelpCommandLines) {
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string out_starts_with;
        bool lists_options;
    };
    // Some rows pin a rule by its limits: 0 and 65 evaluation threads lie just outside 1 to 64,
    // and "Fast" is refused because the values are case-sensitive. An option such as --gpu takes
    // one value, so the 1 in "--gpu 0 1" is left over as an unrecognized argument. A playout limit
    // of 100 is refused here, but accepted further down together with --noponder. Help wins over
    // other options and exits with 0.
    const Case cases[] = {
        {{}, 1, "A network weights file is required to use the program.\n", false},
        {{"-w", "net", "extra"}, 1, "Unrecognized argument: extra\nRavelin 0.13", true},
        {{"-w", "net", "a", "b"}, 1, "Unrecognized argument: a\nUnrecognized argument: b\n", true},
        {{"--help"}, 0, "Ravelin 0.13", true},
        {{"-h", "-w", "net"}, 0, "Ravelin 0.13", true},
        {{"-w", "net", "-p", "100"}, 1, "Nonsensical options: Playouts are restricted", false},
        {{"-w", "net", "--timemanage", "Fast"}, 1, "Invalid timemanage value.\n", false},
        {{"-w", "net", "-t", "0"}, 1, "Invalid thread count: 0. Use at least 1 thread.\n", false},
        {{"-w", "net", "--threads", "abc"},
         1,
         "ERROR: the argument ('abc') for option '--threads' is invalid",
         true},
        {{"--bogus"}, 1, "ERROR: unrecognised option '--bogus'", true},
        {{"-w", "a", "-w", "b"}, 1, "ERROR: option '--weights' cannot be specified more than once", true},
        {{"-w", "net", "--gpu", "0", "1"}, 1, "Unrecognized argument: 1\n", true},
        {{"-w", "net", "--cpu-only", "--gpu", "0"}, 1, "--cpu-only uses no OpenCL device: it cannot", false},
        {{"-w", "net", "--tune-only", "--cpu-only"}, 1, "--cpu-only uses no OpenCL device: it cannot", false},
        {{"-w", "net", "--eval-threads", "2"}, 1, "--eval-threads applies to --cpu-only only.\n", false},
        {{"-w", "net", "--cpu-only", "--eval-threads", "0"},
         1,
         "Invalid number of evaluation threads: 0. Use 1 to 64.\n",
         false},
        {{"-w", "net", "--cpu-only", "--eval-threads", "65"},
         1,
         "Invalid number of evaluation threads: 65. Use 1 to 64.\n",
         false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{ravelin_binary()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const ProcessResult r = run_process(argv, "");
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        EXPECT_EQ(r.exit_code, c.exit_code) << shown;
        // A reverse search from position 0 can match only at the very start, so this is a prefix
        // test.
        EXPECT_EQ(r.out.rfind(c.out_starts_with, 0), 0u) << shown << "\n" << r.out;
        const bool listed = r.out.find("Allowed options:\n  -h [ --help ]") != std::string::npos;
        EXPECT_EQ(listed, c.lists_options) << shown;
        // The length needs no check before substr, because a found option list is longer than two
        // characters.
        if (listed) {
            EXPECT_EQ(r.out.substr(r.out.size() - 2), "\n\n") << shown;
        }
        // Even the error messages belong on standard output, so the diagnostic stream stays empty
        // in every case.
        EXPECT_EQ(r.err, "") << shown;
    }
}

TEST(Options, HelpListsEveryOptionWithItsText) {
    const ProcessResult r = run_process({ravelin_binary(), "--help"}, "");
    for (const char* text : {"-g [ --gtp ]",
                             "Enable GTP mode.",
                             "-t [ --threads ] arg (=",
                             "--timemanage arg (=auto)",
                             "[auto|on|off|fast] Enable time management",
                             "auto = off when using -m, otherwise on",
                             "-b [ --lagbuffer ] arg (=100)",
                             "-r [ --resignpct ] arg (=-1)",
                             "-1 uses 10% but scales for handicap.",
                             "-m [ --randomcnt ] arg (=0)",
                             "-s [ --seed ] arg",
                             "-w [ --weights ] arg",
                             "--noponder",
                             "Test network and exit. Default args:",
                             "-v3200 --noponder -m0 -t1 -s1.",
                             "--gpu arg",
                             "--full-tuner",
                             "--tune-only",
                             "Tune OpenCL only and then exit.",
                             "--cpu-only",
                             "Use the CPU for every network evaluation; do",
                             "not use OpenCL."}) {
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
    }
    EXPECT_EQ(r.out.find("arguments"), std::string::npos);
}

// Command lines that parse: the settings they give and the diagnostics they print.
struct Parsed {
    std::string err;
};

// Call it only with command lines that parse, since a rejected one ends the process and the test
// program with it. The result holds the diagnostics; the parsed values stay in Settings until the
// next call.
Parsed parse(std::vector<std::string> args) {
    apply_default_settings();
    // The program name takes the argv[0] slot. It goes in before the pointers are collected,
    // because inserting moves the strings and would leave earlier pointers dangling.
    args.insert(args.begin(), "ravelin");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    testing::internal::CaptureStderr();
    read_command_line(static_cast<int>(argv.size()), argv.data());
    return {testing::internal::GetCapturedStderr()};
}

TEST(Options, ValidCommandLinesSetTheirFields) {
    Parsed p = parse({"-w", "net"});
    EXPECT_EQ(Settings.weights, "net");
    EXPECT_EQ(p.err, "");
    EXPECT_EQ(Settings.timemanage, TimeManageMode::ON);
    EXPECT_EQ(Settings.visits, UNLIMITED_PLAYOUTS);
    EXPECT_TRUE(Settings.ponder);
    EXPECT_EQ(Settings.threads, std::min(Settings.thread_cap, 2));
    // Without -s the seed in use is added to the recorded command line, so the run can be repeated
    // from it. With -s 42, below, nothing is added.
    EXPECT_EQ(Settings.command_line, " -w net --seed " + std::to_string(Settings.seed));

    p = parse({"-w", "net", "-p", "100", "--noponder"});
    EXPECT_EQ(Settings.playouts, 100);
    EXPECT_FALSE(Settings.ponder);
    // Zero means no limit for playouts and visits alike.
    parse({"-w", "net", "-p", "0", "--noponder", "-v", "0"});
    EXPECT_EQ(Settings.playouts, UNLIMITED_PLAYOUTS);
    EXPECT_EQ(Settings.visits, UNLIMITED_PLAYOUTS);

    parse({"-w", "net", "--timemanage", "fast"});
    EXPECT_EQ(Settings.timemanage, TimeManageMode::FAST);
    // The default "auto" resolves to ON in the first parse above, but to OFF once -m asks for
    // random moves.
    parse({"-w", "net", "-m", "30"});
    EXPECT_EQ(Settings.timemanage, TimeManageMode::OFF);
    EXPECT_EQ(Settings.randomcnt, 30);

    // Assumes a thread_cap below 500, so that the request is cut down and both the clamping
    // message and the final count are printed.
    p = parse({"-w", "net", "-t", "500"});
    EXPECT_EQ(Settings.threads, Settings.thread_cap);
    EXPECT_EQ(p.err, "Clamping threads to maximum = " + std::to_string(Settings.thread_cap) + "\nUsing " +
                         std::to_string(Settings.thread_cap) + " thread(s).\n");

    p = parse({"-w", "net", "-t", "2", "-s", "42"});
    // No clamping message is expected, so this needs a thread_cap of at least 2. The warning
    // appears because a fixed seed does not make a search with several threads repeatable.
    EXPECT_EQ(p.err,
              "Using 2 thread(s).\nSeed specified but multiple threads enabled.\n"
              "Games will likely not be reproducible.\nRNG seed: 42\n");
    EXPECT_EQ(Settings.command_line, " -w net -t 2 -s 42");

    // A margin equal to the default of 100 prints nothing. The unit is a hundredth of a second, so
    // 50 is reported as 0.50s.
    p = parse({"-w", "net", "-b", "100"});
    EXPECT_EQ(p.err, "");
    p = parse({"-w", "net", "-b", "50"});
    EXPECT_EQ(p.err, "Using per-move time margin of 0.50s.\n");
    EXPECT_EQ(Settings.lagbuffer, 50);

    // Both -t and -s would print a message without -q.
    p = parse({"-w", "net", "-q", "-t", "1", "-s", "5"});
    EXPECT_EQ(p.err, "");
    EXPECT_TRUE(Settings.quiet);

    parse({"-w", "net", "-n", "-d", "-r", "5", "--gpu", "3", "--full-tuner", "--tune-only", "-g"});
    EXPECT_TRUE(Settings.noise);
    EXPECT_TRUE(Settings.dumbpass);
    EXPECT_EQ(Settings.resignpct, 5);
    EXPECT_EQ(Settings.gpu, std::vector<int>{3});
    EXPECT_TRUE(Settings.full_tuner && Settings.tune_only && Settings.gtp);
    Settings.quiet = false;
}

// Benchmark mode overrides -m 5 and -n, so randomcnt ends at 0 and noise is off. The recorded
// command line still shows them as typed, with the benchmark's seed of 1 added.
TEST(Options, BenchmarkDefaults) {
    parse({"-w", "net", "--benchmark", "-m", "5", "-n"});
    EXPECT_TRUE(Settings.benchmark);
    EXPECT_TRUE(Settings.quiet);
    EXPECT_FALSE(Settings.ponder || Settings.noise);
    EXPECT_EQ(Settings.randomcnt, 0);
    EXPECT_EQ(Settings.seed, 1u);
    EXPECT_EQ(Settings.timemanage, TimeManageMode::OFF);
    EXPECT_EQ(Settings.threads, 1);
    EXPECT_EQ(Settings.visits, 3200);
    EXPECT_EQ(Settings.command_line, " -w net --benchmark -m 5 -n --seed 1");

    // Thread and visit counts given explicitly win over the benchmark defaults of 1 and 3200.
    parse({"-w", "net", "--benchmark", "-t", "2", "-v", "50"});
    EXPECT_EQ(Settings.threads, std::min(2, Settings.thread_cap));
    EXPECT_EQ(Settings.visits, 50);
    Settings.quiet = false;
}

TEST(Options, LogfileMessageAndQuiet) {
    const std::string dir = scratch_dir("options-log");
    Parsed p = parse({"-w", "net", "-l", dir + "/run.log"});
    EXPECT_EQ(p.err, "Logging to " + dir + "/run.log.\n");
    // Quiet drops the logging message too.
    p = parse({"-q", "-w", "net", "-l", dir + "/run.log"});
    EXPECT_EQ(p.err, "");
    Settings.logfile.clear();
    Settings.quiet = false;
}

}  // namespace
