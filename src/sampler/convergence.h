// Convergence test of the sampler's chains: compares the spread of the chain
// averages with the mean spread within the chains, parameter by parameter.
#pragma once

#include "sampler/chain_table.h"

namespace korvendal {

// For the parameters 0..N_par_GR-1, R_j[k] is the variance ratio
// V/W (not its square root, and with no correction for the number of
// chains), where W is the mean within-chain variance and V mixes W with the
// variance of the chain averages cpar_ave(k, ic) over N_chains chains of
// N_steps steps each. A parameter with no spread in any chain (W <= 0) gets
// a ratio far above any threshold. R_mean is the mean ratio; the soft
// verdict is 1 unless R_mean exceeds R_Threshold, the hard one 1 unless some
// ratio does, so a ratio that is not a number fails neither. Entries of R_j
// from N_par_GR on are left as they are.
void calc_gr_r(int N_steps, int N_chains, int N_par_GR, const ChainTable& cpar_ave,
               const ChainTable& cpar_var, float R_Threshold, float* R_j, float& R_mean,
               int& IsConvergedSoft, int& IsConvergedHard);

}  // namespace korvendal
