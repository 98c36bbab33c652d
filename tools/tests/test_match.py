# Tests of tools/match against scripted GTP engines and GNU Go as a real opponent.
# Run: python3 -m unittest discover -s tools/tests

import glob
import importlib.machinery
import importlib.util
import io
import math
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from contextlib import redirect_stderr, redirect_stdout

HERE = os.path.dirname(os.path.abspath(__file__))
MATCH = os.path.join(os.path.dirname(HERE), "match")
FAKE = "%s %s" % (sys.executable, os.path.join(HERE, "fake_gtp.py"))
GNUGO = "/usr/games/gnugo"

_loader = importlib.machinery.SourceFileLoader("match_tool", MATCH)
_spec = importlib.util.spec_from_loader("match_tool", _loader)
match = importlib.util.module_from_spec(_spec)
_loader.exec_module(match)


def run(argv):
    out = io.StringIO()
    with redirect_stdout(out):
        code = match.main(argv)
    return code, out.getvalue()


class Pieces(unittest.TestCase):
    def test_scores_moves_and_points(self):
        for text, margin in (("B+3.5", 3.5), ("W+12", -12), ("w+0.5", -0.5), ("0", 0), ("B+R", None),
                             ("", None), ("?", None)):
            self.assertEqual(match.parse_score(text), margin, text)
        for text, move in (("q16", "Q16"), ("PASS", "pass"), ("resign", "resign"), ("I5", None),
                           ("A20", None), ("A0", None), ("", None)):
            self.assertEqual(match.normalise_move(text), move, text)
        self.assertEqual([match.sgf_point(m) for m in ("A1", "T19", "J10", "pass")], ["as", "sa", "ij", ""])

    def test_sgf_record(self):
        text = match.sgf_text("a]b", "c", 7.5, ["D4", "pass", "Q16"], "B+R", "")
        self.assertTrue(text.startswith("(;GM[1]FF[4]CA[UTF-8]SZ[19]KM[7.5]PB[a\\]b]PW[c]RE[B+R]"))
        self.assertTrue(text.endswith(";B[dp];W[];B[pd])\n"))

    def test_elo_and_interval(self):
        even = match.summary(25, 25, 0)
        self.assertAlmostEqual(even["elo"], 0.0)
        self.assertAlmostEqual(even["elo_low"], -even["elo_high"], places=6)
        self.assertLess(even["elo_low"], -50)
        sweep = match.summary(50, 0, 0)
        self.assertEqual(sweep["elo"], math.inf)
        self.assertTrue(math.isfinite(sweep["elo_low"]) and sweep["elo_low"] > 300)
        self.assertAlmostEqual(match.summary(3, 1, 0)["elo"], 400 * math.log10(3))

    def test_sprt(self):
        low, high = match.sprt_bounds(0.05, 0.05)
        self.assertAlmostEqual(high, math.log(19))
        self.assertAlmostEqual(low, -math.log(19))
        self.assertGreater(match.sprt_llr(30, 5, 0, 0, 200), high)
        self.assertLess(match.sprt_llr(10, 30, 0, 0, 200), low)
        self.assertAlmostEqual(match.sprt_llr(1, 1, 0, -100, 100), 0.0)


class Games(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.dir)

    def test_resignations_alternate_colours_and_save_sgf(self):
        code, out = run(["--engine", FAKE + " --resign-at 2", "--opponent", FAKE, "--games", "2",
                         "--sgf-dir", self.dir])
        self.assertEqual(code, 0)
        self.assertIn("game 1: ravelin (B) vs gnugo (W): W+R, 4 moves", out)
        self.assertIn("game 2: gnugo (B) vs ravelin (W): B+R, 5 moves", out)
        self.assertIn("2 games, 0 wins, 2 losses, 0 draws", out)
        files = sorted(glob.glob(os.path.join(self.dir, "*.sgf")))
        self.assertEqual([os.path.basename(f) for f in files], ["game-001.sgf", "game-002.sgf"])
        with open(files[1]) as f:
            self.assertIn("PB[gnugo]PW[ravelin]RE[B+R]", f.read())

    def test_two_passes_are_scored_and_disagreement_reported(self):
        code, out = run(["--engine", FAKE + " --pass-from 0 --score B+3", "--opponent",
                         FAKE + " --pass-from 0 --score W+2", "--games", "1"])
        self.assertEqual(code, 0)
        self.assertIn("W+2, 2 moves", out)
        self.assertIn("scores disagree: ravelin B+3, gnugo W+2", out)
        _, out = run(["--engine", FAKE + " --pass-from 0 --score B+3", "--opponent",
                      FAKE + " --pass-from 0 --score W+2", "--games", "1", "--referee", "engine"])
        self.assertIn("B+3, 2 moves", out)
        self.assertIn("1 wins, 0 losses", out)
        _, out = run(["--engine", FAKE + " --pass-from 0 --no-score", "--opponent",
                      FAKE + " --pass-from 0 --score B+7", "--games", "1", "--referee", "engine"])
        self.assertIn("B+7, 2 moves", out)
        self.assertNotIn("disagree", out)

    def test_different_dead_stones_are_cleaned_up_before_the_count(self):
        code, out = run(["--engine", FAKE + " --pass-from 0 --dead A1 --cleanup-clears", "--opponent",
                         FAKE + " --pass-from 0", "--games", "1"])
        self.assertEqual(code, 0)
        self.assertIn("B+1.5, 4 moves", out)
        self.assertIn("dead stones differ at move 2: cleanup", out)
        self.assertIn("1 games needed cleanup\n", out)
        _, out = run(["--engine", FAKE + " --pass-from 0 --dead A1", "--opponent", FAKE + " --pass-from 0",
                      "--games", "2"])
        self.assertIn("dead stones still differ after cleanup: ravelin A1; gnugo none", out)
        self.assertIn("2 games needed cleanup; dead stones still disputed in games 1, 2", out)
        _, out = run(["--engine", FAKE + " --pass-from 0 --dead A1", "--opponent", FAKE + " --pass-from 0",
                      "--games", "1", "--no-cleanup"])
        self.assertIn("2 moves", out)
        self.assertNotIn("cleanup", out)

    def test_sprt_stops_early(self):
        code, out = run(["--engine", FAKE, "--opponent", FAKE + " --resign-at 0", "--games", "200",
                         "--sprt", "0", "200", "--parallel", "2"])
        self.assertEqual(code, 0)
        self.assertIn("SPRT accepts H1", out)
        played = int(out.split("\n\nravelin vs gnugo: ")[1].split(" games")[0])
        self.assertLess(played, 20)
        # Too few games to decide: the summary says where the test stands.
        _, out = run(["--engine", FAKE, "--opponent", FAKE + " --resign-at 0", "--games", "2",
                      "--sprt", "0", "200"])
        self.assertRegex(out, r"\nSPRT undecided after 2 games, LLR [0-9.]+ \(bounds -2\.94 and 2\.94\)\n")

    def test_engine_that_cannot_start_is_an_error(self):
        code, out = run(["--engine", "/nonexistent/engine", "--opponent", FAKE, "--games", "3"])
        self.assertEqual(code, 1)
        self.assertIn("cannot start", out)

    def test_engine_that_dies_abandons_the_game(self):
        code, out = run(["--engine", "/bin/true", "--opponent", FAKE, "--games", "1"])
        self.assertEqual(code, 1)
        # Whether the write or the read notices first depends on when the engine is gone.
        self.assertRegex(out, r"game 1: abandoned after 0 moves: ravelin (stopped before|closed its output "
                              r"while answering) 'boardsize 19'")

    def test_engine_that_hangs_or_crashes_abandons_its_game_and_the_match_goes_on(self):
        for hang in (True, False):
            with self.subTest(hang=hang), tempfile.TemporaryDirectory() as d:
                fake = FAKE + " --fail-at 4 --once %s%s" % (os.path.join(d, "failed"), " --hang" if hang else "")
                code, out = run(["--engine", FAKE + " --resign-at 6", "--opponent", fake, "--games", "2",
                                 "--reply-timeout", "1", "--sgf-dir", d])
                self.assertEqual(code, 0, out)
                why = "gnugo did not answer 'genmove white' within 1 s" if hang else \
                    "gnugo closed its output while answering 'genmove white'"
                self.assertIn("game 1: abandoned after 9 moves (last: ... W B1 B C1 W D1 B E1 W F1 B G1 W H1 "
                              "B J1): " + why, out)
                # A fresh opponent plays the second game to its end.
                self.assertIn("game 2: gnugo (B) vs ravelin (W): B+R", out)
                self.assertIn("1 games, 0 wins, 1 losses, 0 draws, 1 void", out)
                self.assertIn("abandoned: game 1 after 9 moves", out)
                with open(os.path.join(d, "game-001.sgf")) as f:
                    self.assertIn("RE[Void]", f.read())

    def test_stop_signal_reports_and_a_second_abandons_the_games_in_play(self):
        def start(opponent):
            proc = subprocess.Popen([sys.executable, MATCH, "--engine", FAKE, "--opponent", opponent,
                                     "--games", "100000", "--reply-timeout", "600"],
                                    stdout=subprocess.PIPE, text=True)
            self.addCleanup(lambda: proc.poll() is None and proc.kill())
            self.assertIn(" vs gnugo ", proc.stdout.readline())
            return proc

        def finish(proc):
            # The lines already read sit in the text buffer together with any that came in the
            # same chunk; communicate() with a time limit reads the pipe itself and would lose
            # those, so wait for the end and then read through the buffer.
            proc.wait(timeout=60)
            return proc.stdout.read()

        # Games that end by resignation: the one in play finishes, then the summary.
        proc = start(FAKE + " --resign-at 20")
        self.assertTrue(proc.stdout.readline().startswith("game 1: "))
        proc.send_signal(signal.SIGTERM)
        out = finish(proc)
        self.assertEqual(proc.returncode, 0, out)
        played = int(out.split("\nravelin vs gnugo: ")[1].split(" games")[0])
        self.assertRegex(out, r"\nstopped by SIGTERM after \d+ games started\n")
        games = [l for l in out.splitlines() if l.startswith("game ")]
        self.assertEqual(len(games), played - 1, out)  # game 1 was read above
        self.assertNotIn("abandoned", out)

        # An opponent that hangs: the first signal waits for its game, the second abandons it.
        proc = start(FAKE + " --fail-at 2 --hang")
        time.sleep(1)
        proc.send_signal(signal.SIGTERM)
        with self.assertRaises(subprocess.TimeoutExpired):
            proc.wait(timeout=1)
        proc.send_signal(signal.SIGTERM)
        out = finish(proc)
        self.assertEqual(proc.returncode, 1, out)
        self.assertIn("game 1: abandoned after 5 moves", out)
        self.assertIn("stopped by SIGTERM after 1 games started; the games in play abandoned", out)
        self.assertIn("0 games, 0 wins, 0 losses, 0 draws, 1 void", out)

    def test_resume_counts_the_games_on_record_and_plays_the_rest(self):
        argv = ["--engine", FAKE + " --resign-at 2", "--opponent", FAKE, "--sgf-dir", self.dir]
        run(argv + ["--games", "3"])
        # Game 2 abandoned, game 3 with its notes: game 2 is played again, game 3 counts as it stands.
        with open(os.path.join(self.dir, "game-002.sgf"), "w") as f:
            f.write(match.sgf_text("gnugo", "ravelin", 7.5, ["D4"], "Void", "abandoned: gone"))
        with open(os.path.join(self.dir, "game-003.sgf"), "w") as f:
            f.write(match.sgf_text("ravelin", "gnugo", 7.5, [], "B+2.5",
                                   "dead stones differ at move 2: cleanup; x\\]y"))
        code, out = run(argv + ["--games", "4", "--resume"])
        self.assertEqual(code, 0)
        self.assertIn("resumed with 2 games on record in %s (ravelin 1-1), 2 to play" % self.dir, out)
        self.assertNotRegex(out, r"(?m)^game [13]:")
        self.assertIn("game 2: gnugo (B) vs ravelin (W): B+R, 5 moves", out)
        self.assertIn("game 4: gnugo (B) vs ravelin (W): B+R, 5 moves", out)
        self.assertIn("4 games, 1 wins, 3 losses, 0 draws", out)
        self.assertIn("1 games needed cleanup", out)
        self.assertIn("note: game 3: dead stones differ at move 2: cleanup; x\\]y", out)
        # Nothing left to play: the summary of the games on record.
        code, out = run(argv + ["--games", "4", "--resume"])
        self.assertEqual(code, 0)
        self.assertIn("0 to play", out)
        self.assertIn("4 games, 1 wins, 3 losses", out)
        # Records of another match are not counted.
        err = io.StringIO()
        with redirect_stdout(io.StringIO()), redirect_stderr(err):
            code = match.main(["--engine-name", "cand"] + argv + ["--games", "4", "--resume"])
        self.assertEqual(code, 2)
        self.assertIn("game-001.sgf: ravelin (B) vs gnugo (W) is not game 1 of cand against gnugo",
                      err.getvalue())

    def test_resume_stops_at_once_when_the_sprt_is_decided(self):
        argv = ["--engine", FAKE, "--opponent", FAKE + " --resign-at 0", "--sgf-dir", self.dir]
        run(argv + ["--games", "12"])
        code, out = run(argv + ["--games", "40", "--resume", "--sprt", "0", "200"])
        self.assertEqual(code, 0)
        self.assertIn("12 games, 12 wins", out)
        self.assertIn("SPRT accepts H1 (Elo >= 200) after 12 games", out)
        self.assertNotIn("game 13:", out)

    def test_bad_arguments(self):
        for argv in (["--games", "0"], ["--visits", "0"], ["--sprt", "10", "0"], ["--reply-timeout", "0"],
                     ["--time", "0"], ["--time", "0.5"], ["--resume"]):
            with self.subTest(argv), self.assertRaises(SystemExit), redirect_stdout(io.StringIO()):
                import contextlib
                with contextlib.redirect_stderr(io.StringIO()):
                    match.parse_args(argv)


@unittest.skipUnless(os.access(GNUGO, os.X_OK), "GNU Go is not installed")
class AgainstGnuGo(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.dir)

    def test_refused_move_ends_the_game(self):
        code, out = run(["--engine", FAKE + " --occupied-at 1", "--opponent", GNUGO + " --mode gtp --level 0",
                         "--games", "1"])
        self.assertEqual(code, 0)
        self.assertIn("gnugo refused ravelin's move black", out)
        self.assertIn("0 wins, 1 losses", out)

    @unittest.skipUnless(os.environ.get("RAVELIN_BINARY") and os.path.exists(match.DEFAULT_NET),
                         "needs the engine (RAVELIN_BINARY) and the shipped network")
    def test_whole_game_of_the_engine_ends_by_the_rules(self):
        # The shipped network at a few visits against GNU Go's quickest level: the game must end
        # by passes (with a cleanup phase if the dead stones differ) or a resignation, legally.
        workdir = os.environ.get("RAVELIN_MATCH_DIR", self.dir)
        engine = "%s -g --noponder -t 1 -v 8 -s 3 -w %s" % (os.environ["RAVELIN_BINARY"], match.DEFAULT_NET)
        here = os.getcwd()
        os.chdir(workdir)  # where the ready tuning file is
        try:
            code, out = run(["--engine", engine, "--opponent", GNUGO + " --mode gtp --level 0 --chinese-rules",
                             "--games", "1", "--max-moves", "400"])
        finally:
            os.chdir(here)
        self.assertEqual(code, 0, out)
        game = next(l for l in out.splitlines() if l.startswith("game 1: "))
        self.assertNotIn("refused", game)
        self.assertNotIn("move limit", game)
        self.assertRegex(game, r": [BW]\+[0-9R.]+, [0-9]+ moves")
        self.assertRegex(out, r"\n[01] games needed cleanup")

    def test_parallel_games_against_a_real_engine(self):
        # GNU Go's own scoring takes tens of seconds, so these games end by resignation.
        with tempfile.TemporaryDirectory() as d:
            code, out = run(["--engine", FAKE + " --resign-at 3", "--opponent", GNUGO + " --mode gtp --level 0",
                             "--games", "2", "--parallel", "2", "--sgf-dir", d])
            self.assertEqual(code, 0, out)
            games = sorted(l for l in out.splitlines() if l.startswith("game "))
            self.assertEqual(len(games), 2)
            self.assertIn("ravelin (B) vs gnugo (W): W+R, 6 moves", games[0])
            self.assertIn("gnugo (B) vs ravelin (W): B+R, 7 moves", games[1])
            with open(os.path.join(d, "game-002.sgf")) as f:
                self.assertEqual(f.read().count(";"), 8)


@unittest.skipUnless(os.environ.get("RAVELIN_BINARY") and os.path.exists(match.DEFAULT_NET),
                     "needs the engine (RAVELIN_BINARY) and the shipped network")
class Gate(unittest.TestCase):
    GATE = os.path.join(match.REPO, "training", "gate.sh")

    def gate(self, *argv):
        p = subprocess.run([self.GATE] + list(argv), capture_output=True, text=True, timeout=300)
        return p.returncode, p.stdout + p.stderr

    def test_gate_plays_resumes_and_refuses_bad_arguments(self):
        with tempfile.TemporaryDirectory() as d:
            # The shipped network against itself at one visit: quick games, both names in the records.
            argv = [match.DEFAULT_NET, "--visits", "1", "--parallel", "2", "--out", d]
            code, out = self.gate(*argv, "--games", "2")
            self.assertEqual(code, 0, out)
            self.assertIn("cand vs shipped: 2 games", out)
            self.assertIn("SPRT undecided after 2 games", out)
            # The opponent plays from a copy taken at the start, so a ship mid-gate changes nothing.
            copy = os.path.join(d, "opponent.txt.gz")
            with open(copy, "rb") as a, open(match.DEFAULT_NET, "rb") as b:
                self.assertEqual(a.read(), b.read())
            code, out = self.gate(*argv, "--games", "3", "--resume")
            self.assertEqual(code, 0, out)
            self.assertIn("resumed with 2 games on record in %s/sgf" % d, out)
            self.assertIn("-w %s" % copy, out)
            self.assertRegex(out, r"(?m)^game 3: cand \(B\) vs shipped \(W\): ")
            self.assertIn("cand vs shipped: 3 games", out)
            records = ["game-001.sgf", "game-002.sgf", "game-003.sgf"]
            self.assertEqual(sorted(os.listdir(os.path.join(d, "sgf"))), records)
            # Once the shipped file differs from the copy, the games on record were against
            # another network: a resume refuses and plays nothing.
            with open(copy, "wb") as f:
                f.write(b"another network")
            code, out = self.gate(*argv, "--games", "4", "--resume")
            self.assertEqual(code, 2, out)
            self.assertIn("has changed since this gate started", out)
            self.assertEqual(sorted(os.listdir(os.path.join(d, "sgf"))), records)
            for bad in ([os.path.join(d, "missing.txt.gz")], [match.DEFAULT_NET, "--games", "0"],
                        [match.DEFAULT_NET, "--visits"], [match.DEFAULT_NET, "--bogus", "1"]):
                code, out = self.gate(*bad)
                self.assertEqual(code, 2, bad)
                self.assertTrue(out.startswith(self.GATE + ": "), out)


if __name__ == "__main__":
    unittest.main()
