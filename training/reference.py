# An independent numpy evaluation of a weights text file, computing what the engine computes
# from it: variances turned into 1/sqrt(v + 1e-5), biases folded into the means, direct 3x3
# convolutions with zero padding, heads finished with softmax and (tanh + 1) / 2.
# The tests use it to check the exporter without needing the engine.

import gzip
import numpy as np


def read_weights(path):
    opener = gzip.open if str(path).endswith(".gz") else open
    with opener(path, "rt", encoding="ascii") as f:
        lines = f.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    version = int(lines[0].split()[0])
    if version not in (1, 2):
        raise ValueError("wrong version")
    rows = [np.array(l.split(), dtype=np.float32) for l in lines[1:]]
    k = len(rows)
    if k < 18 or (k - 18) % 8:
        raise ValueError("inconsistent number of lines")
    blocks = (k - 18) // 8
    channels = len(rows[1])
    return version, channels, blocks, rows


def conv3x3(x, w):
    """x [Cin, 19, 19], w [Cout, Cin, 3, 3]; out(y, x) = sum w[r][c] in(y + r - 1, x + c - 1)."""
    cin = x.shape[0]
    pad = np.zeros((cin, 21, 21), np.float64)
    pad[:, 1:20, 1:20] = x
    out = np.zeros((w.shape[0], 19, 19), np.float64)
    for r in range(3):
        for c in range(3):
            patch = pad[:, r:r + 19, c:c + 19].reshape(cin, 361)
            out += (w[:, :, r, c].astype(np.float64) @ patch).reshape(-1, 19, 19)
    return out


class ReferenceNet:
    def __init__(self, path):
        self.version, self.channels, self.blocks, rows = read_weights(path)
        f = self.channels
        tower_lines = 4 + 8 * self.blocks
        self.convs = []
        for i in range(0, tower_lines, 4):
            filters, bias, mean, var = rows[i:i + 4]
            cin = len(filters) // (9 * f)
            self.convs.append((filters.reshape(f, cin, 3, 3), mean - bias,
                               1.0 / np.sqrt(var + np.float32(1e-5))))
        h = rows[tower_lines:]
        self.pol_w = h[0].reshape(2, f)
        self.pol_mean = h[2] - h[1]
        self.pol_scale = 1.0 / np.sqrt(h[3] + np.float32(1e-5))
        self.pol_fc_w = h[4].reshape(362, 722)
        self.pol_fc_b = h[5]
        self.val_w = h[6].reshape(1, f)
        self.val_mean = h[8] - h[7]
        self.val_scale = 1.0 / np.sqrt(h[9] + np.float32(1e-5))
        self.val_fc1_w = h[10].reshape(256, 361)
        self.val_fc1_b = h[11]
        self.val_fc2_w = h[12]
        self.val_fc2_b = h[13]

    @staticmethod
    def _bn(x, mean, scale, residual=None):
        v = (x - mean.reshape(-1, 1, 1)) * scale.reshape(-1, 1, 1)
        if residual is not None:
            v = v + residual
        return np.maximum(v, 0)

    def forward(self, planes):
        """planes: [18, 361] in network orientation. Returns (362 probabilities in network
        order, winrate of the side to move for version 1 files)."""
        x = planes.reshape(18, 19, 19).astype(np.float64)
        w, mean, scale = self.convs[0]
        x = self._bn(conv3x3(x, w), mean, scale)
        for b in range(self.blocks):
            r = x
            w, mean, scale = self.convs[1 + 2 * b]
            y = self._bn(conv3x3(x, w), mean, scale)
            w, mean, scale = self.convs[2 + 2 * b]
            x = self._bn(conv3x3(y, w), mean, scale, r)
        flat = x.reshape(self.channels, 361)
        p = self._bn((self.pol_w @ flat).reshape(2, 19, 19), self.pol_mean, self.pol_scale)
        logits = self.pol_fc_w @ p.reshape(722) + self.pol_fc_b
        e = np.exp(logits - logits.max())
        probs = e / e.sum()
        v = self._bn((self.val_w @ flat).reshape(1, 19, 19), self.val_mean, self.val_scale)
        hidden = np.maximum(self.val_fc1_w @ v.reshape(361) + self.val_fc1_b, 0)
        o = self.val_fc2_w @ hidden + self.val_fc2_b[0]
        return probs, (np.tanh(o) + 1) * 0.5
