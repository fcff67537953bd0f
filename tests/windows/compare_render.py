#!/usr/bin/env python3
"""Compares one product's output rendered by its Linux module and by its Windows module.

    compare_render.py NAME MATHS_LINUX MATHS_WINDOWS RENDER_LINUX RENDER_WINDOWS MAX_ULPS

The maths probes tell which maths functions give other bits on Windows than with glibc. When
none does, the two outputs must be bit-identical; otherwise every sample must agree within
MAX_ULPS units in the last place (of the larger magnitude, and never finer than those of 2^-20,
so that samples near zero are not held to a precision the signal does not have).
"""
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
    max_ulps = int(sys.argv[6])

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
    for i in range(count):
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

    print(f"{name}: {identical} of {count} samples bit-identical; largest difference {worst:.2f} ulps"
          + (f" at sample {worst_at}" if worst_at >= 0 else ""))
    if differing:
        print("maths functions whose Windows results differ from glibc: " + ", ".join(differing))
        if worst > max_ulps:
            print(f"{name}: FAILED, more than {max_ulps} ulps apart")
            return 1
    elif identical != count:
        print(f"{name}: FAILED, the maths functions agree but the outputs are not bit-identical")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
