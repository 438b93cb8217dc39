#ifndef TAUFIT_BOOTSTRAP_LIMITS_H
#define TAUFIT_BOOTSTRAP_LIMITS_H

// The one rule for a number the data did not give.  A value reported as an
// estimate or an interval bound may sit where the method put it rather than
// where the data did: at the floor the searches keep a parameter above, at
// the cap of the bounded optimiser (--refine), at the reach of the
// coordinate search (it cannot move further in its step limit), at the
// reach of the H table (beyond it the table cannot hold the model's hit
// distribution, so no fit can go there), or, for a
// percentile bound, at an end of the replicates' range (the bound is then
// the smallest or largest replicate: a value set by their number, the true
// quantile lies beyond it).  Every output the program adds (JSON, run
// report, console lines under a run option, the figure and the page made
// from the JSON) says such a value in words, through this classification.

// A value within this share of a cap or of the search's reach counts as at
// it (0.5%: an optimiser or a search stopped by its bound ends closer than
// that; a minimum of the SSD that close to the bound cannot be told from
// one beyond it).
constexpr double kLimitShare = 0.005;

// Values up to this one count as at the floor of 1e-7: the searches stop
// anywhere between the floor and about this value on a flat side (under
// 1e-4 expected differences, which no sample can tell from none).
constexpr float kFloorZone = 1e-4f;

// The floor of the searches and of the optimiser (tau, theta0 and theta1;
// the expected distribution moves smaller values up to it).
constexpr float kSearchFloor = 1e-7f;

enum class limit_kind {
  none = 0,   // a value the data gave
  floor,      // at the searches' floor
  cap,        // at the bounded optimiser's cap
  reach,      // at the coordinate search's reach
  range_end,  // a percentile bound at an end of the replicates' range
  table_reach,  // where the H table stops holding the model's hit distribution
};

// The limits one parameter was searched within (0: that limit is absent).
struct value_limits {
  float floor = 0.0f;       // lowest value allowed (values near it: kFloorZone)
  float cap = 0.0f;         // highest value the optimiser allows
  float reach = 0.0f;       // furthest value the coordinate search can get to
  float reach_from = 0.0f;  // values at or above count as at the reach (0: from the share)
  float table_reach = 0.0f;  // lowest value the H table cannot hold (0: none in reach)
};

// Which limit v sits at (floor first, then cap, then reach, then the
// table's reach), or none.
limit_kind value_limit(float v, const value_limits& limits);

// A percentile bound read at position (0-based) of n ascending replicates:
// range_end at the first or the last one (n > 1), else none.
limit_kind position_limit(int position, int n);

// The bound's value first, then its position.
limit_kind bound_limit(float v, const value_limits& limits, int position, int n);

// The name in the JSON document ("floor", "refine_cap", "search_reach",
// "bootstrap_range_end", "table_reach"; "" for none).
const char* limit_name(limit_kind k);

// Words for a report or a console line, e.g. "at the floor of the search,
// not bounded by the data" ("" for none).
const char* limit_words(limit_kind k);

// Words for a side of an interval: "not bounded by the data (at the floor of
// the search)" or "beyond the bootstrap range (the smallest replicate)".
const char* bound_words(limit_kind k, bool lower);

#endif
