#include "sampler/population_vector.h"

#include <array>
#include <iostream>

#include "core/errors.h"
#include "core/console.h"
#include "core/limits.h"
#include "sampler/random.h"
#include "textio/free_format.h"

namespace korvendal {
namespace {

// A random order of the elements 1..N. A draw that repeats an element
// already placed is redrawn; the rejected draws are part of the stream.
void draw_order(RandomState& random, int& idum, int N, std::array<int, Nb_max>& order) {
  std::array<bool, Nb_max + 1> placed{};
  for (int i = 0; i < N; ++i) {
    int k;
    // ran2 * N stays below N for every N up to 300 (the largest uniform is
    // 1 - 2^-23), so k never exceeds N.
    do {
      k = static_cast<int>(ran2(random, idum) * static_cast<float>(N) + 1.0f);
    } while (placed[k]);
    placed[k] = true;
    order[i] = k;
  }
}

}  // namespace

void generate_popvector(RandomState& random, int& idum, int N, float xmax_PopVector, float* x) {
  if (N > Nb_max) {
    write_free(console(), " [Generate_PopVector] N > N_max! ", N, Nb_max);
    throw FatalStop("generate_popvector: too many base elements");
  }
  if (N < 1) return;
  if (N >= 2 && !(xmax_PopVector > 0.0f)) {
    write_free(console(), " [Generate_PopVector] xmax_PopVector must be > 0! ", xmax_PopVector);
    throw FatalStop("generate_popvector: xmax_PopVector not above 0");
  }

  std::array<int, Nb_max> order;
  draw_order(random, idum, N, order);

  float s = 0.0f;
  for (int i = 0; i < N - 1; ++i) {
    float& xj = x[order[i] - 1];
    do {
      xj = ran2(random, idum) * (1.0f - s);
    } while (xj > xmax_PopVector);
    s = s + xj;
  }
  x[order[N - 1] - 1] = 1.0f - s;
}

}  // namespace korvendal
