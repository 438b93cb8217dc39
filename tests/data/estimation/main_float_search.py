#!/usr/bin/env python3
"""Replays the main fit of an input file (two-rate, three-rate or n-rate
model) in single precision, from the H-table files of this directory, and
prints the result-file sections A to D as the program should write them.
Used to check the expected result files independently of the program.
Usage: python3 main_float_search.py sampleM.txt M
"""
import math
import sys

from rh_float_search import f, g, Rec


def load(name):
    tok = open(name).read().split()
    R, C = int(tok[0]), int(tok[1])
    t, pos = [], 2
    for _ in range(R + 1):
        t.append([f(float(v)) for v in tok[pos:pos + C]])
        pos += C + 3  # the separator line is three words
    return t, R, C


def bin_prob(m1, m2, r, h1, h2):
    total = m1 + m2
    b = f(total / f(f(m1 * r) + m2))
    rs = f(r * b)
    p1 = f(f(m1 * rs) / total)
    lp, lq = math.log(p1), math.log(1.0 - p1)

    def B(j, k):
        e = (k * lp if k else 0.0) + math.lgamma(j + 1) - math.lgamma(k + 1) - math.lgamma(j - k + 1)
        if j - k:
            e += (j - k) * lq
        return f(math.exp(e))

    binom = [[B(h, k) for k in range(h + 1)] for h in range(200)]
    table = [[0.0] * 200 for _ in range(total + 3)]
    for d in range(total + 3):
        for h in range(200):
            outer = 0.0
            for k in range(h + 1):
                inner = 0.0
                for d1 in range(max(0, d - min(m2, h - k)), min(d, m1, k) + 1):
                    inner += f(h1[d1][k] * h2[d - d1][h - k])
                outer += binom[h][k] * inner
            table[d][h] = f(outer)
    return table


def fill_watterson(r, thr):
    if not (r.t0 > 0): r.t0 = f(1e-7)
    if not (r.tau > 0): r.tau = f(1e-7)
    if not (r.t1 > 0): r.t1 = f(1e-7)
    if r.t1 < r.t0: r.t1 = r.t0
    ratio0, ratio1 = f(r.t0 / f(1 + r.t0)), f(r.t1 / f(1 + r.t1))
    k1 = f(f(1 + r.t1) / r.t1)
    eps = f(0.001 * thr)
    a0, a1 = f(1 / f(1 + r.t0)), f(1 / f(1 + r.t1))
    s0, s1 = [], []
    while len(s0) < 1000 and (a1 > eps or a0 > eps):
        s0.append(a0); s1.append(a1)
        a0, a1 = f(a0 * ratio0), f(a1 * ratio1)
    h = f(math.exp(f(-r.tau * k1)))
    w, fv = [], 1.0
    for j in range(len(s0)):
        if not fv > thr:
            break
        s, t = 0.0, 1.0
        for k in range(j + 1):
            s = f(s + f(t * f(s0[j - k] - s1[j - k])))
            t = f(f(t * r.tau) / (k + 1))
        fv = f(s1[j] + f(h * s))
        w.append(fv)
    return w


def expected_mismatch(r, table, n_hits, x, y, K):
    w = fill_watterson(r, f(5e-6))
    if len(w) - 1 >= n_hits:
        return 10.0
    ssd = 0.0
    for i in range(1, K):
        k = i - 1
        e = 0.0
        for j in range(k, len(w)):
            e = f(e + f(table[k][j] * w[j]))
            if e < 0:
                e = 0.0
                break
        d = f(e - y[i])
        ssd = f(ssd + f(d * d))
    return ssd


def search(r, obj, tol):
    steps = {"t1": 5.0, "t0": 1.0, "tau": 1.0}
    m, i = 1.0, 0
    while i < 900 and m > tol:
        S = obj()
        start = {"t0": r.t0, "t1": r.t1, "tau": r.tau}
        for p in ("t1", "t0", "tau"):
            if steps[p] < tol:
                steps[p] = 0.0
                continue
            setattr(r, p, f(getattr(r, p) + steps[p]))
            if p == "t0" and r.t0 > r.t1:
                r.t1 = r.t0
            v = obj()
            if v < S:
                S = v
            else:
                setattr(r, p, f(start[p] - steps[p]))
                if p == "t1" and r.t1 < r.t0:
                    r.t0 = r.t1
                v = obj()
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
    head = 5 if model == 3 else 4
    hd = [l.split()[0] for l in lines[:head - 1]] if model != 5 else lines[:3]
    counts, k = [], 0
    for line in lines[head:]:
        k += 1
        if not line.split():
            break
        counts.append(int(line.split()[0]))
    T = sum(counts)
    K = min(k + 10, 99)
    x = [i - 1.0 for i in range(110)]
    y = [0.0] * 110
    for i, c in enumerate(counts):
        y[i + 1] = f(c)
    for i in range(K + 1):
        y[i] = f(y[i] / T)
    if model == 5:
        m1, m2, r_ = int(hd[0]), 0, 1.0
        table, R, C = load(hd[2])
        n_hits = C
        model_line = "We used the gamarate-rate model with following H-file: %s\n" % hd[2]
        alpha = g(f(float(hd[1])))
    else:
        m1 = int(hd[1])
        m2 = int(hd[0]) - m1 if model == 2 else int(hd[2])
        r_ = f(float(hd[2] if model == 2 else hd[3]))
        h1, _, _ = load("H%d.txt" % m1)
        h2, _, _ = load("H%d.txt" % m2)
        table, n_hits = bin_prob(m1, m2, r_, h1, h2), 200
        model_line = "We used the %d-rate model\n" % model
        alpha = "-1"
    r = Rec()
    r.tau, r.t0, r.t1 = (f(float(v)) for v in lines[head - 1].split()[:3])
    n = int((math.sqrt(8 * T + 1) + 1) / 2)
    mu = f(f(0.5 * r.t1) / 4000000)

    def block(end):
        return ("\t m1:\t%d\n\t m2:\t%d\n\t m3:\t0\n\t r:\t%s\n\t alpha:\t%s\n"
                "\t Transition rate:\t0.95\n\t mu:\t%s\n\t n:\t%d\n\t N:\t4000000\n"
                "\t Tau:\t%s\n\t Theta0:\t%s\n\t Theta:\t%s%s"
                % (m1, m2, g(r_), alpha, g(mu), n, g(r.tau), g(r.t0), g(r.t1), end))

    obj = lambda: expected_mismatch(r, table, n_hits, x, y, K)
    out = model_line + "Initial parameter values:\n" + block("\n")
    out += "\t SSd:\t%s\n\n" % g(obj())
    steps = search(r, obj, f(0.0001))
    out += "After estimation:\n" + block("\n\n") + "\t SSd:\t%s\n\n" % g(obj())
    out += ("Estimated parameters:\n\tTau=\t%s\n\tTheta_0=\t%s\n\tTheta=\t%s\n\n"
            % (g(r.tau), g(r.t0), g(r.t1)))
    sys.stdout.write(out)
    sys.stderr.write("%d steps\n" % steps)


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]))
