#!/usr/bin/env python3
"""Compares one product's output rendered by its Linux module and by its Windows module.

    compare_render.py NAME MATHS_LINUX MATHS_WINDOWS RENDER_LINUX RENDER_WINDOWS MAX_DIFF_DB MAX_ABS

The maths probes tell which maths functions give other bits on Windows than with glibc. When
none does, the two outputs must be bit-identical. Otherwise the routines' feedback paths carry
those one- and two-ulp differences on and let them grow, so per-sample ulp agreement cannot hold
over seconds of audio; the outputs must then agree as signals: the difference at least
MAX_DIFF_DB below the Linux output (RMS over the whole render), and no sample further apart
than MAX_ABS. The largest ulp distance is printed for information.
"""
import math
import struct
import sys


def load_probe(path):
    results = {}
    with open(path) as f:
        for line in f:
            fields = line.split()
            results[fields[0]] = fields[2:]
    return results


def main():
    name, maths_linux, maths_windows, render_linux, render_windows = sys.argv[1:6]
    max_diff_db = float(sys.argv[6])
    max_abs = float(sys.argv[7])

    linux_probe, windows_probe = load_probe(maths_linux), load_probe(maths_windows)
    differing = []
    for fn, values in linux_probe.items():
        other = windows_probe.get(fn)
        if other is None or len(other) != len(values):
            print(f"maths probe {fn}: missing or incomplete on Windows")
            return 1
        n = sum(1 for x, y in zip(values, other) if x != y)
        if n:
            differing.append(f"{fn} ({n} of {len(values)} arguments)")

    with open(render_linux, "rb") as f:
        a = f.read()
    with open(render_windows, "rb") as f:
        b = f.read()
    if len(a) != len(b) or len(a) == 0 or len(a) % 4:
        print(f"{name}: output sizes differ or are empty: {len(a)} and {len(b)} bytes")
        return 1

    count = len(a) // 4
    xa = struct.unpack(f"<{count}I", a)
    xb = struct.unpack(f"<{count}I", b)
    fa = struct.unpack(f"<{count}f", a)
    fb = struct.unpack(f"<{count}f", b)

    floor = 2.0 ** -20
    identical = 0
    worst, worst_at = 0.0, -1
    signal_energy, diff_energy, largest_abs = 0.0, 0.0, 0.0
    for i in range(count):
        signal_energy += fa[i] * fa[i]
        if xa[i] == xb[i]:
            identical += 1
            continue
        if fa[i] != fa[i] or fb[i] != fb[i]:
            print(f"{name}: sample {i} is not a number")
            return 1
        # Distance in ulps of the larger magnitude, the magnitude held at or above the floor.
        scale = max(abs(fa[i]), abs(fb[i]), floor)
        ulp = scale * 2.0 ** -23
        d = abs(fa[i] - fb[i]) / ulp
        if d > worst:
            worst, worst_at = d, i
        diff_energy += (fa[i] - fb[i]) ** 2
        largest_abs = max(largest_abs, abs(fa[i] - fb[i]))

    print(f"{name}: {identical} of {count} samples bit-identical; largest difference {worst:.2f} ulps"
          + (f" at sample {worst_at}" if worst_at >= 0 else ""))
    if differing:
        print("maths functions whose Windows results differ from glibc: " + ", ".join(differing))
        if signal_energy == 0.0:
            print(f"{name}: FAILED, the Linux output is silent")
            return 1
        diff_db = 10.0 * math.log10(diff_energy / signal_energy) if diff_energy > 0.0 else -math.inf
        print(f"{name}: difference {-diff_db:.1f} dB below the signal; largest sample difference {largest_abs:.3g}")
        if diff_db > max_diff_db or largest_abs > max_abs:
            print(f"{name}: FAILED, more than {-max_diff_db:g} dB below the signal or {max_abs:g} apart required")
            return 1
    elif identical != count:
        print(f"{name}: FAILED, the maths functions agree but the outputs are not bit-identical")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
