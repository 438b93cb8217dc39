// The outputs' parameter names and the bootstrap record's slots, from the
// model tables: the texts the result files have always carried, and each
// model's values landing in the record's slot of the same name.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "taufit/estimation/parameter_names.h"
#include "taufit/model/registry.h"

namespace {

using namespace demography_model;

TEST(ParameterNames, AreTheOutputsWords) {
  ASSERT_EQ(expansion_rows().size(), 3u);
  EXPECT_EQ(expansion_rows()[0].name, "tau");
  EXPECT_EQ(expansion_rows()[1].name, "theta0");
  EXPECT_EQ(expansion_rows()[2].name, "theta1");
  EXPECT_EQ(migration_row().name, "M");
  EXPECT_EQ(migration_row().unit, "2Nm");
  EXPECT_EQ(names_of(expansion_rows()), "tau, theta0, theta1");
  std::ostringstream out;
  const float v[4] = {6.5f, 0.25f, 30.0f, 1.5f};
  write_estimated_parameters(out, spatial_model().parameters(), v);
  EXPECT_EQ(out.str(),
            "Estimated parameters:\n\tTau=\t6.5\n\tTheta_0=\t0.25\n\tTheta=\t30\n\tM=\t1.5\n\n");
}

TEST(ParameterNames, EachModelFillsTheSlotsOfItsNames) {
  bootstrap_fit f;
  f.tau = 1.0f, f.theta0 = 2.0f, f.theta1 = 3.0f, f.M = 4.0f;
  // Constant size: theta0 only.
  EXPECT_EQ(values_of(constant_model(), f), std::vector<double>{2.0});
  put_values(constant_model(), {7.0}, f);
  EXPECT_EQ(f.theta0, 7.0f);
  EXPECT_EQ(f.tau, 1.0f);
  EXPECT_EQ(f.theta1, 3.0f);
  EXPECT_EQ(f.M, 4.0f);
  EXPECT_EQ(values_of(exponential_model(), f), (std::vector<double>{1.0, 7.0, 3.0}));
  put_values(spatial_model(), {0.1, 0.2, 0.3, 0.4}, f);
  EXPECT_EQ(values_of(spatial_model(), f),
            (std::vector<double>{0.1f, 0.2f, 0.3f, 0.4f}));  // rounded to single precision
}

}  // namespace
