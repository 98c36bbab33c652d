# Tests of the trainer: chunk reading, input planes and symmetries, the export to the weights
# format (checked against an independent evaluation of the written file), training and resuming,
# and the SGF conversion. Run: python3 -m unittest discover -s training/tests

import ctypes
import gzip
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

import chunks  # noqa: E402
import model  # noqa: E402
import reference  # noqa: E402
import sgf_to_chunks  # noqa: E402
import train  # noqa: E402


def random_records(rng, n, learnable=False):
    """n records of random stones. With learnable, the target move is the point of the first
    stone of plane 0 and the result is +1 exactly when plane 8 has more stones than plane 0."""
    text = []
    for _ in range(n):
        planes = (rng.random((16, 361)) < 0.1).astype(np.uint8)
        planes[:, :] &= 1 - np.roll(planes, 0, axis=0)[[8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7]]
        probs = np.zeros(362)
        if learnable:
            on = np.flatnonzero(planes[0])
            probs[on[0] if len(on) else 361] = 1
            won = planes[8].sum() > planes[0].sum()
        else:
            probs[rng.integers(0, 362)] = 0.75
            probs[rng.integers(0, 362)] += 0.25
            won = rng.random() < 0.5
        text.append(chunks.encode_position(planes, rng.random() < 0.5, probs, won))
    return "".join(text)


def write_chunk(path, text):
    with gzip.open(path, "wt", encoding="ascii") as f:
        f.write(text)


class PlaneFormat(unittest.TestCase):
    def test_single_points_encode_as_the_engine_writes_them(self):
        bits = np.zeros(361, np.uint8)
        bits[0] = 1
        self.assertEqual(chunks.encode_plane(bits), "8" + "0" * 89 + "0")
        bits[:] = 0
        bits[360] = 1
        self.assertEqual(chunks.encode_plane(bits), "0" * 90 + "1")
        bits[:] = 0
        bits[4 * 7 + 2] = 1  # third bit of digit 7 has weight 2
        self.assertEqual(chunks.encode_plane(bits)[7], "2")

    def test_round_trip_of_random_planes(self):
        rng = np.random.default_rng(5)
        for _ in range(20):
            bits = (rng.random(361) < 0.3).astype(np.uint8)
            self.assertTrue(np.array_equal(chunks.decode_plane(chunks.encode_plane(bits)), bits))

    def test_probabilities_are_written_like_a_stream(self):
        self.assertEqual([chunks.format_prob(v) for v in (0, 1, 0.75, 0.333333343, 1e-7)],
                         ["0", "1", "0.75", "0.333333", "1e-07"])


class ChunkReading(unittest.TestCase):
    def test_records_become_the_engine_input_planes(self):
        planes = np.zeros((16, 361), np.uint8)
        planes[0, 3] = 1
        planes[8, 360] = 1
        planes[15, 0] = 1
        probs = [0] * 362
        probs[361] = 1
        text = (chunks.encode_position(planes, False, probs, True)
                + chunks.encode_position(planes, True, probs, False))
        pos = chunks.parse_chunk_text(text)
        self.assertEqual(len(pos), 2)
        self.assertEqual(list(pos.results), [1, -1])
        x = chunks.input_planes(pos.planes, pos.white)
        self.assertEqual(x.shape, (2, 18, 361))
        self.assertTrue(np.array_equal(x[0, :16], planes))
        self.assertTrue(np.all(x[0, 16] == 1) and np.all(x[0, 17] == 0))
        self.assertTrue(np.all(x[1, 16] == 0) and np.all(x[1, 17] == 1))
        self.assertEqual(float(pos.probs[0, 361]), 1.0)

    def test_gzip_file_and_sampling(self):
        rng = np.random.default_rng(1)
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "c.0.gz")
            write_chunk(path, random_records(rng, 200))
            full = chunks.read_chunk(path)
            self.assertEqual(len(full), 200)
            half = chunks.read_chunk(path, keep=0.5, seed=3)
            self.assertTrue(60 < len(half) < 140)
            again = chunks.read_chunk(path, keep=0.5, seed=3)
            self.assertTrue(np.array_equal(half.planes, again.planes))

    def test_malformed_chunks_are_refused_with_a_reason(self):
        rng = np.random.default_rng(2)
        good = random_records(rng, 1).split("\n")[:19]
        cases = {
            "lines": good[:18],
            "hex": ["g" * 90 + "0"] + good[1:],
            "last digit": [good[0][:90] + "2"] + good[1:],
            "short plane": [good[0][:89]] + good[1:],
            "side": good[:16] + ["2"] + good[17:],
            "count": good[:17] + [" ".join(["0"] * 361)] + good[18:],
            "number": good[:17] + [" ".join(["x"] * 362)] + good[18:],
            "all zero": good[:17] + [" ".join(["0"] * 362)] + good[18:],
            "negative": good[:17] + [" ".join(["-1"] + ["1"] * 361)] + good[18:],
            "result": good[:18] + ["0"],
        }
        for name, lines in cases.items():
            with self.subTest(name):
                with self.assertRaises(chunks.ChunkError):
                    chunks.parse_chunk_text("\n".join(lines) + "\n")
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "broken.gz")
            with open(path, "wb") as f:
                f.write(b"\x1f\x8b\x08garbage")
            with self.assertRaises(chunks.ChunkError):
                chunks.read_chunk(path)


class Symmetries(unittest.TestCase):
    def test_table_is_the_engine_table(self):
        t = chunks.SYMMETRY
        for s in range(8):
            self.assertEqual(sorted(t[s]), list(range(361)))
        ident = np.arange(361)
        for s in (0, 1, 2, 3, 4, 7):
            self.assertTrue(np.array_equal(t[s][t[s]], ident))
        for s in (5, 6):
            twice = t[s][t[s]]
            self.assertFalse(np.array_equal(twice, ident))
            self.assertTrue(np.array_equal(twice[twice], ident))
        self.assertEqual(t[1][18 * 19], 0)
        # (x, y) = (3, 1) under s = 5 reads (y, 18 - x).
        self.assertEqual(t[5][1 * 19 + 3], (18 - 3) * 19 + 1)

    def test_inputs_and_targets_move_together(self):
        inputs = np.zeros((8, 18, 361), np.float32)
        probs = np.zeros((8, 362), np.float32)
        board_point = 2 * 19 + 5
        inputs[:, 0, board_point] = 1
        probs[:, board_point] = 1
        x, p = chunks.apply_symmetry(inputs, probs, np.arange(8))
        for s in range(8):
            net_point = int(np.flatnonzero(x[s, 0])[0])
            self.assertEqual(chunks.SYMMETRY[s][net_point], board_point)
            self.assertEqual(int(np.argmax(p[s])), net_point)
        probs[:] = 0
        probs[:, 361] = 1
        _, p = chunks.apply_symmetry(inputs, probs, np.arange(8))
        self.assertTrue(np.all(p[:, 361] == 1))


def randomised_net(blocks, channels, seed):
    torch.manual_seed(seed)
    net = model.Net(blocks, channels)
    with torch.no_grad():
        for m in net.modules():
            if isinstance(m, torch.nn.BatchNorm2d):
                m.running_mean.uniform_(-0.5, 0.5)
                m.running_var.uniform_(0.2, 2.0)
                m.weight.uniform_(-1.5, 1.5)  # negative scales too
                m.bias.uniform_(-0.5, 0.5)
        for p in net.parameters():
            if p.dim() > 1:
                p.mul_(2.0)
    net.eval()
    return net


class Export(unittest.TestCase):
    def test_file_layout(self):
        net = randomised_net(2, 8, 1)
        lines = model.weights_lines(net)
        self.assertEqual(len(lines), 19 + 8 * 2)
        self.assertEqual(lines[0], "1")
        counts = [len(l.split()) for l in lines[1:]]
        f = 8
        tower = [162 * f, f, f, f] + [9 * f * f, f, f, f] * 4
        heads = [2 * f, 2, 2, 2, 362 * 722, 362, f, 1, 1, 1, 256 * 361, 256, 256, 1]
        self.assertEqual(counts, tower + heads)

    def test_engine_arithmetic_on_the_file_matches_the_model(self):
        rng = np.random.default_rng(7)
        for blocks, channels in ((0, 4), (2, 8)):
            with self.subTest(blocks=blocks), tempfile.TemporaryDirectory() as d:
                net = randomised_net(blocks, channels, blocks + 3)
                path = os.path.join(d, "w.txt.gz")
                model.export_weights(net, path)
                ref = reference.ReferenceNet(path)
                self.assertEqual((ref.blocks, ref.channels), (blocks, channels))
                x = (rng.random((3, 18, 361)) < 0.3).astype(np.float32)
                with torch.no_grad():
                    logits, v = net(torch.from_numpy(x).view(-1, 18, 19, 19))
                probs = torch.softmax(logits.double(), 1).numpy()
                for k in range(3):
                    p, w = ref.forward(x[k])
                    self.assertLess(np.abs(p - probs[k]).max(), 1e-5)
                    self.assertAlmostEqual(w, (float(v[k]) + 1) / 2, delta=1e-5)


class ValueHeadOptions(unittest.TestCase):
    def test_only_training_drops_and_the_export_is_unchanged(self):
        torch.manual_seed(3)
        plain = randomised_net(1, 8, 5)
        dropped = model.Net(1, 8, value_dropout=0.5)
        dropped.load_state_dict(plain.state_dict())
        x = (torch.rand(16, 18, 19, 19) < 0.3).float()
        with torch.no_grad():
            dropped.eval()
            self.assertTrue(torch.equal(dropped(x)[1], plain(x)[1]))
            self.assertEqual(model.weights_lines(dropped), model.weights_lines(plain))
            dropped.train()
            a, b = dropped(x)[1], dropped(x)[1]
            # Batch norm in training mode moves both alike; only the masks differ.
            self.assertFalse(torch.equal(a, b))
            dropped.set_training(value_only=True)
            self.assertFalse(torch.equal(dropped(x)[1], dropped(x)[1]))

    def test_trunk_takes_a_share_of_the_value_gradient(self):
        torch.manual_seed(4)
        x = (torch.rand(8, 18, 19, 19) < 0.3).float()
        grads = {}
        for g in (1.0, 0.25):
            net = model.Net(1, 8, value_trunk_grad=g)
            net.load_state_dict(randomised_net(1, 8, 6).state_dict())
            net.eval()
            logits, v = net(x)
            v.square().sum().backward()
            grads[g] = (v.detach(), net.input.conv.weight.grad.clone(),
                        net.value_fc1.weight.grad.clone())
        self.assertTrue(torch.equal(grads[1.0][0], grads[0.25][0]))
        self.assertTrue(torch.allclose(grads[0.25][1], 0.25 * grads[1.0][1], rtol=1e-4, atol=1e-7))
        self.assertTrue(torch.equal(grads[0.25][2], grads[1.0][2]))


def run_train(argv):
    out = io.StringIO()
    with redirect_stdout(out):
        net = train.main(argv)
    return net, out.getvalue()


class Threads(unittest.TestCase):
    def test_both_pools_take_the_limit(self):
        # torch's convolutions here go through OpenBLAS; its pool must shrink with torch's.
        before = torch.get_num_threads()
        torch.nn.functional.conv2d(torch.zeros(2, 8, 19, 19), torch.zeros(8, 8, 3, 3), padding=1)
        try:
            path = model.set_threads(1)
            self.assertEqual(torch.get_num_threads(), 1)
            if path is None:
                self.skipTest("torch does not use OpenBLAS here")
            self.assertEqual(ctypes.CDLL(path).openblas_get_num_threads(), 1)
        finally:
            model.set_threads(before)


class Training(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        rng = np.random.default_rng(11)
        for k in range(3):
            write_chunk(os.path.join(self.dir.name, "syn.%d.gz" % k), random_records(rng, 120, True))
        self.glob = os.path.join(self.dir.name, "syn.*.gz")

    def tearDown(self):
        self.dir.cleanup()

    def common(self, steps):
        """The arguments of a small run; steps None leaves --steps out."""
        limit = [] if steps is None else ["--steps", str(steps)]
        return ["--chunks", self.glob, "--blocks", "1", "--channels", "8", "--batch-size", "32",
                *limit, "--threads", "1", "--workers", "1", "--warmup", "5",
                "--lr", "0.05", "--report-every", "10", "--eval-every", "20", "--seed", "4"]

    def test_losses_fall_and_progress_is_reported(self):
        _, out = run_train(self.common(60))
        self.assertIn("loaded 240 training positions from 2 files, 120 held-out from 1 files", out)
        reports = [l for l in out.splitlines() if l.startswith("step ")]
        self.assertEqual(len(reports), 6)
        self.assertIn("pos/s", reports[0])
        first = float(reports[0].split("policy ")[1].split()[0])
        last = float(reports[-1].split("policy ")[1].split()[0])
        self.assertLess(last, first - 0.5)
        held = [l for l in out.splitlines() if l.startswith("held-out")]
        self.assertEqual(len(held), 3)
        self.assertIn("policy top-1", held[0])

    def test_held_out_files_do_not_follow_the_seed(self):
        # Files of different sizes, so that the note names which one was held out.
        rng = np.random.default_rng(12)
        for k, n in enumerate((50, 70, 90, 110)):
            write_chunk(os.path.join(self.dir.name, "size.%d.gz" % k), random_records(rng, n, True))
        notes = set()
        for seed in ("1", "2", "3", "4", "5"):
            argv = self.common(0) + ["--chunks", os.path.join(self.dir.name, "size.*.gz"), "--seed", seed]
            _, out = run_train(argv)
            note = [l for l in out.splitlines() if l.startswith("loaded ")][0]
            notes.add(note.rsplit(" in ", 1)[0])  # not the loading time
        self.assertEqual(len(notes), 1, notes)

    def test_resumed_run_equals_an_unbroken_one(self):
        ck = os.path.join(self.dir.name, "ck.pt")
        w1 = os.path.join(self.dir.name, "a.txt")
        w2 = os.path.join(self.dir.name, "b.txt")
        run_train(self.common(20) + ["--export", w1])
        _, out = run_train(self.common(20) + ["--until", "10", "--checkpoint", ck, "--export", w2])
        self.assertIn("stopping at step 10", out)
        _, out = run_train(self.common(20) + ["--checkpoint", ck, "--resume", "--export", w2])
        self.assertIn("resumed from %s at step 10" % ck, out)
        with open(w1) as a, open(w2) as b:
            self.assertEqual(a.read(), b.read())

    def test_step_limit_applies_only_where_given_or_scheduled_by_steps(self):
        # A run scheduled by time once stopped at the default 10,000 steps before its anneal
        # had ended.
        base = ["--chunks", "x"]
        for extra, steps in (([], 10000), (["--steps", "50"], 50),
                             (["--schedule-minutes", "100"], sys.maxsize),
                             (["--schedule-minutes", "100", "--steps", "50"], 50)):
            self.assertEqual(train.parse_args(base + extra).steps, steps, extra)
        # With no step limit, the schedule's end (0.6 s) ends the run, well before the guard.
        _, out = run_train(self.common(None) + ["--schedule-minutes", "0.01", "--max-minutes", "0.2"])
        self.assertRegex(out, r"stopping at step \d+ after 0\.0 minutes")

    def test_checkpoint_of_another_shape_is_refused(self):
        ck = os.path.join(self.dir.name, "ck.pt")
        run_train(self.common(5) + ["--checkpoint", ck])
        argv = self.common(10) + ["--checkpoint", ck, "--resume"]
        argv[argv.index("--channels") + 1] = "16"
        with self.assertRaises(SystemExit) as e:
            run_train(argv)
        self.assertIn("checkpoint holds a 1x8 network", str(e.exception))

    def test_no_chunks_is_a_clear_error(self):
        with self.assertRaises(SystemExit) as e:
            run_train(["--chunks", os.path.join(self.dir.name, "none*.gz")])
        self.assertIn("no chunk files match", str(e.exception))


class SgfConversion(unittest.TestCase):
    # Black surrounds the white stone on B1 (SGF "bs") and takes it with C1; white passes once.
    GAME = "(;SZ[19]RE[W+R];B[as];W[bs];B[br];W[dd];B[cs];W[tt];B[ds])"

    def test_records_of_one_game(self):
        text = sgf_to_chunks.game_records(self.GAME)
        pos = chunks.parse_chunk_text(text)
        self.assertEqual(len(pos), 7)
        self.assertEqual(list(pos.white), [0, 1, 0, 1, 0, 1, 0])
        self.assertEqual(list(pos.results), [-1, 1, -1, 1, -1, 1, -1])
        moves = [int(np.argmax(p)) for p in pos.probs]
        a1, b1, b2, c1, d1, d16 = 0, 1, 20, 2, 3, 15 * 19 + 3
        self.assertEqual(moves, [a1, b1, b2, d16, c1, 361, d1])
        x = chunks.input_planes(pos.planes, pos.white)
        # Before C1, black to move: own A1 and B2, opponent B1 and D16; one move earlier no D16.
        self.assertEqual(sorted(np.flatnonzero(x[4, 0])), [a1, b2])
        self.assertEqual(sorted(np.flatnonzero(x[4, 8])), [b1, d16])
        self.assertEqual(sorted(np.flatnonzero(x[4, 9])), [b1])
        # After the capture, white to move: B1 gone at depth 0, still there at depth 1.
        self.assertEqual(sorted(np.flatnonzero(x[5, 0])), [d16])
        self.assertEqual(sorted(np.flatnonzero(x[5, 8])), [a1, c1, b2])
        self.assertEqual(sorted(np.flatnonzero(x[5, 1])), [b1, d16])
        # Depths before the start of the game stay empty.
        self.assertEqual(x[2, 3:8].sum() + x[2, 11:16].sum(), 0)

    def test_skipped_games(self):
        for game in ("(;SZ[9]RE[B+R];B[aa])", "(;SZ[19];B[aa];W[bb])", "(;RE[B+1.5])",
                     "(;RE[B+R];B[aa];W[aa])", "(;RE[B+R];B[zz])"):
            with self.subTest(game):
                self.assertEqual(sgf_to_chunks.game_records(game), "")

    def test_collection_split_and_variations(self):
        text = "(;RE[B+R]C[a ) in a comment];B[aa](;W[bb])(;W[cc]))\n(;RE[W+1];B[dd])"
        games = sgf_to_chunks.split_games(text)
        self.assertEqual(len(games), 2)
        pos = chunks.parse_chunk_text(sgf_to_chunks.game_records(games[0]))
        self.assertEqual([int(np.argmax(p)) for p in pos.probs], [18 * 19, 17 * 19 + 1])


if __name__ == "__main__":
    unittest.main()
