#!/usr/bin/env python3
"""Independent check of the expected result files of the end-to-end tests.

For each sampleM.txt / expected_sampleM_res.xl pair it recomputes, in double
precision and without the program's code:
  - the parameter blocks (class sizes, rates, alpha, mu, n, N, initial values);
  - the model matrix, by following the hits one at a time over the joint
    state of the rate classes (occupancy tables, as made by make_fixtures.py);
  - the SSd lines at the printed initial and fitted values;
  - that the printed fit is close to a local minimum of the SSD (the search
    stops on its step sizes, and theta1 lies along a flat valley, so a 2%
    change of theta1 may lower the SSD by up to 2%);
  - the Rogers and Harpending section: observed frequencies, model
    frequencies, SSd, and that its fit is a local minimum too.
Run from this directory:  python3 check_results.py
"""
import math
import sys

HITS = {2: 200, 3: 200, 4: 100, 5: 330}


def F(theta, k):
    return (theta / (theta + 1.0)) ** k / (theta + 1.0)


def expansion(tau, t0, t1, i):
    if not (t0 > 0):
        t0 = 1e-7
    if tau <= 0 or t1 < t0:
        return F(t0, i)
    s = 0.0
    for j in range(i + 1):
        s += (F(t0, i - j) - F(t1, i - j)) * math.exp(
            j * math.log(tau) - math.lgamma(j + 1) - tau * (t1 + 1) / t1)
    return F(t1, i) + s


def class_split_matrix(sizes, probs, hits):
    """P[h][d] for h < hits, classes of equal-rate sites, a site differs once hit."""
    states = {tuple(0 for _ in sizes): 1.0}
    out = []
    total = sum(sizes)
    for _ in range(hits):
        col = [0.0] * (total + 3)
        for st, v in states.items():
            col[sum(st)] += v
        out.append(col)
        nxt = {}
        for st, v in states.items():
            for c, (m, p) in enumerate(zip(sizes, probs)):
                stay = v * p * st[c] / m
                nxt[st] = nxt.get(st, 0.0) + stay
                if st[c] < m:
                    t = list(st)
                    t[c] += 1
                    t = tuple(t)
                    nxt[t] = nxt.get(t, 0.0) + v * p * (m - st[c]) / m
        states = nxt
    return out


def ssd(matrix, hits, x, y, K, tau, t0, t1):
    if t1 < t0:
        t1 = t0
    w = []
    for j in range(1000):
        w.append(expansion(tau, t0, t1, j))
        if w[-1] <= 5e-6:
            break
    if len(w) > hits:
        return 10.0
    total = 0.0
    for i in range(1, K):
        k = i - 1
        e = sum(matrix[j][k] * w[j] for j in range(k, len(w)))
        total += (e - y[i]) ** 2
    return total


def ssd_rh(x, y, k, tau, t0, t1):
    return sum((expansion(tau, t0, t1, i - 1) - y[i]) ** 2 for i in range(1, k))


def read_input(name, model):
    lines = open(name).read().split("\n")
    head = {2: 4, 3: 5, 4: 7, 5: 4}[model]
    h = [l.split()[0] if model != 5 or i < 3 else l for i, l in enumerate(lines[:head])]
    counts = []
    k = 0
    for line in lines[head:]:
        k += 1
        if not line.split():
            break
        counts.append(int(line.split()[0]))
    return h, counts, k, lines[head - 1].split()


def near(a, b, rel=2e-4, ab=1e-9):
    return abs(a - b) <= rel * abs(b) + ab


def check(model):
    name = "sample%d.txt" % model
    res = open("expected_sample%d_res.xl" % model).read()
    h, counts, k, init = read_input(name, model)
    T = sum(counts)
    K = min(k + 10, 99)
    y = [0.0] * 110
    for i, c in enumerate(counts):
        y[i + 1] = c / T
    x = [i - 1.0 for i in range(110)]
    n = int((math.sqrt(8 * T + 1) + 1) / 2)
    tau0, th0, th1 = (float(v) for v in init[:3])

    if model in (2, 3):
        m1, m2, m3 = int(h[1]), (int(h[0]) - int(h[1]) if model == 2 else int(h[2])), 0
        r = float(h[2] if model == 2 else h[3])
        rates = "\t r:\t%g\n" % r
        sizes, w = [m1, m2], [m1 * r, m2]
        alpha = -1
        model_line = "We used the %d-rate model\n" % model
    elif model == 4:
        m1, m2, m3 = int(h[1]), int(h[2]), int(h[3])
        r1, r2 = float(h[4]), float(h[5])
        rates = "\t r1:\t%g\n\t r2:\t%g\n" % (r1, r2)
        sizes, w = [m1, m2, m3], [m1 * r1, m2, m3 / r2]
        alpha = -1
        model_line = "We used the 4-rate model\n"
    else:
        m1, m2, m3 = int(h[0]), 0, 0
        rates = "\t r:\t1\n"
        sizes, w = [m1], [1.0]
        alpha = float(h[1])
        model_line = "We used the gamarate-rate model with following H-file: %s\n" % h[2]
    hits = HITS[model]
    matrix = class_split_matrix(sizes, [v / sum(w) for v in w], hits)

    def block(tau, t0, t1):
        return ("\t m1:\t%d\n\t m2:\t%d\n\t m3:\t%d\n" % (m1, m2, m3) + rates +
                "\t alpha:\t%g\n\t Transition rate:\t0.95\n\t mu:\t%g\n\t n:\t%d\n"
                "\t N:\t4000000\n\t Tau:\t%s\n\t Theta0:\t%s\n\t Theta:\t%s"
                % (alpha, 0.5 * th1 / 4000000, n, tau, t0, t1))

    parts = res.split("After estimation:\n")
    assert parts[0].startswith(model_line + "Initial parameter values:\n"), model
    ini = parts[0][len(model_line + "Initial parameter values:\n"):]
    want = block("%g" % tau0, "%g" % th0, "%g" % th1) + "\n\t SSd:\t"
    assert ini.startswith(want), (model, ini)
    s0 = float(ini[len(want):].split("\n")[0])
    assert near(s0, ssd(matrix, hits, x, y, K, tau0, th0, th1)), (model, s0)

    fit = parts[1]
    vals = dict(l.strip().split(":\t") for l in fit.split("\n\n")[0].split("\n") if ":\t" in l)
    tau, t0, t1 = vals["Tau"], vals["Theta0"], vals["Theta"]
    assert fit.startswith(block(tau, t0, t1) + "\n\n\t SSd:\t"), model
    s1 = float(fit.split("\t SSd:\t")[1].split("\n")[0])
    ft, f0, f1 = float(tau), float(t0), float(t1)
    best = ssd(matrix, hits, x, y, K, ft, f0, f1)
    assert near(s1, best), (model, s1, best)
    for d in [(0.02, 0, 0), (-0.02, 0, 0), (0, 0.02, 0), (0, -0.02, 0),
              (0, 0, 0.02 * f1), (0, 0, -0.02 * f1)]:
        other = ssd(matrix, hits, x, y, K, ft + d[0], f0 + d[1], f1 + d[2])
        slack = 2e-2 if d[2] else 1e-3
        assert other >= best * (1 - slack), (model, d, other, best)
    est = ("Estimated parameters:\n\tTau=\t%s\n\tTheta_0=\t%s\n\tTheta=\t%s\n\n"
           % (tau, t0, t1))
    assert est in fit, model

    rh = res.split("After estimation: With Rogers an Harpendings model\n")[1]
    lines = rh.split("\n")
    rt, r0, r1 = (float(lines[i].split("\t")[2]) for i in range(3))
    srh = float(rh.split("\t SSd:\t")[1].split("\n")[0])
    best = ssd_rh(x, y, k, rt, r0, r1)
    assert near(srh, best), (model, srh, best)
    for d in [(0.02, 0, 0), (-0.02, 0, 0), (0, 0.02, 0), (0, -0.02, 0),
              (0, 0, 0.02 * r1), (0, 0, -0.02 * r1)]:
        slack = 2e-2 if d[2] else 1e-3
        assert ssd_rh(x, y, k, rt + d[0], r0 + d[1], r1 + d[2]) >= best * (1 - slack), d
    table = rh.split("#Diff \t Observed \t Model Freq.\n")[1].rstrip("\n").split("\n")
    assert len(table) == k, (model, len(table), k)
    for i, line in enumerate(table, start=1):
        a, b, c = (float(v) for v in line.split("\t"))
        assert a == i - 1
        assert near(b, y[i], 1e-5, 1e-12), (model, i, b, y[i])
        assert near(c, expansion(rt, r0, r1, i - 1), 2e-5, 1e-9), (model, i, c)
    print("sample%d: ok (SSd %g -> %g, R-H %g)" % (model, s0, s1, srh))


if __name__ == "__main__":
    for m in (2, 3, 4, 5):
        check(m)
    sys.exit(0)
