#include "run/galaxy_fit.h"

#include <gtest/gtest.h>

#include <memory>

namespace korvendal {
namespace {

// What one galaxy leaves must not reach the next: the best solution starts
// from the values the result file shows for an unfitted galaxy, chains and
// counters from zero.
TEST(GalaxyFit, ResetClearsWhatAGalaxyLeft) {
  const auto g = std::make_unique<GalaxyFit>();
  g->best.x[299] = 0.5f;
  g->best.AV = 0.3f;
  g->chains.chainpar(302, 999) = 1.0f;
  g->chains.GE_min = 12.0f;
  g->chains_EX0s.CEne_min[999] = 4.0f;
  g->Ntot_cliped = 17;
  g->Nglobal_steps = 1000;
  g->i_Clip_Bug_FLAG = 1;
  g->timing.ALL.cpu_total = 2.0f;

  g->reset();
  for (float x : g->best.x) ASSERT_EQ(x, -0.99f);
  EXPECT_EQ(g->best.AV, -99.0f);
  EXPECT_EQ(g->best.YAV, -99.0f);
  EXPECT_EQ(g->chains.chainpar(302, 999), 0.0f);
  EXPECT_EQ(g->chains.GE_min, 0.0f);
  EXPECT_EQ(g->chains_EX0s.CEne_min[999], 0.0f);
  EXPECT_EQ(g->Ntot_cliped, 0);
  EXPECT_EQ(g->Nglobal_steps, 0);
  EXPECT_EQ(g->i_Clip_Bug_FLAG, 0);
  EXPECT_EQ(g->timing.ALL.cpu_total, 0.0f);
}

}  // namespace
}  // namespace korvendal
