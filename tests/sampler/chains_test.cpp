#include "sampler/chains.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>
#include <string>

#include "core/errors.h"
#include "model/fast_chi2.h"
#include "sampler/chain_cycle.h"
#include "sampler/chain_fixture.h"
#include "sampler/chain_step.h"
#include "sampler/random.h"
#include "sampler/sampler_scratch.h"

namespace korvendal {
namespace {

using testing::ChainProblem;
using testing::CoutCapture;
using testing::restart_generator;
using testing::make_exact_minimum_problem;
using testing::make_three_element_problem;

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

int count_lines_starting(const std::vector<std::string>& lines, const std::string& prefix) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return starts_with(l, prefix);
  }));
}

int count_lines_containing(const std::vector<std::string>& lines, const std::string& part) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.find(part) != std::string::npos;
  }));
}

// ---------------------------------------------------------------------------
// The order of the random draws, pinned on a problem whose outcomes are known
// without evaluating anything: every chain sits at the exact minimum (energy
// 0) of the exact-minimum problem, at a temperature so low that every move
// that raises the energy is rejected. Parameters: x1, x2, AV, YAV (unused,
// step 0), fn.

struct ReplayCounts {
  int evaluated_nulls = 0;
  int yav_discards = 0;
  int acceptance_draws = 0;
  int worst_picks = 0;
};

// The draws of one chain's cycle as the step rules require them.
void replay_cycle(RandomState& rng, int& idum, const ChainProblem& p, int N_sim, bool worst_known, float prob_worst,
                  ReplayCounts& n) {
  const float cur[5] = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
  const auto& lim = p.st->parlimits;
  int n_wasted = 0;
  for (int step = 0; step < N_sim; ++step) {
    for (;;) {
      int j;
      if (worst_known && ran2(rng, idum) <= prob_worst) {
        j = 0;  // x1 has the largest ratio (all are equal: no chain ever moves)
        ++n.worst_picks;
      } else {
        j = static_cast<int>(ran2(rng, idum) * 5.0f + 1.0f) - 1;
      }
      float v = cur[j] + gasdev(rng, idum) * 1.0f * p.eps[j];
      // No mirror draw: the average equals the current point, so a step and
      // its mirror lie equally far from it.
      if (lim.par_low[j] > v) v = lim.par_low[j];
      if (v > lim.par_upp[j]) v = lim.par_upp[j];
      if (v == cur[j]) {
        ++n_wasted;
        if (n_wasted <= N_sim) continue;
        ++n.evaluated_nulls;
      }
      if (j == 3) {
        ++n.yav_discards;
        continue;
      }
      // x2, AV and fn moves raise the energy and draw for acceptance; an x1
      // move is undone by the rescale to fn and is accepted without a draw.
      if (j != 0 && v != cur[j]) {
        ran2(rng, idum);
        ++n.acceptance_draws;
      }
      break;
    }
  }
}

struct ExactMinimumRun {
  std::unique_ptr<ChainProblem> p;
  int idum_after = 0;
  float next_draw = 0.0f;
};

constexpr int kReplayChains = 3;
constexpr int kReplaySim = 4;
constexpr float kColdTemp = 1e-30f;

ExactMinimumRun run_exact_minimum(int i_verbose, int Nmax_steps = 2 * kReplaySim) {
  ExactMinimumRun r;
  r.p = make_exact_minimum_problem(kReplayChains);
  auto& tp = r.p->st->ziruv_technicalparameters;
  tp.i_MoveWorstPar = 1;
  tp.prob_MoveWorstPar = 0.5f;
  // Help moves on the parameters sitting at 0, where a mirrored step is exact.
  tp.i_HelpParMove2Average[1] = 1;
  tp.i_HelpParMove2Average[2] = 1;
  tp.prob_HelpParMove2Average[1] = 1.0f;
  tp.prob_HelpParMove2Average[2] = 1.0f;
  restart_generator(*r.p->st);
  int idum = -77;
  r.p->run(idum, kReplayChains, kReplaySim, Nmax_steps, kColdTemp, 1.2f, i_verbose);
  r.idum_after = idum;
  r.next_draw = ran2(r.p->st->sampler_scratch->random, idum);
  return r;
}

TEST(Chains, RandomDrawsFollowTheStepRulesInOrder) {
  ExactMinimumRun run = run_exact_minimum(0);
  const ChainProblem& p = *run.p;

  // Never converging (no chain moves), it runs Nmax_steps / N_sim + 1 cycles.
  EXPECT_EQ(p.IsBurnInOver, 0);
  EXPECT_EQ(p.N_steps, 3 * kReplaySim);

  RandomState rng;
  int idum = -77;
  ReplayCounts n;
  for (int cycle = 0; cycle < 3; ++cycle) {
    for (int ic = 0; ic < kReplayChains; ++ic) replay_cycle(rng, idum, p, kReplaySim, cycle > 0, 0.5f, n);
  }
  EXPECT_EQ(idum, run.idum_after);
  EXPECT_EQ(ran2(rng, idum), run.next_draw);

  // The replay went through every rule it pins.
  EXPECT_GT(n.evaluated_nulls, 0);
  EXPECT_GT(n.yav_discards, 0);
  EXPECT_GT(n.acceptance_draws, 0);
  EXPECT_GT(n.worst_picks, 0);

  for (int ic = 0; ic < kReplayChains; ++ic) {
    EXPECT_EQ(p.CEne_last[ic], 0.0f);
    EXPECT_EQ(p.chainpar(0, ic), 1.0f);
    EXPECT_EQ(p.chainpar(1, ic), 0.0f);
    EXPECT_EQ(p.chainpar(4, ic), 1.0f);
  }
}

TEST(Chains, ConsoleLinesDependOnTheVerbosity) {
  const std::string no_convergence =
      "[Devuduz] ATT: NO CONVERGENCE after       12 steps:(    @ Temperature = 1.000E-30  <R> =1.004E+04 :(   "
      "...but will keep going...";
  {
    CoutCapture out;
    run_exact_minimum(0);
    EXPECT_EQ(out.text(), "");
  }
  {
    CoutCapture out;
    run_exact_minimum(1);
    EXPECT_EQ(out.lines(), std::vector<std::string>{no_convergence});
  }
  {
    CoutCapture out;
    run_exact_minimum(2);
    const auto lines = out.lines();
    EXPECT_EQ(count_lines_starting(lines, "[Devuduz] N_steps="), 2);  // not after the last cycle
    EXPECT_EQ(count_lines_starting(lines, "[Devuduz] ATT"), 0);
    EXPECT_EQ(count_lines_starting(lines, "[Devuduz] Leaving routine with <chi2> = "), 1);
  }
}

// Records the chain number of every step handed to it.
class ChainNumbers final : public StepSink {
 public:
  void take_step(int i_chain, int /*N_par*/, const float* /*par*/, float /*E*/) override { seen.push_back(i_chain); }
  std::vector<int> seen;
};

TEST(Chains, HandEveryStepInChainOrderToTheStepSink) {
  auto p = make_exact_minimum_problem(kReplayChains);
  ChainNumbers steps;
  int idum = -3;
  p->run(idum, kReplayChains, kReplaySim, 2 * kReplaySim, kColdTemp, 1.2f, 0, &steps);

  ASSERT_EQ(static_cast<int>(steps.seen.size()), kReplayChains * 3 * kReplaySim);
  for (std::size_t k = 0; k < steps.seen.size(); ++k) {
    const int chain = static_cast<int>(k / kReplaySim) % kReplayChains + 1;
    EXPECT_EQ(steps.seen[k], chain) << "step " << k;
  }
}

// ---------------------------------------------------------------------------
// Proposals.

TEST(Chains, StepsLeadingAwayFromTheAverageAreMirrored) {
  auto p = make_three_element_problem();
  FitState& st = *p->st;
  const int iAV = 3;
  auto& tp = st.ziruv_technicalparameters;
  tp.i_MoveWorstPar = 1;
  tp.prob_MoveWorstPar = 1.0f;
  tp.i_HelpParMove2Average[iAV] = 1;
  tp.prob_HelpParMove2Average[iAV] = 1.0f;
  st.sampler_scratch->a[0] = 1.0f;
  std::copy_n(p->eps.begin(), p->N_par, st.sampler_scratch->eps.begin());
  float cur[6] = {0.5f, 0.3f, 0.2f, 0.5f, 0.0f, 1.0f};
  p->Gpar_ave[iAV] = 0.9f;

  for (bool mirror_allowed : {true, false}) {
    restart_generator(st);
    int idum = -11;
    ChainCall c(st, idum, p->N_par, 1, 10, 100, 1.0f, 1.2f, 0, p->chains, p->CEne_last.data(), p->plast_min.data(),
                p->plast_max.data());
    c.j_worst = iAV;
    float trial[Np_max];
    int n_wasted = 0;
    int below = 0;
    for (int k = 0; k < 40; ++k) {
      const ChainMove move = propose_move(c, 0, cur, trial, n_wasted, mirror_allowed);
      ASSERT_EQ(move.j, iAV);
      EXPECT_EQ(move.i_mode, 0);
      if (trial[iAV] < cur[iAV]) ++below;
    }
    const int idum_after = idum;

    // Draws: the worst-parameter draw, the Gaussian step, and the mirror draw
    // only for steps that lead away from the average.
    RandomState rng;
    idum = -11;
    for (int k = 0; k < 40; ++k) {
      ran2(rng, idum);
      const float g = gasdev(rng, idum);
      if (mirror_allowed && g < 0.0f) ran2(rng, idum);
    }
    EXPECT_EQ(idum, idum_after);
    if (mirror_allowed) {
      EXPECT_EQ(below, 0);
    } else {
      EXPECT_GT(below, 0);
    }
  }
}

// ---------------------------------------------------------------------------
// Adaptation.

TEST(Chains, StepScaleFactorMeetsTheTargetAndTheBase) {
  struct Case {
    float e, expected;
  };
  for (const Case& k : {Case{0.25f, 1.0f}, Case{0.0f, 0.5f}, Case{1.0f, 2.0f}, Case{0.125f, 1.0f / std::sqrt(2.0f)},
                        Case{0.625f, std::sqrt(2.0f)}}) {
    EXPECT_NEAR(step_scale_factor(k.e, 0.25f, 2.0f), k.expected, 1e-6f) << "e = " << k.e;
  }
}

TEST(Chains, StepScaleAdaptsPerModeAndIsHandedBack) {
  for (int mode : {0, 1, 2}) {
    auto p = make_exact_minimum_problem(kReplayChains);
    auto& tp = p->st->ziruv_technicalparameters;
    tp.i_AdaptAlpha = mode;
    tp.i_AdaptEpsAV = 1;
    int idum = -5;
    p->run(idum, kReplayChains, 8, 0, kColdTemp, 1.2f, 0);  // one cycle
    const auto& s = *p->st->sampler_scratch;

    float expected = 1.0f;
    if (mode == 1) {
      float e = 0.0f;
      for (int ic = 0; ic < kReplayChains; ++ic) e += s.eff_chain[ic];
      expected = step_scale_factor(e / kReplayChains, 0.25f, 2.0f);
    } else if (mode == 2) {
      float sum = 0.0f;
      for (int ic = 0; ic < kReplayChains; ++ic) sum += step_scale_factor(s.eff_chain[ic], 0.25f, 2.0f);
      expected = sum / kReplayChains;
    }
    EXPECT_FLOAT_EQ(tp.alpha, expected) << "mode " << mode;
    // Every evaluated AV move was rejected: its step halves, the caller's stays.
    EXPECT_FLOAT_EQ(s.eps[2], 0.05f);
    EXPECT_EQ(p->eps[2], 0.1f);
  }
}

// Chains at three distinct extinctions with a tiny AV step cannot reach one
// another in AV while they mix freely in the fractions, so AV lags.
struct RescaleCase {
  float fac_setting;
  float expected_factor;  // kept by the settings after the call
  int expected_messages;
  float expected_eps_AV;
};

TEST(Chains, LaggingParameterStepGrowsByTheRescaleFactor) {
  for (const RescaleCase& k : {RescaleCase{0.0f, kFacRescaleEps, 3, 1e-4f * 8.0f},
                               // a configured factor is kept; this one would pass a fifth of the range
                               RescaleCase{3000.0f, 3000.0f, 0, 1e-4f}}) {
    auto p = make_three_element_problem();
    FitState& st = *p->st;
    auto& tp = st.ziruv_technicalparameters;
    tp.i_RescaleEps = 1;
    tp.fac_RescaleEps = k.fac_setting;
    const int iAV = 3;
    p->eps[iAV] = 1e-4f;
    const float AVs[3] = {0.1f, 0.5f, 0.9f};
    for (int ic = 0; ic < 3; ++ic) {
      const float start[6] = {1.0f / 3, 1.0f / 3, 1.0f / 3, AVs[ic], 0.0f, 1.0f};
      std::copy_n(start, 6, p->chainpar.chain(ic));
    }
    p->restart_minima(3);
    int idum = -21;
    CoutCapture out;
    p->run(idum, 3, 60, 180, 1e7f, 1.2f, 0);

    EXPECT_EQ(p->N_steps, 240);
    EXPECT_EQ(tp.fac_RescaleEps, k.expected_factor);
    EXPECT_EQ(count_lines_containing(out.lines(), "????Re-scaled eps_j:"), k.expected_messages);
    EXPECT_EQ(st.sampler_scratch->eps[iAV], k.expected_eps_AV);
    EXPECT_GT(st.sampler_scratch->R_j[iAV], 3.0f * 1.2f);
  }
}

// ---------------------------------------------------------------------------
// Whole calls.

// An annealing schedule in the manner of the fit loop: falling temperature,
// threshold and steps, the chains carried from one call to the next.
void anneal(ChainProblem& p, int& idum, int N_chains) {
  const int n = 6;
  const float temps[n] = {100.0f, 10.0f, 1.0f, 0.1f, 0.01f, 0.001f};
  const float fini = 10.0f, ffin = 100.0f;
  for (int loop = 0; loop < n; ++loop) {
    const float f = static_cast<float>(loop) / (n - 1);
    for (int k = 0; k < p.N_par; ++k) {
      const float range = p.st->parlimits.par_upp[k] - p.st->parlimits.par_low[k];
      p.eps[k] = range / fini * std::pow(fini / ffin, f);
    }
    p.run(idum, N_chains, 20 * p.N_par, 1000 * p.N_par, temps[loop], 1.3f * std::pow(1.1f / 1.3f, f), 0);
  }
}

void all_rules_on(FitState& st, int adapt_mode) {
  auto& tp = st.ziruv_technicalparameters;
  tp.i_AdaptAlpha = adapt_mode;
  tp.i_AdaptEpsAV = 1;
  tp.i_RescaleEps = 1;
  tp.i_MoveWorstPar = 1;
  tp.prob_MoveWorstPar = 0.3f;
  for (int k = 0; k < 6; ++k) {
    tp.i_HelpParMove2Average[k] = 1;
    tp.prob_HelpParMove2Average[k] = 0.5f;
  }
}

TEST(Chains, AnnealedCallsFindTheKnownMinimum) {
  auto p = make_three_element_problem();
  all_rules_on(*p->st, 1);
  const int N_chains = 5;
  p->restart_minima(N_chains);
  restart_generator(*p->st);
  int idum = -1234;
  CoutCapture quiet;  // rescale messages
  anneal(*p, idum, N_chains);

  // The ripple added as noise moves the minimum by far less than these
  // tolerances (about 3e-4); a chi-square above the true point's by more than
  // 0.1 means the chains stopped short of the minimum.
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(p->Gpar_min[j], testing::kTrueX[j], 0.003f) << "x" << j + 1;
  EXPECT_NEAR(p->Gpar_min[3], testing::kTrueAV, 0.003f);
  const float truth[6] = {testing::kTrueX[0], testing::kTrueX[1], testing::kTrueX[2], testing::kTrueAV, 0.0f, 1.0f};
  EXPECT_LT(2.0f * p->GE_min, 2.0f * p->energy(truth) + 0.1f);

  // What the call hands back is consistent with itself.
  const auto& s = *p->st->sampler_scratch;
  for (int ic = 0; ic < N_chains; ++ic) {
    EXPECT_LE(p->GE_min, p->CEne_min[ic]);
    EXPECT_EQ(p->CEne_last[ic], p->energy(p->chainpar.chain(ic)));
    EXPECT_LE(p->CEne_last[ic], p->energy(s.cpar_ave.chain(ic)));  // ends at its average when that is lower
    for (int k = 0; k < p->N_par; ++k) {
      EXPECT_LE(p->plast_min[k], p->chainpar(k, ic));
      EXPECT_GE(p->plast_max[k], p->chainpar(k, ic));
    }
  }
  EXPECT_EQ(p->st->ziruv_technicalparameters.N_par_GR, 4);  // fractions and AV; no YAV
}

// The chi-square of a vector summed directly in double, apart from the
// fast series under test.
double direct_chi2(const FitState& st, const float* par) {
  double chi2 = 0.0;
  for (int i = 0; i < st.obs.Nl_obs; ++i) {
    double model = 0.0;
    for (int j = 0; j < st.base.N_base; ++j) model += double(par[j]) * st.base.f_base[base_index(j, i)];
    model *= std::pow(10.0, double(st.red_factor.red_term[i]) * par[st.base.N_base]);
    const double r = (st.obs.f_obs[i] - model) * st.obs.wei_obs[i];
    chi2 += r * r;
  }
  return chi2;
}

// Real spectra: three MILES populations far apart in age and metallicity,
// a noise-free galaxy made of them, annealed as above. A single call at
// T = 1 would not do: the chains start far apart with steps a tenth of each
// range on a chi-square surface thousands of units deep, and accept almost
// nothing.
TEST(Chains, AnnealedCallsRecoverAMilesMixture) {
  auto p = testing::make_miles_problem();
  if (!p) GTEST_SKIP() << "MILES spectra absent";
  all_rules_on(*p->st, 1);
  const int N_chains = 5;
  p->restart_minima(N_chains);
  restart_generator(*p->st);
  int idum = -1234;
  CoutCapture quiet;
  anneal(*p, idum, N_chains);

  // Weight 100 on 2222 pixels: one unit of chi-square, the edge of what this
  // signal-to-noise can tell apart, lies about 0.007 from the truth along the
  // young/intermediate-plus-dust direction, where the two younger spectra
  // trade light. The fast chi-square carries rounding of a few tenths at this
  // depth, so the chains cannot be asked to land closer than that region.
  const float truth[6] = {testing::kMilesTrueX[0], testing::kMilesTrueX[1], testing::kMilesTrueX[2],
                          testing::kMilesTrueAV, 0.0f, 1.0f};
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(p->Gpar_min[j], truth[j], 0.01f) << "x" << j + 1;
  EXPECT_NEAR(p->Gpar_min[3], testing::kMilesTrueAV, 0.01f);
  EXPECT_LT(direct_chi2(*p->st, p->Gpar_min.data()), 1.0);
  EXPECT_NEAR(2.0f * p->GE_min, 2.0f * p->energy(truth), 1.0f);
}

// One flat element fitted to a flat spectrum of weight 10 on 100 pixels: the
// energy is 5000 (fn - 1)^2 with AV held at 0, so at temperature T the chains
// must sample fn from a normal law of variance T / 10^4. A wrong acceptance
// rule (chi-square for energy, a misplaced temperature) misses it by 2x or
// more.
TEST(Chains, ChainsSampleTheTemperedPosterior) {
  for (float T : {1.0f, 4.0f}) {
    ChainProblem p(1);
    FitState& st = *p.st;
    st.obs.Nl_obs = 100;
    for (int i = 0; i < 100; ++i) {
      st.obs.l_obs[i] = 4000.0f + static_cast<float>(i);
      st.base.f_base[base_index(0, i)] = 1.0f;
      st.obs.f_obs[i] = 1.0f;
      st.obs.wei_obs[i] = 10.0f;
      st.red_factor.red_term[i] = -0.001f * static_cast<float>(i);
    }
    st.rc_av_stuff.NRC_AV = 5;
    calc_rc_terms(st);
    testing::plain_sampler_settings(st);
    st.parlimits.par_upp[0] = 2.0f;
    st.parlimits.par_low[3] = 0.5f;
    st.parlimits.par_upp[3] = 2.0f;
    const float eps[4] = {0.02f, 0.0f, 0.0f, 0.02f};
    std::copy_n(eps, 4, p.eps.begin());
    const int N_chains = 4;
    for (int ic = 0; ic < N_chains; ++ic) {
      const float start[4] = {1.0f, 0.0f, 0.0f, 1.0f};
      std::copy_n(start, 4, p.chainpar.chain(ic));
    }
    p.restart_minima(N_chains);
    int idum = -17;
    p.run(idum, N_chains, 2000, 40000, T, 0.0f, 0);

    const auto& s = *st.sampler_scratch;
    float var = 0.0f, mean = 0.0f;
    for (int ic = 0; ic < N_chains; ++ic) {
      var += s.cpar_var(3, ic) / N_chains;
      mean += s.cpar_ave(3, ic) / N_chains;
    }
    EXPECT_NEAR(mean, 1.0f, 0.002f * std::sqrt(T)) << "T = " << T;
    EXPECT_NEAR(var / (T * 1e-4f), 1.0f, 0.1f) << "T = " << T;
  }
}

TEST(Chains, OneSeedGivesTheSameChains) {
  for (int mode : {1, 2}) {
    std::unique_ptr<ChainProblem> runs[2];
    int idum_after[2];
    for (auto& p : runs) {
      p = make_three_element_problem();
      all_rules_on(*p->st, mode);
      p->restart_minima(4);
      restart_generator(*p->st);
      int idum = -99;
      CoutCapture quiet;
      p->run(idum, 4, 60, 600, 10.0f, 1.05f, 0);
      p->run(idum, 4, 60, 600, 1.0f, 1.05f, 0);  // the adapted scale carries over
      idum_after[&p - runs] = idum;
    }
    const ChainProblem& a = *runs[0];
    const ChainProblem& b = *runs[1];
    EXPECT_EQ(idum_after[0], idum_after[1]);
    EXPECT_EQ(a.N_steps, b.N_steps);
    EXPECT_EQ(a.eff, b.eff);
    EXPECT_EQ(a.GE_min, b.GE_min);
    EXPECT_EQ(a.st->ziruv_technicalparameters.alpha, b.st->ziruv_technicalparameters.alpha);
    for (int ic = 0; ic < 4; ++ic) {
      EXPECT_EQ(a.CEne_last[ic], b.CEne_last[ic]);
      EXPECT_EQ(a.CEne_min[ic], b.CEne_min[ic]);
      for (int k = 0; k < a.N_par; ++k) {
        EXPECT_EQ(a.chainpar(k, ic), b.chainpar(k, ic));
        EXPECT_EQ(a.cpar_min(k, ic), b.cpar_min(k, ic));
      }
    }
    for (int k = 0; k < a.N_par; ++k) EXPECT_EQ(a.Gpar_ave[k], b.Gpar_ave[k]);
  }
}

TEST(Chains, SingleChainConvergesAfterItsFirstCycle) {
  // With one chain the between-chain spread is undefined and the test passes.
  auto p = make_three_element_problem();
  p->restart_minima(1);
  int idum = -8;
  CoutCapture out;
  p->run(idum, 1, 60, 6000, 1e6f, 1.2f, 1);  // hot enough for every parameter to move
  EXPECT_EQ(p->IsBurnInOver, 1);
  EXPECT_EQ(p->N_steps, 60);
  EXPECT_EQ(out.lines(), std::vector<std::string>{"[Devuduz] Burn In over after       60 steps :)    @ T = 1.000E+06"});
}

TEST(Chains, ExitReportHasEveryItemInOrder) {
  auto p = make_three_element_problem();
  const int N_chains = 13;  // one more than a line of chain minima holds
  p->restart_minima(N_chains);
  int idum = -31;
  CoutCapture out;
  p->run(idum, N_chains, 30, 60, 1.0f, 0.5f, 2);  // a threshold no ratio meets
  const auto lines = out.lines();

  auto it = std::find_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return starts_with(l, "[Devuduz] Leaving routine"); });
  ASSERT_NE(it, lines.end());
  const std::vector<std::string> report(it, lines.end());
  const int N_par = p->N_par;
  ASSERT_EQ(static_cast<int>(report.size()), 8 + 1 + 1 + N_par + 1 + 1 + 2 + 2 * N_par + 1 + 1);

  const std::string head[] = {"[Devuduz] Leaving routine with <chi2> = ",
                              std::string(28, ' ') + "Gchi2_min = ",
                              std::string(30, ' ') + "<eff %> = ",
                              std::string(30, ' ') + "<alpha> = ",
                              std::string(30, ' ') + "<eps_j> = ",
                              std::string(34, ' ') + "<R> = ",
                              std::string(30, ' ') + "N_steps = ",
                              std::string(28, ' ') + "eff_min % = "};
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(starts_with(report[i], head[i])) << report[i];
  EXPECT_EQ(report[6], std::string(30, ' ') + "N_steps =       90   <= Nmax_steps =       60");
  EXPECT_EQ(report[8], "");
  EXPECT_EQ(report[9], "[Devuduz] Gpar_ave & par_last(j) chain-stats after Ziruv-run");
  EXPECT_TRUE(starts_with(report[10], "[Devuduz] j =  1  <Gp>= "));
  EXPECT_TRUE(starts_with(report[9 + N_par], "[Devuduz] j =  6  <Gp>= "));
  std::size_t i = 10 + N_par;
  EXPECT_EQ(report[i++], "");
  EXPECT_EQ(report[i++], "[Devuduz] Chains Minima after Ziruv-run");
  EXPECT_TRUE(starts_with(report[i++], "[Devuduz] Chain-chi2_min = "));
  EXPECT_EQ(report[i++].size(), 9u);  // the thirteenth chain on a line of its own
  for (int k = 0; k < N_par; ++k, i += 2) {
    EXPECT_TRUE(starts_with(report[i], "[Devuduz] j =  " + std::to_string(k + 1) + "  |  p_j = "));
  }
  int best = 0;
  for (int ic = 1; ic < N_chains; ++ic) {
    if (p->CEne_min[ic] < p->CEne_min[best]) best = ic;
  }
  std::ostringstream best_head;
  best_head << "[Devuduz] Best Chain = " << std::setw(3) << best + 1 << "  2*CEne_min = ";
  EXPECT_TRUE(starts_with(report[i++], best_head.str())) << report[i - 1];
  EXPECT_EQ(report[i], "");
}

TEST(Chains, TablesTooSmallForTheCallStopTheRun) {
  auto p = make_exact_minimum_problem(1);
  int idum = -1;
  CoutCapture out;
  EXPECT_THROW(p->run(idum, Nchains_max + 1, 4, 8, 1.0f, 1.2f, 0), FatalStop);
  EXPECT_TRUE(starts_with(out.text(), "[Devuduz] N_par = "));
}

}  // namespace
}  // namespace korvendal
