#include "network/input_planes.h"

const SymmetryTableRecord SymmetryTable;

namespace NeuralNet {

void expand_planes(const InputPlanes& planes, int symmetry, float* out) {
    const SymmetryTableRecord::Map& map = SymmetryTable[symmetry];
    for (int p = 0; p < INPUT_PLANES; ++p) {
        float* plane = out + p * NUM_INTERSECTIONS;
        for (int i = 0; i < NUM_INTERSECTIONS; ++i) {
            plane[i] = planes[p][map[i]] ? 1.0f : 0.0f;
        }
    }
}

std::vector<float> expand_planes(const InputPlanes& planes, int symmetry) {
    std::vector<float> out(static_cast<std::size_t>(INPUT_PLANES) * NUM_INTERSECTIONS);
    expand_planes(planes, symmetry, out.data());
    return out;
}

}  // namespace NeuralNet
