// The per-galaxy driver's own state: the galaxy's grid row and
// configuration, its seed, the chain state and best solution that flow from
// one fitting stage to the next, the counters and flags reported in the
// result file, and the timing record. One instance serves the whole run
// (allocated once, reset at the start of every galaxy).
#pragma once

#include <array>
#include <ostream>

#include "core/limits.h"
#include "results/result_file.h"
#include "results/ssp_fits.h"
#include "run/clock.h"
#include "run/config.h"
#include "run/grid.h"
#include "sampler/fit_loop.h"

namespace korvendal {

// Starting values that stay in the result file when no fit replaces them.
inline constexpr float kUnfittedLightFraction = -0.99f;
inline constexpr float kUnfittedExtinction = -99.0f;

struct GalaxyFit {
  // Inputs of the galaxy.
  GridRow row;
  Config config;
  int idum_orig = 0;  // the seed handed in, reported in the result file
  int idum = 0;       // the copy every random draw of the galaxy advances
  ClockReading start;  // readings taken when the galaxy starts
  // The galaxy's S/N window: the run's, widened for this galaxy alone when
  // it holds no usable pixel, so that no galaxy's result depends on the
  // galaxies before it.
  float llow_SN = 0.0f;
  float lupp_SN = 0.0f;

  // Best solution: x_min, AV_min, YAV_min, v0_min, vd_min. The kinematics
  // start as the row's v0_ini, vd_ini and follow every fit free to move them.
  BestModel best;

  // Chains and best points handed from one fit to the next: chainpar,
  // cpar_min, CEne_min, Gpar_min, GE_min, Gpar_ave.
  ChainState chains;

  // The copies the reduced-base refit works on (ex0schainpar, ex0scpar_min,
  // CEne_min_EX0s, Gpar_min_EX0s, GE_min_EX0s, Gpar_ave_EX0s), so that
  // `chains` keeps what the last full-base fit left.
  ChainState chains_EX0s;
  std::array<float, Nb_max> x_start_EX0s{};

  // Settings of the first fits derived at start-up.
  int N_sim = 0;
  int Nmax_steps = 0;
  int IsKinFixed = 0;

  // Counters and flags of the result file.
  int Nl_eff = 0;
  int NOl_eff = 0;
  int Ntot_cliped = 0;
  int Nglobal_steps = 0;
  int i_Clip_Bug_FLAG = 0;
  int i_Burn_In_FLAG = 0;
  int NEX0s_base = 0;
  float v0_before_EX0s = 0.0f;
  float vd_before_EX0s = 0.0f;
  int N_FreezeIn = 0;

  // Fast fit: g.best is the point the last polish returned (no stage has
  // run since).
  bool fast_fit_polished = false;

  // The stage now running, as its abort file names it ("FF (first fits)").
  const char* stage = "";

  ResultTimings timing;  // the record the result file shows, filled stage by stage

  // Single-element fits of every base element, for the result file.
  SspStatistics ssp;

  // Working arrays of the driver: the best model of the first fits (the
  // clipping compares against it) with its per-element extinction.
  std::array<float, Nl_max> f_syn{};
  std::array<float, Nb_max> AV_base{};

  // Where the galaxy's output goes: the files its grid row names, unless a
  // caller that keeps the output in memory sets these (they survive reset).
  std::ostream* result_out = nullptr;  // the result file's text (FIT, FXK)
  std::ostream* certificate_out = nullptr;  // with result_out or steps_out: the certificate's text
  std::ostream* steps_out = nullptr;   // the step file's text (PDF)

  // Clears everything a galaxy fills, keeping the storage.
  void reset();
  // A new galaxy: reset, then the readings taken at its start, its seed and
  // the run's S/N window.
  void begin(const ClockReading& start_readings, int seed, const GridHeader& run);
};

}  // namespace korvendal
