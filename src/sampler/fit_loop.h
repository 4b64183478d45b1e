// The fit loop: one fitting stage of a galaxy, an annealing schedule of
// sampler calls with rebroadening, extinction polishing, chain reseeding and
// kinematics refits between them.
#pragma once

#include <array>

#include "model/fit_state.h"
#include "sampler/chain_state.h"
#include "sampler/chain_table.h"
#include "sampler/step_sink.h"

namespace korvendal {

// The annealing schedule of one stage.
struct FitSchedule {
  int N_loops = 0;
  float Temp_ini = 0.0f, Temp_fin = 0.0f;
  float fini_eps = 0.0f, ffin_eps = 0.0f;
  float R_ini = 0.0f, R_fin = 0.0f;
  int N_sim = 0, Nmax_steps = 0;
  int i_Worst2Best = 0;
};

// Accepted range of the kinematics, km/s.
struct KinematicLimits {
  float v0_low = 0.0f, v0_upp = 0.0f;
  float vd_low = 0.0f, vd_upp = 0.0f;
};

// The best model of a stage and the kinematics it was fitted with.
struct BestModel {
  std::array<float, Nb_max> x{};  // population vector of the best point
  float AV = 0.0f, YAV = 0.0f;
  float v0 = 0.0f, vd = 0.0f;     // in: the base is broadened to them; out: refitted values
};

// What a stage reports besides the best model and the chains.
struct StageOutcome {
  int N_steps_tot = 0;   // steps of all chains over all loops
  float eff_fit = 0.0f;  // accepted steps / N_steps_tot
  int IsBurnInOver = 0;  // convergence verdict of the last sampler call
};

void fit_devuduz(FitState& st, int i_verbose, int& idum, const FitSchedule& schedule,
                 const KinematicLimits& limits, BestModel& best, StageOutcome& outcome,
                 int Nl_eff, int i_LogAgeZMass, int N_par, ChainState& chains, int N_chains,
                 int IsKinFixed, StepSink* steps = nullptr);

}  // namespace korvendal
