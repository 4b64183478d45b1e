/*
 * Moves the fit state between the full base and a subset of it. The full records are first copied
 * to the scratch block; the reduced ones are then built from that copy, never from the live
 * records, and the same copy restores them after the refit. The list i_red2full links both
 * numberings: position p in a reduced array belongs to position i_red2full[p] in the full one, for
 * elements and for the three parameters behind them. Chains are carried in and back out through
 * this list.
 */
#include "sampler/reduced_problem.h"

#include <algorithm>
#include <cstddef>

#include "sampler/sampler_scratch.h"

namespace korvendal {

namespace {

// Offset just past the last fit-grid pixel of a base table.
std::ptrdiff_t base_extent(const FitState& st) {
  return static_cast<std::ptrdiff_t>(Nb_max) * st.obs.Nl_obs;
}

// Reading from the saved copy matters because the list need not be ascending. With kept elements 5
// and 0, slot 0 receives element 5 before element 0 is read, so compacting the live table in place
// would lose element 0.
void put_reduced_base(FitState& st, const ReducedBaseScratch& w, int N_base_Relevant) {
  const int Nl = st.obs.Nl_obs;
  int N_YAV_components = 0;
  for (int i = 0; i < N_base_Relevant; ++i) {
    const int j = w.i_red2full[i];
    for (int px = 0; px < Nl; ++px) {
      const float f = w.full_of_base[base_index(j, px)];
      st.obase.f_obase[base_index(i, px)] = f;
      st.base.f_base[base_index(i, px)] = f;
    }
    st.yav_stuff.YAV_flag[i] = w.YAV_flag[j];
    if (w.YAV_flag[j] != 0) ++N_YAV_components;
  }
  st.yav_stuff.N_YAV_components = N_YAV_components;
  st.base.N_base = N_base_Relevant;
}

// The loop runs over the three trailing parameters too, so i_red2full must already be completed
// with their full positions.
void put_reduced_parameter_settings(FitState& st, const ReducedBaseScratch& w, int N_par_reduced) {
  ZiruvTechnicalParameters& z = st.ziruv_technicalparameters;
  for (int p = 0; p < N_par_reduced; ++p) {
    const int j = w.i_red2full[p];
    st.parlimits.par_low[p] = w.par_low[j];
    st.parlimits.par_upp[p] = w.par_upp[j];
    z.i_HelpParMove2Average[p] = w.i_HelpParMove2Average[j];
    z.prob_HelpParMove2Average[p] = w.prob_HelpParMove2Average[j];
  }
}

// cpar_min and CEne_min are not carried over; the refit starts with them at zero, as clear_chains
// left them.
void restrict_chains(ChainState& reduced, const ChainState& full, const int* i_red2full,
                     int N_par_reduced, int N_chains) {
  for (int p = 0; p < N_par_reduced; ++p) {
    const int j = i_red2full[p];
    for (int ic = 0; ic < N_chains; ++ic) reduced.chainpar(p, ic) = full.chainpar(j, ic);
    reduced.Gpar_min[p] = full.Gpar_min[j];
    reduced.Gpar_ave[p] = full.Gpar_ave[j];
  }
}

// GE_min is left untouched here; the caller of the refit sets it.
void clear_chains(ChainState& c) {
  c.chainpar.fill(0.0f);
  c.cpar_min.fill(0.0f);
  c.CEne_min.fill(0.0f);
  c.Gpar_min.fill(0.0f);
  c.Gpar_ave.fill(0.0f);
}

}  // namespace

void save_full_problem(FitState& st, int N_par) {
  ReducedBaseScratch& w = st.sampler_scratch->reduced_base;
  // The copy is taken from f_obase rather than f_base, as the unbroadened table can later refill
  // both.
  const auto from = st.obase.f_obase.begin();
  std::copy(from, from + base_extent(st), w.full_of_base.begin());
  w.YAV_flag = st.yav_stuff.YAV_flag;
  w.N_YAV_components = st.yav_stuff.N_YAV_components;
  w.N_base = st.base.N_base;
  const ZiruvTechnicalParameters& z = st.ziruv_technicalparameters;
  std::copy_n(st.parlimits.par_low.begin(), N_par, w.par_low.begin());
  std::copy_n(st.parlimits.par_upp.begin(), N_par, w.par_upp.begin());
  std::copy_n(z.i_HelpParMove2Average.begin(), N_par, w.i_HelpParMove2Average.begin());
  std::copy_n(z.prob_HelpParMove2Average.begin(), N_par, w.prob_HelpParMove2Average.begin());
  w.N_par = N_par;
}

// The caller's chains must be a different object from the scratch block's reduced chains, which
// are cleared before the full ones are read.
void enter_reduced_problem(FitState& st, int N_base_Relevant, int N_par, ChainState& chains,
                           int N_chains, BestModel& best) {
  ReducedBaseScratch& w = st.sampler_scratch->reduced_base;
  ChainState& reduced = w.reduced;
  const int N_par_reduced = N_base_Relevant + 3;

  clear_chains(reduced);
  // With N_par = 48 and 21 kept elements, entries 21, 22 and 23 become 45, 46 and 47. This has to
  // precede the parameter settings and the chain restriction, both of which index through these
  // entries.
  for (int k = 0; k < 3; ++k) w.i_red2full[N_base_Relevant + k] = N_par - 3 + k;

  put_reduced_base(st, w, N_base_Relevant);
  put_reduced_parameter_settings(st, w, N_par_reduced);

  restrict_chains(reduced, chains, w.i_red2full.data(), N_par_reduced, N_chains);
  for (int ic = 0; ic < N_chains; ++ic) rescale_kept_light(reduced.chainpar.chain(ic), N_base_Relevant);
  rescale_kept_light(reduced.Gpar_min.data(), N_base_Relevant);
  rescale_kept_light(reduced.Gpar_ave.data(), N_base_Relevant);

  // The caller's x serves as the reduced population vector of the refit; it
  // is cleared first so that nothing of the full vector is left beyond it.
  best.x.fill(0.0f);
  std::copy_n(reduced.Gpar_min.begin(), N_base_Relevant, best.x.begin());
  best.AV = reduced.Gpar_min[N_base_Relevant];
  best.YAV = reduced.Gpar_min[N_base_Relevant + 1];

  // Clearing is possible only now that the kept values have been copied; it is what leaves dropped
  // elements at 0 after the refit's results are mapped back.
  chains.Gpar_min.fill(0.0f);
  chains.Gpar_ave.fill(0.0f);
  chains.chainpar.fill(0.0f);
}

void restore_full_problem(FitState& st) {
  const ReducedBaseScratch& w = st.sampler_scratch->reduced_base;
  const auto from = w.full_of_base.begin();
  const auto to = from + base_extent(st);
  std::copy(from, to, st.obase.f_obase.begin());
  std::copy(from, to, st.base.f_base.begin());
  st.yav_stuff.YAV_flag = w.YAV_flag;
  st.yav_stuff.N_YAV_components = w.N_YAV_components;
  st.base.N_base = w.N_base;
  ZiruvTechnicalParameters& z = st.ziruv_technicalparameters;
  // The parameter count comes from the save, so exactly the entries that were stored are put back.
  const int N_par = w.N_par;
  std::copy_n(w.par_low.begin(), N_par, st.parlimits.par_low.begin());
  std::copy_n(w.par_upp.begin(), N_par, st.parlimits.par_upp.begin());
  std::copy_n(w.i_HelpParMove2Average.begin(), N_par, z.i_HelpParMove2Average.begin());
  std::copy_n(w.prob_HelpParMove2Average.begin(), N_par, z.prob_HelpParMove2Average.begin());
}

// Only the scratch block and the caller's arrays are used, so this works after the full problem
// has been restored, as long as i_red2full is unchanged since entry.
void map_back_to_full(FitState& st, int N_base_Relevant, ChainState& chains, int N_chains) {
  const ReducedBaseScratch& w = st.sampler_scratch->reduced_base;
  const ChainState& reduced = w.reduced;
  for (int p = 0; p < N_base_Relevant + 3; ++p) {
    const int j = w.i_red2full[p];
    for (int ic = 0; ic < N_chains; ++ic) {
      chains.chainpar(j, ic) = reduced.chainpar(p, ic);
      chains.cpar_min(j, ic) = reduced.cpar_min(p, ic);
    }
    chains.Gpar_min[j] = reduced.Gpar_min[p];
    chains.Gpar_ave[j] = reduced.Gpar_ave[p];
  }
  // Energies belong to chains, not parameters, so they are copied straight across without the
  // index list.
  std::copy_n(reduced.CEne_min.begin(), N_chains, chains.CEne_min.begin());
}

void rescale_kept_light(float* par, int N_base_Relevant) {
  const float fn = par[N_base_Relevant + 2];
  if (fn == 0.0f) return;
  float t = 0.0f;
  for (int k = 0; k < N_base_Relevant; ++k) t += par[k];
  for (int k = 0; k < N_base_Relevant; ++k) par[k] = (t * par[k]) / fn;
}

}  // namespace korvendal
