/*
 * Lowers the energy of stored best points by trying a grid of extinctions around each one. A
 * search unpacks the vector, builds axes cut to the parameter limits, scans the pairs and reports
 * the lowest, which the caller writes back only on improvement. Chain minima and the global best
 * are searched separately, so a better chain minimum is not carried into the global best here. The
 * searches share the scratch buffers x_point and AV_base and therefore run one after another.
 */
#include "sampler/extinction_grid.h"

#include <algorithm>

#include "model/fast_chi2_coverage.h"
#include "model/synthesis.h"
#include "sampler/sampler_scratch.h"

namespace korvendal {

float grid_value(float lo, float hi, int i, int n) {
  // Needs n of at least 2, since n - 1 divides; from 0 to 1 with n = 25, value 6 is 0.25.
  return lo + static_cast<float>(i) * (hi - lo) / static_cast<float>(n - 1);
}

namespace {

constexpr float kHalfWidthSteps = 5.0f;  // half width in current step sizes ...
constexpr float kMinHalfWidth = 0.1f;    // ... but never below this, mag

void fill_axis(float centre, float half_width, float low, float upp, int n, float* values) {
  // Cutting shortens the span but keeps n values: centre 0.05, half width 0.1 and lower limit 0
  // give 0 to 0.15.
  const float lo = std::max(centre - half_width, low);
  const float hi = std::min(centre + half_width, upp);
  for (int i = 0; i < n; ++i) values[i] = grid_value(lo, hi, i, n);
}

struct GridBest {
  float E;
  float AV = 0.0f, YAV = 0.0f;
  bool improved = false;
};

// Scans the grid, AV outer and YAV inner, with the light fractions x fixed,
// and keeps every point whose energy is below the best so far.
void scan(FitState& st, const float* x, const ExtinctionGrid& grid, GridBest& best) {
  float* AV_base = st.sampler_scratch->fit_loop.AV_base.data();
  for (int i = 0; i < grid.n_AV; ++i) {
    for (int k = 0; k < grid.n_YAV; ++k) {
      update_av_array(st, st.base.N_base, grid.AV[i], grid.YAV[k], AV_base);
      // Mode 0, because the extinctions change from point to point and cached extinction factors
      // would not apply.
      const float E = 0.5f * covered_fast_chi2(st, x, AV_base, 0);
      // A tie keeps the earlier point, and an energy that is not a number never wins.
      if (best.E > E) {
        best.E = E;
        best.AV = grid.AV[i];
        best.YAV = grid.YAV[k];
        best.improved = true;
      }
    }
  }
}

// Grid search around the point par with energy E; returns the outcome.
GridBest search_around(FitState& st, int N_par, const float* par, float E, float dAV, float dYAV) {
  float* x = st.sampler_scratch->fit_loop.x_point.data();
  float AV = 0.0f, YAV = 0.0f, fn = 0.0f;
  unpack_par2xavyavfn(N_par, par, x, AV, YAV, fn);
  const ExtinctionGrid grid = make_extinction_grid(st, N_par, AV, YAV, dAV, dYAV);
  // Starting from the point's own energy makes that the value to beat.
  GridBest best{E};
  scan(st, x, grid, best);
  return best;
}

}  // namespace

ExtinctionGrid make_extinction_grid(const FitState& st, int N_par, float AV, float YAV, float dAV,
                                    float dYAV) {
  const int iAV = N_par - 3, iYAV = N_par - 2;
  const ParlimitsRecord& lim = st.parlimits;
  ExtinctionGrid grid;
  if (st.yav_stuff.N_YAV_components > 0) {
    grid.n_AV = grid.n_YAV = ExtinctionGrid::kPointsPerAxis;
    fill_axis(AV, dAV, lim.par_low[iAV], lim.par_upp[iAV], grid.n_AV, grid.AV.data());
    fill_axis(YAV, dYAV, lim.par_low[iYAV], lim.par_upp[iYAV], grid.n_YAV, grid.YAV.data());
  } else {
    grid.n_AV = ExtinctionGrid::kPointsAVOnly;
    grid.n_YAV = 1;
    fill_axis(AV, dAV, lim.par_low[iAV], lim.par_upp[iAV], grid.n_AV, grid.AV.data());
    grid.YAV[0] = 0.0f;
  }
  return grid;
}

int extinction_grid_search(FitState& st, int N_par, int N_chains, const float* eps, ChainState& chains) {
  const int iAV = N_par - 3, iYAV = N_par - 2;
  // A step of 0.05 gives 0.25, while 0.01 would give 0.05 and is raised to 0.1.
  const float dAV = std::max(kHalfWidthSteps * eps[iAV], kMinHalfWidth);
  const float dYAV = std::max(kHalfWidthSteps * eps[iYAV], kMinHalfWidth);
  int bf_flag = 0;
  for (int ic = 0; ic < N_chains; ++ic) {
    float* minimum = chains.cpar_min.chain(ic);
    const GridBest best = search_around(st, N_par, minimum, chains.CEne_min[ic], dAV, dYAV);
    if (!best.improved) continue;
    chains.CEne_min[ic] = best.E;
    minimum[iAV] = best.AV;
    minimum[iYAV] = best.YAV;
    // The chain's own light fractions go on from the better extinctions.
    chains.chainpar(iAV, ic) = best.AV;
    chains.chainpar(iYAV, ic) = best.YAV;
    bf_flag = 1;
  }
  const GridBest best = search_around(st, N_par, chains.Gpar_min.data(), chains.GE_min, dAV, dYAV);
  if (best.improved) {
    chains.GE_min = best.E;
    chains.Gpar_min[iAV] = best.AV;
    chains.Gpar_min[iYAV] = best.YAV;
    bf_flag = 1;
  }
  return bf_flag;
}

}  // namespace korvendal
