#include "input/rebin.h"

#include <algorithm>
#include <iostream>

#include "core/console.h"
#include "core/errors.h"
#include "textio/format.h"
#include "textio/free_format.h"

namespace korvendal {
namespace {

// Lower edge of the bin of pixel k of an increasing grid of n >= 2 points;
// the upper edge of pixel k is the lower edge of pixel k + 1, and of the
// last pixel the mirror of its lower half-width.
float lower_edge(const float* l, int k) {
  if (k == 0) return l[0] - (l[1] - l[0]) / 2.0f;
  return (l[k - 1] + l[k]) / 2.0f;
}

float upper_edge(const float* l, int n, int k) {
  if (k == n - 1) return l[n - 1] + (l[n - 1] - l[n - 2]) / 2.0f;
  return (l[k] + l[k + 1]) / 2.0f;
}

// Value at x of the input treated as constant over each of its bins; 0
// outside. Serves the one-point output grid, whose bin has no width.
float value_at(int N_in, const float* l_in, const float* f_in, float x) {
  for (int k = 0; k < N_in; ++k) {
    if (x >= lower_edge(l_in, k) && x < upper_edge(l_in, N_in, k)) return f_in[k];
  }
  return 0.0f;
}

// The general scheme as one forward sweep. The input bins overlapping an
// output bin form a contiguous run whose first index never decreases from
// one output pixel to the next, so each sum adds the same input pixels in
// the same increasing order as a test of every input pixel would, at a cost
// of N_in + N_out plus the overlaps.
void rebin_general(int N_in, const float* l_in, const float* f_in, int N_out, const float* l_out,
                   float* f_out) {
  // A lone input pixel has no neighbour to give its bin a width: it covers
  // nothing.
  if (N_in < 2) {
    std::fill(f_out, f_out + N_out, 0.0f);
    return;
  }
  if (N_out == 1) {
    f_out[0] = value_at(N_in, l_in, f_in, l_out[0]);
    return;
  }
  int first = 0;  // first input bin whose upper edge lies above the output bin's lower edge
  for (int j = 0; j < N_out; ++j) {
    const float v = lower_edge(l_out, j);
    const float u = upper_edge(l_out, N_out, j);
    while (first < N_in && upper_edge(l_in, N_in, first) <= v) ++first;
    float sum = 0.0f;
    for (int k = first; k < N_in; ++k) {
      const float F = lower_edge(l_in, k);
      if (!(u > F)) break;
      const float G = upper_edge(l_in, N_in, k);
      sum += (std::min(u, G) - std::max(v, F)) * f_in[k];
    }
    f_out[j] = sum / (u - v);
  }
}

struct FastScheme {
  int first_low;     // smallest integer part of the first output wavelength
  bool first_strict; // the first integer part must exceed first_low
  int last_high;     // largest integer part of the last output wavelength
  int offset;        // input index (from 1) = L - offset
  const char* failure;
};

constexpr FastScheme kFastSchemes[] = {
    {3222, false, 9300, 2974, " [RebinSpec] BUG in FastBC03 scheme! "},
    {3000, true, 6996, 3000, " [RebinSpec] BUG in FastBR04 scheme! "},
};

bool fast_scheme_applies(const FastScheme& s, int N_out, const float* l_out) {
  const int first = static_cast<int>(l_out[0]);
  const int last = static_cast<int>(l_out[N_out - 1]);
  const bool first_ok = s.first_strict ? first > s.first_low : first >= s.first_low;
  return first_ok && last <= s.last_high;
}

void rebin_fast(const FastScheme& s, int N_in, const float* l_in, const float* f_in, int N_out,
                const float* l_out, float* f_out) {
  for (int i = 0; i < N_out; ++i) {
    const int L = static_cast<int>(l_out[i]);
    const int index = L - s.offset;  // counted from 1
    const bool inside = index >= 1 && index <= N_in;
    if (inside) f_out[i] = f_in[index - 1];
    if (!inside || static_cast<int>(l_in[index - 1]) != L) {
      if (inside) {
        write_free(console(), s.failure, i + 1, l_out[i], index, l_in[index - 1]);
      } else {
        write_free(console(), s.failure, i + 1, l_out[i], index, "beyond the input grid of", N_in,
                   "points");
      }
      write_free(console(), " [RebinSpec] Try setting", " i_FastBC03_FLAG = 0 in arq_config");
      throw FatalStop("fast resampling met a wavelength that does not match");
    }
  }
}

}  // namespace

void rebinspec(int i_fast, int N_in, const float* l_in, const float* f_in, int N_out,
               const float* l_out, float* f_out) {
  if (N_out <= 0) return;
  if (N_in <= 0) {
    std::fill(f_out, f_out + N_out, 0.0f);
    return;
  }
  if (i_fast > 0 && N_out >= 2) {
    const float step = l_out[1] - l_out[0];
    if (step != 1.0f) {
      static constexpr Format kSlow("(a,a,i4,f8.3)");
      write(console(), kSlow, " [RebinSpec] Tried FastBC03-",
            "rebinning but dl NE 1 Angs. Going for slow rebinning!", i_fast, step);
    } else if (i_fast <= 2 && fast_scheme_applies(kFastSchemes[i_fast - 1], N_out, l_out)) {
      rebin_fast(kFastSchemes[i_fast - 1], N_in, l_in, f_in, N_out, l_out, f_out);
      return;
    }
  }
  rebin_general(N_in, l_in, f_in, N_out, l_out, f_out);
}

}  // namespace korvendal
