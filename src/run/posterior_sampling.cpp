#include "run/posterior_sampling.h"

#include <algorithm>
#include <iostream>
#include <sstream>
#include <string>

#include "core/console.h"
#include "input/prepared_input.h"
#include "results/certificate.h"
#include "run/galaxy_results.h"
#include "results/pdf_output.h"
#include "results/results_scratch.h"
#include "run/grid.h"
#include "run/stage_banners.h"
#include "run/stage_fit.h"
#include "run/stage_schedules.h"
#include "textio/output_files.h"

namespace korvendal {

namespace {

PdfHeaderData pdf_header(const FitState& st, const GalaxyFit& g, const FitSchedule& s) {
  PdfHeaderData h;
  h.files = &g.row;
  h.N_base = st.base.N_base;
  h.N_chains = g.config.N_chains;
  h.N_sim = s.N_sim;
  h.N_FreezeIn = g.N_FreezeIn;
  h.Nmax_steps = s.Nmax_steps;
  return h;
}

}  // namespace

void freeze_sampler_settings(FitState& st, int N_par) {
  ZiruvTechnicalParameters& z = st.ziruv_technicalparameters;
  std::fill_n(z.i_HelpParMove2Average.begin(), N_par, 0);
  std::fill_n(z.prob_HelpParMove2Average.begin(), N_par, 0.0f);
  z.i_MoveWorstPar = 0;
  z.prob_MoveWorstPar = 0.0f;
  z.i_AdaptEpsAV = 0;
  z.i_RescaleEps = 0;
  z.i_AdaptAlpha = 0;
  z.alpha_base = 1.0f;
  z.i_MoveOneParOnly = 1;
  z.i_GR_Method = 0;
}

void run_posterior_sampling(FitState& st, GalaxyFit& g) {
  const Config& c = g.config;
  const bool verbose = c.i_verbose_main > 0;

  // The certificate of the burned-in best model, the point the sampling
  // starts from; it takes its name beside the step file just before the
  // step file takes its own.
  const std::string step_name = open_name(g.row.arq_out);
  std::ostringstream cert_text;
  write_certificate(cert_text, galaxy_certificate(st, g, "PDF"), step_name);

  freeze_sampler_settings(st, st.base.N_base + 3);
  g.IsKinFixed = 1;
  const FitSchedule freeze_in = freeze_in_schedule(c, g.N_sim);
  if (verbose)
    write_freeze_in_banner(console(), st.ziruv_technicalparameters.alpha, freeze_in,
                           st.ziruv_technicalparameters.i_GR_Method);
  StageOutcome freeze_in_outcome;
  g.stage = "freeze-in";
  run_stage_fit(st, g, freeze_in, freeze_in_outcome);

  g.N_FreezeIn = freeze_in_steps(freeze_in_outcome.N_steps_tot, c.N_chains);
  const FitSchedule sampling = pdf_sampling_schedule(freeze_in, g.N_FreezeIn);
  if (verbose) write_pdf_sampling_banner(console(), g.N_FreezeIn, sampling, g.row.arq_out);

  g.stage = "PDF sampling";
  // The step file is written under a temporary name and takes its own only
  // when complete: a run killed or stopped by a full disk leaves no step
  // file cut short that a later run would take for a finished one. Only the
  // chains of this stage write to it.
  StageOutcome sampling_outcome;
  if (g.steps_out != nullptr) {
    if (g.certificate_out != nullptr) *g.certificate_out << cert_text.str();
    write_pdf_header(*g.steps_out, pdf_header(st, g, sampling));
    StepFileWriter step_writer(st, *g.steps_out, st.prepared_input->Mstars.data());
    run_stage_fit(st, g, sampling, sampling_outcome, &step_writer);
    return;
  }
  ReplacingFile steps(step_name);
  write_pdf_header(steps.stream(), pdf_header(st, g, sampling));
  StepFileWriter step_writer(st, steps.stream(), st.prepared_input->Mstars.data());
  run_stage_fit(st, g, sampling, sampling_outcome, &step_writer);
  ReplacingFile cert_file(certificate_name(step_name));
  cert_file.stream() << cert_text.str();
  cert_file.commit();
  steps.commit();
}

}  // namespace korvendal
