#!/usr/bin/python3
"""Overview figure of the workflow: one panel per sample with its observed
mismatch distribution (bars) and the fitted distribution of each model (lines),
the legend giving each model's tau with its 95% interval.

    overview.py --output results/overview.png --run SAMPLE MODEL FIT_JSON [--run ...]
                [--stats SAMPLE STATS_XL ...]

With --stats, a panel's title gets a second line with the sample's Tajima's
D and Fu's Fs and their P-values (from mismatch's statistics file).

The format follows the file's ending (png, svg, pdf).
"""
import argparse
import math
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fit_json  # noqa: E402
import workflow_common as wc  # noqa: E402

COLUMNS_AT_MOST = 4



def plain_text(text):
    """text as matplotlib shows it literally ('$' escaped: no mathematics)."""
    return str(text).replace("$", r"\$")

def short(value):
    return "NA" if value is None or (isinstance(value, float) and math.isnan(value)) else f"{value:.3g}"


def neutrality_line(stats):
    """"D -1.23 (P 0.098), Fs -23.3 (P < 0.000999)" from a statistics file
    (with none of the N simulations as extreme, P < 1/(N+1)); empty when it
    holds no tests."""
    parts = []
    simulations = stats.get("simulations")
    for key, name in (("tajima_d", "D"), ("fu_fs", "Fs")):
        value, p = stats.get(key), stats.get(key + "_p")
        if value is None:
            continue
        value = float(value) if value != "NA" else None
        p = float(p) if p not in (None, "NA") else None
        below = stats.get(key + "_p_below") == "1"
        if p == 0 and simulations not in (None, "NA") and int(simulations) > 0:
            p, below = 1.0 / (int(simulations) + 1), True
        parts.append(f"{name} {short(value)} (P {'< ' if below else ''}{short(p)})")
    return ", ".join(parts)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--output", required=True)
    parser.add_argument("--run", nargs=3, action="append", default=[], metavar=("SAMPLE", "MODEL", "FIT_JSON"))
    parser.add_argument("--stats", nargs=2, action="append", default=[], metavar=("SAMPLE", "STATS_XL"))
    # The values are taken as given (a sample name may start with '-').
    taken, rest = wc.take_option_values(sys.argv[1:], {"--run": 3, "--stats": 2})
    args = parser.parse_args(rest)
    args.run += taken["--run"]
    args.stats += taken["--stats"]
    tests = {sample: neutrality_line(wc.read_stats(path)) for sample, path in args.stats}

    samples, models = [], []
    fits = {}
    for sample, model, path in args.run:
        if sample not in samples:
            samples.append(sample)
        if model not in models:
            models.append(model)
        fits[sample, model] = fit_json.read(path)

    columns = min(COLUMNS_AT_MOST, len(samples))
    rows = math.ceil(len(samples) / columns)
    figure, axes = plt.subplots(rows, columns, figsize=(3.4 * columns, 2.8 * rows), squeeze=False)
    colours = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    for index, sample in enumerate(samples):
        ax = axes[index // columns][index % columns]
        observed = None
        for m, model in enumerate(models):
            fit = fits.get((sample, model))
            if fit is None:
                continue
            if observed is None:
                observed = fit.observed()
                ax.bar(range(len(observed)), observed, width=0.85, color="0.8", label="observed")
            expected = fit.expected()
            tau = fit.values()
            label = (f"{plain_text(model)}: \u03c4 {short(tau['tau'])} "
                     f"[{short(tau['tau_lo95'])}, {short(tau['tau_hi95'])}]")
            ax.plot(range(len(expected)), expected, color=colours[m % len(colours)], linewidth=1.5, label=label)
        sequences = fits[sample, models[0]].sequences() if (sample, models[0]) in fits else None
        title = plain_text(sample) + (f" (n = {sequences})" if sequences else "")
        if tests.get(sample):
            title += "\n" + plain_text(tests[sample])
        ax.set_title(title, fontsize=9 if not tests.get(sample) else 8)
        ax.tick_params(labelsize=7)
        handles, labels = ax.get_legend_handles_labels()
        order = sorted(range(len(labels)), key=lambda i: labels[i] != "observed")
        ax.legend([handles[i] for i in order], [labels[i] for i in order], fontsize=6, frameon=False,
                  loc="upper right")
        if index % columns == 0:
            ax.set_ylabel("Share of pairs", fontsize=8)
        if index // columns == rows - 1 or index + columns >= len(samples):
            ax.set_xlabel("Pairwise differences", fontsize=8)
    for index in range(len(samples), rows * columns):
        axes[index // columns][index % columns].set_visible(False)
    figure.tight_layout()
    tmp_base, ext = os.path.splitext(args.output)
    tmp = f"{tmp_base}.tmp{ext}"
    figure.savefig(tmp, dpi=150)
    os.replace(tmp, args.output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
