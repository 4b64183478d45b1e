// The figures the result file shows that the fit does not leave ready: the
// best model's chi-square, deviation, masses and spectrum, and the same for
// the chain average and each chain. The writer only prints them.
#pragma once

#include "model/fit_state.h"
#include "results/result_file.h"

namespace korvendal {

// Figures of the best model; its spectrum, extinctions and mass fractions
// go to the results scratch block.
struct BestModelFigures {
  float chi2r = 0.0f;  // chi2 / Nl_eff
  float adev = 0.0f;   // percent
  float sum_x = 0.0f;  // percent
  float Flux_tot = 0.0f;
  float Mini_tot = 0.0f;
  float Mcor_tot = 0.0f;
  float chi2_tot = 0.0f;  // chi2r x Nl_eff
  int Nl_fit_range = 0;   // pixels of the spectrum inside [l_ini, l_fin]
};

// Whether pixel i of the spectrum lies in the fit range [l_ini, l_fin]: the
// cushion pixels outside it are not part of the fit, nor of the file.
inline bool in_fit_range(const ObsRecord& obs, const ResultFileData& d, int i) {
  return d.l_ini <= obs.l_obs[i] && obs.l_obs[i] <= d.l_fin;
}

// The best model's figures, and in the results scratch block its spectrum,
// extinctions and mass fractions and, for the chain average (solution 0)
// and each chain ic (solution ic + 1), AV, chi2/Nl_eff and the current
// masses; and each element's single-element chi2/Nl_eff. A value bound for the file (or its console summary) that is not
// a finite number abandons the galaxy (GalaxyAbandoned), before anything is
// written.
BestModelFigures compute_result_figures(FitState& st, const ResultFileData& d);

}  // namespace korvendal
