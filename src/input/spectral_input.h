// The spectral input of one galaxy from its files to the filled obs and
// base records: the two calls the per-galaxy driver makes.
#pragma once

#include "input/input_settings.h"
#include "model/fit_state.h"

namespace korvendal {

// How the preparation of a galaxy ended, short of a stop of the whole run.
enum class PreparedSpectra {
  kReady,      // records filled, the fit can start
  kAbandoned,  // normalisation flux not a normal positive number, no pixel
               // with positive weight, or a weight whose square is not a
               // normal float: abort file written, galaxy ends
};

// Clears the input tables of st.prepared_input for a new galaxy (component
// names become "none").
void reset_input_tables(FitState& st);

// Reads the observed spectrum, the base and the masks, in that order, after
// clearing the input tables. llow_SN and lupp_SN are the galaxy's copy of
// the run's S/N window: the derived errors may widen it for this galaxy.
void read_spectral_input(FitState& st, const InputSettings& s, float& llow_SN, float& lupp_SN);

// Builds the synthesis grid and resamples spectrum and base; warns about the
// base limits; weights the pixels; adds the built-in power law; normalises
// (may abandon the galaxy); derives the chi-square weights (abandons the
// galaxy when no pixel has a positive weight), censors them (abandons the
// galaxy when a weight's square is not a normal float) and
// measures S/N (may widen the galaxy's S/N window); computes the extinction
// terms (R_V = 3.1) and fills st.obs and st.base.
PreparedSpectra prepare_spectral_input(FitState& st, const InputSettings& s, float& llow_SN,
                                       float& lupp_SN);

// Copies the prepared spectrum and base into the obs and base records.
void fill_obs_and_base_records(FitState& st);

}  // namespace korvendal
