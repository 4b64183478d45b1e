/*
 * Fits one galaxy from tables the caller holds and gathers what the stages write in string
 * streams, so the texts come back in the returned struct. The caller's state and galaxy record can
 * serve one fit after another, so each call first resets them, then loads spectrum, base and
 * masks, and only then prepares the input and enters the pipeline. A galaxy given up on the way
 * returns normally with kAborted and its abort text, while any other exception reaches the caller.
 * A separate entry loads just a base into a state's tables.
 */
#include "run/memory_fit.h"

#include <sstream>

#include "core/console.h"
#include "core/errors.h"
#include "input/abort_file.h"
#include "input/masks.h"
#include "input/observed_spectrum.h"
#include "input/prepared_input.h"
#include "input/spectral_input.h"
#include "input/stored_base.h"
#include "results/results_scratch.h"
#include "run/clock.h"
#include "run/driver_console.h"
#include "run/fit_startup.h"
#include "run/galaxy_input_settings.h"
#include "run/pipeline.h"
#include "sampler/sampler_scratch.h"
#include "textio/format.h"
#include "textio/text.h"

namespace korvendal {

namespace {

// The names of the row as the grid reader keeps them.
GridRow padded_row(const GridRow& r) {
  GridRow p = r;
  for (std::string* name : {&p.arq_obs, &p.arq_config, &p.arq_base, &p.arq_masks, &p.arq_out}) {
    *name = fixed_text(*name, kPathLength);
  }
  p.red_law_option = fixed_text(r.red_law_option, kRedLawLength);
  return p;
}

}  // namespace

MemoryFitOutput fit_in_memory(FitState& st, GalaxyFit& g, const MemoryGalaxy& m) {
  MemoryFitOutput out;
  GridHeader run = m.run;
  // Runs before anything is changed, so a refused header leaves `st` and `g` as they were.
  check_grid_header(run);
  const int seed = first_galaxy_seed(run.idum);

  const ClockReading start = read_clocks();
  g.begin(start, seed, run);
  st.reset_for_galaxy(run.fscale_chi2);
  // The generator starts afresh: nothing of an earlier fit made with this
  // state may reach this one.
  st.sampler_scratch->random = RandomState{};
  st.stored_base->enabled = false;

  g.row = padded_row(m.row);
  g.config = m.config;
  // What the reader checks and settles as it reads the file.
  check_l_norm(g.config);
  // Any switch other than 1 or 2 drops the index the caller gave: with i_FitPowerLaw = 0 an index
  // of -0.5 becomes kNoPowerLawIndex. Only the copy in `g` changes, not `m.config`.
  if (g.config.i_FitPowerLaw != 1 && g.config.i_FitPowerLaw != 2) g.config.alpha_PowerLaw = kNoPowerLawIndex;
  const Config& cfg = g.config;
  if (cfg.i_verbose_main > 0) write_opening_lines(console(), g.row);
  check_config_options(cfg);
  store_config_settings(st, cfg);

  InputSettings input = galaxy_input_settings(run, g.row, cfg);
  // `input` points into the local `out`, so it must not be kept beyond this call.
  input.abort_text = &out.abort;
  reset_input_tables(st);
  take_observed_spectrum(st, input, m.n, m.l, m.f, m.err, m.flag, g.llow_SN, g.lupp_SN);
  take_base(st, input, m.base);
  take_masks(st, input, m.N_masks, m.llow_mask, m.lupp_mask, m.mask_weight);
  if (cfg.i_verbose_main > 0) write_summary_lines(console(), run, g.row, cfg);

  if (prepare_spectral_input(st, input, g.llow_SN, g.lupp_SN) == PreparedSpectra::kAbandoned) {
    out.end = GalaxyEnd::kAborted;
    return out;
  }
  g.Nl_eff = st.prepared_input->Nl_eff;
  g.NOl_eff = st.prepared_input->NOl_eff;
  const FreeParameters free =
      free_parameters(cfg, st.base.N_base, st.yav_stuff.N_YAV_components, run.fit_mode);
  // The comparison is strict: 30 effective pixels for 30 free parameters go on, 29 abandon the
  // galaxy.
  if (g.Nl_eff < free.count()) {
    abandon_galaxy(input, too_few_pixels_reason(g.Nl_eff, free));
    out.end = GalaxyEnd::kAborted;
    return out;
  }
  std::ostringstream result;
  std::ostringstream steps;
  std::ostringstream certificate;
  // These streams die with this call but `g` outlives it, so every way out of the try block sets
  // the three pointers back to null. A new exit must do the same.
  g.result_out = &result;
  g.steps_out = &steps;
  g.certificate_out = &certificate;
  try {
    g.stage = "start-up";
    fit_startup(st, g, run.fit_mode);
    require_data_dependent_start(st, g);
    run_fit_pipeline(st, g, run);
  } catch (const GalaxyAbandoned& e) {
    g.result_out = nullptr;
    g.steps_out = nullptr;
    g.certificate_out = nullptr;
    static constexpr Format kValue("(a,a,a,1p,e12.3,a,a)");
    static constexpr Format kWhy("(a,a)");
    // The stage named here is the last one the pipeline stored in g.stage before the throw.
    abandon_galaxy(input, render(kValue, "## ATT: ", e.name(), " = ", e.value(), " in stage ", g.stage) +
                              render(kWhy, "## ", e.what()));
    out.end = GalaxyEnd::kAborted;
    return out;
  } catch (...) {
    g.result_out = nullptr;
    g.steps_out = nullptr;
    g.certificate_out = nullptr;
    throw;
  }
  g.result_out = nullptr;
  g.steps_out = nullptr;
  g.certificate_out = nullptr;
  out.result = std::move(result).str();
  out.steps = std::move(steps).str();
  out.certificate = std::move(certificate).str();
  return out;
}

void read_base_tables(FitState& st, const std::string& arq_base, const std::string& dir_base) {
  // Only the base file and its directory are set; the other settings keep their defaults.
  InputSettings s;
  s.arq_base = arq_base;
  s.dir_base = dir_base;
  st.stored_base->enabled = false;
  st.stored_base->valid = false;
  reset_input_tables(st);
  read_base(st, s);
}

std::size_t fit_state_bytes() {
  // Counts the objects themselves; heap memory owned by their members, such as long strings, is
  // not included.
  return sizeof(FitState) + sizeof(PreparedInput) + sizeof(StoredBase) + sizeof(SamplerScratch) +
         sizeof(ResultsScratch) + sizeof(GalaxyFit);
}

}  // namespace korvendal
