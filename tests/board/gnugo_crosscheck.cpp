/*
 * Plays one random game on our board and on a GTP referee in step, and stops at the first
 * difference. Each turn either undoes a move or plays one on both sides, then sends the referee a
 * single batch of questions about stones, prisoners and legality. The answers are matched to the
 * questions by position, so the order in which the queries are added is part of the comparison.
 * The random numbers come from the game's seed alone, so a reported seed can be played again.
 */
#include "gnugo_crosscheck.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include "board/game_history.h"
#include "core/rng.h"

namespace {

const char* color_name(Color c) {
    return c == BLACK ? "black" : "white";
}

// Upper case and sorting make the referee's stone list comparable with our_stones(), whatever
// order or letter case it arrives in.
std::vector<std::string> sorted_words(const std::string& text) {
    std::istringstream stream(text);
    std::vector<std::string> words;
    std::string word;
    while (stream >> word) {
        std::transform(word.begin(), word.end(), word.begin(),
                       [](unsigned char ch) { return std::toupper(ch); });
        words.push_back(word);
    }
    std::sort(words.begin(), words.end());
    return words;
}

std::vector<std::string> our_stones(const GameHistory& game, Color c) {
    std::vector<std::string> stones;
    for (int x = 0; x < game.board_size(); x++) {
        for (int y = 0; y < game.board_size(); y++) {
            if (game.color_at(x, y) == c) {
                stones.push_back(game.vertex_text(game.vertex_at(x, y)));
            }
        }
    }
    std::sort(stones.begin(), stones.end());
    return stones;
}

// A random move for the side to move that is legal, does not repeat a position and
// usually does not fill an own eye; PASS when none is found.
Vertex random_move(const GameHistory& game, Rng& rng, bool allow_eye_fill) {
    const Color c = game.side_to_move();
    // At most 60 draws, so a crowded board ends in a pass and not in an endless search. The
    // empty_count() test also keeps the modulo below from dividing by zero.
    for (int tries = 0; tries < 60 && game.empty_count() > 0; tries++) {
        const Vertex v =
            game.empty_point(static_cast<int>(rng.next64() % static_cast<unsigned>(game.empty_count())));
        if (!game.can_play(c, v) || (!allow_eye_fill && game.looks_like_eye(c, v))) {
            continue;
        }
        // Whether a move repeats a position is known only once it is made, so it is tried on a
        // copy. Copying just the KoState part leaves the history and the real game untouched.
        KoState trial = game;
        trial.make_move(c, v);
        if (!trial.repeats_position()) {
            return v;
        }
    }
    return PASS;
}

}  // namespace

std::string crosscheck_game(GtpPeer& referee, std::uint64_t seed, CrosscheckTotals& totals) {
    Rng rng(seed * 0x9E3779B97F4A7C15ULL + 1);
    // Half of the entries are 19, so half of any six consecutive seeds play the full size. Seed
    // 1000 gives 1000 % 6 = 4, a 9x9 game.
    static const int SIZES[] = {19, 19, 19, 13, 9, 7};
    const int n = SIZES[seed % 6];
    GameHistory game;
    game.start_game(n, 7.5f);
    referee.ask_all({"boardsize " + std::to_string(n), "clear_board"});
    // About one game in four may fill its own eyes, which leads to positions that sensible play
    // would not reach.
    const bool eye_filler = rng.next64() % 4 == 0;
    int passes = 0;
    // Random games need not end in two passes, so the length is capped: 1083 plies on 19x19, 147
    // on 7x7.
    const int max_moves = 3 * n * n;
    std::ostringstream where;
    for (int ply = 0; ply < max_moves && passes < 2; ply++) {
        where.str("");
        where << "seed " << seed << " size " << n << " ply " << ply << ": ";
        const Color c = game.side_to_move();
        std::string move_text;
        if (game.move_number() > 2 && rng.next64() % 40 == 0) {
            // Both sides undo before either result is checked, so one refusal does not keep the
            // other from being asked.
            const bool ours = game.step_back();
            const auto reply = referee.ask("undo");
            if (!ours || !reply.ok) {
                return where.str() + "undo refused";
            }
            totals.undos++;
            move_text = "undo";
        } else {
            const Vertex v = rng.next64() % 50 == 0 ? PASS : random_move(game, rng, eye_filler);
            passes = v == PASS ? passes + 1 : 0;
            // Taken before the move, so that the totals count moves that captured something, not
            // the number of stones taken.
            const int prisoners_before = game.captured_by(c);
            game.make_move(c, v);
            move_text = std::string("play ") + color_name(c) + " " + game.vertex_text(v);
            const auto reply = referee.ask(move_text);
            if (!reply.ok) {
                return where.str() + "referee refused " + move_text + ": " + reply.text;
            }
            totals.moves++;
            totals.captures += game.captured_by(c) != prisoners_before ? 1 : 0;
            totals.ko_points += game.ko_point() != NO_VERTEX ? 1 : 0;
        }
        // Our own state is checked first, so an internal error is reported as such and not as a
        // disagreement with the referee.
        const std::string error = game.consistency_error();
        if (!error.empty()) {
            return where.str() + "after " + move_text + ": " + error;
        }

        // These four fill reply slots 0 to 3, and legality answers start at slot 4. The loop over
        // colours below reads slots s and 2 + s, which relies on BLACK being 0 and WHITE being 1.
        std::vector<std::string> queries = {"list_stones black", "list_stones white", "captures black",
                                            "captures white"};
        // Legality of a sample of points for the side to move, always including the ko
        // point and the neighbours of the last move, where captures and suicides happen.
        const Color next = game.side_to_move();
        std::vector<Vertex> sample;
        if (game.ko_point() != NO_VERTEX) {
            sample.push_back(game.ko_point());
        }
        if (game.last_move() > 0) {
            for (int d = 0; d < 4; d++) {
                // Next to an edge this sum leaves the board, so is_on_board() filters it before
                // the vertex is put into a query.
                const Vertex w = game.last_move() + game.direction(d);
                if (game.is_on_board(w)) {
                    sample.push_back(w);
                }
            }
        }
        // Six random points are added whether empty or occupied, since both sides must also agree
        // that an occupied point is illegal. A point may be drawn twice and is then counted twice.
        for (int i = 0; i < 6; i++) {
            sample.push_back(game.vertex_at(static_cast<int>(rng.next64() % static_cast<unsigned>(n)),
                                            static_cast<int>(rng.next64() % static_cast<unsigned>(n))));
        }
        for (const Vertex v : sample) {
            queries.push_back(std::string("is_legal ") + color_name(next) + " " + game.vertex_text(v));
        }
        const auto replies = referee.ask_all(queries);
        for (const Color s : {BLACK, WHITE}) {
            if (sorted_words(replies[s].text) != our_stones(game, s)) {
                return where.str() + "after " + move_text + ": " + color_name(s) +
                       " stones differ: referee " + replies[s].text;
            }
            if (replies[2 + s].text != std::to_string(game.captured_by(s))) {
                return where.str() + "after " + move_text + ": " + color_name(s) + " prisoners " +
                       std::to_string(game.captured_by(s)) + ", referee " + replies[2 + s].text;
            }
        }
        for (std::size_t i = 0; i < sample.size(); i++) {
            const bool ours = game.can_play(next, sample[i]);
            const bool theirs = replies[4 + i].text == "1";
            totals.legality_checks++;
            totals.illegal_points += ours ? 0 : 1;
            if (ours != theirs) {
                return where.str() + "after " + move_text + ": legality of " + color_name(next) + " " +
                       game.vertex_text(sample[i]) + " differs (ours " + (ours ? "legal" : "illegal") + ")";
            }
        }
    }
    return std::string();
}
