// Statistics of the values of a spectrum inside a wavelength window. The
// sums run in 32-bit float in index order: results feed the error estimate,
// the normalisation and the S/N report, which must be reproducible to the
// last bit.
#pragma once

namespace korvendal {

// Mean and standard deviation of f(i) over the pixels with
// l_low <= l(i) <= l_upp and w(i) > 0; both 0 with fewer than 2 such pixels.
void stats4sn(int N, const float* l, const float* f, const float* w, float l_low, float l_upp,
              float& ave, float& sig);

// Mean, standard deviation and median of f(i) over the pixels with
// l_low <= l(i) <= l_upp; all three 0 with fewer than 2 such pixels. `work`
// holds at least N floats; the median sorts the window's values there.
void stats_f(int N, const float* l, const float* f, float l_low, float l_upp, float& ave,
             float& sig, float& median, float* work);

}  // namespace korvendal
