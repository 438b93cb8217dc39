"""Reading taufit's JSON document (taufit --json; schema/taufit-result.schema.json)
for the workflow's summary table and overview figure.

Every value comes back as a number, a bool or None (missing, null, or not
meaningful); the summary writes None as NA.
"""
import json
import math

# Interval blocks of the document, by confidence level (%) and alpha.
LEVELS = {99: 0.01, 95: 0.05, 90: 0.1}
# The parameters of a document written before taufit listed them (no
# demography key): the sudden expansion's, then M for the range expansion.
EXPANSION_PARAMETERS = ("tau", "theta0", "theta1")
MIGRATION_PARAMETER = "M"
# Summary name -> the document's name, for the intervals of bootstrap.intervals
# besides the parameters' own (each under its name).
INTERVAL_KEYS = {
    "theta_ratio": "theta1_over_theta0",
    "mean_differences": "mean_pairwise_differences",
    "polymorphic_sites": "polymorphic_sites",
}
# Summary name -> the name in real_units (fit and intervals).
UNIT_KEYS = {
    "tau_generations": "expansion_time_generations",
    "tau_years": "expansion_time_years",
    "n0": "effective_size_before",
    "n1": "effective_size_after",
}
# Above this share of attempts dropped the accepted replicates are a
# selection of the data sets simulated under the fit (as taufit says).
SELECTION_SHARE = 0.1
# Parameters of bootstrap.calibrated (taufit --calibrate): the summary's
# calibrated columns.
CALIBRATED_PARAMETERS = EXPANSION_PARAMETERS
# theta1/theta0 is written as the largest single-precision value when
# theta0 <= 0: no ratio.
FLT_MAX = 3.4028234663852886e38


class FitError(ValueError):
    """A document that is not a complete taufit run."""


def number(value):
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return None
    if not math.isfinite(value) or abs(value) >= FLT_MAX * (1 - 1e-7):
        return None
    return value


def flag(search):
    """A search's converged flag, or None when there was no search."""
    if not isinstance(search, dict) or not isinstance(search.get("converged"), bool):
        return None
    return search["converged"]


def read(path):
    with open(path, encoding="utf-8") as handle:
        try:
            doc = json.load(handle)
        except ValueError as error:
            raise FitError(f"{path}: not JSON ({error})") from None
    if doc.get("format") != "taufit-result":
        raise FitError(f"{path}: not a taufit result document")
    if doc.get("completed") is not True:
        raise FitError(f"{path}: the run did not complete (completed is not true)")
    if not doc.get("fit"):
        raise FitError(f"{path}: the run has no model fit (it stopped at its tables)")
    return Fit(doc, path)


def parameter_names(doc, part):
    """The names of the parameters of the document's fit or
    rogers_harpending (part), in the order of the model's table: from its
    demography description, else those of an earlier document."""
    described = (doc.get("demography") or {}).get(part) if isinstance(doc.get("demography"), dict) else None
    listed = described.get("parameters") if isinstance(described, dict) else None
    if isinstance(listed, list) and listed and all(
            isinstance(p, dict) and isinstance(p.get("name"), str) for p in listed):
        return [p["name"] for p in listed]
    spatial = part == "fit" and (doc.get("model") or {}).get("expansion") == "spatial"
    return list(EXPANSION_PARAMETERS) + ([MIGRATION_PARAMETER] if spatial else [])


class Fit:
    def __init__(self, doc, path):
        self.doc = doc
        self.path = path
        self.parameters = parameter_names(doc, "fit")
        self.rh_parameters = parameter_names(doc, "rogers_harpending")

    def _block(self, blocks, alpha):
        for block in blocks or []:
            if abs((block.get("alpha") or 0) - alpha) < 1e-6:
                return block
        return {}

    def settings(self):
        """The model and its settings as the run used them."""
        model = self.doc.get("model") or {}
        number_ = model.get("number")
        out = {"model_number": number_, "alpha": None, "m1": None, "m2": None, "m3": None,
               "r": None, "r1": None, "r2": None, "bias": number(model.get("transition_rate"))}
        if number_ == 5:
            out["alpha"] = number(model.get("gamma_alpha"))
        else:
            out["m1"], out["m2"] = model.get("m1"), model.get("m2")
            if number_ == 4:
                out["m3"] = model.get("m3")
                out["r1"], out["r2"] = number(model.get("rate_ratio1")), number(model.get("rate_ratio2"))
            else:
                out["r"] = number(model.get("rate_ratio"))
        return out

    def values(self):
        doc = self.doc
        fit = doc["fit"]
        rh = doc.get("rogers_harpending") or {}
        boot = doc.get("bootstrap") or {}
        seed = doc.get("seed") or {}
        out = {
            "seed": seed.get("value"),
            "replicates": (doc.get("settings") or {}).get("bootstraps_requested"),
            "replicates_accepted": boot.get("accepted"),
            "replicates_dropped": (None if not boot else
                                   boot.get("refits_not_converged", 0) + boot.get("simulations_failed", 0)),
            "ssd": number(fit.get("ssd")),
            "converged": flag(fit.get("search")),
            "p_value": number(boot.get("p_value")),
            "raggedness": number((doc.get("distribution") or {}).get("raggedness_index")),
            "raggedness_p": number((boot.get("raggedness") or {}).get("p_value")),
            "rh_ssd": number(rh.get("ssd")),
            "rh_converged": flag(rh.get("search")),
        }
        # Each parameter's estimate under its name (rh_<name> for the
        # Rogers-Harpending fit); M is NA in a fit that has none.
        out["M"] = None
        for name in self.parameters:
            out[name] = number(fit.get(name))
        for name in self.rh_parameters:
            out[f"rh_{name}"] = number(rh.get(name))
        # --refine: whether the optimiser's point is reported, the search's own
        # SSD, and theta1 at the optimiser's cap (not bounded by the data).
        refine = fit.get("refine") or {}
        out["refined"] = refine.get("refined_kept")
        out["ssd_search"] = number((refine.get("search_point") or {}).get("ssd"))
        out["theta1_at_cap"] = refine.get("theta1_at_cap")
        out["rh_refined"] = (rh.get("refine") or {}).get("refined_kept")
        out["theta1_replicates_at_cap"] = (boot.get("refine_cap") or {}).get("replicates_at_cap")
        theta0, theta1 = out.get("theta0"), out.get("theta1")
        out["theta_ratio"] = theta1 / theta0 if theta0 and theta0 > 0 and theta1 is not None else None
        reach = boot.get("search_reach") or {}
        for name in self.parameters:
            if name in reach:
                out[f"{name}_at_reach"] = (reach.get(name) or {}).get("replicates_at_reach")
        for name in EXPANSION_PARAMETERS:
            out.setdefault(f"{name}_at_reach", None)
        # The bounds of every parameter (M's NA in a fit without it), then
        # of the other rows.
        out.update(self._bound_columns(boot.get("intervals"), {MIGRATION_PARAMETER: MIGRATION_PARAMETER}))
        out.update(self._bound_columns(boot.get("intervals"), {name: name for name in self.parameters}))
        out.update(self._bound_columns(boot.get("intervals"), INTERVAL_KEYS))
        # The range expansion (taufit --expansion spatial).
        out["spatial"] = (doc.get("model") or {}).get("expansion") == "spatial"
        return out

    def replicate_values(self):
        """The share of the bootstrap's attempts dropped (refits that did not
        converge, simulations that failed) and whether the accepted replicates
        are a selection (more than 10% dropped); None without a bootstrap."""
        boot = self.doc.get("bootstrap") or {}
        attempts = boot.get("attempts")
        share = number(boot.get("dropped_share"))
        if share is None and isinstance(attempts, int) and attempts > 0:
            dropped = (boot.get("refits_not_converged") or 0) + (boot.get("simulations_failed") or 0)
            share = dropped / attempts
        return {"replicates_dropped_share": share,
                "replicates_selection": None if share is None else share > SELECTION_SHARE}

    def limit_values(self):
        """at_limits: every estimate and 95% bound of tau, theta0, theta1 and
        (spatial) M that taufit says sits at a limit (null in the document, its column NA
        here), as "column:limit" joined by ";" (None when there is none)."""
        fit = self.doc.get("fit") or {}
        boot = self.doc.get("bootstrap") or {}
        found = []
        for name, limit in ((fit.get("limits") or {}) if isinstance(fit.get("limits"), dict) else {}).items():
            if limit:
                found.append(f"{name}:{limit}")
        for level, alpha in LEVELS.items():
            block = self._block(boot.get("intervals"), alpha)
            for name in self.parameters:
                bounds = block.get(name) if isinstance(block.get(name), dict) else {}
                for side, short in (("lower", "lo"), ("upper", "hi")):
                    if bounds.get(side + "_limit"):
                        found.append(f"{name}_{short}{level}:{bounds[side + '_limit']}")
        return {"at_limits": ";".join(found) if found else None}

    def has_calibrated(self):
        return isinstance((self.doc.get("bootstrap") or {}).get("calibrated"), dict)

    def calibrated_values(self):
        """bootstrap.calibrated: its fit test P-value and bounds (None for a
        side the data do not bound, or when the run has none)."""
        calibrated = (self.doc.get("bootstrap") or {}).get("calibrated")
        calibrated = calibrated if isinstance(calibrated, dict) else {}
        out = {"calibrated_p_value": number(calibrated.get("p_value"))}
        for level, alpha in LEVELS.items():
            block = self._block(calibrated.get("intervals"), alpha)
            for name in self.parameters:
                if name not in CALIBRATED_PARAMETERS and name not in block:
                    continue
                bounds = block.get(name) if isinstance(block.get(name), dict) else {}
                out[f"{name}_cal_lo{level}"] = number(bounds.get("lower"))
                out[f"{name}_cal_hi{level}"] = number(bounds.get("upper"))
        return out

    def unit_values(self):
        units = self.doc.get("real_units") or {}
        out = {
            "mu": number(units.get("mutation_rate_per_site_per_generation")),
            "generation_time": number(units.get("generation_time_years")),
            "u": number(units.get("mutation_rate_per_generation")),
        }
        fit = units.get("fit") or {}
        rh = units.get("rogers_harpending") or {}
        for name, key in UNIT_KEYS.items():
            out[name] = number(fit.get(key))
            out[f"rh_{name}"] = number(rh.get(key))
        out.update(self._bound_columns(units.get("intervals"), UNIT_KEYS))
        # A rate per year (taufit --mu-per-year) without a generation time
        # gives years only; a rate's interval (--mu-interval) gives intervals
        # that carry its uncertainty, which then fill the columns.
        rates = self.doc.get("rate_years")
        if isinstance(rates, dict):
            if out["tau_years"] is None:
                out["tau_years"] = number(rates.get("fit_expansion_time_years"))
                out["rh_tau_years"] = number(rates.get("rogers_harpending_expansion_time_years"))
            with_rate = rates.get("intervals_with_rate_uncertainty")
            if with_rate:
                out.update(self._bound_columns(with_rate, UNIT_KEYS))
            elif not units:
                out.update(self._bound_columns(rates.get("intervals"), {"tau_years": "expansion_time_years"}))
        return out

    def _bound_columns(self, intervals, keys):
        """<name>_lo<level> and <name>_hi<level> of each interval level."""
        out = {}
        for level, alpha in LEVELS.items():
            block = self._block(intervals, alpha)
            for name, key in keys.items():
                bounds = block.get(key) or {}
                out[f"{name}_lo{level}"] = number(bounds.get("lower"))
                out[f"{name}_hi{level}"] = number(bounds.get("upper"))
        return out

    def observed(self):
        return [number(v) or 0.0 for v in (self.doc.get("distribution") or {}).get("observed") or []]

    def expected(self):
        return [number(v) or 0.0 for v in (self.doc.get("distribution") or {}).get("expected") or []]

    def sequences(self):
        return (self.doc.get("input") or {}).get("sample_size")
