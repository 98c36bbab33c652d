/*
 * Turns an ownership estimate into a verdict for each string and a score for the board. The
 * verdicts come first, because the area count lifts the strings marked dead before it looks at the
 * empty regions; handicap and komi are subtracted last. The cached path runs the same steps but
 * keeps only the whole-number area difference, in a map shared by all threads behind a mutex.
 */
#include "search/final_status.h"

#include <mutex>
#include <unordered_map>

#include "board/hashed_board.h"
#include "board/zobrist.h"

namespace {

// Entries beyond this start the cache afresh; a search meets a few hundred two-pass
// positions at most.
constexpr std::size_t CACHE_LIMIT = 1 << 16;
// A point of a region bordered by both colours counts for a colour that owns it this often.
constexpr float MIXED_REGION_SHARE = 0.7f;

float point_share(const OwnershipEstimate& estimate, const HashedBoard& position, Vertex v, Color c) {
    int x;
    int y;
    position.coords_of(v, x, y);
    const auto p = static_cast<std::size_t>(y * BOARD_SIZE + x);
    const float owner = c == BLACK ? estimate.owner[p] : -estimate.owner[p];
    return 0.5f * (1.0f - estimate.shared[p] + owner);
}

float shared_share(const OwnershipEstimate& estimate, const HashedBoard& position, Vertex v) {
    int x;
    int y;
    position.coords_of(v, x, y);
    return estimate.shared[static_cast<std::size_t>(y * BOARD_SIZE + x)];
}

// With the dead stones off, an empty region that only one colour borders is that colour's.
// A region both colours border (a territory with a gap in its wall, dame, seki liberties)
// counts point by point for a colour that owns the point in nearly all playouts.
float area_difference(const HashedBoard& position, const OwnershipEstimate& estimate,
                      const FinalStatus& status) {
    HashedBoard cleared = position;
    const int n = position.board_size();
    for (int x = 0; x < n; x++) {
        for (int y = 0; y < n; y++) {
            const Vertex v = position.vertex_at(x, y);
            // Lifting empties the whole string in the copy while its other vertices still read
            // Dead in the status, so the colour test keeps a string from being lifted twice.
            if (status.at(v) == StoneStatus::Dead && cleared.color_at(v) != EMPTY) {
                cleared.lift_string(v);
            }
        }
    }
    int difference = 0;
    for (int x = 0; x < n; x++) {
        for (int y = 0; y < n; y++) {
            const Color c = cleared.color_at(x, y);
            difference += c == BLACK ? 1 : (c == WHITE ? -1 : 0);
        }
    }
    visit_empty_regions(cleared, [&](const Vertex* points, int size, int borders) {
        for (int i = 0; i < size; i++) {
            const Vertex r = points[i];
            // The borders value is a bit mask by colour, 3 meaning both. A region that touches no
            // stones, as on an empty board, counts for neither side, and so does a mixed point
            // with shares such as 0.65 and 0.15.
            if (borders == 1 << BLACK ||
                (borders == 3 && point_share(estimate, position, r, BLACK) > MIXED_REGION_SHARE)) {
                difference++;
            } else if (borders == 1 << WHITE ||
                       (borders == 3 && point_share(estimate, position, r, WHITE) > MIXED_REGION_SHARE)) {
                difference--;
            }
        }
    });
    return static_cast<float>(difference);
}

std::uint64_t cache_key(const HashedBoard& position) {
    return position.ko_hash() ^ (position.side_to_move() == WHITE ? SIDE_TO_MOVE_KEY : 0);
}

}  // namespace

bool FinalStatus::any_dead(const HashedBoard& position, Color c) const {
    const int n = position.board_size();
    for (int x = 0; x < n; x++) {
        for (int y = 0; y < n; y++) {
            const Vertex v = position.vertex_at(x, y);
            // The status does not record a colour, so the position passed in must be the one that
            // was judged.
            if (at(v) == StoneStatus::Dead && position.color_at(v) == c) {
                return true;
            }
        }
    }
    return false;
}

FinalStatus judge_final_status(const HashedBoard& position, const OwnershipEstimate& estimate) {
    FinalStatus result;
    const int n = position.board_size();
    for (int x = 0; x < n; x++) {
        for (int y = 0; y < n; y++) {
            const Vertex v = position.vertex_at(x, y);
            const Color c = position.color_at(v);
            // A status other than Empty means the string was already judged from an earlier stone.
            if (c == EMPTY || result.at(v) != StoneStatus::Empty) {
                continue;
            }
            float lost = 0.0f;
            int stones = 0;
            bool shared_liberty = false;
            Vertex s = v;
            do {
                lost += point_share(estimate, position, s, opponent(c));
                stones++;
                for (int d = 0; d < 4; d++) {
                    const Vertex w = s + position.direction(d);
                    // One such liberty beside any stone marks the whole string.
                    if (position.color_at(w) == EMPTY && shared_share(estimate, position, w) > 0.5f) {
                        shared_liberty = true;
                    }
                }
                s = position.next_stone(s);
            } while (s != v);
            StoneStatus status = StoneStatus::Alive;
            // Compares the sum with half the stone count: shares of 0.9, 0.6 and 0.2 add up to
            // 1.7, above 1.5, so three such stones are dead. Exactly half is not enough. Death is
            // tested before seki, so a shared liberty does not rescue a lost string.
            if (lost > 0.5f * static_cast<float>(stones)) {
                status = StoneStatus::Dead;
            } else if (shared_liberty) {
                status = StoneStatus::Seki;
            }
            s = v;
            do {
                result.status[static_cast<std::size_t>(s)] = status;
                s = position.next_stone(s);
            } while (s != v);
        }
    }
    // Needs every string's status filled in. A difference of 10 with handicap 2 and komi 7.5 gives
    // 0.5, a win for Black.
    result.score = area_difference(position, estimate, result) -
                   (static_cast<float>(position.handicap()) + position.komi());
    return result;
}

FinalStatus final_status(const HashedBoard& position, int threads) {
    OwnershipOptions options;
    options.threads = threads;
    return final_status(position, options);
}

FinalStatus final_status(const HashedBoard& position, const OwnershipOptions& options) {
    return judge_final_status(position, estimate_ownership(position, options));
}

int cached_area_difference(const HashedBoard& position) {
    static std::mutex mutex;
    static std::unordered_map<std::uint64_t, int> cache;
    const std::uint64_t key = cache_key(position);
    {
        // Held for the lookup only, so other threads are not blocked during the slow estimate. Two
        // threads may therefore miss on the same position and both compute it; emplace then keeps
        // the first entry.
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = cache.find(key);
        if (found != cache.end()) {
            return found->second;
        }
    }
    OwnershipOptions options;
    options.threads = 1;
    const OwnershipEstimate estimate = estimate_ownership(position, options);
    const FinalStatus status = judge_final_status(position, estimate);
    // Counted again because the status score already has komi and handicap taken off. The float
    // holds a whole number, so the cast loses nothing.
    const int difference = static_cast<int>(area_difference(position, estimate, status));
    std::lock_guard<std::mutex> lock(mutex);
    if (cache.size() >= CACHE_LIMIT) {
        cache.clear();
    }
    cache.emplace(key, difference);
    return difference;
}

float cached_final_score(const HashedBoard& position) {
    // Komi and handicap are applied after the lookup, so the remembered difference does not depend
    // on them.
    return static_cast<float>(cached_area_difference(position)) -
           (static_cast<float>(position.handicap()) + position.komi());
}
