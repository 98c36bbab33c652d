// The one interface between the engine and a forward pass of the network: a back end
// evaluates a batch of positions, each under a chosen board symmetry. The device, the
// host and the tests' stand-ins all answer through it; the evaluation front (cache and
// symmetry choice) sits in front of whichever back end is in use.
#pragma once

#include <cstdint>
#include <vector>

#include "network/net_result.h"

class GameHistory;

// One position to evaluate and the symmetry (0 to 7) to evaluate it under.
struct EvalRequest {
    const GameHistory* position = nullptr;
    int symmetry = 0;
};

class Backend {
public:
    virtual ~Backend() = default;

    // One result per request, in request order, with priors in the board's own
    // orientation and the winrate of the side to move. May throw; then nothing of the
    // batch is to be used.
    virtual std::vector<NetResult> evaluate(const std::vector<EvalRequest>& batch) = 0;

    // A batch of one.
    NetResult evaluate_one(const GameHistory& position, int symmetry);

    // Passes run and positions they evaluated, for back ends that gather batches; both
    // stay 0 for the others.
    struct PassCount {
        std::uint64_t passes = 0;
        std::uint64_t positions = 0;
    };
    virtual PassCount pass_count() const { return {}; }
};

// A back end that answers the positions of a batch one after the other.
class PositionBackend : public Backend {
public:
    std::vector<NetResult> evaluate(const std::vector<EvalRequest>& batch) override;

protected:
    virtual NetResult evaluate_position(const GameHistory& position, int symmetry) = 0;
};
