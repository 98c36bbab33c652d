# Tests of the fast data path and the new trainer pieces: the packed cache gives the same inputs
# and targets as the chunk records, reply and margin targets, loading a weights file (in
# inference and in training mode), and training from the cache with resuming.

import io
import os
import sys
import tempfile
import unittest
from contextlib import redirect_stderr, redirect_stdout

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import average  # noqa: E402
import chunks  # noqa: E402
import deepen  # noqa: E402
import heldout  # noqa: E402
import model  # noqa: E402
import packed  # noqa: E402
import sgf_to_chunks  # noqa: E402
import train  # noqa: E402


def random_game(rng, length, result):
    board = sgf_to_chunks.Board()
    moves = []
    while len(moves) < length:
        p = None if rng.random() < 0.05 else int(rng.integers(0, 361))
        if board.play(len(moves) % 2, p):
            moves.append(p)
    body = "".join(";%s[%s]" % ("BW"[i % 2], "" if p is None else chr(97 + p % 19) + chr(97 + 18 - p // 19))
                   for i, p in enumerate(moves))
    return "(;SZ[19]RE[%s]%s)" % (result, body)


def games(seed=3, count=6):
    rng = np.random.default_rng(seed)
    results = ["B+R", "W+3.5", "B+12.5", "W+T", "B+0.5", "W+R"]
    return [random_game(rng, int(rng.integers(15, 40)), results[k % len(results)]) for k in range(count)]


class PackedCache(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def test_batches_equal_the_chunk_records(self):
        gs = games() + ["(;SZ[9]RE[B+R];B[aa])"]  # skipped by both conversions
        packed.write_cache(self.dir.name, gs, 1)
        cache = packed.Cache(self.dir.name)
        pos = chunks.parse_chunk_text("".join(sgf_to_chunks.game_records(g) for g in gs))
        self.assertEqual(len(cache), len(pos))
        index = np.arange(len(cache))
        sym = np.random.default_rng(5).integers(0, 8, len(cache))
        x, move, reply, won, margin = packed.batch_arrays(cache, index, sym)
        want_x, want_probs = chunks.apply_symmetry(chunks.input_planes(pos.planes, pos.white),
                                                   pos.probs.astype(np.float32), sym)
        np.testing.assert_array_equal(x, want_x)
        np.testing.assert_array_equal(move, want_probs.argmax(1))
        np.testing.assert_array_equal(won, pos.results)
        # The reply is the next record's move under this record's symmetry; -1 at a game's end.
        ends = np.flatnonzero(cache.ply[1:] == 0).tolist() + [len(cache) - 1]
        self.assertEqual(np.flatnonzero(reply < 0).tolist(), ends)
        inner = np.setdiff1d(index, ends)
        _, nxt_move, _, _, _ = packed.batch_arrays(cache, inner + 1, sym[inner])
        np.testing.assert_array_equal(reply[inner], nxt_move)
        # Margins for the side to move where the result has a number.
        first = np.flatnonzero(cache.ply == 0)
        self.assertTrue(np.isnan(margin[first[0]]))
        self.assertEqual(margin[first[1]], -3.5)  # black to move, white won by 3.5
        self.assertEqual(margin[first[1] + 1], 3.5)

    def test_result_margins(self):
        for re_text, want in (("B+3.5", 3.5), ("W+0.5", -0.5), ("b+12", 12.0), ("B+R", None),
                              ("W+Time", None), ("0", None), ("Void", None)):
            with self.subTest(re_text):
                m = packed.result_margin("(;RE[%s];B[aa])" % re_text)
                if want is None:
                    self.assertTrue(np.isnan(m))
                else:
                    self.assertEqual(m, want)

    def test_margin_blend_moves_only_counted_results(self):
        # Side to move won by 30 points, lost by a half point, lost by resignation (no margin).
        z = torch.tensor([1.0, -1.0, -1.0])
        margin = torch.tensor([30.0, -0.5, float("nan")])
        for share in (0.0, 0.5, 1.0):
            with self.subTest(share=share):
                batch = train.blend_margin({"z": z.clone(), "margin": margin.clone()}, share)
                soft = np.tanh(np.array([30.0, -0.5]) / train.MARGIN_SCALE)
                want = (1 - share) * np.array([1.0, -1.0]) + share * soft
                np.testing.assert_allclose(batch["z"][:2].numpy(), want, rtol=1e-6)
                self.assertEqual(batch["z"][2].item(), -1.0)
                self.assertFalse(torch.isnan(batch["z"]).any())
        for bad in ("-0.1", "1.5"):
            with self.subTest(bad=bad), self.assertRaises(SystemExit), \
                    redirect_stderr(io.StringIO()):
                train.parse_args(["--packed", self.dir.name, "--margin-blend", bad])

    def test_distilled_targets_are_the_teachers_mean_over_symmetries(self):
        packed.write_cache(self.dir.name, games(), 1)
        cache = packed.Cache(self.dir.name)
        index = np.arange(min(len(cache), 48))
        torch.manual_seed(4)
        teacher = model.Net(1, 8).eval()
        # The mean over the eight symmetries, each answer taken back to board points by hand.
        want_p = np.zeros((len(index), 362), np.float32)
        want_v = np.zeros(len(index), np.float32)
        with torch.no_grad():
            for t in range(8):
                x = packed.batch_arrays(cache, index, np.full(len(index), t))[0]
                logits, v = teacher(torch.from_numpy(x).view(-1, 18, 19, 19))
                p = torch.softmax(logits, 1).numpy()
                want_p[:, chunks.SYMMETRY[t]] += p[:, :361] / 8
                want_p[:, 361] += p[:, 361] / 8
                want_v += v.numpy() / 8
        sym = np.random.default_rng(6).integers(0, 8, len(index))
        for share in (1.0, 0.5):
            with self.subTest(share=share):
                batch = train.distill(train.packed_batch(cache, index, sym), teacher, range(8),
                                      share, share)
                # Back from the batch's own symmetries to board points.
                got = np.zeros_like(want_p)
                got[np.arange(len(index))[:, None], chunks.SYMMETRY[sym]] = batch["probs"][:, :361]
                got[:, 361] = batch["probs"][:, 361]
                hard = np.zeros_like(want_p)
                hard[np.arange(len(index)), packed.INVERSE[0, cache.move[index]]] = 1
                np.testing.assert_allclose(got, (1 - share) * hard + share * want_p, atol=1e-6)
                z = cache.won[index].astype(np.float32)
                np.testing.assert_allclose(batch["z"].numpy(), (1 - share) * z + share * want_v,
                                           atol=1e-6)

    def test_missing_cache_is_a_clear_error(self):
        with self.assertRaises(FileNotFoundError) as e:
            packed.Cache(self.dir.name)
        self.assertIn("not a packed cache", str(e.exception))


class WeightsLoading(unittest.TestCase):
    def test_loaded_file_computes_the_exported_network(self):
        torch.manual_seed(2)
        net = model.Net(1, 8)
        for m in net.modules():  # batch norms with non-trivial statistics and scales
            if isinstance(m, torch.nn.BatchNorm2d):
                m.weight.data.uniform_(-1.5, 1.5)
                m.bias.data.uniform_(-0.5, 0.5)
                m.running_mean.uniform_(-0.5, 0.5)
                m.running_var.uniform_(0.5, 2)
        net.eval()
        x = (torch.rand(16, 18, 19, 19) < 0.2).float()
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "w.txt.gz")
            model.export_weights(net, path)
            with torch.no_grad():
                want_p, want_v = net(x)
                plain = model.Net(1, 8)
                model.load_weights(plain, path)
                calibrated = model.Net(1, 8)
                model.load_weights(calibrated, path, calibration=x)
                plain.eval()
                got = [plain(x)]
                calibrated.train()  # batch statistics, yet the same function on that batch
                got.append(calibrated(x))
                calibrated.eval()
                got.append(calibrated(x))
            for p, v in got:
                torch.testing.assert_close(p, want_p, atol=2e-4, rtol=1e-4)
                torch.testing.assert_close(v, want_v, atol=2e-5, rtol=1e-4)
            with self.assertRaises(ValueError):
                model.load_weights(model.Net(2, 8), path)


class PackedTraining(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        gs = games(7, 12)
        packed.write_cache(os.path.join(self.dir.name, "train"), gs[:10], 1)
        packed.write_cache(os.path.join(self.dir.name, "heldout"), gs[10:], 1)

    def tearDown(self):
        self.dir.cleanup()

    def run_train(self, extra):
        argv = ["--packed", self.dir.name, "--blocks", "1", "--channels", "8", "--batch-size", "16",
                "--steps", "12", "--threads", "1", "--workers", "0", "--warmup", "2", "--aux",
                "--report-every", "4", "--eval-every", "6", "--seed", "3"] + extra
        out = io.StringIO()
        with redirect_stdout(out):
            train.main(argv)
        return out.getvalue()

    def test_resumed_run_equals_an_unbroken_one(self):
        d = self.dir.name
        ck, w1, w2 = (os.path.join(d, n) for n in ("ck.pt", "a.txt", "b.txt"))
        out = self.run_train(["--export", w1])
        self.assertRegex(out, r"step 4 .* reply \d+\.\d+  margin \d+\.\d+")
        self.assertEqual(out.count("held-out at step"), 2)
        self.run_train(["--until", "6", "--checkpoint", ck, "--export", w2])
        out = self.run_train(["--checkpoint", ck, "--resume", "--export", w2, "--workers", "1"])
        self.assertIn("resumed from %s at step 6" % ck, out)
        with open(w1) as a, open(w2) as b:
            self.assertEqual(a.read(), b.read())

    def test_training_only_outputs_learn_at_their_own_rate(self):
        d = self.dir.name

        def trained(extra):
            argv = ["--packed", d, "--blocks", "1", "--channels", "8", "--batch-size", "16",
                    "--threads", "1", "--workers", "0", "--warmup", "2", "--aux", "--seed", "3"]
            with redirect_stdout(io.StringIO()):
                return {k: v.clone() for k, v in train.main(argv + extra).named_parameters()}

        start = trained(["--steps", "0"])
        plain = trained(["--steps", "1"])
        fast = trained(["--steps", "1", "--aux-lr-scale", "10"])
        for name in start:
            moved, moved_fast = plain[name] - start[name], fast[name] - start[name]
            if name.split(".")[0] in ("reply", "reply_fc", "margin_fc"):
                # The first step is the rate times the gradient, and the gradient is the same.
                torch.testing.assert_close(moved_fast, 10 * moved, rtol=1e-4, atol=1e-7)
                self.assertGreater(moved.abs().max().item(), 0, name)
            else:
                self.assertTrue(torch.equal(moved_fast, moved), name)
        # A checkpoint resumes under another scale (the optimiser's groups split or join), and
        # under the same scale the resumed run equals an unbroken one.
        ck, w1, w2 = (os.path.join(d, n) for n in ("ck.pt", "a.txt", "b.txt"))
        self.run_train(["--aux-lr-scale", "3", "--export", w1])
        self.run_train(["--until", "4", "--checkpoint", ck])
        self.run_train(["--until", "8", "--aux-lr-scale", "3", "--checkpoint", ck, "--resume"])
        self.run_train(["--until", "10", "--checkpoint", ck, "--resume"])
        out = self.run_train(["--aux-lr-scale", "3", "--checkpoint", ck, "--resume",
                              "--export", w2])
        self.assertIn("resumed from %s at step 10" % ck, out)
        # The optimiser's saved hyperparameters must not bring back the checkpoint's scale.
        net = model.Net(1, 8, aux=True)
        opt = torch.optim.SGD(train.param_groups(net, list(net.parameters()), 5), lr=0.1)
        train.load_optimizer(opt, torch.load(ck)["optimizer"])
        self.assertEqual([g["lr_scale"] for g in opt.param_groups], [1.0, 5])
        self.run_train(["--until", "4", "--aux-lr-scale", "3", "--checkpoint", ck])
        self.run_train(["--aux-lr-scale", "3", "--checkpoint", ck, "--resume", "--export", w2])
        with open(w1) as a, open(w2) as b:
            self.assertEqual(a.read(), b.read())

    def test_ranks_share_each_batch_and_resume_like_an_unbroken_run(self):
        d = self.dir.name
        ck, w1, w2 = (os.path.join(d, n) for n in ("ck.pt", "a.txt", "b.txt"))
        out = self.run_train(["--ranks", "2", "--steps", "8", "--export", w1])
        self.assertIn("2 ranks of 8 positions a batch", out)
        self.assertRegex(out, r"step 8 .* reply \d+\.\d+  margin \d+\.\d+")
        self.assertEqual(out.count("held-out at step"), 2)
        self.run_train(["--ranks", "2", "--steps", "8", "--until", "5", "--checkpoint", ck, "--export", w2])
        out = self.run_train(["--ranks", "2", "--steps", "8", "--checkpoint", ck, "--resume", "--export", w2])
        self.assertIn("resumed from %s at step 5" % ck, out)
        with open(w1) as a, open(w2) as b:
            self.assertEqual(a.read(), b.read())
        with self.assertRaises(SystemExit):
            self.run_train(["--ranks", "3"])  # 16 positions do not share out over 3

    def test_ranks_share_the_held_out_evaluation_and_agree_with_one(self):
        # Rank 0 alone recalibrates; the other rank must evaluate with its statistics too.
        whole = self.run_train(["--ranks", "2", "--steps", "6", "--recalibrate", "2"])
        shared = self.run_train(["--ranks", "2", "--steps", "6", "--recalibrate", "2", "--eval-batch", "5"])
        lines = [[l for l in out.splitlines() if l.startswith("held-out")] for out in (whole, shared)]
        self.assertEqual(len(lines[0]), 2)
        self.assertNotEqual(lines[0][0].split(":")[1], lines[0][1].split(":")[1])
        self.assertEqual(lines[0], lines[1])

    def test_held_out_subset_is_the_same_for_every_seed_and_for_heldout_py(self):
        d = self.dir.name
        size = len(packed.Cache(os.path.join(d, "heldout")))
        count = size // 2
        figures = []
        for seed in ("3", "5"):
            w = os.path.join(d, "w%s.txt" % seed)
            out = self.run_train(["--seed", seed, "--eval-positions", str(count), "--export", w])
            last = [l for l in out.splitlines() if l.startswith("held-out at step 12")]
            self.assertIn("(%d evaluated)" % count, out)
            rerun = io.StringIO()
            with redirect_stdout(rerun):
                heldout.main(["--positions", str(count), "--threads", "1", os.path.join(d, "heldout"), w])
            figures.append((last[0].split(": ", 1)[1], rerun.getvalue().split(": ", 1)[1]))
        for trainer, alone in figures:
            self.assertEqual(alone, "%s  (%d positions)\n" % (trainer, count))
        self.assertNotEqual(figures[0][0], figures[1][0])  # two networks, the same positions

    def test_bands_and_counted_split_every_position_and_add_up_to_the_whole(self):
        d = self.dir.name
        w = os.path.join(d, "w.txt")
        self.run_train(["--export", w])

        def figures(line):
            n = int(line.split("(")[1].split()[0])
            named = {}
            for key in ("policy top-1 ", "policy loss ", "value MSE "):
                if key in line:
                    named[key.strip()] = float(line.split(key)[1].split()[0].rstrip("%"))
            return n, named

        for flag, keys in (("--bands", ("policy top-1", "policy loss", "value MSE")),
                           ("--counted", ("value MSE",))):
            with self.subTest(flag=flag):
                out = io.StringIO()
                with redirect_stdout(out):
                    heldout.main(["--threads", "1", flag, os.path.join(d, "heldout"), w])
                lines = out.getvalue().splitlines()
                total, whole = figures(lines[0])
                parts = [figures(l) for l in lines[1:]]
                self.assertTrue(parts)
                self.assertEqual(sum(n for n, _ in parts), total)
                for key in keys:
                    # Printed to two or four decimals, so the weighted mean matches to rounding.
                    mean = sum(n * f[key] for n, f in parts) / total
                    delta = 1e-2 if key == "policy top-1" else 1e-3
                    self.assertAlmostEqual(mean, whole[key], delta=delta)

    def test_recalibrated_statistics_are_plain_means_and_reach_the_export(self):
        d = self.dir.name
        ck, w1, w2 = (os.path.join(d, n) for n in ("ck.pt", "a.txt", "b.txt"))
        self.run_train(["--checkpoint", ck, "--export", w1])
        # No steps from the checkpoint: only the statistics change, to the mean of the batches.
        out = self.run_train(["--init-from", ck, "--steps", "0", "--recalibrate", "3", "--export", w2])
        self.assertIn("batch-norm statistics recomputed over 3 batches", out)
        self.assertIn("held-out after recalibration", out)
        net = model.Net(1, 8)
        stream = train.packed_loader(os.path.join(d, "train"), 16, 3, 0, 0)
        batches = [next(stream)["x"] for _ in range(3)]
        train.recalibrate_batchnorm(net, iter([{"x": x} for x in batches]), 3)
        # The input convolution's statistics: the mean of its outputs over the three batches.
        with torch.no_grad():
            want = net.input.conv(torch.cat(batches)).mean((0, 2, 3))
        torch.testing.assert_close(net.input.bn.running_mean, want, atol=1e-5, rtol=1e-4)
        with open(w1) as a, open(w2) as b:
            self.assertNotEqual(a.read(), b.read())

    def test_keep_better_exports_the_statistics_with_the_lower_held_out_loss(self):
        d = self.dir.name
        ck, bad, good, w, w_running = (os.path.join(d, n) for n in ("ck.pt", "bad.pt", "good.pt", "w.txt", "r.txt"))
        self.run_train(["--checkpoint", ck])
        state = torch.load(ck)
        # Statistics far off the data: the recomputed means must win.
        for key in state["model"]:
            if key.endswith("running_var"):
                state["model"][key] = state["model"][key] * 100
        torch.save(state, bad)
        # Statistics of the held-out positions themselves: one training batch cannot beat them.
        net = model.Net(1, 8, aux=True)
        net.load_state_dict(torch.load(ck)["model"])
        train.recalibrate_batchnorm(net, train.packed_loader(os.path.join(d, "heldout"), 16, 3, 0, 0), 4)
        state["model"] = net.state_dict()
        torch.save(state, good)
        for start, kept in ((bad, False), (good, True)):
            out = self.run_train(["--init-from", start, "--steps", "0", "--recalibrate", "1",
                                  "--keep-better", "--export", w])
            loss = [float(l.split("policy loss ")[1].split()[0]) + float(l.split("value MSE ")[1])
                    for l in out.splitlines() if l.startswith("held-out")]
            self.assertEqual(len(loss), 2)
            self.assertEqual(loss[0] < loss[1], kept)
            self.assertEqual("kept the running batch-norm averages" in out, kept)
            self.run_train(["--init-from", start, "--steps", "0", "--export", w_running])
            with open(w) as a, open(w_running) as b:
                self.assertEqual(a.read() == b.read(), kept)
        err = io.StringIO()
        with redirect_stderr(err), self.assertRaises(SystemExit):
            train.parse_args(["--packed", d, "--keep-better"])
        self.assertIn("--keep-better needs --recalibrate", err.getvalue())

    def test_averaged_checkpoints_train_on_and_other_shapes_are_refused(self):
        d = self.dir.name
        a, b, wide, mean, w = (os.path.join(d, n) for n in ("a.pt", "b.pt", "w.pt", "m.pt", "m.txt"))
        self.run_train(["--checkpoint", a])
        self.run_train(["--checkpoint", b, "--seed", "4", "--steps", "8"])
        with redirect_stdout(io.StringIO()):
            average.main([mean, a, b])
        got, sa, sb = (torch.load(p)["model"] for p in (mean, a, b))
        for key, t in got.items():
            want = (sa[key] + sb[key]) / 2 if t.is_floating_point() else sa[key]
            torch.testing.assert_close(t, want.to(t.dtype))
        self.assertEqual(torch.load(mean)["step"], 12)
        out = self.run_train(["--init-from", mean, "--steps", "0", "--recalibrate", "2", "--export", w])
        self.assertIn("started from the weights of %s (step 12)" % mean, out)
        self.assertIn("held-out after recalibration", out)
        self.assertTrue(os.path.getsize(w) > 0)
        self.run_train(["--checkpoint", wide, "--channels", "16", "--steps", "1"])
        with redirect_stdout(io.StringIO()), self.assertRaises(SystemExit) as e:
            average.main([mean, a, wide])
        self.assertIn("checkpoints differ in channels: 8 against 16", str(e.exception))
        self.assertEqual(torch.load(mean)["channels"], 8)  # the earlier mean stands

    def test_grown_network_starts_as_the_old_one_and_trains_on(self):
        d = self.dir.name
        small, deep = os.path.join(d, "s.pt"), os.path.join(d, "d.pt")
        self.run_train(["--checkpoint", small, "--blocks", "2", "--steps", "4"])
        state = torch.load(small)
        # Trained statistics and a trained ownership output, so that nothing matches by chance.
        torch.manual_seed(1)
        owned = model.Net(2, 8, aux=True, ownership=True)
        owned.load_state_dict(state["model"], strict=False)
        for m in owned.modules():
            if isinstance(m, torch.nn.BatchNorm2d):
                m.running_mean.uniform_(-0.5, 0.5)
                m.running_var.uniform_(0.5, 2.0)
        owned_state = dict(state, model=owned.state_dict(), ownership=True)
        self.assertEqual(deepen.old_block_places(2, 5), [0, 2])
        x = (torch.rand(6, 18, 19, 19) < 0.3).float()
        for blocks, channels in ((5, 8), (2, 12), (3, 12)):
            grown = deepen.deepen(owned_state, blocks, channels=channels)
            self.assertEqual((grown["blocks"], grown["channels"]), (blocks, channels))
            net = model.Net(blocks, channels, aux=True, ownership=True)
            net.load_state_dict(grown["model"])
            for training in (False, True):
                with torch.no_grad():
                    want = owned.train(training)(x, with_aux=True, with_owner=True)
                    got = net.train(training)(x, with_aux=True, with_owner=True)
                for a, b in zip(want, got):
                    torch.testing.assert_close(a, b, msg="%dx%d" % (blocks, channels))
            if channels > 8:
                # The new channels must be able to learn: after one step (new blocks pass their
                # gradient on only from then) every weight and scale that touches them has one.
                opt = torch.optim.SGD(net.parameters(), lr=0.1)
                for _ in range(2):
                    opt.zero_grad()
                    sum(o.square().mean() for o in net.train()(x, with_aux=True, with_owner=True)).backward()
                    opt.step()
                for name, w in net.named_parameters():
                    if w.dim() > 1 and w.shape[1] == channels:
                        self.assertGreater(float(w.grad[:, 8:].abs().sum()), 0, name)
                    elif name.endswith("bn.weight") and w.shape[0] == channels:
                        self.assertGreater(float(w.grad[8:].abs().sum()), 0, name)
        with redirect_stdout(io.StringIO()):
            deepen.main([deep, small, "--blocks", "3", "--channels", "12"])
        w = os.path.join(d, "w.txt")
        out = self.run_train(["--init-from", deep, "--blocks", "3", "--channels", "12", "--steps", "2",
                              "--export", w])
        self.assertIn("started from the weights of %s" % deep, out)
        self.assertEqual(model.read_weights(w)[1:], (3, 12))
        for args, message in ((["--blocks", "2"], "the checkpoint has 3 blocks, more than 2"),
                              (["--channels", "8"], "the checkpoint has 12 channels, more than 8")):
            with redirect_stdout(io.StringIO()), self.assertRaises(SystemExit) as e:
                deepen.main([os.path.join(d, "x.pt"), deep] + args)
            self.assertIn(message, str(e.exception))

    def test_distilling_from_a_teacher_and_its_errors(self):
        path = os.path.join(self.dir.name, "w.txt")
        model.export_weights(model.Net(1, 8), path)
        out = self.run_train(["--teacher", path, "--teacher-symmetries", "2", "--steps", "4"])
        self.assertIn("distilling from %s over 2 symmetries" % path, out)
        self.assertRegex(out, r"held-out at step 4: policy top-1")
        for extra, message in ((["--teacher", path + ".missing"], "cannot load the teacher"),
                               (["--teacher", path, "--teacher-symmetries", "9"], "between 1 and 8"),
                               (["--teacher", path, "--distill-value", "2"], "between 0 and 1")):
            with self.subTest(extra=extra), self.assertRaises(SystemExit) as e, \
                    redirect_stderr(io.StringIO()) as err:
                self.run_train(extra)
            self.assertIn(message, str(e.exception) + err.getvalue())

    def test_start_from_a_weights_file(self):
        path = os.path.join(self.dir.name, "w.txt")
        model.export_weights(model.Net(1, 8), path)
        out = self.run_train(["--init-weights", path, "--steps", "2"])
        self.assertIn("started from the weights file", out)
        # With no steps the file becomes a checkpoint that computes what the file does.
        ck = os.path.join(self.dir.name, "w.pt")
        self.run_train(["--init-weights", path, "--steps", "0", "--checkpoint", ck])
        from_file, from_checkpoint = model.Net(1, 8).eval(), model.Net(1, 8).eval()
        model.load_weights(from_file, path)
        from_checkpoint.load_state_dict(torch.load(ck)["model"], strict=False)
        x = (torch.rand(4, 18, 19, 19) < 0.3).float()
        with torch.no_grad():
            for a, b in zip(from_file(x), from_checkpoint(x)):
                torch.testing.assert_close(a, b, atol=1e-4, rtol=1e-4)
        with self.assertRaises(SystemExit) as e:
            self.run_train(["--init-weights", path, "--channels", "16"])
        self.assertIn("holds a 1x8 network", str(e.exception))


if __name__ == "__main__":
    unittest.main()
