# Training chunk files as the engine writes them: gzip text, 19 lines per position
# (16 stone planes in hex, side to move, 362 move probabilities, result).
# Reads them into compact numpy arrays and rebuilds the engine's 18 input planes.

import gzip
import numpy as np

NUM_POINTS = 361
NUM_MOVES = 362
STONE_PLANES = 16
INPUT_PLANES = 18
LINES_PER_POSITION = 19
PACKED_BYTES = 46  # 361 bits rounded up to whole bytes


class ChunkError(ValueError):
    """A chunk file that does not hold well-formed training records."""


def symmetry_table():
    """8 x 361 table: entry [s][i] is the board point that network point i reads under symmetry s."""
    table = np.zeros((8, NUM_POINTS), dtype=np.int64)
    for s in range(8):
        for i in range(NUM_POINTS):
            r, c = divmod(i, 19)
            t = s
            if t >= 4:
                r, c = c, r
                t -= 4
            if t in (1, 3):
                r = 18 - r
            if t in (2, 3):
                c = 18 - c
            table[s, i] = r * 19 + c
    return table


SYMMETRY = symmetry_table()


def decode_plane(text):
    """One hex plane line (90 hex digits plus a final 0/1 digit) into 361 bits, point 0 first."""
    if len(text) != 91:
        raise ChunkError("plane line has %d characters, expected 91" % len(text))
    last = text[90]
    if last not in "01":
        raise ChunkError("plane line ends in %r, expected 0 or 1" % last)
    try:
        head = np.frombuffer(bytes.fromhex(text[:90]), dtype=np.uint8)
    except ValueError:
        raise ChunkError("plane line is not hexadecimal: %r" % text[:20]) from None
    bits = np.empty(NUM_POINTS, dtype=np.uint8)
    bits[:360] = np.unpackbits(head)
    bits[360] = 1 if last == "1" else 0
    return bits


def encode_plane(bits):
    """361 bits (point 0 first) into the 91-character line the engine writes."""
    bits = np.asarray(bits, dtype=np.uint8)
    head = np.packbits(bits[:360]).tobytes().hex()
    return head + ("1" if bits[360] else "0")


def format_prob(p):
    """A probability as a C++ stream writes a float by default (%g, six significant digits)."""
    return "%g" % p


def encode_position(stone_planes, white_to_move, probs, won):
    """The 19 lines of one record. stone_planes: 16 x 361 bits; won: side to move won."""
    lines = [encode_plane(stone_planes[p]) for p in range(STONE_PLANES)]
    lines.append("1" if white_to_move else "0")
    lines.append(" ".join(format_prob(p) for p in probs))
    lines.append("1" if won else "-1")
    return "\n".join(lines) + "\n"


class Positions:
    """A set of positions held compactly: packed stone bits, side to move, targets, results."""

    def __init__(self, planes, white, probs, results):
        self.planes = planes  # uint8 [N, 16, 46], bits packed big-endian, point 0 first
        self.white = white  # uint8 [N], 1 when white is to move
        self.probs = probs  # float16 [N, 362]
        self.results = results  # int8 [N], +1 side to move won, -1 lost

    def __len__(self):
        return len(self.white)

    @staticmethod
    def concat(parts):
        parts = [p for p in parts if len(p)]
        if not parts:
            return Positions.empty()
        return Positions(np.concatenate([p.planes for p in parts]),
                         np.concatenate([p.white for p in parts]),
                         np.concatenate([p.probs for p in parts]),
                         np.concatenate([p.results for p in parts]))

    @staticmethod
    def empty():
        return Positions(np.zeros((0, STONE_PLANES, PACKED_BYTES), np.uint8), np.zeros(0, np.uint8),
                         np.zeros((0, NUM_MOVES), np.float16), np.zeros(0, np.int8))

    def subset(self, index):
        return Positions(self.planes[index], self.white[index], self.probs[index], self.results[index])

    def save(self, path):
        np.savez(path, planes=self.planes, white=self.white, probs=self.probs, results=self.results)

    @staticmethod
    def load(path):
        with np.load(path) as z:
            return Positions(z["planes"], z["white"], z["probs"], z["results"])


def parse_chunk_text(text, source="<chunk>", keep=1.0, seed=0):
    """Parses the text of one chunk file into Positions. Raises ChunkError on malformed records.
    With keep below 1, only a random share of the records (drawn from seed) is parsed and kept:
    positions of one game are alike, so a sample of many games beats all positions of few."""
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    if len(lines) % LINES_PER_POSITION:
        raise ChunkError("%s: %d lines is not a multiple of %d" % (source, len(lines), LINES_PER_POSITION))
    total = len(lines) // LINES_PER_POSITION
    chosen = range(total)
    if keep < 1.0:
        draw = np.random.default_rng(seed).random(total)
        chosen = np.flatnonzero(draw < keep)
    n = len(chosen)
    planes = np.zeros((n, STONE_PLANES, PACKED_BYTES), np.uint8)
    white = np.zeros(n, np.uint8)
    probs = np.zeros((n, NUM_MOVES), np.float16)
    results = np.zeros(n, np.int8)
    for k, at in enumerate(chosen):
        rec = [l.rstrip("\r") for l in lines[at * LINES_PER_POSITION:(at + 1) * LINES_PER_POSITION]]
        where = "%s: position %d" % (source, at)
        try:
            for p in range(STONE_PLANES):
                planes[k, p] = np.packbits(decode_plane(rec[p]))
        except ChunkError as e:
            raise ChunkError("%s: %s" % (where, e)) from None
        if rec[16] not in ("0", "1"):
            raise ChunkError("%s: side to move %r, expected 0 or 1" % (where, rec[16]))
        white[k] = rec[16] == "1"
        fields = rec[17].split()
        if len(fields) != NUM_MOVES:
            raise ChunkError("%s: %d probabilities, expected %d" % (where, len(fields), NUM_MOVES))
        try:
            values = np.array(fields, dtype=np.float32)
        except ValueError:
            raise ChunkError("%s: probability line does not parse" % where) from None
        if not np.all(np.isfinite(values)) or np.any(values < 0) or values.sum() <= 0:
            raise ChunkError("%s: probabilities must be finite, non-negative and not all zero" % where)
        probs[k] = values / values.sum()
        if rec[18] not in ("1", "-1"):
            raise ChunkError("%s: result %r, expected 1 or -1" % (where, rec[18]))
        results[k] = 1 if rec[18] == "1" else -1
    return Positions(planes, white, probs, results)


def read_chunk(path, keep=1.0, seed=0):
    try:
        with gzip.open(path, "rt", encoding="ascii", newline="") as f:
            text = f.read()
    except (OSError, EOFError, UnicodeDecodeError) as e:
        raise ChunkError("%s: cannot read: %s" % (path, e)) from None
    return parse_chunk_text(text, str(path), keep, seed)


def input_planes(planes, white):
    """Packed stone planes [N, 16, 46] and side to move [N] into float inputs [N, 18, 361]
    in board orientation, as the engine expands them under symmetry 0."""
    n = len(white)
    bits = np.unpackbits(planes, axis=2)[:, :, :NUM_POINTS]
    out = np.zeros((n, INPUT_PLANES, NUM_POINTS), np.float32)
    out[:, :STONE_PLANES] = bits
    out[:, 16] = (white == 0)[:, None]
    out[:, 17] = (white == 1)[:, None]
    return out


def apply_symmetry(inputs, probs, sym):
    """Turns board-oriented inputs [N, C, 361] and targets [N, 362] into network orientation for
    per-position symmetries sym [N]: network point i reads board point SYMMETRY[s][i]."""
    index = SYMMETRY[sym]  # [N, 361]
    inputs = np.take_along_axis(inputs, index[:, None, :], axis=2)
    moves = np.concatenate([index, np.full((len(sym), 1), NUM_POINTS)], axis=1)
    probs = np.take_along_axis(probs, moves, axis=1)
    return inputs, probs
