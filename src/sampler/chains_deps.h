// Temporary declarations of the routines the chains call, until their own
// headers are on this branch. Delete once they land.
#pragma once

#include "model/chi2.h"
#include "model/fast_chi2.h"
#include "model/fit_state.h"
#include "results/pdf_output.h"
#include "sampler/convergence.h"
#include "sampler/random.h"

namespace korvendal {

void avevar(const float* data, int n, float& ave, float& var);

}  // namespace korvendal
