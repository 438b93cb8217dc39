/*
 * Drives make_bootstrap on a record whose starting values rule out every simulation, so none of
 * the five requested replicates is accepted. The run must then end by itself, leave the fitted
 * values in the record, and explain the empty outcome on both the console and the result stream.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "taufit/simulator/simulate_replicate.h"
#include "taufit/estimation/ann_missmatch.h"
#include "tests/support/scoped.h"

namespace {

using testsupport::CoutCapture;

TEST(MakeBootstrap, GivesUpWhenNoReplicateCanBeSimulated) {
  testsupport::InTempDir dir;
  EXPECT_TRUE(dir.entered());
  run_settings settings;
  settings.model = 2;
  settings.bootstraps = 5;
  ann_missmatch rec(settings);
  rec.set_initial_values(1.0f, 0.0f, 2.0f, 1.0f);  // theta1 = 0: nothing can be simulated
  float x[kRunArraySize] = {0}, y[kRunArraySize] = {0}, z[kRunArraySize] = {0};
  // Entries count from 1: x[1] stands for 0 differences and x[109] for 108.
  for (int i = 1; i < 110; ++i) x[i] = static_cast<float>(i - 1);
  std::ostringstream result;
  CoutCapture cap;
  rec.make_bootstrap(x, y, z, 15, 100, result);
  EXPECT_EQ(rec.bootstraps_accepted, 0);
  EXPECT_FALSE(rec.summary_head_written);
  EXPECT_EQ(rec.theta1, 0.0f);  // fitted values are back in the record
  EXPECT_EQ(rec.tau, 2.0f);
  EXPECT_NE(cap.str().find("the bootstrap stops after 0 replicates"), std::string::npos);
  EXPECT_EQ(result.str(), "\n\nNo bootstrap replicate could be fitted.\n");
}

}  // namespace
