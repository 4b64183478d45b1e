#include "sampler/random.h"

#include <climits>
#include <cmath>

namespace korvendal {
namespace {

constexpr int IM1 = 2147483563;
constexpr int IM2 = 2147483399;
constexpr int IMM1 = IM1 - 1;
constexpr int IA1 = 40014;
constexpr int IA2 = 40692;
constexpr int IQ1 = 53668;
constexpr int IQ2 = 52774;
constexpr int IR1 = 12211;
constexpr int IR2 = 3791;
constexpr int NTAB = RandomState::kTableSize;
constexpr int NDIV = 1 + IMM1 / NTAB;

// 1/IM1 lies a third of a step above 2^-31; the scale is the float one step
// above it, not the nearest float (which would be 2^-31 itself).
constexpr float AM = 0x1.000002p-31f;
// The largest value returned: 1 - 1.2e-7 rounds to 1 - 2^-23.
constexpr float RNMX = 1.0f - 1.2e-7f;

static_assert(NDIV == 67108862);
static_assert(AM > 1.0 / IM1 && 0x1p-31 < 1.0 / IM1);
static_assert(RNMX == 0x1.fffffcp-1f);

// One step of a multiplicative congruential generator by Schrage's method,
// so that no product leaves 32 bits.
int advance(int seed, int a, int q, int r, int m) {
  const int k = seed / q;
  seed = a * (seed - k * q) - k * r;
  if (seed < 0) seed += m;
  return seed;
}

}  // namespace

float ran2(RandomState& s, int& idum) {
  if (idum <= 0) {
    // The most negative seed has no positive counterpart; negating it in 32
    // bits gives itself, so it seeds like -1.
    idum = (idum == INT_MIN || idum == 0) ? 1 : -idum;
    s.idum2 = idum;
    // Eight warm-up values are discarded before the table is filled.
    for (int j = NTAB + 7; j >= 0; --j) {
      idum = advance(idum, IA1, IQ1, IR1, IM1);
      if (j < NTAB) s.iv[j] = idum;
    }
    s.iy = s.iv[0];
  }
  idum = advance(idum, IA1, IQ1, IR1, IM1);
  s.idum2 = advance(s.idum2, IA2, IQ2, IR2, IM2);
  const int j = s.iy / NDIV;
  s.iy = s.iv[j] - s.idum2;
  s.iv[j] = idum;
  if (s.iy < 1) s.iy += IMM1;
  const float u = static_cast<float>(s.iy) * AM;
  return u < RNMX ? u : RNMX;
}

float gasdev(RandomState& s, int& idum) {
  if (s.iset == 1) {
    s.iset = 0;
    return s.gset;
  }
  float w1;
  float w2;
  float rsq;
  do {
    w1 = 2.0f * ran2(s, idum) - 1.0f;
    w2 = 2.0f * ran2(s, idum) - 1.0f;
    rsq = w1 * w1 + w2 * w2;
  } while (rsq >= 1.0f || rsq == 0.0f);
  const float fac = std::sqrt(-2.0f * std::log(rsq) / rsq);
  s.gset = w1 * fac;
  s.iset = 1;
  return w2 * fac;
}

}  // namespace korvendal
