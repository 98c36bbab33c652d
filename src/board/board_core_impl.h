// The stone-placing core of BoardCore, shared by the plain board and the hashed board:
// each colour and prisoner change is reported to a hook at the moment it happens.
// Included only by the board's own sources.
#pragma once

#include "board/board_core.h"

// Places and lifts stones while keeping colours, neighbour counts, string roots, stone rings,
// liberties and the empty list in step. A new stone starts as a string of its own and takes one
// liberty from each distinct string beside it; enemy strings left with none are then lifted, own
// neighbours are joined, and the stone's own string is tested last. Liberties must be updated
// before that neighbour loop, because captures are found from them. The ring of next stones links
// a string's members and drives both joining and lifting.
inline void BoardCore::note_stone_added(Vertex v, Color c) {
    int seen[4];
    int seen_count = 0;
    const int delta = (1 << (4 * c)) - (1 << 8);
    for (int d = 0; d < 4; d++) {
        const Vertex w = v + directions_[d];
        neighbor_counts_[w] = static_cast<std::uint16_t>(neighbor_counts_[w] + delta);
        const int root = string_root_[w];
        bool handled = false;
        for (int i = 0; i < seen_count; i++) {
            handled |= seen[i] == root;
        }
        if (!handled) {
            liberties_[root]--;
            seen[seen_count++] = root;
        }
    }
}

// Mirror of note_stone_added: BLACK adds 256 - 1 = 255, moving one count from the black four-bit
// field to the empty one. A string touching v on two sides gains one liberty, since v is a single
// point.
inline void BoardCore::note_stone_removed(Vertex v, Color c) {
    int seen[4];
    int seen_count = 0;
    const int delta = (1 << 8) - (1 << (4 * c));
    for (int d = 0; d < 4; d++) {
        const Vertex w = v + directions_[d];
        neighbor_counts_[w] = static_cast<std::uint16_t>(neighbor_counts_[w] + delta);
        const int root = string_root_[w];
        bool handled = false;
        for (int i = 0; i < seen_count; i++) {
            handled |= seen[i] == root;
        }
        if (!handled) {
            liberties_[root]++;
            seen[seen_count++] = root;
        }
    }
}

// Walks the absorbed ring and adds to kept those liberties it does not touch yet. Both arguments
// must be roots, as counts are stored under the root.
inline void BoardCore::join_strings(Vertex kept, Vertex absorbed) {
    stone_count_[kept] = static_cast<std::uint16_t>(stone_count_[kept] + stone_count_[absorbed]);
    Vertex t = absorbed;
    do {
        for (int d = 0; d < 4; d++) {
            const Vertex lib = t + directions_[d];
            if (point_color_[lib] != EMPTY) {
                continue;
            }
            // A liberty the kept string (including stones already moved over) touches is
            // counted already.
            bool shared = false;
            for (int e = 0; e < 4; e++) {
                shared |= string_root_[lib + directions_[e]] == kept;
            }
            if (!shared) {
                liberties_[kept]++;
            }
        }
        // Relabelled after its own liberties are tested; done earlier, each of them would look
        // shared and go uncounted.
        string_root_[t] = static_cast<std::uint16_t>(kept);
        t = next_stone_[t];
    } while (t != absorbed);
    // Swapping one link of each ring makes a single ring: A-B-A and C-C become A-C-B-A.
    const std::uint16_t tmp = next_stone_[absorbed];
    next_stone_[absorbed] = next_stone_[kept];
    next_stone_[kept] = tmp;
}

// Fills the gap with the last entry, so removal takes constant time but the list keeps no order.
inline void BoardCore::remove_from_empty_list(Vertex v) {
    empty_count_--;
    const Vertex last = empty_list_[empty_count_];
    empty_index_[last] = empty_index_[v];
    empty_list_[empty_index_[v]] = static_cast<std::uint16_t>(last);
}

inline void BoardCore::append_to_empty_list(Vertex v) {
    empty_index_[v] = static_cast<std::uint16_t>(empty_count_);
    empty_list_[empty_count_] = static_cast<std::uint16_t>(v);
    empty_count_++;
}

template <class Hook>
int BoardCore::lift_string_hooked(Vertex v, Hook& hook) {
    const Color c = static_cast<Color>(point_color_[v]);
    int removed = 0;
    Vertex t = v;
    do {
        point_color_[t] = EMPTY;
        hook.stone_changed(t, c, EMPTY);
        // A point without a string has root NUM_VERTICES, so liberty changes for it land in that
        // slot and not in a real string.
        string_root_[t] = NUM_VERTICES;
        note_stone_removed(t, c);
        append_to_empty_list(t);
        removed++;
        t = next_stone_[t];
    } while (t != v);
    return removed;
}

template <class Hook>
Vertex BoardCore::place_stone_hooked(Color c, Vertex v, Hook& hook) {
    const Color enemy = opponent(c);
    point_color_[v] = static_cast<std::uint8_t>(c);
    hook.stone_changed(v, EMPTY, c);
    next_stone_[v] = static_cast<std::uint16_t>(v);
    string_root_[v] = static_cast<std::uint16_t>(v);
    liberties_[v] = static_cast<std::uint16_t>(empty_neighbors(v));
    stone_count_[v] = 1;
    note_stone_added(v, c);

    // Asked before the loop, because captures change what surrounds v.
    const bool eye_play = surrounded_by(enemy, v);
    int captured = 0;
    Vertex capture_point = NO_VERTEX;
    for (int d = 0; d < 4; d++) {
        const Vertex w = v + directions_[d];
        const int color = point_color_[w];
        if (color == enemy) {
            if (liberties_[string_root_[w]] == 0) {
                captured += lift_string_hooked(w, hook);
                capture_point = w;
            }
        } else if (color == c) {
            const Vertex mine = string_root_[v];
            const Vertex theirs = string_root_[w];
            if (mine != theirs) {
                // The smaller string is absorbed, so fewer stones need relabelling.
                if (stone_count_[theirs] > stone_count_[mine]) {
                    join_strings(theirs, mine);
                } else {
                    join_strings(mine, theirs);
                }
            }
        }
    }
    if (captured > 0) {
        const int before = prisoners_[c];
        prisoners_[c] += captured;
        hook.prisoners_changed(c, before, prisoners_[c]);
    }
    // Must come before the suicide test: lifting appends v again, and it would otherwise be listed
    // twice.
    remove_from_empty_list(v);
    if (liberties_[string_root_[v]] == 0) {
        lift_string_hooked(v, hook);
    }
    // A ko needs exactly one captured stone and a play inside enemy stones; the point just emptied
    // is then barred.
    return captured == 1 && eye_play ? capture_point : NO_VERTEX;
}
