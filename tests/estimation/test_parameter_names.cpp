// The outputs' parameter names and the bootstrap record, from the model
// tables: the texts the result files have always carried, and the record
// as each model's vector with the expansion's rows where the bootstrap
// reads them.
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

// The bootstrap reads tau, theta0, theta1 (and M) at fixed places of a
// fit: they must be the places of those names in each model it bootstraps.
TEST(ParameterNames, TheBootstrapReadsEachExpansionModelsRowsAtTheirPlaces) {
  for (const demography* m : {&demographic_model(), &exponential_model(), &spatial_model()}) {
    EXPECT_EQ(m->index_of("tau"), kFitTau) << m->name();
    EXPECT_EQ(m->index_of("theta0"), kFitTheta0) << m->name();
    EXPECT_EQ(m->index_of("theta1"), kFitTheta1) << m->name();
  }
  EXPECT_EQ(spatial_model().index_of("M"), kFitM);
  EXPECT_EQ(spatial_model().parameters().size(), 4u);
}

TEST(ParameterNames, TheRecordIsTheModelsVectorInSinglePrecision) {
  const bootstrap_fit f = fit_from({0.1, 0.2, 0.3, 0.4});
  EXPECT_EQ(f.value, (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
  EXPECT_EQ(values_of(f), (std::vector<double>{0.1f, 0.2f, 0.3f, 0.4f}));
  EXPECT_EQ(values_of(fit_from({7.0})), std::vector<double>{7.0});  // constant size: theta0
  EXPECT_TRUE(values_of(bootstrap_fit()).empty());
}

}  // namespace
