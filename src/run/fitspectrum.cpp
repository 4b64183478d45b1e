#include "run/fitspectrum.h"

#include <iostream>

#include "core/console.h"
#include "core/errors.h"
#include "input/abort_file.h"
#include "input/prepared_input.h"
#include "input/spectral_input.h"
#include "results/certificate.h"
#include "run/clock.h"
#include "run/config.h"
#include "run/driver_console.h"
#include "run/fit_startup.h"
#include "run/galaxy_input_settings.h"
#include "run/output_exists.h"
#include "run/pipeline.h"
#include "sampler/sampler_scratch.h"
#include "textio/format.h"
#include "textio/output_files.h"

namespace korvendal {

namespace {

void check_output_name(const std::string& path) {
  switch (output_name_kind(path)) {
    case OutputName::kDirectory: throw InputError(path, 0, "the output name is a directory");
    case OutputName::kDanglingLink: throw InputError(path, 0, "the output name is a link to a file that does not exist");
    case OutputName::kAbsent:
    case OutputName::kFile: break;
  }
}

}  // namespace

GalaxyEnd fitspectrum(FitState& st, GalaxyFit& g, RecordReader& grid, int row_number, int idum,
                      GridHeader& run) {
  // 1. Start times: the ALL timing runs from here.
  const ClockReading start = read_clocks();

  // 2. Reset: nothing of the previous galaxy may leak into this one.
  g.begin(start, idum, run);
  st.reset_for_galaxy(run.fscale_chi2);
  // A Gaussian deviate left over from the previous galaxy would make this
  // galaxy's fit depend on the galaxies before it; its seed alone must
  // decide it, so that it can be fitted on its own with the same result.
  st.sampler_scratch->random.iset = 0;

  // 3. The galaxy's grid row.
  read_grid_row(grid, g.row, row_number);
  check_row_paths(grid, run, g.row, row_number);

  // 4. Configuration; an l_norm outside its window stops the run here,
  // before any line of the galaxy.
  read_config(g.row.arq_config, g.config);
  const Config& cfg = g.config;

  // 5. Opening lines.
  if (cfg.i_verbose_main > 0) write_opening_lines(console(), g.row);

  // 6. Option checks, then the settings the fit state takes from the file.
  check_config_options(cfg);
  store_config_settings(st, cfg);

  // 7. The file this galaxy writes: the result file under the result
  //    directory, or the step file of a posterior-sampling run under its
  //    own name. In skip mode an existing one ends the galaxy here, else
  //    the placeholder marks it until the fit replaces it; the placeholder
  //    goes when the galaxy ends any other way. Either way a folder that
  //    takes no file stops the run now rather than after the fit.
  //    The abort file goes under the row's name as given: its folder, too,
  //    must take a file before the fit, and neither name may be a folder
  //    or a link that leads nowhere (skip mode would take either for a
  //    finished galaxy, and no file can be written there). Temporary files
  //    that killed runs left under either name are removed.
  const std::string output_path =
      run.fit_mode == "PDF" ? open_name(g.row.arq_out) : open_name(make_path(run.dir_out, g.row.arq_out));
  const std::string abort_path = open_name(g.row.arq_out);
  check_output_name(output_path);
  remove_orphaned_temporaries(output_path);
  if (abort_path != output_path) {
    check_output_name(abort_path);
    check_folder_writable(abort_path);
    remove_orphaned_temporaries(abort_path);
  }
  Placeholder placeholder;
  if (cfg.i_SkipExistingOutfiles == 1) {
    if (output_exists_test(output_path, g.row.arq_out, placeholder)) return GalaxyEnd::kSkipped;
  } else {
    check_folder_writable(output_path);
  }
  // The galaxy is fitted: a certificate of an earlier fit goes now, so that
  // none stands beside this fit's result or abort file. This fit writes its
  // own just before its result.
  const std::string certificate_path = certificate_name(output_path);
  remove_orphaned_temporaries(certificate_path);
  remove_file(certificate_path);

  // 8-10. Observed spectrum, base file with the base spectra, masks file.
  //       Errors derived from the S/N window may widen it for the galaxy.
  const InputSettings input = galaxy_input_settings(run, g.row, cfg);
  read_spectral_input(st, input, g.llow_SN, g.lupp_SN);

  // 11. Summary of the galaxy's settings.
  if (cfg.i_verbose_main > 0) write_summary_lines(console(), run, g.row, cfg);

  // 12. Synthesis grid, resampling of spectrum and base, base-limits
  //     warning, pixel weights, built-in power law, normalisation, weights
  //     and S/N, extinction terms, filling st.obs and st.base. A galaxy
  //     whose normalisation flux is not positive ends here with its abort
  //     file.
  if (prepare_spectral_input(st, input, g.llow_SN, g.lupp_SN) == PreparedSpectra::kAbandoned) {
    return GalaxyEnd::kAborted;
  }
  g.Nl_eff = st.prepared_input->Nl_eff;
  g.NOl_eff = st.prepared_input->NOl_eff;
  // Fewer fitted pixels than free parameters leave the fit free to pass
  // through every pixel with any number of answers: none of them would be
  // the data's.
  const FreeParameters free =
      free_parameters(cfg, st.base.N_base, st.yav_stuff.N_YAV_components, run.fit_mode);
  if (g.Nl_eff < free.count()) {
    abandon_galaxy(g.row.arq_out, g.row.arq_obs, too_few_pixels_reason(g.Nl_eff, free));
    return GalaxyEnd::kAborted;
  }
  try {
    // 13. Fit start-up: kinematics, fixed-kinematics smoothing, limits,
    //     starting chains, sampler settings and the first fits' step numbers.
    g.stage = "start-up";
    fit_startup(st, g, run.fit_mode);
    require_data_dependent_start(st, g);

    // 14. The stages of the fit, from the first-fits banner to the result
    //     file (FIT, FXK) or the step file (PDF).
    run_fit_pipeline(st, g, run);
  } catch (const GalaxyAbandoned& e) {
    // The abort file takes the result's name; a step file begun under that
    // name was closed when the sampling was left, and is replaced.
    static constexpr Format kValue("(a,a,a,1p,e12.3,a,a)");
    static constexpr Format kWhy("(a,a)");
    remove_file(certificate_path);
    abandon_galaxy(g.row.arq_out, g.row.arq_obs,
                   render(kValue, "## ATT: ", e.name(), " = ", e.value(), " in stage ", g.stage) +
                       render(kWhy, "## ", e.what()));
    return GalaxyEnd::kAborted;
  }

  return GalaxyEnd::kDone;
}

}  // namespace korvendal
