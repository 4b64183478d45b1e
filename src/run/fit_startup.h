// Preparation of a galaxy's fit once its spectra and base are in the fit
// state: the starting kinematics, the once-for-all broadening of a
// fixed-kinematics fit, the box limits of the parameter vector, the starting
// chains, the sampler settings and the step numbers of the first fits.
#pragma once

#include <string>
#include <string_view>

#include "model/fit_state.h"
#include "run/config.h"
#include "run/galaxy_fit.h"
#include "sampler/chain_table.h"
#include "sampler/random.h"

namespace korvendal {

// Interval from which the random chains draw their starting value of one
// parameter.
struct StartRange {
  float from = 0.0f;
  float to = 0.0f;
};

struct StartingRanges {
  StartRange fn;
  StartRange AV;
  StartRange YAV;
};

// The whole start-up, in its fixed order. Draws from g.idum (chains 2 and
// up only) and fills g.best's kinematics, g.IsKinFixed, g.chains.chainpar,
// g.N_sim and g.Nmax_steps, and the limits and sampler settings of `st`.
void fit_startup(FitState& st, GalaxyFit& g, std::string_view fit_mode);

// f_base and f_obase of every element become f_base broadened to (v0, vd),
// input and output on the fit grid.
void broaden_base_once(FitState& st, float v0, float vd);

// Writes the warning when the starting kinematics lie outside their limits;
// the fit goes on with them.
void warn_starting_kinematics(const Config& c, float v0, float vd);

// par_low, par_upp of the N_base + 3 parameters.
void set_box_limits(FitState& st, const Config& c);

// The ranges of the random starting chains: fn near 1, AV and YAV not
// negative, YAV at most 1 (and nothing at all without YAV components).
StartingRanges starting_ranges(const Config& c, int N_YAV_components);

// Chain 1 at the flat population vector, no extinction, fn = 1; chains 2 to
// N_chains drawn in order, each as fn, population vector (scaled by fn), AV,
// YAV. N_chains is 1 to 1000 (the configuration's option checks). Draws
// from `random` with the seed variable `idum`.
void place_starting_chains(int N_base, int N_chains, float xmax_PopVector, const StartingRanges& ranges,
                           RandomState& random, int& idum, ChainTable& chainpar);

// Per-parameter help-move switch and probability: the population setting
// for the light fractions and fn, the extinction setting for AV and YAV (off
// for YAV without YAV components).
void set_help_moves(FitState& st, const Config& c);

// Leading parameters the convergence test looks at: up to YAV when some
// element has extra extinction, else up to AV.
int convergence_parameter_count(int N_base, int N_YAV_components);

// The parameters a fit sets from the data: every light fraction (the
// built-in power law's included), AV and YAV when their limits let them
// move (YAV only with some element flagged for it), and v0 and vd unless
// the mode holds the kinematics fixed. fn is not one of them: the light
// fractions already carry their sum.
struct FreeParameters {
  int elements = 0;
  bool AV = false;
  bool YAV = false;
  bool kinematics = false;
  int count() const { return elements + (AV ? 1 : 0) + (YAV ? 1 : 0) + (kinematics ? 2 : 0); }
};
FreeParameters free_parameters(const Config& c, int N_base, int N_YAV_components, std::string_view fit_mode);

// The abort reason of a galaxy with fewer fitted pixels than free
// parameters, whose fit could not be determined by its data: two lines
// holding Nl_eff, the count and what it is made of.
std::string too_few_pixels_reason(int Nl_eff, const FreeParameters& free);

// The chi-square of chain 1 at its start (the flat population vector, no
// extinction, the starting kinematics). When it is 0 although pixels are
// fitted, the weighted residuals underflow: every model would have the
// same chi-square 0 and the fit would report its starting point.
// Abandons the galaxy then (GalaxyAbandoned).
void require_data_dependent_start(FitState& st, GalaxyFit& g);

// Largest step number of a stage (steps per cycle or step limit per chain).
inline constexpr int kStageStepsMax = 100000000;

// N_par x factor in float, truncated toward zero. A product below `lowest`
// or above kStageStepsMax (or not a number) stops the run naming
// `factor_name`: a stage without steps would never end, an oversized one
// would run for weeks. The reduced-base refit that scales its step numbers
// raises them to its own floor, so 0 serves it (lowest = 0).
int stage_step_count(int N_par, float factor, std::string_view factor_name, int lowest = 1);

// Whether the reduced-base refit scales the step numbers read for it; its
// step factors may then be 0.
bool reduced_base_scales_steps(const Config& c);

// Whether a galaxy fitted in `fit_mode` runs the reduced-base refit.
bool runs_reduced_base_refit(const Config& c, std::string_view fit_mode);

}  // namespace korvendal
