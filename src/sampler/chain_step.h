// The step rule of the chains: propose a move of one parameter, evaluate it,
// accept or reject it, and keep the running sums; and the close of a chain's
// cycle, which turns the sums into the chain's average and variance.
#pragma once

#include "sampler/chain_call.h"

namespace korvendal {

// A proposal that is to be evaluated: the moved parameter j (0-based) and the
// mode of its fast chi-square (1 when the extinctions are those of the
// current point, so the cached extinction factors still apply).
struct ChainMove {
  int j;
  int i_mode;
  bool moves_extinction;
};

// Draws proposals for chain ic until one is to be evaluated, and writes it
// into trial (the population rescaled when a fraction or fn moved). Null and
// unusable proposals are redrawn here; n_wasted counts the null ones of this
// cycle. The mirror toward the average applies only when `mirror_allowed`.
ChainMove propose_move(ChainCall& c, int ic, const float* cur, float* trial, int& n_wasted, bool mirror_allowed);

// Runs the N_sim steps of chain ic's cycle from its stored position and
// closes the cycle: the chain's acceptance, its new position, and its
// average and variance over all steps of the call.
void run_chain_cycle(ChainCall& c, int ic);

}  // namespace korvendal
