"""Helpers of workflow/Snakefile: configuration defaults and checks, samples,
program look-up, seeds, table names and the command lines of the steps.

Kept apart from the Snakefile so that the tests and the scripts can import it
(plain Python 3, no Snakemake needed).
"""
import copy
import hashlib
import os
import re
import shlex
import shutil

# Sample and model names become folder and file names and appear in command
# lines: letters, digits, '_', '-' and inner dots only.
NAME_PATTERN = r"[A-Za-z0-9_-]+(\.[A-Za-z0-9_-]+)*"
# A number as it appears in a table key and on mutab's command line.
NUMBER_PATTERN = r"[0-9]+(\.[0-9]+)?(e[-+][0-9]+)?"

ALIGNMENT_SUFFIXES = (
    ".fasta", ".fas", ".fa", ".fna", ".fsa",
    ".phy", ".phylip",
    ".nex", ".nexus", ".nxs",
    ".aln", ".clustal", ".clw",
)

# Seeds are kept below 10^8: every value in 1 ... 10^8 seeds the generator as
# it stands (no folding into its valid range), so a seed printed in the summary
# is what seeded the run.
SEED_RANGE = 100_000_000

DEFAULTS = {
    "alignments": "",
    "alignment": "",
    "groups": "",
    "exclude": [],
    "gaps": "missing",
    "deletion": "pairwise",
    "amova": True,
    "regions": "",
    "permutations": 10000,
    "distance": "differences",
    "models": {},
    "replicates": 1000,
    "seed": 1,
    "transition_bias": 0.95,
    "mu": None,
    "generation_time": None,
    "mu_per_year": None,
    "mu_interval": None,
    "rates": {},
    "refine": True,
    "results": "results",
    "tables": "",
    "figure_format": "png",
    # abcfit on every sample (its model probabilities in the report and the
    # study table): simulations per model, 0 leaves it out.
    "abcfit": {"simulations": 0, "validate": 0},
    "threads": {"mismatch": 2, "mutab": 2, "taufit": 2, "abcfit": 2},
    "resources": {
        "mismatch": {"mem_mb": 2000, "runtime": 30},
        "mutab": {"mem_mb": 1000, "runtime": 120},
        "taufit": {"mem_mb": 1000, "runtime": 240},
        "figure": {"mem_mb": 1000, "runtime": 10},
        "summary": {"mem_mb": 2000, "runtime": 30},
        "abcfit": {"mem_mb": 2000, "runtime": 120},
    },
    "programs": {"mismatch": "", "mutab": "", "taufit": "", "plot-mismatch": "", "report": "",
                 "plot-structure": "", "abcfit": ""},
}

# Settings each model number needs, in the order of its input file.
MODEL_SETTINGS = {
    2: ("m1", "r"),
    3: ("m1", "m2", "r"),
    4: ("m1", "m2", "m3", "r1", "r2"),
    5: ("alpha",),
}
OPTIONAL_MODEL_SETTINGS = ("bias", "table_seed", "expansion")
# expansion: demographic (a sudden growth, the default) or spatial (a range
# expansion of demes linked by migration M, taufit --expansion spatial).
EXPANSIONS = ("demographic", "spatial")


class ConfigError(ValueError):
    """A configuration value that cannot be used; the message names it."""


# The rate settings, global or per sample (rates:).
RATE_KEYS = ("mu", "mu_per_year", "generation_time", "mu_interval")


def _check_rate(cfg, where):
    """Checks (and turns into numbers) one set of rate settings."""
    for key in ("mu", "generation_time", "mu_per_year"):
        if cfg.get(key) is not None:
            cfg[key] = _number(cfg[key], where + key)
    if cfg.get("mu") is not None and cfg.get("mu_per_year") is not None:
        raise ConfigError(f"{where}mu and mu_per_year: one rate only (per generation or per year)")
    if cfg.get("generation_time") is not None and cfg.get("mu") is None and cfg.get("mu_per_year") is None:
        raise ConfigError(f"{where}generation_time: needs mu (the rate per site per generation) or mu_per_year")
    interval = cfg.get("mu_interval")
    if interval is not None:
        if isinstance(interval, str):
            interval = interval.split(":")
        if not isinstance(interval, (list, tuple)) or len(interval) != 2:
            raise ConfigError(f"{where}mu_interval: expected [LOW, HIGH] or 'LOW:HIGH', got {cfg['mu_interval']!r}")
        low, high = (_number(v, where + "mu_interval") for v in interval)
        rate = cfg.get("mu_per_year") if cfg.get("mu_per_year") is not None else cfg.get("mu")
        if rate is None:
            raise ConfigError(f"{where}mu_interval: needs mu or mu_per_year, the rate itself")
        if not low < high or not low <= rate <= high:
            raise ConfigError(f"{where}mu_interval: needs LOW < HIGH with the rate ({rate!r}) between them")
        cfg["mu_interval"] = [low, high]
    return cfg


def rate_of_entry(cfg, entry):
    """The global rate settings with one entry of rates: over them (a rate of
    one kind there replaces the other kind, and its interval)."""
    out = {key: cfg.get(key) for key in RATE_KEYS}
    if "mu" in entry or "mu_per_year" in entry:
        out["mu"] = out["mu_per_year"] = out["mu_interval"] = None
    out.update(entry)
    return out


def rate_of(sample, cfg, alignment=""):
    """The rate settings of a sample: rates: under the sample's name, else
    under its alignment's file name (or path), else the global ones."""
    rates = cfg.get("rates") or {}
    for key in (sample, os.path.basename(alignment or ""), alignment):
        if key and key in rates:
            return _check_rate(rate_of_entry(cfg, rates[key]), f"rates: {key}: ")
    return {key: cfg.get(key) for key in RATE_KEYS}


def any_rate(cfg):
    """Whether some sample has a rate (the summary then has its columns)."""
    return cfg.get("mu") is not None or cfg.get("mu_per_year") is not None or bool(cfg.get("rates"))


def _merge(defaults, given):
    out = copy.deepcopy(defaults)
    for key, value in (given or {}).items():
        if isinstance(value, dict) and isinstance(out.get(key), dict):
            out[key] = _merge(out[key], value)
        else:
            out[key] = value
    return out


def _number(value, what, positive=True, integer=False):
    try:
        if isinstance(value, bool):
            raise ValueError
        number = int(value) if integer else float(value)
        if integer and float(value) != number:
            raise ValueError
    except (TypeError, ValueError):
        kind = "a whole number" if integer else "a number"
        raise ConfigError(f"{what}: expected {kind}, got {value!r}") from None
    if number != number or number in (float("inf"), float("-inf")):
        raise ConfigError(f"{what}: expected a finite number, got {value!r}")
    if positive and number <= 0:
        raise ConfigError(f"{what}: must be above 0, got {value!r}")
    return number


def number_key(value):
    """The text of a setting in table folder names and on mutab's command
    line: 0.25, 0.250 and 2.5e-1 give one key, so one table."""
    text = format(float(value), ".10g")
    if "e" in text:
        mantissa, exponent = text.split("e")
        text = f"{mantissa}e{exponent[0]}{int(exponent[1:])}"
    return text


def complete_config(config):
    """The configuration with defaults filled in, checked; raises ConfigError
    naming the first bad key."""
    cfg = _merge(DEFAULTS, config)
    if not cfg["tables"]:
        cfg["tables"] = os.path.join(cfg["results"], "tables")
    for key in ("results", "tables"):
        cfg[key] = str(cfg[key]).rstrip("/") or "."
    if cfg["gaps"] not in ("missing", "state"):
        raise ConfigError(f"gaps: 'missing' or 'state', got {cfg['gaps']!r}")
    if cfg["deletion"] not in ("pairwise", "complete"):
        raise ConfigError(f"deletion: 'pairwise' or 'complete', got {cfg['deletion']!r}")
    if not isinstance(cfg["amova"], bool):
        raise ConfigError(f"amova: true or false, got {cfg['amova']!r}")
    if cfg["distance"] not in ("differences", "tn93"):
        raise ConfigError(f"distance: 'differences' or 'tn93', got {cfg['distance']!r}")
    if cfg["distance"] == "tn93" and cfg["gaps"] == "state":
        raise ConfigError("distance: tn93 takes bases only; it cannot be used with gaps: state")
    cfg["permutations"] = _number(cfg["permutations"], "permutations", positive=False, integer=True)
    if not 0 <= cfg["permutations"] <= 10_000_000:
        raise ConfigError(f"permutations: 0 ... 10000000, got {cfg['permutations']}")
    if cfg["regions"] and not cfg["groups"]:
        raise ConfigError("regions: needs 'groups' (the regions file gives each group its region)")
    cfg["replicates"] = _number(cfg["replicates"], "replicates", positive=False, integer=True)
    if not 0 <= cfg["replicates"] <= 50000:
        raise ConfigError(f"replicates: 0 ... 50000, got {cfg['replicates']}")
    cfg["seed"] = _number(cfg["seed"], "seed", positive=False, integer=True)
    cfg["transition_bias"] = _check_bias(cfg["transition_bias"], "transition_bias")
    _check_rate(cfg, "")
    if not isinstance(cfg["rates"], dict):
        raise ConfigError(f"rates: expected sample or alignment names with their rates, got {cfg['rates']!r}")
    for name, entry in cfg["rates"].items():
        if not isinstance(entry, dict) or not entry or set(entry) - set(RATE_KEYS):
            raise ConfigError(f"rates: {name}: expected some of {', '.join(RATE_KEYS)}, got {entry!r}")
        _check_rate(rate_of_entry(cfg, entry), f"rates: {name}: ")
    if not isinstance(cfg["refine"], bool):
        raise ConfigError(f"refine: true or false, got {cfg['refine']!r}")
    if cfg["figure_format"] not in ("png", "svg", "pdf"):
        raise ConfigError(f"figure_format: png, svg or pdf, got {cfg['figure_format']!r}")
    for step, count in cfg["threads"].items():
        cfg["threads"][step] = _number(count, f"threads: {step}", integer=True)
    for step, values in cfg["resources"].items():
        for key, value in values.items():
            values[key] = _number(value, f"resources: {step}: {key}", integer=True)
    if not isinstance(cfg["abcfit"], dict):
        raise ConfigError("abcfit: expected simulations and validate, e.g. {simulations: 100000, validate: 200}")
    for key in ("simulations", "validate"):
        cfg["abcfit"][key] = _number(cfg["abcfit"].get(key, 0), f"abcfit: {key}", positive=False, integer=True)
        if cfg["abcfit"][key] < 0:
            raise ConfigError(f"abcfit: {key}: 0 or more, got {cfg['abcfit'][key]}")
    if 0 < cfg["abcfit"]["simulations"] < 10:
        raise ConfigError(f"abcfit: simulations: 0 (no abcfit) or at least 10, got {cfg['abcfit']['simulations']}")
    cfg["models"] = _check_models(cfg["models"], cfg["transition_bias"])
    return cfg


def _check_bias(value, what):
    bias = _number(value, what, positive=False)
    if not 0 <= bias <= 1:
        raise ConfigError(f"{what}: 0 ... 1, got {value!r}")
    return bias


def _check_models(models, default_bias):
    if not isinstance(models, dict) or not models:
        raise ConfigError("models: give at least one model, e.g. gamma: {model: 5, alpha: 0.25}")
    checked = {}
    for name, settings in models.items():
        name = str(name)
        where = f"models: {name}"
        if not re.fullmatch(NAME_PATTERN, name):
            raise ConfigError(f"{where}: a model name may hold letters, digits, '_', '-' and inner dots")
        if not isinstance(settings, dict) or "model" not in settings:
            raise ConfigError(f"{where}: needs 'model: 2, 3, 4 or 5' and its settings")
        number = settings["model"]
        if number not in MODEL_SETTINGS:
            raise ConfigError(f"{where}: model must be 2, 3, 4 or 5, got {number!r}")
        needed = MODEL_SETTINGS[number]
        unknown = set(settings) - set(needed) - set(OPTIONAL_MODEL_SETTINGS) - {"model"}
        if unknown:
            raise ConfigError(f"{where}: unknown setting(s) {', '.join(sorted(unknown))} for model {number}"
                              f" (it takes {', '.join(needed)})")
        model = {"name": name, "model": number}
        for key in needed:
            if key not in settings:
                raise ConfigError(f"{where}: model {number} needs {', '.join(needed)}; {key} is missing")
            integer = key in ("m1", "m2", "m3")
            model[key] = _number(settings[key], f"{where}: {key}", integer=integer)
        model["bias"] = _check_bias(settings.get("bias", default_bias), f"{where}: bias")
        seed = settings.get("table_seed")
        if seed is not None and number != 5:
            raise ConfigError(f"{where}: table_seed is for the gamma table of model 5")
        if seed is not None:
            seed = abs(_number(seed, f"{where}: table_seed", positive=False, integer=True))
            if not 1 <= seed <= 161803398:
                raise ConfigError(f"{where}: table_seed: 1 ... 161803398 in size, got {settings['table_seed']!r}")
        model["table_seed"] = seed
        expansion = settings.get("expansion", "demographic")
        if expansion not in EXPANSIONS:
            raise ConfigError(f"{where}: expansion must be demographic or spatial, got {expansion!r}")
        model["expansion"] = expansion
        checked[name] = model
    return checked


def _strip_alignment_suffix(file_name):
    """Sample name of an alignment file, or None when the file is not one."""
    name = file_name[:-3] if file_name.endswith(".gz") else file_name
    for suffix in ALIGNMENT_SUFFIXES:
        if name.lower().endswith(suffix):
            return name[: -len(suffix)]
    return None


def _add_sample(samples, name, entry, origin):
    if not re.fullmatch(NAME_PATTERN, name):
        raise ConfigError(f"{origin}: the sample name {name!r} may hold only letters, digits, '_', '-' and inner dots")
    if ".txt" in name:
        # taufit names its result file after the input's name cut at the first
        # ".txt"; a name holding ".txt" would not give <name>_res.xl.
        raise ConfigError(f"{origin}: the sample name {name!r} must not contain '.txt'")
    if len(name) > 80:
        raise ConfigError(f"{origin}: the sample name {name!r} is longer than 80 characters")
    if name in samples:
        raise ConfigError(f"{origin}: the sample name {name!r} is used twice "
                          f"(also from {samples[name]['origin']})")
    entry["origin"] = origin
    samples[name] = entry


def read_groups(path):
    """Group names of a groups file (sequence name, group; tab or blanks),
    in order of first appearance. Empty lines and lines starting with '#' are
    skipped."""
    groups = []
    with open(path, "rb") as handle:
        raw = handle.read()
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError as error:
        line = raw[: error.start].count(b"\n") + 1
        raise ConfigError(f"{path}, line {line}: not UTF-8 text (byte 0x{raw[error.start]:02X}); "
                          "save the groups file as UTF-8") from None
    for number, line in enumerate(text.splitlines(), 1):
        words = line.split()
        if not words or words[0].startswith("#"):
            continue
        if len(words) != 2:
            raise ConfigError(f"{path}, line {number}: expected two columns (sequence name, group), "
                              f"got {len(words)}")
        if words[1] not in groups:
            groups.append(words[1])
    if not groups:
        raise ConfigError(f"{path}: no groups in the file")
    return groups


def find_samples(cfg):
    """{sample name: {alignment, groups, group, origin}} from the config's
    alignment folder and its grouped (or single) alignment."""
    samples = {}
    folder = cfg["alignments"]
    if folder:
        if not os.path.isdir(folder):
            raise ConfigError(f"alignments: {folder!r} is not a folder")
        for file_name in sorted(os.listdir(folder)):
            path = os.path.join(folder, file_name)
            name = _strip_alignment_suffix(file_name)
            if file_name.startswith(".") or name is None or not os.path.isfile(path):
                continue
            _add_sample(samples, name, {"alignment": path, "groups": "", "group": ""},
                        f"alignments: {path}")
        if not samples:
            raise ConfigError(f"alignments: no alignment in {folder!r} (known endings: "
                              f"{' '.join(ALIGNMENT_SUFFIXES)}, each also with .gz)")
    alignment = cfg["alignment"]
    if alignment:
        if not os.path.isfile(alignment):
            raise ConfigError(f"alignment: {alignment!r} is not a file")
        if cfg["groups"]:
            if not os.path.isfile(cfg["groups"]):
                raise ConfigError(f"groups: {cfg['groups']!r} is not a file")
            for group in read_groups(cfg["groups"]):
                _add_sample(samples, group, {"alignment": alignment, "groups": cfg["groups"], "group": group},
                            f"groups: {cfg['groups']}")
        else:
            name = _strip_alignment_suffix(os.path.basename(alignment))
            if name is None:
                name = os.path.basename(alignment).split(".")[0]
            _add_sample(samples, name, {"alignment": alignment, "groups": "", "group": ""},
                        f"alignment: {alignment}")
    elif cfg["groups"]:
        raise ConfigError("groups: needs 'alignment', the alignment the groups are taken from")
    excluded = cfg["exclude"] or []
    if isinstance(excluded, str):
        excluded = [excluded]
    unknown = [name for name in excluded if name not in samples]
    if unknown:
        raise ConfigError(f"exclude: no sample is named {', '.join(map(repr, unknown))}")
    return {name: entry for name, entry in samples.items() if name not in excluded}


def find_program(name, configured, repo_dir):
    """Path of a program: the config's value when given; else the project's
    build tree (build/<name>/<name>, scripts/<name>); else the PATH."""
    if configured:
        path = shutil.which(configured) or (configured if os.access(configured, os.X_OK) else None)
        if not path:
            raise ConfigError(f"programs: {name}: {configured!r} is not an executable file")
        return os.path.abspath(path)
    for candidate in (os.path.join(repo_dir, "build", name, name), os.path.join(repo_dir, "scripts", name)):
        if os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            return candidate
    path = shutil.which(name)
    if not path:
        raise ConfigError(f"programs: {name} not found in {repo_dir}/build nor on the PATH; "
                          f"build the project or set programs: {name} in the config")
    return path


def derive_seed(base_seed, sample):
    """taufit's seed for one sample:
        seed = 1 + (base_seed + h) mod 10^8,
    h = the first 8 hexadecimal digits of the SHA-256 digest of the sample's
    name (UTF-8) read as a number. By hand:
        h=$((16#$(printf %s NAME | sha256sum | cut -c1-8)))
        echo $(( 1 + (BASE + h) % 100000000 ))
    """
    h = int(hashlib.sha256(sample.encode("utf-8")).hexdigest()[:8], 16)
    return 1 + (int(base_seed) + h) % SEED_RANGE


def shell_quote(value):
    return shlex.quote(str(value))


def take_option_values(argv, counts):
    """Takes each option of counts ({"--run": 3, ...}) with its values out of
    argv, the values as they are (a sample name may start with '-', which
    argparse would read as an option); returns ({option: [values, ...]},
    the rest of argv).  Nothing after "--" is taken."""
    taken = {option: [] for option in counts}
    rest, i = [], 0
    while i < len(argv):
        word = argv[i]
        if word == "--":
            rest += argv[i:]
            break
        if word in counts and i + counts[word] < len(argv):
            taken[word].append(argv[i + 1 : i + 1 + counts[word]])
            i += 1 + counts[word]
            continue
        rest.append(word)
        i += 1
    return taken, rest


def mismatch_options(model, cfg):
    """mismatch's options for one model (the job adds --threads, the output
    folder and the group)."""
    words = []
    if cfg["gaps"] == "state":
        words += ["--gaps", "state"]
    if cfg["deletion"] == "complete":
        words += ["--complete-deletion"]
    # The tables the input needs, each with the mutab arguments that make it.
    words += ["--table-list", "--model", str(model["model"])]
    for key in MODEL_SETTINGS[model["model"]]:
        words += [f"--{key}", number_key(model[key])]
    return words


def amova_options(cfg):
    """mismatch's options for the AMOVA of the grouped alignment (the job adds
    --threads, --seed, the groups and the output files)."""
    words = ["--amova", "--permutations", str(cfg["permutations"]), "--distance", cfg["distance"]]
    if cfg["gaps"] == "state":
        words += ["--gaps", "state"]
    if cfg["deletion"] == "complete":
        words += ["--complete-deletion"]
    # The groups' own statistics are the samples' jobs: one simulation here.
    words += ["--simulations", "1"]
    return words


def read_stats(path):
    """mismatch's statistics file (key, tab, value per line) as a dict; a key
    given more than once (note) keeps its values in a list under key + 's'."""
    stats = {}
    with open(path, encoding="utf-8") as handle:
        for line in handle:
            key, _, value = line.rstrip("\n").partition("\t")
            if key in stats:
                stats.setdefault(key + "s", [stats[key]]).append(value)
            else:
                stats[key] = value
    return stats


# mutab's options that a table list may give, and whether the table's content
# depends on them (--sample-mean only sets when mutab warns).
TABLE_LIST_OPTIONS = {"--gamma": True, "--alpha": True, "--homogeneous": True, "--hits": True,
                      "--sample-mean": False}


def read_table_list(path):
    """mismatch's table list (mismatch --table-list, <sample>_tables.tsv): a
    header line, then per table its file name and the mutab arguments that
    make it alone. Returns [(name, {option: value})] in the file's order."""
    with open(path, encoding="utf-8") as handle:
        lines = handle.read().splitlines()
    if not lines or lines[0] != "table\tmutab_arguments":
        raise ValueError(f"{path}: not a table list of mismatch (no 'table<TAB>mutab_arguments' header)")
    rows = []
    for number, line in enumerate(lines[1:], 2):
        name, _, arguments = line.partition("\t")
        words = arguments.split()
        if not re.fullmatch(r"(Gam_)?H[1-9][0-9]*\.txt", name) or len(words) % 2:
            raise ValueError(f"{path}, line {number}: expected a table name, a tab and option-value pairs, "
                             f"got {line!r}")
        options = dict(zip(words[0::2], words[1::2]))
        unknown = sorted(set(options) - set(TABLE_LIST_OPTIONS))
        if unknown or len(options) != len(words) // 2:
            raise ValueError(f"{path}, line {number}: mutab options the workflow does not know or "
                             f"given twice: {arguments!r}")
        for key, value in options.items():
            if not re.fullmatch(NUMBER_PATTERN, value):
                raise ValueError(f"{path}, line {number}: {key} {value!r} is not a number")
        kind = "--gamma" if "--gamma" in options else "--homogeneous"
        made = ("Gam_H" if kind == "--gamma" else "H") + options.get(kind, "") + ".txt"
        if ("--gamma" in options) == ("--homogeneous" in options) or made != name:
            raise ValueError(f"{path}, line {number}: the arguments {arguments!r} do not make {name}")
        rows.append((name, options))
    if not rows:
        raise ValueError(f"{path}: names no table")
    return rows


def table_path(model, name, options, tables_dir):
    """Where the shared table folder keeps one table, keyed by everything
    that sets its content:
        gamma/alpha<A>_bias<B>[_hits<J>][_seed<S>]/Gam_H<L>.txt
        homogeneous/bias<B>[_hits<J>]/H<n>.txt"""
    bias = number_key(model["bias"])
    hits = f"_hits{int(options['--hits'])}" if "--hits" in options else ""
    if "--gamma" in options:
        if model["model"] != 5:
            raise ValueError(f"model {model['name']}: a gamma table ({name}) for model {model['model']}")
        key = f"alpha{number_key(options['--alpha'])}_bias{bias}{hits}"
        if model["table_seed"] is not None:
            key += f"_seed{model['table_seed']}"
        return os.path.join(tables_dir, "gamma", key, name)
    if model["model"] == 5:
        raise ValueError(f"model {model['name']}: a class table ({name}) for model 5")
    return os.path.join(tables_dir, "homogeneous", f"bias{bias}{hits}", name)


def tables_needed(model, list_file, tables_dir):
    """Paths in the shared table folder of the tables one fit reads: those of
    mismatch's table list for the sample."""
    return [table_path(model, name, options, tables_dir) for name, options in read_table_list(list_file)]


def table_lists_for(path, fits, tables_dir):
    """The table lists that may name the table at `path` (fits = [(model
    settings, table list file)]): those of the models whose tables go to its
    folder, by kind, bias and table seed. Fixed before any list is written,
    so that the job that makes the table is the same whatever has run.
    Returns (lists, the mutab arguments its folder sets: --bias, --seed)."""
    kind, key = os.path.normpath(os.path.relpath(path, tables_dir)).split(os.sep)[:2]
    lists, words = [], None
    for model, list_file in fits:
        if (kind == "gamma") != (model["model"] == 5):
            continue
        bias = f"bias{number_key(model['bias'])}"
        seed = f"_seed{model['table_seed']}" if model["table_seed"] is not None else ""
        if kind == "gamma":
            found = re.fullmatch(r"alpha[^_]+_" + re.escape(bias) + r"(_hits[0-9]+)?" + re.escape(seed), key)
        else:
            found = re.fullmatch(re.escape(bias) + r"(_hits[0-9]+)?", key)
        if found:
            lists.append(list_file)
            words = ["--bias", number_key(model["bias"])] + (["--seed", str(model["table_seed"])] if seed else [])
    if not lists:
        raise ValueError(f"{path}: no model of the config makes tables in this folder")
    return lists, words


def table_arguments(path, fits, tables_dir):
    """mutab's arguments for the table at `path`: those of the table lists
    that name it, fits = [(model settings, table list file)], each list read
    when it exists. Samples that share a table may differ only in
    --sample-mean (it sets when mutab warns): the largest is taken. Then
    --bias and, with a table seed, --seed, from the key."""
    found = []
    for model, list_file in fits:
        if not os.path.isfile(list_file):
            continue
        for name, options in read_table_list(list_file):
            if os.path.normpath(table_path(model, name, options, tables_dir)) == os.path.normpath(path):
                found.append((model, options))
    if not found:
        raise ValueError(f"{path}: no sample's table list (<sample>_tables.tsv) names this table")
    model, options = max(found, key=lambda f: float(f[1].get("--sample-mean", "0")))
    words = []
    for key, value in options.items():
        words += [key, value]
    words += ["--bias", number_key(model["bias"])]
    if "--gamma" in options and model["table_seed"] is not None:
        words += ["--seed", str(model["table_seed"])]
    return words


def abcfit_options(sample_name, cfg):
    """abcfit's options for one sample (without --threads and the input):
    the sample's derived seed, the mismatch reading settings, the bias."""
    words = ["--seed", str(derive_seed(cfg["seed"], sample_name)),
             "--simulations", str(cfg["abcfit"]["simulations"]), "--bias", repr(cfg["transition_bias"]),
             "--gaps", cfg["gaps"]]
    if cfg["deletion"] == "complete":
        words.append("--complete-deletion")
    if cfg["abcfit"]["validate"]:
        words += ["--validate", str(cfg["abcfit"]["validate"])]
    if cfg["mu"] is not None:
        words += ["--mu", repr(cfg["mu"])]
        if cfg["generation_time"] is not None:
            words += ["--generation-time", repr(cfg["generation_time"])]
    return words


def group_arguments(sample):
    """run_mismatch.py's options for a sample that is one group."""
    if not sample["groups"]:
        return ""
    # As --name=VALUE: a group name may start with '-'.
    return f"--group={shell_quote(sample['group'])} --groups={shell_quote(sample['groups'])}"


def taufit_options(sample, model, cfg, alignment=""):
    """taufit's leading options and positional arguments (without --threads,
    which the job adds: the results are the same for any thread count).
    The rate is the sample's own (rates:) or the global one."""
    words = ["--seed", str(derive_seed(cfg["seed"], sample)), "--json", "fit.json"]
    if cfg["refine"]:
        words.append("--refine")
    rate = rate_of(sample, cfg, alignment)
    if rate["mu"] is not None or rate["mu_per_year"] is not None:
        if rate["mu"] is not None:
            words += ["--mu", repr(rate["mu"])]
        else:
            words += ["--mu-per-year", repr(rate["mu_per_year"])]
        if rate["generation_time"] is not None:
            words += ["--generation-time", repr(rate["generation_time"])]
        if rate["mu_interval"] is not None:
            words += ["--mu-interval", f"{rate['mu_interval'][0]!r}:{rate['mu_interval'][1]!r}"]
    if model.get("expansion") == "spatial":
        words += ["--expansion", "spatial"]
    words += [f"{sample}.txt", str(cfg["replicates"]), str(model["model"]), number_key(model["bias"])]
    return words
