// Preloaded by bench/whole-program.sh into a taufit that has no --seed (a
// baseline built from an older revision): the wall clock then reads
// FIXED_CLOCK_MS milliseconds, so that the clock seed value is FIXED_CLOCK_MS
// (below 161803398) and the run draws what "--seed FIXED_CLOCK_MS" draws.
#include <chrono>
#include <cstdlib>

namespace std {
namespace chrono {
inline namespace _V2 {
system_clock::time_point system_clock::now() noexcept {
  const char* text = std::getenv("FIXED_CLOCK_MS");
  const long long ms = text ? std::atoll(text) : 1;
  return time_point(duration_cast<system_clock::duration>(milliseconds(ms)));
}
}  // namespace _V2
}  // namespace chrono
}  // namespace std
