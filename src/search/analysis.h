// What a running search shows of itself to an analysing controller: the root's
// candidates with their visits, win rates, priors, confidence bounds and lines of play,
// taken on the searching thread at set intervals.
#pragma once

#include <functional>
#include <vector>

#include "board/board_geometry.h"

// One root child that has visits. The win rate is for the side analysed.
struct CandidateInfo {
    Vertex move = PASS;
    int visits = 0;
    float winrate = 0.0f;
    float prior = 0.0f;
    float lcb = 0.0f;
    std::vector<Vertex> pv;  // starts with the move itself
};

// The candidates in the order of the move choice: the first is the move that would
// be played if the search stopped now.
struct AnalysisReport {
    Color color = BLACK;
    std::vector<CandidateInfo> candidates;
};

// Periodic reports of a search, made on the searching thread.
struct AnalysisListener {
    int interval = 100;  // centiseconds between reports
    std::function<void(const AnalysisReport&)> report;
};

// A lower bound of a win rate seen over this many visits (the Wilson score bound at
// about 95%): it lies in [0, winrate] and falls as the visits get fewer.
float lower_confidence_bound(float winrate, int visits);
