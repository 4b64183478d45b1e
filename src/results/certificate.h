// The certificate of a fit: how far the fit's light fractions lie above the
// best ones at its own extinctions and kinematics, and the chi-square
// profiled over the fractions around the fit's kinematics and extinctions
// (its slope and curvature, hence formal errors and the gain a joint step
// would still make).
//
// At the fit's AV, YAV, v0 and vd, on the base broadened to (v0, vd), with
// the fit's weights and extinction terms, the exact chi-square is a convex
// quadratic in the fractions; its minimum over the fractions' box and sum
// limits is found exactly (model/best_fractions.h). The file NAME.cert
// beside the result (or step) file NAME holds what is found; the result
// file itself is not touched.
#pragma once

#include <array>
#include <ostream>
#include <string>
#include <string_view>

#include "core/bounded_least_squares.h"
#include "core/limits.h"
#include "model/fit_state.h"

namespace korvendal {

// Profiled parameters, in this order when profiled.
enum CertificateParameter { kCertV0 = 0, kCertVd = 1, kCertAV = 2, kCertYAV = 3 };
inline constexpr int kCertMaxParameters = 4;

struct Certificate {
  std::string_view mode;  // "FIT", "FXK", "PDF"
  int N_base = 0;
  int n_pixels = 0;  // pixels of non-zero weight
  float AV = 0.0f, YAV = 0.0f, v0 = 0.0f, vd = 0.0f;  // the fit's point

  double chi2_fit = 0.0;  // exact chi-square of the fit's fractions there
  double chi2_min = 0.0;  // minimum over the fractions there
  double delta_chi2_x = 0.0;
  BoundedLsqStatus status = BoundedLsqStatus::kBadInput;
  int iterations = 0;
  int n_free = 0;
  int sum_held = 0;
  std::array<double, Nb_max> x_min{};  // the fractions of the minimum

  // The profile chi2_p(theta) = minimum over the fractions at theta, about
  // the fit's point theta_0 (where chi2_p = chi2_min).
  int n_par = 0;
  std::array<int, kCertMaxParameters> par{};          // CertificateParameter of each
  std::array<double, kCertMaxParameters> step{};      // finite-difference step
  std::array<double, kCertMaxParameters> gradient{};  // d chi2_p / d theta
  std::array<double, kCertMaxParameters * kCertMaxParameters> hessian{};     // row-major
  std::array<double, kCertMaxParameters * kCertMaxParameters> covariance{};  // 2 H^-1
  // Unmeasured: not felt by the profile within the largest step, curved the
  // wrong way, or an extinction let go to keep the rest definite.
  std::array<bool, kCertMaxParameters> flat{};
  bool definite = false;  // the Hessian of the parameters that are not flat is positive definite
  std::array<double, kCertMaxParameters> sigma{};         // sqrt(covariance_kk): delta chi2 = 1; inf when flat
  std::array<double, kCertMaxParameters> sigma_scaled{};  // times sqrt(chi2_red)
  int dof = 0;
  double chi2_red = 0.0;          // chi2_min / dof
  double delta_chi2_joint = 0.0;  // g' H^-1 g / 2: what a Newton step in theta would still gain
  double chi2_profile_lowest = 0.0;  // lowest chi2_p met at the difference points
  int profile_evaluations = 0;
  int broadenings = 0;
};

// Working storage, kept in the results' scratch.
struct CertificateScratch {
  Certificate cert;
  std::array<float, Nb_max> AV_base{};
  // Where the profile's solves start: the elements with light at the
  // fit's point and those nearest to entering there.
  std::array<int, Nb_max> start{};
  int n_start = 0;
  float v0_broadened = 0.0f, vd_broadened = 0.0f;
  bool broadened = false;
};

// Computes the certificate of the fit (x, AV, YAV, v0, vd) into
// scratch.cert. kinematics_fixed: the base in f_base / f_obase is broadened
// once and for all (FXK, or PDF after its freeze-in), v0 and vd are not
// profiled; otherwise f_obase holds the unbroadened base, which is
// broadened as needed, and f_base is handed back equal to f_obase.
const Certificate& compute_certificate(FitState& st, CertificateScratch& scratch, std::string_view mode,
                                       bool kinematics_fixed, const float* x, float AV, float YAV, float v0,
                                       float vd);

// The certificate file's text (documented in the user guide).
void write_certificate(std::ostream& out, const Certificate& c, std::string_view result_name);

// The certificate's name beside an output file opened as `output_name`.
std::string certificate_name(std::string_view output_name);

}  // namespace korvendal
