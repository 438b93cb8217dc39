// Diversity with its standard deviations and the neutrality tests of a
// sample, and how they are written (stats file, console, table, JSON).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/version.h"
#include "common/cpu_count.h"
#include "mismatch/census.h"
#include "mismatch/mismatch.h"
#include "neutrality/neutrality.h"
#include "common/tsv_cell.h"

namespace mismatch {

namespace {

// As analyse reads a row under --gaps state: the gaps and missing data at
// either end are missing data (an unread end), unless --terminal-gaps state.
void terminal_gaps_to_missing(std::vector<std::uint8_t>& row) {
  for (auto it = row.begin(); it != row.end() && *it >= kGap; ++it) *it = kMissing;
  for (auto it = row.rbegin(); it != row.rend() && *it >= kGap; ++it) *it = kMissing;
}

// %g, as the rest of the stats file; NA for a value that was not computed.
std::string g6(double v) {
  // Just NaN becomes NA; an infinite value would pass on to %g and print as inf.
  if (std::isnan(v)) return "NA";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

}  // namespace

// Works in three stages: diversity and its standard deviations from st and the haplotype sizes,
// then a reduction of the alignment to the test sites (carriers per segregating column, singletons
// per sequence, haplotypes), then the tests and their simulated P-values on that reduction. st
// must come from analyse with the same members and options, since its values are taken over
// without being recomputed.
NeutralityResult neutrality_of(const Alignment& alignment, const std::vector<std::size_t>& members,
                               const AnalysisOptions& options, const SampleStatistics& st,
                               const NeutralitySettings& settings) {
  // Trims a copy and calls itself once more with terminal_gaps_are_states set, so this branch is
  // not entered a second time and the census below reads the remaining gaps as states.
  if (options.gaps == GapMode::State && !options.terminal_gaps_are_states) {
    Alignment inner;
    // All rows are copied, not just the sample's, because members holds row indices of the whole
    // alignment. Names are not needed from here on.
    inner.rows = alignment.rows;
    for (std::size_t i : members) terminal_gaps_to_missing(inner.rows[i]);
    AnalysisOptions as_states = options;
    as_states.terminal_gaps_are_states = true;
    return neutrality_of(inner, members, as_states, st, settings);
  }
  NeutralityResult r;
  const std::size_t n = members.size();
  const std::size_t columns = alignment.columns();
  r.sequences = n;

  // 0 asks for the usable cores. The next line keeps the count at 1 or more, since the slices
  // below are divided by a number taken from it.
  unsigned threads = settings.threads != 0 ? settings.threads : common::usable_cores();
  if (threads == 0) threads = 1;
  const ColumnCensus census = column_census(alignment, members, options.gaps, threads);

  // Haplotype frequencies as analyse counts haplotypes, over its sites used.
  std::vector<std::size_t> used;
  for (std::size_t c = 0; c < columns; ++c) {
    // The same rule as SampleStatistics::sites_used: complete deletion keeps columns where no
    // member lacks data, pairwise deletion those the census marks in two. A different rule here
    // would count haplotypes over other sites than analyse did.
    const bool keep = options.deletion == Deletion::Complete ? !census.missing[c] && n > 0 : census.two[c] != 0;
    if (keep) used.push_back(c);
  }
  // analyse counted them on the same sites (st is its result for these
  // members and options); counted here when it did not.
  std::vector<std::size_t> counts = st.haplotype_sizes;
  // Fallback for an st without haplotype sizes. Class numbers become sizes: classes 0, 1, 0, 2
  // give counts 2, 1, 1.
  if (counts.empty() && n > 0)
    for (std::size_t c : haplotype_classes(alignment, members, used, options.gaps, options.haplotypes_missing, threads)) {
      // Grows the list whenever a class number beyond its end turns up, with new classes starting
      // at 0.
      if (c >= counts.size()) counts.resize(c + 1, 0);
      ++counts[c];
    }
  const neutrality::Estimate hd = neutrality::haplotype_diversity(counts);
  r.haplotype_diversity = hd.value;
  r.haplotype_diversity_sd = hd.sd;
  // theta_pi is the mean number of pairwise differences itself, so the one estimate fills both and
  // their standard deviations are equal.
  const neutrality::Estimate k = neutrality::mean_differences(st.mean, n);
  r.mean_differences_sd = k.sd;
  r.theta_pi = k.value;
  r.theta_pi_sd = k.sd;
  // Just the standard deviation is kept here; the value stays in st, where the table and the JSON
  // document read it.
  r.nucleotide_diversity_sd =
      neutrality::nucleotide_diversity(st.nucleotide_diversity, n, st.sites_used).sd;
  const neutrality::Estimate ts = neutrality::theta_s(st.segregating_sites, n);
  r.theta_s = ts.value;
  r.theta_s_sd = ts.sd;

  // The test sites and their summary.  A complete column's states are those
  // the census saw; of a two-state column the first state's carriers are
  // counted, then the sequence alone with its state if any, rows read in
  // order.
  neutrality::Sites sites;
  sites.n = n;
  // Indexed by position in members, not by alignment row, as are the owners found below.
  sites.singletons_of.assign(n, 0);
  std::vector<std::size_t> segregating;
  std::vector<std::uint8_t> first_state;
  for (std::size_t c = 0; c < columns; ++c) {
    // Each column ends in exactly one of three counters, so left_out_missing, left_out_states and
    // test_sites add up to the alignment's columns. An empty sample puts all of them under
    // missing.
    if (census.missing[c] || n == 0) {
      ++r.left_out_missing;
      continue;
    }
    // Bit s of seen stands for Site code s. A column with A and G has bits 0 and 2 set (value 5):
    // two states, and the lowest set bit gives A as the first state.
    const int states = __builtin_popcount(census.seen[c]);
    if (states > 2) {
      ++r.left_out_states;
      continue;
    }
    ++r.test_sites;
    // A column with a single state still counts as a test site, but carries nothing for the tests.
    if (states < 2) continue;
    segregating.push_back(c);
    // The first state is merely the one with the lowest code, with no claim that it is ancestral.
    // Code that uses the carriers therefore has to look at both sides, carriers and n - carriers.
    first_state.push_back(static_cast<std::uint8_t>(__builtin_ctz(census.seen[c])));
  }
  // From here on columns are addressed by their position in segregating (k2), which also indexes
  // first_state and carriers. Below 2^20 cells (n times ks) one thread counts: 1000 sequences by
  // 1000 columns stay on one. Above that there are no more slices than sequences.
  const std::size_t ks = segregating.size();
  // Rows in slices on the threads, each slice's counts added (whole numbers).
  const unsigned count_threads =
      n * ks < (std::size_t{1} << 20) ? 1u : static_cast<unsigned>(std::min<std::size_t>(threads, n));
  // One count vector per slice, so that no two threads write to the same counter and no lock is
  // needed.
  std::vector<std::vector<std::uint32_t>> slice_carriers(count_threads, std::vector<std::uint32_t>(ks, 0));
  auto count_slice = [&](unsigned t) {
    std::vector<std::uint32_t>& c = slice_carriers[t];
    // Slice t ends where slice t + 1 begins, so each member is read once: 10 members in 4 slices
    // are split at 0, 2, 5, 7 and 10.
    for (std::size_t m = n * t / count_threads, end = n * (t + 1) / count_threads; m < end; ++m) {
      const std::uint8_t* row = alignment.rows[members[m]].data();
      // The comparison adds 1 or 0, which keeps the inner loop free of branches.
      for (std::size_t k2 = 0; k2 < ks; ++k2) c[k2] += row[segregating[k2]] == first_state[k2];
    }
  };
  on_threads(count_threads, count_slice);
  // Sums of whole numbers do not depend on their order, so the carriers come out the same for any
  // number of slices.
  std::vector<std::uint32_t> carriers(ks, 0);
  for (const auto& c : slice_carriers)
    for (std::size_t k2 = 0; k2 < ks; ++k2) carriers[k2] += c[k2];
  // The first sequence (in the sample's order) whose state no other shares.
  constexpr std::size_t kNobody = static_cast<std::size_t>(-1);
  std::vector<std::size_t> single_columns, owner;
  for (std::size_t k2 = 0; k2 < ks; ++k2) {
    sites.carriers.push_back(carriers[k2]);
    // One carrier, or all but one, means that a single sequence stands alone with its state. With
    // n = 2 both conditions hold for the same column, which is still entered once.
    if (carriers[k2] == 1 || n - carriers[k2] == 1) single_columns.push_back(k2);
  }
  // The columns still without their sequence, kept in a list that shrinks.
  owner.assign(single_columns.size(), kNobody);
  std::vector<std::size_t> open(single_columns.size());
  for (std::size_t s2 = 0; s2 < open.size(); ++s2) open[s2] = s2;
  // Reads row by row rather than column by column, and ends as soon as the last open column has
  // found its sequence.
  for (std::size_t m = 0; m < n && !open.empty(); ++m) {
    const std::uint8_t* row = alignment.rows[members[m]].data();
    std::size_t kept = 0;
    for (std::size_t s2 : open) {
      const std::size_t k2 = single_columns[s2];
      const bool is_first = row[segregating[k2]] == first_state[k2];
      // Takes the count of the state this row shows. n - carriers is the other state's count
      // because a segregating test column has exactly two states and no missing data. With n = 2
      // both sequences qualify and the earlier one gets the column.
      if ((is_first ? carriers[k2] : n - carriers[k2]) == 1) owner[s2] = m;
      else open[kept++] = s2;
    }
    // The kept entries were moved to the front while the list was being read; kept never passes
    // the reading position, so no unread entry is overwritten. The list is cut after the loop
    // because the loop still iterates over it.
    open.resize(kept);
  }
  // Relies on kNobody being gone from owner, as it would index far outside the vector. It is gone
  // because each column in single_columns has a state with one holder, and the scan above meets
  // that row.
  for (std::size_t m : owner) ++sites.singletons_of[m];
  {
    const std::vector<std::size_t> cls =
        haplotype_classes(alignment, members, segregating, options.gaps, MissingInHaplotypes::Match, threads);
    // Classes are numbered from 0, so the highest number plus one is their count: 0, 1, 0, 2 gives
    // 3. No member lacks data in the segregating columns, so matching comes down to equality here.
    sites.haplotypes = cls.empty() ? 0 : *std::max_element(cls.begin(), cls.end()) + 1;
  }

  // Built once for this sample size and used twice, for the observed tests and for the
  // simulations.
  const neutrality::EwensTable table(n, threads);
  const neutrality::Tests t = neutrality::compute_tests(sites, table);
  r.test_segregating = t.segregating;
  r.test_haplotypes = sites.haplotypes;
  r.test_singletons = t.singletons;
  r.test_mean_differences = t.k;
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  // The same two conditions under which neutrality_console reports tests: four sequences or more
  // and a segregating test site.
  const bool tested = n >= 4 && t.segregating > 0;
  r.tajima_d = t.tajima_d;
  // An infinite Fs is turned into NaN as well, so the outputs show NA or null instead of inf.
  r.fu_fs = tested && std::isfinite(t.fu_fs) ? t.fu_fs : kNaN;
  r.fu_li_d_star = t.fu_li_d_star;
  r.fu_li_f_star = t.fu_li_f_star;
  r.r2 = t.r2;
  neutrality::PValueSettings ps;
  ps.simulations = settings.simulations;
  ps.seed = settings.seed;
  ps.threads = settings.threads;
  // Takes the observed values t and the same sites and table, so it has to follow compute_tests.
  const neutrality::PValues p = neutrality::coalescent_p_values(sites, t, table, ps);
  r.tajima_d_p = p.tajima_d;
  // Keeps value and P-value together: an Fs that was dropped above must not appear with a P-value.
  r.fu_fs_p = std::isnan(r.fu_fs) ? kNaN : p.fu_fs;
  r.fu_li_d_star_p = p.fu_li_d_star;
  r.fu_li_f_star_p = p.fu_li_f_star;
  r.r2_p = p.r2;
  // Needed beyond the report itself: p_below and shown_p derive the bound from this number.
  r.simulations = settings.simulations;
  r.seed = settings.seed;
  r.conditioned_on = "segregating sites (S = " + std::to_string(t.segregating) +
                     " on the test sites): every simulated genealogy carries exactly S mutations";
  return r;
}

namespace {

// A P-value from N simulations with none as extreme as the data is below
// 1/(N+1), not 0: every output gives 1/(N+1) and says that it is a bound.
bool p_below(double p, std::size_t n) { return p == 0 && n > 0; }
// With 1000 simulations a P of 0 is shown as 1/1001 = 0.000999001. NaN does not equal 0, so it
// passes through unchanged and prints as NA; with no simulations p is returned as it is.
double shown_p(double p, std::size_t n) {
  return p_below(p, n) ? 1.0 / (static_cast<double>(n) + 1) : p;
}

}  // namespace

// Builds key, tab, value lines in a fixed order. NeutralityResult holds the raw P-values; the
// bound is put in while writing, and the flags at the end are taken from the raw values, because a
// replaced P is no longer 0.
std::string neutrality_stats_lines(const NeutralityResult& r) {
  std::string o;
  auto line = [&](const char* key, const std::string& value) { o += std::string(key) + "\t" + value + "\n"; };
  line("haplotype_diversity", g6(r.haplotype_diversity));
  line("haplotype_diversity_sd", g6(r.haplotype_diversity_sd));
  line("mean_differences_sd", g6(r.mean_differences_sd));
  line("nucleotide_diversity_sd", g6(r.nucleotide_diversity_sd));
  line("theta_s", g6(r.theta_s));
  line("theta_s_sd", g6(r.theta_s_sd));
  line("theta_pi", g6(r.theta_pi));
  line("theta_pi_sd", g6(r.theta_pi_sd));
  line("test_sites", std::to_string(r.test_sites));
  line("test_sites_left_out_missing", std::to_string(r.left_out_missing));
  line("test_sites_left_out_states", std::to_string(r.left_out_states));
  line("test_segregating_sites", std::to_string(r.test_segregating));
  line("test_haplotypes", std::to_string(r.test_haplotypes));
  line("test_singletons", std::to_string(r.test_singletons));
  line("test_mean_differences", g6(r.test_mean_differences));
  line("tajima_d", g6(r.tajima_d));
  line("tajima_d_p", g6(shown_p(r.tajima_d_p, r.simulations)));
  line("fu_fs", g6(r.fu_fs));
  line("fu_fs_p", g6(shown_p(r.fu_fs_p, r.simulations)));
  line("fu_li_d_star", g6(r.fu_li_d_star));
  line("fu_li_d_star_p", g6(shown_p(r.fu_li_d_star_p, r.simulations)));
  line("fu_li_f_star", g6(r.fu_li_f_star));
  line("fu_li_f_star_p", g6(shown_p(r.fu_li_f_star_p, r.simulations)));
  line("r2", g6(r.r2));
  line("r2_p", g6(shown_p(r.r2_p, r.simulations)));
  line("simulations", std::to_string(r.simulations));
  line("seed", std::to_string(r.seed));
  line("conditioned_on", r.conditioned_on);
  // 1: none of the simulations was as extreme, the P-value is below the one given.
  for (const auto& [key, p] : {std::pair<const char*, double>{"tajima_d_p_below", r.tajima_d_p},
                               {"fu_fs_p_below", r.fu_fs_p},
                               {"fu_li_d_star_p_below", r.fu_li_d_star_p},
                               {"fu_li_f_star_p_below", r.fu_li_f_star_p},
                               {"r2_p_below", r.r2_p}})
    line(key, p_below(p, r.simulations) ? "1" : "0");
  return o;
}

// Diversity is reported for any sample. The tests follow only if there are enough sequences and a
// segregating site; otherwise one line gives the reason and the text ends there.
std::string neutrality_console(const NeutralityResult& r) {
  std::string o;
  auto sd = [](double v, double s) { return g6(v) + " (SD " + g6(s) + ")"; };
  o += "  haplotype diversity    " + sd(r.haplotype_diversity, r.haplotype_diversity_sd) + "\n";
  o += "  theta_S, theta_pi      " + sd(r.theta_s, r.theta_s_sd) + ", " + sd(r.theta_pi, r.theta_pi_sd) + "\n";
  if (r.sequences < 4) return o + "  neutrality tests       none: they need four sequences or more\n";
  // Reached with four sequences or more, so the reason given is the lack of variation and not the
  // sample size.
  if (r.test_segregating == 0)
    return o + "  neutrality tests       none: no segregating site among the " + std::to_string(r.test_sites) +
           " sites with data in every sequence and at most two states\n";
  o += "  neutrality tests       on " + std::to_string(r.test_sites) + " sites with data in every sequence and at most two states (" +
       std::to_string(r.left_out_missing) + " left out for missing data, " + std::to_string(r.left_out_states) +
       " for three or more states); P = share of " + std::to_string(r.simulations) +
       " coalescent simulations with the observed S at or below the value, seed " + std::to_string(r.seed) + "\n";
  auto test = [&](const char* name, double v, double p) {
    std::string label = std::string("    ") + name;
    // Pads the name to 25 characters, the width of the labels written out above, so the values
    // line up. A longer label would be cut at that width.
    label.resize(25, ' ');
    // None of the N simulations as extreme: P < 1/(N+1), not P = 0.
    const std::string p_text =
        (p_below(p, r.simulations) ? "   P < " : "   P = ") + g6(shown_p(p, r.simulations));
    // A test without a P-value prints just its value, with no P text after it.
    o += label + g6(v) + (std::isnan(p) ? std::string() : p_text) + "\n";
  };
  test("Tajima's D", r.tajima_d, r.tajima_d_p);
  test("Fu's Fs", r.fu_fs, r.fu_fs_p);
  test("Fu and Li's D*", r.fu_li_d_star, r.fu_li_d_star_p);
  test("Fu and Li's F*", r.fu_li_f_star, r.fu_li_f_star_p);
  test("R2", r.r2, r.r2_p);
  return o;
}

namespace {

// The order is shared with neutrality_tsv_row, which lists its cells separately: 26 values, then 5
// flags, 31 columns in all. A column added, moved or removed here needs the same change there.
const char* const kColumns[] = {"group",
                                "sequences",
                                "sites_used",
                                "segregating_sites",
                                "haplotypes",
                                "mean_differences",
                                "mean_differences_sd",
                                "haplotype_diversity",
                                "haplotype_diversity_sd",
                                "nucleotide_diversity",
                                "nucleotide_diversity_sd",
                                "theta_s",
                                "theta_s_sd",
                                "theta_pi",
                                "theta_pi_sd",
                                "test_sites",
                                "tajima_d",
                                "tajima_d_p",
                                "fu_fs",
                                "fu_fs_p",
                                "fu_li_d_star",
                                "fu_li_d_star_p",
                                "fu_li_f_star",
                                "fu_li_f_star_p",
                                "r2",
                                "r2_p",
                                "tajima_d_p_below",
                                "fu_fs_p_below",
                                "fu_li_d_star_p_below",
                                "fu_li_f_star_p_below",
                                "r2_p_below"};

}  // namespace

std::string neutrality_tsv_header() {
  std::string o;
  // An empty o marks the first column, which gets no tab before it; this works because the first
  // name is not empty.
  for (const char* c : kColumns) o += (o.empty() ? "" : "\t") + std::string(c);
  return o + "\n";
}

// Cells follow kColumns by position alone. Sample counts and means come from st, standard
// deviations and tests from r.
std::string neutrality_tsv_row(const std::string& group, const SampleStatistics& st,
                               const NeutralityResult& r) {
  // Group names may hold tabs only if the groups file split at blanks; keep
  // the row's columns whatever the name, and no name read as a formula.
  const std::string name = tsv_text_cell(group);
  const std::vector<std::string> v = {name,
                                      std::to_string(st.sequences),
                                      std::to_string(st.sites_used),
                                      std::to_string(st.segregating_sites),
                                      std::to_string(st.haplotypes),
                                      g6(st.mean),
                                      g6(r.mean_differences_sd),
                                      g6(r.haplotype_diversity),
                                      g6(r.haplotype_diversity_sd),
                                      g6(st.nucleotide_diversity),
                                      g6(r.nucleotide_diversity_sd),
                                      g6(r.theta_s),
                                      g6(r.theta_s_sd),
                                      g6(r.theta_pi),
                                      g6(r.theta_pi_sd),
                                      std::to_string(r.test_sites),
                                      g6(r.tajima_d),
                                      g6(shown_p(r.tajima_d_p, r.simulations)),
                                      g6(r.fu_fs),
                                      g6(shown_p(r.fu_fs_p, r.simulations)),
                                      g6(r.fu_li_d_star),
                                      g6(shown_p(r.fu_li_d_star_p, r.simulations)),
                                      g6(r.fu_li_f_star),
                                      g6(shown_p(r.fu_li_f_star_p, r.simulations)),
                                      g6(r.r2),
                                      g6(shown_p(r.r2_p, r.simulations))};
  std::vector<std::string> row = v;
  // Appends the five flags in the order of the last five names in kColumns. They test the raw
  // P-values, and a NaN gives "0" next to its NA cell.
  for (double p : {r.tajima_d_p, r.fu_fs_p, r.fu_li_d_star_p, r.fu_li_f_star_p, r.r2_p})
    row.push_back(p_below(p, r.simulations) ? "1" : "0");
  std::string o;
  for (const std::string& x : row) o += (o.empty() ? "" : "\t") + x;
  return o + "\n";
}

// Builds the document in memory, one object per sample, and returns it as text with a line end.
// Keys appear in the order they are set, because ordered_json keeps insertion order.
std::string result_json(const std::string& alignment, const AnalysisOptions& options,
                        const std::vector<SampleReport>& samples, const std::string& structure,
                        const std::vector<std::pair<std::string, std::string>>& input) {
  using json = nlohmann::ordered_json;
  // JSON has no NaN or infinity, so a value that was not computed becomes null, where the text
  // outputs write NA.
  auto number = [](double v) -> json {
    if (!std::isfinite(v)) return nullptr;
    return v;
  };
  // A braced list of pairs that each start with a string becomes a JSON object, here {"value":
  // ..., "sd": ...}.
  auto with_sd = [&](double v, double sd) { return json{{"value", number(v)}, {"sd", number(sd)}}; };
  // A P-value from N simulations with none as extreme as the data is below
  // 1/(N+1), not 0: the document gives 1/(N+1) and p_value_below true.
  auto test = [&](double v, double p, std::size_t n) {
    return json{
        {"value", number(v)}, {"p_value", number(shown_p(p, n))}, {"p_value_below", p_below(p, n)}};
  };
  json d;
  d["format"] = "mismatch-result";
  d["format_version"] = 1;
  d["program"] = {{"name", "mismatch"}, {"version", PROJECT_VERSION_STRING}};
  d["alignment"] = alignment;
  d["gaps"] = options.gaps == GapMode::State ? "state" : "missing";
  d["deletion"] = options.deletion == Deletion::Complete ? "complete" : "pairwise";
  d["haplotypes_missing"] = options.haplotypes_missing == MissingInHaplotypes::Match ? "match" : "distinct";
  if (!input.empty()) {
    json in = json::object();
    // A key that occurs twice in input keeps its first place and takes the last value.
    for (const auto& kv : input) in[kv.first] = kv.second;
    d["input"] = in;
  }
  // Starts as an array so that a run without samples gives [] and not null.
  json list = json::array();
  for (const SampleReport& s : samples) {
    const SampleStatistics& st = s.statistics;
    const NeutralityResult& r = s.neutrality;
    json x;
    x["name"] = s.name;
    // null tells a run without groups apart from a group name.
    x["group"] = s.group.empty() ? json(nullptr) : json(s.group);
    x["sequences"] = st.sequences;
    x["sites_used"] = st.sites_used;
    x["statistics"] = {
        {"segregating_sites", st.segregating_sites},
        {"haplotypes", st.haplotypes},
        {"mean_differences", with_sd(st.mean, r.mean_differences_sd)},
        {"haplotype_diversity", with_sd(r.haplotype_diversity, r.haplotype_diversity_sd)},
        {"nucleotide_diversity", with_sd(st.nucleotide_diversity, r.nucleotide_diversity_sd)},
        {"theta_s", with_sd(r.theta_s, r.theta_s_sd)},
        {"theta_pi", with_sd(r.theta_pi, r.theta_pi_sd)},
    };
    x["neutrality"] = {
        {"tajima_d", test(r.tajima_d, r.tajima_d_p, r.simulations)},
        {"fu_fs", test(r.fu_fs, r.fu_fs_p, r.simulations)},
        {"fu_li_d_star", test(r.fu_li_d_star, r.fu_li_d_star_p, r.simulations)},
        {"fu_li_f_star", test(r.fu_li_f_star, r.fu_li_f_star_p, r.simulations)},
        {"r2", test(r.r2, r.r2_p, r.simulations)},
        {"simulations", r.simulations},
        {"seed", r.seed},
        {"conditioned_on", r.conditioned_on},
        {"sites",
         {{"used", r.test_sites},
          {"left_out_missing", r.left_out_missing},
          {"left_out_three_or_more_states", r.left_out_states},
          {"segregating", r.test_segregating},
          {"haplotypes", r.test_haplotypes},
          {"singletons", r.test_singletons},
          {"mean_differences", number(r.test_mean_differences)}}},
    };
    // The key is left out altogether when no draws were made. Otherwise the spreads are keyed by
    // the statistic's name, so a name must occur once per sample to keep all its entries.
    if (!s.subsamples.empty()) {
      json sub = json::object();
      for (const SampleReport::Spread& sp : s.subsamples)
        sub[sp.statistic] = {{"mean", number(sp.mean)}, {"low_2.5", number(sp.low)},
                             {"high_97.5", number(sp.high)}, {"draws", sp.draws}};
      x["subsamples"] = sub;
    }
    list.push_back(x);
  }
  d["samples"] = list;
  // Parsed rather than assigned, so that it is nested as an object and not written as a quoted
  // string. Text that is not valid JSON makes parse throw.
  if (!structure.empty()) d["structure"] = json::parse(structure);
  // Indents by two and writes UTF-8 as it is. File or group names may hold bytes that are not
  // valid UTF-8; the replace handler puts a replacement character there, where the default handler
  // would throw.
  return d.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace mismatch
