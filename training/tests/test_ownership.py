# Tests of the final ownership targets and the ownership output: the targets of a hand-made
# counted game with a dead stone and a neutral point, the second judgement and the games left
# without a target, the targets turning with the input planes, the masked loss, and a
# checkpoint without the ownership output starting a run with it.

import io
import os
import sys
import tempfile
import unittest
from contextlib import redirect_stdout

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, HERE)

import ownership  # noqa: E402
import packed  # noqa: E402
import train  # noqa: E402
from test_packed import games  # noqa: E402


def sgf_point(p):
    return chr(97 + p % 19) + chr(97 + 18 - p // 19)


def at(row, col):
    return row * 19 + col


# A finished game: black walls off columns 0-9, white columns 10-18; a white stone left dead
# inside black's area; the point at row 18 column 9 touches both colours and stays neutral.
# Black's area 189, white's 171: B+10.5 with komi 7.5 is exactly the count.
BLACK_STONES = [at(r, 9) for r in range(18)] + [at(18, 8)]
WHITE_STONES = [at(r, 10) for r in range(19)]
DEAD = at(5, 3)
NEUTRAL = at(18, 9)


def counted_game(result="B+10.5"):
    moves = []
    for b, w in zip(BLACK_STONES, WHITE_STONES):
        moves += ["B[%s]" % sgf_point(b), "W[%s]" % sgf_point(w)]
    moves += ["W[%s]" % sgf_point(DEAD), "B[]", "W[]"]
    return "(;SZ[19]KM[7.5]RE[%s];%s)" % (result, ";".join(moves))


def judge_with(dead):
    """A judge that gives every end position the same dead stones."""
    return lambda ends: [list(dead) for _ in ends]


class Targets(unittest.TestCase):
    def test_owner_of_a_counted_game(self):
        arrays, gaps, _ = ownership.build_targets([counted_game()], judge_with([DEAD]))
        self.assertTrue(arrays["counted"][0])
        owner = arrays["owner"][0]
        self.assertEqual(owner[DEAD], ownership.OWN_BLACK)
        self.assertEqual(owner[NEUTRAL], ownership.NEUTRAL)
        self.assertEqual(owner[at(0, 0)], ownership.OWN_BLACK)
        self.assertEqual(owner[at(18, 18)], ownership.OWN_WHITE)
        self.assertEqual(((owner == 1).sum(), (owner == -1).sum()), (189, 171))
        self.assertEqual(gaps.tolist(), [0.0])

    def test_which_games_get_a_target(self):
        gs = [counted_game(), "(;SZ[9]RE[B+3.5];B[aa])", counted_game("B+R"), counted_game("W+10.5")]
        cases = (
            # (judge, second judge, counted per kept game, what happened)
            (judge_with([DEAD]), None, [True, False, False], {"judged": 2, "dropped": 1}),
            # Without the dead stone black's area is neutral: far off the result, so the game
            # is looked at again, and the second judgement is kept where it is closer.
            (judge_with([]), judge_with([DEAD]), [True, False, False],
             {"judged": 2, "rechecked": 2, "closer": 2, "dropped": 1}),
            (judge_with([]), None, [False, False, False], {"judged": 2, "dropped": 2}),
            (lambda ends: [None for _ in ends], None, [False, False, False], {"judged": 0, "dropped": 0}),
        )
        for judge, recheck, counted, stats in cases:
            with self.subTest(stats=stats):
                arrays, _, got = ownership.build_targets(gs, judge, recheck=recheck)
                self.assertEqual(arrays["counted"].tolist(), counted)
                self.assertEqual(got, stats)
                self.assertFalse(arrays["owner"][~arrays["counted"]].any())

    def test_targets_belong_to_the_packed_cache(self):
        gs = games(4, 5) + [counted_game(), "(;SZ[9]RE[B+R];B[aa])"]
        with tempfile.TemporaryDirectory() as d:
            cache_dir, owner_dir = os.path.join(d, "cache"), os.path.join(d, "owner")
            packed.write_cache(cache_dir, gs, 1)
            arrays, _, _ = ownership.build_targets(gs, judge_with([DEAD]), max_gap=1e9)
            ownership.write_targets(owner_dir, arrays)
            cache = packed.Cache(cache_dir)
            targets = packed.Ownership(owner_dir, cache)
            self.assertEqual(len(targets.counted), 6)
            # Targets of other games do not pass for this cache's.
            ownership.write_targets(owner_dir, ownership.build_targets(gs[1:], judge_with([]))[0])
            with self.assertRaises(ValueError):
                packed.Ownership(owner_dir, cache)
            with self.assertRaises(FileNotFoundError):
                packed.Ownership(os.path.join(d, "none"), cache)

    def test_targets_turn_with_the_planes(self):
        # With each game's owner set to the stones of its last position, that position's target
        # must equal its own stones minus the opponent's in network orientation.
        with tempfile.TemporaryDirectory() as d:
            packed.write_cache(d, games(5, 6), 1)
            cache = packed.Cache(d)
            last = np.array(np.flatnonzero(cache.ply[1:] == 0).tolist() + [len(cache) - 1])
            bits = np.unpackbits(cache.stones[last], axis=2)[..., :361].astype(np.int8)
            owner = bits[:, 0] - bits[:, 1]
            game = np.cumsum(np.asarray(cache.ply) == 0).astype(np.int32) - 1
            ownership.write_targets(os.path.join(d, "owner"), {
                "owner": owner, "counted": np.ones(len(last), bool), "game": game})
            targets = packed.Ownership(os.path.join(d, "owner"), cache)
            for sym in range(8):
                syms = np.full(len(last), sym)
                x, _, _, _, _ = packed.batch_arrays(cache, last, syms)
                got, known = targets.batch(last, syms, cache.white[last])
                self.assertTrue(known.all())
                np.testing.assert_array_equal(got, x[:, 0] - x[:, 8])


class Training(unittest.TestCase):
    def test_loss_only_where_a_target_exists(self):
        out = torch.tensor([[0.5, -0.5], [0.9, 0.9]], requires_grad=True)
        batch = {"owner": torch.tensor([[1.0, -1.0], [-1.0, -1.0]]),
                 "owner_known": torch.tensor([True, False])}
        loss = train.ownership_loss(out, batch)
        self.assertAlmostEqual(loss.item(), 0.25)
        loss.backward()
        self.assertFalse(out.grad[1].any())
        none = train.ownership_loss(out, dict(batch, owner_known=torch.tensor([False, False])))
        self.assertEqual(none.item(), 0.0)
        none.backward()  # still part of the graph

    def test_old_checkpoint_starts_a_run_with_the_ownership_output(self):
        gs = games(7, 10) + [counted_game(), counted_game("W+10.5")]
        with tempfile.TemporaryDirectory() as d:
            info = {}
            for name, part in (("train", gs[:9] + gs[10:]), ("heldout", gs[9:10])):
                packed.write_cache(os.path.join(d, "cache", name), part, 1)
                arrays, _, _ = ownership.build_targets(part, judge_with([DEAD]))
                info[name] = ownership.write_targets(os.path.join(d, "owner", name), arrays)
            ck, ck2 = os.path.join(d, "old.pt"), os.path.join(d, "new.pt")

            def run(extra):
                argv = ["--packed", os.path.join(d, "cache"), "--blocks", "1", "--channels", "8",
                        "--batch-size", "16", "--steps", "4", "--threads", "1", "--workers", "0",
                        "--warmup", "1", "--report-every", "2", "--eval-every", "4", "--aux"] + extra
                out = io.StringIO()
                with redirect_stdout(out):
                    net = train.main(argv)
                return net, out.getvalue()

            old, _ = run(["--checkpoint", ck])
            own = ["--ownership", os.path.join(d, "owner")]
            net, out = run(own + ["--init-from", ck, "--steps", "2", "--lr", "0", "--workers", "1",
                                  "--checkpoint", ck2])
            self.assertIn("fresh: owner", out)
            self.assertIn("ownership targets for %d of 11 games" % info["train"]["counted"], out)
            self.assertRegex(out, r"step 2 .* ownership \d+\.\d+")
            torch.testing.assert_close(net.policy_fc.weight, old.policy_fc.weight)
            self.assertTrue(torch.load(ck2)["ownership"])
            with self.assertRaises(SystemExit) as e:
                run(["--checkpoint", ck, "--resume"] + own)
            self.assertIn("without --ownership", str(e.exception))
            with self.assertRaises(SystemExit) as e:
                run(["--ownership", os.path.join(d, "missing")])
            self.assertIn("training/ownership.py builds them", str(e.exception))


if __name__ == "__main__":
    unittest.main()


# A GTP judge that answers every command at once but never answers final_status_list on a board
# with a stone at A1 (as a judge stuck on one position would).
STUCK_JUDGE = r'''
import sys, time
stone_at_a1 = False
for line in sys.stdin:
    cmd = line.split()
    if not cmd:
        continue
    if cmd[0] == "quit":
        break
    if cmd[0] == "clear_board":
        stone_at_a1 = False
    if cmd[0] == "play" and cmd[2] == "A1":
        stone_at_a1 = True
    if cmd[0] == "final_status_list" and stone_at_a1:
        time.sleep(60)
    sys.stdout.write("= %s\n\n" % ("B2" if cmd[0] == "final_status_list" else ""))
    sys.stdout.flush()
'''


class Judges(unittest.TestCase):
    def test_a_stuck_position_times_out_and_the_rest_are_judged(self):
        def board(*points):
            stones = np.full(361, 2, dtype=np.int8)
            stones[list(points)] = 0
            return stones, 0

        ends = [board(at(5, 5)), board(at(0, 0)), board(at(9, 9)), board(at(3, 3))]
        made = []

        def make():
            made.append(1)
            return ownership.GtpEngine([sys.executable, "-c", STUCK_JUDGE], timeout=2)

        with redirect_stdout(io.StringIO()):
            dead = ownership.judge_all(ends, make, workers=1)
        self.assertEqual(dead[1], None)
        self.assertEqual([dead[k] for k in (0, 2, 3)], [[ownership.point("B2")]] * 3)
        self.assertEqual(len(made), 2, "the stuck engine is replaced once")

    def test_an_engine_that_dies_still_fails_the_build(self):
        make = lambda: ownership.GtpEngine([sys.executable, "-c", "pass"], timeout=5)  # noqa: E731
        stones = np.full(361, 2, dtype=np.int8)
        with self.assertRaisesRegex(RuntimeError, "an engine failed"):
            ownership.judge_all([(stones, 0)], make, workers=1)
