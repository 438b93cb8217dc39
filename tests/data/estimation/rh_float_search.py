#!/usr/bin/env python3
"""Replays the Rogers and Harpending fit of an input file in single precision
(every operation rounded to a 32-bit float, as the program stores its values)
and prints section J of the result file as the program should write it.
Used to check the expected result files independently of the program.
Usage: python3 rh_float_search.py sampleM.txt M
"""
import math
import struct
import sys


def f(v):
    return struct.unpack("f", struct.pack("f", v))[0]


def g(v):
    s = "%g" % v
    return s


class Rec:
    pass


def stationary(theta, k):
    denom = f(theta + 1.0)
    if k == 0:
        return f(1.0 / denom)
    ratio = f(theta / denom)
    return f(f(math.pow(ratio, k)) / denom)


def expansion(r, i):
    if not (r.t0 > 0):
        r.t0 = f(1e-7)
    if r.tau > 0 and r.t1 >= r.t0:
        k1 = f(f(r.t1 + 1.0) / r.t1)
        c = f(math.exp(f(-r.tau * k1)))
        ln_tau = math.log(r.tau)
        s = 0.0
        for j in range(i + 1):
            e = f(math.exp(j * ln_tau - math.lgamma(j + 1)))
            s = f(s + f(f(stationary(r.t0, i - j) - stationary(r.t1, i - j)) * e))
        return f(stationary(r.t1, i) + f(c * s))
    if r.tau <= 0:
        r.tau = f(1e-7)
    if r.t1 < r.t0:
        r.t1 = r.t0
    return stationary(r.t0, i)


def ssd(r, y, K):
    s = 0.0
    for i in range(1, K):
        d = f(expansion(r, i - 1) - y[i])
        s = f(s + f(d * d))
    return s


def search(r, y, K, tol):
    steps = {"t1": 5.0, "t0": 1.0, "tau": 1.0}
    m, i = 1.0, 0
    while i < 900 and m > tol:
        S = ssd(r, y, K)
        start = {"t0": r.t0, "t1": r.t1, "tau": r.tau}
        for p in ("t1", "t0", "tau"):
            if steps[p] < tol:
                steps[p] = 0.0
                continue
            setattr(r, p, f(getattr(r, p) + steps[p]))
            if p == "t0" and r.t0 > r.t1:
                r.t1 = r.t0
            v = ssd(r, y, K)
            if v < S:
                S = v
            else:
                setattr(r, p, f(start[p] - steps[p]))
                if p == "t1" and r.t1 < r.t0:
                    r.t0 = r.t1
                v = ssd(r, y, K)
                if v < S:
                    S = v
                else:
                    setattr(r, p, start[p])
            if getattr(r, p) == start[p]:
                steps[p] = f(steps[p] * 0.5)
        m = max(f(steps["t1"] / f(r.t1 + 1.0)), steps["t0"], steps["tau"])
        i += 1
    return i


def main(name, model):
    lines = open(name).read().split("\n")
    head = {2: 4, 3: 5, 4: 7, 5: 4}[model]
    init = lines[head - 1].split()
    counts, k = [], 0
    for line in lines[head:]:
        k += 1
        if not line.split():
            break
        counts.append(int(line.split()[0]))
    T = sum(counts)
    y = [0.0] * 110
    for i, c in enumerate(counts):
        y[i + 1] = f(f(c) / f(T))
    r = Rec()
    r.tau, r.t0, r.t1 = (f(float(v)) for v in init[:3])
    steps = search(r, y, k, f(0.0001))
    out = ("After estimation: With Rogers an Harpendings model\n\t Tau:\t%s\n\t Theta0:\t%s\n"
           "\t Theta:\t%s\n\n\t SSd:\t%s\n\n\n#Diff \t Observed \t Model Freq.\n"
           % (g(r.tau), g(r.t0), g(r.t1), g(ssd(r, y, k))))
    for i in range(1, k + 1):
        out += "%s\t%s\t%s\n" % (g(i - 1.0), g(y[i]), g(expansion(r, i - 1)))
    sys.stdout.write(out)
    sys.stderr.write("%d steps\n" % steps)


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]))
