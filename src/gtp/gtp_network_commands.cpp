// The commands that look at the network directly: the heatmap of one evaluation and
// the evaluation benchmark.
#include "board/game_history.h"
#include "core/console.h"
#include "gtp/gtp_engine.h"
#include "network/input_planes.h"
#include "network/neural_net.h"

void GtpEngine::cmd_heatmap(GameHistory& game, const GtpCommand& cmd) {
    auto args = cmd.arguments();
    int symmetry = 0;
    if (!(args >> symmetry)) {
        symmetry = 0;
    } else if (symmetry < 0 || symmetry >= NUM_SYMMETRIES) {
        gtp_failure(cmd.id, "syntax not understood");
        return;
    }
    const NetResult result = NeuralNet::evaluate(game, false, symmetry, true);
    NeuralNet::print_policy_map(game, result);
    gtp_success(cmd.id, "%s", "");
}

void GtpEngine::cmd_netbench(GameHistory& game, const GtpCommand& cmd) {
    auto args = cmd.arguments();
    int count = 0;
    if (!(args >> count)) {
        count = 1600;
    }
    NeuralNet::time_evaluations(game, count, params_.search.threads);
    gtp_success(cmd.id, "%s", "");
}
