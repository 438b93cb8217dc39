#!/usr/bin/python3
"""End-to-end tests of scripts/report, the HTML page of a study.

    test_report.py cli TAUFIT MUTAB REPORT EXAMPLES_DIR
    test_report.py browser TAUFIT MUTAB REPORT EXAMPLES_DIR CHROMIUM

Both start from a real run: the Mandenka example (gamma table made by mutab,
taufit with a seeded 100-replicate bootstrap, --mu and --generation-time), in
a temporary folder.

cli:
  - the page of that run: one embedded PNG figure, nothing fetched from
    elsewhere; its numbers agree with the result file taufit wrote beside the
    JSON and with times and sizes re-derived from the rate; the command it
    shows repeats the run (run again in a fresh folder: same result file);
  - documents made by hand from it: calibrated intervals with sides the data
    do not bound, the Rogers-Harpending SSD over the model's classes, the
    warnings of a run with many dropped replicates and a fit that did not
    converge, and a mismatch document with two samples;
  - bad input (a table of cases): each is refused with a message naming the
    file, status 1, and an existing page is left as it was.
browser (slow): headless Chromium renders a page with two fits and the
  overview to a PNG; the screenshot is not blank and every image of the page
  has loaded (naturalWidth > 0, read back through --dump-dom).
"""

import base64
import copy
import html.parser
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

FAILURES = []
MU = 3.5e-6
GENERATION_TIME = 25.0
SITES = 357


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAILED: " + what, file=sys.stderr)
    return condition


def run(cmd, cwd, timeout=600):
    return subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          timeout=timeout)


def close(a, b, rel):
    return abs(a - b) <= rel * max(abs(a), abs(b))


class Page(html.parser.HTMLParser):
    """What the tests read from a page: images, references to other files,
    cells with a data-column, text."""

    def __init__(self, text):
        super().__init__()
        self.images, self.links, self.cells, self.text = [], [], [], []
        self._column = None
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag in ("td", "th", "br", "p", "li"):
            self.text.append(" ")  # cells and lines read apart, as on the screen
        if tag == "img":
            self.images.append(attrs.get("src") or "")
        for key in ("src", "href"):
            if key in attrs and tag != "img" and not (attrs[key] or "").startswith("#"):
                self.links.append((tag, attrs[key]))
        if tag in ("link", "script", "iframe", "object", "embed"):
            self.links.append((tag, attrs.get("src") or attrs.get("href") or ""))
        if "data-column" in attrs:
            self.cells.append((attrs["data-column"], attrs.get("data-value")))

    def handle_data(self, data):
        self.text.append(data)

    def plain(self):
        return re.sub(r"\s+", " ", "".join(self.text))


def png_size(data):
    check(data[:8] == b"\x89PNG\r\n\x1a\n", "an embedded image is not a PNG")
    return int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")


def make_run(taufit, mutab, examples, work):
    """The Mandenka example's run; returns the JSON document's path."""
    shutil.copy(os.path.join(examples, "mandenka_hvs1.txt"), work)
    made = run([mutab, "--gamma", "357", "--alpha", "0.25", "--bias", "0.95"], work)
    if made.returncode != 0:
        raise SystemExit("mutab failed: " + made.stderr)
    fitted = run([taufit, "--seed", "1", "--json", "mandenka_hvs1.json", "--mu", repr(MU),
                  "--generation-time", "25", "mandenka_hvs1.txt", "100", "5", "0.95"], work)
    if fitted.returncode != 0:
        raise SystemExit("taufit failed: " + fitted.stdout + fitted.stderr)
    return os.path.join(work, "mandenka_hvs1.json")


def write_doc(path, doc):
    with open(path, "w", encoding="utf-8") as handle:
        json.dump(doc, handle)
    return path


def report(script, work, output, *args):
    proc = run([script, "-o", output] + list(args), work)
    text = ""
    if proc.returncode == 0:
        with open(os.path.join(work, output), encoding="utf-8") as handle:
            text = handle.read()
    return proc, text


def result_value(text, label):
    found = re.search(r"(?:^|\t)" + re.escape(label) + r"\t(\S+)", text, re.M)
    return float(found.group(1)) if found else None


def check_mandenka_page(script, taufit, work, json_path):
    proc, text = report(script, work, "mandenka.html", os.path.basename(json_path))
    if not check(proc.returncode == 0, "report on the Mandenka run failed: " + proc.stderr):
        return
    page = Page(text)
    check(len(page.images) == 1, "the page has {} images, not 1".format(len(page.images)))
    for src in page.images:
        if check(src.startswith("data:image/png;base64,"), "an image is not embedded: " + src[:60]):
            width, height = png_size(base64.b64decode(src.split(",", 1)[1]))
            check(width >= 600 and height >= 400, "figure of {}x{} pixels".format(width, height))
    check(not page.links, "the page refers to other files: {}".format(page.links))
    check(not re.search(r"https?://", text), "the page names a web address")

    # The numbers against the result file taufit wrote (six digits) and
    # against the conversion t = tau / (2 mu L) x years, N = theta / (2 mu L).
    with open(os.path.join(work, "mandenka_hvs1_res.xl"), encoding="utf-8") as handle:
        result = handle.read()
    values = dict(page.cells)
    tau, theta0, theta1 = result_value(result, "Tau="), result_value(result, "Theta_0="), \
        result_value(result, "Theta=")
    p_value = float(re.search(r"\nP=(\S+)", result).group(1))
    for column, expected in (("tau", tau), ("theta0", theta0), ("theta1", theta1), ("p_value", p_value)):
        check(column in values and close(float(values[column]), expected, 5e-6),
              "{} on the page {} is not {} of the result file".format(column, values.get(column), expected))
    u = 2 * MU * SITES
    for column, expected in (("tau_years", tau / u * GENERATION_TIME), ("n0", theta0 / u), ("n1", theta1 / u)):
        check(column in values and close(float(values[column]), expected, 1e-5),
              "{} on the page {} is not {}".format(column, values.get(column), expected))
    # The 95% interval of tau: the result file's second block (alpha 0.05).
    blocks = re.findall(r"\nTau\t(\S+)\t(\S+)\t(\S+)", result)
    if check(len(blocks) == 3, "result file: {} interval rows of tau".format(len(blocks))):
        check(close(float(values["tau_lo95"]), float(blocks[1][1]), 5e-6)
              and close(float(values["tau_hi95"]), float(blocks[1][2]), 5e-6),
              "tau's 95% interval {} {} is not {}".format(values.get("tau_lo95"), values.get("tau_hi95"), blocks[1]))
    plain = page.plain()
    check("119 sequences" in plain and "7021 pairs" in plain, "the page does not give the sample's size")

    # The command shown repeats the run: same result file in a fresh folder.
    found = re.search(r"<pre>(taufit [^<]*)</pre>", text)
    if not check(found, "the page shows no taufit command"):
        return
    command = shlex.split(found.group(1).replace("&#39;", "'").replace("&amp;", "&"))
    fresh = os.path.join(work, "repeat")
    os.makedirs(fresh)
    for name in ("mandenka_hvs1.txt", "Gam_H357.txt"):
        shutil.copy(os.path.join(work, name), fresh)
    again = run([taufit] + command[1:], fresh)
    check(again.returncode == 0, "the page's command failed: " + again.stdout[-300:])
    with open(os.path.join(fresh, "mandenka_hvs1_res.xl"), encoding="utf-8") as handle:
        check(handle.read() == result, "the page's command does not repeat the run: " + found.group(1))


def mismatch_sample(name, n, d, fs):
    return {"name": name, "sequences": n, "sites_used": 357,
            "statistics": {"segregating_sites": 58, "haplotypes": 60,
                           "mean_differences": {"value": 6.8125, "sd": 3.25},
                           "haplotype_diversity": {"value": 0.96875, "sd": 0.0078125},
                           "nucleotide_diversity": {"value": 0.019125, "sd": 0.01},
                           "theta_s": {"value": 10.75, "sd": 2.5}, "theta_pi": {"value": 6.8125, "sd": 3.75}},
            "neutrality": {"tajima_d": {"value": d, "p_value": 0.0375}, "fu_fs": {"value": fs, "p_value": 0.001},
                           "fu_li_d_star": {"value": -1.5, "p_value": 0.0625},
                           "fu_li_f_star": {"value": -1.75, "p_value": 0.03125},
                           "r2": {"value": 0.0525, "p_value": 0.0125},
                           "simulations": 1000, "seed": 77,
                           "conditioned_on": "theta_pi: the simulations take the observed theta_pi"}}


def clear_limits(doc):
    """The document with no estimate or bound at a limit (taufit's *_limit
    fields and fit.limits emptied, the bounds as numbers)."""
    for item in (doc.get("fit"), doc.get("rogers_harpending")):
        if isinstance(item, dict) and isinstance(item.get("limits"), dict):
            item["limits"] = {k: None for k in item["limits"]}
    for block in (doc.get("bootstrap") or {}).get("intervals") or []:
        for key in ("tau", "theta0", "theta1"):
            bounds = block.get(key) or {}
            for side, value in (("lower", 0.5), ("upper", 50.0)):
                if bounds.get(side + "_limit"):
                    bounds[side + "_limit"] = None
                    bounds[side] = value
    units = doc.get("real_units")
    if isinstance(units, dict):
        for block in units.get("intervals") or []:
            for bounds in block.values():
                if isinstance(bounds, dict):
                    for side, value in (("lower", 5.0), ("upper", 500.0)):
                        if bounds.get(side + "_limit"):
                            bounds[side + "_limit"] = None
                            bounds[side] = value
        fit = units.get("fit")
        if isinstance(fit, dict) and isinstance(fit.get("limits"), dict):
            fit["limits"] = {k: None for k in fit["limits"]}
    return doc


def check_limits(script, work, base):
    """Estimates and bounds at a limit are said in words on the page, never as
    the number the search left."""
    doc = clear_limits(copy.deepcopy(base))
    b95 = [b for b in doc["bootstrap"]["intervals"] if abs(b["alpha"] - 0.05) < 1e-6][0]
    b95["theta0"]["lower"], b95["theta0"]["lower_limit"] = None, "floor"
    b95["theta1"]["upper"], b95["theta1"]["upper_limit"] = None, "bootstrap_range_end"
    doc["fit"]["limits"] = {"tau": None, "theta0": None, "theta1": "refine_cap"}
    write_doc(os.path.join(work, "limits.json"), doc)
    proc, text = report(script, work, "limits.html", "limits.json")
    if check(proc.returncode == 0, "report with limits failed: " + proc.stderr):
        plain = Page(text).plain()
        check("< {} (lower not bounded by the data)".format(
            script_fmt(b95["theta0"]["upper"])) in plain, "theta0's floor is not said: " + plain)
        check("upper beyond the bootstrap range" in plain, "theta1's range end is not said")
        check("(at the refine cap)" in plain, "the estimate at the cap is not flagged")
        check("theta1 is at the refine cap, not bounded by the data" in plain,
              "no warning for the estimate at the cap")
        check("theta0 lower bound at alpha 0.05: at the floor of the search" in plain,
              "no warning for the bound at the floor")


def script_fmt(value):
    """The page's four significant digits."""
    return "{:.4g}".format(value)


def check_hand_made(script, work, json_path):
    with open(json_path, encoding="utf-8") as handle:
        base = json.load(handle)
    check_limits(script, work, base)
    # The other checks are of pages without limits.
    base = clear_limits(base)

    # Calibrated intervals (alpha 0.01, 0.05, 0.1) with sides the data do not
    # bound, and the Rogers-Harpending SSD over the model fit's classes.
    doc = copy.deepcopy(base)
    doc["bootstrap"]["calibrated"] = {
        "method": "double bootstrap", "p_value": 0.0625,
        "intervals": [{"alpha": a, "tau": {"lower": 2.5 - a, "upper": 21.0 + a},
                       "theta0": {"lower": None, "upper": 4.25 + a},
                       "theta1": {"lower": 13.5 + a, "upper": None}} for a in (0.01, 0.05, 0.1)]}
    doc["rogers_harpending"]["ssd_model_classes"] = 0.003125
    write_doc(os.path.join(work, "calibrated.json"), doc)
    proc, text = report(script, work, "calibrated.html", "calibrated.json")
    if check(proc.returncode == 0, "report with calibrated intervals failed: " + proc.stderr):
        plain = Page(text).plain()
        check("double bootstrap" in plain, "the calibration method is not shown")
        check("[2.45, 21.05]" in plain, "the calibrated 95% interval of tau is not shown")
        check("> 13.55 (upper not bounded by the data)" in plain, "theta1's open upper side is not shown")
        check("< 4.3 (lower not bounded by the data)" in plain, "theta0's open lower side is not shown")
        # Two open sides at three levels in the fit's section, and at 95% in the study table.
        check(plain.count("not bounded by the data") == 8, "not every open side is said to be open")
        check("0.0625" in plain and "fit test P = 0.0625" in plain, "the calibrated P-value is not shown")
        check("0.003125" in plain and "model fit's classes" in plain,
              "the Rogers-Harpending SSD over the model's classes is not shown")
        # Percentile intervals stay in the fit's section.
        check("[9.965e-08, 7.337]" in plain or "percentile" in plain, "the percentile table went away")

    # The warnings of the run report, from the document's fields.
    doc = copy.deepcopy(base)
    doc["fit"]["search"]["converged"] = False
    boot = doc["bootstrap"]
    boot["refits_not_converged"], boot["attempts"] = 30, boot["accepted"] + 30 + boot["simulations_failed"]
    boot["intervals"][1]["theta1"]["upper_set_by_search"] = True
    write_doc(os.path.join(work, "warned.json"), doc)
    proc, text = report(script, work, "warned.html", "warned.json")
    if check(proc.returncode == 0, "report with warnings failed: " + proc.stderr):
        plain = Page(text).plain()
        check("The model fit did not converge in 900 steps" in plain, "no warning for the fit")
        check("30 of {} bootstrap attempts".format(boot["attempts"]) in plain and "selection" in plain,
              "no warning for the dropped replicates")
        check("theta1 upper bound at alpha 0.05: set by the search, not by the data" in plain,
              "no warning for a bound set by the search")
        marked = re.findall(r'data-column="(\w+)"[^>]*>[^<]*</span><span class="mark"', text)
        check(marked == ["theta1_hi95"], "bounds marked as set by the search: {}".format(marked))
    write_doc(os.path.join(work, "plain.json"), base)
    proc, text = report(script, work, "plain.html", "plain.json")
    check(proc.returncode == 0 and "Warnings" not in Page(text).plain(), "a run without fault shows warnings")

    # A mismatch document with two samples, next to the fit.
    mismatch = {"format": "mismatch-result", "format_version": 1,
                "samples": [mismatch_sample("popA", 119, -1.25, -24.5), mismatch_sample("popB", 40, -0.625, -8.25)]}
    # None of the 1000 simulations as extreme: < 1/1001, never 0.
    mismatch["samples"][1]["neutrality"]["fu_fs"] = {"value": -8.25, "p_value": 0.0}
    write_doc(os.path.join(work, "mismatch.json"), mismatch)
    proc, text = report(script, work, "both.html", "--mismatch", "mismatch.json", os.path.basename(json_path))
    if check(proc.returncode == 0, "report with a mismatch document failed: " + proc.stderr):
        plain = Page(text).plain()
        # Each test's value then its P-value, each value then its SD.
        for expected in ("popA", "popB", "-1.25 0.0375", "-24.5 0.001", "-0.625", "-8.25 < 0.000999",
                         "0.9688 SD 0.00781", "6.812 SD 3.25", "theta_pi", "-1.5 0.0625",
                         "0.0525 0.0125 1000 77 theta_pi", "share of 1000 neutral simulations"):
            check(expected in plain, "the diversity table lacks {!r}".format(expected))
        check("the simulations take" not in plain, "the conditioning is not shortened")
        check(not re.search(r"P = 0(?![.\d])", plain), "a P-value of 0 on the page")
        check("mandenka_hvs1" in plain, "the fit went missing beside the mismatch document")
    # A run without bootstrap and real units beside one with them.
    doc = copy.deepcopy(base)
    doc["bootstrap"], doc["real_units"], doc["distribution"]["simulated_mean"] = None, None, None
    doc["input"]["file"] = "no_bootstrap.txt"
    write_doc(os.path.join(work, "no_bootstrap.json"), doc)
    proc, text = report(script, work, "mixed.html", "no_bootstrap.json", os.path.basename(json_path))
    if check(proc.returncode == 0, "report of a run without bootstrap failed: " + proc.stderr):
        page = Page(text)
        check(len(page.images) == 2 and "No bootstrap" in page.plain(), "the run without bootstrap is not shown")
        check(("p_value", repr(float(base["bootstrap"]["p_value"]))) in page.cells and ("p_value", "NA") in page.cells,
              "P-values of the two runs: {}".format([c for c in page.cells if c[0] == "p_value"]))
    # Names are text, not markup.
    proc, text = report(script, work, "names.html", "--run", "<b>pop&1</b>", "m<i>", os.path.basename(json_path))
    check(proc.returncode == 0 and "&lt;b&gt;pop&amp;1&lt;/b&gt;" in text and "<b>pop" not in text,
          "a sample's name is not escaped")
    # A mismatch document alone makes a page too.
    proc, text = report(script, work, "alone.html", "--mismatch", "mismatch.json")
    check(proc.returncode == 0 and "popB" in text and not Page(text).images,
          "a page of a mismatch document alone: " + proc.stderr)


def check_bad_input(script, work, json_path):
    with open(json_path, encoding="utf-8") as handle:
        good = handle.read()
    unfinished = json.loads(good)
    unfinished = {k: unfinished[k] for k in ("format", "format_version", "program", "arguments")}
    unfinished["completed"] = False
    cases = [
        # (name, file content or None for missing, arguments, words the message must hold)
        ("missing", None, ["absent.json"], ["absent.json", "No such file"]),
        ("truncated", good[: len(good) // 2], ["truncated.json"], ["truncated.json", "not a JSON document"]),
        ("binary", "\x00\x01garbage", ["binary.json"], ["binary.json", "not a JSON document"]),
        ("empty", "", ["empty.json"], ["empty.json", "not a JSON document"]),
        ("array", "[1, 2]", ["array.json"], ["array.json", "no JSON object"]),
        ("other format", json.dumps({"format": "something-else"}), ["other.json"], ["other.json", "not a taufit"]),
        ("unfinished", json.dumps(unfinished), ["unfinished.json"], ["unfinished.json", "did not complete"]),
        ("bad mismatch", good, ["--mismatch", "badm.json"], ["badm.json", "not a mismatch result"]),
        ("mismatch samples", json.dumps({"format": "mismatch-result", "format_version": 1, "samples": 3}),
         ["--mismatch", "samples.json"], ["samples.json", "samples"]),
        ("nothing", None, [], ["nothing to report"]),
        ("missing overview", None, ["--overview", "none.png"], ["none.png", "cannot read the figure"]),
        ("overview format", "%PDF-1.4", ["--overview", "fig.pdf"], ["fig.pdf", "PNG, SVG or JPEG"]),
    ]
    page = os.path.join(work, "kept.html")
    for name, content, args, words in cases:
        with open(page, "w", encoding="utf-8") as handle:
            handle.write("an earlier page\n")
        target = args[-1] if args else None
        if content is not None:
            with open(os.path.join(work, target), "w", encoding="utf-8", errors="surrogateescape") as handle:
                handle.write(content)
        # The good document comes first: nothing is written when a later one fails.
        extra = [os.path.basename(json_path)] if name != "nothing" else []
        proc = run([script, "-o", "kept.html"] + extra + args, work)
        check(proc.returncode == 1, "{}: status {}, not 1".format(name, proc.returncode))
        check(all(w in proc.stderr for w in words) and "Traceback" not in proc.stderr,
              "{}: message {!r} lacks {}".format(name, proc.stderr, words))
        with open(page, encoding="utf-8") as handle:
            check(handle.read() == "an earlier page\n", "{}: the earlier page was changed".format(name))
    check(not [f for f in os.listdir(work) if f.startswith(".report-")], "temporary pages left behind")
    proc = run([script, "-o", os.path.join(work, "no-such-folder", "r.html"), os.path.basename(json_path)], work)
    check(proc.returncode == 1 and "cannot write" in proc.stderr, "an unwritable page: " + proc.stderr)


def browser(script, work, json_path, chromium):
    """Two fits and an overview in headless Chromium."""
    with open(json_path, encoding="utf-8") as handle:
        doc = json.load(handle)
    doc["input"]["file"] = "second_sample.txt"
    write_doc(os.path.join(work, "second.json"), doc)
    # An overview figure: the first fit's own figure stands in for it.
    plot = os.path.join(os.path.dirname(script), "plot-mismatch")
    run([plot, os.path.basename(json_path), "overview.png"], work)
    write_doc(os.path.join(work, "mismatch.json"), {"format": "mismatch-result", "format_version": 1,
                                                    "samples": [mismatch_sample("mandenka_hvs1", 119, -1.25, -24.5),
                                                                mismatch_sample("second_sample", 40, -0.625, -8.25)]})
    proc, text = report(script, work, "page.html", "--overview", "overview.png", "--mismatch", "mismatch.json",
                        os.path.basename(json_path), "second.json")
    if not check(proc.returncode == 0, "report failed: " + proc.stderr):
        return
    check(len(Page(text).images) == 3, "the page has not 3 images")
    # The probe: the same page with a script that writes each image's natural
    # width into the document once it has loaded.
    # It also writes how wide the page and each table are at 1280 px: the
    # page must be readable without scrolling sideways.
    probe = text.replace("</body>", "<pre id='probe'></pre><script>window.addEventListener('load', "
                         "function () { document.getElementById('probe').textContent = 'widths:' + "
                         "Array.from(document.images).map(function (i) { return i.complete ? i.naturalWidth : -1; })"
                         ".join(',') + ' page:' + document.documentElement.scrollWidth + ',' + "
                         "document.documentElement.clientWidth + ' tables:' + "
                         "Array.from(document.querySelectorAll('table')).map(function (t) { "
                         "return Math.ceil(t.getBoundingClientRect().right); }).join(','); });</script></body>")
    with open(os.path.join(work, "probe.html"), "w", encoding="utf-8") as handle:
        handle.write(probe)
    flags = ["--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars", "--no-first-run",
             "--user-data-dir=" + os.path.join(work, "profile")]
    dom = run([chromium] + flags + ["--window-size=1280,2400", "--virtual-time-budget=10000", "--dump-dom",
                                    "file://" + os.path.join(work, "probe.html")], work, timeout=300)
    found = re.search(r"widths:([-0-9,]*) page:(\d+),(\d+) tables:([0-9,]*)", dom.stdout)
    if check(found, "no image widths in the rendered page: " + dom.stderr[-500:]):
        widths = [int(w) for w in found.group(1).split(",") if w]
        check(len(widths) == 3 and all(w > 0 for w in widths), "images not loaded: widths {}".format(widths))
        scroll_width, client_width = int(found.group(2)), int(found.group(3))
        rights = [int(w) for w in found.group(4).split(",") if w]
        print("at 1280 px: page {} px wide in a {} px window; {} tables end at {} px at most".format(
            scroll_width, client_width, len(rights), max(rights or [0])))
        check(client_width <= 1280 and scroll_width <= client_width,
              "the page scrolls sideways at 1280 px ({} > {})".format(scroll_width, client_width))
        check(len(rights) >= 5 and max(rights) <= client_width,
              "a table is wider than the window at 1280 px: {}".format(rights))
    shot = os.path.join(work, "shot.png")
    rendered = run([chromium] + flags + ["--window-size=1280,2400", "--screenshot=" + shot,
                                         "file://" + os.path.join(work, "page.html")], work, timeout=300)
    if not check(os.path.isfile(shot), "no screenshot: " + rendered.stderr[-500:]):
        return
    import matplotlib.image
    pixels = matplotlib.image.imread(shot)
    rgb = pixels[:, :, :3]
    coloured = (rgb.min(axis=2) < 0.9).mean()
    # The band's light blue (#9ecae1 at half opacity on white, behind the bars).
    blue = ((rgb[:, :, 2] > 0.75) & (rgb[:, :, 2] > rgb[:, :, 0] + 0.08)).mean()
    print("screenshot {}x{}: {:.1%} of its pixels not white, {:.2%} light blue".format(
        pixels.shape[1], pixels.shape[0], coloured, blue))
    # Text and tables alone fill a few per cent; the figures' bars and bands
    # add more, and only a loaded figure has the bootstrap band's blue.
    check(coloured > 0.05, "the screenshot is nearly blank ({:.1%} not white)".format(coloured))
    check(blue > 0.005, "no figure's bootstrap band in the screenshot ({:.2%})".format(blue))
    keep = os.environ.get("REPORT_SCREENSHOT")
    if keep:
        shutil.copy(shot, keep)


def main():
    mode = sys.argv[1]
    taufit, mutab, script, examples = (os.path.abspath(a) for a in sys.argv[2:6])
    try:
        import jinja2  # noqa: F401
        import matplotlib  # noqa: F401
    except ImportError as error:
        print("skipped: {} (install python3-jinja2 and python3-matplotlib)".format(error), file=sys.stderr)
        return 77
    work = tempfile.mkdtemp(prefix="report_test_")
    json_path = make_run(taufit, mutab, examples, work)
    if mode == "cli":
        check_mandenka_page(script, taufit, work, json_path)
        check_hand_made(script, work, json_path)
        check_bad_input(script, work, json_path)
    else:
        browser(script, work, json_path, os.path.abspath(sys.argv[6]))
    if FAILURES:
        print("{} check(s) failed; kept {}".format(len(FAILURES), work), file=sys.stderr)
        return 1
    shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
