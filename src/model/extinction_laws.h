// The built-in extinction laws, each a curve q(lambda) = A(lambda)/A(V) of
// the wavelength in Angstrom, evaluated in float. Outside its range a law
// gives 0 (or its stated extrapolation); none of them fails on a wavelength.
#pragma once

#include <string>

namespace korvendal {

// Milky Way curve of three polynomial ranges in x = 10000/lambda, with the
// ratio of total to selective extinction R_V.
float cardelli_redlaw(float lambda, float R_V);

// Starburst curve (R_V = 4.05), 1200 to 22000 Angstrom.
float calzetti_redlaw(float lambda);

// Tabulated curves in x = 10000/lambda for the codes "GD1" (SMC bar),
// "GD2" (LMC2) and "GD3" (LMC average). Any other code stops the run.
float gordontab4_redlaw(float lambda, const std::string& code);

}  // namespace korvendal
