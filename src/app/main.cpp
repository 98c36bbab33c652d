// Program entry: settings, start-up of the shared machinery, then the command loop.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "app/benchmark.h"
#include "app/options.h"
#include "app/settings.h"
#include "board/game_history.h"
#include "board/zobrist.h"
#include "core/console.h"
#include "core/errors.h"
#include "core/rng.h"
#include "core/worker_pool.h"
#include "gtp/gtp_engine.h"
#include "network/eval_cache.h"
#include "network/host_backend.h"
#include "network/neural_net.h"
#include "opencl/device_backend.h"

namespace {

void start_shared_machinery() {
    set_seed_base(Settings.seed);
    for (int i = 0; i < Settings.threads; i++) {
        search_pool().spawn_worker([] {});
    }
    {
        Rng key_rng(5489);
        fill_zobrist_keys(key_rng);
    }
    Rng::for_this_thread().reseed(Settings.seed);
    EvalCache::instance().set_capacity(cache_capacity_for_limits(Settings.playouts, Settings.visits));
    if (Settings.cpu_only) {
        NeuralNet::start_host_backend(Settings.weights, Settings.eval_threads > 0
                                                            ? Settings.eval_threads
                                                            : NeuralNet::host_lanes_for(Settings.threads));
    } else {
        NeuralNet::setup(Settings.weights, device_params(Settings));
    }
}

void run_command_loop(GameHistory& game) {
    GtpParams params;
    params.ponder = Settings.ponder;
    params.search = search_params(Settings);
    params.weights = Settings.weights;
    params.command_line = Settings.command_line;
    GtpEngine engine(params);
    std::string line;
    while (true) {
        if (!Settings.gtp) {
            engine.print_state(game);
            std::fputs("Ravelin: ", stdout);
        }
        if (!std::getline(std::cin, line)) {
            break;
        }
        log_input_line(line.c_str());
        if (!engine.handle_line(game, line)) {
            return;  // quit: its reply was the last word
        }
        reopen_log_file();
    }
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        apply_default_settings();
        read_command_line(argc, argv);
        make_console_unbuffered();
        if (!Settings.gtp && !Settings.benchmark) {
            print_banner();
        }
        start_shared_machinery();
        auto game = std::make_unique<GameHistory>();
        game->start_game(BOARD_SIZE, 7.5f);
        if (Settings.benchmark) {
            // Start-up was kept silent; the benchmark's own statistics are its output.
            Settings.quiet = false;
            set_diagnostics_quiet(false);
            run_benchmark(*game, search_params(Settings));
            return 0;
        }
        run_command_loop(*game);
    } catch (const ProgramExit& e) {
        // The error that ends the program (a rejected command line, a device computing
        // wrong results, a controller gone, a failed start-up, a finished tuning) has
        // said its piece, or says it now.
        if (e.what()[0] != '\0') {
            diag_printf("%s\n", e.what());
        }
        std::fflush(stdout);
        return e.exit_code();
    }
    return 0;
}
