#include "sampler/chain_step.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/errors.h"
#include "sampler/random.h"
#include "sampler/sampler_scratch.h"

namespace korvendal {

namespace {

// The parameter to move: the worst-converging one with its probability once
// a convergence test has named it, else one drawn uniformly.
int choose_parameter(ChainCall& c) {
  const auto& tp = c.st.ziruv_technicalparameters;
  if (tp.i_MoveWorstPar == 1 && c.j_worst >= 0 && ran2(c.random, c.idum) <= tp.prob_MoveWorstPar) return c.j_worst;
  const int j = static_cast<int>(ran2(c.random, c.idum) * static_cast<float>(c.N_par) + 1.0f);
  // The draw is below 1, so j never passes N_par; the bound guards the tables.
  return std::min(j, c.N_par) - 1;
}

// Keeps the light fractions adding up to fn after any population move.
void rescale_population(const ChainCall& c, float* par) {
  float s = 0.0f;
  for (int k = 0; k < c.N_pop; ++k) s += par[k];
  // fn lies after the fractions, so the loop leaves it as it is.
  const float fn = par[c.ifn];
  for (int k = 0; k < c.N_pop; ++k) par[k] = par[k] / s * fn;
}

// A chain must stand on a point of finite energy: from there a proposal of
// infinite or undefined energy is only ever rejected. A chain whose own
// energy is not finite could never move, and every energy compared with it
// would be meaningless.
void require_finite_energy(float E) {
  if (!std::isfinite(E)) throw GalaxyAbandoned(2.0f * E, "chi-square of a chain is not a finite number");
}

void accumulate_sums(ChainCall& c, int ic, const float* cur) {
  auto& s = *c.st.sampler_scratch;
  double* sum = s.s_par.chain(ic);
  double* sum2 = s.s_par2.chain(ic);
  for (int k = 0; k < c.N_par; ++k) {
    const double v = cur[k];
    sum[k] += v;
    sum2[k] += v * v;
  }
}

void close_chain_cycle(ChainCall& c, int ic, const float* cur, int n_rej) {
  auto& s = *c.st.sampler_scratch;
  s.eff_chain[ic] = 1.0f - static_cast<float>(n_rej) / static_cast<float>(c.N_sim);
  c.rejections += static_cast<float>(n_rej);
  std::copy_n(cur, c.N_par, c.chainpar.chain(ic));

  const int N = c.N_steps;
  for (int k = 0; k < c.N_par; ++k) {
    const float ave = static_cast<float>(s.s_par(k, ic) / N);
    s.cpar_ave(k, ic) = ave;
    // N * ave * ave in float, as ave is stored; only the subtraction from the
    // double sum of squares is carried out in double.
    const float n_ave2 = static_cast<float>(N) * ave * ave;
    s.cpar_var(k, ic) = static_cast<float>(std::abs(s.s_par2(k, ic) - static_cast<double>(n_ave2)) / (N - 1));
  }
}

}  // namespace

ChainMove propose_move(ChainCall& c, int ic, const float* cur, float* trial, int& n_wasted, bool mirror_allowed) {
  FitState& st = c.st;
  const auto& tp = st.ziruv_technicalparameters;
  const auto& s = *st.sampler_scratch;
  for (;;) {
    const int j = choose_parameter(c);
    float v = cur[j] + gasdev(c.random, c.idum) * s.a[ic] * s.eps[j];

    if (mirror_allowed && tp.i_HelpParMove2Average[j] == 1) {
      const float mirror = cur[j] - (v - cur[j]);
      const float ave = c.Gpar_ave[j];
      if (std::abs(v - ave) > std::abs(mirror - ave) && ran2(c.random, c.idum) <= tp.prob_HelpParMove2Average[j]) v = mirror;
    }

    if (st.parlimits.par_low[j] > v) v = st.parlimits.par_low[j];
    if (v > st.parlimits.par_upp[j]) v = st.parlimits.par_upp[j];

    // A proposal that does not move costs no step, until the chain has made
    // more than N_sim of them in this cycle (a parameter with step 0, or one
    // pushed against the limit it sits on, could otherwise stall the chain).
    if (v == cur[j]) {
      ++n_wasted;
      if (n_wasted <= c.N_sim) continue;
    }
    if (j == c.iYAV && st.yav_stuff.N_YAV_components == 0) continue;

    std::copy_n(cur, c.N_par, trial);
    trial[j] = v;
    if (c.is_population_move(j)) {
      rescale_population(c, trial);
      return {j, 1, false};
    }
    ++c.n_AVmoves;
    return {j, 0, true};
  }
}

void run_chain_cycle(ChainCall& c, int ic) {
  FitState& st = c.st;
  auto& s = *st.sampler_scratch;
  float* cur = s.cur.data();
  float* trial = s.trial.data();
  std::copy_n(c.chainpar.chain(ic), c.N_par, cur);
  float E_cur = chain_energy(st, c.N_par, cur, 0);
  require_finite_energy(E_cur);
  int n_rej = 0;
  int n_wasted = 0;
  const bool mirror_allowed = c.N_steps > c.N_sim;

  for (int step = 1; step <= c.N_sim; ++step) {
    if (st.rc_av_stuff.NRC_AV != c.NRC_saved) {
      // The series grew: energies of the old series are not comparable, and
      // the cached extinction terms must describe the current point.
      c.CEne_min[ic] = chain_energy(st, c.N_par, c.cpar_min.chain(ic), 0);
      E_cur = chain_energy(st, c.N_par, cur, 0);
      require_finite_energy(E_cur);
    }

    const ChainMove move = propose_move(c, ic, cur, trial, n_wasted, mirror_allowed);
    const float E_new = chain_energy(st, c.N_par, trial, move.i_mode);
    bool accept = E_cur >= E_new;
    if (!accept) {
      const float P = std::exp(-(E_new - E_cur) / c.Temp);
      accept = ran2(c.random, c.idum) > 1.0f - P;
    }

    if (accept) {
      std::swap(cur, trial);
      E_cur = E_new;
      if (c.CEne_min[ic] > E_new) {
        std::copy_n(cur, c.N_par, c.cpar_min.chain(ic));
        c.CEne_min[ic] = E_new;
        ++c.n_improve;
      }
    } else {
      ++n_rej;
      if (move.moves_extinction) {
        // The rejected proposal left its extinctions in the fast chi-square's
        // cache; the next population move must start from the current point.
        chain_energy(st, c.N_par, cur, 0);
        ++c.n_AVrej;
      }
    }

    accumulate_sums(c, ic, cur);
    if (c.steps != nullptr) c.steps->take_step(ic + 1, c.N_par, cur, E_cur);
  }

  close_chain_cycle(c, ic, cur, n_rej);
}

}  // namespace korvendal
