// The step file of a posterior-sampling run: a header, then one line per
// step of every chain with the light- and mass-weighted mean log age and
// metallicity, AV, the log of the current stellar mass and the log of the
// chi-square.
#pragma once

#include <ostream>
#include <string_view>

#include "core/galaxy_files.h"
#include "model/fit_state.h"
#include "sampler/step_sink.h"

namespace korvendal {

// Writes the line of one chain step to `out`: i_chain is the chain number
// counted from 1; par is the chain's parameter vector after the step, E its
// energy (half the chi-square); Mstars the surviving-mass fractions of the
// base elements. The built-in power law takes no part in the means or the
// mass. A stellar mass that is not a finite number (it overflowed) abandons
// the galaxy (GalaxyAbandoned) before the line.
void savestep(FitState& st, std::ostream& out, const float* Mstars, int i_chain, int N_par, const float* par,
              float E);

// The sink the sampling stage gives the chains: every step becomes a line
// of the step file.
class StepFileWriter final : public StepSink {
 public:
  StepFileWriter(FitState& st, std::ostream& out, const float* Mstars) : st_(st), out_(out), Mstars_(Mstars) {}
  void take_step(int i_chain, int N_par, const float* par, float E) override {
    savestep(st_, out_, Mstars_, i_chain, N_par, par, E);
  }

 private:
  FitState& st_;
  std::ostream& out_;
  const float* Mstars_;
};

// What the header of the step file shows.
struct PdfHeaderData {
  const GalaxyFiles* files = nullptr;  // arq_obs, arq_base, arq_config at 100 characters,
                                       // red_law_option at 3
  int N_base = 0;
  int N_chains = 0;
  int N_sim = 0;       // of the sampling stage
  int N_FreezeIn = 0;
  int Nmax_steps = 0;  // of the sampling stage
};

// The 15 header lines, every one starting with "#".
void write_pdf_header(std::ostream& out, const PdfHeaderData& h);

}  // namespace korvendal
