// The commands that look at the network directly: the heatmap of one evaluation and
// the evaluation benchmark.
#include "board/game_history.h"
#include "core/console.h"
#include "gtp/gtp_engine.h"
#include "network/input_planes.h"
#include "network/neural_net.h"

GtpReply GtpEngine::cmd_heatmap(GameHistory& game, const GtpCommand& cmd) {
    auto args = cmd.arguments();
    int symmetry = 0;
    // A missing or unreadable number means symmetry 0, but one that reads and lies outside 0 to
    // NUM_SYMMETRIES - 1 is refused before the network runs.
    if (!(args >> symmetry)) {
        symmetry = 0;
    } else if (symmetry < 0 || symmetry >= NUM_SYMMETRIES) {
        return GtpReply::fail("syntax not understood");
    }
    const NetResult result = NeuralNet::evaluate(game, false, symmetry, true);
    NeuralNet::print_policy_map(game, result);
    return GtpReply::ok();
}

GtpReply GtpEngine::cmd_netbench(GameHistory& game, const GtpCommand& cmd) {
    auto args = cmd.arguments();
    int count = 0;
    // The default is set after the read because a failed extraction overwrites count. Zero or a
    // negative number reads well and is passed on unchanged.
    if (!(args >> count)) {
        count = 1600;
    }
    NeuralNet::time_evaluations(game, count, params_.search.threads);
    return GtpReply::ok();
}
