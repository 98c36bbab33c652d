#!/usr/bin/env python3
"""Writes data/gnugo_games.sgf: short GNU Go self-play games for the supervised
conversion tests, plus a few games the conversion must skip or drop.

Run once by hand (python3 tests/training/make_gnugo_games.py); the output is
committed so the tests need neither GNU Go's time nor its exact version.
"""
import os
from concurrent.futures import ThreadPoolExecutor
import subprocess

GNUGO = "/usr/games/gnugo"
COLUMNS = "ABCDEFGHJKLMNOPQRST"
VALID_GAMES = 40


class Gtp:
    def __init__(self, seed):
        self.proc = subprocess.Popen([GNUGO, "--mode", "gtp", "--level", "0", "--seed", str(seed)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def send(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        lines = []
        while True:
            line = self.proc.stdout.readline()
            if line == "\n" and lines:
                break
            if line.strip():
                lines.append(line.strip())
        reply = " ".join(lines)
        assert reply.startswith("="), (command, reply)
        return reply[1:].strip()

    def close(self):
        self.send("quit")
        self.proc.wait()


def sgf_point(vertex):
    if vertex.lower() == "pass":
        return ""
    x = COLUMNS.index(vertex[0].upper())
    row = int(vertex[1:])
    return "abcdefghijklmnopqrs"[x] + "abcdefghijklmnopqrs"[19 - row]


def self_play(seed, moves, end_with_pass):
    gtp = Gtp(seed)
    gtp.send("boardsize 19")
    gtp.send("clear_board")
    gtp.send("komi 7.5")
    played = []
    colour = "B"
    for _ in range(moves):
        vertex = gtp.send("genmove " + colour.lower())
        if vertex.lower() == "resign":
            break
        played.append((colour, sgf_point(vertex)))
        colour = "W" if colour == "B" else "B"
    if end_with_pass:
        gtp.send("play %s pass" % colour.lower())
        played.append((colour, ""))
    # The quick estimate is a fine result for these games; scoring them exactly
    # takes GNU Go far longer than playing them.
    result = gtp.send("estimate_score").split()[0]
    gtp.close()
    return played, result


def game_text(size, result, moves, extra=""):
    head = "(;GM[1]FF[4]SZ[%d]KM[7.5]" % size
    if result is not None:
        head += "RE[%s]" % result
    body = "".join(";%s[%s]" % m for m in moves)
    return head + extra + "\n" + body + ")\n"


def main():
    with ThreadPoolExecutor(max_workers=4) as pool:
        played = list(pool.map(lambda g: self_play(seed=g + 1, moves=12 + (g * 7) % 37,
                                                   end_with_pass=(g % 10 == 3)), range(VALID_GAMES)))
    games = [game_text(19, result, moves) for moves, result in played]
    base_moves, base_result = self_play(seed=101, moves=20, end_with_pass=False)
    # Skipped: a 9x9 game, a game without a result, a result that names no winner,
    # and a game whose move lies outside the board.
    games.append(game_text(9, "B+5.5", [("B", "ee"), ("W", "cc"), ("B", "gg")]))
    games.append(game_text(19, None, base_moves))
    games.append(game_text(19, "W+Time", base_moves))
    games.append(game_text(19, base_result, base_moves[:5] + [("W", "zz")]))
    # Dropped: black's seventh move is onto its own first stone; the six positions
    # before it are counted, the game writes nothing.
    bad = base_moves[:6] + [("B", base_moves[0][1])]
    games.append(game_text(19, base_result, bad))
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "gnugo_games.sgf")
    with open(out, "w") as f:
        f.write("".join(games))


if __name__ == "__main__":
    main()
