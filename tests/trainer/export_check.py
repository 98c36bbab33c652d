#!/usr/bin/python3
# End-to-end check of the training pipeline: the engine converts SGF games into chunks
# (dump_supervised), the records must equal the trainer's own conversion, a tiny network is
# trained on them and exported, and the engine's heatmap of that network must match PyTorch's
# priors and winrate on the same positions under several symmetries.
# Usage: export_check.py RAVELIN_BINARY WORK_DIR   (exit 77: skipped, the engine lacks a command)

import gzip
import os
import queue
import subprocess
import sys
import threading

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "training"))

try:
    import torch
except ImportError:
    print("skipped: torch is not installed (scripts/bootstrap.sh --trainer installs it)")
    sys.exit(77)

import chunks  # noqa: E402
import model  # noqa: E402
import sgf_to_chunks  # noqa: E402
import train  # noqa: E402

COLUMNS = "ABCDEFGHJKLMNOPQRST"
SKIP = 77


class Skip(Exception):
    pass


def random_games(rng, count):
    """Random legal games as (SGF text, moves as points or None for pass)."""
    games = []
    for g in range(count):
        board = sgf_to_chunks.Board()
        moves = []
        colour = 0
        length = int(rng.integers(30, 70))
        while len(moves) < length:
            if len(moves) == 12 and g == 1:
                p = None
            else:
                p = int(rng.integers(0, 361))
                if not board.play(colour, p):
                    continue
            if p is None:
                board.play(colour, None)
            moves.append(p)
            colour = 1 - colour
        result = "B+R" if g % 2 == 0 else "W+3.5"
        body = "".join(";%s[%s]" % ("BW"[i % 2], "" if p is None else chr(97 + p % 19) + chr(97 + 18 - p // 19))
                       for i, p in enumerate(moves))
        games.append(("(;GM[1]SZ[19]KM[7.5]RE[%s]%s)" % (result, body), moves))
    return games


def gtp_vertex(p):
    return "pass" if p is None else "%s%d" % (COLUMNS[p % 19], p // 19 + 1)


class Engine:
    def __init__(self, binary, weights, cwd):
        self.proc = subprocess.Popen([binary, "-g", "--noponder", "-t", "1", "-w", weights], cwd=cwd,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True, bufsize=1)
        self.err = queue.Queue()
        threading.Thread(target=self._drain, daemon=True).start()

    def _drain(self):
        for line in self.proc.stderr:
            self.err.put(line.rstrip("\n"))
        self.err.put(None)

    def send(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        lines = []
        while True:
            line = self.proc.stdout.readline()
            if line == "":
                raise RuntimeError("engine ended while answering %r (exit %s)" % (command, self.proc.poll()))
            line = line.rstrip("\n")
            if not lines and not line.startswith(("=", "?")):
                continue  # plain output before the reply, such as dump_supervised's totals
            if line == "" and lines:
                break
            if line:
                lines.append(line)
        return lines[0].startswith("="), "\n".join(lines)[1:].strip()

    def diagnostics_until(self, prefix, timeout=60):
        """Diagnostic lines up to and including the first that starts with prefix."""
        got = []
        while True:
            line = self.err.get(timeout=timeout)
            if line is None:
                raise RuntimeError("engine closed its diagnostics")
            got.append(line)
            if line.startswith(prefix):
                return got

    def close(self):
        try:
            self.proc.stdin.write("quit\n")
            self.proc.stdin.flush()
            self.proc.wait(timeout=30)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait()


def require(engine, command, what):
    ok, text = engine.send(command)
    if not ok and "unknown command" in text:
        raise Skip("the engine does not have %s yet" % what)
    if not ok:
        raise AssertionError("%r failed: %s" % (command, text))
    return text


def records_of(text):
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return ["\n".join(lines[i:i + 19]) for i in range(0, len(lines), 19)]


def heatmap(engine, symmetry):
    require(engine, "heatmap %d" % symmetry, "heatmap")
    lines = engine.diagnostics_until("winrate:")
    rows = [[int(v) for v in l.split()] for l in lines[-21:-2]]
    if len(rows) != 19 or any(len(r) != 19 for r in rows) or not lines[-2].startswith("pass: "):
        raise AssertionError("heatmap output not understood:\n" + "\n".join(lines[-21:]))
    fields = np.zeros(362, np.int64)
    for k, row in enumerate(rows):  # the first line is row 18
        y = 18 - k
        fields[y * 19:(y + 1) * 19] = row
    fields[361] = int(lines[-2].split()[1])
    return fields, float(lines[-1].split()[1])


def main():
    binary, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    os.makedirs(work, exist_ok=True)
    torch.manual_seed(3)
    torch.set_num_threads(2)
    rng = np.random.default_rng(17)
    games = random_games(rng, 5)
    # File names go through GTP, which lower-cases its lines: keep them relative and lower case.
    with open(os.path.join(work, "games.sgf"), "w") as f:
        f.write("\n\n".join(g for g, _ in games) + "\n")
    for old in os.listdir(work):
        if old.startswith("sup.") and old.endswith(".gz"):
            os.remove(os.path.join(work, old))
    model.export_weights(model.Net(1, 8).eval(), os.path.join(work, "init.txt"))

    ours = [r for g, _ in games for r in records_of(sgf_to_chunks.game_records(g))]
    engine = Engine(binary, "init.txt", work)
    try:
        ok, text = engine.send("dump_supervised games.sgf sup")
    finally:
        engine.close()
    if not ok and "unknown command" in text:
        # Until the engine converts SGF itself, train on the trainer's own conversion.
        print("dump_supervised: not in this engine yet; training on the trainer's conversion")
        with gzip.open(os.path.join(work, "sup.0.gz"), "wt") as f:
            f.write("".join(r + "\n" for r in ours))
    elif not ok:
        raise AssertionError("dump_supervised failed: %s" % text)
    else:
        with gzip.open(os.path.join(work, "sup.0.gz"), "rt") as f:
            engine_records = records_of(f.read())
        if sorted(engine_records) != sorted(ours):
            missing = sorted(set(ours) - set(engine_records))
            extra = sorted(set(engine_records) - set(ours))
            raise AssertionError("engine records differ from the trainer's conversion: %d vs %d records;\n"
                                 "first expected only:\n%s\nfirst from the engine only:\n%s"
                                 % (len(ours), len(engine_records), missing[:1], extra[:1]))
        print("dump_supervised: %d records, equal to the trainer's conversion" % len(engine_records))

    net = train.main(["--chunks", os.path.join(work, "sup.*.gz"), "--heldout-chunks", "0",
                      "--blocks", "1", "--channels", "8", "--steps", "20", "--batch-size", "32",
                      "--lr", "0.1", "--warmup", "5", "--threads", "2", "--workers", "1",
                      "--report-every", "10"])
    net.eval()
    # The heatmap shows priors in steps of 0.001, so a barely trained network's near-uniform
    # priors would say little, and on random games its value head learns a constant: sharpen
    # the policy and open the value head's units before export so every digit counts.
    by_game = [chunks.parse_chunk_text(sgf_to_chunks.game_records(g)) for g, _ in games]
    with torch.no_grad():
        every = chunks.Positions.concat(by_game)
        x = torch.from_numpy(chunks.input_planes(every.planes, every.white)).view(-1, 18, 19, 19)
        trunk = net.tower(torch.relu(net.input(x)))
        # A value convolution that training drove below zero everywhere leaves the value the same
        # for every position, and the spread below would then blow rounding noise up: centre its
        # outputs at 1, inside the ReLU's open range.
        net.value.bn.bias.add_(1.0 - float(net.value(trunk).mean()))
        net.value_fc1.bias.add_(0.5)
        # Logits with a spread of 3 within each position make the first choices stand out.
        logits = net.policy_fc(torch.relu(net.policy(trunk)).flatten(1))
        spread = 3.0 / (logits - logits.mean(1, keepdim=True)).std()
        net.policy_fc.weight.mul_(spread)
        net.policy_fc.bias.mul_(spread)
        # Spread the value output over the positions: standard deviation 1, mean 0.
        hidden = torch.relu(net.value_fc1(torch.relu(net.value(trunk)).flatten(1)))
        out = net.value_fc2(hidden).squeeze(1)
        # At most a thousandfold, so float rounding stays far below the winrate tolerance.
        spread = max(float(out.std()), 1e-3)
        net.value_fc2.weight.div_(spread)
        net.value_fc2.bias.copy_((net.value_fc2.bias - out.mean()) / spread)
    model.export_weights(net, os.path.join(work, "trained.txt"))

    cases = [(0, 0, 0), (0, 9, 3), (1, 13, 5), (1, 20, 6), (2, 25, 1), (3, 29, 7), (4, 17, 2), (4, 5, 4)]
    engine = Engine(binary, "trained.txt", work)
    worst_value = top_prior = 0.0
    exact = compared = 0
    winrates = []
    try:
        for g, k, s in cases:
            require(engine, "clear_board", "clear_board")
            for i, p in enumerate(games[g][1][:k]):
                require(engine, "play %s %s" % ("bw"[i % 2], gtp_vertex(p)), "play")
            fields, winrate = heatmap(engine, s)
            pos = by_game[g].subset(np.array([k]))
            x = chunks.input_planes(pos.planes, pos.white)
            occupied = (x[0, 0] + x[0, 8]) > 0
            xs, _ = chunks.apply_symmetry(x, np.zeros((1, 362), np.float32), np.array([s]))
            with torch.no_grad():
                logits, v = net(torch.from_numpy(xs).view(1, 18, 19, 19))
            p_net = torch.softmax(logits.double(), 1)[0].numpy()
            p_board = np.zeros(362)
            p_board[chunks.SYMMETRY[s]] = p_net[:361]
            p_board[361] = p_net[361]
            expected = 1000 * p_board
            check = np.append(~occupied, True)
            low = np.floor(expected - 1.0)
            high = np.floor(expected + 1.0)
            bad = check & ((fields < low) | (fields > high))
            if bad.any():
                i = int(np.flatnonzero(bad)[0])
                raise AssertionError("game %d move %d symmetry %d: point %d prior %d/1000 in the engine, "
                                     "%.4f/1000 in PyTorch" % (g, k, s, i, fields[i], expected[i]))
            if np.any(fields[:361][occupied] != 0):
                raise AssertionError("occupied points must show 0")
            exact += int(np.sum(fields[check] == np.floor(expected[check])))
            compared += int(np.sum(check))
            w_torch = (float(v[0]) + 1) / 2
            winrates.append(winrate)
            top_prior = max(top_prior, float(p_board.max()))
            worst_value = max(worst_value, abs(winrate - w_torch))
            if abs(winrate - w_torch) > 1e-3:
                raise AssertionError("game %d move %d symmetry %d: winrate %.6f in the engine, %.6f in PyTorch"
                                     % (g, k, s, winrate, w_torch))
    finally:
        engine.close()
    print("heatmap agrees with PyTorch on %d positions: %d of %d prior fields equal PyTorch's "
          "thousandths, the rest one off (largest prior %.3f); winrates within %.6f (range %.3f to %.3f)"
          % (len(cases), exact, compared, top_prior, worst_value, min(winrates), max(winrates)))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Skip as e:
        print("skipped: %s" % e)
        sys.exit(SKIP)
