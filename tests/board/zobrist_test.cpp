/*
 * Fills the key tables from a fixed seed and pins a few entries, so a change in the order of the
 * draws shows up as a different key.
 */
#include "board/zobrist.h"

#include <gtest/gtest.h>

#include <set>

#include "core/rng.h"

namespace {

TEST(Zobrist, TablesFollowTheFixedDrawOrder) {
    Rng rng(5489);
    fill_zobrist_keys(rng);
    EXPECT_EQ(ZobristKeys::stone[BLACK][0], 0x65979669460c8dd4ULL);
    EXPECT_EQ(ZobristKeys::stone[BLACK][1], 0x9b3b93d8cb634cf9ULL);
    EXPECT_EQ(ZobristKeys::passes[4], 0x939b665b04e0144dULL);
    // A set drops duplicates, so equal sizes mean that no two ko keys coincide.
    std::set<std::uint64_t> distinct(ZobristKeys::ko.begin(), ZobristKeys::ko.end());
    EXPECT_EQ(distinct.size(), ZobristKeys::ko.size());
}

}  // namespace
