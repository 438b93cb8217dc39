"""The study table of scripts/report --table: one row per sample and model,
as TSV (exact values, one number a column), Markdown and LaTeX (rounded, as
a manuscript shows them).

A row joins a taufit document (the fit: tau, theta0, theta1 with their 95%
intervals, the time in real units, the fit test and the raggedness test)
with its sample's mismatch document (sequences, haplotypes, haplotype and
nucleotide diversity with their standard deviations, Tajima's D, Fu's Fs and
R2 with their coalescent P-values), and, when given, an abcfit document's
model probabilities for that sample. A mismatch document's AMOVA section is
written as a table of its own.

P-values: a P-value from N simulations with none as extreme as the data is
given as < 1/(N+1), never 0 (TSV: the number 1/(N+1) and the column
<name>_below = 1); each P-value's N is a column of its own.
"""

import math
import os

FLT_MAX = 3.4028234663852886e38

# The parameters the study's tables have columns for (tau, theta0, theta1 of
# the sudden expansion, in mutational units): a run's parameters outside
# them (M of the range expansion) are in its figure and JSON, not here.
TABLE_PARAMETERS = ("tau", "theta0", "theta1")


def parameter_names(doc, part="fit"):
    """The names of the parameters of a taufit document's fit (or
    rogers_harpending), in the order of its model's table: from the
    document's demography key; a document written before it has the sudden
    expansion's, and M after them for the range expansion."""
    demography = doc.get("demography") if isinstance(doc.get("demography"), dict) else {}
    described = demography.get(part) if isinstance(demography.get(part), dict) else {}
    listed = described.get("parameters")
    if isinstance(listed, list) and listed and all(
            isinstance(p, dict) and isinstance(p.get("name"), str) for p in listed):
        return [p["name"] for p in listed]
    spatial = part == "fit" and (doc.get("model") or {}).get("expansion") == "spatial"
    return list(TABLE_PARAMETERS) + (["M"] if spatial else [])


def table_parameters(doc, part="fit"):
    """The run's parameters that the tables show, in its model's order."""
    return [name for name in parameter_names(doc, part) if name in TABLE_PARAMETERS]

def number(value):
    """A finite JSON number, or None (null, missing, not finite, a bool, the
    largest float that stands for no value)."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return None
    if not math.isfinite(value) or abs(value) >= FLT_MAX * (1 - 1e-7):
        return None
    return value


def fmt(value, digits=4):
    """Four significant digits; large values grouped by thousands."""
    value = number(value)
    if value is None:
        return "NA"
    if isinstance(value, int):
        return "{:,}".format(value) if abs(value) >= 10000 else str(value)
    if value != 0 and abs(value) < 1e-3:
        return "{:.{}g}".format(value, digits)
    if abs(value) >= 1e4:
        return "{:,.0f}".format(float("{:.{}g}".format(value, digits)))
    return "{:.{}g}".format(value, digits)


def p_value(p, simulations, below=None):
    """(value, below): a P-value from `simulations` draws. None as extreme
    (p == 0, or the document's flag) gives 1/(N+1) and below = True: the
    P-value is under that resolution, not 0."""
    p, n = number(p), number(simulations)
    if p is None:
        return None, False
    if below is True or p == 0:
        if n is not None and n > 0:
            return 1.0 / (n + 1), True
        return p, True
    return p, False


def p_text(value, below, digits=3):
    """'0.12', or '< 0.000999' for a P-value under the resolution."""
    if number(value) is None:
        return "NA"
    if below:
        return "< {}".format(fmt(value, digits))
    return fmt(value, digits)


def p_of(item, simulations):
    """A test or fit-test object of a document ({p_value, p_value_below?})."""
    if not isinstance(item, dict):
        return None, False
    return p_value(item.get("p_value"), simulations, item.get("p_value_below"))


def block_at(blocks, alpha):
    for block in blocks or []:
        if isinstance(block, dict) and number(block.get("alpha")) is not None \
                and abs(block["alpha"] - alpha) < 1e-9:
            return block
    return None


def interval_of(bounds, calibrated):
    """(lower, upper, not_bounded): the numbers of a 95% interval, None for a
    side the data do not bound (a calibrated side that is null, a percentile
    bound set by the search or at the refine cap), and which side that is:
    none, lower, upper or both."""
    if not isinstance(bounds, dict):
        return None, None, None
    low, high = number(bounds.get("lower")), number(bounds.get("upper"))
    missing = []
    for side, value in (("lower", low), ("upper", high)):
        # A bound set by the search, at the refine cap, or null with the
        # limit it stopped at (taufit's <side>_limit): not set by the data.
        limit = bool(bounds.get(side + "_set_by_search") or bounds.get(side + "_at_refine_cap")
                     or bounds.get(side + "_limit"))
        if calibrated and value is None or limit or (value is None and (low is not None or high is not None)):
            missing.append(side)
    low_out = None if "lower" in missing else low
    high_out = None if "upper" in missing else high
    side = {0: "none", 2: "both"}.get(len(missing)) or missing[0]
    return low_out, high_out, side


def interval_text(low, high, not_bounded):
    """'[a, b]', or the side the data do not bound in words."""
    if not_bounded == "both":
        return "not bounded by the data"
    if not_bounded == "upper":
        return "> {} (upper not bounded by the data)".format(fmt(low))
    if not_bounded == "lower":
        return "< {} (lower not bounded by the data)".format(fmt(high))
    if low is None and high is None:
        return "NA"
    return "[{}, {}]".format(fmt(low), fmt(high))


def mismatch_sample(mismatch_docs, sample):
    """The sample of that name (or group) in the mismatch documents, and its
    document."""
    for _, doc in mismatch_docs:
        for item in doc.get("samples") or []:
            if isinstance(item, dict) and sample in (item.get("name"), item.get("group")):
                return item, doc
    return None, None


def model_probabilities(doc):
    """{model: probability} of an abcfit document: the first of its fields
    that holds them, as an object of numbers or a list of objects with a
    model name and a probability."""
    if not isinstance(doc, dict):
        return {}
    # abcfit's document (schema/abcfit-result.schema.json): the first
    # analysed sample's models.
    for item in doc.get("samples") or [] if isinstance(doc.get("samples"), list) else []:
        if isinstance(item, dict) and isinstance(item.get("models"), list):
            return {str(m.get("name")): number(m.get("probability"))
                    for m in item["models"] if isinstance(m, dict)}
    places = [doc] + [v for v in doc.values() if isinstance(v, dict)]
    for place in places:
        for key in ("model_probabilities", "posterior_probabilities", "probabilities"):
            found = place.get(key)
            if isinstance(found, dict):
                return {str(k): number(v if not isinstance(v, dict) else v.get("probability"))
                        for k, v in found.items()}
            if isinstance(found, list):
                out = {}
                for entry in found:
                    if isinstance(entry, dict):
                        name = entry.get("model") or entry.get("name")
                        value = entry.get("probability", entry.get("posterior"))
                        if name is not None:
                            out[str(name)] = number(value)
                return out
    return {}


# (column, header) of the TSV, in order; the units and abcfit columns come
# in where they are used.
BASE_COLUMNS = (
    "sample", "model", "sequences", "haplotypes",
    "haplotype_diversity", "haplotype_diversity_sd", "nucleotide_diversity", "nucleotide_diversity_sd",
    "tajima_d", "tajima_d_p", "tajima_d_p_below",
    "fu_fs", "fu_fs_p", "fu_fs_p_below",
    "ramos_onsins_r2", "ramos_onsins_r2_p", "ramos_onsins_r2_p_below",
    "neutrality_simulations",
    "tau", "tau_lo95", "tau_hi95", "tau_not_bounded",
    "theta0", "theta0_lo95", "theta0_hi95", "theta0_not_bounded",
    "theta1", "theta1_lo95", "theta1_hi95", "theta1_not_bounded",
    "interval_method",
    "expansion_time_generations", "expansion_time_generations_lo95", "expansion_time_generations_hi95",
    "expansion_time_years", "expansion_time_years_lo95", "expansion_time_years_hi95",
    "expansion_time_not_bounded", "tau_limit", "theta0_limit", "theta1_limit",
    "fit_test_p", "fit_test_p_below", "fit_test_p_calibrated",
    "raggedness", "raggedness_p", "raggedness_p_below",
    "bootstrap_replicates",
)

TESTS = (("tajima_d", "tajima_d"), ("fu_fs", "fu_fs"), ("r2", "ramos_onsins_r2"))


def study_row(fit_run, mismatch_docs, abc_docs):
    """The values of one row (None: no value)."""
    doc = fit_run["doc"]
    fit = doc.get("fit") or {}
    row = {"sample": fit_run["sample"], "model": fit_run["model"]}
    item, _ = mismatch_sample(mismatch_docs, fit_run["sample"])
    stats = (item or {}).get("statistics") if isinstance((item or {}).get("statistics"), dict) else {}
    tests = (item or {}).get("neutrality") if isinstance((item or {}).get("neutrality"), dict) else {}
    row["sequences"] = (item or {}).get("sequences", (doc.get("input") or {}).get("sample_size"))
    row["haplotypes"] = stats.get("haplotypes")
    for key in ("haplotype_diversity", "nucleotide_diversity"):
        entry = stats.get(key) if isinstance(stats.get(key), dict) else {}
        row[key], row[key + "_sd"] = number(entry.get("value")), number(entry.get("sd"))
    simulations = number(tests.get("simulations"))
    row["neutrality_simulations"] = simulations
    for key, column in TESTS:
        entry = tests.get(key) if isinstance(tests.get(key), dict) else {}
        row[column] = number(entry.get("value"))
        row[column + "_p"], row[column + "_p_below"] = p_of(entry, simulations)

    boot = doc.get("bootstrap") if isinstance(doc.get("bootstrap"), dict) else {}
    calibrated = boot.get("calibrated") if isinstance(boot.get("calibrated"), dict) else None
    calibrated95 = block_at(calibrated.get("intervals"), 0.05) if calibrated else None
    percentile95 = block_at(boot.get("intervals"), 0.05) or {}
    row["interval_method"] = ("calibrated ({})".format(calibrated.get("method") or "calibrated")
                              if calibrated95 is not None else ("percentile" if percentile95 else None))
    limits = fit.get("limits") if isinstance(fit.get("limits"), dict) else {}
    # One group of columns a parameter of the table (None where the run's
    # model has none).
    for key in TABLE_PARAMETERS:
        row[key] = number(fit.get(key))
        # The estimate itself at a limit of the search (taufit's fit.limits).
        row[key + "_limit"] = str(limits[key]) if limits.get(key) else "none"
        if calibrated95 is not None:
            low, high, words = interval_of(calibrated95.get(key), True)
        else:
            low, high, words = interval_of(percentile95.get(key), False)
        row[key + "_lo95"], row[key + "_hi95"], row[key + "_not_bounded"] = low, high, words
    units = doc.get("real_units") if isinstance(doc.get("real_units"), dict) else {}
    converted = units.get("fit") if isinstance(units.get("fit"), dict) else {}
    units95 = block_at(units.get("intervals"), 0.05) or {}
    for key in ("expansion_time_generations", "expansion_time_years"):
        row[key] = number(converted.get(key))
        bounds = units95.get(key) if isinstance(units95.get(key), dict) else {}
        low, high, side = interval_of(bounds, False)
        row[key + "_lo95"], row[key + "_hi95"], row[key + "_not_bounded"] = low, high, side
        unit_limits = converted.get("limits") if isinstance(converted.get("limits"), dict) else {}
        row[key + "_limit"] = str(unit_limits["expansion_time"]) if unit_limits.get("expansion_time") else "none"
    row["expansion_time_not_bounded"] = (row["expansion_time_years_not_bounded"]
                                         if row.get("expansion_time_years") is not None
                                         else row["expansion_time_generations_not_bounded"])
    replicates = number(boot.get("accepted"))
    row["bootstrap_replicates"] = replicates
    if calibrated is not None and number(calibrated.get("p_value")) is not None:
        row["fit_test_p"], row["fit_test_p_below"] = p_of(calibrated, replicates)
        row["fit_test_p_calibrated"] = True
    else:
        row["fit_test_p"], row["fit_test_p_below"] = p_of(boot, replicates)
        row["fit_test_p_calibrated"] = False if boot else None
    ragged = boot.get("raggedness") if isinstance(boot.get("raggedness"), dict) else {}
    row["raggedness"] = number(ragged.get("observed", (doc.get("distribution") or {}).get("raggedness_index")))
    row["raggedness_p"], row["raggedness_p_below"] = p_of(ragged, ragged.get("replicates", replicates))
    for sample, abc in abc_docs:
        if sample == fit_run["sample"]:
            for model, probability in model_probabilities(abc).items():
                row["abc_p_" + model] = probability
    return row


def columns_of(rows):
    columns = list(BASE_COLUMNS)
    extra = []
    for row in rows:
        for key in row:
            if key.startswith("abc_p_") and key not in extra:
                extra.append(key)
    return columns + extra


def tsv_text(value):
    if value is None:
        return "NA"
    if isinstance(value, bool):
        return "1" if value else "0"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        return repr(value)
    # A text cell: no tab or line break; a leading = + - @ kept from being
    # read as a formula by a spreadsheet.
    text = " ".join(str(value).split())
    if text[:1] in ("=", "+", "-", "@"):
        text = "'" + text
    return text


def write_tsv(rows):
    columns = columns_of(rows)
    assert len(set(columns)) == len(columns)
    lines = ["\t".join(columns)]
    for row in rows:
        lines.append("\t".join(tsv_text(row.get(c)) for c in columns))
    return "\n".join(lines) + "\n"


def with_sd(value, sd):
    if number(value) is None:
        return "NA"
    return "{} ({})".format(fmt(value), fmt(sd, 2) if number(sd) is not None else "NA")


def with_p(row, column):
    if number(row.get(column)) is None:
        return "NA"
    return "{} ({})".format(fmt(row[column], 3), p_text(row.get(column + "_p"), row.get(column + "_p_below")))


def with_interval(row, key):
    if number(row.get(key)) is None:
        return "NA"
    estimate = fmt(row[key])
    if row.get(key + "_limit") not in (None, "none"):
        estimate += " (at the {}, not set by the data)".format(str(row[key + "_limit"]).replace("_", " "))
    low, high, side = row.get(key + "_lo95"), row.get(key + "_hi95"), row.get(key + "_not_bounded")
    if low is None and high is None and side in (None, "none"):
        return estimate
    return "{} {}".format(estimate, interval_text(low, high, side))


def display(rows):
    """Headers and cells of the manuscript table (Markdown, LaTeX), and its
    notes."""
    years = any(number(r.get("expansion_time_years")) is not None for r in rows)
    generations = not years and any(number(r.get("expansion_time_generations")) is not None for r in rows)
    abc = [c for c in columns_of(rows) if c.startswith("abc_p_")]
    headers = ["Sample", "Model", "n", "Haplotypes", "H (SD)", "pi (SD)", "Tajima's D (P)", "Fs (P)",
               "R2 (P)", "tau [95%]"]
    if years or generations:
        headers.append("t, {} [95%]".format("years" if years else "generations"))
    headers += ["theta0 [95%]", "theta1 [95%]", "Fit P", "Raggedness r (P)"]
    headers += ["P({}) ABC".format(c[len("abc_p_"):]) for c in abc]
    body = []
    for row in rows:
        cells = [str(row["sample"]), str(row["model"]), fmt(row.get("sequences")), fmt(row.get("haplotypes")),
                 with_sd(row.get("haplotype_diversity"), row.get("haplotype_diversity_sd")),
                 with_sd(row.get("nucleotide_diversity"), row.get("nucleotide_diversity_sd")),
                 with_p(row, "tajima_d"), with_p(row, "fu_fs"), with_p(row, "ramos_onsins_r2"),
                 with_interval(row, "tau")]
        if years or generations:
            key = "expansion_time_years" if years else "expansion_time_generations"
            cells.append(with_interval(row, key))
        cells += [with_interval(row, "theta0"), with_interval(row, "theta1"),
                  p_text(row.get("fit_test_p"), row.get("fit_test_p_below")) +
                  (" (calibrated)" if row.get("fit_test_p_calibrated") else ""),
                  "{} ({})".format(fmt(row.get("raggedness")),
                                   p_text(row.get("raggedness_p"), row.get("raggedness_p_below")))]
        cells += [fmt(row.get(c), 3) for c in abc]
        body.append(cells)
    notes = []
    sims = sorted({int(r["neutrality_simulations"]) for r in rows if number(r.get("neutrality_simulations"))})
    reps = sorted({int(r["bootstrap_replicates"]) for r in rows if number(r.get("bootstrap_replicates"))})
    notes.append("n: sequences; H: haplotype diversity; pi: nucleotide diversity, with standard deviations.")
    if sims:
        notes.append("P-values of Tajima's D, Fu's Fs and R2 from {} coalescent simulations of the neutral "
                     "model; '< x' where none of the N simulations was as extreme: P < 1/(N+1).".format(
                         " or ".join(str(s) for s in sims)))
    if reps:
        notes.append("tau, theta0 and theta1 in mutational units with 95% intervals ({}); "
                     "fit P (SSD) and raggedness P from {} bootstrap replicates{}.".format(
                         "calibrated where marked, else bootstrap percentiles"
                         if any(r.get("fit_test_p_calibrated") for r in rows) else "bootstrap percentiles",
                         " or ".join(str(r) for r in reps),
                         "; '< x': none as extreme, P < 1/(N+1)" if any(
                             r.get("fit_test_p_below") or r.get("raggedness_p_below") for r in rows) else ""))
    if any(r.get(k + "_not_bounded") not in (None, "none") for r in rows for k in ("tau", "theta0", "theta1")):
        notes.append("A side 'not bounded by the data': the data set no limit there (the search or its cap "
                     "did); the interval is open on that side.")
    if abc:
        notes.append("P(model) ABC: abcfit's model probabilities for the sample.")
    return headers, body, notes


def markdown_escape(text):
    return str(text).replace("\\", "\\\\").replace("|", "\\|").replace("\n", " ")


def write_markdown(rows, amova, title):
    headers, body, notes = display(rows)
    out = ["# " + markdown_escape(title), ""] if title else []
    out.append("| " + " | ".join(markdown_escape(h) for h in headers) + " |")
    out.append("|" + "|".join("---" if i < 2 else "---:" for i in range(len(headers))) + "|")
    for cells in body:
        out.append("| " + " | ".join(markdown_escape(c) for c in cells) + " |")
    out.append("")
    out += [markdown_escape(n) for n in notes]
    for name, table in amova:
        out += ["", "## AMOVA: " + markdown_escape(name), ""]
        out.append("| " + " | ".join(markdown_escape(h) for h in table["headers"]) + " |")
        out.append("|" + "|".join("---" for _ in table["headers"]) + "|")
        for cells in table["rows"]:
            out.append("| " + " | ".join(markdown_escape(c) for c in cells) + " |")
        out += [""] + [markdown_escape(n) for n in table["notes"]]
    return "\n".join(out) + "\n"


TEX_SPECIAL = {"&": r"\&", "%": r"\%", "$": r"\$", "#": r"\#", "_": r"\_", "{": r"\{", "}": r"\}",
               "~": r"\textasciitilde{}", "^": r"\textasciicircum{}", "\\": r"\textbackslash{}",
               "<": r"\textless{}", ">": r"\textgreater{}"}
TEX_HEADERS = {"pi (SD)": r"$\pi$ (SD)", "tau [95%]": r"$\tau$ [95\%]", "theta0 [95%]": r"$\theta_0$ [95\%]",
               "theta1 [95%]": r"$\theta_1$ [95\%]", "R2 (P)": r"$R_2$ (P)", "Fs (P)": r"$F_S$ (P)",
               "Raggedness r (P)": r"$r$ (P)"}


def tex_escape(text):
    return "".join(TEX_SPECIAL.get(c, c) for c in str(text))


def tex_table(headers, body, notes, caption):
    out = [r"% needs \usepackage{booktabs}", r"\begin{table}", r"\centering", r"\scriptsize",
           r"\caption{" + tex_escape(caption) + "}",
           r"\begin{tabular}{" + "ll" + "r" * (len(headers) - 2) + "}", r"\toprule"]
    out.append(" & ".join(TEX_HEADERS.get(h, tex_escape(h).replace("[95\\%]", "[95\\%]")) for h in headers)
               + r" \\")
    out.append(r"\midrule")
    for cells in body:
        out.append(" & ".join(tex_escape(c) for c in cells) + r" \\")
    out += [r"\bottomrule", r"\end{tabular}"]
    if notes:
        out.append(r"\par\smallskip\parbox{\linewidth}{" + " ".join(tex_escape(n) for n in notes) + "}")
    out.append(r"\end{table}")
    return out


def write_tex(rows, amova, title):
    headers, body, notes = display(rows)
    out = tex_table(headers, body, notes, title or "Study table")
    for name, table in amova:
        out.append("")
        out += tex_table(table["headers"], table["rows"], table["notes"], "AMOVA: " + name)
    return "\n".join(out) + "\n"


def amova_tsv(amova):
    """Every AMOVA table as one TSV: the table's name, then its columns."""
    lines = []
    for name, table in amova:
        lines.append("\t".join(["amova"] + [h.replace(" ", "_") for h in table["headers"]]))
        for cells in table["rows"]:
            lines.append("\t".join(tsv_text(c) for c in [name] + cells))
    return "\n".join(lines) + "\n"


def amova_tables(mismatch_docs):
    """(name, {headers, rows, notes}) for the AMOVA of each mismatch document
    (mismatch --amova: its "structure" section, or an "amova" section of its
    own): one row per source of variation as the document gives them, the
    Phi statistics with their permutation P-values as notes; and the
    pairwise Phi_ST table when the document has one."""
    tables = []
    for path, doc in mismatch_docs:
        structure = doc.get("structure") if isinstance(doc.get("structure"), dict) else {}
        section = structure.get("amova") if isinstance(structure.get("amova"), dict) else doc.get("amova")
        if not isinstance(section, dict):
            continue
        permutations = number(section.get("permutations", structure.get("permutations")))
        rows = None
        for key in ("components", "table", "sources", "rows"):
            if isinstance(section.get(key), list) and all(isinstance(r, dict) for r in section[key]):
                rows = section[key]
                break
        if rows is None:
            continue
        name = str(section.get("name") or os.path.basename(str(doc.get("alignment") or path)))
        tables.append((name, plain_table(rows, permutations)))
        notes = tables[-1][1]["notes"]
        if permutations is not None:
            notes.append("P-values from {} permutations.".format(int(permutations)))
        for key, value in section.items():
            if key in ("components", "table", "sources", "rows", "permutations", "levels"):
                continue
            if isinstance(value, list):
                for entry in value:
                    if isinstance(entry, str):
                        notes.append(entry)
                    elif isinstance(entry, dict) and number(entry.get("value")) is not None:
                        notes.append(phi_text(entry.get("name") or key, entry, permutations))
            elif number(value) is not None:
                notes.append("{}: {}".format(key, fmt(value)))
            elif isinstance(value, str):
                notes.append("{}: {}".format(key, value))
            elif isinstance(value, dict) and number(value.get("value")) is not None:
                notes.append(phi_text(key, value, permutations))
        pairwise = structure.get("pairwise")
        if isinstance(pairwise, list) and pairwise and all(isinstance(r, dict) for r in pairwise):
            tables.append(("pairwise Phi_ST, " + name, plain_table(pairwise, permutations)))
    return tables


def phi_text(name, entry, permutations):
    text = "{} = {}".format(name, fmt(entry["value"]))
    if number(entry.get("p_value")) is not None:
        p, below = p_value(entry["p_value"], entry.get("permutations", permutations), entry.get("p_value_below"))
        text += " (P {})".format(p_text(p, below) if below else "= " + p_text(p, below))
    return text


def plain_table(rows, permutations):
    """Headers and text cells of a list of objects (their plain fields)."""
    headers = []
    for r in rows:
        for k in r:
            if k not in headers and not isinstance(r[k], (dict, list)):
                headers.append(k)
    cells = []
    for r in rows:
        line = []
        for h in headers:
            value = r.get(h)
            if h == "p_value" or h.endswith("_p_value"):
                p, below = p_value(value, permutations, r.get(h + "_below"))
                line.append(p_text(p, below))
            elif number(value) is not None:
                line.append(fmt(value))
            else:
                line.append("NA" if value is None else str(value))
        cells.append(line)
    return {"headers": [h.replace("_", " ") for h in headers], "rows": cells, "notes": []}
