/*
 * Classifies a reported number by the search or table limit it sits at, then turns that class into
 * text. Bounds go through bound_limit, which tries the value's own limits before its position
 * among the replicates; the resulting limit_kind is then passed to the name and wording functions.
 * Nothing is stored between calls, and the returned strings are literals, so callers must not free
 * them.
 */
#include "taufit/bootstrap/limits.h"

limit_kind value_limit(float v, const value_limits& l) {
  // A limit of 0 is skipped. With a floor of 1e-7 the share gives only 1.005e-7, so kFloorZone
  // decides and 5e-5 still counts as floor.
  if (l.floor > 0.0f) {
    const double zone = l.floor * (1.0 + kLimitShare);
    if (v <= (zone > kFloorZone ? zone : kFloorZone)) return limit_kind::floor;
  }
  if (l.cap > 0.0f && v >= l.cap * (1.0 - kLimitShare)) return limit_kind::cap;
  if (l.reach > 0.0f) {
    double from = l.reach * (1.0 - kLimitShare);
    // reach_from can only widen the zone: with reach 200 it starts at 199, a reach_from of 150
    // lowers that to 150, and 199.5 changes nothing.
    if (l.reach_from > 0.0f && l.reach_from < from) from = l.reach_from;
    if (v >= from) return limit_kind::reach;
  }
  if (l.table_reach > 0.0f && v >= l.table_reach * (1.0 - kLimitShare))
    return limit_kind::table_reach;
  return limit_kind::none;
}

limit_kind position_limit(int position, int n) {
  // A single replicate is both first and last, so its position would always be flagged.
  if (n <= 1) return limit_kind::none;
  return position <= 0 || position >= n - 1 ? limit_kind::range_end : limit_kind::none;
}

limit_kind bound_limit(float v, const value_limits& limits, int position, int n) {
  const limit_kind k = value_limit(v, limits);
  return k != limit_kind::none ? k : position_limit(position, n);
}

const char* limit_name(limit_kind k) {
  switch (k) {
    case limit_kind::floor:
      return "floor";
    case limit_kind::cap:
      return "refine_cap";
    case limit_kind::reach:
      return "search_reach";
    case limit_kind::range_end:
      return "bootstrap_range_end";
    case limit_kind::table_reach:
      return "table_reach";
    case limit_kind::none:
      break;
  }
  return "";
}

const char* limit_words(limit_kind k) {
  switch (k) {
    case limit_kind::floor:
      return "at the floor of the search, not bounded by the data";
    case limit_kind::cap:
      return "at the refine cap, not bounded by the data";
    case limit_kind::reach:
      return "at the search's reach, not bounded by the data";
    case limit_kind::range_end:
      return "at an end of the bootstrap range, set by the number of replicates";
    case limit_kind::table_reach:
      return "at the reach of the H table, not bounded by the data";
    case limit_kind::none:
      break;
  }
  return "";
}

const char* bound_words(limit_kind k, bool lower) {
  switch (k) {
    case limit_kind::floor:
      return "not bounded by the data (at the floor of the search)";
    case limit_kind::cap:
      return "not bounded by the data (at the refine cap)";
    case limit_kind::reach:
      return "not bounded by the data (at the search's reach)";
    case limit_kind::range_end:
      // Only this case depends on the side.
      return lower ? "beyond the bootstrap range (below the smallest replicate)"
                   : "beyond the bootstrap range (above the largest replicate)";
    case limit_kind::table_reach:
      return "not bounded by the data (at the reach of the H table)";
    case limit_kind::none:
      break;
  }
  return "";
}
