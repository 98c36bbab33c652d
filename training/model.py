# The residual policy/value network in PyTorch, shaped like the engine's weights file,
# and the export to the weights text format (version 1) with batch norm folded in.

import ctypes
import gzip

import torch
import torch.nn as nn
import torch.nn.functional as F

BN_EPS = 1e-5  # the epsilon the engine adds to every variance


def set_threads(n):
    """Limits both of the thread pools the CPU build computes with to n threads. Debian's torch
    runs its convolutions through OpenBLAS, whose pool torch.set_num_threads leaves at one thread
    a core; with several ranks a process those threads spin against each other. Returns the
    path of the OpenBLAS library limited, or None where torch uses another BLAS."""
    torch.set_num_threads(n)
    try:
        with open("/proc/self/maps") as maps:
            paths = {line.split()[-1] for line in maps if "openblas" in line and "/" in line}
    except OSError:
        return None
    for path in sorted(paths):
        try:
            lib = ctypes.CDLL(path)
            lib.openblas_set_num_threads(ctypes.c_int(n))
            return path
        except (OSError, AttributeError):
            continue
    return None


class ConvBN(nn.Module):
    """3x3 or 1x1 convolution without bias followed by batch norm with scale and shift."""

    def __init__(self, cin, cout, k):
        super().__init__()
        self.conv = nn.Conv2d(cin, cout, k, padding=k // 2, bias=False)
        self.bn = nn.BatchNorm2d(cout, eps=BN_EPS)

    def forward(self, x):
        return self.bn(self.conv(x))


class Block(nn.Module):
    def __init__(self, channels):
        super().__init__()
        self.a = ConvBN(channels, channels, 3)
        self.b = ConvBN(channels, channels, 3)

    def forward(self, x):
        y = F.relu(self.a(x))
        return F.relu(self.b(y) + x)


class Net(nn.Module):
    def __init__(self, blocks, channels, aux=False, ownership=False, value_dropout=0.0,
                 value_trunk_grad=1.0):
        super().__init__()
        self.blocks_count = blocks
        self.channels = channels
        # Two ways to make the games' results harder to learn by heart, both for training only and
        # absent from the export: dropout on the value head's hidden layer, and only a share of
        # the value head's gradient let into the trunk (the head itself takes all of it), so that
        # the trunk is shaped more by the policy and ownership.
        self.value_dropout = value_dropout
        self.value_trunk_grad = value_trunk_grad
        self.input = ConvBN(18, channels, 3)
        self.tower = nn.Sequential(*[Block(channels) for _ in range(blocks)])
        self.policy = ConvBN(channels, 2, 1)
        self.policy_fc = nn.Linear(2 * 361, 362)
        self.value = ConvBN(channels, 1, 1)
        self.value_fc1 = nn.Linear(361, 256)
        self.value_fc2 = nn.Linear(256, 1)
        self.aux = aux
        if aux:
            # Training-only outputs the export leaves out: the opponent's reply and the final
            # score margin. They give the trunk more to learn from per position.
            self.reply = ConvBN(channels, 2, 1)
            self.reply_fc = nn.Linear(2 * 361, 362)
            self.margin_fc = nn.Linear(256, 1)
        self.ownership = ownership
        if ownership:
            # Training-only too: who owns each point at the end of a counted game, from the
            # side to move's view in [-1, 1], read straight off the trunk so that the trunk
            # has to tell living groups from dead ones.
            self.owner = nn.Conv2d(channels, 1, 1)

    def forward(self, x, value_only=False, with_aux=False, with_owner=False):
        """x: [N, 18, 19, 19] in network orientation. Returns policy logits [N, 362] and the
        value in [-1, 1] for the side to move [N]; with_aux adds the reply logits [N, 362] and
        the margin [N] (in tens of points), with_owner then the ownership [N, 361] in [-1, 1].
        With value_only, everything before the value head runs without gradients."""
        with torch.set_grad_enabled(torch.is_grad_enabled() and not value_only):
            x = F.relu(self.input(x))
            x = self.tower(x)
            p = F.relu(self.policy(x)).flatten(1)
            logits = self.policy_fc(p)
        xv = x
        if self.value_trunk_grad != 1:
            # The same value forward; backward scales the gradient into the trunk.
            xv = x.detach() + self.value_trunk_grad * (x - x.detach())
        v = F.relu(self.value(xv)).flatten(1)
        h = F.relu(self.value_fc1(v))
        if self.value_dropout:
            # Keyed to the head's own mode, which --value-only leaves in training.
            h = F.dropout(h, self.value_dropout, self.value_fc1.training)
        v = torch.tanh(self.value_fc2(h)).squeeze(1)
        out = (logits, v)
        if with_aux:
            reply = self.reply_fc(F.relu(self.reply(x)).flatten(1))
            out += (reply, self.margin_fc(h).squeeze(1))
        if with_owner:
            out += (torch.tanh(self.owner(x)).flatten(1),)
        return out

    def value_head(self):
        return [self.value, self.value_fc1, self.value_fc2]

    def training_only_outputs(self):
        """The modules of the outputs the export drops (reply, margin, ownership); they come last
        in parameters()."""
        mods = [self.reply, self.reply_fc, self.margin_fc] if self.aux else []
        return mods + ([self.owner] if self.ownership else [])

    def set_training(self, value_only=False):
        """Training mode; with value_only the trunk and the policy head keep their batch-norm
        statistics and take no gradient."""
        self.train()
        if value_only:
            self.eval()
            for m in self.value_head():
                m.train()
        head = {id(p) for m in self.value_head() for p in m.parameters()}
        for p in self.parameters():
            p.requires_grad_(not value_only or id(p) in head)

    def l2_terms(self):
        """Weights that take the L2 penalty: every convolution and fully connected matrix."""
        return [m.weight for m in self.modules()
                if isinstance(m, (nn.Conv2d, nn.Linear)) and m.weight.requires_grad]


def conv_bn_modules(net):
    """The convolutions in the order of the weights file."""
    mods = [net.input]
    for block in net.tower:
        mods += [block.a, block.b]
    return mods + [net.policy, net.value]


def read_weights(path):
    """Parses a version 1 weights file (gzip or plain) into lists of floats, one per line after
    the version, and the (blocks, channels) it describes. Raises ValueError when it is not one."""
    opener = gzip.open if str(path).endswith(".gz") else open
    with opener(path, "rt", encoding="ascii") as f:
        lines = f.read().split("\n")
    while lines and not lines[-1].strip():
        lines.pop()
    if not lines or lines[0].strip() != "1":
        raise ValueError("%s: not a version 1 weights file" % path)
    rows = [[float(v) for v in line.split()] for line in lines[1:]]
    if len(rows) < 26 or (len(rows) - 18) % 8:
        raise ValueError("%s: %d lines do not describe a residual network" % (path, len(lines)))
    blocks = (len(rows) - 18) // 8
    channels = len(rows[1])
    return rows, blocks, channels


def load_weights(net, path, calibration=None):
    """Loads a weights file into net. The file's convolutions include their batch norm
    (x + bias - mean) / sqrt(variance + eps); each becomes the convolution with a batch norm
    that computes exactly that in inference mode. With calibration (a batch of inputs), the
    batch norms are set layer by layer so that training mode, which normalises by the batch's own
    statistics, also computes the file's function on that batch; otherwise the first training
    steps would see a different network."""
    rows, blocks, channels = read_weights(path)
    if (blocks, channels) != (net.blocks_count, net.channels):
        raise ValueError("%s holds a %dx%d network, the model is %dx%d"
                         % (path, blocks, channels, net.blocks_count, net.channels))
    at = 0

    def take(shape):
        nonlocal at
        t = torch.tensor(rows[at], dtype=torch.float32)
        at += 1
        if t.numel() != torch.Size(shape).numel():
            raise ValueError("%s: line %d has %d values, expected %d" % (path, at + 1, t.numel(),
                                                                          torch.Size(shape).numel()))
        return t.view(shape)

    convs = conv_bn_modules(net)
    order = convs[:-2] + [convs[-2], "policy_fc", convs[-1], "value_fc1", "value_fc2"]
    scales = {}
    with torch.no_grad():
        for item in order:
            if isinstance(item, str):
                fc = getattr(net, item)
                fc.weight.copy_(take(fc.weight.shape))
                fc.bias.copy_(take(fc.bias.shape))
                continue
            cout = item.conv.weight.shape[0]
            item.conv.weight.copy_(take(item.conv.weight.shape))
            bias, mean, var = take((cout,)), take((cout,)), take((cout,))
            scale = 1.0 / torch.sqrt(var + BN_EPS)
            scales[item] = (scale, (bias - mean) * scale)
            item.bn.weight.copy_(scale)
            item.bn.bias.copy_((bias - mean) * scale)
            item.bn.running_mean.zero_()
            item.bn.running_var.fill_(1.0 - BN_EPS)
    if calibration is None:
        return
    was_training = net.training
    net.train()
    for cb in convs:
        seen = {}
        hook = cb.conv.register_forward_hook(lambda m, i, o: seen.setdefault("out", o.detach()))
        with torch.no_grad():
            net(calibration)
        hook.remove()
        out = seen["out"]
        mu = out.mean((0, 2, 3))
        var_b = out.var((0, 2, 3), unbiased=False)
        scale, shift = scales[cb]
        with torch.no_grad():
            # gamma (c - mu) / sqrt(var_b + eps) + beta == scale * c + shift
            cb.bn.weight.copy_(scale * torch.sqrt(var_b + BN_EPS))
            cb.bn.bias.copy_(shift + scale * mu)
            cb.bn.running_mean.copy_(mu)
            cb.bn.running_var.copy_(var_b)
    net.train(was_training)


def load_net(path):
    """A network in inference mode from a weights file or a trainer checkpoint (.pt)."""
    if path.endswith(".pt"):
        state = torch.load(path)
        net = Net(state["blocks"], state["channels"], aux=state.get("aux", False),
                  ownership=state.get("ownership", False))
        net.load_state_dict(state["model"])
    else:
        _, blocks, channels = read_weights(path)
        net = Net(blocks, channels)
        load_weights(net, path)
    net.eval()
    return net


def folded_conv(cb):
    """Returns (filters, biases, means, variances) for the file such that the engine's
    (conv + bias - mean) / sqrt(variance + eps) equals this module's batch norm in eval mode.
    The per-channel scale gamma / sqrt(running_var + eps) is moved into the filters, so the
    file's variance only has to cancel the engine's epsilon; that keeps negative scales exact."""
    w = cb.conv.weight.detach().double()
    bn = cb.bn
    scale = bn.weight.detach().double() / torch.sqrt(bn.running_var.detach().double() + bn.eps)
    shift = bn.bias.detach().double() - bn.running_mean.detach().double() * scale
    filters = w * scale.view(-1, 1, 1, 1)
    biases = shift
    means = torch.zeros_like(shift)
    variances = torch.full_like(shift, 1.0 - BN_EPS)
    return filters, biases, means, variances


def format_values(t):
    # Seven significant digits keep every output within about 1e-6 and the file a third smaller.
    return " ".join("%.7g" % v for v in t.flatten().tolist())


def weights_lines(net):
    """The lines of the version 1 weights text for net (without trailing newlines)."""
    lines = ["1"]

    def add_conv(cb):
        for t in folded_conv(cb):
            lines.append(format_values(t))

    add_conv(net.input)
    for block in net.tower:
        add_conv(block.a)
        add_conv(block.b)
    add_conv(net.policy)
    lines.append(format_values(net.policy_fc.weight.detach()))
    lines.append(format_values(net.policy_fc.bias.detach()))
    add_conv(net.value)
    lines.append(format_values(net.value_fc1.weight.detach()))
    lines.append(format_values(net.value_fc1.bias.detach()))
    lines.append(format_values(net.value_fc2.weight.detach()))
    lines.append(format_values(net.value_fc2.bias.detach()))
    assert len(lines) == 19 + 8 * net.blocks_count
    return lines


def export_weights(net, path):
    """Writes the weights file; gzip-compressed when the name ends in .gz."""
    text = "\n".join(weights_lines(net)) + "\n"
    if str(path).endswith(".gz"):
        with gzip.open(path, "wt", encoding="ascii", compresslevel=9) as f:
            f.write(text)
    else:
        with open(path, "w", encoding="ascii") as f:
            f.write(text)
