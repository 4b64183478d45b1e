// The extinction term of every fit-grid pixel: red_term(i) = -0.4 (q(l_i) -
// q_norm), with q = A(lambda)/A(V) of the galaxy's law and q_norm its value
// at the normalisation wavelength. Normalising at l_norm keeps the light
// fractions, which are fractions of the flux at l_norm, free of the
// extinction there.
#pragma once

#include <string>

#include "model/extinction_law_file.h"

namespace korvendal {

// red_law_option: "CCM" (with R_V), "CAL", "HZ1".."HZ5", "GD1".."GD3", or
// any other three characters naming the table file "ExtinctionLaw.<code>"
// in the working directory. A pixel whose wavelength equals l_norm gets
// exactly 0. A table file is checked against the extinctions `AV` the fit
// can reach (see red_term_from_law_file); the built-in laws need no check.
void calc_red_term(const std::string& red_law_option, float l_norm, float R_V, int N, const float* l,
                   float* red_term, float& q_norm, const ExtinctionRange& AV = {});

}  // namespace korvendal
