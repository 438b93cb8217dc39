#!/usr/bin/python3
"""Unit tests of the workflow's helpers (workflow/scripts): configuration
checks and their messages, samples from a folder and a groups file, seeds,
table names, and the job wrappers around mismatch, mutab and taufit (run with
small stand-in programs that do what the real ones do to their folder).

    test_workflow_common.py WORKFLOW_SCRIPTS_DIR
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPTS = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(__file__), "..", "..", "workflow", "scripts"))
sys.path.insert(0, SCRIPTS)
import workflow_common as wc  # noqa: E402

GAMMA = {"gamma": {"model": 5, "alpha": 0.25}}


class ConfigTest(unittest.TestCase):
    def test_defaults_filled_in(self):
        cfg = wc.complete_config({"models": GAMMA})
        self.assertEqual(cfg["replicates"], 1000)
        self.assertEqual(cfg["tables"], "results/tables")
        self.assertEqual(cfg["models"]["gamma"]["bias"], 0.95)
        self.assertEqual(cfg["threads"]["taufit"], 2)
        self.assertEqual(cfg["resources"]["taufit"]["runtime"], 240)

    def test_partial_nested_values_keep_the_other_defaults(self):
        cfg = wc.complete_config({"models": GAMMA, "resources": {"taufit": {"runtime": 5}}})
        self.assertEqual(cfg["resources"]["taufit"], {"mem_mb": 1000, "runtime": 5})
        self.assertEqual(cfg["resources"]["mutab"]["runtime"], 120)

    def test_abcfit_settings(self):
        self.assertEqual(wc.complete_config({"models": GAMMA})["abcfit"], {"simulations": 0, "validate": 0})
        cfg = wc.complete_config({"models": GAMMA, "abcfit": {"simulations": 5000, "validate": 40},
                                  "deletion": "complete", "mu": 1e-6})
        words = wc.abcfit_options("pop1", cfg)
        self.assertEqual(words[:2], ["--seed", str(wc.derive_seed(1, "pop1"))])
        for option, value in (("--simulations", "5000"), ("--validate", "40"), ("--bias", "0.95"),
                              ("--gaps", "missing"), ("--mu", "1e-06")):
            self.assertEqual(words[words.index(option) + 1], value)
        self.assertIn("--complete-deletion", words)
        for bad, message in (({"simulations": 5}, "abcfit: simulations: 0 (no abcfit) or at least 10"),
                             ({"simulations": -1}, "abcfit: simulations: 0 or more"),
                             ({"validate": 1.5}, "abcfit: validate: expected a whole number"),
                             ("yes", "abcfit: expected simulations and validate")):
            with self.assertRaises(wc.ConfigError) as raised:
                wc.complete_config({"models": GAMMA, "abcfit": bad})
            self.assertIn(message, str(raised.exception))

    def test_model_bias_overrides_the_default(self):
        cfg = wc.complete_config({"models": {"g": {"model": 5, "alpha": 0.5, "bias": 0.9}},
                                  "transition_bias": 0.8})
        self.assertEqual(cfg["models"]["g"]["bias"], 0.9)

    def test_bad_values_name_the_key(self):
        cases = [
            ({}, "models: give at least one model"),
            ({"models": {"g": {"alpha": 0.25}}}, "models: g: needs 'model: 2, 3, 4 or 5'"),
            ({"models": {"g": {"model": 6}}}, "models: g: model must be 2, 3, 4 or 5, got 6"),
            ({"models": {"g": {"model": 5}}}, "models: g: model 5 needs alpha; alpha is missing"),
            ({"models": {"g": {"model": 5, "alpha": 0}}}, "models: g: alpha: must be above 0, got 0"),
            ({"models": {"g": {"model": 5, "alpha": "x"}}}, "models: g: alpha: expected a number, got 'x'"),
            ({"models": {"t": {"model": 2, "m1": 40}}}, "models: t: model 2 needs m1, r; r is missing"),
            ({"models": {"t": {"model": 2, "m1": 40.5, "r": 2}}}, "models: t: m1: expected a whole number"),
            ({"models": {"t": {"model": 2, "m1": 40, "r": 2, "alpha": 1}}},
             "models: t: unknown setting(s) alpha for model 2 (it takes m1, r)"),
            ({"models": {"t": {"model": 2, "m1": 40, "r": 2, "table_seed": 3}}},
             "models: t: table_seed is for the gamma table of model 5"),
            ({"models": {"g": {"model": 5, "alpha": 1, "table_seed": 161803399}}},
             "models: g: table_seed: 1 ... 161803398 in size"),
            ({"models": {"a/b": {"model": 5, "alpha": 1}}}, "models: a/b: a model name may hold"),
            ({"models": {"g": {"model": 5, "alpha": 1, "bias": 1.5}}}, "models: g: bias: 0 ... 1, got 1.5"),
            ({"models": {"g": {"model": 5, "alpha": 1, "expansion": "both"}}},
             "models: g: expansion must be demographic or spatial, got 'both'"),
            ({"models": GAMMA, "replicates": 50001}, "replicates: 0 ... 50000, got 50001"),
            ({"models": GAMMA, "replicates": -1}, "replicates: 0 ... 50000, got -1"),
            ({"models": GAMMA, "seed": "one"}, "seed: expected a whole number, got 'one'"),
            ({"models": GAMMA, "mu": 0}, "mu: must be above 0, got 0"),
            ({"models": GAMMA, "generation_time": 25}, "generation_time: needs mu"),
            ({"models": GAMMA, "gaps": "none"}, "gaps: 'missing' or 'state', got 'none'"),
            ({"models": GAMMA, "deletion": "all"}, "deletion: 'pairwise' or 'complete', got 'all'"),
            ({"models": GAMMA, "refine": "yes"}, "refine: true or false, got 'yes'"),
            ({"models": GAMMA, "figure_format": "jpg"}, "figure_format: png, svg or pdf, got 'jpg'"),
            ({"models": GAMMA, "threads": {"taufit": 0}}, "threads: taufit: must be above 0, got 0"),
            ({"models": GAMMA, "resources": {"taufit": {"mem_mb": "lots"}}},
             "resources: taufit: mem_mb: expected a whole number, got 'lots'"),
        ]
        for config, message in cases:
            with self.subTest(config=config):
                with self.assertRaises(wc.ConfigError) as caught:
                    wc.complete_config(config)
                self.assertTrue(str(caught.exception).startswith(message), str(caught.exception))


class SampleTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = self.dir.name

    def tearDown(self):
        self.dir.cleanup()

    def write(self, name, text=">a\nACGT\n"):
        path = os.path.join(self.root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as handle:
            handle.write(text)
        return path

    def cfg(self, **values):
        return wc.complete_config(dict({"models": GAMMA}, **values))

    def test_folder_takes_alignment_files_only(self):
        for name in ("alns/pop1.fasta", "alns/pop2.phy.gz", "alns/pop.3.nex", "alns/README.md",
                     "alns/.hidden.fasta", "alns/notes.txt"):
            self.write(name)
        samples = wc.find_samples(self.cfg(alignments=os.path.join(self.root, "alns")))
        self.assertEqual(sorted(samples), ["pop.3", "pop1", "pop2"])
        self.assertTrue(samples["pop2"]["alignment"].endswith("pop2.phy.gz"))

    def test_groups_are_samples_in_order_of_first_line(self):
        aln = self.write("all.fasta")
        groups = self.write("g.tsv", "# name group\ns1\tnorth\ns2 south\n\ns3\tnorth\n")
        samples = wc.find_samples(self.cfg(alignment=aln, groups=groups))
        self.assertEqual(list(samples), ["north", "south"])
        self.assertEqual(samples["south"], {"alignment": aln, "groups": groups, "group": "south",
                                            "origin": f"groups: {groups}"})

    def test_single_alignment_is_one_sample_and_exclude_drops(self):
        aln = self.write("mandenka.fas")
        self.write("alns/pop1.fasta")
        self.write("alns/pop2.fasta")
        samples = wc.find_samples(self.cfg(alignment=aln, alignments=os.path.join(self.root, "alns"),
                                           exclude=["pop2"]))
        self.assertEqual(sorted(samples), ["mandenka", "pop1"])

    def test_sample_errors(self):
        aln = self.write("x.fasta")
        cases = [
            ({"alignments": os.path.join(self.root, "none")}, "alignments: "),
            ({"alignments": os.path.dirname(self.write("empty/notes.txt"))}, "alignments: no alignment in"),
            ({"groups": self.write("g0.tsv", "a b\n")}, "groups: needs 'alignment'"),
            ({"alignment": aln, "groups": self.write("g1.tsv", "a b c\n")}, "expected two columns"),
            ({"alignment": aln, "groups": self.write("g2.tsv", "# only\n")}, "no groups in the file"),
            ({"alignment": aln, "groups": self.write("g3.tsv", "a x\nb bad/name\n")},
             "the sample name 'bad/name' may hold only"),
            ({"alignment": aln, "groups": self.write("g4.tsv", "a x.txt.b\n")},
             "the sample name 'x.txt.b' must not contain '.txt'"),
            ({"alignment": aln, "groups": self.write("g5.tsv", "a x\n"),
              "alignments": os.path.dirname(self.write("d/x.fa"))}, "the sample name 'x' is used twice"),
            ({"alignment": aln, "exclude": ["y"]}, "exclude: no sample is named 'y'"),
        ]
        for values, message in cases:
            with self.subTest(values=values):
                with self.assertRaises(wc.ConfigError) as caught:
                    wc.find_samples(self.cfg(**values))
                self.assertIn(message, str(caught.exception))


class SeedTest(unittest.TestCase):
    def test_seed_follows_the_shell_recipe_of_the_readme(self):
        for name, base in (("mandenka1", 2026), ("small_expansion", 1), ("Ω-pop", 99999999)):
            recipe = (f"h=$((16#$(printf %s '{name}' | sha256sum | cut -c1-8))); "
                      f"echo $((1 + ({base} + h) % 100000000))")
            by_hand = subprocess.run(["bash", "-c", recipe], capture_output=True, text=True, check=True)
            self.assertEqual(wc.derive_seed(base, name), int(by_hand.stdout))

    def test_seed_stays_in_range_and_depends_on_name_and_base(self):
        seeds = {wc.derive_seed(b, n) for b in (0, 1, 12345) for n in ("a", "b", "c")}
        self.assertEqual(len(seeds), 9)
        self.assertTrue(all(1 <= s <= 100_000_000 for s in seeds))


class TableTest(unittest.TestCase):
    def test_number_keys_are_one_text_per_value(self):
        for given, key in ((0.25, "0.25"), ("0.250", "0.25"), (2.5e-1, "0.25"), (1, "1"),
                           (0.95, "0.95"), (1e-12, "1e-12"), (3.5e6, "3500000")):
            with self.subTest(given=given):
                self.assertEqual(wc.number_key(given), key)

    def model(self, settings):
        return wc.complete_config({"models": {"m": settings}})["models"]["m"]

    def table_list(self, folder, name, rows):
        path = os.path.join(folder, name)
        with open(path, "w") as handle:
            handle.write("table\tmutab_arguments\n" + "".join(f"{t}\t{a}\n" for t, a in rows))
        return path

    def test_tables_keyed_by_what_sets_their_content(self):
        cases = [
            ({"model": 5, "alpha": 0.25}, [("Gam_H357.txt", "--gamma 357 --alpha 0.25")],
             ["gamma/alpha0.25_bias0.95/Gam_H357.txt"]),
            ({"model": 5, "alpha": "0.250", "table_seed": -7}, [("Gam_H357.txt", "--gamma 357 --alpha 0.25")],
             ["gamma/alpha0.25_bias0.95_seed7/Gam_H357.txt"]),
            # --hits changes the table, --sample-mean only mutab's warning.
            ({"model": 5, "alpha": 0.25},
             [("Gam_H16569.txt", "--gamma 16569 --alpha 0.25 --hits 1000 --sample-mean 55.4")],
             ["gamma/alpha0.25_bias0.95_hits1000/Gam_H16569.txt"]),
            ({"model": 2, "m1": 40, "r": 10, "bias": 0.9},
             [("H40.txt", "--homogeneous 40 --sample-mean 30"), ("H1160.txt", "--homogeneous 1160 --sample-mean 30")],
             ["homogeneous/bias0.9/H40.txt", "homogeneous/bias0.9/H1160.txt"]),
            ({"model": 4, "m1": 10, "m2": 300, "m3": 20, "r1": 2, "r2": 3},
             [("H10.txt", "--homogeneous 10"), ("H300.txt", "--homogeneous 300"), ("H20.txt", "--homogeneous 20")],
             ["homogeneous/bias0.95/H10.txt", "homogeneous/bias0.95/H300.txt", "homogeneous/bias0.95/H20.txt"]),
        ]
        with tempfile.TemporaryDirectory() as root:
            for settings, rows, expected in cases:
                with self.subTest(settings=settings):
                    listed = self.table_list(root, "s_tables.tsv", rows)
                    self.assertEqual(wc.tables_needed(self.model(settings), listed, "T"),
                                     [os.path.join("T", p) for p in expected])

    def test_table_lists_the_workflow_cannot_use(self):
        gamma = self.model({"model": 5, "alpha": 0.25})
        cases = [
            ("", "not a table list of mismatch"),
            ("table\tmutab_arguments\n", "names no table"),
            ("table\tmutab_arguments\nGam_H357.txt\t--gamma 357 --alpha\n", "line 2: expected a table name"),
            ("table\tmutab_arguments\nGam_H357.txt\t--gamma 357 --rates r.txt\n", "does not know"),
            ("table\tmutab_arguments\nGam_H357.txt\t--gamma 357 --gamma 358\n", "given twice"),
            ("table\tmutab_arguments\nGam_H357.txt\t--gamma 358 --alpha 0.25\n", "do not make Gam_H357.txt"),
            ("table\tmutab_arguments\nGam_H357.txt\t--gamma 357 --alpha 0.25;rm\n", "is not a number"),
            ("table\tmutab_arguments\nH40.txt\t--homogeneous 40\n", r"a class table \(H40.txt\) for model 5"),
        ]
        with tempfile.TemporaryDirectory() as root:
            path = os.path.join(root, "s_tables.tsv")
            for text, message in cases:
                with self.subTest(text=text):
                    with open(path, "w") as handle:
                        handle.write(text)
                    with self.assertRaisesRegex(ValueError, message):
                        wc.tables_needed(gamma, path, "T")

    def test_table_arguments_come_from_the_lists_that_name_the_table(self):
        gamma = self.model({"model": 5, "alpha": 0.25, "bias": 0.9, "table_seed": 3})
        two = self.model({"model": 2, "m1": 40, "r": 10})
        with tempfile.TemporaryDirectory() as root:
            fits = [
                (gamma, self.table_list(root, "a.tsv", [("Gam_H1200.txt", "--gamma 1200 --alpha 0.25 --sample-mean 20")])),
                (gamma, self.table_list(root, "b.tsv", [("Gam_H1200.txt", "--gamma 1200 --alpha 0.25 --sample-mean 31.5")])),
                (two, self.table_list(root, "c.tsv", [("H40.txt", "--homogeneous 40"), ("H1160.txt", "--homogeneous 1160")])),
                (two, os.path.join(root, "not-yet-written.tsv")),
            ]
            # Two samples share the gamma table: the larger mean is the stricter warning.
            self.assertEqual(wc.table_arguments("T/gamma/alpha0.25_bias0.9_seed3/Gam_H1200.txt", fits, "T"),
                             ["--gamma", "1200", "--alpha", "0.25", "--sample-mean", "31.5", "--bias", "0.9",
                              "--seed", "3"])
            self.assertEqual(wc.table_arguments("T/homogeneous/bias0.95/H1160.txt", fits, "T"),
                             ["--homogeneous", "1160", "--bias", "0.95"])
            with self.assertRaisesRegex(ValueError, "no sample's table list"):
                wc.table_arguments("T/homogeneous/bias0.9/H1160.txt", fits, "T")

    def test_table_lists_for_a_folder_are_those_of_its_models(self):
        models = {name: self.model(settings) for name, settings in (
            ("g", {"model": 5, "alpha": 0.25}), ("g9", {"model": 5, "alpha": 0.25, "bias": 0.9}),
            ("gs", {"model": 5, "alpha": 0.5, "table_seed": 4}), ("two", {"model": 2, "m1": 40, "r": 10}),
            ("four", {"model": 4, "m1": 1, "m2": 2, "m3": 3, "r1": 2, "r2": 3}))}
        fits = [(models[m], f"{s}/{m}.tsv") for s in ("p1", "p2") for m in models]
        cases = [
            ("T/gamma/alpha0.25_bias0.95/Gam_H357.txt", ["p1/g.tsv", "p2/g.tsv"], ["--bias", "0.95"]),
            ("T/gamma/alpha0.25_bias0.95_hits1000/Gam_H9000.txt", ["p1/g.tsv", "p2/g.tsv"], ["--bias", "0.95"]),
            ("T/gamma/alpha0.5_bias0.95_seed4/Gam_H357.txt", ["p1/gs.tsv", "p2/gs.tsv"],
             ["--bias", "0.95", "--seed", "4"]),
            ("T/homogeneous/bias0.95/H40.txt", ["p1/two.tsv", "p1/four.tsv", "p2/two.tsv", "p2/four.tsv"],
             ["--bias", "0.95"]),
        ]
        for path, lists, words in cases:
            with self.subTest(path=path):
                self.assertEqual(wc.table_lists_for(path, fits, "T"), (lists, words))
        with self.assertRaisesRegex(ValueError, "no model of the config makes tables in this folder"):
            wc.table_lists_for("T/homogeneous/bias0.9/H40.txt", fits, "T")

    def test_taufit_options(self):
        cfg = wc.complete_config({"models": GAMMA, "replicates": 100, "seed": 5, "refine": True,
                                  "mu": 3.5e-6, "generation_time": 25})
        words = wc.taufit_options("pop1", cfg["models"]["gamma"], cfg)
        self.assertEqual(words, ["--seed", str(wc.derive_seed(5, "pop1")), "--json", "fit.json", "--refine",
                                 "--mu", "3.5e-06", "--generation-time", "25.0",
                                 "pop1.txt", "100", "5", "0.95"])

    def test_each_sample_or_alignment_sets_its_own_rate(self):
        # HVS-I and whole mitogenomes in one workflow: each with its own rate.
        cfg = wc.complete_config({"models": GAMMA, "seed": 5, "mu_per_year": 1.6e-7,
                                  "mu_interval": "1e-7:2e-7",
                                  "rates": {"mito": {"mu_per_year": 1.7e-8, "mu_interval": [1.2e-8, 2.2e-8]},
                                            "genomes.fasta": {"mu": 4e-7, "generation_time": 25}}})
        model = cfg["models"]["gamma"]

        def rate_words(sample, alignment=""):
            words = wc.taufit_options(sample, model, cfg, alignment)
            return words[words.index("--refine") + 1:-4]

        self.assertEqual(rate_words("hvs1"), ["--mu-per-year", "1.6e-07", "--mu-interval", "1e-07:2e-07"])
        self.assertEqual(rate_words("mito"), ["--mu-per-year", "1.7e-08", "--mu-interval", "1.2e-08:2.2e-08"])
        # A group of an alignment named in rates: that alignment's rate, its own
        # kind (the global interval goes with the global rate).
        self.assertEqual(rate_words("Biaka", "data/genomes.fasta"),
                         ["--mu", "4e-07", "--generation-time", "25.0"])
        self.assertTrue(wc.any_rate(cfg))
        self.assertFalse(wc.any_rate(wc.complete_config({"models": GAMMA})))
        for config, message in [
            ({"mu": 1e-6, "mu_per_year": 1e-7}, "mu and mu_per_year: one rate only"),
            ({"mu_per_year": 1e-7, "mu_interval": "2e-7:3e-7"}, "with the rate"),
            ({"mu_interval": "1e-7:3e-7"}, "needs mu or mu_per_year"),
            ({"rates": {"a": {"mu": 0}}}, "rates: a: mu: must be above 0"),
            ({"rates": {"a": {"rate": 1e-7}}}, "rates: a: expected some of"),
            ({"rates": {"a": {"generation_time": 25}}}, "rates: a: generation_time: needs mu"),
        ]:
            with self.subTest(config=config):
                with self.assertRaisesRegex(wc.ConfigError, message):
                    wc.complete_config(dict(config, models=GAMMA))

    def test_spatial_model_entry_fits_the_range_expansion(self):
        cfg = wc.complete_config({"models": {"g": {"model": 5, "alpha": 0.25},
                                             "s": {"model": 5, "alpha": 0.25, "expansion": "spatial"}},
                                  "seed": 5})
        self.assertEqual(cfg["models"]["g"]["expansion"], "demographic")
        self.assertNotIn("--expansion", wc.taufit_options("pop1", cfg["models"]["g"], cfg))
        words = wc.taufit_options("pop1", cfg["models"]["s"], cfg)
        self.assertEqual(words[words.index("--expansion") + 1], "spatial")
        self.assertEqual(words[-4:], ["pop1.txt", "1000", "5", "0.95"])


def program(folder, name, body):
    """A stand-in program: a shell script."""
    path = os.path.join(folder, name)
    with open(path, "w") as handle:
        handle.write("#!/bin/sh\n" + body)
    os.chmod(path, 0o755)
    return path


def wrapper(name, *args):
    return subprocess.run([sys.executable, os.path.join(SCRIPTS, name)] + list(args),
                          capture_output=True, text=True)


COMPLETE = {"format": "taufit-result", "completed": True, "fit": {"tau": 1.0}}


class WrapperTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = self.dir.name

    def tearDown(self):
        self.dir.cleanup()

    def test_make_table_moves_the_table_and_its_record(self):
        mutab = program(self.root, "mutab", 'echo table > Gam_H5.txt; echo s > Gam_H5.txt.settings; '
                                            'echo x > gamma_r.txt\n')
        out = os.path.join(self.root, "tables", "g", "Gam_H5.txt")
        done = wrapper("make_table.py", "--output", out, "--log", out + ".log", "--", mutab, "--gamma", "5")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(sorted(os.listdir(os.path.dirname(out))),
                         ["Gam_H5.txt", "Gam_H5.txt.log", "Gam_H5.txt.settings"])

    def test_make_table_takes_the_arguments_of_the_lists_when_it_runs(self):
        mutab = program(self.root, "mutab", 'echo "$@" > args; touch Gam_H1200.txt; cat args\n')
        lists = []
        for name, mean in (("a", "20"), ("b", "31.5")):
            lists += ["--list", os.path.join(self.root, f"{name}_tables.tsv")]
            with open(lists[-1], "w") as handle:
                handle.write(f"table\tmutab_arguments\nGam_H1200.txt\t--gamma 1200 --alpha 0.25 --sample-mean {mean}\n")
        lists += ["--list", os.path.join(self.root, "not-written-yet_tables.tsv")]
        tables = os.path.join(self.root, "T")
        out = os.path.join(tables, "gamma", "alpha0.25_bias0.9", "Gam_H1200.txt")
        done = wrapper("make_table.py", "--output", out, "--log", out + ".log", "--tables-dir", tables,
                       "--model-kind", "5", "--bias", "0.9", *lists, "--", mutab, "--threads", "2")
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(out + ".log") as handle:
            self.assertEqual(handle.read().splitlines()[1],
                             "--threads 2 --gamma 1200 --alpha 0.25 --sample-mean 31.5 --bias 0.9")
        # A table no list names: the job fails and says so.
        other = os.path.join(tables, "gamma", "alpha0.25_bias0.9", "Gam_H1300.txt")
        done = wrapper("make_table.py", "--output", other, "--log", other + ".log", "--tables-dir", tables,
                       "--model-kind", "5", "--bias", "0.9", *lists, "--", mutab)
        self.assertEqual(done.returncode, 1)
        self.assertIn("no sample's table list", done.stderr)
        self.assertFalse(os.path.exists(other))

    def test_make_table_fails_without_the_table(self):
        for body, message in (("exit 0\n", "ended with status 0 and no Gam_H5.txt"),
                              ("echo t > Gam_H5.txt; exit 2\n", "ended with status 2")):
            with self.subTest(body=body):
                mutab = program(self.root, "mutab", body)
                out = os.path.join(self.root, "t", "Gam_H5.txt")
                done = wrapper("make_table.py", "--output", out, "--log", out + ".log", "--", mutab)
                self.assertEqual(done.returncode, 1)
                self.assertIn(message, done.stderr)
                self.assertEqual(os.listdir(os.path.dirname(out)), ["Gam_H5.txt.log"])

    def run_taufit(self, body, tables=()):
        run = os.path.join(self.root, "run")
        os.makedirs(run, exist_ok=True)
        taufit = program(self.root, "taufit", body)
        return run, wrapper("run_taufit.py", "--log", os.path.join(run, "taufit.log"),
                            "--json", os.path.join(run, "fit.json"), "--result", os.path.join(run, "s_res.xl"),
                            "--threads", "2", "--tables", *tables, "--", taufit, "--seed", "3", "s.txt")

    def test_run_taufit_links_tables_starts_glob_res_afresh_and_logs_the_command(self):
        table = os.path.join(self.root, "tables", "Gam_H5.txt")
        os.makedirs(os.path.dirname(table))
        open(table, "w").close()
        os.makedirs(os.path.join(self.root, "run"))
        with open(os.path.join(self.root, "run", "glob_res.xl"), "w") as handle:
            handle.write("an earlier run\n")
        body = (f"echo \"$@\"; cat glob_res.xl 2>/dev/null; test -e Gam_H5.txt || exit 5; "
                f"echo 'Estimated parameters:' > s_res.xl; echo line >> glob_res.xl; "
                f"echo '{json.dumps(COMPLETE)}' > fit.json\n")
        run, done = self.run_taufit(body, [table])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(os.readlink(os.path.join(run, "Gam_H5.txt")), "../tables/Gam_H5.txt")
        with open(os.path.join(run, "taufit.log")) as handle:
            log = handle.read().splitlines()
        self.assertEqual(log[0], f"$ cd {run} && {self.root}/taufit --threads 2 --seed 3 s.txt")
        self.assertEqual(log[1:], ["--threads 2 --seed 3 s.txt"])
        with open(os.path.join(run, "glob_res.xl")) as handle:
            self.assertEqual(handle.read(), "line\n")

    def test_run_taufit_judges_by_what_taufit_wrote(self):
        result = "echo 'Estimated parameters:' > s_res.xl; "
        cases = [
            ("exit 3\n", "taufit ended with status 3"),
            ("exit 0\n", "taufit wrote no s_res.xl"),
            ("echo 'We used' > s_res.xl\n", "s_res.xl holds no estimates"),
            (result + "\n", "fit.json"),
            (result + "echo '{\"format\": \"taufit-result\", \"completed\": false}' > fit.json\n",
             "the run did not complete"),
            (result + "echo '{\"format\": \"taufit-result\", \"completed\": true, \"fit\": null}' > fit.json\n",
             "the run has no model fit"),
            (result + "echo '{' > fit.json\n", "not JSON"),
        ]
        for body, message in cases:
            with self.subTest(body=body):
                _, done = self.run_taufit(body)
                self.assertEqual(done.returncode, 1)
                self.assertIn(message, done.stderr)

    def test_run_mismatch_gives_one_group_and_names_the_files(self):
        groups = os.path.join(self.root, "groups.tsv")
        with open(groups, "w") as handle:
            handle.write("# sequence group\na\tnorth\nb\tsouth\nc north\n")
        # Writes <prefix>_<group> files in -o, like mismatch, and keeps the groups it was given.
        mismatch = program(self.root, "mismatch",
                           'while [ $# -gt 1 ]; do case $1 in -o) o=$2; shift;; --prefix) p=$2; shift;; '
                           '--groups) g=$2; shift;; esac; shift; done\n'
                           f'cp "$g" {self.root}/seen.tsv; b="$o/${{p}}_north"\n'
                           'echo 357 > "$b.txt"; echo x > "${b}_mismatch.xl"; echo t > "${b}_tables.tsv"\n'
                           'printf "sequences\\t2\\ntaufit_input\\t%s.txt\\n" "${p}_north" > "${b}_stats.xl"\n')
        run = os.path.join(self.root, "run")
        done = wrapper("run_mismatch.py", "--sample", "north", "--out-dir", run, "--log", os.path.join(run, "log"),
                       "--group", "north", "--groups", groups, "--", mismatch, "--model", "5", "aln.fasta")
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(os.path.join(self.root, "seen.tsv")) as handle:
            self.assertEqual(handle.read(), "a\tnorth\nc north\n")
        self.assertEqual(sorted(os.listdir(run)), ["log", "north.txt", "north_mismatch.xl", "north_stats.xl",
                                                   "north_tables.tsv"])
        with open(os.path.join(run, "north_stats.xl")) as handle:
            self.assertEqual(handle.read(), "sequences\t2\ntaufit_input\tnorth.txt\n")

    def test_run_mismatch_failures(self):
        groups = os.path.join(self.root, "groups.tsv")
        with open(groups, "w") as handle:
            handle.write("a north\n")
        cases = [
            (["--group", "south", "--groups", groups], "exit 0\n", "no line of"),
            ([], "exit 3\n", "mismatch ended with status 3 for s"),
            ([], "exit 0\n", "mismatch wrote no sample.txt"),
        ]
        for extra, body, message in cases:
            with self.subTest(body=body, extra=extra):
                mismatch = program(self.root, "mismatch", body)
                run = os.path.join(self.root, "run")
                done = wrapper("run_mismatch.py", "--sample", "s", "--out-dir", run,
                               "--log", os.path.join(run, "log"), *extra, "--", mismatch, "aln.fasta")
                self.assertEqual(done.returncode, 1)
                self.assertIn(message, done.stderr)
                self.assertEqual([f for f in os.listdir(run) if f != "log"], [])


class OverviewTitleTest(unittest.TestCase):
    def test_no_simulation_as_extreme_reads_below_one_over_n_plus_one(self):
        import overview
        # mismatch's statistics file: 1/(N+1) with its flag; an older file: 0.
        for fs_p, flag in (("0.000999001", "1"), ("0", None)):
            stats = {"tajima_d": "-1.5", "tajima_d_p": "0.05", "tajima_d_p_below": "0",
                     "fu_fs": "-20", "fu_fs_p": fs_p, "simulations": "1000"}
            if flag is not None:
                stats["fu_fs_p_below"] = flag
            line = overview.neutrality_line(stats)
            self.assertIn("Fs -20 (P < 0.000999", line)
            self.assertIn("D -1.5 (P 0.05)", line)


if __name__ == "__main__":
    unittest.main()
