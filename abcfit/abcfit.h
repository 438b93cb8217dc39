#ifndef ABCFIT_ABCFIT_H
#define ABCFIT_ABCFIT_H

// abcfit: approximate Bayesian computation for the size history of a DNA
// sample, from coalescent simulations of the whole sample.
//
// The steps, each usable on its own (none prints or ends the program):
//   Shape / shape_of       the sample as the simulations must reproduce it:
//                          sequences, sites, and each cell that is not a base
//   sample_statistics      the statistics of a sample (data and simulations
//                          alike go through this one function)
//   simulate_sample        one sample under a model's size history
//   build_table            the reference table: simulations from the priors
//   infer                  rejection, regression adjustment, model choice
//   validate               the table's own simulations as pseudo-data
//   write_table/read_table the table on disk (chunks and their merge)

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "neutrality/neutrality.h"
#include "taufit/model/demography.h"

namespace abcfit {

// Anything the caller gave that cannot be used (a table of another sample,
// a prior that is not a range): the message says what and why.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------- samples

// Cell codes, as mismatch reads them: bases, a gap counted as a fifth state
// (--gaps state), and missing data (gaps under --gaps missing included).
enum Cell : std::uint8_t { kA = 0, kC = 1, kG = 2, kT = 3, kGap = 4, kMissing = 5 };

// n rows of `columns` cells each, row after row.
struct Matrix {
  std::size_t n = 0, columns = 0;
  std::vector<std::uint8_t> cells;
  std::size_t omitted_complete = 0;  // further columns, complete and constant, not held here
  std::uint8_t at(std::size_t i, std::size_t c) const { return cells[i * columns + c]; }
};

enum class Deletion { Pairwise, Complete };

// What a simulation reproduces of the data: the number of sequences and
// sites, and every cell that is not a base (a gap or missing data) at its
// place.  The other cells are filled by the simulation.
struct Shape {
  std::size_t n = 0, sites = 0;
  Deletion deletion = Deletion::Pairwise;
  std::vector<std::size_t> special_columns;  // columns with a cell that is not a base
  Matrix special;                            // those columns' cells in the data (n x special)
  std::uint64_t fingerprint() const;         // FNV-1a of all of the above
};
Shape shape_of(const Matrix& data, Deletion deletion);

// ------------------------------------------------------------- statistics

// What one pass over a sample computes; the statistics are read from it.
struct Summary {
  std::size_t n = 0;
  std::vector<std::uint64_t> distribution;  // pairs differing at k sites
  std::uint64_t pairs = 0;
  double mean = 0, variance = 0;
  std::size_t segregating = 0;  // sites used with two or more states
  std::size_t haplotypes = 0;   // over the sites used, a missing cell matching any base
  double haplotype_diversity = 0;
  neutrality::Tests tests;      // on the complete columns with at most two states
  std::size_t test_haplotypes = 0;
};

// One statistic: its name, what it is, and how it is read from a summary.
// A value that cannot be computed (no pair, no segregating site) is NaN.
struct Statistic {
  const char* name;
  const char* description;
  double (*value)(const Summary&);
};
// Every statistic abcfit knows, in the order of the table's columns.
const std::vector<Statistic>& statistics();
// Index of a statistic by name; -1 when unknown.
int statistic_index(const std::string& name);

// The summary of a sample.  table: the Ewens table of n sequences (built
// once per sample size).  With complete deletion only the columns where
// every sequence has data count; otherwise pairwise deletion.
Summary summarise(const Matrix& sample, Deletion deletion, const neutrality::EwensTable& table);
// The values of every statistic (NaN where not computable).
std::vector<double> statistic_values(const Summary& s);
// summarise then statistic_values: the one function for the data and the
// simulations.
std::vector<double> sample_statistics(const Matrix& sample, Deletion deletion,
                                      const neutrality::EwensTable& table);

// ----------------------------------------------------------------- models

// A size history in mutational units (time s = 2ut, sizes theta = 2Nu, u
// the rate of the whole stretch): epochs back from the present, each with
// its size at its start and its growth g, the size at time s of the epoch
// starting at s0 being theta exp(-g (s - s0)).  Optionally the sample is
// taken in one deme of a finite island model until island_until (demes
// of size epochs[0].theta exchanging M = 2Nm migrants), then all lineages
// are in one deme of the later epochs.
struct Epoch {
  double start = 0, theta = 1, growth = 0;
};
struct History {
  std::vector<Epoch> epochs;
  int demes = 0;  // 0: one panmictic population
  double migration = 0;
  double island_until = 0;
};

struct Parameter {
  std::string name;         // "tau", "theta0", ... (the registry's names)
  double low_scale = 0;     // default prior: log-uniform on [low_scale m, high_scale m], m the
  double high_scale = 0;    // sample's mean differences (or on [low_scale, high_scale] when
  bool scaled = true;       // not scaled)
};

// A model of the registry (taufit/model/registry.h: names, parameters,
// constraints, genealogy) with abcfit's default priors.
struct Model {
  std::string name;
  std::string description;
  std::vector<Parameter> parameters;
  const demography_model::demography* definition = nullptr;
  // The size history of the given parameter values (in the order above),
  // the spatial model's islands with `demes` demes.
  History history(const std::vector<double>& values, int demes) const;
  // Whether the values are within the model's own constraints (e.g. theta1
  // >= theta0 for an expansion): the prior is the log-uniform box cut to them.
  bool allowed(const std::vector<double>& values) const;
};
// The registry's models, in its order (the default set).
const std::vector<Model>& models();
const Model* find_model(const std::string& name);

// ------------------------------------------------------------ simulations

struct Prior {
  std::string model, parameter;
  double low = 0, high = 0;  // log-uniform on [low, high]
};

// Rate heterogeneity: gamma-distributed rates of shape alpha drawn afresh
// per simulation (alpha 0: all sites at one rate), or alpha itself drawn
// log-uniformly from [alpha_low, alpha_high] when alpha_low > 0.
struct RateSettings {
  double alpha = 0.25;
  double alpha_low = 0, alpha_high = 0;
  double transition = 0.95;  // probability that a hit is a transition
  bool alpha_drawn() const { return alpha_low > 0; }
};

// Per-thread work space of the simulator (reused from one sample to the next).
struct Workspace;
struct WorkspaceDeleter {
  void operator()(Workspace* w) const;
};
std::unique_ptr<Workspace, WorkspaceDeleter> make_workspace();

// One sample of the given shape under the history: the genealogy, then
// mutations at rate 1/2 per unit of time and lineage spread over the sites
// by their rates (finite sites, a hit turning a base into its transition
// partner with probability `transition`, else into one of the two others),
// then the data's gaps and missing cells put back.  The matrix holds the
// shape's special columns and every column hit, in site order; the columns
// left out are constant and complete.
void simulate_sample(const Shape& shape, const History& history, double alpha, double transition,
                     neutrality::Rng& rng, Workspace& work, Matrix& out);

// ---------------------------------------------------------- reference table

struct TableSettings {
  std::vector<std::string> models;  // names, in order
  std::vector<Prior> priors;        // one per model parameter (see priors_for)
  RateSettings rates;
  int demes = 100;                  // of the spatial model
  std::size_t simulations = 100000; // per model
  std::uint64_t seed = 1;
  unsigned threads = 0;             // 0: every core
  std::size_t chunk = 0, chunks = 1;  // build chunk `chunk` of `chunks` (0-based)
};

// The default priors of the models for a sample of mean differences m,
// with the user's replacements (model empty: every model with that
// parameter).  Throws Error for a name no model has.
std::vector<Prior> priors_for(const std::vector<std::string>& model_names, double mean_differences,
                              const std::vector<Prior>& given);

struct Table {
  TableSettings settings;
  std::uint64_t shape_fingerprint = 0;
  std::size_t n = 0, sites = 0;
  std::vector<std::string> statistic_names;
  std::size_t stats = 0;           // columns of statistics
  std::size_t max_parameters = 0;  // parameter columns per row (alpha last when drawn)
  // Rows: model index, simulation index, parameters (padded), statistics.
  std::vector<std::uint32_t> model_of;
  std::vector<std::uint64_t> index_of;
  std::vector<double> parameters;  // rows x max_parameters
  std::vector<double> values;      // rows x stats
  std::size_t rows() const { return model_of.size(); }
  const double* stats_of(std::size_t r) const { return values.data() + r * stats; }
  const double* parameters_of(std::size_t r) const { return parameters.data() + r * max_parameters; }
};

// Parameter names of a model in the table's columns (alpha added when drawn).
std::vector<std::string> parameter_names(const Table& t, std::size_t model);
// The column of a row's parameters that holds the p-th of parameter_names:
// the model's own from the first, alpha (when drawn) in the last column
// whatever the model.
std::size_t parameter_column(const Table& t, std::size_t model, std::size_t p);

// Simulation i of model m draws from its own stream: the table (and each
// chunk's rows) are the same for any number of threads, and the chunks of
// a table put together are the table built whole.
Table build_table(const Shape& shape, const TableSettings& settings,
                  const std::function<void(double)>& progress = nullptr);

// The file: a text header (every setting the rows depend on), then the rows
// in binary.  Throws Error when the file cannot be written or read, or is
// not a table.
void write_table(const Table& t, const std::string& path);
Table read_table(const std::string& path);
// Why the table cannot serve a sample of this shape with these settings
// (the empty string when it can).  Chunk settings are not compared.
std::string table_mismatch(const Table& t, const Shape& shape, const TableSettings& settings);
// Chunks of one table (the same settings, each chunk once) put together in
// simulation order.  Throws Error naming what differs or is missing.
Table merge_tables(const std::vector<Table>& chunks);

// ---------------------------------------------------------------- inference

struct InferenceSettings {
  double tolerance = 0.01;          // share of the simulations kept
  std::vector<int> statistics;      // indices used (empty: the default set)
  std::size_t predictive = 0;       // posterior predictive samples of the chosen model
};
// The statistics used when none are named.
std::vector<int> default_statistics();

// Levels of the posterior intervals, in the order of the flags below.
constexpr int kIntervalLevels = 3;
constexpr double kIntervalLevel[kIntervalLevels] = {0.50, 0.90, 0.95};

// A side of an interval at the edge of the prior is not bounded by the
// data.  The measure: the posterior density (weighted adjusted draws) in the
// 5% of the log prior range next to the edge, over its peak among the 20
// equal bins of that range.  A side of the level-L interval is at that edge
// when the ratio is at least exp(-z^2 / 2), z the normal quantile of
// (1 + L) / 2 (0.797, 0.258 and 0.146 for 50, 90 and 95%: the density at
// the bound of a normal posterior, so that a posterior still that dense at
// the edge has its bound there or beyond it, cut by the prior), or when the
// bound lies within 0.5% of the log range of the edge (the logit mapping
// piles the draws against it).
constexpr int kEdgeBins = 20;
constexpr double kEdgeNear = 0.005;
double edge_density_threshold(int level);

struct ParameterPosterior {
  std::string name;
  double median = 0, low50 = 0, high50 = 0, low90 = 0, high90 = 0, low95 = 0, high95 = 0;
  double prior_low = 0, prior_high = 0;
  bool regression_ok = true;  // false: the regression could not be fitted (rejection alone)
  // The posterior density next to the low and the high edge of the prior,
  // over its peak (see above).
  double low_edge_density = 0, high_edge_density = 0;
  // Per level (kIntervalLevel): the lower / upper bound is at the prior's
  // edge, not bounded by the data.
  bool low_at_edge[kIntervalLevels] = {false, false, false};
  bool high_at_edge[kIntervalLevels] = {false, false, false};
  bool any_at_edge() const;
};

// The edge densities and flags of p from its draws (values, weights) and
// its bounds and prior, as infer sets them.
void assess_prior_edges(ParameterPosterior& p, const std::vector<double>& values,
                        const std::vector<double>& weights);
struct ModelPosterior {
  std::string name;
  double probability = 0;   // multinomial logistic regression
  double raw_share = 0;     // share of the kept simulations
  std::size_t kept = 0;     // kept for its parameters (tolerance of its own simulations)
  std::vector<ParameterPosterior> parameters;
  // The regression-adjusted draws (values per parameter, in the order of
  // `parameters`) and their kernel weights.
  std::vector<std::vector<double>> draws;
  std::vector<double> weights;
};
struct Inference {
  std::vector<ModelPosterior> models;
  std::vector<std::string> statistics_used;
  std::vector<double> observed;     // the statistics of the data (all of them)
  std::size_t kept = 0;             // for the model choice
  bool logistic_ok = true;          // false: raw shares stand in for the probabilities
  std::size_t chosen = 0;
};

// Scales of the statistics: median absolute deviation over the table (the
// standard deviation where that is 0), computed once per table.
std::vector<double> statistic_scales(const Table& t, const std::vector<int>& used);

// exclude: a table row left out (a pseudo-observed sample), or -1.
Inference infer(const Table& t, const std::vector<double>& observed, const InferenceSettings& s,
                const std::vector<double>& scales, long exclude = -1);

// The posterior predictive band of the chosen model's mismatch
// distribution: `count` samples simulated from its adjusted draws (picked
// by their weights), and per class the median and the 2.5% and 97.5%
// quantiles of the share of pairs.
struct Predictive {
  std::size_t samples = 0;
  std::vector<double> median, low, high;
};
Predictive predictive_band(const Shape& shape, const Table& t, const Inference& inference,
                           std::size_t count, std::uint64_t seed, unsigned threads);

// -------------------------------------------------------------- validation

struct Coverage {
  std::string model, parameter;
  std::size_t samples = 0;
  double cover50 = 0, cover90 = 0, cover95 = 0;  // shares; SE sqrt(p (1 - p) / samples)
};
struct Validation {
  std::size_t samples = 0;
  std::vector<Coverage> coverage;
  std::vector<std::vector<std::size_t>> confusion;  // [true model][chosen model]
  // Calibration of the stated probabilities: per decile bin of the stated
  // probability of each model, the mean stated value, the share of samples
  // from that model, and the count.
  struct Bin {
    double stated = 0, observed = 0;
    std::size_t count = 0;
  };
  std::vector<Bin> calibration;  // 10 bins
  std::vector<std::string> failures;  // what failed (empty: passed)
};
// K rows of the table (spread evenly over models and simulations) as
// pseudo-observed samples, each left out of its own analysis.
Validation validate(const Table& t, const InferenceSettings& s, const std::vector<double>& scales,
                    std::size_t k, unsigned threads);

}  // namespace abcfit

#endif
