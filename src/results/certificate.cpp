#include "results/certificate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "model/best_fractions.h"
#include "model/broadening.h"
#include "model/synthesis.h"

namespace korvendal {

namespace {

// Finite-difference steps: the first guess (for v0 and vd 3 % of vd), and
// the range the step may be widened or narrowed to so that the second
// difference f(+h) + f(-h) - 2 f(0) lands between kLowD2 and kHighD2 (about
// 1 to 4 formal sigmas: above rounding, within the quadratic part of the
// profile); a step outside is rescaled toward a difference of 8.
struct StepRule {
  double first, smallest, largest;
};
constexpr StepRule kStepRule[kCertMaxParameters] = {
    {10.0, 0.25, 160.0},   // v0, km/s
    {10.0, 0.25, 160.0},   // vd, km/s
    {0.02, 0.0005, 0.64},  // AV, mag
    {0.04, 0.001, 1.28},   // YAV, mag
};
constexpr double kLowD2 = 2.0;
constexpr double kHighD2 = 32.0;
constexpr double kStepFactor = 4.0;
// Below this second difference at the largest step a parameter counts as
// unmeasured.
constexpr double kFlatD2 = 0.01;
constexpr int kStepTries = 3;

// Elements at zero light at the fit's point put into every profile point's
// working set besides those with light.
constexpr int kNearToEnter = 8;

constexpr const char* kParName[kCertMaxParameters] = {"v0", "vd", "AV", "YAV"};

const char* status_name(BoundedLsqStatus s) {
  switch (s) {
    case BoundedLsqStatus::kSolved: return "solved";
    case BoundedLsqStatus::kIterationLimit: return "iteration_limit";
    case BoundedLsqStatus::kInfeasible: return "infeasible";
    case BoundedLsqStatus::kBadInput: return "bad_input";
  }
  return "bad_input";
}

struct Profiler {
  FitState& st;
  CertificateScratch& w;
  bool kinematics_fixed;
  double theta0[kCertMaxParameters];
  int evaluations = 0;
  int broadenings = 0;
  double lowest = INFINITY;

  void broaden(float v0, float vd) {
    if (w.broadened && w.v0_broadened == v0 && w.vd_broadened == vd) return;
    const int Nl = st.obs.Nl_obs;
    const float* l = st.obs.l_obs.data();
    gausssmooth_many(st, Nl, l, st.base.N_base, from_base_table(st.obase.f_obase.data()), v0, vd, st.n_gauss, Nl, l,
                     into_base_table(st.base.f_base.data()));
    w.broadened = true;
    w.v0_broadened = v0;
    w.vd_broadened = vd;
    ++broadenings;
  }

  // chi2_p at theta (all four; those not profiled stay at theta0).
  double at(const double* theta) {
    if (!kinematics_fixed) broaden(static_cast<float>(theta[kCertV0]), static_cast<float>(theta[kCertVd]));
    float* AV_base = st.best_fractions_scratch.AV_base.data();
    update_av_array(st, st.base.N_base, static_cast<float>(theta[kCertAV]), static_cast<float>(theta[kCertYAV]),
                    AV_base);
    const BestFractions b = best_fractions_working_set(st, AV_base, w.start.data(), w.n_start);
    ++evaluations;
    const double f = b.status == BoundedLsqStatus::kSolved ? b.chi2 : NAN;
    if (f < lowest) lowest = f;
    return f;
  }

  double at_offset(int k, double hk, int l = -1, double hl = 0.0) {
    double theta[kCertMaxParameters];
    std::copy(theta0, theta0 + kCertMaxParameters, theta);
    theta[k] += hk;
    if (l >= 0) theta[l] += hl;
    return at(theta);
  }
};

// Cholesky inverse of an n x n symmetric matrix; false when not definite.
bool invert_definite(int n, const double* a, double* inv) {
  double L[kCertMaxParameters * kCertMaxParameters] = {};
  for (int b = 0; b < n; ++b) {
    double d = a[b * n + b];
    for (int t = 0; t < b; ++t) d -= L[b * n + t] * L[b * n + t];
    if (!(d > 0.0)) return false;
    L[b * n + b] = std::sqrt(d);
    for (int r = b + 1; r < n; ++r) {
      double s = a[r * n + b];
      for (int t = 0; t < b; ++t) s -= L[r * n + t] * L[b * n + t];
      L[r * n + b] = s / L[b * n + b];
    }
  }
  for (int col = 0; col < n; ++col) {
    double v[kCertMaxParameters] = {};
    v[col] = 1.0;
    for (int r = 0; r < n; ++r) {
      double s = v[r];
      for (int t = 0; t < r; ++t) s -= L[r * n + t] * v[t];
      v[r] = s / L[r * n + r];
    }
    for (int r = n - 1; r >= 0; --r) {
      double s = v[r];
      for (int t = r + 1; t < n; ++t) s -= L[t * n + r] * v[t];
      v[r] = s / L[r * n + r];
    }
    for (int r = 0; r < n; ++r) inv[r * n + col] = v[r];
  }
  return true;
}

// The next step of a parameter whose second difference d2 at step h fell
// outside kLowD2..kHighD2: the step that would give the middle of the
// range if the profile were quadratic, within the rule's range.
double next_step(const StepRule& r, double h, double d2) {
  const double target = 8.0;
  double next = d2 > 0.0 ? h * std::sqrt(target / d2) : h * kStepFactor;
  next = std::min(std::max(next, r.smallest), r.largest);
  return next;
}

bool step_settled(const StepRule& r, double h, double d2, int t) {
  if (t + 1 >= kStepTries) return true;
  if (d2 < kLowD2) return h >= r.largest;
  if (d2 > kHighD2) return h <= r.smallest;
  return true;
}

void profile(Profiler& p, Certificate& c) {
  const int n = c.n_par;
  const double f0 = c.chi2_min;
  double fp[kCertMaxParameters], fm[kCertMaxParameters];
  // f(+h_k, +h_e) and f(-h_k, -h_e) of each kinematic parameter k with each
  // extinction e, taken while the base is broadened to k's points.
  double fpe[kCertMaxParameters][kCertMaxParameters], fme[kCertMaxParameters][kCertMaxParameters];
  // The extinctions first, at the fit's kinematics (no broadening), with
  // their mixed term; then each kinematic parameter, the base broadened
  // once to each of its points for all that is wanted there; last the
  // mixed term of v0 and vd.
  for (int a = 0; a < n; ++a) {
    const int k = c.par[a];
    if (k < kCertAV) continue;
    const StepRule& r = kStepRule[k];
    double h = r.first;
    for (int t = 0;; ++t) {
      fp[a] = p.at_offset(k, h);
      fm[a] = p.at_offset(k, -h);
      const double d2 = fp[a] + fm[a] - 2.0 * f0;
      if (step_settled(r, h, d2, t)) break;
      h = next_step(r, h, d2);
    }
    c.step[a] = h;
  }
  for (int a = 0; a < n; ++a)
    for (int b = a + 1; b < n; ++b) {
      if (c.par[a] < kCertAV) continue;
      const int k = c.par[a], l = c.par[b];
      fpe[a][b] = p.at_offset(k, c.step[a], l, c.step[b]);
      fme[a][b] = p.at_offset(k, -c.step[a], l, -c.step[b]);
    }
  for (int a = 0; a < n; ++a) {
    const int k = c.par[a];
    if (k >= kCertAV) continue;
    const StepRule& r = kStepRule[k];
    // First step: 3 % of the dispersion, about a tenth of a line width.
    double h = std::min(std::max(0.03 * std::fabs(static_cast<double>(c.vd)), 1.0), 30.0);
    for (int t = 0;; ++t) {
      fp[a] = p.at_offset(k, h);
      for (int b = 0; b < n; ++b)
        if (c.par[b] >= kCertAV) fpe[a][b] = p.at_offset(k, h, c.par[b], c.step[b]);
      fm[a] = p.at_offset(k, -h);
      for (int b = 0; b < n; ++b)
        if (c.par[b] >= kCertAV) fme[a][b] = p.at_offset(k, -h, c.par[b], -c.step[b]);
      const double d2 = fp[a] + fm[a] - 2.0 * f0;
      if (step_settled(r, h, d2, t)) break;
      h = next_step(r, h, d2);
    }
    c.step[a] = h;
  }
  for (int a = 0; a < n; ++a)
    for (int b = a + 1; b < n; ++b) {
      if (c.par[b] >= kCertAV) continue;  // both kinematic
      fpe[a][b] = p.at_offset(c.par[a], c.step[a], c.par[b], c.step[b]);
      fme[a][b] = p.at_offset(c.par[a], -c.step[a], c.par[b], -c.step[b]);
    }
  for (int a = 0; a < n; ++a) {
    const double h = c.step[a];
    c.gradient[a] = (fp[a] - fm[a]) / (2.0 * h);
    c.hessian[a * n + a] = (fp[a] + fm[a] - 2.0 * f0) / (h * h);
  }
  // Mixed terms from the points (+h_k, +h_l) and (-h_k, -h_l).
  for (int a = 0; a < n; ++a) {
    for (int b = a + 1; b < n; ++b) {
      const double hk = c.step[a], hl = c.step[b];
      const double h = (fpe[a][b] + fme[a][b] - fp[a] - fm[a] - fp[b] - fm[b] + 2.0 * f0) / (2.0 * hk * hl);
      c.hessian[a * n + b] = h;
      c.hessian[b * n + a] = h;
    }
  }
  // A parameter the profile does not feel within its largest step (YAV
  // when the flagged elements carry no light), or whose second difference
  // is negative, has no error to give: it is left out of the inversion and
  // its error is infinite. The others are inverted together.
  int keep[kCertMaxParameters];
  int m = 0;
  for (int a = 0; a < n; ++a) {
    const double d2 = c.hessian[a * n + a] * c.step[a] * c.step[a];
    c.flat[a] = !(d2 >= kFlatD2);
    if (!c.flat[a]) keep[m++] = a;
  }
  // When the curvatures together are not definite (the extinctions,
  // strongly tied to each other and to the fractions, against the
  // differences' rounding), the extinctions are let go one by one, YAV
  // first, as unmeasured, so that the kinematics keep their errors.
  double sub[kCertMaxParameters * kCertMaxParameters], inv[kCertMaxParameters * kCertMaxParameters];
  for (;;) {
    for (int a = 0; a < m; ++a)
      for (int b = 0; b < m; ++b) sub[a * m + b] = c.hessian[keep[a] * n + keep[b]];
    c.definite = m > 0 && invert_definite(m, sub, inv);
    if (c.definite || m == 0 || c.par[keep[m - 1]] < kCertAV) break;
    c.flat[keep[--m]] = true;
  }
  for (int e = 0; e < n * n; ++e) c.covariance[e] = NAN;
  double gain = 0.0;
  if (c.definite) {
    for (int a = 0; a < m; ++a)
      for (int b = 0; b < m; ++b) {
        c.covariance[keep[a] * n + keep[b]] = 2.0 * inv[a * m + b];
        gain += c.gradient[keep[a]] * inv[a * m + b] * c.gradient[keep[b]];
      }
  }
  c.delta_chi2_joint = c.definite ? gain / 2.0 : NAN;
  const double scale = c.chi2_red > 0.0 ? std::sqrt(c.chi2_red) : NAN;
  for (int a = 0; a < n; ++a) {
    c.sigma[a] = c.flat[a] ? INFINITY : c.definite ? std::sqrt(c.covariance[a * n + a]) : NAN;
    c.sigma_scaled[a] = c.sigma[a] * scale;
  }
}

}  // namespace

const Certificate& compute_certificate(FitState& st, CertificateScratch& w, std::string_view mode,
                                       bool kinematics_fixed, const float* x, float AV, float YAV, float v0,
                                       float vd) {
  Certificate& c = w.cert;
  c = Certificate{};
  c.mode = mode;
  c.N_base = st.base.N_base;
  c.AV = AV;
  c.YAV = YAV;
  c.v0 = v0;
  c.vd = vd;
  for (int i = 0; i < st.obs.Nl_obs; ++i)
    if (st.obs.wei_obs[i] != 0.0f) ++c.n_pixels;

  w.broadened = false;
  Profiler p{st, w, kinematics_fixed, {v0, vd, AV, YAV}};
  if (!kinematics_fixed) p.broaden(v0, vd);

  update_av_array(st, c.N_base, AV, YAV, w.AV_base.data());
  c.chi2_fit = exact_fractions_chi2(st, x, w.AV_base.data());
  // The minimum by a working set started from the elements that hold light
  // in the fit; the profile's points start from the minimum's elements and
  // the few nearest to entering.
  w.n_start = 0;
  for (int j = 0; j < c.N_base; ++j)
    if (x[j] != 0.0f) w.start[w.n_start++] = j;
  const BestFractions b = best_fractions_working_set(st, w.AV_base.data(), w.start.data(), w.n_start);
  w.n_start = 0;
  if (b.x) {
    for (int j = 0; j < c.N_base; ++j)
      if (b.x[j] != 0.0) w.start[w.n_start++] = j;
    if (b.reduced_gradient) {
      // The kNearToEnter elements at zero light of the smallest slope.
      std::array<bool, Nb_max> taken{};
      for (int j = 0; j < c.N_base; ++j) taken[j] = b.x[j] != 0.0;
      for (int t = 0; t < kNearToEnter; ++t) {
        int best = -1;
        for (int j = 0; j < c.N_base; ++j)
          if (!taken[j] && (best < 0 || b.reduced_gradient[j] < b.reduced_gradient[best])) best = j;
        if (best < 0) break;
        taken[best] = true;
        w.start[w.n_start++] = best;
      }
    }
  }
  c.status = b.status;
  c.iterations = b.iterations;
  c.n_free = b.n_free;
  c.sum_held = b.sum_held;
  if (b.x) {
    c.chi2_min = b.chi2;
    std::copy(b.x, b.x + c.N_base, c.x_min.begin());
  } else {
    c.chi2_min = NAN;
  }
  c.delta_chi2_x = c.chi2_fit - c.chi2_min;

  if (!kinematics_fixed) {
    c.par[c.n_par++] = kCertV0;
    c.par[c.n_par++] = kCertVd;
  }
  c.par[c.n_par++] = kCertAV;
  if (st.yav_stuff.N_YAV_components > 0) c.par[c.n_par++] = kCertYAV;
  c.dof = c.n_pixels - c.n_free - c.n_par;
  c.chi2_red = c.dof > 0 ? c.chi2_min / c.dof : NAN;

  if (b.status == BoundedLsqStatus::kSolved) {
    p.lowest = c.chi2_min;
    profile(p, c);
  }
  c.chi2_profile_lowest = p.lowest;
  c.profile_evaluations = p.evaluations;
  c.broadenings = p.broadenings;

  if (!kinematics_fixed) {
    const auto first = st.obase.f_obase.begin();
    std::copy(first, first + static_cast<std::ptrdiff_t>(Nb_max) * st.obs.Nl_obs, st.base.f_base.begin());
  }
  return c;
}

namespace {

void put(std::ostream& out, const char* key, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  out << key << ' ' << buf << '\n';
}

void put_list(std::ostream& out, const char* key, const double* v, int n) {
  out << key;
  char buf[64];
  for (int k = 0; k < n; ++k) {
    std::snprintf(buf, sizeof buf, " %.10g", v[k]);
    out << buf;
  }
  out << '\n';
}

}  // namespace

void write_certificate(std::ostream& out, const Certificate& c, std::string_view result_name) {
  out << "# Certificate of the fit in " << result_name << "\n";
  out << "# chi-squares are exact sums over the fitted pixels; fractions are of the light at l_norm (0-1)\n";
  out << "certificate_version 1\n";
  out << "mode " << c.mode << '\n';
  out << "N_base " << c.N_base << '\n';
  out << "n_pixels " << c.n_pixels << '\n';
  put(out, "AV", c.AV);
  put(out, "YAV", c.YAV);
  put(out, "v0", c.v0);
  put(out, "vd", c.vd);
  put(out, "chi2_fit", c.chi2_fit);
  put(out, "chi2_min", c.chi2_min);
  put(out, "delta_chi2_x", c.delta_chi2_x);
  out << "solver_status " << status_name(c.status) << '\n';
  out << "solver_iterations " << c.iterations << '\n';
  out << "n_free " << c.n_free << '\n';
  out << "sum_held " << c.sum_held << '\n';
  put_list(out, "x_min", c.x_min.data(), c.N_base);
  out << "profiled";
  for (int a = 0; a < c.n_par; ++a) out << ' ' << kParName[c.par[a]];
  out << '\n';
  const int n = c.n_par;
  put_list(out, "step", c.step.data(), n);
  put_list(out, "gradient", c.gradient.data(), n);
  put_list(out, "hessian", c.hessian.data(), n * n);
  put_list(out, "covariance", c.covariance.data(), n * n);
  put_list(out, "sigma", c.sigma.data(), n);
  put_list(out, "sigma_scaled", c.sigma_scaled.data(), n);
  out << "dof " << c.dof << '\n';
  put(out, "chi2_red", c.chi2_red);
  put(out, "delta_chi2_joint", c.delta_chi2_joint);
  put(out, "chi2_profile_lowest", c.chi2_profile_lowest);
  out << "profile_evaluations " << c.profile_evaluations << '\n';
  out << "broadenings " << c.broadenings << '\n';
}

std::string certificate_name(std::string_view output_name) { return std::string(output_name) + ".cert"; }

}  // namespace korvendal
