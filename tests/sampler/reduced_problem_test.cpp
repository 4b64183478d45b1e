/*
 * Checks the round trip by which a fit is narrowed to a few base elements and widened again, on a
 * tiny hand-filled problem. The fit state is saved, overwritten in place with the kept elements,
 * restored, and the refit's chains are then mapped back to full indices. All steps share the
 * scratch area inside the fit state, which holds the index map and the reduced chains. The first
 * test stops after narrowing; the second fakes a refit's results and follows them back.
 */
#include "sampler/reduced_problem.h"

#include <gtest/gtest.h>

#include <memory>

#include "run/run_state.h"
#include "sampler/sampler_scratch.h"

namespace korvendal {
namespace {

// Seven parameters are the four element fractions followed by AV (index 4), YAV (5) and fn (6).
// Keeping two elements therefore leaves 2 + 3 = 5 parameters.
constexpr int kNBase = 4, kNPar = 7, kNl = 3, kNChains = 2;

// Element and pixel can both be read off the value: full_flux(2, 1) is 22. Values are small
// positive integers, exact in float, so they can be compared with EXPECT_EQ and a minus sign can
// mark a changed copy.
float full_flux(int j, int i) { return static_cast<float>(10 * j + i + 1); }

// A four-element problem whose every value tells where it came from; the
// refit keeps elements 3 and 1 (0-based 2 and 0), in that order.
struct Problem {
  std::unique_ptr<FitState> st = make_run_state();
  ChainState chains;
  BestModel best;

  Problem() {
    FitState& s = *st;
    s.obs.Nl_obs = kNl;
    s.base.N_base = kNBase;
    for (int j = 0; j < kNBase; ++j)
      for (int i = 0; i < kNl; ++i) {
        s.obase.f_obase[base_index(j, i)] = full_flux(j, i);
        s.base.f_base[base_index(j, i)] = -full_flux(j, i);  // as if broadened
      }
    s.yav_stuff.YAV_flag = {};
    // Elements 2 and 3 carry the flag but only 2 is kept, so the reduced count has to drop from 2
    // to 1.
    s.yav_stuff.YAV_flag[2] = 1;
    s.yav_stuff.YAV_flag[3] = 1;
    s.yav_stuff.N_YAV_components = 2;
    auto& z = s.ziruv_technicalparameters;
    for (int k = 0; k < kNPar; ++k) {
      // The factors 0.5 and 0.125 are exact in binary, which lets the tests compare these values
      // without a tolerance.
      s.parlimits.par_low[k] = 0.5f * static_cast<float>(k);
      s.parlimits.par_upp[k] = 1.0f + static_cast<float>(k);
      z.i_HelpParMove2Average[k] = k % 2;
      z.prob_HelpParMove2Average[k] = 0.125f * static_cast<float>(k);
    }
    const float chain_values[kNChains][kNPar] = {{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 1.0f},
                                                  {0.4f, 0.3f, 0.2f, 0.1f, 0.7f, 0.8f, 2.0f}};
    for (int ic = 0; ic < kNChains; ++ic)
      for (int k = 0; k < kNPar; ++k) chains.chainpar(k, ic) = chain_values[ic][k];
    for (int k = 0; k < kNPar; ++k) chains.Gpar_min[k] = chain_values[0][k];
    chains.cpar_min.fill(99.0f);  // what the caller hands in
    chains.CEne_min[0] = 5.0f;
    chains.CEne_min[1] = 6.0f;
    // A filler no result should equal, so an entry of x that was never written shows up.
    best.x.fill(-0.99f);

    ReducedBaseScratch& w = s.sampler_scratch->reduced_base;
    // Only the element slots are filled before the call; slots 2 to 4 are expected to hold 4, 5
    // and 6 after it.
    w.i_red2full[0] = 2;
    w.i_red2full[1] = 0;
  }
};

TEST(ReducedProblem, RestrictsTheFitStateAndTheChainsToTheKeptElements) {
  Problem p;
  FitState& st = *p.st;
  // Saving comes first because entering the reduced problem overwrites these same fields of st.
  save_full_problem(st, kNPar);
  enter_reduced_problem(st, 2, kNPar, p.chains, kNChains, p.best);
  const ReducedBaseScratch& w = st.sampler_scratch->reduced_base;

  EXPECT_EQ(st.base.N_base, 2);
  for (int i = 0; i < kNl; ++i) {
    EXPECT_EQ(st.obase.f_obase[base_index(0, i)], full_flux(2, i));
    EXPECT_EQ(st.obase.f_obase[base_index(1, i)], full_flux(0, i));
    EXPECT_EQ(st.base.f_base[base_index(0, i)], full_flux(2, i));  // unbroadened
    EXPECT_EQ(st.base.f_base[base_index(1, i)], full_flux(0, i));
  }
  EXPECT_EQ(st.yav_stuff.YAV_flag[0], 1);
  EXPECT_EQ(st.yav_stuff.YAV_flag[1], 0);
  EXPECT_EQ(st.yav_stuff.N_YAV_components, 1);
  const int full_of_reduced[5] = {2, 0, 4, 5, 6};
  for (int q = 0; q < 5; ++q) {
    const int j = full_of_reduced[q];
    EXPECT_EQ(w.i_red2full[q], j);
    EXPECT_EQ(st.parlimits.par_low[q], 0.5f * static_cast<float>(j));
    EXPECT_EQ(st.parlimits.par_upp[q], 1.0f + static_cast<float>(j));
    EXPECT_EQ(st.ziruv_technicalparameters.i_HelpParMove2Average[q], j % 2);
    EXPECT_EQ(st.ziruv_technicalparameters.prob_HelpParMove2Average[q], 0.125f * static_cast<float>(j));
  }

  // Kept light t rescaled by t / fn: chain 1 keeps 0.3 and 0.1 (t = 0.4,
  // fn = 1), chain 2 keeps 0.2 and 0.4 (t = 0.6, fn = 2).
  const ChainState& r = w.reduced;
  EXPECT_FLOAT_EQ(r.chainpar(0, 0), 0.12f);
  EXPECT_FLOAT_EQ(r.chainpar(1, 0), 0.04f);
  // AV, YAV and fn are carried over unscaled, hence the exact comparison; only the light fractions
  // are multiplied by t / fn.
  EXPECT_EQ(r.chainpar(2, 0), 0.5f);
  EXPECT_EQ(r.chainpar(4, 0), 1.0f);
  EXPECT_FLOAT_EQ(r.chainpar(0, 1), 0.06f);
  EXPECT_FLOAT_EQ(r.chainpar(1, 1), 0.12f);
  EXPECT_EQ(r.chainpar(3, 1), 0.8f);
  EXPECT_FLOAT_EQ(r.Gpar_min[0], 0.12f);
  EXPECT_EQ(r.Gpar_ave[0], 0.0f);  // an unfilled average stays 0, not NaN

  EXPECT_FLOAT_EQ(p.best.x[0], 0.12f);
  EXPECT_FLOAT_EQ(p.best.x[1], 0.04f);
  // Entries past the two kept elements are zeroed, not left at the -0.99 filler.
  EXPECT_EQ(p.best.x[2], 0.0f);
  EXPECT_EQ(p.best.AV, 0.5f);
  EXPECT_EQ(p.best.YAV, 0.6f);

  // The full outputs are cleared, the chain minima are not.
  for (int k = 0; k < kNPar; ++k) {
    EXPECT_EQ(p.chains.chainpar(k, 1), 0.0f);
    EXPECT_EQ(p.chains.Gpar_min[k], 0.0f);
    EXPECT_EQ(p.chains.cpar_min(k, 1), 99.0f);
  }
  EXPECT_EQ(p.chains.CEne_min[1], 6.0f);
}

TEST(ReducedProblem, RestoresTheFullProblemAndMapsTheRefitBack) {
  Problem p;
  FitState& st = *p.st;
  save_full_problem(st, kNPar);
  enter_reduced_problem(st, 2, kNPar, p.chains, kNChains, p.best);

  // What a refit leaves: its chains, a broadened base, changed settings.
  ChainState& r = st.sampler_scratch->reduced_base.reduced;
  for (int ic = 0; ic < kNChains; ++ic)
    for (int q = 0; q < 5; ++q) {
      // The value encodes its origin: 113 is reduced parameter 3 of the second chain. The 200
      // offset below keeps cpar_min distinguishable from chainpar.
      r.chainpar(q, ic) = 100.0f + static_cast<float>(q + 10 * ic);
      r.cpar_min(q, ic) = 200.0f + static_cast<float>(q + 10 * ic);
    }
  const float refit_best[5] = {0.7f, 0.3f, 0.2f, 0.1f, 1.0f};
  // Averages are twice the minima, so swapping the two arrays would be noticed.
  for (int q = 0; q < 5; ++q) r.Gpar_min[q] = refit_best[q], r.Gpar_ave[q] = 2.0f * refit_best[q];
  r.CEne_min[0] = 1.0f;
  r.CEne_min[1] = 2.0f;
  for (int i = 0; i < kNl; ++i) st.base.f_base[base_index(0, i)] = -7.0f;
  st.parlimits.par_upp[0] = -1.0f;

  // The reduced chains and the index map must survive this call, since the mapping back still
  // reads them.
  restore_full_problem(st);
  map_back_to_full(st, 2, p.chains, kNChains);

  EXPECT_EQ(st.base.N_base, kNBase);
  for (int j = 0; j < kNBase; ++j)
    for (int i = 0; i < kNl; ++i) {
      EXPECT_EQ(st.obase.f_obase[base_index(j, i)], full_flux(j, i));
      // The base returns as the unbroadened flux, not as the negative values it held when the
      // problem was saved.
      EXPECT_EQ(st.base.f_base[base_index(j, i)], full_flux(j, i));
    }
  EXPECT_EQ(st.yav_stuff.YAV_flag[0], 0);
  EXPECT_EQ(st.yav_stuff.YAV_flag[2], 1);
  EXPECT_EQ(st.yav_stuff.YAV_flag[3], 1);
  EXPECT_EQ(st.yav_stuff.N_YAV_components, 2);
  for (int k = 0; k < kNPar; ++k) {
    EXPECT_EQ(st.parlimits.par_upp[k], 1.0f + static_cast<float>(k));
    EXPECT_EQ(st.ziruv_technicalparameters.prob_HelpParMove2Average[k], 0.125f * static_cast<float>(k));
  }

  // Full index of each reduced parameter: 2, 0, 4, 5, 6; elements 1 and 3
  // dropped.
  const float expected_best[kNPar] = {0.3f, 0.0f, 0.7f, 0.0f, 0.2f, 0.1f, 1.0f};
  for (int k = 0; k < kNPar; ++k) {
    // Reduced slot 0 (0.7) lands at full index 2 and slot 1 (0.3) at index 0, while the dropped
    // elements get 0.
    EXPECT_EQ(p.chains.Gpar_min[k], expected_best[k]) << k;
    EXPECT_EQ(p.chains.Gpar_ave[k], 2.0f * expected_best[k]) << k;
  }
  for (int ic = 0; ic < kNChains; ++ic) {
    const float base = static_cast<float>(10 * ic);
    EXPECT_EQ(p.chains.chainpar(2, ic), 100.0f + base);
    EXPECT_EQ(p.chains.chainpar(0, ic), 101.0f + base);
    EXPECT_EQ(p.chains.chainpar(6, ic), 104.0f + base);
    EXPECT_EQ(p.chains.chainpar(1, ic), 0.0f);
    EXPECT_EQ(p.chains.chainpar(3, ic), 0.0f);
    EXPECT_EQ(p.chains.cpar_min(0, ic), 201.0f + base);
    EXPECT_EQ(p.chains.cpar_min(1, ic), 99.0f);  // the caller's value stays
  }
  // Energies are indexed by chain, not by parameter, so they come back in the same positions.
  EXPECT_EQ(p.chains.CEne_min[0], 1.0f);
  EXPECT_EQ(p.chains.CEne_min[1], 2.0f);
}

}  // namespace
}  // namespace korvendal
