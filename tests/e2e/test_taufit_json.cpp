// --json, --mu and --generation-time end to end: a seeded bootstrap run of
// each model, its JSON document read back and checked number by number
// against the result file and the summary line (the numbers the program
// printed with %g), the real units against t = tau / (2 mu sites) worked
// out here, and the options' effect on everything else (none).

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/run_program.h"
#include "tests/support/scoped.h"

namespace {

using nlohmann::json;
using testsupport::file_exists;
using testsupport::read_file;
using testsupport::run_program;
using testsupport::RunResult;
using testsupport::split;
using testsupport::TempDir;

const std::string kData = std::string(DATA_DIR) + "/estimation";
const double kRate = 1e-4;
const double kGenerationTime = 20.0;

// A JSON number as the program prints a float: %g with `precision` digits
// of the single-precision value.
std::string g(const json& v, int precision = 6) {
  std::ostringstream s;
  s.precision(precision);
  s << static_cast<float>(v.get<double>());
  return s.str();
}

// The same for a double (the values in real units are doubles).
std::string gd(const json& v) {
  std::ostringstream s;
  s.precision(6);
  s << v.get<double>();
  return s.str();
}

// The single-precision value a JSON number stands for (it reads back
// exactly), as the double the program converts.
double fval(const json& v) { return static_cast<float>(v.get<double>()); }

struct ModelCase {
  int model;
  std::vector<std::string> tables;
  int sites;  // sites the rates are spread over, from the input file
};

const ModelCase kModels[] = {
    {2, {"H10.txt", "H20.txt"}, 30},             // L = 30 = m1 + m2
    {3, {"H10.txt", "H20.txt"}, 30},             // m1 + m2; its 10 other sites are left out
    {4, {"H5.txt", "H10.txt", "H8.txt"}, 23},    // m1 + m2 + m3
    {5, {"Hom_H30.txt"}, 30},                    // the sequence length
};

const std::vector<std::string> kFiles = {"H5.txt",      "H8.txt",      "H10.txt",
                                         "H20.txt",     "Hom_H30.txt", "sample2.txt",
                                         "sample3.txt", "sample4.txt", "sample5.txt"};

struct TaufitRun {
  TempDir dir;
  RunResult r;
  std::string result, summary;
  json doc;

  explicit TaufitRun(const std::vector<std::string>& args) {
    testsupport::copy_files(kData, kFiles, dir.path());
    r = run_program(TAUFIT_BIN, args, "", dir.path(), 300);
    if (file_exists(dir.file("run.json"))) doc = json::parse(read_file(dir.file("run.json")));
  }
  void read(const std::string& base) {
    result = read_file(dir.file(base + "_res.xl"));
    summary = read_file(dir.file("glob_res.xl"));
  }
};

// The result file as lines, with lookups by the texts the program writes.
struct ResultFile {
  std::vector<std::string> lines;
  explicit ResultFile(const std::string& text) : lines(split(text, '\n')) {}

  size_t find(const std::string& line, size_t from = 0) const {
    for (size_t i = from; i < lines.size(); ++i)
      if (lines[i] == line) return i;
    ADD_FAILURE() << "no line '" << line << "'";
    return lines.size();
  }
  // The tab-separated fields after the first line from `from` on that
  // starts with prefix.
  std::vector<std::string> after(const std::string& prefix, size_t from = 0) const {
    for (size_t i = from; i < lines.size(); ++i)
      if (lines[i].rfind(prefix, 0) == 0) return split(lines[i].substr(prefix.size()), '\t');
    ADD_FAILURE() << "no line starting '" << prefix << "'";
    return {""};
  }
  // Rows of tab-separated fields from line `from` to the next empty line.
  std::vector<std::vector<std::string>> rows(size_t from) const {
    std::vector<std::vector<std::string>> out;
    for (size_t i = from; i < lines.size() && !lines[i].empty(); ++i)
      out.push_back(split(lines[i], '\t'));
    return out;
  }
};

void expect_interval_row(const std::vector<std::string>& row, const json& j,
                         const std::string& what) {
  ASSERT_EQ(row.size(), 4u) << what;
  EXPECT_EQ(row[1], g(j["estimate"])) << what;
  // A side at a limit is null in the JSON with the limit named; one at the
  // floor is at most 1e-4 in the result file.
  const char* sides[2] = {"lower", "upper"};
  for (int side = 0; side < 2; ++side) {
    const std::string key = sides[side];
    if (j[key].is_null()) {
      ASSERT_TRUE(j[key + "_limit"].is_string()) << what << " " << key;
      if (j[key + "_limit"] == "floor") {
        EXPECT_LE(std::stod(row[2 + side]), 1e-4) << what;
      }
    } else {
      EXPECT_EQ(row[2 + side], g(j[key])) << what;
      if (j.contains(key + "_limit")) {
        EXPECT_TRUE(j[key + "_limit"].is_null()) << what;
      }
    }
  }
}

// "[lower , upper]" of the summary line, a side at a limit skipped.
void expect_summary_bounds(const std::string& cell, const json& j) {
  const size_t comma = cell.find(" , ");
  ASSERT_NE(comma, std::string::npos) << cell;
  if (!j["lower"].is_null()) {
    EXPECT_EQ(cell.substr(1, comma - 1), g(j["lower"], 3)) << cell;
  }
  if (!j["upper"].is_null()) {
    EXPECT_EQ(cell.substr(comma + 3, cell.size() - comma - 4), g(j["upper"], 3)) << cell;
  }
}

// A converted bound: null with the same limit as its parameter's bound, or
// the parameter's bound times factor.
void expect_converted(const json& converted, const json& bound, const std::string& key,
                      double factor) {
  if (bound[key].is_null()) {
    EXPECT_TRUE(converted[key].is_null());
    EXPECT_EQ(converted[key + "_limit"], bound[key + "_limit"]);
  } else {
    EXPECT_DOUBLE_EQ(converted[key].get<double>(), fval(bound[key]) * factor);
  }
}

TEST(TaufitJson, SeededRunOfEachModelMatchesItsResultFile) {
  for (const ModelCase& c : kModels) {
    const std::string base = "sample" + std::to_string(c.model);
    SCOPED_TRACE(base);
    TaufitRun run({"--seed", "5", "--json", "run.json", "--mu", "1e-4", "--generation-time", "20",
             base + ".txt", "20", std::to_string(c.model), "0.95"});
    ASSERT_FALSE(run.r.timed_out);
    ASSERT_EQ(run.r.exit_status, 0) << run.r.out;
    run.read(base);
    const json& d = run.doc;
    ASSERT_TRUE(d.is_object());
    const ResultFile f(run.result);

    EXPECT_EQ(d["completed"], true);
    EXPECT_EQ(d["arguments"], json({base + ".txt", "20", std::to_string(c.model), "0.95"}));
    EXPECT_EQ(d["input"]["file"], base + ".txt");
    EXPECT_EQ(d["input"]["result_file"], base + "_res.xl");
    EXPECT_EQ(d["model"]["number"], c.model);
    EXPECT_EQ(d["model"]["tables"], json(c.tables));
    EXPECT_EQ(d["model"]["sites"], c.sites);
    EXPECT_EQ(d["seed"], json({{"value", 5}, {"source", "--seed"}}));
    EXPECT_EQ(d["settings"]["bootstraps_requested"], 20);

    // Fits: parameter blocks and SSD lines.
    const json& fit = d["fit"];
    const size_t initial = f.find("Initial parameter values:");
    EXPECT_EQ(f.after("\t Tau:\t", initial)[0], g(fit["initial"]["tau"]));
    EXPECT_EQ(f.after("\t Theta:\t", initial)[0], g(fit["initial"]["theta1"]));
    EXPECT_EQ(f.after("\t SSd:\t", initial)[0], g(fit["initial"]["ssd"]));
    const size_t fitted = f.find("After estimation:");
    EXPECT_EQ(f.after("\t Tau:\t", fitted)[0], g(fit["tau"]));
    EXPECT_EQ(f.after("\t Theta0:\t", fitted)[0], g(fit["theta0"]));
    EXPECT_EQ(f.after("\t Theta:\t", fitted)[0], g(fit["theta1"]));
    EXPECT_EQ(f.after("\t SSd:\t", fitted)[0], g(fit["ssd"]));
    const size_t rh_at = f.find("After estimation: With Rogers an Harpendings model");
    const json& rh = d["rogers_harpending"];
    EXPECT_EQ(f.after("\t Tau:\t", rh_at)[0], g(rh["tau"]));
    EXPECT_EQ(f.after("\t Theta0:\t", rh_at)[0], g(rh["theta0"]));
    EXPECT_EQ(f.after("\t Theta:\t", rh_at)[0], g(rh["theta1"]));
    EXPECT_EQ(f.after("\t SSd:\t", rh_at)[0], g(rh["ssd"]));

    // Convergence, as the run report gives it.
    EXPECT_EQ(f.after("model fit steps:\t")[0], std::to_string(fit["search"]["steps"].get<int>()));
    EXPECT_EQ(f.after("model fit step limit:\t")[0], "900");
    const std::string status = f.after("model fit:\t")[0];
    EXPECT_EQ(fit["search"]["converged"], status != "not converged");
    EXPECT_EQ(fit["search"]["at_minimum"], fit["search"]["probe"].is_null());
    if (fit["search"]["converged"].get<bool>()) {
      EXPECT_EQ(fit["search"]["at_minimum"], status == "converged");
    }
    EXPECT_EQ(f.after("Rogers-Harpending fit steps:\t")[0],
              std::to_string(rh["search"]["steps"].get<int>()));

    // Distributions: the comparison table (K rows) and the R-H table (k rows).
    const json& dist = d["distribution"];
    const auto table =
        f.rows(f.find(" Comparing observed and average of simulated distributions") + 3);
    ASSERT_EQ(table.size(), dist["observed"].size());
    ASSERT_EQ(table.size(), dist["expected"].size());
    ASSERT_EQ(table.size(), dist["simulated_mean"].size());
    EXPECT_EQ(static_cast<int>(table.size()) - 1, fit["ssd_classes"].get<int>());
    for (size_t i = 0; i < table.size(); ++i) {
      ASSERT_EQ(table[i].size(), 4u);
      EXPECT_EQ(table[i][0], std::to_string(i));
      EXPECT_EQ(table[i][1], g(dist["observed"][i])) << i;
      EXPECT_EQ(table[i][2], g(dist["simulated_mean"][i])) << i;
      EXPECT_EQ(table[i][3], g(dist["expected"][i])) << i;
    }
    const auto rh_table = f.rows(f.find("#Diff \t Observed \t Model Freq.") + 1);
    ASSERT_EQ(rh_table.size(), dist["rogers_harpending"].size());
    EXPECT_EQ(static_cast<int>(rh_table.size()), d["input"]["classes_read"].get<int>());
    for (size_t i = 0; i < rh_table.size(); ++i) {
      EXPECT_EQ(rh_table[i][1], g(dist["observed"][i])) << i;
      EXPECT_EQ(rh_table[i][2], g(dist["rogers_harpending"][i])) << i;
    }
    EXPECT_EQ(f.after("raggedness index:\t")[0], gd(dist["raggedness_index"]));

    // Intervals at the three levels, every row.
    const json& boot = d["bootstrap"];
    ASSERT_EQ(boot["intervals"].size(), 3u);
    const char* alphas[] = {"0.01", "0.05", "0.1"};
    for (int l = 0; l < 3; ++l) {
      const json& block = boot["intervals"][l];
      EXPECT_EQ(g(block["alpha"]), alphas[l]);
      const auto rows = f.rows(
          f.find(std::string("Confidence intervals (Percentile method):\t alpha=\t") + alphas[l]) +
          3);
      const char* keys[] = {"tau", "theta1", "theta0", "theta1_over_theta0",
                            "mean_pairwise_differences", "polymorphic_sites"};
      ASSERT_EQ(rows.size(), 6 + block["classes"].size());
      for (int k = 0; k < 6; ++k) expect_interval_row(rows[k], block[keys[k]], keys[k]);
      for (size_t i = 0; i < block["classes"].size(); ++i) {
        EXPECT_EQ(rows[6 + i][0], "y[" + std::to_string(i + 1) + "]");
        EXPECT_EQ(block["classes"][i]["differences"], static_cast<int>(i));
        expect_interval_row(rows[6 + i], block["classes"][i], rows[6 + i][0]);
      }
    }
    EXPECT_EQ(f.after("P=")[0], g(boot["p_value"]));

    // Bootstrap accounting and the raggedness test of the run report.
    EXPECT_EQ(boot["requested"], 20);
    EXPECT_EQ(boot["accepted"], 20);
    EXPECT_EQ(f.after("bootstrap attempts:\t")[0], std::to_string(boot["attempts"].get<int>()));
    EXPECT_EQ(f.after("bootstrap refits dropped for non-convergence:\t")[0],
              std::to_string(boot["refits_not_converged"].get<int>()));
    EXPECT_EQ(f.after("bootstrap simulations failed:\t")[0],
              std::to_string(boot["simulations_failed"].get<int>()));
    EXPECT_EQ(boot["attempts"].get<int>(), boot["accepted"].get<int>() +
                                               boot["refits_not_converged"].get<int>() +
                                               boot["simulations_failed"].get<int>());
    EXPECT_EQ(f.after("theta1 replicates at the search's reach:\t")[0],
              std::to_string(boot["search_reach"]["theta1"]["replicates_at_reach"].get<int>()));
    EXPECT_EQ(f.after("raggedness P-value:\t")[0], gd(boot["raggedness"]["p_value"]));

    // The summary line: three digits for the estimates and 95% bounds, four
    // for P and the Rogers-Harpending values.
    const auto lines = split(run.summary, '\n');
    ASSERT_EQ(lines.size(), 3u);
    const auto s = split(lines[1], '\t');
    ASSERT_EQ(s.size(), 12u);
    const json& b95 = boot["intervals"][1];
    EXPECT_EQ(s[1], g(fit["tau"], 3));
    expect_summary_bounds(s[2], b95["tau"]);
    EXPECT_EQ(s[3], g(fit["theta1"], 3));
    expect_summary_bounds(s[4], b95["theta1"]);
    EXPECT_EQ(s[5], g(fit["theta0"], 3));
    EXPECT_EQ(s[7], g(boot["p_value"], 4));
    EXPECT_EQ(s[9], g(rh["tau"], 4));

    // Real units: u = 1e-4 x sites, t = tau / (2u), N = theta / (2u),
    // worked out here from the fitted values and the sites of the input.
    const json& u = d["real_units"];
    const double two_u = 2.0 * kRate * c.sites;
    EXPECT_EQ(u["mutation_rate_per_site_per_generation"], kRate);
    EXPECT_EQ(u["generation_time_years"], kGenerationTime);
    EXPECT_DOUBLE_EQ(u["mutation_rate_per_generation"].get<double>(), kRate * c.sites);
    const double t = fval(fit["tau"]) / two_u;
    EXPECT_DOUBLE_EQ(u["fit"]["expansion_time_generations"].get<double>(), t);
    EXPECT_DOUBLE_EQ(u["fit"]["expansion_time_years"].get<double>(), t * kGenerationTime);
    EXPECT_DOUBLE_EQ(u["fit"]["effective_size_before"].get<double>(),
                     fval(fit["theta0"]) / two_u);
    EXPECT_DOUBLE_EQ(u["fit"]["effective_size_after"].get<double>(),
                     fval(fit["theta1"]) / two_u);
    EXPECT_DOUBLE_EQ(u["rogers_harpending"]["expansion_time_generations"].get<double>(),
                     fval(rh["tau"]) / two_u);
    for (int l = 0; l < 3; ++l) {
      const json& ul = u["intervals"][l];
      const json& bl = boot["intervals"][l];
      expect_converted(ul["expansion_time_years"], bl["tau"], "upper", kGenerationTime / two_u);
      expect_converted(ul["effective_size_after"], bl["theta1"], "lower", 1.0 / two_u);
      expect_converted(ul["effective_size_before"], bl["theta0"], "lower", 1.0 / two_u);
    }
    EXPECT_EQ(f.after("sites the rate applies to:\t")[0], std::to_string(c.sites));
    EXPECT_EQ(f.after("expansion time in years:\t")[0], gd(u["fit"]["expansion_time_years"]));
    EXPECT_EQ(f.after("effective size after the expansion (N1):\t")[0],
              gd(u["fit"]["effective_size_after"]));
    const auto years95 = f.after("expansion time in years, 95% interval:\t");
    ASSERT_EQ(years95.size(), 2u);
    const json& y95 = u["intervals"][1]["expansion_time_years"];
    for (int side = 0; side < 2; ++side) {
      const json& v = y95[side == 0 ? "lower" : "upper"];
      // A bound at a limit is said in words in the run report.
      if (v.is_null())
        EXPECT_TRUE(years95[side].find("not bounded by the data") != std::string::npos ||
                    years95[side].find("beyond the bootstrap range") != std::string::npos)
            << years95[side];
      else
        EXPECT_EQ(years95[side], gd(v));
    }
    EXPECT_EQ(f.after("Rogers-Harpending expansion time in generations:\t")[0],
              gd(u["rogers_harpending"]["expansion_time_generations"]));
  }
}

// --json acts like any run option (the run report at the end of the result
// file, its seed value on the console) and adds nothing else: the files and the
// console are those of the same run with --seed alone, and the result file
// begins with the golden file of the run without options.
TEST(TaufitJson, JsonAddsNothingToFilesOrConsole) {
  for (const ModelCase& c : kModels) {
    const std::string base = "sample" + std::to_string(c.model);
    SCOPED_TRACE(base);
    const std::vector<std::string> args = {"--seed", "5", base + ".txt", "0",
                                           std::to_string(c.model), "0.95"};
    TaufitRun seeded(args);
    std::vector<std::string> with = {"--json", "run.json"};
    with.insert(with.end(), args.begin(), args.end());
    TaufitRun json_run(with);
    seeded.read(base);
    json_run.read(base);
    EXPECT_EQ(json_run.result, seeded.result);
    const std::string golden = read_file(kData + "/expected_" + base + "_res.xl");
    EXPECT_EQ(json_run.result.substr(0, golden.size()), golden);
    EXPECT_EQ(json_run.result.find("Run report", golden.size()), golden.size() + 1);
    EXPECT_EQ(json_run.summary, seeded.summary);
    EXPECT_EQ(json_run.r.out, seeded.r.out);
    EXPECT_EQ(json_run.r.err, "");
    EXPECT_EQ(json_run.doc["completed"], true);
    EXPECT_TRUE(json_run.doc["bootstrap"].is_null());
    EXPECT_TRUE(json_run.doc["real_units"].is_null());
  }
  TaufitRun seeded({"--seed", "5", "sample2.txt", "20", "2", "0.95"});
  TaufitRun seeded_json({"--seed", "5", "--json", "run.json", "sample2.txt", "20", "2", "0.95"});
  seeded.read("sample2");
  seeded_json.read("sample2");
  EXPECT_EQ(seeded_json.result, seeded.result);
  EXPECT_EQ(seeded_json.summary, seeded.summary);
  EXPECT_EQ(seeded_json.r.out, seeded.r.out);

  // Without --seed the document names the clock as the source of its seed value.
  TaufitRun clock({"--json", "run.json", "sample2.txt", "0", "2", "0.95"});
  EXPECT_EQ(clock.doc["seed"]["source"], "clock");
}

// --refine and --threads: what the run report says of them, in the
// document; the thread count changes nothing but its own field.
TEST(TaufitJson, RefineAndThreadsMatchTheRunReport) {
  TaufitRun run({"--seed", "5", "--refine", "--threads", "2", "--json", "run.json", "sample2.txt",
                 "20", "2", "0.95"});
  TaufitRun one({"--seed", "5", "--refine", "--threads", "1", "--json", "run.json", "sample2.txt",
                 "20", "2", "0.95"});
  ASSERT_EQ(run.r.exit_status, 0);
  run.read("sample2");
  const ResultFile f(run.result);
  const json& d = run.doc;
  EXPECT_EQ(d["settings"]["refine"], true);
  EXPECT_EQ(d["settings"]["threads"], 2);
  EXPECT_EQ(d["settings"]["replicate_streams"], "per attempt");
  const struct {
    const char* name;
    const json& fit;
  } fits[] = {{"model fit", d["fit"]}, {"Rogers-Harpending fit", d["rogers_harpending"]}};
  for (const auto& c : fits) {
    const json& r = c.fit["refine"];
    const std::string name = c.name;
    EXPECT_EQ(f.after(name + " refine SSD after the search:\t")[0], g(r["search_point"]["ssd"]));
    EXPECT_EQ(f.after(name + " refine SSD refined:\t")[0], g(r["refined_ssd"]));
    EXPECT_EQ(f.after(name + " refine point reported:\t")[0],
              r["refined_kept"].get<bool>() ? "refined" : "search's");
    const auto point = f.after(name + " refine search's point:\t");
    ASSERT_GE(point.size(), 3u);
    EXPECT_EQ(point[0], g(r["search_point"]["tau"]));
    EXPECT_EQ(point[2], g(r["search_point"]["theta1"]));
    EXPECT_EQ(f.after(name + " refine evaluations:\t")[0],
              std::to_string(r["evaluations"].get<int>()));
    EXPECT_EQ(f.after(name + " refine theta1 cap:\t")[0], g(r["theta1_cap"]));
  }
  // The reported point is the refined one when its SSD is lower.
  const json& mr = d["fit"]["refine"];
  if (mr["refined_kept"].get<bool>())
    EXPECT_EQ(d["fit"]["ssd"], mr["refined_ssd"]);
  else
    EXPECT_EQ(d["fit"]["tau"], mr["search_point"]["tau"]);
  const json& boot = d["bootstrap"];
  EXPECT_EQ(boot["refine_cap"]["replicates_at_cap"].get<int>(),
            std::stoi(f.after("theta1 refits at the refine cap:\t")[0]));
  const char* alphas[] = {"0.01", "0.05", "0.1"};
  for (int l = 0; l < 3; ++l) {
    const bool said = run.result.find(std::string("theta1 upper bound at alpha ") + alphas[l] +
                                      ":\tat the refine cap") != std::string::npos;
    EXPECT_EQ(boot["intervals"][l]["theta1"]["upper_limit"] == "refine_cap", said) << l;
    EXPECT_EQ(boot["intervals"][l]["theta1"]["upper"].is_null(), said) << l;
  }
  json a = run.doc, b = one.doc;
  a["settings"].erase("threads");
  b["settings"].erase("threads");
  EXPECT_EQ(a, b);
}

TEST(TaufitJson, MuWithoutGenerationTimeGivesGenerationsOnly) {
  TaufitRun run({"--seed", "5", "--json", "run.json", "--mu", "1e-4", "sample2.txt", "3", "2", "0.95"});
  ASSERT_EQ(run.r.exit_status, 0);
  run.read("sample2");
  const json& u = run.doc["real_units"];
  EXPECT_TRUE(u["generation_time_years"].is_null());
  EXPECT_TRUE(u["fit"]["expansion_time_years"].is_null());
  EXPECT_DOUBLE_EQ(u["fit"]["expansion_time_generations"].get<double>(),
                   fval(run.doc["fit"]["tau"]) / (2.0 * kRate * 30));
  const ResultFile f(run.result);
  EXPECT_EQ(f.after("generation time in years:\t")[0], "not given");
  EXPECT_EQ(run.result.find("in years:\t6"), std::string::npos);
  EXPECT_EQ(run.result.find("expansion time in years"), std::string::npos);
}

TEST(TaufitJson, AJsonFileThatCannotBeWrittenStopsBeforeAnything) {
  TaufitRun run({"--json", "no/such/folder/run.json", "sample2.txt", "0", "2", "0.95"});
  EXPECT_EQ(run.r.exit_status, 2);
  EXPECT_EQ(run.r.err, "taufit: cannot write the JSON file no/such/folder/run.json: No such file or directory\n");
  EXPECT_FALSE(file_exists(run.dir.file("sample2_res.xl")));
  EXPECT_FALSE(file_exists(run.dir.file("glob_res.xl")));
}

TEST(TaufitJson, AJsonFileThatIsAFileOfTheRunIsRefused) {
  const struct {
    std::string json_name, replaced;
  } cases[] = {
      {"sample2.txt", "sample2.txt"},        // the input
      {"./sample2_res.xl", "sample2_res.xl"},  // the result file
      {"glob_res.xl", "glob_res.xl"},
      {"dump.txt", "dump.txt"},              // the --dump-replicates file
      // an H table (or any file that is not a JSON document)
      {"Hom_H30.txt", "Hom_H30.txt, a file that is not a JSON document"},
  };
  for (const auto& c : cases) {
    TaufitRun run({"--json", c.json_name, "--dump-replicates", "dump.txt", "sample2.txt", "0",
                   "2", "0.95"});
    EXPECT_EQ(run.r.exit_status, 2) << c.json_name;
    EXPECT_EQ(run.r.err, "taufit: the JSON file " + c.json_name + " would replace " + c.replaced +
                             "; choose another name\n");
    EXPECT_EQ(read_file(run.dir.file("sample2.txt")), read_file(kData + "/sample2.txt"));
    EXPECT_EQ(read_file(run.dir.file("Hom_H30.txt")), read_file(kData + "/Hom_H30.txt"));
    EXPECT_FALSE(file_exists(run.dir.file("sample2_res.xl"))) << c.json_name;
    EXPECT_FALSE(file_exists(run.dir.file("dump.txt"))) << c.json_name;
  }
}

TEST(TaufitJson, ARunThatEndsEarlyLeavesAnIncompleteDocument) {
  TempDir dir;
  // An earlier document under the same name must not survive.
  testsupport::write_file(dir.file("run.json"), "{\"completed\": true}\n");
  testsupport::write_file(dir.file("bad.txt"), "30\n10\n2.5\n1 5 0\n12\n");
  const RunResult r =
      run_program(TAUFIT_BIN, {"--json", "run.json", "bad.txt", "0", "2", "0.95"}, "", dir.path());
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_NE(r.out.find("Bad value for some initial values"), std::string::npos);
  const json d = json::parse(read_file(dir.file("run.json")));
  EXPECT_EQ(d["completed"], false);
  EXPECT_EQ(d["arguments"], json({"bad.txt", "0", "2", "0.95"}));
  EXPECT_FALSE(d.contains("fit"));
}

TEST(TaufitJson, MissingTableLeavesTheModelFitNull) {
  TempDir dir;
  testsupport::copy_files(kData, {"H10.txt", "sample2.txt"}, dir.path());  // no H20.txt
  const RunResult r = run_program(
      TAUFIT_BIN, {"--json", "run.json", "--mu", "1e-4", "sample2.txt", "5", "2", "0.95"}, "",
      dir.path());
  // With options, a model fit that could not run is an error of the run.
  EXPECT_EQ(r.exit_status, 3);
  const json d = json::parse(read_file(dir.file("run.json")));
  EXPECT_EQ(d["completed"], true);
  EXPECT_EQ(d["errors"], json({"the H table H20.txt could not be read: the model fit did not run"}));
  EXPECT_TRUE(d["fit"].is_null());
  EXPECT_TRUE(d["seed"].is_null());
  EXPECT_TRUE(d["bootstrap"].is_null());
  EXPECT_EQ(d["model"]["tables"], json({"H10.txt"}));
  EXPECT_FALSE(d["rogers_harpending"].is_null());
  EXPECT_EQ(d["distribution"]["observed"].size(), d["distribution"]["rogers_harpending"].size());
  EXPECT_TRUE(d["real_units"]["fit"].is_null());
  EXPECT_FALSE(d["real_units"]["rogers_harpending"].is_null());
}

}  // namespace
