// Working storage of the results: masses, single-element fits, the step
// writer and the result file. Made once for the run (see make_run_state) and
// held by the fit state; sizes are those of the limits.
#pragma once

#include <array>
#include <string>

#include "core/limits.h"
#include "model/fit_state.h"
#include "results/certificate.h"
#include "textio/format.h"

namespace korvendal {

struct ResultsScratch {
  // Single-element fits: a block of elements broadened to the final
  // kinematics (element k of the block at k Nl_max), and the extinction
  // factor of each weighted pixel at the AV being tried.
  std::array<float, kBroadeningBlock * Nl_max> ssp_broadened;
  std::array<float, Nl_max> ssp_extinction{};

  // Step writer.
  std::array<float, Nb_max> step_x{};
  std::array<float, Nb_max> step_AV_base{};
  std::array<float, Nb_max> step_Mcor{};
  std::string step_line;  // the line buffer, reused from step to step

  // Result file: the best model, then the average solution and the chains.
  std::array<float, Nl_max> f_syn{};
  std::array<float, Nb_max> x{};
  std::array<float, Nb_max> AV_base{};
  std::array<float, Nb_max> Mini_j{};
  std::array<float, Nb_max> Mcor_j{};
  std::array<float, Nb_max> SSP_chi2r{};  // single-element chi2 / Nl_eff
  // Solution s = 0 is the average, s = ic + 1 chain ic; element fastest.
  std::array<float, Nb_max*(Nchains_max + 1)> solution_Mcor_j{};
  std::array<float, Nchains_max + 1> solution_AV{};
  std::array<float, Nchains_max + 1> solution_chi2r{};
  std::array<float, Nchains_max + 1> solution_Mcor_tot{};
  std::array<float, Nb_max> solution_Mini_j{};  // computed along, not reported
  // One row of per-solution values: a label, the best model, the average and
  // every chain.
  std::array<FormatItem, Nchains_max + 3> row_items{};

  // The fit's certificate.
  CertificateScratch certificate;
};

}  // namespace korvendal
