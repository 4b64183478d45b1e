// Resampling of a spectrum onto another wavelength grid.
#pragma once

namespace korvendal {

// Resamples the function given at the N_in increasing wavelengths l_in
// (values f_in) onto the N_out increasing wavelengths l_out, into f_out.
//
// General scheme (i_fast = 0, or whenever a fast scheme does not apply):
// every pixel is a bin reaching halfway to its neighbours (the end bins are
// mirrored), and each output value is the bin-length-weighted mean of the
// input bins it overlaps; uncovered parts count as zero.
//
// Fast schemes for libraries sampled once per Angstrom (l_out in steps of
// exactly 1): i_fast = 1 copies the input value at index L - 2974, i_fast = 2
// at index L - 3000 (counted from 1), L being the integer part of the output
// wavelength. A fast scheme whose input wavelength does not match stops the
// run (FatalStop).
void rebinspec(int i_fast, int N_in, const float* l_in, const float* f_in, int N_out,
               const float* l_out, float* f_out);

}  // namespace korvendal
