#include "network/backend.h"

NetResult Backend::evaluate_one(const GameHistory& position, int symmetry) {
    return evaluate({EvalRequest{&position, symmetry}}).front();
}
