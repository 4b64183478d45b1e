// Gaussian line-of-sight velocity broadening of a spectrum.
#pragma once

#include <cstddef>

#include "model/fit_state.h"

namespace korvendal {

// Broadens and shifts (l_in, f_in) by a Gaussian velocity distribution of
// mean v0 and dispersion |vd| (km/s) sampled at n_gauss points over +-6
// dispersions, and writes the result at the wavelengths l_out into f_out.
// l_in must be increasing and equally spaced (the step is taken from its
// first two points); outside l_in the end values are repeated. The kernel
// weights are a Riemann sum and are not renormalised. f_out must not overlap
// f_in or l_out. Stops the run when n_gauss <= 4.
void gausssmooth(FitState& st, int N_in, const float* l_in, const float* f_in, float v0, float vd,
                 int n_gauss, int N_out, const float* l_out, float* f_out);

// M spectra held in one table: pixel i of spectrum k is at
// data[e * element_stride + i * pixel_stride], e = element[k] when an element
// list is given, else k.
struct SpectraIn {
  const float* data = nullptr;
  std::ptrdiff_t element_stride = 0;
  std::ptrdiff_t pixel_stride = 0;
  const int* element = nullptr;
};
struct SpectraOut {
  float* data = nullptr;
  std::ptrdiff_t element_stride = 0;
  std::ptrdiff_t pixel_stride = 0;
  const int* element = nullptr;
};

// Base elements in the layout of the base tables (base_index): all of them
// in order, or those of a list.
inline SpectraIn from_base_table(const float* table, const int* element = nullptr) {
  return {table, 1, Nb_max, element};
}
inline SpectraOut into_base_table(float* table, const int* element = nullptr) {
  return {table, 1, Nb_max, element};
}
// Spectra one after the other, `stride` floats apart.
inline SpectraOut into_columns(float* data, std::ptrdiff_t stride) { return {data, stride, 1, nullptr}; }

// gausssmooth of M spectra on the same grids with the same kinematics, in
// one pass over the kernel geometry: each output is bit for bit the one
// gausssmooth gives for that spectrum alone. The outputs must not overlap
// the inputs or each other. Stops the run when n_gauss <= 4.
void gausssmooth_many(FitState& st, int N_in, const float* l_in, int M, SpectraIn f_in, float v0, float vd,
                      int n_gauss, int N_out, const float* l_out, SpectraOut f_out);

}  // namespace korvendal
