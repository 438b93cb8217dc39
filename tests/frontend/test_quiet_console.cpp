// --quiet's console filter: which lines are progress, and what a progress
// line carries that must still be shown.

#include "taufit/frontend/quiet_console.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

#include "tests/support/scoped.h"

namespace {

// A search line is "Step:", any number of slashes, then its ending. The usual endings carry
// nothing, but other text, such as a warning, must come back in rest.
TEST(QuietConsole, ProgressLinesAndWhatTheyCarry) {
  const struct {
    const char* line;
    bool progress;
    const char* rest;
  } cases[] = {
      {"", true, ""},
      {"Step:////ok! 164 steps done.", true, ""},
      {"Step:// no convergence after 900 steps", true, ""},
      {"Step:///Watterson vector too small", true, "Watterson vector too small"},
      {"Step:ok! 0 steps done.", true, ""},
      {"Replicate No. 12 :", true, ""},
      {"Solving least squares (Rogers and Harpending model...", true, ""},
      {"Building  genealogies for simulated data set...", true, ""},
      {"Building  genealogies for simulated data set (range expansion)...", true, ""},
      {"New growth rate : 0", true, ""},
      {"\tr=0.5...done!", true, ""},
      {"\tm1=100", true, ""},
      {"Refined: SSD 0.0039045 after the search, 0.00390448 refined; reporting the refined point",
       true, ""},
      {"Calibrating: an inner bootstrap of 10 replicates for each of the 30 replicates ...", true,
       ""},
      {"  95%: tau [3.1632, 24.1384], theta0 [not bounded by the data, 5.35812], theta1 [8.2, 116]",
       true, ""},
      {"Calibrated: 300 inner replicates from 300 attempts", false, ""},
      {"Hn input data file not found: H7.txt", false, ""},
      {"Could not write glob_res.xl (Is a directory)", false, ""},
      {"ok! 3 steps done.", false, ""},  // not a search line
  };
  for (const auto& c : cases) {
    // Starts with leftover text to prove that rest is overwritten on every call, also when the
    // line is not progress.
    std::string rest = "stale";
    EXPECT_EQ(is_progress_line(c.line, rest), c.progress) << c.line;
    EXPECT_EQ(rest, c.rest) << c.line;
  }
}

// Lines written in pieces and flushed midway are judged whole.
TEST(QuietConsole, FiltersStandardOutputWhileItLives) {
  // Must be in place before the filter, so that what the filter lets through lands in the capture.
  testsupport::CoutCapture cap;
  {
    quiet_console quiet;
    // The flush leaves "Step:" without its line end; the filter has to hold it until the rest
    // arrives below.
    std::cout << "Solving least squares ...\nStep:" << std::flush;
    std::cout << "//" << std::flush << "/ok! 3 steps done.\n";
    // The leading newline makes an empty line, which counts as progress and is dropped.
    std::cout << "\nHn input data file not found for n=7\n";
    // No newline follows before the filter is destroyed, so its end must pass this text on.
    std::cout << "unfinished";
  }
  // Written after the filter is gone, so the empty start of this text is not dropped: its newline
  // ends "unfinished". The filter itself must add none, or the expected text would hold a blank
  // line.
  std::cout << "\nafter\n";
  EXPECT_EQ(cap.str(), "Hn input data file not found for n=7\nunfinished\nafter\n");
}

}  // namespace
