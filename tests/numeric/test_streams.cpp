// Generator streams: the program's default stream goes on as if nothing
// else drew, replicate streams depend only on (seed value, replicate) and
// not on the thread that draws, and poidev's kept values stay with their
// stream.

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <thread>
#include <vector>

#include "numeric/deviates.h"

namespace {

std::vector<double> draws(int n) {
  std::vector<double> v;
  long keep = 1;
  for (int i = 0; i < n; ++i) v.push_back(ran3(&keep));
  return v;
}

TEST(Streams, DefaultStreamIsUntouchedByDrawsFromAnother) {
  long seed = -4711;
  ran3(&seed);
  const std::vector<double> straight = draws(200);

  seed = -4711;
  ran3(&seed);
  std::vector<double> interrupted = draws(100);
  {
    ran3_stream other;
    seed_replicate_stream(other, 4711, 0);
    stream_scope scope(other);
    draws(1000);
    long reseed = -99;  // reseeding inside the scope reseeds the other stream only
    ran3(&reseed);
  }
  const std::vector<double> rest = draws(100);
  interrupted.insert(interrupted.end(), rest.begin(), rest.end());
  EXPECT_EQ(interrupted, straight);
}

std::vector<double> replicate_draws(std::uint64_t seed, std::uint64_t replicate, int n) {
  ran3_stream s;
  seed_replicate_stream(s, seed, replicate);
  stream_scope scope(s);
  return draws(n);
}

TEST(Streams, ReplicateStreamsFollowSeedAndNumberOnly) {
  const std::vector<double> a = replicate_draws(12, 3, 500);
  EXPECT_EQ(replicate_draws(12, 3, 500), a);
  for (double u : a) {
    EXPECT_GE(u, 0.0);
    EXPECT_LT(u, 1.0);
  }
  // Neighbouring numbers and seeds give other sequences.
  std::set<std::vector<double>> seen{a};
  for (std::uint64_t r : {0u, 1u, 2u, 4u, 1000u}) seen.insert(replicate_draws(12, r, 20));
  for (std::uint64_t sd : {0u, 11u, 13u, 161803398u}) seen.insert(replicate_draws(sd, 3, 20));
  EXPECT_EQ(seen.size(), 10u);

  // The mean of many first draws of consecutive replicates is that of a
  // uniform: 1/2 within 4 standard errors (sd 1/sqrt(12 n)).
  const int n = 20000;
  double sum = 0.0;
  for (int r = 0; r < n; ++r) sum += replicate_draws(7, r, 1)[0];
  EXPECT_NEAR(sum / n, 0.5, 4.0 / std::sqrt(12.0 * n));
}

TEST(Streams, ThreadsDrawTheirOwnStreams) {
  std::vector<std::vector<double>> got(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&got, t] { got[t] = replicate_draws(5, t, 3000); });
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(got[t], replicate_draws(5, t, 3000)) << t;
}

TEST(Streams, PoissonDeviatesKeepTheirValuesPerStream) {
  // poidev keeps values for the last mean; a stream drawing with another
  // mean in between must not change what this one draws.
  auto poisson = [](float mean, bool interleave) {
    ran3_stream s;
    seed_replicate_stream(s, 3, 1);
    std::vector<float> v;
    long keep = 1;
    for (int i = 0; i < 50; ++i) {
      {
        stream_scope scope(s);
        v.push_back(poidev(mean, &keep));
      }
      if (interleave) {
        ran3_stream other;
        seed_replicate_stream(other, 3, 2);
        stream_scope scope(other);
        poidev(mean + 30.0f, &keep);
      }
    }
    return v;
  };
  EXPECT_EQ(poisson(20.0f, true), poisson(20.0f, false));
  EXPECT_EQ(poisson(3.5f, true), poisson(3.5f, false));
}

}  // namespace
