/*
 * Restarts the chains from stored minima, rewriting positions, chain minima and the caller's
 * E_chain together so that each energy keeps describing its vector. Both modes share one helper,
 * which overwrites the chain with the highest minimum.
 */
#include "sampler/chain_reseeding.h"

#include <algorithm>
#include <cmath>

namespace korvendal {
namespace {

int worst_chain(const ChainState& c, int N_chains) {
  int worst = 0;
  for (int ic = 1; ic < N_chains; ++ic)
    if (c.CEne_min[ic] > c.CEne_min[worst]) worst = ic;
  return worst;
}

void move_worst_chain_to_best(ChainState& c, int N_par, int N_chains, float* E_chain) {
  // Picked before CEne_min is overwritten below, because the choice reads those energies.
  const int worst = worst_chain(c, N_chains);
  std::copy(c.Gpar_min.begin(), c.Gpar_min.begin() + N_par, c.chainpar.chain(worst));
  std::copy(c.Gpar_min.begin(), c.Gpar_min.begin() + N_par, c.cpar_min.chain(worst));
  c.CEne_min[worst] = c.GE_min;
  E_chain[worst] = c.GE_min;
}

}  // namespace

bool reseed_chains(ChainState& c, int N_par, int N_chains, int i_Worst2Best, float* E_chain) {
  if (N_chains < 1) return false;
  if (i_Worst2Best == 2) {
    move_worst_chain_to_best(c, N_par, N_chains, E_chain);
    return false;
  }
  if (i_Worst2Best != 1) return false;
  bool best_is_a_chain_minimum = false;
  for (int ic = 0; ic < N_chains; ++ic) {
    std::copy(c.cpar_min.chain(ic), c.cpar_min.chain(ic) + N_par, c.chainpar.chain(ic));
    E_chain[ic] = c.CEne_min[ic];
    // With GE_min at 2000 the tolerance is 2, so a chain minimum of 2001.5 counts as the global
    // best and 2003 does not.
    if (std::fabs(c.GE_min - c.CEne_min[ic]) <= 0.001f * c.GE_min) best_is_a_chain_minimum = true;
  }
  if (best_is_a_chain_minimum) return false;
  move_worst_chain_to_best(c, N_par, N_chains, E_chain);
  return true;
}

}  // namespace korvendal
