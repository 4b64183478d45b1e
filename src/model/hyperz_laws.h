// The five reddening laws of the hyperz set: 1 Milky Way table, 2 Milky Way
// with an ultraviolet curve, 3 LMC, 4 SMC, 5 starburst with extrapolations.
// Each gives an attenuation in magnitudes for a V-band extinction AV,
// clamped to at least 0.
#pragma once

namespace korvendal {

// Reddens (mode 1) or de-reddens (mode 2) N fluxes with law `law` (1..5)
// and extinction AV: f_out = f_in * 10^(-+0.4 A). Any other mode, or a law
// outside 1..5, leaves f_out untouched (the latter with a message).
void hyperz_red_spec(const float* lambda, const float* f_in, float AV, float* f_out, int mode, int N,
                     int law);

// q(lambda) = A(lambda)/A(V) of law `law`, by attenuating a unit flux with
// AV = 1 and taking the magnitudes back.
float hyperz_redlaw(float lambda, int law);

// The ultraviolet curve E(lambda-V)/E(B-V) of laws 2 and 3: a linear term,
// a Drude-like bump at x0 of width gamma and a far-ultraviolet rise above
// x = 5.9 per micron.
void red(float lambda, float x0, float gamma, float c1, float c2, float c3, float c4, float& E);

}  // namespace korvendal
