// The console messages of the chains, tagged "[Devuduz]": the convergence
// and non-convergence lines, the line written after every cycle, and the
// report written when a call ends.
#pragma once

#include "sampler/chain_call.h"

namespace korvendal {

void write_burn_in_over(const ChainCall& c);
void write_no_convergence(const ChainCall& c);

// After a cycle that does not end the call; a_bar is the shared step scale.
void write_cycle_line(const ChainCall& c, float a_bar);

// The report of a call's end: energies, acceptance, step sizes, convergence,
// per-parameter statistics of the chains and the chain minima.
void write_exit_report(ChainCall& c, float a_bar);

}  // namespace korvendal
