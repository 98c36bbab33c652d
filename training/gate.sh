#!/usr/bin/env bash
# Gates a candidate network against the shipped one at equal visits: one search thread each, and
# neither engine pondering, since a pondering engine fills its tree on the opponent's time and so
# gives the faster of two networks more visits a move than the limit says. SPRT on 0 against +35.
# A gate stopped by a signal carries on where it stopped with --resume and the same --out.
# The shipped network is copied into --out when the gate starts and the opponent plays from that
# copy, so shipping a network mid-gate cannot change whom the candidate plays; a resume refuses
# to go on once the shipped file differs from the copy, since its games were against another.
# The engine is build/ravelin, or $RAVELIN_BINARY where that is set.
# Usage: training/gate.sh CANDIDATE [--games 200] [--parallel 14] [--visits 200] [--out DIR]
#        [--resume]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -lt 1 ]; then
    echo "usage: $0 CANDIDATE [--games N] [--parallel N] [--visits N] [--out DIR] [--resume]" >&2
    exit 2
fi
candidate=$(realpath -m -- "$1")
shift
games=200 parallel=14 visits=200 out=gate resume=()
while [ $# -gt 0 ]; do
    if [ "$1" = --resume ]; then
        resume=(--resume)
        shift
        continue
    fi
    [ $# -ge 2 ] || { echo "$0: $1 needs a value" >&2; exit 2; }
    case "$1" in
    --games) games=$2 ;;
    --parallel) parallel=$2 ;;
    --visits) visits=$2 ;;
    --out) out=$2 ;;
    *)
        echo "$0: unknown option $1" >&2
        exit 2
        ;;
    esac
    shift 2
done
for n in "$games" "$parallel" "$visits"; do
    [[ $n =~ ^[1-9][0-9]*$ ]] || { echo "$0: $n is not a positive whole number" >&2; exit 2; }
done
[ -r "$candidate" ] || { echo "$0: cannot read $candidate" >&2; exit 2; }
shipped=$repo/nets/ravelin-6x64.txt.gz
[ -r "$shipped" ] || { echo "$0: cannot read the shipped network $shipped" >&2; exit 2; }
q_binary=$(printf %q "${RAVELIN_BINARY:-$repo/build/ravelin}")
engine="$q_binary --gtp -q --cpu-only --noponder --eval-threads 1 -t 1 -m 8 -v $visits"
opponent=$(realpath -m -- "$out/opponent.txt.gz")
mkdir -p "$out"
if [ ${#resume[@]} -gt 0 ] && [ -e "$opponent" ]; then
    if ! cmp -s -- "$shipped" "$opponent"; then
        echo "$0: $shipped has changed since this gate started (its opponent is $opponent);" \
            "start a new gate with another --out" >&2
        exit 2
    fi
else
    if [ ${#resume[@]} -gt 0 ]; then
        echo "$0: no copy of the opponent in $out; taking $shipped as it is now" >&2
    fi
    cp -- "$shipped" "$opponent.part"
    mv -- "$opponent.part" "$opponent"
fi
exec "$repo/tools/match" \
    --engine "$engine -w $(printf %q "$candidate")" --engine-name cand \
    --opponent "$engine -w $(printf %q "$opponent")" --opponent-name shipped \
    --referee engine --sprt 0 35 --games "$games" --parallel "$parallel" \
    --sgf-dir "$out/sgf" --log-dir "$out/logs" "${resume[@]}"
