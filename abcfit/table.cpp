// The reference table: simulations from the priors, built on every thread,
// written and read back, made in chunks and merged.

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "abcfit/abcfit.h"
#include "common/cpu_count.h"
#include "abcfit/random.h"

namespace abcfit {

namespace {

// The stream of a model's simulations: from its name, so that a model's
// rows do not depend on which other models are asked for.
std::uint64_t model_stream(const std::string& name) {
  // The hash takes each byte by xor and then a multiplication that wraps modulo 2^64, so the order
  // of the letters counts. The same name gives the same stream in every run and chunk; another
  // constant here would change every simulated row for a given seed.
  std::uint64_t h = 1469598103934665603ULL;
  // Taken as unsigned, a byte above 127 hashes alike whether plain char is signed or not.
  for (unsigned char c : name) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

// The end of a chunk is the beginning of the next, so the chunks cover 0 ... total without gap or
// overlap: 10 simulations in 3 chunks begin at 0, 3 and 6, and the last ends at 10. The 128-bit
// product cannot overflow before the division; chunks must not be 0.
std::size_t chunk_begin(std::size_t total, std::size_t chunk, std::size_t chunks) {
  return static_cast<std::size_t>(static_cast<unsigned __int128>(total) * chunk / chunks);
}

// Seventeen significant digits read back as the same double, which lets table_mismatch compare
// settings with plain equality after a table has been through a file.
std::string real(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// split_names undoes this as long as no name holds a comma; read_table takes the list as one word,
// so a name must not hold a space either.
std::string join_names(const std::vector<std::string>& v) {
  std::string s;
  for (std::size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + v[i];
  return s;
}

std::vector<std::string> split_names(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  std::string item;
  while (std::getline(in, item, ',')) out.push_back(item);
  return out;
}

}  // namespace

// The order is the one parameter_column expects: the model's own parameters, then alpha if it is
// drawn.
std::vector<std::string> parameter_names(const Table& t, std::size_t model) {
  std::vector<std::string> names;
  const Model* m = find_model(t.settings.models[model]);
  if (m)
    for (const Parameter& p : m->parameters) names.push_back(p.name);
  if (t.settings.rates.alpha_drawn()) names.push_back("alpha");
  return names;
}

// Turns a position in parameter_names into a column of the row. Alpha sits in the last column for
// every model, so a narrow model has unused columns before it: with 2 parameters of its own and
// max_parameters 4, positions 0 and 1 stay put and position 2 (alpha) is column 3.
std::size_t parameter_column(const Table& t, std::size_t model, std::size_t p) {
  const Model* m = find_model(t.settings.models[model]);
  const std::size_t own = m ? m->parameters.size() : 0;
  return p < own ? p : t.max_parameters - 1;
}

// Each row's generator is made from the seed, the model's name and the simulation index alone, so
// neither the number of threads nor the division into chunks changes a row. Settings are checked
// before any thread starts, and a bad chunk, model or prior throws an Error.
Table build_table(const Shape& shape, const TableSettings& settings,
                  const std::function<void(double)>& progress) {
  Table t;
  t.settings = settings;
  t.shape_fingerprint = shape.fingerprint();
  t.n = shape.n;
  t.sites = shape.sites;
  for (const Statistic& s : statistics()) t.statistic_names.push_back(s.name);
  t.stats = t.statistic_names.size();
  // Tested before chunk_begin divides by the number of chunks. Chunks count from 0 inside and from
  // 1 in messages.
  if (settings.chunks == 0 || settings.chunk >= settings.chunks)
    throw Error("chunk " + std::to_string(settings.chunk + 1) + " of " +
                std::to_string(settings.chunks) + " does not exist");

  // Each model's parameters and their priors, in the model's order.
  std::vector<const Model*> chosen;
  // Runs parallel to chosen: priors[m] holds the ranges of chosen[m], in the order its allowed and
  // history take the values.
  std::vector<std::vector<Prior>> priors;
  for (const std::string& name : settings.models) {
    const Model* m = find_model(name);
    if (!m) throw Error("unknown model '" + name + "'");
    chosen.push_back(m);
    std::vector<Prior> own;
    for (const Parameter& p : m->parameters) {
      bool found = false;
      for (const Prior& pr : settings.priors)
        if (pr.model == name && pr.parameter == p.name) {
          // Written as negated comparisons so that a NaN bound is refused too. A log-uniform draw
          // needs both bounds above 0.
          if (!(pr.low > 0) || !(pr.high > pr.low) || !std::isfinite(pr.high))
            throw Error("the prior of " + name + "." + p.name + " is not a range above 0");
          own.push_back(pr);
          found = true;
        }
      if (!found) throw Error("no prior for " + name + "." + p.name);
    }
    priors.push_back(own);
    // The widest model sets the number of columns for all rows.
    t.max_parameters = std::max(t.max_parameters, m->parameters.size());
  }
  const bool drawn = settings.rates.alpha_drawn();
  if (drawn) ++t.max_parameters;

  // Simulations are counted per model: each chosen model runs the same range of indices, begin to
  // end - 1.
  const std::size_t begin = chunk_begin(settings.simulations, settings.chunk, settings.chunks);
  const std::size_t end = chunk_begin(settings.simulations, settings.chunk + 1, settings.chunks);
  const std::size_t per_model = end - begin;
  const std::size_t rows = per_model * chosen.size();
  t.model_of.resize(rows);
  t.index_of.resize(rows);
  // Columns that a narrower model does not use keep this 0.
  t.parameters.assign(rows * t.max_parameters, 0.0);
  t.values.assign(rows * t.stats, 0.0);

  // Depends on the sample size alone, so one table is built before the threads start and shared by
  // them.
  const neutrality::EwensTable ewens(shape.n);
  unsigned threads = settings.threads ? settings.threads : common::usable_cores();
  if (threads == 0) threads = 1;
  constexpr std::size_t kBlock = 64;
  // Hands out the rows. Each block is claimed by one thread, and the vectors already have their
  // full size, so threads write to separate rows and need no lock.
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  auto work = [&](bool report) {
    // The workspace and the sample are scratch space that each thread owns and reuses from row to
    // row.
    auto w = make_workspace();
    Matrix sample;
    std::vector<double> values;
    for (;;) {
      // fetch_add returns the value before the addition. With 100 rows the claims start at 0, 64
      // and 128: the second block is cut to rows 64 ... 99 and the third ends its thread.
      const std::size_t first = next.fetch_add(kBlock);
      if (first >= rows) break;
      const std::size_t last = std::min(rows, first + kBlock);
      for (std::size_t r = first; r < last; ++r) {
        // With 50 simulations per model and begin 200, row 120 belongs to model 2 and has index
        // 220.
        const std::size_t m = r / per_model;
        const std::size_t index = begin + r % per_model;
        neutrality::Rng rng = neutrality::replicate_rng(settings.seed, model_stream(chosen[m]->name), index);
        // The log-uniform box, cut to the model's constraints (drawn again
        // until inside; a box wholly outside ends after many tries).
        for (int tries = 0;; ++tries) {
          // A refused draw is thrown away whole. Redrawing only one value would distort the prior
          // within the allowed region.
          values.clear();
          for (const Prior& p : priors[m]) values.push_back(log_uniform(rng, p.low, p.high));
          if (chosen[m]->allowed(values) || tries > 100000) break;
        }
        double alpha = settings.rates.alpha;
        // Drawn after the model's parameters from the same generator; changing the order of the
        // draws would change the rows for a given seed.
        if (drawn) alpha = log_uniform(rng, settings.rates.alpha_low, settings.rates.alpha_high);
        const History h = chosen[m]->history(values, settings.demes);
        simulate_sample(shape, h, alpha, settings.rates.transition, rng, *w, sample);
        // The deletion rule comes from the shape, so simulated samples are summarised by the same
        // rule as the sample they stand beside.
        const std::vector<double> stats = sample_statistics(sample, shape.deletion, ewens);
        t.model_of[r] = static_cast<std::uint32_t>(m);
        t.index_of[r] = index;
        double* par = t.parameters.data() + r * t.max_parameters;
        std::copy(values.begin(), values.end(), par);
        if (drawn) par[t.max_parameters - 1] = alpha;
        std::copy(stats.begin(), stats.end(), t.values.data() + r * t.stats);
      }
      // Adding the block again gives the count with this block included, since fetch_add returns
      // the older value.
      const std::size_t total = done.fetch_add(last - first) + (last - first);
      // Only the calling thread reports, so the callback is not called from several threads at
      // once. Other threads may finish the last blocks, so the last value reported can be below 1.
      if (report && progress) progress(static_cast<double>(total) / rows);
    }
  };
  std::vector<std::thread> pool;
  // Starts at 1 because the calling thread is a worker as well. The joins must come before the
  // return, as work refers to local variables.
  for (unsigned i = 1; i < threads; ++i) pool.emplace_back(work, false);
  work(true);
  for (std::thread& th : pool) th.join();
  return t;
}

// ------------------------------------------------------------------ files

namespace {

const char* const kMagic = "abcfit reference table 1";

// One key per line, closed by "data", as read_table parses it. merge_tables also compares these
// texts to tell whether chunks belong together, so a setting that shapes the rows must appear
// here. The thread count is left out because it does not affect them.
std::string header_of(const Table& t) {
  std::ostringstream h;
  const TableSettings& s = t.settings;
  h << kMagic << "\n";
  h << "sequences " << t.n << "\n";
  h << "sites " << t.sites << "\n";
  h << "cells " << t.shape_fingerprint << "\n";
  h << "models " << join_names(s.models) << "\n";
  for (const Prior& p : s.priors) h << "prior " << p.model << " " << p.parameter << " " << real(p.low) << " " << real(p.high) << "\n";
  h << "alpha " << real(s.rates.alpha) << " " << real(s.rates.alpha_low) << " " << real(s.rates.alpha_high) << "\n";
  h << "transition " << real(s.rates.transition) << "\n";
  h << "demes " << s.demes << "\n";
  h << "simulations " << s.simulations << "\n";
  h << "seed " << s.seed << "\n";
  h << "chunk " << s.chunk << " " << s.chunks << "\n";
  h << "statistics " << join_names(t.statistic_names) << "\n";
  h << "parameters " << t.max_parameters << "\n";
  h << "rows " << t.rows() << "\n";
  h << "data\n";
  return h.str();
}

}  // namespace

void write_table(const Table& t, const std::string& path) {
  // The rows go to a second file that takes the final name only when complete, so a failed write
  // leaves an earlier table at the path as it was.
  const std::string temporary = path + ".partial";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) throw Error("could not write the table " + path);
    out << header_of(t);
    // Binary rows in the machine's byte order (checked on reading by the
    // marker below): model, simulation index, parameters, statistics.
    const std::uint64_t marker = 0x0102030405060708ULL;
    out.write(reinterpret_cast<const char*>(&marker), sizeof marker);
    for (std::size_t r = 0; r < t.rows(); ++r) {
      // The fields are written one by one, without padding; read_table relies on this when it
      // works out the size of a row.
      out.write(reinterpret_cast<const char*>(&t.model_of[r]), sizeof(std::uint32_t));
      out.write(reinterpret_cast<const char*>(&t.index_of[r]), sizeof(std::uint64_t));
      out.write(reinterpret_cast<const char*>(t.parameters_of(r)), sizeof(double) * t.max_parameters);
      out.write(reinterpret_cast<const char*>(t.stats_of(r)), sizeof(double) * t.stats);
    }
    // Pushes out buffered bytes so that a full disk shows in the test below, before the rename.
    out.flush();
    if (!out) {
      std::remove(temporary.c_str());
      throw Error("could not write the table " + path);
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    throw Error("could not write the table " + path);
  }
}

// Checks run from the cheapest to the largest: first line, header, models and priors, byte order,
// file size, and only then are the rows allocated and read. A failed check throws an Error naming
// the path.
Table read_table(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("cannot read the table " + path);
  auto bad = [&](const std::string& why) { return Error(path + ": not an abcfit table (" + why + ")"); };
  std::string line;
  if (!std::getline(in, line) || line != kMagic) throw bad("first line");
  Table t;
  TableSettings& s = t.settings;
  s.priors.clear();
  std::size_t rows = 0;
  bool data = false;
  int lines = 0;
  while (std::getline(in, line)) {
    // Keeps a file without a "data" line from being read through to its end as header.
    if (++lines > 10000) throw bad("header too long");
    // getline has taken the newline as well, so the stream now stands on the first byte of the
    // marker.
    if (line == "data") {
      data = true;
      break;
    }
    std::istringstream w(line);
    std::string key;
    w >> key;
    if (key == "sequences") w >> t.n;
    else if (key == "sites") w >> t.sites;
    else if (key == "cells") w >> t.shape_fingerprint;
    else if (key == "models") {
      std::string v;
      w >> v;
      s.models = split_names(v);
    } else if (key == "prior") {
      Prior p;
      w >> p.model >> p.parameter >> p.low >> p.high;
      s.priors.push_back(p);
    } else if (key == "alpha") w >> s.rates.alpha >> s.rates.alpha_low >> s.rates.alpha_high;
    else if (key == "transition") w >> s.rates.transition;
    else if (key == "demes") w >> s.demes;
    else if (key == "simulations") w >> s.simulations;
    else if (key == "seed") w >> s.seed;
    else if (key == "chunk") w >> s.chunk >> s.chunks;
    else if (key == "statistics") {
      std::string v;
      w >> v;
      t.statistic_names = split_names(v);
    } else if (key == "parameters") w >> t.max_parameters;
    else if (key == "rows") w >> rows;
    else throw bad("unknown line '" + key + "'");
    // Catches a value that is absent or not a number, whichever key the line had.
    if (w.fail()) throw bad("line '" + line + "'");
  }
  if (!data) throw bad("no data");
  t.stats = t.statistic_names.size();
  for (const std::string& m : s.models)
    if (!find_model(m)) throw bad("unknown model '" + m + "'");
  // These limits also keep the row size computed below small.
  if (t.max_parameters > 64 || t.stats == 0 || t.stats > 1000) throw bad("columns");
  // Every model's parameters have their columns and a prior (a crafted
  // header must not make the rows be read past their ends).
  std::size_t needed = 0;
  for (const std::string& m : s.models) {
    const Model* model = find_model(m);
    needed = std::max(needed, model->parameters.size());
    for (const Parameter& p : model->parameters) {
      bool found = false;
      for (const Prior& pr : s.priors)
        found |= pr.model == m && pr.parameter == p.name && pr.low > 0 && pr.high > pr.low && std::isfinite(pr.high);
      if (!found) throw bad("no usable prior for " + m + "." + p.name);
    }
  }
  if (s.rates.alpha_drawn()) {
    ++needed;
    if (!(s.rates.alpha_high > s.rates.alpha_low) || !std::isfinite(s.rates.alpha_high)) throw bad("alpha prior");
  }
  // Equality is required, not just enough columns, because alpha is looked up in the last one.
  if (s.models.empty() || t.max_parameters != needed) throw bad("parameter columns");
  std::uint64_t marker = 0;
  in.read(reinterpret_cast<char*>(&marker), sizeof marker);
  // A machine of the opposite byte order would read 0x0807060504030201 here.
  if (!in || marker != 0x0102030405060708ULL) throw bad("byte order");
  // The rows the file holds, checked against its size before allocating.
  const std::streamoff start = in.tellg();
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg() - start;
  in.seekg(start);
  // 4 bytes of model and 8 of index, then the doubles: 3 parameters and 15 statistics make 12 + 8
  // * 18 = 156 bytes.
  const std::uint64_t row_bytes = 12 + 8 * (t.max_parameters + t.stats);
  // The division comes first, so a huge row count is refused before the product in the next test
  // could overflow.
  if (size < 0 || rows > static_cast<std::uint64_t>(size) / row_bytes ||
      static_cast<std::uint64_t>(size) != rows * row_bytes)
    throw bad("truncated or too long");
  t.model_of.resize(rows);
  t.index_of.resize(rows);
  t.parameters.resize(rows * t.max_parameters);
  t.values.resize(rows * t.stats);
  for (std::size_t r = 0; r < rows; ++r) {
    in.read(reinterpret_cast<char*>(&t.model_of[r]), sizeof(std::uint32_t));
    in.read(reinterpret_cast<char*>(&t.index_of[r]), sizeof(std::uint64_t));
    in.read(reinterpret_cast<char*>(t.parameters.data() + r * t.max_parameters), 8 * t.max_parameters);
    in.read(reinterpret_cast<char*>(t.values.data() + r * t.stats), 8 * t.stats);
    // The model number is used as an index into the list of models, so it must lie within it.
    if (t.model_of[r] >= s.models.size()) throw bad("row of an unknown model");
  }
  // One test after the loop is enough, since a stream that has failed stays failed.
  if (!in) throw bad("could not read the rows");
  return t;
}

// Returns the first difference found as a message, or an empty string if there is none. The seed,
// the number of simulations and the chunk are not compared.
std::string table_mismatch(const Table& t, const Shape& shape, const TableSettings& s) {
  if (t.n != shape.n)
    return "the table is for " + std::to_string(t.n) + " sequences, the sample has " + std::to_string(shape.n);
  if (t.sites != shape.sites)
    return "the table is for " + std::to_string(t.sites) + " sites, the sample has " + std::to_string(shape.sites);
  if (t.shape_fingerprint != shape.fingerprint())
    return "the table's missing cells and gaps (or deletion) are not those of the sample";
  if (t.settings.models != s.models)
    return "the table's models are " + join_names(t.settings.models) + ", not " + join_names(s.models);
  const RateSettings& a = t.settings.rates;
  const RateSettings& b = s.rates;
  if (a.alpha != b.alpha || a.alpha_low != b.alpha_low || a.alpha_high != b.alpha_high)
    return "the table's gamma rates (alpha " + real(a.alpha) +
           (a.alpha_drawn() ? ", drawn from " + real(a.alpha_low) + ":" + real(a.alpha_high) : "") +
           ") are not the ones asked for";
  if (a.transition != b.transition)
    return "the table's transition bias is " + real(a.transition) + ", not " + real(b.transition);
  if (t.settings.demes != s.demes) return "the table's spatial model has " + std::to_string(t.settings.demes) + " demes";
  // Compared in order as well as by name, because the values in a row are found by position.
  std::vector<std::string> names;
  for (const Statistic& st : statistics()) names.push_back(st.name);
  if (t.statistic_names != names) return "the table's statistics are not this version's";
  // A prior asked for that the table does not have at all counts as different.
  for (const Prior& p : s.priors) {
    bool same = false;
    for (const Prior& q : t.settings.priors)
      if (q.model == p.model && q.parameter == p.parameter) same = q.low == p.low && q.high == p.high;
    if (!same)
      return "the table's prior of " + p.model + "." + p.parameter + " is not " + real(p.low) + ":" + real(p.high);
  }
  return "";
}

// Takes the chunks in any order, but needs each number from 0 to K - 1 exactly once and all other
// header settings equal, the seed included.
Table merge_tables(const std::vector<Table>& chunks) {
  if (chunks.empty()) throw Error("no table to merge");
  const Table& first = chunks.front();
  const std::size_t K = first.settings.chunks;
  std::vector<int> seen(K, 0);
  for (const Table& c : chunks) {
    TableSettings a = c.settings, b = first.settings;
    // The chunk number differs by design, so it is levelled before the headers are compared.
    a.chunk = b.chunk = 0;
    a.threads = b.threads = 0;
    Table x = c, y = first;
    x.settings = a;
    y.settings = b;
    // Chunks may hold different numbers of rows (10 simulations in 3 chunks give 3, 3 and 4), so
    // the rows are dropped to keep that count out of the comparison.
    x.model_of.clear(); x.index_of.clear(); x.parameters.clear(); x.values.clear();
    y.model_of.clear(); y.index_of.clear(); y.parameters.clear(); y.values.clear();
    if (header_of(x) != header_of(y) || c.settings.chunks != K)
      throw Error("the chunks are not of one table (their settings differ)");
    // Must come before the number is used as an index into seen.
    if (c.settings.chunk >= K) throw Error("a chunk number is out of range");
    if (seen[c.settings.chunk]++) throw Error("chunk " + std::to_string(c.settings.chunk + 1) + " is given twice");
  }
  for (std::size_t k = 0; k < K; ++k)
    if (!seen[k]) throw Error("chunk " + std::to_string(k + 1) + " of " + std::to_string(K) + " is missing");
  Table t = first;
  // The result describes itself as a whole build, chunk 0 of 1.
  t.settings.chunk = 0;
  t.settings.chunks = 1;
  t.model_of.clear();
  t.index_of.clear();
  t.parameters.clear();
  t.values.clear();
  // Rows in the order of a whole build: by model, then simulation.
  std::vector<std::pair<const Table*, std::size_t>> all;
  // Only pointers and row numbers are sorted, not the rows themselves.
  for (const Table& c : chunks)
    for (std::size_t r = 0; r < c.rows(); ++r) all.emplace_back(&c, r);
  // Joining the chunks end to end would not do, as each holds rows of every model: A0-2 B0-2 and
  // A3-5 B3-5 must become A0-5 B0-5.
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
    const std::uint32_t ma = a.first->model_of[a.second], mb = b.first->model_of[b.second];
    if (ma != mb) return ma < mb;
    return a.first->index_of[a.second] < b.first->index_of[b.second];
  });
  for (const auto& [c, r] : all) {
    t.model_of.push_back(c->model_of[r]);
    t.index_of.push_back(c->index_of[r]);
    t.parameters.insert(t.parameters.end(), c->parameters_of(r), c->parameters_of(r) + t.max_parameters);
    t.values.insert(t.values.end(), c->stats_of(r), c->stats_of(r) + t.stats);
  }
  return t;
}

}  // namespace abcfit
