#include "sampler/kinematics_refit.h"

#include <cmath>

#include "sampler/kinematic_chi2.h"
#include "sampler/line_search.h"

namespace korvendal {
namespace {

constexpr float kTolerance = 9.9999997e-07f;  // relative tolerance of the golden-section search

// Minimum of func bracketed from the starting pair (ax, bx); its abscissa in xmin.
float line_minimum(FitState& st, float ax, float bx, LineFunction func, float& xmin) {
  float cx = 0.0f, fa = 0.0f, fb = 0.0f, fc = 0.0f;
  mnbrak(st, ax, bx, cx, fa, fb, fc, func);
  return golden(st, ax, bx, cx, func, kTolerance, xmin);
}

}  // namespace

float refit_kinematics(FitState& st, const KinematicLimits& limits) {
  GoldensearchAuxRecord& g = st.goldensearch_aux;
  const float chi2_0 = fun_v0_chi2(st, g.v0_golden);
  float chi2_best = chi2_0;

  float xmin = 0.0f;
  float fmin = line_minimum(st, 0.0f, 500.0f, fun_vd_chi2, xmin);
  const float vd_new = std::fabs(xmin);
  if (chi2_0 > fmin && limits.vd_low <= vd_new && vd_new <= limits.vd_upp) {
    g.vd_golden = vd_new;
    chi2_best = fmin;
  }

  fmin = line_minimum(st, -300.0f, 300.0f, fun_v0_chi2, xmin);
  if (chi2_best > fmin && limits.v0_low <= xmin && xmin <= limits.v0_upp) {
    g.v0_golden = xmin;
    chi2_best = fmin;
  }
  return chi2_best;
}

}  // namespace korvendal
